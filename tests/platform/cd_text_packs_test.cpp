/*
 * Tests the CD-Text pack CRC and parser against packs recorded from a real disc and against packs
 * built here. fromHex turns the recorded strings into 18-byte packs, and addTextPacks and
 * blockPacks lay out title and performer packs plus three size information packs for a Block.
 * response wraps a pack list in the four-byte header a drive returns. Each test wraps its packs
 * this way, passes them to parseCdTextPacks, and either compares the result through shown's
 * "[title] [performer]" lines or checks that it is empty.
 */
#include "platform/cd/cd_text_packs.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace velunor::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads two digits at a time; the loop needs i + 1 inside the string, so an odd trailing digit is
// dropped. Each recorded string has 36 digits, which gives one 18-byte pack.
Bytes fromHex(const std::string& hex) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// The CD-Text of a real disc, pack by pack with its CRCs, as a drive read it
// (from the libcdio commit that taught its parser to count empty texts,
// 758338cf): titles, performers with TAB indicators ("the same again"),
// songwriters and composers with an empty album entry, ISRCs, size
// information for ISO 8859-1, tracks 1 to 10.
const std::vector<std::string> kRealDiscPacks = {
    "8000000041204d656d6f6972206f66205f23", "8000010c467265652057696c6c00476f5b8d",
    "800102026e6520427574204e6f742046b0df", "8001030e6f72676f7474656e00496e730918",
    "80020403616e6974792041204d6f6e694927", "8002050f6b6572204f66204d6500546f13d2",
    "800306022050657273697374206f72203b87", "8003070e41646865726500416e20456c6387",
    "8004080565677920666f722061204d61bce6", "8004090f6e20416c69766500507379639389",
    "80050a04686f7469636c79736d00416ed60a", "80060b0220496e7472616d7572616c20aab6",
    "80060c0e4d61646e6573730051756573b800", "80070d0474696f6e73206f66206120486011",
    "80070e0f6f6c69737469632044697669bbb8", "80070f0f6e650057697468205669727460f5",
    "800810097565204920416d20467265652106", "8008110f00426174746c657320417265a5b9",
    "8009120b20576f6e2057697468696e00b0f3", "800a130041204d656d696f72206f6620522f",
    "800a140c467265652057696c6c0000007830", "810015004b726f736973004b726f736991f1",
    "81011605730009000900090009000900802d", "81071700090009000900090000000000bdf4",
    "82001800004b726f7369730009000900479c", "820419000900090009000900090009001f7f",
    "820a1a000900000000000000000000001ef8", "83001b00004b726f7369730009000900621b",
    "83041c00090009000900090009000900319f", "830a1d00090000000000000000000000c6da",
    "84001e00004b726f73697300090009008c40", "84041f00090009000900090009000900d4a3",
    "840a200009000000000000000000000098d2", "8e00210000514d3732383139303532302ccb",
    "8e01220b3400514d37323831393035323128", "8e02230a303500514d373238313930351a5c",
    "8e03240932303600514d37323831393053af", "8e0425083532303700514d37323831396c00",
    "8e052607303532303800514d37323831c69b", "8e06270639303532303900514d37323839e0",
    "8e0728053139303532313000514d37324867", "8e082904383139303532313100514d37bf19",
    "8e092a0332383139303532313200514d17fa", "8e0a2b023732383139303532313300006f43",
    "8f002c0000010a0015030303030000005f7b", "8f012d000000000000000b032e000000686c",
    "8f022e00000000000900000000000000e787",
};

// A response as a drive sends it: the data length, two reserved bytes, the
// packs.
Bytes response(const std::vector<Bytes>& packs) {
    // The four header bytes are reserved as zeros and the length is filled in once all packs are
    // appended.
    Bytes bytes(4, 0);
    for (const Bytes& pack : packs)
        bytes.insert(bytes.end(), pack.begin(), pack.end());
    // The length counts every byte after the length field itself: two 18-byte packs give 4 + 36 -
    // 2 = 38.
    const std::size_t length = bytes.size() - 2;
    // Big-endian, high byte first: the 47 recorded packs give 4 + 846 - 2 = 848, stored as 0x03,
    // 0x50.
    bytes[0] = static_cast<std::uint8_t>(length >> 8);
    bytes[1] = static_cast<std::uint8_t>(length);
    return bytes;
}

