#include "tags/tags.h"

#include "platform/os/files.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <taglib/apetag.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/flacproperties.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/textidentificationframe.h>
#include <taglib/xiphcomment.h>
#include <vector>

namespace velunor::tags {
namespace {

namespace fs = std::filesystem;
using TagLib::String;

// One field of a track's tags and its name in each kind of tag, as Picard
// names them. In ID3v2 a field is either a text frame of its own or a TXXX
// frame told apart by its description.
struct Field {
    const char* frame;           // ID3v2 frame ID
    const char* userDescription; // the TXXX description; nullptr for other frames
    const char* apeKey;          // APEv2 item key
    const char* vorbisKey;       // Vorbis comment name; nullptr where it differs in kind
    std::string value;
};

std::string trackText(const TrackTags& tags) {
    if (tags.number <= 0)
        return {};
    const std::string number = std::to_string(tags.number);
    return tags.count > 0 ? number + "/" + std::to_string(tags.count) : number;
}

std::array<Field, 8> fieldsOf(const TrackTags& tags) {
    // A track without a performer of its own is the album performer's, as
    // CD-Text has it.
    const std::string& performer = tags.performer.empty() ? tags.albumPerformer : tags.performer;
    return {{
        // Vorbis comments keep the number and the count apart (below).
        {"TRCK", nullptr, "Track", nullptr, trackText(tags)},
        {"TALB", nullptr, "Album", "ALBUM", tags.album},
        {"TPE2", nullptr, "Album Artist", "ALBUMARTIST", tags.albumPerformer},
        {"TIT2", nullptr, "Title", "TITLE", tags.title},
        {"TPE1", nullptr, "Artist", "ARTIST", performer},
        {"TSRC", nullptr, "ISRC", "ISRC", tags.isrc},
        // The disc's media catalogue number is its UPC/EAN, which Picard
        // calls the barcode; its catalog number is the label's.
        {"TXXX", "BARCODE", "Barcode", "BARCODE", tags.catalogNumber},
        {"TXXX", "MusicBrainz Disc Id", "MUSICBRAINZ_DISCID", "MUSICBRAINZ_DISCID", tags.discId},
    }};
}

String utf8(const std::string& text) {
    return String(text, String::UTF8);
}

std::unique_ptr<TagLib::ID3v2::Frame> frameOf(const Field& field) {
    if (field.userDescription)
        return std::make_unique<TagLib::ID3v2::UserTextIdentificationFrame>(
            field.userDescription, TagLib::StringList(utf8(field.value)), String::UTF8);
    auto frame = std::make_unique<TagLib::ID3v2::TextIdentificationFrame>(
        TagLib::ByteVector(field.frame), String::UTF8);
    frame->setText(utf8(field.value));
    return frame;
}

// An ID3v2.4 tag with the fields that have a value, frames in UTF-8.
TagLib::ByteVector id3v2Tag(const TrackTags& tags) {
    TagLib::ID3v2::Tag tag;
    for (const Field& field : fieldsOf(tags))
        if (!field.value.empty())
            tag.addFrame(frameOf(field).release());
    return tag.render(TagLib::ID3v2::v4);
}

// An APEv2 tag (header, items, footer) with the fields that have a value.
TagLib::ByteVector apeTag(const TrackTags& tags) {
    TagLib::APE::Tag tag;
    for (const Field& field : fieldsOf(tags))
        if (!field.value.empty())
            tag.addValue(field.apeKey, utf8(field.value));
    return tag.render();
}

using Bytes = std::span<const std::uint8_t>;

// A copy of `bytes` for TagLib, which tags files in memory through a stream
// over such a vector.
TagLib::ByteVector byteVectorOf(Bytes bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned int>(bytes.size())};
}

// The MIME type of a cover picture, told by its first bytes (what a server
// calls it may be missing or wrong); nullptr for anything but JPEG and PNG.
const char* pictureMimeType(Bytes picture) {
    constexpr std::array<std::uint8_t, 3> kJpeg = {0xFF, 0xD8, 0xFF};
    constexpr std::array<std::uint8_t, 8> kPng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto startsWith = [picture](auto magic) {
        return picture.size() > magic.size() &&
               std::equal(magic.begin(), magic.end(), picture.begin());
    };
    if (startsWith(kJpeg))
        return "image/jpeg";
    if (startsWith(kPng))
        return "image/png";
    return nullptr;
}

// A FLAC picture block for the front cover; nullptr when there is none.
std::unique_ptr<TagLib::FLAC::Picture> frontCoverBlock(const TrackTags& tags) {
    const char* mimeType = pictureMimeType(tags.frontCover);
    if (!mimeType)
        return nullptr;
    auto picture = std::make_unique<TagLib::FLAC::Picture>();
    picture->setType(TagLib::FLAC::Picture::FrontCover);
    picture->setMimeType(mimeType);
    picture->setData(byteVectorOf(tags.frontCover));
    return picture;
}

// The comment holds exactly the fields of `tags`, under the names Picard
// writes: whatever the encoder put there (its ENCODER line) goes, and so
// does an earlier tagging's. The vendor string stays the encoder's.
void fillVorbisComment(TagLib::Ogg::XiphComment& comment, const TrackTags& tags) {
    comment.removeAllFields();
    comment.removeAllPictures();
    if (tags.number > 0) {
        comment.addField("TRACKNUMBER", std::to_string(tags.number));
        // Picard writes the count under both names that players look for.
        if (tags.count > 0) {
            comment.addField("TRACKTOTAL", std::to_string(tags.count));
            comment.addField("TOTALTRACKS", std::to_string(tags.count));
        }
    }
    for (const Field& field : fieldsOf(tags))
        if (field.vorbisKey && !field.value.empty())
            comment.addField(field.vorbisKey, utf8(field.value));
}

// The length of an ID3v2 tag at the head of `bytes` (header, syncsafe size,
// and footer when the flags announce one); 0 when there is none.
std::size_t id3v2TagLength(Bytes bytes) {
    constexpr std::size_t kHeader = 10;
    if (bytes.size() < kHeader || bytes[0] != 'I' || bytes[1] != 'D' || bytes[2] != '3')
        return 0;
    std::size_t size = 0;
    for (std::size_t i = 6; i < kHeader; ++i) {
        if (bytes[i] & 0x80)
            return 0;
        size = (size << 7) | bytes[i];
    }
    const bool footer = (bytes[5] & 0x10) != 0;
    return std::min(kHeader + size + (footer ? kHeader : 0), bytes.size());
}

// `bytes` without the ID3v2 tag at its head, if it has one.
Bytes withoutHeadTag(Bytes bytes) {
    return bytes.subspan(id3v2TagLength(bytes));
}

// MP3: the stream after any ID3v2 tag, when TagLib finds MPEG audio frames
// in it; it looks for a frame whose successor follows where its header
// says, so that garbage does not pass for a stream.
std::optional<Bytes> mp3Audio(Bytes bytes) {
    TagLib::ByteVectorStream stream(byteVectorOf(bytes));
    TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance());
    if (!file.isValid() || !file.audioProperties() || file.audioProperties()->sampleRate() <= 0)
        return std::nullopt;
    return withoutHeadTag(bytes);
}

