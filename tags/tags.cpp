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
#include <taglib/apeitem.h>
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/flacproperties.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/textidentificationframe.h>
#include <taglib/uniquefileidentifierframe.h>
#include <taglib/xiphcomment.h>
#include <vector>

namespace velunor::tags {
namespace {

namespace fs = std::filesystem;
using TagLib::String;

// One field of a track's tags and its name in each kind of tag, as Picard
// names them. In ID3v2 a field is a text frame of its own, a TXXX frame
// told apart by its description, or (the recording's ID) a UFID frame
// owned by MusicBrainz.
enum class Id3Kind { Text, UserText, UniqueId };

struct Field {
    Id3Kind kind;
    const char* id3;                 // the frame ID, the TXXX description or the UFID owner
    const char* apeKey;              // APEv2 item key
    const char* vorbisKey;           // Vorbis comment name; nullptr where it differs in kind
    std::vector<std::string> values; // none: the field is left out
};

std::string capped(const std::string& text) {
    if (text.size() <= kMaxTagTextBytes)
        return text;
    std::size_t end = kMaxTagTextBytes;
    // Back to the first byte of the character the cut falls in.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

std::vector<std::string> one(const std::string& text) {
    return text.empty() ? std::vector<std::string>{} : std::vector<std::string>{capped(text)};
}

std::vector<std::string> some(const std::vector<std::string>& texts) {
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < texts.size() && i < kMaxTagListEntries; ++i)
        kept.push_back(capped(texts[i]));
    return kept;
}

std::string numberText(int number, int count) {
    if (number <= 0)
        return {};
    const std::string text = std::to_string(number);
    return count > 0 ? text + "/" + std::to_string(count) : text;
}

std::vector<Field> fieldsOf(const TrackTags& tags) {
    // A track without a performer of its own is the album performer's, as
    // CD-Text has it.
    const std::string& performer = tags.performer.empty() ? tags.albumPerformer : tags.performer;
    using enum Id3Kind;
    return {
        // Vorbis comments keep a number and its count apart (below).
        {Text, "TRCK", "Track", nullptr, one(numberText(tags.number, tags.count))},
        {Text, "TPOS", "Disc", nullptr, one(numberText(tags.discNumber, tags.discCount))},
        {Text, "TALB", "Album", "ALBUM", one(tags.album)},
        {Text, "TPE2", "Album Artist", "ALBUMARTIST", one(tags.albumPerformer)},
        {Text, "TIT2", "Title", "TITLE", one(tags.title)},
        {Text, "TPE1", "Artist", "ARTIST", one(performer)},
        {Text, "TDRC", "Year", "DATE", one(tags.date)},
        {Text, "TSRC", "ISRC", "ISRC", one(tags.isrc)},
        // The disc's media catalogue number is its UPC/EAN, which Picard
        // calls the barcode; its catalog number is the label's.
        {UserText, "BARCODE", "Barcode", "BARCODE", one(tags.catalogNumber)},
        {UserText, "MusicBrainz Album Id", "MUSICBRAINZ_ALBUMID", "MUSICBRAINZ_ALBUMID",
         one(tags.releaseId)},
        {UserText, "MusicBrainz Release Group Id", "MUSICBRAINZ_RELEASEGROUPID",
         "MUSICBRAINZ_RELEASEGROUPID", one(tags.releaseGroupId)},
        {UserText, "MusicBrainz Album Artist Id", "MUSICBRAINZ_ALBUMARTISTID",
         "MUSICBRAINZ_ALBUMARTISTID", some(tags.albumArtistIds)},
        {UserText, "MusicBrainz Artist Id", "MUSICBRAINZ_ARTISTID", "MUSICBRAINZ_ARTISTID",
         some(tags.artistIds)},
        {UserText, "MusicBrainz Release Track Id", "MUSICBRAINZ_RELEASETRACKID",
         "MUSICBRAINZ_RELEASETRACKID", one(tags.releaseTrackId)},
        {UniqueId, "http://musicbrainz.org", "MUSICBRAINZ_TRACKID", "MUSICBRAINZ_TRACKID",
         one(tags.recordingId)},
        {UserText, "MusicBrainz Disc Id", "MUSICBRAINZ_DISCID", "MUSICBRAINZ_DISCID",
         one(tags.discId)},
    };
}

String utf8(const std::string& text) {
    return String(text, String::UTF8);
}

TagLib::StringList utf8List(const std::vector<std::string>& texts) {
    TagLib::StringList list;
    for (const std::string& text : texts)
        list.append(utf8(text));
    return list;
}

// A copy of `bytes` for TagLib, which also tags files in memory through a
// stream over such a vector.
TagLib::ByteVector byteVector(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned int>(bytes.size())};
}

std::unique_ptr<TagLib::ID3v2::Frame> frameOf(const Field& field) {
    switch (field.kind) {
    case Id3Kind::UserText:
        return std::make_unique<TagLib::ID3v2::UserTextIdentificationFrame>(
            field.id3, utf8List(field.values), String::UTF8);
    case Id3Kind::UniqueId:
        return std::make_unique<TagLib::ID3v2::UniqueFileIdentifierFrame>(
            field.id3, TagLib::ByteVector(field.values.front().data(),
                                          static_cast<unsigned int>(field.values.front().size())));
    case Id3Kind::Text:
        break;
    }
    auto frame = std::make_unique<TagLib::ID3v2::TextIdentificationFrame>(
        TagLib::ByteVector(field.id3), String::UTF8);
    frame->setText(utf8List(field.values));
    return frame;
}

// An ID3v2.4 tag with the fields that have a value, frames in UTF-8, and
// the front cover when there is one.
TagLib::ByteVector id3v2Tag(const TrackTags& tags) {
    TagLib::ID3v2::Tag tag;
    for (const Field& field : fieldsOf(tags))
        if (!field.values.empty())
            tag.addFrame(frameOf(field).release());
    if (!tags.cover.mimeType.empty()) {
        auto picture = std::make_unique<TagLib::ID3v2::AttachedPictureFrame>();
        picture->setTextEncoding(String::UTF8);
        picture->setMimeType(tags.cover.mimeType);
        picture->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
        picture->setPicture(byteVector(tags.cover.bytes));
        tag.addFrame(picture.release());
    }
    return tag.render(TagLib::ID3v2::v4);
}

// An APEv2 tag (header, items, footer) with the fields that have a value,
// and the front cover as Picard stores it: a binary item whose value is a
// file name, a NUL, and the picture's bytes.
TagLib::ByteVector apeTag(const TrackTags& tags) {
    TagLib::APE::Tag tag;
    for (const Field& field : fieldsOf(tags))
        if (!field.values.empty())
            tag.setItem(field.apeKey, TagLib::APE::Item(field.apeKey, utf8List(field.values)));
    if (!tags.cover.mimeType.empty()) {
        const char* name =
            tags.cover.mimeType == "image/png" ? "Cover Art (Front).png" : "Cover Art (Front).jpg";
        TagLib::ByteVector value(name);
        value.append('\0');
        value.append(byteVector(tags.cover.bytes));
        TagLib::APE::Item item;
        item.setKey("Cover Art (Front)");
        item.setBinaryData(value);
        tag.setItem("Cover Art (Front)", item);
    }
    return tag.render();
}

using Bytes = std::span<const std::uint8_t>;

// A FLAC picture block for the front cover; nullptr when there is none.
std::unique_ptr<TagLib::FLAC::Picture> frontCoverBlock(const TrackTags& tags) {
    if (tags.cover.mimeType.empty())
        return nullptr;
    auto picture = std::make_unique<TagLib::FLAC::Picture>();
    picture->setType(TagLib::FLAC::Picture::FrontCover);
    picture->setMimeType(tags.cover.mimeType);
    picture->setData(byteVector(tags.cover.bytes));
    return picture;
}

// The comment holds exactly the fields of `tags`, under the names Picard
// writes: whatever the encoder put there (its ENCODER line) goes, and so
// does an earlier tagging's. The vendor string stays the encoder's.
void fillVorbisComment(TagLib::Ogg::XiphComment& comment, const TrackTags& tags) {
    comment.removeAllFields();
    comment.removeAllPictures();
    // Picard writes each count under both names that players look for.
    const auto numberAndCount = [&comment](const char* name, int number, int count,
                                           std::initializer_list<const char*> countNames) {
        if (number <= 0)
            return;
        comment.addField(name, std::to_string(number));
        if (count > 0)
            for (const char* countName : countNames)
                comment.addField(countName, std::to_string(count));
    };
    numberAndCount("TRACKNUMBER", tags.number, tags.count, {"TRACKTOTAL", "TOTALTRACKS"});
    numberAndCount("DISCNUMBER", tags.discNumber, tags.discCount, {"DISCTOTAL", "TOTALDISCS"});
    for (const Field& field : fieldsOf(tags))
        if (field.vorbisKey)
            for (const std::string& value : field.values)
                comment.addField(field.vorbisKey, utf8(value), false);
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
    TagLib::ByteVectorStream stream(byteVector(bytes));
    TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance());
    if (!file.isValid() || !file.audioProperties() || file.audioProperties()->sampleRate() <= 0)
        return std::nullopt;
    return withoutHeadTag(bytes);
}

