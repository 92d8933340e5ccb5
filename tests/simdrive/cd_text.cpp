#include "tests/simdrive/cd_text.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace velunor::simdrive {
namespace {

constexpr std::uint8_t kTitlePack = 0x80;
constexpr std::uint8_t kPerformerPack = 0x81;
constexpr std::uint8_t kCodesPack = 0x8E; // UPC/EAN of the album, ISRC of each track
constexpr std::uint8_t kSizeInfoPack = 0x8F;
constexpr std::size_t kTextBytes = 12;
constexpr std::size_t kPacksPerBlock = 256; // the sequence number is one byte
constexpr std::size_t kSizeInfoPacks = 3;
constexpr std::uint8_t kCharacterCodeIso8859_1 = 0x00;
constexpr std::uint8_t kLanguageEnglish = 0x09;
// The character position counts up to 15, meaning "15 or more".
constexpr std::size_t kMaxCharacterPosition = 15;

using Pack = std::array<std::uint8_t, kCdTextPackBytes>;

struct Entry {
    std::uint8_t track; // 0 for the album
    std::string_view text;
};

// One pack type's packs, sequence numbers and CRCs still open. Each pack
// names the track whose text its first byte belongs to (a terminator
// counts as part of its text) and how many of that text's bytes came
// before it.
std::vector<Pack> packsOfType(std::uint8_t type, const std::vector<Entry>& entries) {
    struct Byte {
        std::uint8_t value;
        std::uint8_t track;
        std::size_t position;
    };
    std::vector<Byte> stream;
    for (const Entry& entry : entries) {
        for (std::size_t i = 0; i < entry.text.size(); ++i)
            stream.push_back({static_cast<std::uint8_t>(entry.text[i]), entry.track, i});
        stream.push_back({0, entry.track, entry.text.size()});
    }
    std::vector<Pack> packs;
    for (std::size_t start = 0; start < stream.size(); start += kTextBytes) {
        Pack pack{};
        pack[0] = type;
        pack[1] = stream[start].track;
        // Block 0 and single-byte characters leave the upper bits clear.
        pack[3] =
            static_cast<std::uint8_t>(std::min(stream[start].position, kMaxCharacterPosition));
        for (std::size_t i = 0; i < kTextBytes && start + i < stream.size(); ++i)
            pack[4 + i] = stream[start + i].value;
        packs.push_back(pack);
    }
    return packs;
}

} // namespace

std::uint16_t cdTextCrc(std::span<const std::uint8_t> bytes) {
    std::uint16_t crc = 0;
    for (const std::uint8_t byte : bytes) {
        crc = static_cast<std::uint16_t>(crc ^ (byte << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return static_cast<std::uint16_t>(~crc);
}

std::vector<std::uint8_t> cdTextPacks(const CueSheet& sheet) {
    // Each pack type's texts from the album (track 0) through the last track.
    struct Type {
        std::uint8_t code;
        std::vector<Entry> entries;
    };
    Type types[] = {{kTitlePack, {{0, sheet.text.title}}},
                    {kPerformerPack, {{0, sheet.text.performer}}},
                    {kCodesPack, {{0, sheet.catalog}}}};
    for (const CueTrack& track : sheet.tracks) {
        const auto number = static_cast<std::uint8_t>(track.number);
        types[0].entries.push_back({number, track.text.title});
        types[1].entries.push_back({number, track.text.performer});
        types[2].entries.push_back({number, track.isrc});
    }
    std::vector<Pack> packs;
    std::array<std::uint8_t, 16> packsPerType{};
    for (const Type& type : types) {
        if (std::all_of(type.entries.begin(), type.entries.end(),
                        [](const Entry& e) { return e.text.empty(); }))
            continue;
        const std::vector<Pack> own = packsOfType(type.code, type.entries);
        if (packs.size() + own.size() + kSizeInfoPacks > kPacksPerBlock)
            break;
        packs.insert(packs.end(), own.begin(), own.end());
        packsPerType[type.code - kTitlePack] = static_cast<std::uint8_t>(own.size());
    }
    if (packs.empty())
        return {};

    // Size information: character code, first and last track, copyright,
    // the packs of each type, the last sequence number of each of the eight
    // blocks and each block's language.
    packsPerType[kSizeInfoPack - kTitlePack] = kSizeInfoPacks;
    std::array<std::uint8_t, kSizeInfoPacks * kTextBytes> info{};
    info[0] = kCharacterCodeIso8859_1;
    info[1] = static_cast<std::uint8_t>(sheet.tracks.front().number);
    info[2] = static_cast<std::uint8_t>(sheet.tracks.back().number);
    std::copy(packsPerType.begin(), packsPerType.end(), info.begin() + 4);
    info[20] = static_cast<std::uint8_t>(packs.size() + kSizeInfoPacks - 1);
    info[28] = kLanguageEnglish;
    for (std::size_t i = 0; i < kSizeInfoPacks; ++i) {
        Pack pack{};
        pack[0] = kSizeInfoPack;
        pack[1] = static_cast<std::uint8_t>(i);
        std::copy_n(info.begin() + static_cast<std::ptrdiff_t>(i * kTextBytes), kTextBytes,
                    pack.begin() + 4);
        packs.push_back(pack);
    }

    std::vector<std::uint8_t> bytes;
    for (std::size_t sequence = 0; sequence < packs.size(); ++sequence) {
        Pack& pack = packs[sequence];
        pack[2] = static_cast<std::uint8_t>(sequence);
        const std::uint16_t crc = cdTextCrc(std::span(pack).first(16));
        pack[16] = static_cast<std::uint8_t>(crc >> 8);
        pack[17] = static_cast<std::uint8_t>(crc);
        bytes.insert(bytes.end(), pack.begin(), pack.end());
    }
    return bytes;
}

} // namespace velunor::simdrive
