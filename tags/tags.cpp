#include "tags/tags.h"

#include "platform/files.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <taglib/apetag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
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
        {"TRCK", nullptr, "Track", trackText(tags)},
        {"TALB", nullptr, "Album", tags.album},
        {"TPE2", nullptr, "Album Artist", tags.albumPerformer},
        {"TIT2", nullptr, "Title", tags.title},
        {"TPE1", nullptr, "Artist", performer},
        {"TSRC", nullptr, "ISRC", tags.isrc},
        // The disc's media catalogue number is its UPC/EAN, which Picard
        // calls the barcode; its catalog number is the label's.
        {"TXXX", "BARCODE", "Barcode", tags.catalogNumber},
        {"TXXX", "MusicBrainz Disc Id", "MUSICBRAINZ_DISCID", tags.discId},
    }};
}

String utf8(const std::string& text) {
    return String(text, String::UTF8);
}

void setFrame(TagLib::ID3v2::Tag& tag, const Field& field) {
    using TagLib::ID3v2::UserTextIdentificationFrame;
    if (field.userDescription) {
        while (auto* old = UserTextIdentificationFrame::find(&tag, field.userDescription))
            tag.removeFrame(old);
        if (!field.value.empty())
            tag.addFrame(new UserTextIdentificationFrame(
                field.userDescription, TagLib::StringList(utf8(field.value)), String::UTF8));
        return;
    }
    tag.removeFrames(field.frame);
    if (field.value.empty())
        return;
    auto frame = std::make_unique<TagLib::ID3v2::TextIdentificationFrame>(
        TagLib::ByteVector(field.frame), String::UTF8);
    frame->setText(utf8(field.value));
    tag.addFrame(frame.release());
}

void fillId3v2(TagLib::ID3v2::Tag& tag, const TrackTags& tags) {
    for (const Field& field : fieldsOf(tags))
        setFrame(tag, field);
}

bool tagMp3(const fs::path& draft, const TrackTags& tags) {
    TagLib::MPEG::File file(draft.c_str());
    // TagLib opens anything; only a stream in which it found an MPEG audio
    // frame has a sample rate.
    if (!file.isValid() || !file.audioProperties() || file.audioProperties()->sampleRate() <= 0)
        return false;
    fillId3v2(*file.ID3v2Tag(true), tags);
    return file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4,
                     TagLib::File::DoNotDuplicate);
}

// ADTS: a stream of frames, each with a 7- or 9-byte header that begins with
// the 12-bit sync word and layer 0 and carries the frame's whole length.
constexpr std::size_t kAdtsHeaderBytes = 7;

std::size_t adtsFrameLength(std::span<const std::uint8_t> at) {
    if (at.size() < kAdtsHeaderBytes || at[0] != 0xFF || (at[1] & 0xF6) != 0xF0)
        return 0;
    return (static_cast<std::size_t>(at[3] & 0x03) << 11) | (static_cast<std::size_t>(at[4]) << 3) |
           (static_cast<std::size_t>(at[5]) >> 5);
}

// Whether `stream` is ADTS frames from its first byte to its last, none cut.
bool isWholeAdtsStream(std::span<const std::uint8_t> stream) {
    if (stream.empty())
        return false;
    while (!stream.empty()) {
        const std::size_t length = adtsFrameLength(stream);
        if (length < kAdtsHeaderBytes || length > stream.size())
            return false;
        stream = stream.subspan(length);
    }
    return true;
}

// The bytes of an ID3v2 tag at the head of `bytes` (header, syncsafe size,
// and footer when the flags announce one); 0 when there is none. A second
// tagging replaces the tag of the first this way instead of stacking.
std::size_t id3v2TagLength(std::span<const std::uint8_t> bytes) {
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
    return kHeader + size + (footer ? kHeader : 0);
}

std::optional<std::vector<std::uint8_t>> readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return bytes;
}