// Builds a fresh copy on each call, so a test may alter or drop packs without touching another
// test's data.
std::vector<Bytes> realDisc() {
    std::vector<Bytes> packs;
    for (const std::string& hex : kRealDiscPacks)
        packs.push_back(fromHex(hex));
    return packs;
}

// Packs as a disc writer lays them out: one type's texts, the album's and
// then the tracks' from `first` on, each ended by a NUL, 12 bytes a pack,
// the pack header naming the track of its first byte and how many bytes of
// that text came before; then the three size information packs.
struct Block {
    // Index 0 is the album and index i is track first + i - 1, so the count also fixes the last
    // track in the size information.
    std::vector<std::string> titles;     // from track 0, the album
    std::vector<std::string> performers; // from track 0; none when empty
    std::uint8_t code = 0x00;            // ISO 8859-1
    // Shifted into bits 4 to 6 of the flags byte of every pack, size information packs included.
    int block = 0;
    // Sets bit 7 of each text pack's flags byte; the size information packs never carry it.
    bool doubleByte = false;
    // Writes 0 in place of every CRC, covering the case of a drive that leaves CRCs zero.
    bool zeroCrcs = false;
    std::uint8_t first = 1; // the disc's first track
};

// Takes the 16-byte pack by value and appends its CRC high byte first, the order that the CRC test
// reads back as pack[16] << 8 | pack[17].
Bytes withCrc(Bytes pack, bool zero) {
    const std::uint16_t crc = zero ? 0 : cdTextPackCrc(pack);
    pack.push_back(static_cast<std::uint8_t>(crc >> 8));
    pack.push_back(static_cast<std::uint8_t>(crc));
    return pack;
}

// Joins the texts with NUL terminators, pads the result to whole 12-byte payloads and cuts packs
// from it. owner and before run parallel to data, so each pack header can name the track and the
// in-text offset of its first byte.
void addTextPacks(std::vector<Bytes>& packs, std::uint8_t type,
                  const std::vector<std::string>& texts, const Block& block) {
    std::string data;
    std::vector<std::uint8_t> owner;
    std::vector<std::size_t> before; // bytes of the same text before each byte
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Text 0 belongs to track 0 and text i to track first + i - 1, so with first = 15 texts 1
        // and 2 land on tracks 15 and 16.
        const auto track = static_cast<std::uint8_t>(i == 0 ? 0 : block.first + i - 1);
        // k runs up to size() inclusive so the terminating NUL also gets an offset, which keeps
        // before exactly as long as data.
        for (std::size_t k = 0; k <= texts[i].size(); ++k)
            before.push_back(k);
        data += texts[i] + '\0';
        // Only the bytes just appended are filled with this text's track.
        owner.resize(data.size(), track);
    }
    // Padding repeats the last text's track with offset 0. For example, "Album" and "One" take 6 +
    // 4 = 10 bytes and get 2 NULs added to fill one pack.
    while (data.size() % 12 != 0) {
        data += '\0';
        owner.push_back(owner.back());
        before.push_back(0);
    }
    for (std::size_t at = 0; at < data.size(); at += 12) {
        // Flags hold bit 7 for double-byte, bits 4 to 6 for the block, and bits 0 to 3 for the
        // number of bytes of the same text before this pack. That count is capped at 15 because
        // only four bits are left, so a pack starting 24 bytes into the 300-byte title still gets
        // 15.
        const auto flags =
            static_cast<std::uint8_t>((block.doubleByte ? 0x80 : 0) | block.block << 4 |
                                      std::min<std::size_t>(before[at], 15));
        // packs.size() becomes the sequence number, so numbering continues across calls on the
        // same vector: titles first, then performers, then size information.
        Bytes pack{type, owner[at], static_cast<std::uint8_t>(packs.size()), flags};
        pack.insert(pack.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                    data.begin() + static_cast<std::ptrdiff_t>(at + 12));
        packs.push_back(withCrc(pack, block.zeroCrcs));
    }
}