// `bytes` without the APEv2 tag at their end, if they have one: a 32-byte
// footer ("APETAGEX", version, the size of items and footer, the item
// count, flags) after the items, and a header like it before them when
// the flags say so.
Bytes withoutTailTag(Bytes bytes) {
    constexpr std::size_t kFooter = 32;
    constexpr std::array<std::uint8_t, 8> kPreamble = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
    if (bytes.size() < kFooter)
        return bytes;
    const Bytes footer = bytes.last(kFooter);
    if (!std::equal(kPreamble.begin(), kPreamble.end(), footer.begin()))
        return bytes;
    const auto littleEndian = [&footer](std::size_t at) {
        return std::uint32_t{footer[at]} | std::uint32_t{footer[at + 1]} << 8 |
               std::uint32_t{footer[at + 2]} << 16 | std::uint32_t{footer[at + 3]} << 24;
    };
    const bool header = (littleEndian(20) & 0x80000000U) != 0;
    const std::size_t length = std::size_t{littleEndian(12)} + (header ? kFooter : 0);
    return length <= bytes.size() ? bytes.first(bytes.size() - length) : bytes;
}

// ADTS: frames, each with a 7- or 9-byte header that begins with the 12-bit
// sync word and layer 0 and carries the frame's whole length. The stream
// without the tags at its head or end, when it is such frames from its
// first byte to its last, none cut.
std::optional<Bytes> adtsAudio(Bytes bytes) {
    constexpr std::size_t kHeader = 7;
    const Bytes audio = withoutTailTag(withoutHeadTag(bytes));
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
    TagLib::ByteVectorStream stream(byteVector(bytes));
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
    TagLib::ByteVectorStream stream(byteVector(bytes));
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
    case base::Format::Mp3: {
        const auto audio = mp3Audio(*bytes);
        if (!audio)
            return false;
        const TagLib::ByteVector tag = id3v2Tag(tags);
        const std::array<Bytes, 2> parts = {bytesOf(tag), *audio};
        return platform::replaceFileContents(file, parts);
    }
    case base::Format::Aac:
    case base::Format::Mpc: {
        const auto audio = format == base::Format::Aac ? adtsAudio(*bytes) : musepackAudio(*bytes);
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
