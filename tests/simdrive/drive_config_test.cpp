/*
 * Checks the simulated drives' text configuration and the timing rules derived from it.
 * parseDrives splits drive items on ';' and options on ','. It returns the drives that parsed and
 * one error text for each refused item. The later tests hand a parsed DriveConfig to discPresence,
 * driveAttached, spinUpLeftMs or srDriverRetries and ask what holds a given number of ms after the
 * first open, where nullopt means no open yet. The last test feeds text to parseCueSheet, which
 * turns each track's INDEX 01 time into a starting sector.
 */
#include "tests/simdrive/cue_sheet.h"
#include "tests/simdrive/drive_config.h"

#include <gtest/gtest.h>

namespace velunor::simdrive {
namespace {

TEST(DriveConfigTest, ReadsEveryOptionOfEveryDrive) {
    // The empty item between ";;" is skipped rather than counted as a drive. host's value is split
    // over two literals only for line length and reads as 300:1:2:3. Negative bounds such as
    // hang=-150--100 still parse as a range.
    const ParsedDrives parsed =
        parseDrives("sr0=/discs/a.cue,vendor=ACME,model=Ripper 9000,rev=2.1,speed=8,spinup=300,"
                    "slow=10-19:20,slow=30-30:5,flaky=5-6:2,bad=40-41,jitter=7:5,hang=-150--100,"
                    "corrupt=50-59:3,corrupt=70-70:4,misprint=80-119:6,cache=1000,offset=-472,"
                    "eject=200,insert=800,host=300:1:2:"
                    "3,appear=1500,vanish=4000;;sr3=,denied");
    ASSERT_TRUE(parsed.errors.empty()) << parsed.errors.front();
    ASSERT_EQ(parsed.drives.size(), 2u);
    const DriveConfig& a = parsed.drives[0];
    // index comes from the digits after "sr", so sr0 gives 0 and sr3 gives 3.
    EXPECT_EQ(a.index, 0);
    EXPECT_EQ(a.sheet, "/discs/a.cue");
    EXPECT_EQ(a.vendor, "ACME");
    EXPECT_EQ(a.model, "Ripper 9000");
    EXPECT_EQ(a.revision, "2.1");
    EXPECT_EQ(a.speed, 8.0);
    EXPECT_EQ(a.spinupMs, 300u);
    ASSERT_EQ(a.slow.size(), 2u);
    EXPECT_EQ(a.slow[1].range, (SectorRange{30, 30}));
    EXPECT_EQ(a.slow[1].extraMs, 5u);
    ASSERT_EQ(a.flaky.size(), 1u);
    EXPECT_EQ(a.flaky[0].failures, 2u);
    EXPECT_EQ(a.bad, (std::vector<SectorRange>{{40, 41}}));
    ASSERT_TRUE(a.jitter);
    EXPECT_EQ(a.jitter->seed, 7u);
    EXPECT_EQ(a.jitter->percent, 5.0);
    EXPECT_EQ(a.hang, (std::vector<SectorRange>{{-150, -100}}));
    ASSERT_EQ(a.corrupt.size(), 2u);
    EXPECT_EQ(a.corrupt[1].range, (SectorRange{70, 70}));
    EXPECT_EQ(a.corrupt[1].seed, 4u);
    ASSERT_EQ(a.misprint.size(), 1u);
    EXPECT_EQ(a.misprint[0].range, (SectorRange{80, 119}));
    EXPECT_EQ(a.misprint[0].seed, 6u);
    EXPECT_EQ(a.cacheSectors, 1000u);
    EXPECT_EQ(a.readOffset, -472);
    EXPECT_EQ(a.ejectMs, 200u);
    EXPECT_EQ(a.insertMs, 800u);
    EXPECT_FALSE(a.denied);
    EXPECT_EQ(a.host, (std::array<int, 4>{300, 1, 2, 3}));
    EXPECT_EQ(a.appearMs, 1500u);
    EXPECT_EQ(a.vanishMs, 4000u);
    // A drive with an empty sheet and only the bare word denied still parses. Options it omits
    // stay unset: host, appearMs and vanishMs are empty optionals and readOffset is 0.
    const DriveConfig& b = parsed.drives[1];
    EXPECT_EQ(b.deviceName(), "sr3");
    EXPECT_TRUE(b.sheet.empty());
    EXPECT_TRUE(b.denied);
    EXPECT_EQ(b.readOffset, 0);
    EXPECT_FALSE(b.host);
    EXPECT_FALSE(b.appearMs);
    EXPECT_FALSE(b.vanishMs);
}

TEST(DriveConfigTest, LeavesOutAnItemWithAMistakeAndSaysWhy) {
    const char* wrong[] = {
        "cd0=/a.cue",             // not srN
        "sr0",                    // no '='
        "srx=/a.cue",             // no number
        "sr0=/a.cue,speed=0",     // a drive that never reads
        "sr0=/a.cue,slow=9-3:5",  // empty range
        "sr0=/a.cue,bad=3",       // not a range
        "sr0=/a.cue,flaky=1-2",   // no count
        "sr0=/a.cue,corrupt=1-2", // no seed
        "sr0=/a.cue,misprint=1-2",
        "sr0=/a.cue,cache=-1",
        "sr0=/a.cue,jitter=7:101",
        "sr0=/a.cue,eject=soon",
        "sr0=/a.cue,colour=red",
        "sr0=/a.cue,vendor",
        "sr0=/a.cue,host=7:0:0",     // three parts
        "sr0=/a.cue,host=7:0:0:0:0", // five
        "sr0=/a.cue,host=7:-1:0:0",
        "sr0=/a.cue,appear=later",
    };
    for (const char* item : wrong) {
        // Appending a good sr5 item to each bad one shows that a mistake drops only its own item:
        // exactly one error, and sr5 still comes out.
        const ParsedDrives parsed = parseDrives(std::string(item) + ";sr5=/b.cue");
        EXPECT_EQ(parsed.errors.size(), 1u) << item;
        ASSERT_EQ(parsed.drives.size(), 1u) << item;
        EXPECT_EQ(parsed.drives[0].index, 5) << item;
    }
    // A second item for the same device number is an error too, and only one drive survives.
    const ParsedDrives twice = parseDrives("sr1=/a.cue;sr1=/b.cue");
    EXPECT_EQ(twice.drives.size(), 1u);
    EXPECT_EQ(twice.errors.size(), 1u);
}

TEST(DriveConfigTest, ReadsStuckRangesWithTheirSeconds) {
    // stuck takes a range and a whole number of seconds, and 0 seconds is accepted.
    const ParsedDrives parsed = parseDrives("sr0=/a.cue,stuck=130-131:8,stuck=-5--1:0");
    ASSERT_TRUE(parsed.errors.empty()) << parsed.errors.front();
    ASSERT_EQ(parsed.drives[0].stuck.size(), 2u);
    EXPECT_EQ(parsed.drives[0].stuck[0].range, (SectorRange{130, 131}));
    EXPECT_EQ(parsed.drives[0].stuck[0].seconds, 8u);
    EXPECT_EQ(parsed.drives[0].stuck[1].range, (SectorRange{-5, -1}));
    EXPECT_EQ(parsed.drives[0].stuck[1].seconds, 0u);
    // These lack the seconds, reverse the range, give negative seconds or give no range; each
    // costs exactly one error.
    for (const char* wrong : {"sr0=/a.cue,stuck=130-131", "sr0=/a.cue,stuck=131-130:8",
                              "sr0=/a.cue,stuck=130-131:-1", "sr0=/a.cue,stuck=130:8"})
        EXPECT_EQ(parseDrives(wrong).errors.size(), 1u) << wrong;
}

TEST(DriveConfigTest, PinsRelativeSheetsToTheFolderGiven) {
    // Only relative sheet paths change, gaining the folder and a slash. Absolute and empty sheets,
    // the empty item and every option are copied unchanged.
    EXPECT_EQ(withAbsoluteSheets("sr0=disc.cue,speed=2;sr1=;sr2=/abs.cue;;sr3=sub/x.cue,denied",
                                 "/home/u"),
              "sr0=/home/u/disc.cue,speed=2;sr1=;sr2=/abs.cue;;sr3=/home/u/sub/x.cue,denied");
    EXPECT_EQ(withAbsoluteSheets("sr1=,vendor=A", "/home/u"), "sr1=,vendor=A");
}

TEST(DriveConfigTest, DiscComesAndGoesWithEjectAndInsert) {
    struct Case {
        const char* item;
        std::optional<std::int64_t> elapsedMs;
        bool present;
        int events;
    };
    // With eject=200,insert=500 the disc is in from the start, leaves at 200 and returns at 500,
    // so at 300 one event has passed and at 600 two have. Naming insert first starts with no disc
    // instead. Times are inclusive: at 199 the disc is in, at 200 it is out. nullopt keeps the
    // starting state with no events, and an empty sheet has nothing to insert.
    const Case cases[] = {
        {"sr0=/a.cue", std::nullopt, true, 0},
        {"sr0=/a.cue", 100000, true, 0},
        {"sr0=", 0, false, 0},
        {"sr0=,insert=100", 500, false, 0}, // nothing to insert
        {"sr0=/a.cue,eject=200", std::nullopt, true, 0},
        {"sr0=/a.cue,eject=200", 199, true, 0},
        {"sr0=/a.cue,eject=200", 200, false, 1},
        {"sr0=/a.cue,insert=200", 0, false, 0},
        {"sr0=/a.cue,insert=200", 250, true, 1},
        {"sr0=/a.cue,eject=200,insert=500", 300, false, 1},
        {"sr0=/a.cue,eject=200,insert=500", 600, true, 2},
        {"sr0=/a.cue,insert=200,eject=500", 100, false, 0},
        {"sr0=/a.cue,insert=200,eject=500", 300, true, 1},
        {"sr0=/a.cue,insert=200,eject=500", 600, false, 2},
    };
    for (const Case& c : cases) {
        const ParsedDrives parsed = parseDrives(c.item);
        ASSERT_EQ(parsed.drives.size(), 1u) << c.item;
        const DiscPresence presence = discPresence(parsed.drives[0], c.elapsedMs);
        // value_or(-1) shows the not-yet-opened case as -1 in a failure message.
        EXPECT_EQ(presence.present, c.present) << c.item << " at " << c.elapsedMs.value_or(-1);
        EXPECT_EQ(presence.events, c.events) << c.item << " at " << c.elapsedMs.value_or(-1);
    }
}

// The whole drive comes and goes on the clock of the session's first open
// of any drive; before that only a drive that is to appear is missing.
TEST(DriveConfigTest, DriveIsPluggedInFromAppearUntilVanish) {
    struct Case {
        const char* item;
        std::optional<std::int64_t> elapsedMs;
        bool attached;
    };
    // The bounds are inclusive: appear=3000 is attached at 3000 but not at 2999, and vanish=1500
    // is gone at 1500.
    const Case cases[] = {
        {"sr0=/a.cue", std::nullopt, true},
        {"sr0=/a.cue", 100000, true},
        {"sr0=/a.cue,appear=3000", std::nullopt, false},
        {"sr0=/a.cue,appear=3000", 2999, false},
        {"sr0=/a.cue,appear=3000", 3000, true},
        {"sr0=/a.cue,vanish=1500", std::nullopt, true},
        {"sr0=/a.cue,vanish=1500", 1499, true},
        {"sr0=/a.cue,vanish=1500", 1500, false},
        {"sr0=,appear=1000,vanish=2000", 1500, true},
        {"sr0=,appear=1000,vanish=2000", 2500, false},
    };
    for (const Case& c : cases) {
        const ParsedDrives parsed = parseDrives(c.item);
        ASSERT_EQ(parsed.drives.size(), 1u) << c.item;
        EXPECT_EQ(driveAttached(parsed.drives[0], c.elapsedMs), c.attached)
            << c.item << " at " << c.elapsedMs.value_or(-1);
    }
}

// The disc spins up from its arrival; a drive without a disc has nothing to
// spin.
TEST(DriveConfigTest, SpinUpRunsFromTheDiscsArrival) {
    struct Case {
        const char* item;
        std::optional<std::int64_t> elapsedMs;
        std::int64_t leftMs;
    };
    // The time left is spinup minus the ms since the disc last arrived. With insert=1000 at 1100
    // it is 300 - 100 = 200, and with eject=100,insert=1000 at 1250 it is 300 - 250 = 50. A disc
    // present from the start arrives at 0. Without a disc, or before any open, nothing is left.
    const Case cases[] = {
        {"sr0=/a.cue", 0, 0},
        {"sr0=/a.cue,spinup=300", std::nullopt, 0},
        {"sr0=/a.cue,spinup=300", 0, 300},
        {"sr0=/a.cue,spinup=300", 100, 200},
        {"sr0=/a.cue,spinup=300", 300, 0},
        {"sr0=,spinup=300", 0, 0},
        {"sr0=/a.cue,spinup=300,insert=1000", 500, 0},
        {"sr0=/a.cue,spinup=300,insert=1000", 1100, 200},
        {"sr0=/a.cue,spinup=300,eject=100", 50, 250},
        {"sr0=/a.cue,spinup=300,eject=100", 150, 0},
        {"sr0=/a.cue,spinup=300,eject=100,insert=1000", 1250, 50},
        {"sr0=/a.cue,spinup=300,insert=100,eject=1000", 200, 200},
    };
    for (const Case& c : cases) {
        const ParsedDrives parsed = parseDrives(c.item);
        ASSERT_EQ(parsed.drives.size(), 1u) << c.item;
        EXPECT_EQ(spinUpLeftMs(parsed.drives[0], c.elapsedMs), c.leftMs)
            << c.item << " at " << c.elapsedMs.value_or(-1);
    }
}

// The sr driver asks a drive that is becoming ready again every 2 s, ten
// times, and then gives up.
TEST(DriveConfigTest, TheDriverRetriesEveryTwoSecondsTenTimes) {
    struct Case {
        std::int64_t leftMs;
        std::int64_t waitMs;
        bool ready;
    };
    // waitMs rounds leftMs up to a multiple of 2000, so 2001 waits 4000. Ten retries cap the wait
    // at 20000, and anything longer ends not ready.
    const Case cases[] = {
        {0, 0, true},         {1, 2000, true},       {2000, 2000, true},    {2001, 4000, true},
        {20000, 20000, true}, {20001, 20000, false}, {60000, 20000, false},
    };
    for (const Case& c : cases) {
        const RetriedWait wait = srDriverRetries(c.leftMs);
        EXPECT_EQ(wait.waitMs, c.waitMs) << c.leftMs;
        EXPECT_EQ(wait.ready, c.ready) << c.leftMs;
    }
}

TEST(CueSheetTest, ReadsTheGeneratorsSheetsAndRefusesOthers) {
    // Starts count 75 frames a second from INDEX 01. Track 2's 00:04:30 gives 4*75+30 = 330
    // despite its INDEX 00, and track 3's 01:06:74 gives 66*75+74 = 4024. The CRLF after the FILE
    // line is accepted.
    const auto sheet = parseCueSheet("FILE \"a.bin\" BINARY\r\n"
                                     "  TRACK 01 MODE1/2352\n"
                                     "    INDEX 01 00:00:00\n"
                                     "  TRACK 02 AUDIO\n"
                                     "    INDEX 00 00:04:00\n"
                                     "    INDEX 01 00:04:30\n"
                                     "  TRACK 03 AUDIO\n"
                                     "    INDEX 01 01:06:74\n");
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->bin, "a.bin");
    ASSERT_EQ(sheet->tracks.size(), 3u);
    EXPECT_FALSE(sheet->tracks[0].audio);
    EXPECT_EQ(sheet->tracks[1].start, 4 * 75 + 30);
    EXPECT_EQ(sheet->tracks[2].start, (60 + 6) * 75 + 74);
    EXPECT_TRUE(sheet->tracks[2].audio);

    // Refused in turn: an empty text, a WAVE file, a MODE2 track, a track without INDEX 01, two
    // tracks starting at the same sector, and a seconds field of 60.
    const char* refused[] = {
        "",
        "FILE \"a.wav\" WAVE\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n",
        "FILE \"a.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n",
        "FILE \"a.bin\" BINARY\n TRACK 01 AUDIO\n",
        "FILE \"a.bin\" BINARY\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n"
        " TRACK 02 AUDIO\n INDEX 01 00:00:00\n", // no sectors in track 1
        "FILE \"a.bin\" BINARY\n TRACK 01 AUDIO\n INDEX 01 00:60:00\n",
    };
    for (const char* text : refused)
        EXPECT_FALSE(parseCueSheet(text)) << text;
}

} // namespace
} // namespace velunor::simdrive