// Emits title packs (0x80), then performer packs (0x81) only when performers are given, then size
// information packs 0 to 2 (0x8F), all numbered in one run.
std::vector<Bytes> blockPacks(const Block& block) {
    std::vector<Bytes> packs;
    addTextPacks(packs, 0x80, block.titles, block);
    if (!block.performers.empty())
        addTextPacks(packs, 0x81, block.performers, block);
    // titles holds the album plus one text per track, so the last track is first + size - 2; for
    // example "Album", "One", "Two" with first 1 give 2.
    const auto last = static_cast<std::uint8_t>(block.first + block.titles.size() - 2);
    for (std::uint8_t i = 0; i < 3; ++i) {
        Bytes pack{0x8F, i, static_cast<std::uint8_t>(packs.size()),
                   static_cast<std::uint8_t>(block.block << 4)};
        // Only pack 0 gets a filled payload (character code, first track and last track); packs 1
        // and 2 stay all zero.
        Bytes info(12, 0);
        if (i == 0) {
            info[0] = block.code;
            info[1] = block.first;
            info[2] = last;
        }
        pack.insert(pack.end(), info.begin(), info.end());
        packs.push_back(withCrc(pack, block.zeroCrcs));
    }
    return packs;
}

// "[title] [performer]" for the album and each track up to `last`.
std::vector<std::string> shown(const std::vector<CdText>& table, std::size_t last) {
    std::vector<std::string> lines;
    // Also stops at the table's end, so a short table yields fewer lines instead of reading past
    // it.
    for (std::size_t track = 0; track <= last && track < table.size(); ++track)
        lines.push_back("[" + table[track].title + "] [" + table[track].performer + "]");
    return lines;
}

// Every recorded pack must carry, in bytes 16 and 17, the CRC computed over its first 16 bytes.
TEST(CdTextPacks, EveryPackOfARealDiscPassesItsCrc) {
    for (const Bytes& pack : realDisc()) {
        SCOPED_TRACE(testing::PrintToString(pack));
        EXPECT_EQ(cdTextPackCrc(pack), pack[16] << 8 | pack[17]);
    }
}

// The table always has 100 entries, with the album at 0; entry 11 lies past the disc's ten tracks
// and is expected empty.
TEST(CdTextPacks, AReadDiscGivesItsAlbumAndTrackTexts) {
    const std::vector<CdText> table = parseCdTextPacks(response(realDisc()));
    ASSERT_EQ(table.size(), 100u);
    const std::vector<std::string> expected = {
        "[A Memoir of Free Will] [Krosis]",    "[Gone But Not Forgotten] [Krosis]",
        "[Insanity A Moniker Of Me] [Krosis]", "[To Persist or Adhere] [Krosis]",
        "[An Elegy for a Man Alive] [Krosis]", "[Psychoticlysm] [Krosis]",
        "[An Intramural Madness] [Krosis]",    "[Questions of a Holistic Divine] [Krosis]",
        "[With Virtue I Am Free] [Krosis]",    "[Battles Are Won Within] [Krosis]",
        "[A Memior of Free Will] [Krosis]",    "[] []",
    };
    EXPECT_EQ(shown(table, 11), expected);
}

