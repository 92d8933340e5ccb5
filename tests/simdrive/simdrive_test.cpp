// The simulated drive from outside: real programs (cd-info, cd-paranoia and
// velunor-drive-probe, which uses libcdio's Linux driver and Velunor's own
// drive list) run with the library preloaded and see a CD drive.
#include "tests/fixtures/disc_image.h"
#include "tests/simdrive/drive_config.h"
#include "tests/support/child_process.h"
#include "tests/support/process_watch.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace velunor::simdrive {
namespace {

namespace fs = std::filesystem;
using fixtures::DiscImage;
using fixtures::DiscSpec;
using fixtures::TrackKind;
using velunor::test_support::ChildOptions;
using velunor::test_support::ChildResult;

class SimulatedDriveTest : public ::testing::Test {
  protected:
    // Two audio tracks, the second with a pregap, so that a track that is
    // read from the wrong start shows.
    SimulatedDriveTest()
        : image_(fixtures::writeDiscImage(dir_ / "disc.cue", DiscSpec{{{150}, {225, 30}}})) {}

    std::string drive(const std::string& options = "", int number = 0) const {
        return "sr" + std::to_string(number) + "=" + image_.sheet.string() + options;
    }

    ChildOptions environment(const std::string& drives,
                             std::optional<std::string> state = std::nullopt) const {
        ChildOptions options;
        options.workingDirectory = dir_.path();
        options.environment = {{"LD_PRELOAD", VELUNOR_SIMDRIVE_LIBRARY},
                               {kDrivesVariable, drives},
                               {kStateVariable, std::move(state)},
                               // The session file and the sysfs tree go here.
                               {"XDG_RUNTIME_DIR", dir_.path().string()},
                               {"VELUNOR_SIMULATED_DRIVES_TRACE", std::nullopt}};
        return options;
    }

    ChildResult run(const std::vector<std::string>& argv, const std::string& drives,
                    std::optional<std::string> state = std::nullopt) const {
        return velunor::test_support::runChild(argv, environment(drives, std::move(state)));
    }

    ChildResult probe(std::vector<std::string> arguments, const std::string& drives,
                      std::optional<std::string> state = std::nullopt) const {
        arguments.insert(arguments.begin(), VELUNOR_DRIVE_PROBE);
        return run(arguments, drives, std::move(state));
    }

    std::vector<std::uint8_t> sectors(std::uint32_t first, std::uint32_t count) const {
        return fixtures::readBinSectors(image_, first, count);
    }

