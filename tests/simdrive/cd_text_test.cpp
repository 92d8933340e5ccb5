// What the simulated drive makes of a sheet's CD-Text, catalogue number and
// ISRCs: the parser's reading of the lines and encodings, the packs byte by
// byte, and the MMC answers that carry them.
#include "tests/simdrive/cd_text.h"
#include "tests/simdrive/cue_sheet.h"
#include "tests/simdrive/drive_commands.h"

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <linux/cdrom.h>
#include <string>
#include <vector>

namespace velunor::simdrive {
namespace {

std::vector<std::uint8_t> fromHex(std::string_view hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return bytes;
}

std::vector<std::uint8_t> pack(const std::vector<std::uint8_t>& packs, std::size_t index) {
    const auto at = packs.begin() + static_cast<std::ptrdiff_t>(index * kCdTextPackBytes);
    return {at, at + kCdTextPackBytes};
}

CueSheet parsed(const std::string& text) {
    auto sheet = parseCueSheet(text);
    EXPECT_TRUE(sheet) << text;
    return sheet.value_or(CueSheet{});
}

// Three audio tracks; head goes before the first track, track[i] after
// TRACK i+1.
std::string sheetText(const std::string& head, const std::vector<std::string>& track = {}) {
    std::string text = head + "FILE \"disc.bin\" BINARY\n";
    for (int t = 1; t <= 3; ++t) {
        text += "  TRACK 0" + std::to_string(t) + " AUDIO\n";
        if (static_cast<std::size_t>(t) <= track.size())
            text += track[static_cast<std::size_t>(t) - 1];
        text += "    INDEX 01 00:0" + std::to_string(2 * t) + ":00\n";
    }
    return text;
}

// The CD-Text of libburn's documented example disc ("Joyful Nights"), as a
// burner wrote it: its title, performer and code packs with their CRCs.
// The sheet below says the same, so the packs must come out alike.
TEST(CdTextTest, PacksEqualThoseOfABurnedExampleDisc) {
    const CueSheet sheet = parsed(sheetText(
        "CATALOG 1234567890123\nTITLE \"Joyful Nights\"\nPERFORMER \"United Cat Orchestra\"\n",
        {"TITLE \"Song of Joy\"\nPERFORMER \"Felix and The Purrs\"\nISRC XYBLG1101234\n",
         "TITLE \"Humpty Dumpty\"\nPERFORMER \"Catwalk Beauties\"\nISRC XYBLG1100005\n",
         "TITLE \"Mee Owwww\"\nPERFORMER \"Mia Kitten\"\nISRC XYBLG1100006\n"}));
    const std::vector<std::uint8_t> packs = cdTextPacks(sheet);
    ASSERT_EQ(packs.size(), 19 * kCdTextPackBytes);
    // Titles and performers come first on both discs, so even the sequence
    // numbers and CRCs agree.
    const char* const burned[] = {
        "800000004a6f7966756c204e69676874f0f7", "8000010c7300536f6e67206f66204a6f431c",
        "8001020a790048756d7074792044756d43f9", "8002030a707479004d6565204f7777772472",
        "800304087700000000000000000000006eaf", "81000500556e6974656420436174204f302c",
        "8100060c72636865737472610046656c76f7", "81010703697820616e64205468652050ee0f",
        "8101080f757272730043617477616c6b6a14", "81020907204265617574696573004d699704",
        "81030a0261204b697474656e00000000b2c3",
    };
    for (std::size_t i = 0; i < std::size(burned); ++i)
        EXPECT_EQ(pack(packs, i), fromHex(burned[i])) << "pack " << i;
    // The example's code packs sit later in its block (after songwriters and
    // others): everything but the sequence number and CRC agrees.
    const char* const burnedCodes[] = {
        "8e002600313233343536373839303132e49a", "8e00270c33005859424c473131303132b68f",
        "8e01280a3334005859424c47313130300be0", "8e022909303035005859424c4731313043ec",
        "8e032a08303030360000000000000000eb0f",
    };
    for (std::size_t i = 0; i < std::size(burnedCodes); ++i) {
        std::vector<std::uint8_t> ours = pack(packs, 11 + i);
        std::vector<std::uint8_t> theirs = fromHex(burnedCodes[i]);
        EXPECT_EQ(ours[2], 11 + i);
        ours[2] = theirs[2] = 0;
        ours.resize(16);
        theirs.resize(16);
        EXPECT_EQ(ours, theirs) << "code pack " << i;
    }
    // Size information: ISO 8859-1, tracks 1 to 3, no copyright; 5 title,
    // 6 performer, 5 code and 3 size packs; last sequence number 18 in
    // block 0; English.
    const std::vector<std::uint8_t> expectedInfo = fromHex("00010300"
                                                           "05060000000000000000000000000503"
                                                           "1200000000000000"
                                                           "0900000000000000");
    std::vector<std::uint8_t> seenInfo;
    for (std::size_t i = 0; i < 3; ++i) {
        const auto p = pack(packs, 16 + i);
        EXPECT_EQ(p[0], 0x8F);
        EXPECT_EQ(p[1], i);
        EXPECT_EQ(p[2], 16 + i);
        EXPECT_EQ(p[3], 0);
        seenInfo.insert(seenInfo.end(), p.begin() + 4, p.begin() + 16);
    }
    EXPECT_EQ(seenInfo, expectedInfo);
}

// libcdio takes the packs without checking their CRCs, so a wrong CRC would
// pass through it unseen; a real reader that checks them would drop the
// packs. The check value of this CRC (CRC-16/GSM in the catalogues) and a
// flip of each bit pin it down beyond the burned packs above.
TEST(CdTextTest, CrcIsTheInvertedCcittCrcAndSeesEveryFlippedBit) {
    const std::string check = "123456789";
    EXPECT_EQ(
        cdTextCrc(std::span(reinterpret_cast<const std::uint8_t*>(check.data()), check.size())),
        0xCE3C);
    std::vector<std::uint8_t> packBytes = fromHex("800000004a6f7966756c204e69676874");
    const std::uint16_t good = cdTextCrc(packBytes);
    EXPECT_EQ(good, 0xF0F7);
    for (std::size_t bit = 0; bit < packBytes.size() * 8; ++bit) {
        packBytes[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        EXPECT_NE(cdTextCrc(packBytes), good) << "bit " << bit;
        packBytes[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    }
}

// How texts fall into packs: a missing text is an empty one (its
// terminator alone), the character position stops at 15, a pack type
// nobody uses is left out, and a block holds at most 256 packs.
TEST(CdTextTest, TextsFallIntoPacksAsTheBookSays) {
    // Track 2 has no title: its terminator sits between the others.
    const auto gap = cdTextPacks(
        parsed(sheetText("", {"TITLE \"One\"\n", "", "TITLE \"A title of thirty characters\"\n"})));
    ASSERT_EQ(gap.size(), (3 + 3) * kCdTextPackBytes);
    std::vector<std::uint8_t> first = pack(gap, 0);
    first.resize(16);
    EXPECT_EQ(first, fromHex("80000000"
                             "004f6e65000041207469746c"))
        << "album, 1, 2, 3";
    // Track 3's title started 6 bytes before the second pack and 18 before
    // the third.
    EXPECT_EQ(pack(gap, 1)[1], 3);
    EXPECT_EQ(pack(gap, 1)[3], 6);
    EXPECT_EQ(pack(gap, 2)[3], 15);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(pack(gap, i)[0], 0x80) << "no performer or code packs";

    EXPECT_TRUE(cdTextPacks(parsed(sheetText("REM nothing\n"))).empty());
    EXPECT_EQ(cdTextPacks(parsed(sheetText("CATALOG 0000000000001\n"))).size(),
              (2 + 3) * kCdTextPackBytes);

    // 60 tracks with 20-character titles and performers fill 212 packs; the
    // ISRCs would need 66 more, so their type stays off the disc.
    std::string many = "FILE \"disc.bin\" BINARY\n";
    for (int t = 1; t <= 60; ++t) {
        char number[3];
        std::snprintf(number, sizeof number, "%02d", t);
        many += std::string("TRACK ") + number + " AUDIO\nTITLE \"Title number " + number +
                " ....\"\nPERFORMER \"Someone called " + number + "...\"\nISRC DEA001100" + number +
                "0\nINDEX 01 " + number + ":00:00\n";
    }
    const auto full = cdTextPacks(parsed(many));
    const std::size_t count = full.size() / kCdTextPackBytes;
    ASSERT_LE(count, 256u);
    EXPECT_EQ(pack(full, count - 4)[0], 0x81);
    EXPECT_EQ(pack(full, count - 1)[2], count - 1);
}

// The sheet's bytes are Latin-1 unless its texts are all valid UTF-8 with a
// multi-byte sequence among them; then each text whose characters all fit
// becomes Latin-1, as a burner would write it. Malformed codes stay off.
TEST(CueSheetTest, ReadsTheDiscsTextsAndCodesInTheirEncoding) {
    struct Case {
        const char* what;
        std::string head;
        std::string track1;
        std::string albumTitle, albumPerformer, track1Title, catalog, isrc;
    };
    const Case cases[] = {
        {"a Latin-1 sheet", "TITLE \"Bj\xF6rk\"\n", "TITLE \"Caf\xE9\"\n", "Bj\xF6rk", "",
         "Caf\xE9", "", ""},
        {"a UTF-8 sheet", "PERFORMER \"Bj\xC3\xB6rk\"\n", "TITLE \"Caf\xC3\xA9\"\n", "", "Bj\xF6rk",
         "Caf\xE9", "", ""},
        {"a UTF-8 text beyond Latin-1 keeps its bytes", "TITLE \"\xE6\x97\xA5\"\n",
         "TITLE \"Caf\xC3\xA9\"\n", "\xE6\x97\xA5", "", "Caf\xE9", "", ""},
        {"a sheet with Latin-1 and UTF-8 texts is Latin-1", "TITLE \"Bj\xF6rk\"\n",
         "TITLE \"Caf\xC3\xA9\"\n", "Bj\xF6rk", "", "Caf\xC3\xA9", "", ""},
        {"no quotes, quotes inside, carriage returns",
         "TITLE Word\r\nPERFORMER \"Say \"hi\" & % ^ > | !\"\r\n", "TITLE \"\"\r\n", "Word",
         "Say \"hi\" & % ^ > | !", "", "", ""},
        {"codes", "CATALOG 0123456789012\n", "ISRC DEA001234567\n", "", "", "", "0123456789012",
         "DEA001234567"},
        {"malformed codes", "CATALOG 012345678901\n", "ISRC dea001234567\n", "", "", "", "", ""},
        {"codes in the wrong place", "ISRC DEA001234567\n", "CATALOG 0123456789012\n", "", "", "",
         "", ""},
        {"codes too long", "CATALOG 01234567890123\n", "ISRC DEA0012345678\n", "", "", "", "", ""},
    };
    for (const Case& c : cases) {
        const CueSheet sheet = parsed(sheetText(c.head, {c.track1}));
        EXPECT_EQ(sheet.text.title, c.albumTitle) << c.what;
        EXPECT_EQ(sheet.text.performer, c.albumPerformer) << c.what;
        EXPECT_EQ(sheet.tracks[0].text.title, c.track1Title) << c.what;
        EXPECT_EQ(sheet.catalog, c.catalog) << c.what;
        EXPECT_EQ(sheet.tracks[0].isrc, c.isrc) << c.what;
    }
    const CueSheet data = parsed("FILE \"d.bin\" BINARY\nTRACK 01 MODE1/2352\nISRC DEA001234567\n"
                                 "INDEX 01 00:00:00\n");
    EXPECT_EQ(data.tracks[0].isrc, "") << "a data track carries no ISRC";
}

// The answers a drive gives: READ TOC/PMA/ATIP format 5 within the
// allocation length (libcdio asks for the header first), READ SUB-CHANNEL
// with the valid bit set only for a code the disc has, the MCN ioctl.
TEST(CdTextTest, DriveAnswersWithThePacksAndTheCodes) {
    const DriveConfig config;
    const Disc disc{
        parsed(sheetText("CATALOG 1234567890123\nTITLE \"Album\"\n", {"", "ISRC DEA001234567\n"})),
        1000};
    const Disc bare{parsed(sheetText("")), 1000};
    const std::vector<std::uint8_t> packs = cdTextPacks(disc.sheet);
    ASSERT_FALSE(packs.empty());
    auto run = [&](const Disc& on, std::vector<std::uint8_t> command, std::size_t allocation,
                   std::vector<std::uint8_t>& answer) {
        std::uint8_t cdb[12] = {};
        std::copy(command.begin(), command.end(), cdb);
        cdb[7] = static_cast<std::uint8_t>(allocation >> 8);
        cdb[8] = static_cast<std::uint8_t>(allocation);
        answer.assign(4096, 0xEE);
        std::size_t transferred = 0;
        const auto sense = runPacket(DriveView{config, &on, Tray::Closed}, cdb, answer.data(),
                                     answer.size(), nullptr, nullptr, transferred);
        answer.resize(transferred);
        return sense;
    };
    std::vector<std::uint8_t> answer;
    const auto length = static_cast<std::uint8_t>(packs.size() + 2);
    ASSERT_FALSE(run(disc, {0x43, 0x02, 0x05}, 4, answer));
    EXPECT_EQ(answer, (std::vector<std::uint8_t>{0, length, 0, 0}));
    ASSERT_FALSE(run(disc, {0x43, 0x02, 0x05}, 0xFFFF, answer));
    ASSERT_EQ(answer.size(), packs.size() + 4);
    EXPECT_TRUE(std::equal(packs.begin(), packs.end(), answer.begin() + 4));
    auto sense = run(bare, {0x43, 0x02, 0x05}, 0xFFFF, answer);
    ASSERT_TRUE(sense) << "a disc without CD-Text";
    EXPECT_EQ(sense->asc, kInvalidFieldInCdb.asc);

    struct Case {
        const char* what;
        std::uint8_t format, track;
        const Disc* on;
        std::string expected; // bytes 4 to 23
    };
    const std::string zeros(16, '\0');
    const Case cases[] = {
        {"MCN", 2, 0, &disc,
         std::string("\x02\0\0\0\x80", 5) + "1234567890123" + zeros.substr(0, 2)},
        {"no MCN", 2, 0, &bare, std::string("\x02\0\0\0\0", 5) + zeros.substr(0, 15)},
        {"ISRC", 3, 2, &disc,
         std::string("\x03\x30\x02\0\x80", 5) + "DEA001234567" + zeros.substr(0, 3)},
        {"no ISRC", 3, 1, &disc, std::string("\x03\x30\x01\0\0", 5) + zeros.substr(0, 15)},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(run(*c.on, {0x42, 0x00, 0x40, c.format, 0, 0, c.track}, 24, answer)) << c.what;
        ASSERT_EQ(answer.size(), 24u) << c.what;
        EXPECT_EQ(answer[3], 20) << c.what;
        EXPECT_EQ(std::string(answer.begin() + 4, answer.end()), c.expected) << c.what;
    }
    sense = run(disc, {0x42, 0x00, 0x40, 3, 0, 0, 9}, 24, answer);
    ASSERT_TRUE(sense) << "ISRC of a track not on the disc";
    EXPECT_EQ(sense->asc, kInvalidFieldInCdb.asc);

    cdrom_mcn mcn{};
    ASSERT_EQ(runIoctl(DriveView{config, &disc, Tray::Closed}, CDROM_GET_MCN, &mcn).error, 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(mcn.medium_catalog_number), "1234567890123");
    ASSERT_EQ(runIoctl(DriveView{config, &bare, Tray::Closed}, CDROM_GET_MCN, &mcn).error, 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(mcn.medium_catalog_number), "");
}

} // namespace
} // namespace velunor::simdrive