TEST(CdTextPacks, TextsLandOnTheirTracksInTheirCharacterCode) {
    // 300 bytes exceeds the 253 in the case name, so this title spans many packs and its offset
    // bits saturate at 15.
    const std::string longTitle(300, 'x');
    struct Case {
        const char* what;
        Block block;
        std::vector<std::string> expected; // album, tracks 1 to 3
    };
    // Each Block is brace-initialised in field order: titles, performers, then code, block,
    // doubleByte and zeroCrcs.
    const Case cases[] = {
        // libcdio 2.1 gives "A" to the album and "B" to track 1 here.
        {"no album title", {{"", "A", "B", "C"}, {}}, {"[] []", "[A] []", "[B] []", "[C] []"}},
        {"a track without a title",
         {{"Album", "", "B", "C"}, {"", "P1", "", "P3"}},
         {"[Album] []", "[] [P1]", "[B] []", "[C] [P3]"}},
        {"Latin-1 umlauts",
         {{"Gr\xfc\xdf"
           "e",
           "\xc4", "\xf6 & % ^ > | ! '", "x"},
          {"\xdf"}},
         {"[Gr\u00fc\u00dfe] [\u00df]", "[\u00c4] []", "[\u00f6 & % ^ > | ! '] []", "[x] []"}},
        {"a TAB for the text before",
         {{"Album", "One", "\t", "\t"}, {"P", "\t", "Q", "\t"}},
         {"[Album] [P]", "[One] [P]", "[One] [Q]", "[One] [Q]"}},
        {"a title longer than 253 bytes",
         {{"A", longTitle, "B"}, {}},
         {"[A] []", "[" + longTitle + "] []", "[B] []", "[] []"}},
        {"ASCII as declared",
         {{"Plain", "a", "b", "c"}, {}, 0x01},
         {"[Plain] []", "[a] []", "[b] []", "[c] []"}},
        {"a byte beyond ASCII where ASCII is declared",
         {{"Gr\xfc\xdf"
           "e",
           "a", "b", "c"},
          {},
          0x01},
         {"[Gr\u00fc\u00dfe] []", "[a] []", "[b] []", "[c] []"}},
        {"UTF-8 burnt as ISO 8859-1",
         {{"Gr\u00fc\u00dfe", "\u20ac", "\u00c3 la carte", "x"}, {}},
         {"[Gr\u00fc\u00dfe] []", "[\u20ac] []", "[\u00c3 la carte] []", "[x] []"}},
        {"UTF-8 burnt as ASCII",
         {{"Gr\u00fc\u00dfe", "a", "b", "c"}, {}, 0x01},
         {"[Gr\u00fc\u00dfe] []", "[a] []", "[b] []", "[c] []"}},
        {"Windows punctuation under ISO 8859-1",
         {{"Don\x92t Stop \x96 Live\x85", "a", "b", "c"}, {}},
         {"[Don\u2019t Stop \u2013 Live\u2026] []", "[a] []", "[b] []", "[c] []"}},
        {"one character code for the whole disc",
         {{"OL\xc9\xa0!", "JOS\xc9\x92S", "\xc3\xa9t\xc3\xa9", "Caf\xe9"}, {}},
         {"[OL\u00c9\u00a0!] []", "[JOS\u00c9\u2019S] []", "[\u00c3\u00a9t\u00c3\u00a9] []",
          "[Caf\u00e9] []"}},
        {"CRCs left zero by the drive",
         {{"Album", "a", "b", "c"}, {}, 0x00, 0, false, true},
         {"[Album] []", "[a] []", "[b] []", "[c] []"}},
    };
    // Every case is shown up to track 3; when a case has only two tracks, the third line is
    // expected empty.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<CdText> table = parseCdTextPacks(response(blockPacks(c.block)));
        EXPECT_EQ(shown(table, 3), c.expected);
    }
}

// The block-1 packs come first in the response, yet block 0's texts are expected, so the block is
// chosen by its number rather than its position.
TEST(CdTextPacks, OnlyTheFirstLanguageBlockIsRead) {
    Block english{{"Album", "One"}, {}};
    Block german{{"Album DE", "Eins"}, {}};
    german.block = 1;
    std::vector<Bytes> packs = blockPacks(german);
    const std::vector<Bytes> first = blockPacks(english);
    packs.insert(packs.end(), first.begin(), first.end());
    EXPECT_EQ(shown(parseCdTextPacks(response(packs)), 1),
              (std::vector<std::string>{"[Album] []", "[One] []"}));
}

// Block 0 here is one the parser rejects, either by code 0x80 or by the double-byte flag, so block
// 1's German texts are expected instead.
TEST(CdTextPacks, ABlockThatCannotBeReadGivesWayToTheNextThatCan) {
    Block german{{"Album DE", "Eins"}, {}};
    german.block = 1;
    Block msJis{{"Album JP", "Ichi"}, {}, 0x80};
    Block doubleByte{{"Album JP", "Ichi"}, {}};
    doubleByte.doubleByte = true;
    for (const Block& first : {msJis, doubleByte}) {
        std::vector<Bytes> packs = blockPacks(first);
        const std::vector<Bytes> second = blockPacks(german);
        packs.insert(packs.end(), second.begin(), second.end());
        EXPECT_EQ(shown(parseCdTextPacks(response(packs)), 1),
                  (std::vector<std::string>{"[Album DE] []", "[Eins] []"}));
    }
}

