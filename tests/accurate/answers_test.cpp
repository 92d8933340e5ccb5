// The databases' answers, good and bad, and the verdicts drawn from them.
#include "accurate/answers.h"
#include "tests/accurate/dotnet_random.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>

namespace velunor::accurate {
namespace {

// The disc that every answer below is checked against: a track count of 2 and three IDs. The
// parser refuses a block whose count or IDs differ from these, as the OtherDisc cases show.
const AccurateRipDiscId kDisc = {2, 0x0000f21c, 0x00027ef8, 0x05021002};

// Appends `value` low byte first, so the IDs and checksums come out little-endian: 0x05021002
// becomes the bytes 02 10 02 05.
void put32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// One pressing's block as AccurateRip writes it.
std::vector<std::uint8_t> block(const AccurateRipDiscId& disc,
                                const std::vector<AccurateRipTrackEntry>& tracks) {
    // The layout the parser expects is a one-byte track count, the three 32-bit IDs (13 bytes of
    // header in all), then nine bytes per track: one byte of confidence, the checksum and the
    // frame-450 checksum. A block of two tracks is therefore 13 + 2 * 9 = 31 bytes.
    std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(tracks.size())};
    put32(bytes, disc.id1);
    put32(bytes, disc.id2);
    put32(bytes, disc.id3);
    for (const auto& track : tracks) {
        bytes.push_back(static_cast<std::uint8_t>(track.confidence));
        put32(bytes, track.checksum);
        put32(bytes, track.frame450);
    }
    return bytes;
}

// Takes `a` by value and appends `b` to that copy, so `first + second` leaves both operands as
// they were. The answers of several pressings and the drive lists below are built this way.
std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a,
                                    const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(AccurateRipAnswerTest, PressingsAreReadAndBadAnswersRefusedWhole) {
    // Two pressings of kDisc: in the second, the second track's entry is all zero, as for a track
    // that pressing has no rips of.
    const auto first = block(kDisc, {{12, 0x11111111, 0xAAAA}, {12, 0x22222222, 0xBBBB}});
    const auto second = block(kDisc, {{3, 0x33333333, 0xCCCC}, {0, 0, 0}});
    // Not a block at all; the case table expects it to be refused as another disc's answer, not as
    // a cut one.
    const std::string html = "<html><body>404 Not Found</body></html>";
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        AnswerFault fault;
        std::size_t pressings;
    };
    // A block cut three bytes into its tracks, or a whole block followed by 7 bytes (fewer than a
    // 13-byte header), is CutShort. One byte over kMaxAnswerBytes is TooLarge whatever the bytes
    // are. An empty answer is no fault: the disc is simply unknown.
    const Case cases[] = {
        {"two pressings", first + second, AnswerFault::None, 2},
        {"nothing: an unknown disc", {}, AnswerFault::None, 0},
        {"an HTML page", std::vector<std::uint8_t>(html.begin(), html.end()),
         AnswerFault::OtherDisc, 0},
        {"a block cut in its tracks", std::vector<std::uint8_t>(first.begin(), first.end() - 3),
         AnswerFault::CutShort, 0},
        {"a block cut in its header", first + std::vector<std::uint8_t>(7, 2),
         AnswerFault::CutShort, 0},
        {"another disc's IDs", block({2, 1, 2, 3}, {{1, 1, 1}, {1, 1, 1}}), AnswerFault::OtherDisc,
         0},
        {"another track count",
         block({3, kDisc.id1, kDisc.id2, kDisc.id3}, {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}),
         AnswerFault::OtherDisc, 0},
        {"many megabytes", std::vector<std::uint8_t>(kMaxAnswerBytes + 1, 2), AnswerFault::TooLarge,
         0},
    };
    // A refused answer carries no pressings at all, not the blocks read before the bad one: the
    // two-pressing answer with seven stray bytes appended yields 0, not 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const AccurateRipAnswer answer = parseAccurateRipAnswer(c.bytes, kDisc);
        EXPECT_EQ(answer.fault, c.fault);
        EXPECT_EQ(answer.pressings.size(), c.pressings);
    }
    const AccurateRipAnswer answer = parseAccurateRipAnswer(first + second, kDisc);
    // Pressings keep their order in the answer: index 1 is `second`, whose first track has
    // checksum 0x33333333.
    EXPECT_EQ(answer.pressings[1].tracks[0].checksum, 0x33333333u);
    // Track 0 gathers one frame-450 value from each pressing. Track 1 gets only 0xBBBB, because
    // the second pressing's all-zero entry adds nothing.
    EXPECT_EQ(frame450Checksums(answer, 0), (std::vector<std::uint32_t>{0xAAAA, 0xCCCC}));
    EXPECT_EQ(frame450Checksums(answer, 1), (std::vector<std::uint32_t>{0xBBBB}));
}

