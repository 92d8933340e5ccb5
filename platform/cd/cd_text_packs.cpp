#include "platform/cd/cd_text_packs.h"

#include "platform/text/byte_order.h"
#include "platform/text/text_encoding.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velunor::platform {
namespace {

constexpr std::size_t kHeaderBytes = 4;
constexpr std::size_t kPackBytes = 18;
constexpr std::size_t kCrcCoveredBytes = 16;
constexpr std::size_t kTextOffset = 4;
constexpr std::size_t kTextBytes = 12;
constexpr std::size_t kTableEntries = 100; // the album and tracks 1 to 99

constexpr std::uint8_t kTitlePack = 0x80;
constexpr std::uint8_t kPerformerPack = 0x81;
constexpr std::uint8_t kSizeInfoPack = 0x8F;

constexpr std::uint8_t kIso8859_1 = 0x00;
constexpr std::uint8_t kAscii = 0x01;

struct Pack {
    std::span<const std::uint8_t> bytes;

    std::uint8_t type() const { return bytes[0]; }
    // The track of the pack's first character (bit 7 is the extension flag).
    int track() const { return bytes[1] & 0x7F; }
    int sequence() const { return bytes[2]; }
    int block() const { return (bytes[3] >> 4) & 0x07; }
    bool doubleByte() const { return (bytes[3] & 0x80) != 0; }
    // How many characters of its text came in the packs before (15: 15 or more).
    int position() const { return bytes[3] & 0x0F; }
    std::span<const std::uint8_t> text() const { return bytes.subspan(kTextOffset, kTextBytes); }
    bool crcHolds() const {
        const std::uint16_t stored = readBigEndian16(&bytes[16]);
        return stored == 0 || stored == cdTextPackCrc(bytes);
    }
};

// One type's texts by track as the disc holds them, before decoding;
// nullopt where no whole text was read.
using RawTexts = std::vector<std::optional<std::string>>;

// The texts of the packs of one type. Each pack's header places it: the
// track of its first character and how far into that text it starts. So a
// pack that was dropped costs the texts it held a part of, and no other
// text moves to another track. After the album's text (track 0) comes the
// disc's first track, which need not be 1.
RawTexts readTexts(const std::vector<Pack>& packs, std::uint8_t type, int firstTrack) {
    RawTexts texts(kTableEntries);
    int track = 0;
    bool whole = false; // whether the text being read was read from its start
    std::string text;
    std::optional<std::string> previous; // the text before, which a TAB repeats
    int lastSequence = -1;
    for (const Pack& pack : packs) {
        if (pack.type() != type)
            continue;
        const bool follows = lastSequence >= 0 && pack.sequence() == ((lastSequence + 1) & 0xFF) &&
                             pack.track() == track;
        if (!follows) {
            track = pack.track();
            whole = pack.position() == 0;
            text.clear();
            previous.reset();
        }
        lastSequence = pack.sequence();
        for (const std::uint8_t byte : pack.text()) {
            if (byte != 0) {
                text += static_cast<char>(byte);
                continue;
            }
            std::optional<std::string> finished;
            if (whole)
                finished = text == "\t" ? previous : text;
            if (finished && static_cast<std::size_t>(track) < kTableEntries)
                texts[static_cast<std::size_t>(track)] = finished;
            previous = std::move(finished);
            text.clear();
            whole = true;
            track = track == 0 ? firstTrack : track + 1;
        }
    }
    return texts;
}

// The texts of one language block in the table, decoded together (one
// character code for the whole disc); false when the block cannot be read.
bool readBlock(const std::vector<Pack>& packs, std::vector<CdText>& table) {
    if (packs.empty() ||
        std::any_of(packs.begin(), packs.end(), [](const Pack& pack) { return pack.doubleByte(); }))
        return false;
    const auto sizeInfo = std::find_if(packs.begin(), packs.end(), [](const Pack& pack) {
        return pack.type() == kSizeInfoPack && pack.track() == 0;
    });
    if (sizeInfo == packs.end())
        return false;
    const std::uint8_t code = sizeInfo->text()[0];
    if (code != kIso8859_1 && code != kAscii)
        return false;
    const int firstTrack =
        std::clamp<int>(sizeInfo->text()[1], 1, static_cast<int>(kTableEntries) - 1);

    const RawTexts titles = readTexts(packs, kTitlePack, firstTrack);
    const RawTexts performers = readTexts(packs, kPerformerPack, firstTrack);
    // Under either code, the bytes may be Latin-1, Windows-1252 or UTF-8
    // that a disc writer burnt unchanged (see utf8FromLatin1OrUtf8).
    std::vector<std::string> raw;
    for (const RawTexts* texts : {&titles, &performers}) {
        for (const auto& text : *texts)
            raw.push_back(text.value_or(""));
    }
    const std::vector<std::string> decoded = utf8FromLatin1OrUtf8(raw);
    table.assign(kTableEntries, CdText{});
    for (std::size_t track = 0; track < kTableEntries; ++track) {
        table[track].title = decoded[track];
        table[track].performer = decoded[kTableEntries + track];
    }
    return true;
}

} // namespace

std::uint16_t cdTextPackCrc(std::span<const std::uint8_t> packStart) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < kCrcCoveredBytes && i < packStart.size(); ++i) {
        crc ^= static_cast<std::uint16_t>(packStart[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return static_cast<std::uint16_t>(~crc);
}

std::vector<CdText> parseCdTextPacks(std::span<const std::uint8_t> response) {
    if (response.size() < kHeaderBytes)
        return {};
    // The data length counts the bytes after itself.
    const std::size_t declared = 2 + std::size_t{readBigEndian16(response.data())};
    if (declared < kHeaderBytes)
        return {};
    const std::span<const std::uint8_t> data =
        response.first(std::min(declared, response.size())).subspan(kHeaderBytes);

    // Packs whose CRC fails are left out: lead-in packs are misread now and
    // then, and each of the others still says where it belongs.
    std::array<std::vector<Pack>, 8> blocks;
    for (std::size_t at = 0; at + kPackBytes <= data.size(); at += kPackBytes) {
        const Pack pack{data.subspan(at, kPackBytes)};
        if (pack.crcHolds())
            blocks[static_cast<std::size_t>(pack.block())].push_back(pack);
    }
    std::vector<CdText> table;
    for (const std::vector<Pack>& block : blocks) {
        if (readBlock(block, table))
            return table;
    }
    return {};
}

} // namespace velunor::platform