// Tracks 1 and 2 both have bytes in the damaged or missing pack, so both titles are expected empty
// while every performer and every other title survives.
TEST(CdTextPacks, EachPackLandsWhereItsHeaderSaysWhateverIsMissing) {
    // The real disc's fourth pack holds the end of track 1's title and the
    // start of track 2's ("...orgotten", "Ins...").
    std::vector<Bytes> corrupted = realDisc();
    // XOR with 0x20 flips the case of one letter, so the stored CRC no longer matches the pack.
    corrupted[3][7] ^= 0x20; // one letter of a title, its CRC left as it was
    std::vector<Bytes> missing = realDisc();
    // Removing index 3 leaves a gap in the sequence numbers.
    missing.erase(missing.begin() + 3);
    for (const auto& packs : {corrupted, missing}) {
        const std::vector<std::string> lines = shown(parseCdTextPacks(response(packs)), 4);
        EXPECT_EQ(lines,
                  (std::vector<std::string>{"[A Memoir of Free Will] [Krosis]", "[] [Krosis]",
                                            "[] [Krosis]", "[To Persist or Adhere] [Krosis]",
                                            "[An Elegy for a Man Alive] [Krosis]"}));
    }

    // A disc whose first track is 15: after the album come tracks 15 on.
    Block late{{"Album", "Fifteen", "Sixteen"}, {"P", "Q", "\t"}};
    // With first = 15 the titles go to tracks 15 and 16, and track 16's TAB performer is expected
    // to repeat "Q".
    late.first = 15;
    const std::vector<CdText> table = parseCdTextPacks(response(blockPacks(late)));
    ASSERT_EQ(table.size(), 100u);
    // Track 1 has no text on this disc, so its line is "[] []".
    EXPECT_EQ(shown(table, 1), (std::vector<std::string>{"[Album] [P]", "[] []"}));
    EXPECT_EQ(table[15].title + "|" + table[15].performer, "Fifteen|Q");
    EXPECT_EQ(table[16].title + "|" + table[16].performer, "Sixteen|Q");
    // The entry after the last track stays empty.
    EXPECT_EQ(table[17].title, "");
}

TEST(CdTextPacks, WhatCannotBeTrustedGivesNoTextAtAll) {
    std::vector<Bytes> noSizeInfo = realDisc();
    // Removing every 0x8F pack takes all size information away while the text packs remain.
    std::erase_if(noSizeInfo, [](const Bytes& pack) { return pack[0] == 0x8F; });
    Block doubleByte{{"Album", "a"}, {}};
    doubleByte.doubleByte = true;
    const Bytes whole = response(realDisc());
    struct Case {
        const char* what;
        Bytes response;
    };
    Block msJis{{"Album", "a"}, {}, 0x80};
    Block unknownCode{{"Album", "a"}, {}, 0x05};
    // The last three cases are malformed headers: no bytes at all, a length of 2 with no packs,
    // and a length of 0 followed by one byte.
    const Case cases[] = {
        {"no size information", response(noSizeInfo)},
        {"MS-JIS", response(blockPacks(msJis))},
        {"an unknown code", response(blockPacks(unknownCode))},
        {"double-byte packs", response(blockPacks(doubleByte))},
        {"nothing", {}},
        {"a header alone", {0, 2, 0, 0}},
        {"a length below the header's", {0, 0, 0, 0, 0x80}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(parseCdTextPacks(c.response).empty());
    }
}

TEST(CdTextPacks, AResponseCutShortGivesTheTextsItHoldsWhole) {
    Bytes cut = response(realDisc());
    // Up to the middle of the third title pack; the size information is
    // gone too, so nothing can be read.
    cut.resize(4 + 2 * 18 + 9);
    // The cut keeps 4 header bytes, two 18-byte packs and 9 bytes of a third; no size information
    // pack is left, so the result is expected empty.
    EXPECT_TRUE(parseCdTextPacks(cut).empty());

    // Size information first, then the title packs cut after the third
    // track's title.
    std::vector<Bytes> packs = realDisc();
    // Moves the three 0x8F packs to the front while keeping every other pack in its recorded
    // order.
    std::stable_partition(packs.begin(), packs.end(),
                          [](const Bytes& pack) { return pack[0] == 0x8F; });
    Bytes sizeFirst = response(packs);
    // Keeps the header, the 3 size packs and the first 6 title packs; the third track's title ends
    // inside them and the fourth's does not.
    sizeFirst.resize(4 + 3 * 18 + 6 * 18);
    const std::vector<CdText> table = parseCdTextPacks(sizeFirst);
    ASSERT_EQ(table.size(), 100u);
    EXPECT_EQ(table[2].title, "Insanity A Moniker Of Me");
    EXPECT_EQ(table[3].title, "");
}

} // namespace
} // namespace velunor::platform