TEST(AccurateRipAnswerTest, VerdictsNeverSayMoreThanIsKnown) {
    // Track 0 is known with confidence 12 (v1 value 0x11111111) in one pressing and 30 (v2 value
    // 0x99999999) in the other. Track 1 has only zero entries in both.
    const AccurateRipAnswer answer =
        parseAccurateRipAnswer(block(kDisc, {{12, 0x11111111, 0}, {0, 0, 0}}) +
                                   block(kDisc, {{30, 0x99999999, 0}, {0, 0, 0}}),
                               kDisc);
    // Five bytes are shorter than one block's header, so this answer is refused.
    const AccurateRipAnswer refused =
        parseAccurateRipAnswer(std::vector<std::uint8_t>(5, 1), kDisc);
    // The right checksum, but with confidence 0: no rip confirms it.
    const AccurateRipAnswer unconfirmed =
        parseAccurateRipAnswer(block(kDisc, {{0, 0x11111111, 0}, {0, 0, 0}}), kDisc);
    // Each value set holds only the sums named: v1Match has no v2 value and v2Match no v1 value,
    // so a match must come from whichever sum agrees with a pressing.
    TrackChecksumValues v1Match;
    v1Match.accurateRipV1 = 0x11111111;
    TrackChecksumValues v2Match;
    v2Match.accurateRipV2 = 0x99999999;
    TrackChecksumValues neither;
    neither.accurateRipV1 = 5;
    neither.accurateRipV2 = 6;
    // Left default, as a read with no audio leaves it; checked below against track 1's zero
    // entries.
    TrackChecksumValues empty; // what a track of no audio sums to
    struct Case {
        const char* what;
        const AccurateRipAnswer* answer;
        std::size_t track;
        TrackChecksumValues values;
        TrackRead read;
        Verdict verdict;
        std::uint32_t confidence;
    };
    // Confidence is reported only with Accurate, and it is the matching pressing's: 12 for the v1
    // match, 30 for the v2 match. An incomplete read is never Accurate even when its sum matches.
    // A null or refused answer is NotReached. A confidence-0 match counts as NotInDatabase.
    const Case cases[] = {
        {"v1 matches the first pressing", &answer, 0, v1Match, TrackRead::Whole, Verdict::Accurate,
         12},
        {"v2 matches the second pressing", &answer, 0, v2Match, TrackRead::Whole, Verdict::Accurate,
         30},
        {"no pressing matches", &answer, 0, neither, TrackRead::Whole, Verdict::NotAccurate, 0},
        {"a match from an incomplete read", &answer, 0, v1Match, TrackRead::Incomplete,
         Verdict::NotAccurate, 0},
        {"a track without entries", &answer, 1, neither, TrackRead::Whole, Verdict::NotInDatabase,
         0},
        {"nothing read against a 0 entry", &answer, 1, empty, TrackRead::Incomplete,
         Verdict::NotInDatabase, 0},
        {"no answer came", nullptr, 0, v1Match, TrackRead::Whole, Verdict::NotReached, 0},
        {"the answer was refused", &refused, 0, v1Match, TrackRead::Whole, Verdict::NotReached, 0},
        // Had a bug: the right checksum with confidence 0 was "accurate
        // (confidence 0)".
        {"a match that no rip confirms", &unconfirmed, 0, v1Match, TrackRead::Whole,
         Verdict::NotInDatabase, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The answer goes in as a pointer; null stands for an answer that never came.
        const TrackVerdict verdict = accurateRipVerdict(c.answer, c.track, c.values, c.read);
        EXPECT_EQ(verdict.verdict, c.verdict);
        EXPECT_EQ(verdict.confidence, c.confidence);
    }
}

// What a read may match to need no second one: every pressing's checksum
// that counts a rip (not confidence 0), every CTDB entry's; nothing from an
// answer that never came or was refused.
TEST(AccurateRipAnswerTest, KnownChecksumsAreThoseOfPressingsWithRips) {
    // Track 0: confidence 12 and 1. Track 1: confidence 0 (0x77777777) and 3 (0x88888888). The
    // confidence-0 checksum must be left out.
    const AccurateRipAnswer answer =
        parseAccurateRipAnswer(block(kDisc, {{12, 0x11111111, 0}, {0, 0x77777777, 0}}) +
                                   block(kDisc, {{1, 0x99999999, 0}, {3, 0x88888888, 0}}),
                               kDisc);
    const AccurateRipAnswer refused =
        parseAccurateRipAnswer(std::vector<std::uint8_t>(5, 1), kDisc);
    CtdbAnswer ctdb;
    // Each CTDB entry is a confidence and its per-track checksums. The third entry has confidence
    // 0, so 0xE0 and 0xE1 must never appear. The second entry has no checksum for track 1.
    ctdb.entries = {{5, {0xC0, 0xC1}}, {2, {0xD0}}, {0, {0xE0, 0xE1}}};
    // The AccurateRip values come in pressing order and the CTDB values in entry order, each list
    // a separate member of KnownChecksums.
    EXPECT_EQ(knownChecksums(&answer, &ctdb, 0),
              (KnownChecksums{{0x11111111, 0x99999999}, {0xC0, 0xD0}}));
    EXPECT_EQ(knownChecksums(&answer, &ctdb, 1), (KnownChecksums{{0x88888888}, {0xC1}}));
    // A refused answer with no CTDB answer gives nothing. So does a track past every CTDB entry's
    // checksums when no AccurateRip answer came.
    EXPECT_EQ(knownChecksums(&refused, nullptr, 0), KnownChecksums{});
    EXPECT_EQ(knownChecksums(nullptr, &ctdb, 5), KnownChecksums{});
}

// One drive-list record of 69 bytes: a signed 16-bit offset, low byte first (-472 is 0xFE28, so
// 0x28 then 0xFE), then the name from byte 2, zero-padded. Byte 40 is set so that the name's end
// must be found at its first zero byte, not at the record's end.
std::vector<std::uint8_t> driveRecord(std::int16_t offset, const std::string& name) {
    std::vector<std::uint8_t> record(69, 0);
    record[0] = static_cast<std::uint8_t>(offset & 0xFF);
    record[1] = static_cast<std::uint8_t>((offset >> 8) & 0xFF);
    std::copy(name.begin(), name.end(), record.begin() + 2);
    record[40] = 0x7F; // bytes past the name belong to other fields
    return record;
}

TEST(DriveOffsetsTest, DrivesAreFoundByVendorAndModelAsTheyReportThemselves) {
    // Records are concatenated with no separator, so the list's length is a multiple of 69. Each
    // name is "vendor - model".
    const auto list = driveRecord(6, "HL-DT-ST - DVDRAM GH24NSD1") +
                      driveRecord(667, "PLEXTOR - DVDR   PX-716A") +
                      driveRecord(-472, "TSSTcorp - CDDVDW SH-S203B") + driveRecord(1776, "V - M");
    struct Case {
        const char* vendor;
        const char* model;
        std::optional<int> offset;
    };
    // The search must ignore case, trailing blanks and runs of blanks inside the model: "dvdr
    // px-716a" finds the "DVDR   PX-716A" record. A model that is only a prefix of a listed one
    // ("PX-716") finds nothing.
    const Case cases[] = {
        {"HL-DT-ST", "DVDRAM GH24NSD1", 6},
        {"PLEXTOR ", "DVDR   PX-716A  ", 667},
        {"plextor", "dvdr px-716a", 667},
        {"TSSTcorp", "CDDVDW SH-S203B", -472},
        {"V", "M", 1776},
        {"PLEXTOR", "DVDR PX-716", std::nullopt},
        {"VELUNOR", "SIMULATED DRIVE", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.vendor) + " / " + c.model);
        EXPECT_EQ(findDriveOffset(list, c.vendor, c.model), c.offset);
    }
    // A page of 151 bytes is not a drive list, so it finds nothing, even though "V"/"M" is a
    // listed drive.
    const std::string html = "<html>" + std::string(69 * 2, ' ') + "</html>";
    EXPECT_EQ(findDriveOffset(std::vector<std::uint8_t>(html.begin(), html.end()), "V", "M"),
              std::nullopt);
    // Dropping one byte from the list's end makes even the first, intact record unfindable: the
    // list is refused whole, not read up to the damage.
    auto cut = list;
    cut.pop_back();
    EXPECT_EQ(findDriveOffset(cut, "HL-DT-ST", "DVDRAM GH24NSD1"), std::nullopt);
}

