// Tags in the compressed files: what the disc says about a track (its number
// and the disc's track count always, CD-Text, ISRC, catalogue number and
// disc ID when the disc has them) written into the encoder's output before
// the file leaves WorkDir. MP3 gets an ID3v2.4 tag, Musepack an APEv2 tag,
// and the raw ADTS stream of AAC an ID3v2.4 tag at its head, which ffmpeg
// and common players read there; FLAC and Opus get Vorbis comments, FLAC in
// its own comment block and Opus in its comment header, and the front cover
// as FLAC's picture block (in Opus, the same block inside the comment).
// WAV files are never touched.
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

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velunor::tags {

// UTF-8 texts; an empty text means that the disc says nothing, and the file
// then carries no frame or item for it at all (no "Unknown Artist").
struct TrackTags {
    int number = 0; // the track's number on the disc; 0 for none
    int count = 0;  // tracks on the disc; with the number it gives "3/12"
    // Each with an initializer, so that a set names only the fields it has.
    std::string album{}, albumPerformer{}, title{}, performer{}, isrc{}, catalogNumber{}, discId{};
    // The album's front cover, a JPEG or PNG file's bytes; empty for none.
    // FLAC and Opus carry it; bytes of any other kind are left out.
    std::vector<std::uint8_t> frontCover{};
};

// Writes `tags` into `file`, the encoder's output in `format`: an ID3v2.4
// tag at its head (MP3, AAC), an APEv2 tag at its end (Musepack) or the
// Vorbis comment (FLAC, Opus) that holds exactly these fields and takes the
// place of any such tag the file had. The file is replaced as a whole by a tagged one made beside
// it, so it is never seen half-tagged, and its audio stays byte for byte. False, with the file
// exactly as it was, for WAV, for a file that is not a whole stream of its format (empty, cut
// within its first frame, garbage; for AAC, Musepack and Opus also cut anywhere later, for FLAC an
// encoding that did not finish), and when the folder takes no new file (read-only, full).
bool WriteTags(const std::filesystem::path& file, base::Format format, const TrackTags& tags);

} // namespace velunor::tags

#endif
