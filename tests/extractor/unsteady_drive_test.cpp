// The track extractor on simulated drives that displace a share of their
// reads by a few samples (jitter=), as a drive whose CD-DA stream is not
// accurate does, alone and with flaky patches, concealed errors and a cache;
// no rip database knows the disc. Whatever the drive does, a track is either
// the disc's exact samples or gets no file, and its record says what proved
// it. Displacement is random, so each share is tried with several seeds.
#include "accurate/checksums.h"
#include "tests/extractor/simulated_drive_child.h"
#include "tests/fixtures/disc_image.h"
#include "tests/support/child_process.h"
#include "tests/support/process_watch.h"

#include <gtest/gtest.h>
#include <iostream>

namespace velunor::extractor {
namespace {

namespace fs = std::filesystem;
using fixtures::DiscSpec;
using fixtures::TrackSpec;
using test_support::TempDir;

// A short track, a long one, and room after them for the reads that keep
// the drive's cache from answering.
constexpr std::uint32_t kShort = 300;
constexpr std::uint32_t kLong = 3000;

class UnsteadyDriveTest : public ::testing::Test {
  protected:
    UnsteadyDriveTest()
        : image_(fixtures::writeDiscImage(
              disc_ / "disc.cue",
              DiscSpec{{TrackSpec{kShort}, TrackSpec{kLong}, TrackSpec{1200}}})) {}

    enum class Outcome { Exact, Wrong, NoFile };

    struct Rip {
        Outcome outcome = Outcome::NoFile;
        std::optional<accurate::TrackChecksumValues> sums;
        std::string output;
    };

    // Rips track `index` (0 or 1) on a drive with `options`.
    Rip rip(int index, const std::string& options) {
        fs::remove_all(work_.path());
        fs::create_directories(work_.path());
        const auto result =
            test_support::runChild({AKRIP32_EXE_PATH, "0", std::to_string(index)},
                                   onSimulatedDrive(work_.path(), image_.sheet, options));
        Rip rip;
        rip.output = result.output;
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_FALSE(fs::exists(work_ / "track.check"));
        if (!fs::exists(work_ / "track.wav")) {
            EXPECT_FALSE(fs::exists(work_ / "track.sums"));
            return rip;
        }
        const auto bytes = test_support::readFileBytes(work_ / "track.wav");
        const std::uint32_t sectors = index == 0 ? kShort : kLong;
        const bool exact =
            bytes.size() == 44 + std::size_t{sectors} * 2352 &&
            std::vector<std::uint8_t>(bytes.begin() + 44, bytes.end()) ==
                fixtures::readBinSectors(image_, image_.trackStart[static_cast<std::size_t>(index)],
                                         sectors);
        rip.outcome = exact ? Outcome::Exact : Outcome::Wrong;
        rip.sums = accurate::parseChecksumRecord(test_support::readText(work_ / "track.sums"));
        return rip;
    }

    TempDir disc_;
    TempDir work_;
    fixtures::DiscImage image_;
};

class DisplacedShareTest : public UnsteadyDriveTest, public ::testing::WithParamInterface<int> {};

// Each case at the share of displaced reads the test runs for, with
// several seeds. The faults lie inside the track read.
TEST_P(DisplacedShareTest, EveryTrackIsExactOrGetsNoFile) {
    const int share = GetParam();
    struct Case {
        const char* what;
        int index;
        std::string faults; // after jitter=SEED:SHARE
    };
    const Case cases[] = {
        {"the short track", 0, ""},
        {"the long track", 1, ""},
        {"a flaky patch and concealed errors", 1, ",flaky=1300-1310:3,corrupt=1500-1515:SEED"},
        {"a cache larger than the track, concealed errors", 0, ",cache=400,corrupt=120-135:SEED"},
        {"a cache, a flaky patch", 1, ",cache=1024,flaky=2000-2003:2"},
    };
    int exact = 0;
    int none = 0;
    for (const Case& c : cases) {
        for (const int seed : {1, 2, 3}) {
            std::string faults = c.faults;
            for (auto at = faults.find("SEED"); at != std::string::npos; at = faults.find("SEED"))
                faults.replace(at, 4, std::to_string(seed));
            const std::string options =
                "jitter=" + std::to_string(seed) + ":" + std::to_string(share) + faults;
            SCOPED_TRACE(std::string(c.what) + ": " + options);
            const Rip done = rip(c.index, options);
            ASSERT_NE(done.outcome, Outcome::Wrong) << done.output;
            // The drive says its stream is not accurate: its reads are
            // aligned from the second pass on, not compared as they stand.
            EXPECT_NE(done.output.find(" again to align\n"), std::string::npos) << done.output;
            EXPECT_EQ(done.output.find("The drive displaces its reads"), std::string::npos);
            if (done.outcome == Outcome::NoFile) {
                ++none;
                continue;
            }
            ++exact;
            // No database: what proved the track is the reads themselves.
            ASSERT_TRUE(done.sums && done.sums->howRead) << done.output;
            EXPECT_TRUE(done.sums->howRead->proof == accurate::ReadProof::TwoReadsAgree ||
                        done.sums->howRead->proof == accurate::ReadProof::SecureReads);
        }
    }
    std::cout << share << " % of reads displaced: " << exact << " exact, " << none
              << " without a file\n";
    // None of these drives has a sector that never reads: a track without
    // a file is the extractor giving up where it should not.
    EXPECT_EQ(none, 0);
}

INSTANTIATE_TEST_SUITE_P(DisplacedShares, DisplacedShareTest, ::testing::Values(5, 10, 20, 30));

// A drive that says its stream is accurate and displaces reads all the
// same: the second pass shows a chunk moved against the first, and from
// there the drive is read as one that displaces.
TEST_F(UnsteadyDriveTest, ADriveThatClaimsAnAccurateStreamIsCaughtDisplacing) {
    for (const int seed : {1, 2, 3}) {
        const std::string options = "claims-accurate-stream,jitter=" + std::to_string(seed) + ":20";
        SCOPED_TRACE(options);
        const Rip done = rip(1, options);
        EXPECT_EQ(done.outcome, Outcome::Exact) << done.output;
        EXPECT_NE(done.output.find("The drive displaces its reads\n"), std::string::npos)
            << done.output;
    }
}

// A sector that never reads, among displaced reads: no file, and the
// extractor says where.
TEST_F(UnsteadyDriveTest, ASectorThatNeverReadsLeavesNoFile) {
    for (const std::string options :
         {"jitter=4:20,bad=1200-1200", "jitter=5:10,cache=400,bad=150-150"}) {
        SCOPED_TRACE(options);
        const Rip done = rip(options.find("1200") != std::string::npos ? 1 : 0, options);
        EXPECT_EQ(done.outcome, Outcome::NoFile) << done.output;
        EXPECT_NE(done.output.find("Error at "), std::string::npos) << done.output;
    }
}

} // namespace
} // namespace velunor::extractor