// ADTS: frames, each with a 7- or 9-byte header that begins with the 12-bit
// sync word and layer 0 and carries the frame's whole length. The stream
// after any ID3v2 tag, when it is such frames from its first byte to its
// last, none cut.
std::optional<Bytes> adtsAudio(Bytes bytes) {
    constexpr std::size_t kHeader = 7;
    const Bytes audio = withoutHeadTag(bytes);
    if (audio.empty())
        return std::nullopt;
    for (Bytes rest = audio; !rest.empty();) {
        if (rest.size() < kHeader || rest[0] != 0xFF || (rest[1] & 0xF6) != 0xF0)
            return std::nullopt;
        const std::size_t length = (static_cast<std::size_t>(rest[3] & 0x03) << 11) |
                                   (static_cast<std::size_t>(rest[4]) << 3) |
                                   (static_cast<std::size_t>(rest[5]) >> 5);
        if (length < kHeader || length > rest.size())
            return std::nullopt;
        rest = rest.subspan(length);
    }
    return audio;
}

// Musepack SV8, what the encoder writes: "MPCK", then packets of a 2-letter
// key and a size (7 bits a byte, high bit set on all bytes but the last)
// that counts key, size and payload, up to the stream-end packet "SE";
// tags follow it. The stream from "MPCK" to the end of "SE", when it is
// whole.
std::optional<Bytes> musepackAudio(Bytes bytes) {
    const Bytes audio = withoutHeadTag(bytes);
    constexpr std::array<std::uint8_t, 4> kMagic = {'M', 'P', 'C', 'K'};
    if (audio.size() < kMagic.size() || !std::equal(kMagic.begin(), kMagic.end(), audio.begin()))
        return std::nullopt;
    constexpr std::size_t kMaxPacketHeader = 2 + 9;
    for (std::size_t at = kMagic.size(); audio.size() - at >= 3;) {
        const Bytes packet = audio.subspan(at);
        std::size_t size = 0;
        std::size_t header = 2;
        bool sizeRead = false;
        while (!sizeRead && header < packet.size() && header < kMaxPacketHeader) {
            size = (size << 7) | (packet[header] & 0x7F);
            sizeRead = (packet[header++] & 0x80) == 0;
        }
        if (!sizeRead || size < header || size > packet.size())
            return std::nullopt;
        at += size;
        if (packet[0] == 'S' && packet[1] == 'E')
            return audio.first(at);
    }
    return std::nullopt;
}

