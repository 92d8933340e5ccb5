#include "platform/cd/cd_text_packs.h"

#include "platform/text/byte_order.h"
#include "platform/text/text_encoding.h"

#include <algorithm>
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
    std::uint8_t track() const { return bytes[1]; }
    int block() const { return (bytes[3] >> 4) & 0x07; }
    bool doubleByte() const { return (bytes[3] & 0x80) != 0; }
    std::span<const std::uint8_t> text() const { return bytes.subspan(kTextOffset, kTextBytes); }
    bool crcHolds() const {
        const std::uint16_t stored = readBigEndian16(&bytes[16]);
        return stored == 0 || stored == cdTextPackCrc(bytes);
    }
};

// A text in the block's character code as UTF-8; nullopt for a code that is
// not read, or bytes that do not belong to the code. Disc writers fed with
// UTF-8 often write its bytes unchanged under either code; such texts are
// taken as the UTF-8 they are (see utf8FromLatin1OrUtf8).
std::optional<std::string> decode(const std::string& bytes, std::uint8_t code) {
    if (code == kIso8859_1)
        return utf8FromLatin1OrUtf8(bytes);
    if (code == kAscii && isUtf8(bytes))
        return bytes;
    return std::nullopt;
}

// Fills `field` of the table from the packs of one type.
void readTexts(const std::vector<Pack>& packs, std::uint8_t type, std::uint8_t code,
               std::string CdText::*field, std::vector<CdText>& table) {
    std::size_t track = kTableEntries;
    std::string text;
    std::string previous;
    for (const Pack& pack : packs) {
        if (pack.type() != type)
            continue;
        if (track == kTableEntries)
            track = pack.track();
        for (const std::uint8_t byte : pack.text()) {
            if (byte != 0) {
                text += static_cast<char>(byte);
                continue;
            }
            if (text == "\t")
                text = previous;
            if (track < kTableEntries && !text.empty()) {
                if (auto decoded = decode(text, code))
                    table[track].*field = std::move(*decoded);
            }
            previous = std::move(text);
            text.clear();
            ++track;
        }
    }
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

    std::vector<Pack> packs;
    for (std::size_t at = 0; at + kPackBytes <= data.size(); at += kPackBytes) {
        const Pack pack{data.subspan(at, kPackBytes)};
        if (!pack.crcHolds())
            return {};
        if (pack.block() != 0)
            continue;
        if (pack.doubleByte())
            return {};
        packs.push_back(pack);
    }
    const auto sizeInfo = std::find_if(packs.begin(), packs.end(), [](const Pack& pack) {
        return pack.type() == kSizeInfoPack && pack.track() == 0;
    });
    if (sizeInfo == packs.end())
        return {};
    const std::uint8_t code = sizeInfo->text()[0];

    std::vector<CdText> table(kTableEntries);
    readTexts(packs, kTitlePack, code, &CdText::title, table);
    readTexts(packs, kPerformerPack, code, &CdText::performer, table);
    return table;
}

} // namespace velunor::platform