CtdbAnswer parseCtdb(const std::string& xml) {
    // Parses at most kMaxCtdbElements elements for a disc of two tracks, with no look-up address,
    // so relative parity addresses cannot be resolved.
    return parseCtdbAnswer(platform::readXmlElements(xml, kMaxCtdbElements), 2);
}

TEST(CtdbAnswerTest, EntriesAreReadAndBadXmlRefusedWhole) {
    // Double and single quotes are both accepted. The third entry has three checksums for a
    // two-track disc and is dropped without a fault, leaving 2 entries.
    const std::string good =
        R"(<?xml version="1.0" encoding="utf-8"?>)"
        R"(<ctdb xmlns="http://db.cuetools.net/ns/mmd-1.0#" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)"
        R"(<entry confidence="21" crc32="e58d7ad5" hasparity="/parity/1.bin" id="1" npar="8" )"
        R"(stride="5880" toc="0:22365:39615" trackcrcs="fadd6595 0234a68b" />)"
        R"(<entry confidence='2' crc32='00000001' trackcrcs='0000000a 0000000b' toc='0:1:2'/>)"
        R"(<entry confidence="9" trackcrcs="01 02 03" toc="0:1:2:3" />)"
        R"(</ctdb>)";
    struct Case {
        const char* what;
        std::string xml;
        AnswerFault fault;
        std::size_t entries;
    };
    // kMaxCtdbElements entries plus the root element are one more element than the reader takes,
    // so the whole answer is refused.
    std::string many;
    for (std::size_t i = 0; i < kMaxCtdbElements; ++i)
        many += R"(<entry confidence="1" trackcrcs="1 2"/>)";
    // Only entries that are direct children of the ctdb root count. Text in comments, CDATA,
    // processing instructions or attribute values yields no entry and no fault. Any DTD or
    // undeclared entity refuses the answer. Predefined entities and character references are
    // decoded: &#51; gives confidence 3, and &#x20; separates the two checksums.
    const Case cases[] = {
        {"two entries for two tracks, one for three", good, AnswerFault::None, 2},
        {"no entries", R"(<ctdb xmlns="x"></ctdb>)", AnswerFault::None, 0},
        {"an empty root", R"(<ctdb xmlns="x"/>)", AnswerFault::None, 0},
        {"an HTML page", "<html><body>Service Unavailable</body></html>", AnswerFault::NotTheFormat,
         0},
        {"cut short", good.substr(0, good.size() - 40), AnswerFault::NotTheFormat, 0},
        {"an unquoted attribute", R"(<ctdb><entry confidence=3 trackcrcs="1 2"/></ctdb>)",
         AnswerFault::NotTheFormat, 0},
        {"a confidence that is no number",
         R"(<ctdb><entry confidence="lots" trackcrcs="1 2"/></ctdb>)", AnswerFault::NotTheFormat,
         0},
        {"a checksum that is no number",
         R"(<ctdb><entry confidence="3" trackcrcs="1 xyz"/></ctdb>)", AnswerFault::NotTheFormat, 0},
        {"an entry without checksums", R"(<ctdb><entry confidence="3"/></ctdb>)",
         AnswerFault::NotTheFormat, 0},
        {"more elements than are taken", "<ctdb>" + many + "</ctdb>", AnswerFault::NotTheFormat, 0},
        {"another root", R"(<html><entry confidence="3" trackcrcs="1 2"/></html>)",
         AnswerFault::NotTheFormat, 0},
        // Had a bug: the text of a comment or a CDATA section was searched
        // for entries as if it were elements.
        {"an entry inside a comment",
         R"(<ctdb><!-- <entry confidence="3" trackcrcs="1 2"/> --></ctdb>)", AnswerFault::None, 0},
        {"an entry inside CDATA",
         R"(<ctdb><![CDATA[<entry confidence="3" trackcrcs="1 2"/>]]></ctdb>)", AnswerFault::None,
         0},
        {"an entry inside a processing instruction",
         R"(<ctdb><?x <entry confidence="3" trackcrcs="1 2"/>?></ctdb>)", AnswerFault::None, 0},
        {"an entry inside an attribute",
         R"(<ctdb note='&lt;entry confidence="3" trackcrcs="1 2"/&gt;'></ctdb>)", AnswerFault::None,
         0},
        {"an entry inside another element",
         R"(<ctdb><x><entry confidence="3" trackcrcs="1 2"/></x></ctdb>)", AnswerFault::None, 0},
        {"a DTD that declares an entity",
         "<!DOCTYPE ctdb [<!ENTITY e \"0000000a 0000000b\">]>"
         R"(<ctdb><entry confidence="3" trackcrcs="&e;"/></ctdb>)",
         AnswerFault::NotTheFormat, 0},
        {"an entity without a DTD", R"(<ctdb><entry confidence="3" trackcrcs="&e;"/></ctdb>)",
         AnswerFault::NotTheFormat, 0},
        {"predefined entities and character references",
         R"(<ctdb><entry confidence="&#51;" trackcrcs="1&#x20;2" note="&amp;"/></ctdb>)",
         AnswerFault::None, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CtdbAnswer answer = parseCtdb(c.xml);
        EXPECT_EQ(answer.fault, c.fault);
        EXPECT_EQ(answer.entries.size(), c.entries);
    }

    // Checked against track 1 (index 1) with 0x0234a68b, the first entry's second trackcrc:
    // Accurate with that entry's confidence 21. The same value on track 0 matches nothing, and an
    // incomplete read is never Accurate.
    const CtdbAnswer answer = parseCtdb(good);
    TrackChecksumValues second;
    second.ctdb = 0x0234a68b;
    EXPECT_EQ(ctdbVerdict(&answer, 1, second, TrackRead::Whole).verdict, Verdict::Accurate);
    EXPECT_EQ(ctdbVerdict(&answer, 1, second, TrackRead::Whole).confidence, 21u);
    EXPECT_EQ(ctdbVerdict(&answer, 0, second, TrackRead::Whole).verdict, Verdict::NotAccurate);
    EXPECT_EQ(ctdbVerdict(&answer, 1, second, TrackRead::Incomplete).verdict, Verdict::NotAccurate);
    const CtdbAnswer none = parseCtdb(R"(<ctdb xmlns="x"></ctdb>)");
    // An answer with no entries means NotInDatabase; no answer at all means NotReached.
    EXPECT_EQ(ctdbVerdict(&none, 1, second, TrackRead::Whole).verdict, Verdict::NotInDatabase);
    EXPECT_EQ(ctdbVerdict(nullptr, 1, second, TrackRead::Whole).verdict, Verdict::NotReached);
    // Had a bug: an entry of confidence 0 made the track "accurate".
    const CtdbAnswer unconfirmed =
        parseCtdb(R"(<ctdb><entry confidence="0" trackcrcs="1 0234a68b"/></ctdb>)");
    // The confidence-0 entry is still parsed and kept as an entry; only the verdict disregards it.
    ASSERT_EQ(unconfirmed.entries.size(), 1u);
    EXPECT_EQ(ctdbVerdict(&unconfirmed, 1, second, TrackRead::Whole).verdict,
              Verdict::NotInDatabase);
}

// What an entry offers for repair, taken only where all of it fits; the
// entry counts for the verdicts either way.
TEST(CtdbAnswerTest, EntriesCarryTheirSyndromesOnlyWhenTheyAreWhole) {
    // Column 0's syndromes of npar 8, little-endian, in base64.
    const std::string eight = "AQADAv//AIAAADQSzasHAA==";
    // The words that `eight` must decode to; each case expects the first npar of them.
    const std::vector<std::uint16_t> eightWords = {1, 0x0203, 0xFFFF, 0x8000, 0, 0x1234, 0xABCD, 7};
    // The look-up's address, ending in a slash; a relative parity address is resolved under it.
    const std::string base = "http://127.0.0.1:5/ctdb/";
    struct Case {
        const char* what;
        std::string attributes;             // beside confidence and trackcrcs
        std::optional<std::string> address; // nullopt: no parity
        std::uint32_t npar = 8;
        std::size_t words = 8; // of the inline syndromes
    };
    // Every field that repair needs: id, an eight-digit disc CRC (the hex is read in either case),
    // npar, the only stride accepted, and the inline syndromes.
    const std::string whole =
        R"(id="123" crc32="E58d7ad5" npar="8" stride="5880" syndrome=")" + eight + R"(" )";
    // Parity is kept only when every part checks out. An absolute address must be http or https
    // (the scheme in any case) on the database's own host; a host that merely begins like it does
    // not count. A relative address must start with one slash. An address with a blank or a line
    // end is refused. Base64 must be strict. The syndrome count must equal npar, and npar must be
    // 1 to 64. The stride must be absent or 5880.
    const Case cases[] = {
        {"a relative address, under the look-up's", whole + R"(hasparity="/parity/123")",
         base + "parity/123"},
        {"an absolute address", whole + R"(hasparity="http://p.cuetools.net/123")",
         "http://p.cuetools.net/123"},
        {"an absolute address over TLS", whole + R"(hasparity="HTTPS://p.cuetools.net/7")",
         "HTTPS://p.cuetools.net/7"},
        {"an address on another server", whole + R"(hasparity="http://p.example/7")", std::nullopt},
        {"an address on a server that only begins like the database's",
         whole + R"(hasparity="http://p.cuetools.net.example/7")", std::nullopt},
        {"no stride said",
         R"(id="1" crc32="e58d7ad5" npar="8" hasparity="/p" syndrome=")" + eight + R"(")",
         base + "p"},
        {"npar 4, one byte of padding",
         R"(id="1" crc32="e58d7ad5" npar="4" hasparity="/p" syndrome="AQADAv//AIA=")", base + "p",
         4, 4},
        {"npar 3, no padding",
         R"(id="1" crc32="e58d7ad5" npar="3" hasparity="/p" syndrome="AQADAv//")", base + "p", 3,
         3},
        {"no hasparity", whole, std::nullopt},
        {"a legacy entry: parity but no syndrome",
         R"(id="1" crc32="e58d7ad5" npar="8" hasparity="/p" parity="AQADAv//AIAAADQSzasHAA==")",
         std::nullopt},
        {"base64 with a letter outside its alphabet",
         R"(id="1" crc32="e58d7ad5" npar="8" hasparity="/p" syndrome="AQADAv//AIAAADQSzas!AA==")",
         std::nullopt},
        {"base64 with padding inside",
         R"(id="1" crc32="e58d7ad5" npar="8" hasparity="/p" syndrome="AQA=Av//AIAAADQSzasHAA==")",
         std::nullopt},
        {"base64 without its padding",
         R"(id="1" crc32="e58d7ad5" npar="8" hasparity="/p" syndrome="AQADAv//AIAAADQSzasHAA")",
         std::nullopt},
        {"base64 with a blank inside",
         R"(id="1" crc32="e58d7ad5" npar="8" hasparity="/p" syndrome="AQADAv// AIAAADQSzasHAA==")",
         std::nullopt},
        {"fewer syndromes than npar",
         R"(id="1" crc32="e58d7ad5" npar="16" hasparity="/p" syndrome=")" + eight + R"(")",
         std::nullopt},
        {"more syndromes than npar",
         R"(id="1" crc32="e58d7ad5" npar="4" hasparity="/p" syndrome=")" + eight + R"(")",
         std::nullopt},
        {"npar 0", R"(id="1" crc32="e58d7ad5" npar="0" hasparity="/p" syndrome="")", std::nullopt},
        {"npar past the bound",
         R"(id="1" crc32="e58d7ad5" npar="65" hasparity="/p" syndrome=")" + eight + R"(")",
         std::nullopt},
        {"npar no number",
         R"(id="1" crc32="e58d7ad5" npar="eight" hasparity="/p" syndrome=")" + eight + R"(")",
         std::nullopt},
        {"another stride",
         R"(id="1" crc32="e58d7ad5" npar="8" stride="588" hasparity="/p" syndrome=")" + eight +
             R"(")",
         std::nullopt},
        {"a disc CRC of seven digits",
         R"(id="1" crc32="e58d7ad" npar="8" hasparity="/p" syndrome=")" + eight + R"(")",
         std::nullopt},
        {"no disc CRC", R"(id="1" npar="8" hasparity="/p" syndrome=")" + eight + R"(")",
         std::nullopt},
        {"no id", R"(crc32="e58d7ad5" npar="8" hasparity="/p" syndrome=")" + eight + R"(")",
         std::nullopt},
        {"another scheme", whole + R"(hasparity="ftp://p.cuetools.net/123")", std::nullopt},
        {"a path without its slash", whole + R"(hasparity="parity/123")", std::nullopt},
        {"another host without a scheme", whole + R"(hasparity="//p.example/123")", std::nullopt},
        {"a blank in the address", whole + R"(hasparity="/parity/1 HTTP/1.1")", std::nullopt},
        {"a line end in the address", whole + R"(hasparity="/parity/1&#13;&#10;Host: x")",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Confidence, checksums and TOC are the same in every case, so they show that a rejected
        // parity never costs the entry itself.
        const std::string xml = R"(<ctdb><entry confidence="4" trackcrcs="1 2" toc="0:150:900" )" +
                                c.attributes + "/></ctdb>";
        const CtdbAnswer answer =
            parseCtdbAnswer(platform::readXmlElements(xml, kMaxCtdbElements), 2, base);
        EXPECT_EQ(answer.fault, AnswerFault::None);
        ASSERT_EQ(answer.entries.size(), 1u);
        const CtdbEntry& entry = answer.entries[0];
        EXPECT_EQ(entry.confidence, 4u);
        EXPECT_EQ(entry.toc, "0:150:900");
        // Asserted so that a missing parity stops the case before it is dereferenced below.
        ASSERT_EQ(entry.parity.has_value(), c.address.has_value());
        if (!entry.parity)
            continue;
        EXPECT_EQ(entry.parity->address, *c.address);
        EXPECT_EQ(entry.parity->crc32, 0xE58D7AD5u);
        EXPECT_EQ(entry.parity->npar, c.npar);
        // The syndrome must be exactly npar words: 4 for npar 4, 3 for npar 3, 8 otherwise.
        EXPECT_EQ(entry.parity->syndrome,
                  std::vector<std::uint16_t>(eightWords.begin(),
                                             eightWords.begin() + static_cast<long>(c.words)));
    }

    // Without the look-up's address a relative one stands under nothing.
    const std::string entry = R"(<entry confidence="4" trackcrcs="1 2" crc32="00000000" npar="8" )"
                              R"(syndrome=")" +
                              eight + "\" ";
    // Built through parseCtdb, which gives no look-up address: the absolute address survives, and
    // the relative "/parity/5" yields no parity. The id 4000000000 lies past the signed 32-bit
    // range and must still be read whole. A crc32 of all zeros is accepted.
    const CtdbAnswer answer =
        parseCtdb("<ctdb>" + entry + R"(id="4000000000" hasparity="http://p.cuetools.net/4"/>)" +
                  entry + R"(id="5" hasparity="/parity/5"/></ctdb>)");
    ASSERT_EQ(answer.entries.size(), 2u);
    ASSERT_TRUE(answer.entries[0].parity);
    EXPECT_EQ(answer.entries[0].parity->id, 4000000000u);
    EXPECT_EQ(answer.entries[0].toc, "") << "an entry without a TOC";
    EXPECT_FALSE(answer.entries[1].parity);
}

} // namespace
} // namespace velunor::accurate

namespace velunor::accurate {
namespace {

// A disc of three tracks of noise, 460 sectors each, its AccurateRip
// entries, and the windows a drive with a read-offset correction of N
// gives around each track's sector 450 (a drive with correction N returns,
// for sector s, the disc's samples from s * 588 - N on).
class OffsetSearchTest : public ::testing::Test {
  protected:
    // 460 sectors per track leave room for the search windows around sector 450 even at the
    // largest corrections tried.
    static constexpr std::uint32_t kTrackSectors = 460;
    static constexpr int kTracks = 3;

    // Fixed-seed noise gives every run the same disc, and every sector distinct audio, so only the
    // true offset can match. The byte count divides into 3 * 460 sectors' worth of stereo samples.
    OffsetSearchTest() {
        const auto noise = testing::DotNetRandom(4711).nextBytes(std::size_t{kTracks} *
                                                                 kTrackSectors * kBytesPerSector);
        disc.resize(noise.size() / kBytesPerSample);
        for (std::size_t i = 0; i < disc.size(); ++i) {
            disc[i] = sampleAt(noise, i);
        }
    }

    // Track t starts at sector 460 * t on this disc, so its checksum covers one sector of samples
    // from sector 460 * t + kFrame450Sector.
    std::uint32_t frame450Of(int track) const {
        const std::size_t first =
            (std::size_t{kTrackSectors} * track + kFrame450Sector) * kSamplesPerSector;
        return frame450Checksum(std::span(disc).subspan(first, kSamplesPerSector));
    }

    // One pressing in which each known track has confidence 9 and its true frame-450 checksum;
    // every other track gets the all-zero entry.
    AccurateRipAnswer answerFor(const std::vector<int>& tracksKnown) const {
        AccurateRipPressing pressing;
        for (int track = 0; track < kTracks; ++track) {
            const bool known =
                std::find(tracksKnown.begin(), tracksKnown.end(), track) != tracksKnown.end();
            pressing.tracks.push_back(known ? AccurateRipTrackEntry{9, 0x1234, frame450Of(track)}
                                            : AccurateRipTrackEntry{0, 0, 0});
        }
        AccurateRipAnswer answer;
        answer.pressings.push_back(pressing);
        return answer;
    }

    // A drive with correction N returns, for stream sample x, disc sample x - N. With N = 667,
    // each window begins 667 samples before the track's search start. Samples outside the disc
    // read as zero, as a drive gives silence there.
    std::vector<OffsetSearchWindow> windowsAt(int correction,
                                              const std::vector<int>& tracks) const {
        std::vector<OffsetSearchWindow> windows;
        for (const int track : tracks) {
            OffsetSearchWindow window;
            window.track = static_cast<std::size_t>(track);
            const std::int64_t streamFirst =
                (std::int64_t{kTrackSectors} * track + kOffsetSearchFirstSector) *
                kSamplesPerSector;
            for (std::uint32_t i = 0; i < kOffsetSearchSectors * kSamplesPerSector; ++i) {
                const std::int64_t discSample = streamFirst + i - correction;
                window.samples.push_back(discSample >= 0 && discSample < std::int64_t(disc.size())
                                             ? disc[static_cast<std::size_t>(discSample)]
                                             : 0);
            }
            windows.push_back(std::move(window));
        }
        return windows;
    }

    std::vector<std::uint32_t> disc;
};

TEST_F(OffsetSearchTest, TheCorrectionOfADriveIsFoundWhereItsTracksMatch) {
    // Both signs and offsets of several sectors are covered: 2940 samples is exactly five sectors
    // of 588.
    for (const int correction : {0, 6, 48, 667, -472, 1776, -1164, 2940}) {
        SCOPED_TRACE(correction);
        EXPECT_EQ(findReadOffset(windowsAt(correction, {0, 1, 2}), answerFor({0, 1, 2})),
                  correction);
    }
}

TEST_F(OffsetSearchTest, AnOffsetIsTakenOnlyWhereEnoughTracksAgree) {
    struct Case {
        const char* what;
        std::vector<int> windows;
        std::vector<int> known;
        std::vector<int> foreign; // known tracks whose entries are another disc's
        std::optional<int> found;
    };
    // One known track whose entry disagrees is enough to find nothing when only one other agrees.
    // A single known track does suffice when it is the only one known.
    const Case cases[] = {
        {"two of three tracks known", {0, 1, 2}, {0, 2}, {}, 667},
        {"the one track known", {0, 1}, {1}, {}, 667},
        {"a disc read on one track only", {1}, {1}, {}, 667},
        {"two tracks known, one matching", {0, 1, 2}, {0, 1}, {0}, std::nullopt},
        {"no track matching", {0, 1, 2}, {0, 1, 2}, {0, 1, 2}, std::nullopt},
        {"no track known", {0, 1, 2}, {}, {}, std::nullopt},
        {"no windows", {}, {0, 1, 2}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AccurateRipAnswer answer = answerFor(c.known);
        for (const int track : c.foreign) {
            // Flipping bits of the stored checksum makes that entry match the track's audio at no
            // offset, as if it came from another disc.
            answer.pressings[0].tracks[static_cast<std::size_t>(track)].frame450 ^= 0x55;
        }
        // Every case reads with correction 667, so any found offset must be exactly that.
        EXPECT_EQ(findReadOffset(windowsAt(667, c.windows), answer), c.found);
    }
}

} // namespace
} // namespace velunor::accurate