// FLAC's checksums, most significant bit first, starting from zero: CRC-8
// (x^8 + x^2 + x + 1) of a frame's header and CRC-16 (x^16 + x^15 + x^2 +
// 1) of the whole frame. A frame's CRC-16 taken with the two bytes of its
// own at its end comes to 0.
std::uint8_t flacCrc8(Bytes bytes) {
    std::uint8_t crc = 0;
    for (std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

std::uint16_t flacCrc16(Bytes bytes) {
    std::uint16_t crc = 0;
    for (std::uint8_t byte : bytes) {
        crc ^= static_cast<std::uint16_t>(byte << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
    }
    return crc;
}

// The number in a frame header, coded as UTF-8 codes its characters (up to
// 36 bits in seven bytes), and how many bytes it took; nullopt when the
// bytes are no such code.
std::optional<std::pair<std::uint64_t, std::size_t>> flacCodedNumber(Bytes bytes) {
    if (bytes.empty())
        return std::nullopt;
    const std::uint8_t first = bytes[0];
    if (first < 0x80)
        return std::pair<std::uint64_t, std::size_t>{first, 1};
    std::size_t length = 0;
    while (length < 8 && (first & (0x80 >> length)))
        ++length;
    if (length < 2 || length > 7 || bytes.size() < length)
        return std::nullopt;
    std::uint64_t value = first & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((bytes[i] & 0xC0) != 0x80)
            return std::nullopt;
        value = (value << 6) | (bytes[i] & 0x3F);
    }
    return std::pair<std::uint64_t, std::size_t>{value, length};
}

// The number of the frame whose header starts `frame`, when the header is
// whole and its CRC-8 right.
std::optional<std::uint64_t> flacFrameNumber(Bytes frame) {
    constexpr std::size_t kFixedPart = 4;
    if (frame.size() < kFixedPart + 2 || frame[0] != 0xFF || (frame[1] & 0xFE) != 0xF8 ||
        (frame[3] & 0x01) != 0)
        return std::nullopt;
    const auto number = flacCodedNumber(frame.subspan(kFixedPart));
    if (!number)
        return std::nullopt;
    std::size_t length = kFixedPart + number->second;
    const int blockCode = frame[2] >> 4;
    const int rateCode = frame[2] & 0x0F;
    length += blockCode == 6 ? 1 : blockCode == 7 ? 2 : 0;
    length += rateCode == 12 ? 1 : (rateCode == 13 || rateCode == 14) ? 2 : 0;
    if (frame.size() <= length || flacCrc8(frame.first(length)) != frame[length])
        return std::nullopt;
    return number->first;
}

// Whether the stream ends with its last frame, whole: the frame that holds
// the last of the samples STREAMINFO counts ends exactly where the file
// does, with the right checksum. Encoders of fixed block sizes (the flac
// program) number frames, so the last one's number is known. A stream cut
// anywhere, at a frame's end too, fails.
bool endsWithLastFlacFrame(Bytes bytes) {
    constexpr std::size_t kStreamInfoEnd = 4 + 4 + 34;
    if (bytes.size() <= kStreamInfoEnd || (bytes[4] & 0x7F) != 0)
        return false;
    const Bytes info = bytes.subspan(8, 34);
    const std::uint32_t minBlock = (info[0] << 8) | info[1];
    const std::uint32_t maxBlock = (info[2] << 8) | info[3];
    const std::size_t maxFrame = (std::size_t{info[7]} << 16) | (info[8] << 8) | info[9];
    std::uint64_t samples = info[13] & 0x0F;
    for (std::size_t i = 14; i < 18; ++i)
        samples = (samples << 8) | info[i];
    if (minBlock != maxBlock || minBlock == 0 || samples == 0)
        return false;
    const std::uint64_t lastNumber = (samples - 1) / minBlock;
    // Where the encoder did not note its largest frame, a megabyte is more
    // than any frame of CD audio takes.
    const std::size_t window =
        std::min(maxFrame ? maxFrame : std::size_t{1} << 20, bytes.size() - kStreamInfoEnd);
    for (std::size_t start = bytes.size() - 2; start + window >= bytes.size(); --start) {
        const Bytes frame = bytes.subspan(start);
        const auto number = flacFrameNumber(frame);
        if (number && flacCrc16(frame) == 0)
            return *number == lastNumber;
        if (start == kStreamInfoEnd)
            break;
    }
    return false;
}

// FLAC: "fLaC", its metadata blocks and the frames, tagged in memory. The
// encoder writes STREAMINFO's MD5 of the audio last, once every frame is
// out; a file without it, or without its last frame, is not a whole
// stream. The comment and the cover picture are FLAC's own blocks.
std::optional<TagLib::ByteVector> taggedFlac(Bytes bytes, const TrackTags& tags) {
    if (!endsWithLastFlacFrame(bytes))
        return std::nullopt;
    TagLib::ByteVectorStream stream(byteVectorOf(bytes));
    TagLib::FLAC::File file(&stream, TagLib::ID3v2::FrameFactory::instance());
    const auto* properties = file.audioProperties();
    if (!file.isValid() || !properties || properties->sampleFrames() == 0 ||
        properties->signature() == TagLib::ByteVector(16, '\0'))
        return std::nullopt;
    fillVorbisComment(*file.xiphComment(true), tags);
    file.removePictures();
    if (auto cover = frontCoverBlock(tags))
        file.addPicture(cover.release());
    if (!file.save())
        return std::nullopt;
    return *stream.data();
}

// Ogg: pages of "OggS", version 0, a header type, granule position,
// serial, sequence, CRC, then a segment table that gives the page's
// length. The stream ends on a page marked last (end of stream) that ends
// where the file does; an encoder stopped half way leaves none.
bool endsWithLastOggPage(Bytes bytes) {
    constexpr std::size_t kPageHeader = 27;
    constexpr std::uint8_t kEndOfStream = 0x04;
    std::size_t at = 0;
    bool last = false;
    while (at < bytes.size()) {
        const Bytes page = bytes.subspan(at);
        if (page.size() < kPageHeader || page[0] != 'O' || page[1] != 'g' || page[2] != 'g' ||
            page[3] != 'S' || page[4] != 0)
            return false;
        const std::size_t segments = page[26];
        if (page.size() < kPageHeader + segments)
            return false;
        std::size_t length = kPageHeader + segments;
        for (std::size_t i = 0; i < segments; ++i)
            length += page[kPageHeader + i];
        if (length > page.size())
            return false;
        last = (page[5] & kEndOfStream) != 0;
        at += length;
    }
    return last;
}

// Opus in Ogg, tagged in memory: its comment header is the Vorbis comment,
// and the cover picture goes into it as a METADATA_BLOCK_PICTURE field.
std::optional<TagLib::ByteVector> taggedOpus(Bytes bytes, const TrackTags& tags) {
    if (!endsWithLastOggPage(bytes))
        return std::nullopt;
    TagLib::ByteVectorStream stream(byteVectorOf(bytes));
    TagLib::Ogg::Opus::File file(&stream);
    if (!file.isValid() || !file.tag() || !file.audioProperties())
        return std::nullopt;
    fillVorbisComment(*file.tag(), tags);
    if (auto cover = frontCoverBlock(tags))
        file.tag()->addPicture(cover.release());
    if (!file.save())
        return std::nullopt;
    return *stream.data();
}

// The whole file in one read; a character-wise read takes longer than all
// the rest of the tagging.
std::optional<std::vector<std::uint8_t>> readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in)
        return std::nullopt;
    const std::streamoff size = in.tellg();
    if (size < 0)
        return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!in)
        return std::nullopt;
    return bytes;
}

