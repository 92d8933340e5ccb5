// Tags in the compressed files: what the disc says about a track (its number
// and the disc's track count always, CD-Text, ISRC, catalogue number and
// disc ID when the disc has them, and what MusicBrainz knows of the release)
// written into the encoder's output before the file leaves WorkDir. MP3
// gets an ID3v2.4 tag at its head; Musepack and the raw ADTS stream of AAC
// an APEv2 tag at their end. An ID3v2 tag ahead of ADTS is read by ffmpeg
// alone: mutagen (Picard, beets, Quod Libet) fails on such a file, which
// it takes for broken MP3. At the end, APEv2 is read by ffmpeg and by
// mutagen, which is where Picard writes AAC's tags too. FLAC and Opus get
// Vorbis comments, FLAC in its own comment block and Opus in its comment
// header, and the front cover as FLAC's picture block (in Opus, the same
// block inside the comment). WAV files are never touched.
//
// The text never goes through a command line or a batch file: the tags are
// written here, in the program's own process. Frame and item names are the
// ones MusicBrainz Picard writes, so that taggers and players that follow it
// find each field where they look for it.
//
// Any thread; one call per file at a time. Failure leaves the file exactly
// as it was and is reported only through the result.
#ifndef VELUNOR_TAGS_TAGS_H
#define VELUNOR_TAGS_TAGS_H

#include "base/formats.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velunor::tags {

// Each text goes into a tag cut to this many bytes (at a character's
// boundary), and a list to this many entries: far more than any real title
// or credit holds, and little enough for every tagger and player. A server
// or a disc may send more; no file of ours carries it.
inline constexpr std::size_t kMaxTagTextBytes = 1024;
inline constexpr std::size_t kMaxTagListEntries = 64;

// UTF-8 texts; an empty text means that the disc says nothing, and the file
// then carries no frame or item for it at all (no "Unknown Artist").
// A front cover picture: JPEG or PNG bytes.
struct CoverPicture {
    std::string mimeType; // "image/jpeg" or "image/png"; "" for no picture
    std::vector<std::uint8_t> bytes;
};

struct TrackTags {
    int number = 0; // the track's number on the disc; 0 for none
    int count = 0;  // tracks on the disc; with the number it gives "3/12"
    // Each with an initializer, so that a set names only the fields it has.
    // catalogNumber is the barcode (the disc's UPC/EAN).
    std::string album{}, albumPerformer{}, title{}, performer{}, isrc{}, catalogNumber{}, discId{};
    std::string date{}; // "2005", "2005-03" or "2005-03-01"
    // The medium's place in a release of several discs: "1/2"; 0 for none.
    int discNumber = 0;
    int discCount = 0;
    // MusicBrainz identifiers (UUIDs); several artists may share a credit.
    std::string releaseId{}, releaseGroupId{}, recordingId{}, releaseTrackId{};
    std::vector<std::string> albumArtistIds{}, artistIds{};
    CoverPicture cover{};
};

// Writes `tags` into `file`, the encoder's output in `format`: an ID3v2.4
// tag at its head (MP3), an APEv2 tag at its end (AAC, Musepack) or the
// Vorbis comment (FLAC, Opus) that holds exactly these fields and takes the
// place of any such tag the file had. The file is replaced as a whole by a
// tagged one made beside it, so it is never seen half-tagged, and its audio
// stays byte for byte. False, with the file exactly as it was, for WAV, for
// a file that is not a whole stream of its format (empty, cut within its
// first frame, garbage; for AAC, Musepack, Opus and FLAC also cut anywhere
// later, and for FLAC an encoding that did not finish), and when the folder
// takes no new file (read-only, full).
bool WriteTags(const std::filesystem::path& file, base::Format format, const TrackTags& tags);

} // namespace velunor::tags

#endif