// Musepack SV8, what the encoder writes: "MPCK", then packets of a 2-letter
// key and a size (7 bits a byte, high bit set on all bytes but the last)
// that counts key, size and payload, up to the stream-end packet "SE";
// after it may come tags. TagLib takes even an empty file for an older
// Musepack version, so the stream is checked here.
bool isWholeMusepackStream(std::span<const std::uint8_t> bytes) {
    bytes = bytes.subspan(std::min(id3v2TagLength(bytes), bytes.size()));
    constexpr std::array<std::uint8_t, 4> kMagic = {'M', 'P', 'C', 'K'};
    if (bytes.size() < kMagic.size() || !std::equal(kMagic.begin(), kMagic.end(), bytes.begin()))
        return false;
    bytes = bytes.subspan(kMagic.size());
    constexpr std::size_t kMaxPacketHeader = 2 + 9;
    while (bytes.size() >= 3) {
        const bool end = bytes[0] == 'S' && bytes[1] == 'E';
        std::size_t size = 0;
        std::size_t header = 2;
        bool sizeRead = false;
        while (!sizeRead && header < bytes.size() && header < kMaxPacketHeader) {
            size = (size << 7) | (bytes[header] & 0x7F);
            sizeRead = (bytes[header++] & 0x80) == 0;
        }
        if (!sizeRead || size < header || size > bytes.size())
            return false;
        if (end)
            return true;
        bytes = bytes.subspan(size);
    }
    return false;
}

bool tagMpc(const fs::path& draft, const TrackTags& tags) {
    const auto bytes = readBytes(draft);
    if (!bytes || !isWholeMusepackStream(*bytes))
        return false;
    TagLib::MPC::File file(draft.c_str());
    if (!file.isValid() || !file.APETag(true))
        return false;
    TagLib::APE::Tag& tag = *file.APETag(true);
    for (const Field& field : fieldsOf(tags)) {
        tag.removeItem(field.apeKey);
        if (!field.value.empty())
            tag.addValue(field.apeKey, utf8(field.value));
    }
    return file.save();
}

// TagLib cannot open raw ADTS, so the tag is rendered on its own and put in
// front of the stream.
bool tagAac(const fs::path& original, const fs::path& draft, const TrackTags& tags) {
    const auto bytes = readBytes(original);
    if (!bytes)
        return false;
    std::span<const std::uint8_t> stream(*bytes);
    const std::size_t oldTag = id3v2TagLength(stream);
    if (oldTag > stream.size())
        return false;
    stream = stream.subspan(oldTag);
    if (!isWholeAdtsStream(stream))
        return false;
    TagLib::ID3v2::Tag tag;
    fillId3v2(tag, tags);
    const TagLib::ByteVector rendered = tag.render(TagLib::ID3v2::v4);
    std::ofstream out(draft, std::ios::binary | std::ios::trunc);
    out.write(rendered.data(), static_cast<std::streamsize>(rendered.size()));
    out.write(reinterpret_cast<const char*>(stream.data()),
              static_cast<std::streamsize>(stream.size()));
    out.close();
    return out.good();
}

} // namespace

bool WriteTags(const fs::path& file, app::Format format, const TrackTags& tags) {
    switch (format) {
    case app::Format::Wav:
        return false;
    case app::Format::Mp3:
        return platform::replaceFileThroughDraft(
            file, platform::DraftStart::CopyOfFile,
            [&](const fs::path& draft) { return tagMp3(draft, tags); });
    case app::Format::Mpc:
        return platform::replaceFileThroughDraft(
            file, platform::DraftStart::CopyOfFile,
            [&](const fs::path& draft) { return tagMpc(draft, tags); });
    case app::Format::Aac:
        return platform::replaceFileThroughDraft(
            file, platform::DraftStart::Empty,
            [&](const fs::path& draft) { return tagAac(file, draft, tags); });
    }
    return false;
}

} // namespace velunor::tags