Bytes bytesOf(const TagLib::ByteVector& data) {
    return {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()};
}

} // namespace

bool WriteTags(const fs::path& file, base::Format format, const TrackTags& tags) {
    if (format == base::Format::Wav)
        return false;
    const auto bytes = readBytes(file);
    if (!bytes)
        return false;
    // The new file is the tag and the stream of the old one, without the tag
    // it had: a second tagging replaces the first one's tag.
    switch (format) {
    case base::Format::Mp3:
    case base::Format::Aac: {
        const auto audio = format == base::Format::Mp3 ? mp3Audio(*bytes) : adtsAudio(*bytes);
        if (!audio)
            return false;
        const TagLib::ByteVector tag = id3v2Tag(tags);
        const std::array<Bytes, 2> parts = {bytesOf(tag), *audio};
        return platform::replaceFileContents(file, parts);
    }
    case base::Format::Mpc: {
        const auto audio = musepackAudio(*bytes);
        if (!audio)
            return false;
        const TagLib::ByteVector tag = apeTag(tags);
        const std::array<Bytes, 2> parts = {*audio, bytesOf(tag)};
        return platform::replaceFileContents(file, parts);
    }
    case base::Format::Flac:
    case base::Format::Opus: {
        const auto tagged =
            format == base::Format::Flac ? taggedFlac(*bytes, tags) : taggedOpus(*bytes, tags);
        if (!tagged)
            return false;
        const std::array<Bytes, 1> parts = {bytesOf(*tagged)};
        return platform::replaceFileContents(file, parts);
    }
    case base::Format::Wav:
        break;
    }
    return false;
}

} // namespace velunor::tags