    velunor::test_support::TempDir dir_;
    DiscImage image_;
};

// "read ok 213 ms" -> 213.
long long millisecondsIn(const std::string& output) {
    const auto unit = output.rfind(" ms");
    const auto at = unit == std::string::npos || unit == 0 ? unit : output.rfind(' ', unit - 1);
    return at == std::string::npos ? -1 : std::stoll(output.substr(at + 1));
}

// A watch's lines: "213 status disc" -> {213, "status disc"}.
std::vector<std::pair<long long, std::string>> watchEvents(const std::string& output) {
    std::istringstream lines(output);
    std::vector<std::pair<long long, std::string>> events;
    long long at = 0;
    std::string what;
    while (lines >> at && std::getline(lines >> std::ws, what))
        events.emplace_back(at, what);
    return events;
}

TEST_F(SimulatedDriveTest, CdInfoNamesTheDriveAndReadsItsToc) {
    const ChildResult info = run({CD_INFO_PATH, "-C", "/dev/sr0", "--no-header", "-A"},
                                 drive(",vendor=ACME,model=Ripper 9000"));
    ASSERT_EQ(info.exitStatus, 0) << info.errors;
    const std::string& out = info.output;
    EXPECT_NE(out.find("CD driver name: GNU/Linux"), std::string::npos) << out;
    EXPECT_NE(out.find("Vendor                      : ACME"), std::string::npos) << out;
    EXPECT_NE(out.find("Model                       : Ripper 9000"), std::string::npos) << out;
    EXPECT_NE(out.find("Disc mode is listed as: CD-DA"), std::string::npos) << out;
    EXPECT_NE(out.find("CD-ROM Track List (1 - 2)"), std::string::npos) << out;
    EXPECT_NE(out.find("  1: 00:02:00  000000 audio"), std::string::npos) << out;
    EXPECT_NE(out.find("  2: 00:04:30  000180 audio"), std::string::npos) << out;
    EXPECT_NE(out.find("170: 00:07:30  000405 leadout"), std::string::npos) << out;
}

TEST_F(SimulatedDriveTest, LibcdioOpensTheDeviceWithItsLinuxDriver) {
    fixtures::writeDiscImage(dir_ / "mixed.cue", DiscSpec{{{20, 0, TrackKind::Data}, {100}}});
    const ChildResult opened =
        probe({"open", "/dev/sr1"},
              drive() + ";sr1=" + (dir_ / "mixed.cue").string() + ",vendor=PLEXTOR,model=PX-716A");
    ASSERT_EQ(opened.exitStatus, 0) << opened.errors;
    EXPECT_EQ(opened.output, "driver GNU/Linux\n"
                             "linux yes\n"
                             "scsi-tuple 1,1,0,0,0\n"
                             "inquiry 'PLEXTOR ' 'PX-716A         ' '1.00'\n"
                             "unit ready\n"
                             "track 1 0 data\n"
                             "track 2 20 audio\n"
                             "leadout 120\n");
}

// The block device's own read gives data sectors' 2048 user bytes, as
// libcdio's ISO 9660 reader uses it; dd also moves the descriptor with dup2.
TEST_F(SimulatedDriveTest, DataSectorsReadThroughTheDeviceNode) {
    fixtures::writeDiscImage(dir_ / "mixed.cue", DiscSpec{{{20, 0, TrackKind::Data}, {100}}});
    const ChildResult dd =
        run({"/bin/dd", "if=/dev/sr0", "of=sector.bin", "bs=2048", "skip=3", "count=2"},
            "sr0=" + (dir_ / "mixed.cue").string());
    ASSERT_EQ(dd.exitStatus, 0) << dd.errors;
    std::vector<std::uint8_t> expected;
    for (std::uint32_t s : {3u, 4u}) {
        const auto raw = fixtures::dataSector(s);
        expected.insert(expected.end(), raw.begin() + 16, raw.begin() + 16 + 2048);
    }
    EXPECT_TRUE(velunor::test_support::readFileBytes(dir_ / "sector.bin") == expected);
}

// host= gives the address in sysfs and in the kernel's SCSI address ioctls,
// where the host number is cut to its low byte (300 -> 44) beside the full
// bus number, as libcdio's SCSI tuple shows.
TEST_F(SimulatedDriveTest, VelunorListsTheDrivesWithAddressAndInquiryTexts) {
    const std::string drives = drive(",vendor=ACME,model=Ripper 9000,rev=1.2b,host=300:1:2:3") +
                               ";sr1=,vendor=TEAC;sr2=,host=7:0:0:0";
    const ChildResult listed = probe({"drives"}, drives);
    ASSERT_EQ(listed.exitStatus, 0) << listed.errors;
    EXPECT_EQ(listed.output, "drive /dev/sr0 300:1:2:3 'ACME' 'Ripper 9000' '1.2b'\n"
                             "drive /dev/sr1 1:0:0:0 'TEAC' 'SIMULATED DRIVE' '1.00'\n"
                             "drive /dev/sr2 7:0:0:0 'VELUNOR' 'SIMULATED DRIVE' '1.00'\n");
    const ChildResult opened = probe({"open", "/dev/sr0"}, drives);
    ASSERT_EQ(opened.exitStatus, 0) << opened.errors;
    EXPECT_TRUE(opened.output.starts_with("driver GNU/Linux\nlinux yes\nscsi-tuple 300,44,1,2,3\n"))
        << opened.output;
}

// appear= and vanish= run from the session's first open of any drive: the
// whole drive, sysfs entry and device node, comes or goes, and a descriptor
// held open across the unplugging no longer answers. Listing the drives and
// stat open none, so what they show before the first open holds however
// long they take; after it the change is waited for, and must not come
// before its time.
TEST_F(SimulatedDriveTest, DrivesArePluggedInAndPulledOutAfterTheFirstOpen) {
    const std::string state = (dir_ / "session").string();
    const std::string drives = drive() + ";sr1=,vanish=1500;" + drive(",appear=1500", 2);
    const std::string pluggedAtFirst =
        "drive /dev/sr0 0:0:0:0 'VELUNOR' 'SIMULATED DRIVE' '1.00'\n"
        "drive /dev/sr1 1:0:0:0 'VELUNOR' 'SIMULATED DRIVE' '1.00'\n";
    const std::string pluggedLater = "drive /dev/sr0 0:0:0:0 'VELUNOR' 'SIMULATED DRIVE' '1.00'\n"
                                     "drive /dev/sr2 2:0:0:0 'VELUNOR' 'SIMULATED DRIVE' '1.00'\n";
    const ChildResult before = probe({"stat", "/dev/sr2"}, drives, state);
    EXPECT_NE(before.exitStatus, 0) << "sr2 is there before it appears: " << before.output;
    const ChildResult first = probe({"drives"}, drives, state);
    ASSERT_EQ(first.exitStatus, 0) << first.errors;
    EXPECT_EQ(first.output, pluggedAtFirst);

    // The clock starts with this open; every list until the change is the
    // first one.
    const auto opening = std::chrono::steady_clock::now();
    ASSERT_EQ(probe({"open", "/dev/sr0"}, drives, state).exitStatus, 0);
    std::string listed;
    const bool changed = velunor::test_support::waitUntil([&] {
        listed = probe({"drives"}, drives, state).output;
        if (listed == pluggedAtFirst)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return listed != pluggedAtFirst;
    });
    const auto changedAfter = std::chrono::steady_clock::now() - opening;
    ASSERT_TRUE(changed) << "the drives never changed";
    EXPECT_EQ(listed, pluggedLater);
    // The session's clock counts whole milliseconds.
    EXPECT_GE(changedAfter, std::chrono::milliseconds(1499)) << "the drives changed early";
    EXPECT_NE(probe({"stat", "/dev/sr1"}, drives, state).exitStatus, 0);
    const ChildResult appeared = probe({"stat", "/dev/sr2"}, drives, state);
    EXPECT_EQ(appeared.output, "block 11:2 mode 660\n") << appeared.errors;

    // A descriptor of a drive that goes: the status ioctl fails from then on.
    // The watch's first poll follows its own open, which starts the clock,
    // at once; it ends once the failure shows.
    fs::remove(state);
    const ChildResult watched =
        probe({"watch", "/dev/sr0", "30000", "other"}, drive(",vanish=1000"), state);
    ASSERT_EQ(watched.exitStatus, 0) << watched.errors;
    const auto events = watchEvents(watched.output);
    ASSERT_EQ(events.size(), 2u) << watched.output;
    EXPECT_EQ(events[0].second, "status disc") << watched.output;
    EXPECT_EQ(events[1].second, "status other") << watched.output;
    EXPECT_GE(events[1].first, 999) << watched.output;
}

// Paranoia verifies what it reads by overlapping reads, so displaced reads
// (jitter) must still give the image's bytes.
TEST_F(SimulatedDriveTest, CdParanoiaRipsEveryTrackAsTheImageHoldsIt) {
    for (const std::string options : {"", ",jitter=7:5"}) {
        for (std::size_t t = 0; t < image_.trackStart.size(); ++t) {
            const std::string out = "track" + std::to_string(t + 1) + ".raw";
            fs::remove(dir_ / out);
            const ChildResult rip =
                run({CD_PARANOIA_PATH, "-d", "/dev/sr0", "-r", std::to_string(t + 1), out},
                    drive(options));
            ASSERT_EQ(rip.exitStatus, 0) << options << rip.errors;
            const auto expected =
                sectors(image_.trackStart[t], image_.trackEnd(t) - image_.trackStart[t]);
            EXPECT_TRUE(velunor::test_support::readFileBytes(dir_ / out) == expected)
                << "track " << t + 1 << " with '" << options << "'";
        }
    }
}

// Velunor's track extractor and its CD-DA library on the drive, as a rip
// runs them: every track byte-identical to the image, displaced reads too.
TEST_F(SimulatedDriveTest, TheExtractorRipsEveryTrackAsTheImageHoldsIt) {
    for (const std::string options : {"", ",jitter=7:5"}) {
        for (std::size_t t = 0; t < image_.trackStart.size(); ++t) {
            fs::remove(dir_ / "track.wav");
            const ChildResult rip =
                run({VELUNOR_EXTRACTOR, "0", std::to_string(t)}, drive(options));
            ASSERT_EQ(rip.exitStatus, 0) << options << rip.errors;
            const auto bytes = velunor::test_support::readFileBytes(dir_ / "track.wav");
            ASSERT_GE(bytes.size(), 44u) << rip.output;
            const auto expected =
                sectors(image_.trackStart[t], image_.trackEnd(t) - image_.trackStart[t]);
            EXPECT_TRUE(std::vector<std::uint8_t>(bytes.begin() + 44, bytes.end()) == expected)
                << "track " << t + 1 << " with '" << options << "'";
        }
    }
}

// Two drives and an image: D: and E: are the drives in kernel order, F: the
// image; the CD-DA library lists them in the same order, whatever their SCSI
// addresses, with the drives' inquiry texts, so each unit number reads the
// disc of the drive at that place.
TEST_F(SimulatedDriveTest, DrivesComeBeforeImagesAndUnitNumbersFollowDrivePositions) {
    const auto second = fixtures::writeDiscImage(dir_ / "second.cue", DiscSpec{{{120}}});
    const auto third = fixtures::writeDiscImage(dir_ / "third.cue", DiscSpec{{{90}}});
    // The hosts run against the kernel's order, as an internal drive beside
    // a USB drive plugged in again may have them.
    const std::string drives = drive(",vendor=ACME,model=Ripper 9000,rev=1.2b,host=7:0:0:0") +
                               ";sr1=" + second.sheet.string() +
                               ",vendor=TEAC,model=CD-532E,host=2:0:0:0";
    ChildOptions options = environment(drives);
    options.environment["VELUNOR_CD_IMAGES"] = third.sheet.string();
    const ChildResult listed =
        velunor::test_support::runChild({VELUNOR_DRIVE_PROBE, "units"}, options);
    ASSERT_EQ(listed.exitStatus, 0) << listed.errors;
    const std::string expectedStart =
        "letter D:\\ /dev/sr0\n"
        "letter E:\\ /dev/sr1\n"
        "letter F:\\ " +
        third.sheet.string() +
        "\n"
        "unit 0 0:0:0 'ACME' 'Ripper 9000' '1.2b' 'ACME Ripper 9000 1.2b 0:0:0'\n"
        "unit 1 1:0:0 'TEAC' 'CD-532E' '1.00' 'TEAC CD-532E 1.00 1:0:0'\n";
    EXPECT_EQ(listed.output.substr(0, expectedStart.size()), expectedStart) << listed.output;
    EXPECT_NE(listed.output.find("unit 2 "), std::string::npos) << listed.output;
    EXPECT_EQ(listed.output.find("unit 3 "), std::string::npos) << listed.output;

    struct Case {
        int unit;
        const DiscImage* disc;
    };
    for (const Case c : {Case{0, &image_}, Case{1, &second}, Case{2, &third}}) {
        fs::remove(dir_ / "track.wav");
        const ChildResult rip = velunor::test_support::runChild(
            {VELUNOR_EXTRACTOR, std::to_string(c.unit), "0"}, options);
        ASSERT_EQ(rip.exitStatus, 0) << rip.errors;
        const auto bytes = velunor::test_support::readFileBytes(dir_ / "track.wav");
        const std::uint32_t count = c.disc->trackEnd(0) - c.disc->trackStart[0];
        EXPECT_EQ(bytes.size(), 44u + count * 2352) << "unit " << c.unit << rip.output;
    }

    // The list a running Velunor hands its extractor numbers the units; a
    // drive it names that has gone keeps its place and reads nothing.
    options.environment["VELUNOR_CD_UNITS"] = third.sheet.string() + ":/dev/sr5:/dev/sr1:/dev/sr0";
    const ChildResult handed =
        velunor::test_support::runChild({VELUNOR_DRIVE_PROBE, "units"}, options);
    EXPECT_NE(handed.output.find("unit 2 2:0:0 'TEAC' 'CD-532E' '1.00' 'TEAC CD-532E 1.00 2:0:0'\n"
                                 "unit 3 3:0:0 'ACME' "),
              std::string::npos)
        << handed.output;
    for (const Case c : {Case{0, &third}, Case{1, nullptr}, Case{2, &second}, Case{3, &image_}}) {
        fs::remove(dir_ / "track.wav");
        const ChildResult rip = velunor::test_support::runChild(
            {VELUNOR_EXTRACTOR, std::to_string(c.unit), "0"}, options);
        ASSERT_EQ(rip.exitStatus, 0) << rip.errors;
        if (!c.disc) {
            EXPECT_FALSE(fs::exists(dir_ / "track.wav")) << rip.output;
            continue;
        }
        const auto bytes = velunor::test_support::readFileBytes(dir_ / "track.wav");
        const std::uint32_t count = c.disc->trackEnd(0) - c.disc->trackStart[0];
        EXPECT_EQ(bytes.size(), 44u + count * 2352) << "handed unit " << c.unit << rip.output;
    }
}

// One probe run per expected line, all in one session, so that state carried
// between processes (flaky=) shows.
TEST_F(SimulatedDriveTest, EachOptionDoesWhatItSays) {
    struct Case {
        std::string drives;
        std::vector<std::string> arguments;
        std::vector<std::string> expected; // the start of each run's output
        long long atLeastMs = 0;           // the last run's read time
    };
    const std::string out = (dir_ / "out.raw").string();
    const std::vector<Case> cases = {
        {drive(), {"read", "/dev/sr0", "0", "10", out}, {"read ok"}},
        {drive(",speed=4"), {"read", "/dev/sr0", "0", "60", out}, {"read ok"}, 180},
        {drive(",spinup=300"), {"read", "/dev/sr0", "0", "1", out}, {"read ok"}, 280},
        {drive(",slow=10-19:20"), {"read", "/dev/sr0", "5", "20", out}, {"read ok"}, 190},
        {drive(",bad=5-6"), {"read", "/dev/sr0", "0", "10", out}, {"read failed sense 3/11/00"}},
        {drive(",bad=5-6"), {"read", "/dev/sr0", "7", "10", out}, {"read ok"}},
        {drive(",flaky=5-5:2"),
         {"read", "/dev/sr0", "3", "4", out},
         {"read failed sense 3/11/00", "read failed sense 3/11/00", "read ok"}},
        {drive(",flaky=5-5:2"), {"read", "/dev/sr0", "6", "4", out}, {"read ok"}},
        {"sr0=", {"read", "/dev/sr0", "0", "1", out}, {"read failed"}},
        {"sr0=",
         {"open", "/dev/sr0"},
         {"driver GNU/Linux\nlinux yes\nscsi-tuple 0,0,0,0,0\n"
          "inquiry 'VELUNOR ' 'SIMULATED DRIVE ' '1.00'\n"
          "unit sense 2/3a/00\nno toc\n"}},
        {drive(",denied"), {"open", "/dev/sr0"}, {"open failed"}},
        {drive(",denied"), {"stat", "/dev/sr0"}, {"block 11:0 mode 660"}},
        {drive(",vendor=X,model=Y,rev=Z"),
         {"open", "/dev/sr0"},
         {"driver GNU/Linux\nlinux yes\nscsi-tuple 0,0,0,0,0\n"
          "inquiry 'X       ' 'Y               ' 'Z   '"}},
    };
    for (const Case& c : cases) {
        const std::string state = (dir_ / "session").string();
        fs::remove(state);
        std::string output;
        for (const std::string& expected : c.expected) {
            fs::remove(out);
            const ChildResult result = probe(c.arguments, c.drives, state);
            output = result.output;
            EXPECT_EQ(output.substr(0, expected.size()), expected)
                << c.drives << " " << c.arguments[0] << ": " << output << result.errors;
        }
        if (c.atLeastMs > 0) {
            EXPECT_GE(millisecondsIn(output), c.atLeastMs) << c.drives << ": " << output;
        }
        if (output.starts_with("read ok")) {
            const auto first = static_cast<std::uint32_t>(std::stoul(c.arguments[2]));
            const auto count = static_cast<std::uint32_t>(std::stoul(c.arguments[3]));
            EXPECT_TRUE(velunor::test_support::readFileBytes(out) == sectors(first, count))
                << c.drives;
        }
    }
}

// While the disc spins up the drive answers "not ready, becoming ready": a
// command sent through CDROM_SEND_PACKET fails at once with that sense, the
// drive status says not ready, a blocking open finds no medium, and the
// ioctls the sr driver sends itself (the table of contents) come back once
// its retries, 2 s apart, find the drive ready.
TEST_F(SimulatedDriveTest, SpinningUpDriveAnswersAsTheKernelPassesItOn) {
    const std::string spinning = drive(",spinup=3000");
    const auto start = std::chrono::steady_clock::now();
    const ChildResult opened = probe({"open", "/dev/sr0"}, spinning);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(opened.exitStatus, 0) << opened.errors;
    EXPECT_NE(opened.output.find("unit sense 2/04/01\ntrack 1 0 audio\ntrack 2 180 audio\n"),
              std::string::npos)
        << opened.output;
    // Not ready at the first try nor at the second, 2 s later.
    EXPECT_GE(took, std::chrono::milliseconds(3900));

    // The watch's first poll follows its open, which starts the spin-up, at
    // once; it ends once the disc is ready.
    const ChildResult watched =
        probe({"watch", "/dev/sr0", "30000", "disc"}, drive(",spinup=1000"));
    ASSERT_EQ(watched.exitStatus, 0) << watched.errors;
    const auto events = watchEvents(watched.output);
    ASSERT_EQ(events.size(), 2u) << watched.output;
    EXPECT_EQ(events[0].second, "status not-ready") << watched.output;
    EXPECT_EQ(events[1].second, "status disc") << watched.output;
    EXPECT_GE(events[1].first, 999) << watched.output;

    // A tool that opens the device without O_NONBLOCK (dd) finds no disc yet.
    const ChildResult dd = run({"/bin/dd", "if=/dev/sr0", "of=/dev/null", "count=1"}, spinning);
    EXPECT_NE(dd.exitStatus, 0);
    EXPECT_NE(dd.errors.find("No medium found"), std::string::npos) << dd.errors;
}

// A drive spins down between programs: the first read of each program takes
// the spin-up's time once more.
TEST_F(SimulatedDriveTest, FirstReadOfAProgramWaitsForTheSpinUpAgain) {
    const ChildResult reads = probe(
        {"read-again", "/dev/sr0", "10", "2", (dir_ / "out.raw").string()}, drive(",spinup=300"));
    ASSERT_EQ(reads.exitStatus, 0) << reads.errors;
    std::istringstream lines(reads.output);
    std::string first, second;
    std::getline(lines, first);
    std::getline(lines, second);
    ASSERT_TRUE(first.starts_with("read ok") && second.starts_with("read ok")) << reads.output;
    EXPECT_GE(millisecondsIn(first), 280) << reads.output;
}

// Error concealment, misprints and the cache, each range read twice in one
// command each: corrupt sectors come back wrong and different each time,
// misprinted ones wrong and the same each time; a cache that holds the
// whole range answers the second read at once with the first read's bytes,
// wrong ones included; one too small for the range leaves the second read
// to the disc.
TEST_F(SimulatedDriveTest, ConcealedErrorsMisprintsAndTheCache) {
    struct Case {
        std::string options;
        bool readsAgree;
    };
    const Case cases[] = {
        {",corrupt=12-14:5", false},
        {",corrupt=12-14:5,cache=40,slow=10-19:50", true},
        {",corrupt=12-14:5,cache=5,slow=10-19:50", false},
        {",misprint=12-14:5", true},
    };
    const std::uint32_t first = 10, count = 10;
    const auto expected = sectors(first, count);
    const std::size_t bytes = expected.size();
    for (const Case& c : cases) {
        const fs::path out = dir_ / "twice.raw";
        fs::remove(out);
        const ChildResult reads = probe(
            {"read-twice", "/dev/sr0", std::to_string(first), std::to_string(count), out.string()},
            drive(c.options));
        ASSERT_EQ(reads.exitStatus, 0) << reads.errors;
        std::istringstream lines(reads.output);
        std::string firstLine, secondLine;
        std::getline(lines, firstLine);
        std::getline(lines, secondLine);
        ASSERT_TRUE(firstLine.starts_with("read ok") && secondLine.starts_with("read ok"))
            << c.options << reads.output;
        const auto both = velunor::test_support::readFileBytes(out);
        ASSERT_EQ(both.size(), 2 * bytes) << c.options;
        const std::vector<std::uint8_t> one(both.begin(), both.begin() + bytes);
        const std::vector<std::uint8_t> two(both.begin() + bytes, both.end());
        for (const auto* read : {&one, &two}) {
            // Only the sectors 12-14 differ from the disc.
            const std::size_t sector = fixtures::kSectorBytes;
            EXPECT_TRUE(std::equal(read->begin(), read->begin() + 2 * sector, expected.begin()))
                << c.options;
            EXPECT_FALSE(std::equal(read->begin() + 2 * sector, read->begin() + 5 * sector,
                                    expected.begin() + 2 * sector))
                << c.options;
            EXPECT_TRUE(
                std::equal(read->begin() + 5 * sector, read->end(), expected.begin() + 5 * sector))
                << c.options;
        }
        EXPECT_EQ(one == two, c.readsAgree) << c.options;
        if (c.options.find("slow=") != std::string::npos) {
            const bool secondFromCache = c.options.find("cache=40") != std::string::npos;
            // Ten sectors 50 ms slow each take half a second from the disc;
            // the cache answers at once, which even a busy machine does in
            // well under half that.
            EXPECT_GE(millisecondsIn(firstLine), 500) << c.options << reads.output;
            if (secondFromCache)
                EXPECT_LT(millisecondsIn(secondLine), 250) << c.options << reads.output;
            else
                EXPECT_GE(millisecondsIn(secondLine), 500) << c.options << reads.output;
        }
    }
}

// A misprint is pressed into the disc: for every seed, two programs reading
// the range one after the other get the same bytes, wrong in every sample
// of its sectors and nowhere else.
TEST_F(SimulatedDriveTest, MisprintsReadAlikeInEveryProcess) {
    const std::uint32_t first = 10, count = 10;
    const auto expected = sectors(first, count);
    const std::size_t sector = fixtures::kSectorBytes;
    for (int seed = 1; seed <= 8; ++seed) {
        const std::string options = ",misprint=12-14:" + std::to_string(seed);
        std::vector<std::vector<std::uint8_t>> reads;
        for (int program = 0; program < 2; ++program) {
            const fs::path out = dir_ / ("misprint" + std::to_string(program) + ".raw");
            fs::remove(out);
            const ChildResult read = probe(
                {"read", "/dev/sr0", std::to_string(first), std::to_string(count), out.string()},
                drive(options));
            ASSERT_EQ(read.exitStatus, 0) << read.errors;
            reads.push_back(velunor::test_support::readFileBytes(out));
            ASSERT_EQ(reads.back().size(), expected.size()) << options;
        }
        EXPECT_TRUE(reads[0] == reads[1]) << options;
        EXPECT_TRUE(std::equal(reads[0].begin(), reads[0].begin() + 2 * sector, expected.begin()))
            << options;
        EXPECT_TRUE(std::equal(reads[0].begin() + 5 * sector, reads[0].end(),
                               expected.begin() + 5 * sector))
            << options;
        for (std::size_t at = 2 * sector; at < 5 * sector; at += 4) {
            const bool same = std::equal(reads[0].begin() + static_cast<long>(at),
                                         reads[0].begin() + static_cast<long>(at + 4),
                                         expected.begin() + static_cast<long>(at));
            ASSERT_FALSE(same) << options << " leaves byte " << at << "'s sample as the disc's";
        }
    }
}

// The read counter adds up the sectors every process of the session read
// from the disc, as each read ends: reads the cache answers and reads that
// fail add nothing.
TEST_F(SimulatedDriveTest, ReadCounterAddsUpDiscReadsOfEveryProcess) {
    const std::string probe = VELUNOR_DRIVE_PROBE;
    const std::string out = (dir_ / "out.raw").string();
    const std::string reads = (dir_ / "reads.txt").string();
    const std::string script =
        // Ten sectors twice: the second read comes from the cache.
        "'" + probe + "' read-twice /dev/sr0 10 10 " + out + " >/dev/null; cat reads.txt; " +
        // Twenty sectors twice do not fit in it.
        "'" + probe + "' read-twice /dev/sr0 30 20 " + out + " >/dev/null; " +
        // A failed read transfers nothing.
        "'" + probe + "' read /dev/sr0 99 4 " + out + " >/dev/null";
    ChildOptions options = environment(drive(",cache=15,bad=100-100"));
    options.environment[kReadsVariable] = reads;
    const ChildResult shell = velunor::test_support::runChild({"/bin/bash", "-c", script}, options);
    ASSERT_EQ(shell.exitStatus, 0) << shell.errors;
    EXPECT_EQ(shell.output, "10\n");
    EXPECT_EQ(velunor::test_support::readText(reads), "50\n");
}

// The watch's view: status and media-changed, from a descriptor held open.
// Its first poll follows its open, which starts the clock, at once; it ends
// once the disc has left or arrived.
TEST_F(SimulatedDriveTest, DiscLeavesAndArrivesAfterTheFirstOpen) {
    struct Case {
        std::string options;
        std::string before;
        std::string after;
    };
    const Case cases[] = {
        {",eject=1000", "status disc", "status tray-open"},
        {",insert=1000", "status no-disc", "status disc"},
    };
    for (const Case& c : cases) {
        const std::string until = c.after.substr(c.after.find(' ') + 1);
        const ChildResult watched = probe({"watch", "/dev/sr0", "30000", until}, drive(c.options));
        ASSERT_EQ(watched.exitStatus, 0) << watched.errors;
        auto events = watchEvents(watched.output);
        // Each line once: the media-changed mark is reported one time, in
        // the poll that sees the change or, when the change falls between
        // its two questions, in the one before.
        ASSERT_EQ(events.size(), 3u) << c.options << ":\n" << watched.output;
        EXPECT_EQ(events[0].second, c.before) << watched.output;
        if (events[1].second == "changed")
            std::swap(events[1], events[2]);
        EXPECT_EQ(events[1].second, c.after) << watched.output;
        EXPECT_GE(events[1].first, 999) << watched.output;
        EXPECT_EQ(events[2].second, "changed") << watched.output;
    }
}

// The first process creates the session and its children join it, so the
// clock of eject= runs from the first open in any of them. The session file
// goes when its creator (or what it execs) exits; dash ends with _exit, so
// its file stays until the next creator sweeps it.
TEST_F(SimulatedDriveTest, ChildrenShareTheSessionOfTheFirstProcess) {
    const std::string program = VELUNOR_DRIVE_PROBE;
    auto sessionFiles = [&] {
        int count = 0;
        for (const auto& entry : fs::directory_iterator(dir_.path()))
            count += entry.path().filename().string().starts_with("velunor-simdrive-session");
        return count;
    };
    for (const char* shell : {"/bin/bash", "/bin/dash"}) {
        const ChildResult shellRun =
            run({shell, "-c",
                 "'" + program + "' open /dev/sr0 >/dev/null; sleep 0.3; '" + program +
                     "' watch /dev/sr0 100"},
                drive(",eject=200"));
        ASSERT_EQ(shellRun.exitStatus, 0) << shell << shellRun.errors;
        std::istringstream lines(shellRun.output);
        long long at = 0;
        std::string what;
        lines >> at;
        std::getline(lines >> std::ws, what);
        EXPECT_EQ(what, "status tray-open") << shell << ": " << shellRun.output;
    }
    EXPECT_EQ(sessionFiles(), 1) << "dash's";
    probe({"stat", "/dev/sr0"}, drive());
    EXPECT_EQ(sessionFiles(), 0);
}

// Displaced reads start a few whole stereo samples off, so each displaced
// sector is its neighbours' samples in step; the rest are exact.
TEST_F(SimulatedDriveTest, JitterDisplacesTheGivenShareOfReadsByWholeSamples) {
    const std::string out = (dir_ / "each.raw").string();
    constexpr std::uint32_t kReads = 300;
    const ChildResult read =
        probe({"read-each", "/dev/sr0", "0", std::to_string(kReads), out}, drive(",jitter=7:5"));
    ASSERT_EQ(read.output.substr(0, 7), "read ok") << read.output << read.errors;
    const auto bytes = velunor::test_support::readFileBytes(out);
    const auto expected = sectors(0, kReads);
    ASSERT_EQ(bytes.size(), expected.size());
    int displaced = 0;
    for (std::uint32_t s = 0; s < kReads; ++s) {
        const std::size_t at = std::size_t{s} * fixtures::kSectorBytes;
        if (std::equal(bytes.begin() + at, bytes.begin() + at + fixtures::kSectorBytes,
                       expected.begin() + at))
            continue;
        ++displaced;
        // Sample-aligned: some shift of at most 16 samples matches the image
        // (the first sector's earlier samples are silence before the disc).
        bool found = false;
        for (int shift = -16; shift <= 16 && !found; ++shift) {
            const long long from = static_cast<long long>(at) + shift * 4;
            if (from < 0 || from + fixtures::kSectorBytes > static_cast<long long>(expected.size()))
                continue;
            found =
                std::equal(bytes.begin() + at + 8, bytes.begin() + at + fixtures::kSectorBytes - 8,
                           expected.begin() + from + 8);
        }
        EXPECT_TRUE(found || s == 0 || s == kReads - 1) << "sector " << s;
    }
    EXPECT_GT(displaced, 3);
    EXPECT_LT(displaced, 45);
}

// A drive with a read offset returns, for sector s, the disc's samples from
// s * 588 - N on: the whole disc read sector by sector is the image moved by
// N samples, with silence where the drive would reach beyond the disc.
TEST_F(SimulatedDriveTest, ReadOffsetMovesEveryReadByWholeSamples) {
    const auto disc = sectors(0, image_.leadOut);
    const auto total = static_cast<long long>(disc.size());
    for (const int offset : {6, 667, -472, 1776}) {
        const std::string out = (dir_ / "each.raw").string();
        const ChildResult read =
            probe({"read-each", "/dev/sr0", "0", std::to_string(image_.leadOut), out},
                  drive(",offset=" + std::to_string(offset)));
        ASSERT_EQ(read.output.substr(0, 7), "read ok") << offset << read.output << read.errors;
        const auto bytes = velunor::test_support::readFileBytes(out);
        ASSERT_EQ(bytes.size(), disc.size()) << offset;
        std::vector<std::uint8_t> expected(disc.size(), 0);
        for (long long at = 0; at < total; ++at) {
            const long long from = at - offset * 4LL;
            if (from >= 0 && from < total)
                expected[static_cast<std::size_t>(at)] = disc[static_cast<std::size_t>(from)];
        }
        EXPECT_TRUE(bytes == expected) << "offset " << offset;
        EXPECT_FALSE(bytes == disc) << "offset " << offset;
    }
    // Past the last sector the drive reads nothing, offset or not.
    const ChildResult beyond =
        probe({"read", "/dev/sr0", std::to_string(image_.leadOut), "1", (dir_ / "x.raw").string()},
              drive(",offset=-472"));
    EXPECT_EQ(beyond.output.substr(0, 11), "read failed") << beyond.output;
}

// A hung read holds the process until it is killed, as a drive that stopped
// answering does; SIGTERM still ends it. The drive's trace tells when the
// read has begun.
TEST_F(SimulatedDriveTest, HungReadNeverReturnsButTheProcessStaysKillable) {
    ChildOptions options = environment(drive(",hang=5-5"));
    options.environment["VELUNOR_SIMULATED_DRIVES_TRACE"] = "1";
    const fs::path trace = dir_ / "trace.txt";
    const pid_t pid = velunor::test_support::startChild(
        {"/bin/sh", "-c", "exec \"$0\" read /dev/sr0 0 10 out.raw 2>trace.txt",
         VELUNOR_DRIVE_PROBE},
        options);
    const bool hung = velunor::test_support::waitUntil([&] {
        return velunor::test_support::readText(trace).find("0+10: hangs") != std::string::npos;
    });
    EXPECT_TRUE(hung) << velunor::test_support::readText(trace);
    // Time enough for any read that was going to come back.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the read returned";
    kill(pid, SIGTERM);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_FALSE(fs::exists(dir_ / "out.raw"));
}

// What the disc says about itself, written into the sheet by the generator:
// the catalogue number, the album's and each track's title and performer,
// each track's ISRC. Umlauts and the characters a command line would take
// for its own.
DiscSpec withDiscFacts(DiscSpec spec, fixtures::CueEncoding encoding) {
    spec.catalog = "4006381333931";
    spec.title = "Grüße aus Köln";
    spec.performer = "Die Ärzte & Co";
    spec.tracks.at(0).title = "Straße";
    spec.tracks[0].performer = "Jürgen";
    spec.tracks[0].isrc = "DEA001100001";
    spec.tracks.at(1).title = "Öl & 100% ^ > | !";
    spec.tracks[1].performer = "Zoë";
    spec.tracks[1].isrc = "DEA001100002";
    spec.cueEncoding = encoding;
    return spec;
}

// The CD-Text block cd-info prints for withDiscFacts, in UTF-8 whatever
// the sheet's encoding; the codes come through the CD-Text too.
constexpr const char* kCdInfoCdText = "Language 0 'English':\n"
                                      "CD-TEXT for Disc:\n"
                                      "\tTITLE: Grüße aus Köln\n"
                                      "\tPERFORMER: Die Ärzte & Co\n"
                                      "\tUPC_EAN: 4006381333931\n"
                                      "CD-TEXT for Track  1:\n"
                                      "\tTITLE: Straße\n"
                                      "\tPERFORMER: Jürgen\n"
                                      "\tISRC: DEA001100001\n"
                                      "CD-TEXT for Track  2:\n"
                                      "\tTITLE: Öl & 100% ^ > | !\n"
                                      "\tPERFORMER: Zoë\n"
                                      "\tISRC: DEA001100002\n";

constexpr const char* kProbeFacts = "mcn 4006381333931\n"
                                    "album title 'Grüße aus Köln'\n"
                                    "album performer 'Die Ärzte & Co'\n"
                                    "track 1 title 'Straße'\n"
                                    "track 1 performer 'Jürgen'\n"
                                    "track 1 isrc DEA001100001\n"
                                    "track 2 title 'Öl & 100% ^ > | !'\n"
                                    "track 2 performer 'Zoë'\n"
                                    "track 2 isrc DEA001100002\n";

// cd-info reads the MCN (CDROM_GET_MCN), the ISRCs (READ SUB-CHANNEL) and
// the CD-Text (READ TOC/PMA/ATIP format 5) through libcdio's Linux driver.
// A UTF-8 sheet gives the same disc as a Latin-1 one.
TEST_F(SimulatedDriveTest, CdInfoPrintsTheCdTextAndCodesAsTheSheetSays) {
    for (const fixtures::CueEncoding encoding :
         {fixtures::CueEncoding::Latin1, fixtures::CueEncoding::Utf8}) {
        fixtures::writeDiscImage(image_.sheet, withDiscFacts(image_.spec, encoding));
        const ChildResult info = run({CD_INFO_PATH, "--no-header", "-C", "/dev/sr0"}, drive());
        const char* what = encoding == fixtures::CueEncoding::Latin1 ? "Latin-1" : "UTF-8";
        ASSERT_EQ(info.exitStatus, 0) << what << info.errors;
        EXPECT_EQ(info.errors, "") << what;
        const std::string& out = info.output;
        EXPECT_NE(out.find("Media Catalog Number (MCN): 4006381333931\n"
                           "TRACK  1 ISRC: DEA001100001\n"
                           "TRACK  2 ISRC: DEA001100002\n"),
                  std::string::npos)
            << what << out;
        const auto block = out.find("Language 0");
        ASSERT_NE(block, std::string::npos) << what << out;
        EXPECT_EQ(out.substr(block), kCdInfoCdText) << what;
    }
}

// The same facts through libcdio's API and through Velunor's CD layer: from
// the drive they equal what is read from the image. libcdio's image driver
// takes a UTF-8 sheet's bytes as Latin-1, so it is compared on the Latin-1
// sheet only; Velunor tells the two apart.
TEST_F(SimulatedDriveTest, LibcdioAndVelunorGetTheSameFactsFromTheDriveAsFromTheImage) {
    for (const fixtures::CueEncoding encoding :
         {fixtures::CueEncoding::Latin1, fixtures::CueEncoding::Utf8}) {
        fixtures::writeDiscImage(image_.sheet, withDiscFacts(image_.spec, encoding));
        const char* what = encoding == fixtures::CueEncoding::Latin1 ? "Latin-1" : "UTF-8";
        for (const std::string reader : {"facts", "velunor-facts"}) {
            const ChildResult fromDrive = probe({reader, "/dev/sr0"}, drive());
            ASSERT_EQ(fromDrive.exitStatus, 0) << what << " " << reader << fromDrive.errors;
            EXPECT_EQ(fromDrive.errors, "") << what << " " << reader;
            EXPECT_EQ(fromDrive.output, kProbeFacts) << what << " " << reader;
            if (reader == "facts" && encoding == fixtures::CueEncoding::Utf8)
                continue;
            const ChildResult fromImage = velunor::test_support::runChild(
                {VELUNOR_DRIVE_PROBE, reader, image_.sheet.string()});
            EXPECT_EQ(fromImage.output, fromDrive.output)
                << what << " " << reader << fromImage.errors;
        }
    }
}

// A track without a title between titled ones: its pack holds a lone
// terminator. libcdio 2.1 loses count there and moves the next title up a
// track; Velunor reads the packs itself and keeps each title on its track.
TEST_F(SimulatedDriveTest, VelunorKeepsTitlesOnTheirTracksAfterAnUntitledOne) {
    DiscSpec spec = image_.spec;
    spec.title = "Album";
    spec.tracks.at(1).title = "Zwei";
    fixtures::writeDiscImage(image_.sheet, spec);
    const ChildResult fromDrive = probe({"velunor-facts", "/dev/sr0"}, drive());
    ASSERT_EQ(fromDrive.exitStatus, 0) << fromDrive.errors;
    EXPECT_EQ(fromDrive.output, "album title 'Album'\ntrack 2 title 'Zwei'\n");
    const ChildResult fromImage = velunor::test_support::runChild(
        {VELUNOR_DRIVE_PROBE, "velunor-facts", image_.sheet.string()});
    EXPECT_EQ(fromImage.output, fromDrive.output) << fromImage.errors;
}

// A pressed disc without CD-Text or codes: nothing to print, and no
// complaint from libcdio about the refused CD-Text read.
TEST_F(SimulatedDriveTest, ADiscWithoutFactsGivesNothingAndNoErrors) {
    const ChildResult info = run({CD_INFO_PATH, "--no-header", "-C", "/dev/sr0"}, drive());
    ASSERT_EQ(info.exitStatus, 0) << info.errors;
    EXPECT_EQ(info.errors, "");
    EXPECT_NE(info.output.find("Media Catalog Number (MCN): \nLast CD Session"), std::string::npos)
        << info.output;
    EXPECT_EQ(info.output.find("ISRC"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("No CD-TEXT on Disc."), std::string::npos) << info.output;
    for (const std::string reader : {"facts", "velunor-facts"}) {
        const ChildResult facts = probe({reader, "/dev/sr0"}, drive());
        EXPECT_EQ(facts.exitStatus, 0) << reader;
        EXPECT_EQ(facts.output, "") << reader;
        EXPECT_EQ(facts.errors, "") << reader;
    }
}

} // namespace
} // namespace velunor::simdrive
