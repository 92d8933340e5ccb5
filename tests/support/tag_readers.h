// Reading tags back with readers that share nothing with the program:
// ffprobe (what players built on ffmpeg show) and Python's mutagen (what
// taggers see, frame by frame), and the audio a file decodes to.
#ifndef VELUNOR_TESTS_SUPPORT_TAG_READERS_H
#define VELUNOR_TESTS_SUPPORT_TAG_READERS_H

#include "tests/support/child_process.h"

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

namespace velunor::test_support {

using TagMap = std::map<std::string, std::string>;

// The text in lower case, ASCII letters only.
inline std::string lowerCase(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The container's tags as ffprobe names them ("track", "album_artist",
// "TSRC", "MusicBrainz Disc Id" for ID3v2; the item keys for APEv2), and
// with `streams` its streams' too, where ffmpeg puts an Ogg stream's
// comment.
inline TagMap ffprobeTags(const std::filesystem::path& file, bool streams = false) {
    const auto result = runChild({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                                  streams ? "format_tags:stream_tags" : "format_tags", "-of",
                                  "default=noprint_wrappers=1", file.string()});
    if (result.exitStatus != 0)
        throw std::runtime_error("ffprobe failed on " + file.string() + ": " + result.errors);
    // One "TAG:key=value" line a tag, the value as it is, unescaped.
    TagMap tags;
    std::size_t at = 0;
    while (at < result.output.size()) {
        std::size_t end = result.output.find('\n', at);
        if (end == std::string::npos)
            end = result.output.size();
        const std::string line = result.output.substr(at, end - at);
        at = end + 1;
        const std::string prefix = "TAG:";
        const auto equals = line.find('=');
        if (line.starts_with(prefix) && equals != std::string::npos)
            tags[line.substr(prefix.size(), equals - prefix.size())] = line.substr(equals + 1);
    }
    return tags;
}

enum class TagKind { Id3v2, Ape, Vorbis };

// What mutagen reads: for ID3v2 (at the head of any file, the ADTS stream
// of AAC included) every frame by its ID, TXXX frames as "TXXX:description",
// and "ID3v2" with the tag's version ("2.4"); for APEv2 every item by its
// key; for the Vorbis comment of FLAC or Opus every field by its name in
// capitals (several values of one name joined by "; "), and each picture
// as "PICTURE:<type>" with "<MIME type> <size in bytes> <SHA-1 of the data>",
// whether FLAC carries it in a block of its own or Opus in the comment.
// Each value is the frame's or item's text.
inline TagMap mutagenTags(const std::filesystem::path& file, TagKind kind) {
    // Keys and values go out NUL-separated, so that any text passes whole.
    static const char* const kScript = R"(import sys
path, kind = sys.argv[1], sys.argv[2]
out = sys.stdout.buffer
def put(key, value):
    out.write(key.encode() + b"\0" + value.encode() + b"\0")
if kind == "ape":
    from mutagen.apev2 import APEv2
    for key, value in APEv2(path).items():
        put(key, str(value))
elif kind == "vorbis":
    import base64, hashlib, mutagen
    from mutagen.flac import Picture
    f = mutagen.File(path)
    pictures = list(getattr(f, "pictures", []))
    for key in set(k.upper() for k in f.tags.keys()):
        if key == "METADATA_BLOCK_PICTURE":
            pictures += [Picture(base64.b64decode(v)) for v in f.tags[key]]
        else:
            put(key, "; ".join(f.tags[key]))
    for p in pictures:
        put("PICTURE:%d" % p.type,
            "%s %d %s" % (p.mime, len(p.data), hashlib.sha1(p.data).hexdigest()))
else:
    from mutagen.id3 import ID3
    tag = ID3(path)
    put("ID3v2", "%d.%d" % tag.version[:2])
    for frame in tag.values():
        put(frame.HashKey, str(frame))
)";
    // The system's Python, where Debian's python3-mutagen is.
    const auto result =
        runChild({"/usr/bin/python3", "-c", kScript, file.string(),
                  kind == TagKind::Ape ? "ape" : (kind == TagKind::Vorbis ? "vorbis" : "id3")});
    if (result.exitStatus != 0)
        throw std::runtime_error("mutagen failed on " + file.string() + ": " + result.errors);
    TagMap tags;
    std::size_t at = 0;
    while (at < result.output.size()) {
        const std::size_t keyEnd = result.output.find('\0', at);
        const std::size_t valueEnd = result.output.find('\0', keyEnd + 1);
        if (keyEnd == std::string::npos || valueEnd == std::string::npos)
            break;
        tags[result.output.substr(at, keyEnd - at)] =
            result.output.substr(keyEnd + 1, valueEnd - keyEnd - 1);
        at = valueEnd + 1;
    }
    return tags;
}

// The samples ffmpeg decodes the file to, 16-bit stereo at 44.1 kHz.
inline std::string decodedPcm(const std::filesystem::path& file) {
    const auto result = runChild({"/usr/bin/ffmpeg", "-v", "error", "-i", file.string(), "-f",
                                  "s16le", "-ac", "2", "-ar", "44100", "-"});
    if (result.exitStatus != 0)
        throw std::runtime_error("ffmpeg failed on " + file.string() + ": " + result.errors);
    return result.output;
}

} // namespace velunor::test_support

#endif
