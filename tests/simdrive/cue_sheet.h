// The table of contents of a cue sheet as the disc-image generator writes
// them: one FILE "<bin>" BINARY, TRACK nn AUDIO or MODE1/2352, INDEX 00 and
// INDEX 01 positions in mm:ss:ff. Sector s of the bin is LSN s, and the disc
// ends where the bin ends.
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

struct CueTrack {
    int number = 0;
    std::int32_t start = 0; // INDEX 01, as an LSN
    bool audio = true;
};

struct CueSheet {
    std::string bin; // as the sheet names it
    std::vector<CueTrack> tracks;
};

// nullopt for a sheet this reader does not understand.
std::optional<CueSheet> parseCueSheet(std::string_view text);

} // namespace velunor::simdrive

#endif
