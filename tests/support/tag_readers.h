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

// What mutagen reads, the way taggers open a file (mutagen.File, which
// tells the kind of file by its content and name): for ID3v2 every frame by
// its ID, TXXX frames as "TXXX:description", the recording's UFID as
// "UFID:owner" with the ID, a picture as "APIC:" with its MIME type, picture
// type and SHA-1, and "ID3v2" with the tag's version ("2.4"); for APEv2
// every item by its key, a binary item as its file name and the SHA-1 of
// its data; for the Vorbis comment of FLAC or Opus every field by its name
// in capitals, and each picture as "PICTURE:<type>" with its MIME type,
// size in bytes and SHA-1, whether FLAC carries it in a block of its own or
// Opus in the comment. Several values of one field are joined by " / ". Throws when
// mutagen cannot open the file or finds no tag of the kind asked for.
inline TagMap mutagenTags(const std::filesystem::path& file, TagKind kind) {
    // Keys and values go out NUL-separated, so that any text passes whole.
    static const char* const kScript = R"(import sys, hashlib, mutagen
from mutagen.apev2 import APEv2, APEBinaryValue
from mutagen.id3 import ID3
path, kind = sys.argv[1], sys.argv[2]
out = sys.stdout.buffer
def put(key, value):
    out.write(key.encode() + b"\0" + value.encode() + b"\0")
def sha1(data):
    return hashlib.sha1(data).hexdigest()
opened = mutagen.File(path)
if opened is None or opened.tags is None:
    sys.exit("mutagen finds no tags in " + path)
tags = opened.tags
if kind == "ape":
    if not isinstance(tags, APEv2):
        sys.exit("not APEv2 but " + type(tags).__name__)
    for key, value in tags.items():
        if isinstance(value, APEBinaryValue):
            name, _, data = value.value.partition(b"\0")
            put(key, name.decode() + " " + sha1(data))
        else:
            put(key, " / ".join(list(value)))
elif kind == "vorbis":
    import base64
    from mutagen._vorbis import VComment
    from mutagen.flac import Picture
    if not isinstance(tags, VComment):
        sys.exit("not a Vorbis comment but " + type(tags).__name__)
    pictures = list(getattr(opened, "pictures", []))
    for key in set(k.upper() for k in tags.keys()):
        if key == "METADATA_BLOCK_PICTURE":
            pictures += [Picture(base64.b64decode(v)) for v in tags[key]]
        else:
            put(key, " / ".join(tags[key]))
    for p in pictures:
        put("PICTURE:%d" % p.type, "%s %d %s" % (p.mime, len(p.data), sha1(p.data)))
else:
    if not isinstance(tags, ID3):
        sys.exit("not ID3v2 but " + type(tags).__name__)
    put("ID3v2", "%d.%d" % tags.version[:2])
    for frame in tags.values():
        if frame.FrameID == "APIC":
            put(frame.HashKey, "%s %d %s" % (frame.mime, frame.type, sha1(frame.data)))
        elif frame.FrameID == "UFID":
            put(frame.HashKey, frame.data.decode())
        else:
            put(frame.HashKey, " / ".join(str(text) for text in frame.text))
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
