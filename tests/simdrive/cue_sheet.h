// The table of contents of a cue sheet as the disc-image generator writes
// them: one FILE "<bin>" BINARY, TRACK nn AUDIO or MODE1/2352, INDEX 00 and
// INDEX 01 positions in mm:ss:ff. Sector s of the bin is LSN s, and the disc
// ends where the bin ends.
//
// What the disc says about itself comes from the sheet too: CATALOG (the
// media catalogue number, 13 digits), TITLE and PERFORMER before the first
// TRACK (the album's CD-Text) and after it (the track's), ISRC (12 capital
// letters and digits, on an audio track). Lines that break those forms are left out, as a burner
// would refuse them; other commands are ignored.
//
// The texts are kept as the disc carries them, in ISO 8859-1: a sheet's
// bytes are taken as Latin-1, except that a sheet whose texts are all valid
// UTF-8 and hold at least one multi-byte sequence counts as a UTF-8 sheet,
// and each of its texts whose characters all lie within Latin-1 is converted
// (a text with a character beyond U+00FF keeps its bytes, as Latin-1).
//
// The simulated drive reads its own images instead of going through
// libcdio's image driver: the library is preloaded into programs that load
// libcdio themselves, and everything it does must stay out of the way of the
// calls it answers.
//
// Pure functions; the caller reads the files.
#ifndef VELUNOR_TESTS_SIMDRIVE_CUE_SHEET_H
#define VELUNOR_TESTS_SIMDRIVE_CUE_SHEET_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velunor::simdrive {

inline constexpr std::int32_t kRawSectorBytes = 2352;
inline constexpr std::int32_t kFramesPerSector = 588; // stereo samples
inline constexpr std::int32_t kLeadInSectors = 150;   // LBA = LSN + 150

// CD-Text of the album or of one track, Latin-1; empty where the sheet says
// nothing.
struct CueText {
    std::string title;
    std::string performer;
};

struct CueTrack {
    int number = 0;
    std::int32_t start = 0; // INDEX 01, as an LSN
    bool audio = true;
    CueText text;
    std::string isrc; // 12 characters, or empty
};

struct CueSheet {
    std::string bin; // as the sheet names it
    std::vector<CueTrack> tracks;
    CueText text;
    std::string catalog; // 13 digits, or empty
};

// nullopt for a sheet this reader does not understand.
std::optional<CueSheet> parseCueSheet(std::string_view text);

} // namespace velunor::simdrive

#endif
