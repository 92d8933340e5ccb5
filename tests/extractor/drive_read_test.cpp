// The track extractor on a simulated drive that keeps a cache: how often it
// reads each sector, and that what it keeps is the disc. The drive counts
// the sectors it read from the disc (VELUNOR_SIMULATED_READS) and traces
// each read command, so a cached answer is told from a read of the disc.
#include "accurate/checksums.h"
#include "tests/extractor/simulated_drive_child.h"
#include "tests/fixtures/disc_image.h"
#include "tests/pipeline/accurate_reckoning.h"
#include "tests/support/child_process.h"
#include "tests/support/process_watch.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

namespace velunor::extractor {
namespace {

namespace fs = std::filesystem;
using fixtures::DiscSpec;
using fixtures::TrackSpec;
using test_support::ChildResult;
using test_support::readText;
using test_support::TempDir;

// Track 1 (ripped) is 300 sectors, chunks of 26 from sector 0; track 2 gives
// the reads around the cache their room.
constexpr std::uint32_t kTrackSectors = 300;

// How many times the drive read each sector from the disc, from its trace:
// a READ CD command answered from the cache follows a line saying so.
std::map<std::uint32_t, int> discReadsPerSector(const std::string& trace) {
    std::map<std::uint32_t, int> reads;
    std::istringstream lines(trace);
    std::string line;
    bool cached = false;
    while (std::getline(lines, line)) {
        if (line.find(": from the cache") != std::string::npos) {
            cached = true;
            continue;
        }
        unsigned lba = 0, count = 0;
        const auto at = line.find("packet /dev/sr0 be ");
        if (at == std::string::npos ||
            std::sscanf(line.c_str() + at + 19, "%*2x %8x %6x", &lba, &count) != 2 ||
            line.find(" bytes") == std::string::npos)
            continue;
        if (!std::exchange(cached, false))
            for (unsigned s = lba; s < lba + count; ++s)
                ++reads[s];
    }
    return reads;
}

class DriveReadTest : public ::testing::Test {
  protected:
    DriveReadTest()
        : image_(fixtures::writeDiscImage(disc_ / "disc.cue",
                                          DiscSpec{{TrackSpec{kTrackSectors}, TrackSpec{500}}})),
          reference_(pipeline::accurate_reckoning::referencesOf(image_)[0]) {}

    struct Rip {
        ChildResult result;
        std::map<std::uint32_t, int> reads; // of track 1's sectors
        long long transferred = 0;
    };

    // Rips track 1 in a fresh working folder on a drive with `options`.
    Rip rip(const std::string& options, const std::string& known = {}) {
        fs::remove_all(work_.path());
        fs::create_directories(work_.path());
        if (!known.empty())
            test_support::writeText(work_ / "known.sums", known);
        const std::string counter = (work_ / "reads.txt").string();
        test_support::ChildOptions child = onSimulatedDrive(work_.path(), image_.sheet, options);
        child.environment["VELUNOR_SIMULATED_READS"] = counter;
        child.environment["VELUNOR_SIMULATED_DRIVES_TRACE"] = "1";
        Rip rip{test_support::runChild({AKRIP32_EXE_PATH, "0", "0"}, child), {}, 0};
        for (const auto& [sector, times] : discReadsPerSector(rip.result.errors))
            if (sector < kTrackSectors)
                rip.reads[sector] = times;
        const std::string count = readText(counter);
        rip.transferred = count.empty() ? -1 : std::stoll(count);
        return rip;
    }

    std::vector<std::uint8_t> trackFile() const {
        const auto bytes = test_support::readFileBytes(work_ / "track.wav");
        return bytes.size() < 44 ? std::vector<std::uint8_t>()
                                 : std::vector<std::uint8_t>(bytes.begin() + 44, bytes.end());
    }

    std::optional<accurate::TrackChecksumValues> sums() const {
        return accurate::parseChecksumRecord(readText(work_ / "track.sums"));
    }

    std::string knownLine(std::uint32_t accurateRip, std::uint32_t ctdb) const {
        return accurate::knownChecksumsLine(1, {{accurateRip}, {ctdb}});
    }

    TempDir disc_;
    TempDir work_;
    fixtures::DiscImage image_;
    pipeline::accurate_reckoning::Reference reference_;
};

// A clean drive: a read the databases confirm is the only one; without an
// entry that matches, the track is read twice, past the drive's cache even
// when the cache holds all of it (cache=400: a second read answered from it
// would give jitter's displaced samples again). Reads of the disc are
// counted, so each case bounds what the drive transferred: the track, twice
// where so said, plus a few (the first sector again, to see that the cache
// has let it go; a sector of the open's checks) and, for the track shorter
// than the cache, the other sectors read to push it out.
TEST_F(DriveReadTest, ATrackIsReadOnceWhenConfirmedElseTwice) {
    struct Case {
        const char* what;
        std::string options;
        std::string known;
        accurate::ReadProof proof;
        long long fewest, most; // sectors transferred
    };
    const long long n = kTrackSectors;
    const Case cases[] = {
        {"AccurateRip knows it", "cache=100", knownLine(reference_.v1, 1),
         accurate::ReadProof::AccurateRip, n, n + 4},
        {"CTDB knows it", "cache=100", knownLine(1, reference_.ctdb), accurate::ReadProof::Ctdb, n,
         n + 4},
        {"no database knows it", "cache=100", "", accurate::ReadProof::TwoReadsAgree, 2 * n,
         2 * n + 4},
        {"the entries are another pressing's", "cache=100", knownLine(1, 2),
         accurate::ReadProof::TwoReadsAgree, 2 * n, 2 * n + 4},
        {"another track's entry only", "cache=100",
         accurate::knownChecksumsLine(2, {{reference_.v1}, {}}), accurate::ReadProof::TwoReadsAgree,
         2 * n, 2 * n + 4},
        {"a cache larger than the track", "cache=400", "", accurate::ReadProof::TwoReadsAgree,
         2 * n + (400 - n), 2 * n + 2 * (400 - n) + 8},
    };
    const auto disc = fixtures::readBinSectors(image_, 0, kTrackSectors);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Rip done = rip(c.options, c.known);
        ASSERT_EQ(done.result.exitStatus, 0);
        EXPECT_TRUE(trackFile() == disc);
        const auto values = sums();
        ASSERT_TRUE(values.has_value()) << done.result.output;
        EXPECT_EQ(values->howRead, (accurate::HowRead{c.proof, 0, std::nullopt}));
        EXPECT_EQ(values->sectorsReadAgain, 0u);
        EXPECT_GE(done.transferred, c.fewest);
        EXPECT_LE(done.transferred, c.most);
        // No track sector is read more often than the passes say, but the
        // first (once more, to see the cache let it go) and one the open
        // checks.
        int more = 0;
        for (const auto& [sector, times] : done.reads)
            more += times > (c.proof == accurate::ReadProof::TwoReadsAgree ? 2 : 1);
        EXPECT_LE(more, 2);
        EXPECT_EQ(done.reads.size(), kTrackSectors);
        EXPECT_FALSE(fs::exists(work_ / "track.check"));
    }
}

// Faults of the drive: files stay exact, only the chunks where the reads
// disagree (or failed) are read securely, and sectors read more than twice
// lie around them; a stretch that never reads leaves no file.
TEST_F(DriveReadTest, OnlyWhereTheReadsDisagreeIsReadSecurely) {
    struct Case {
        const char* what;
        std::string options;
        bool file;
        std::uint32_t firstSuspect, endSuspect; // chunks read securely, when known
        long long mostTransferred;              // sectors the drive read; 0: not bounded
    };
    const Case cases[] = {
        // 100-104 lies in the chunk of 78-103 and that of 104-129. Three
        // failures take both plain reads of the first chunk: one secure
        // read of it, verified by paranoia, is all it gets. A flaky patch
        // costs the two passes (600), the measure of the cache (about 100)
        // and one secure round: paranoia's reads of about 100 sectors
        // around the chunks, the cache emptied between them.
        {"a patch that fails three times", "cache=100,flaky=100-104:3", true, 78, 130, 1200},
        {"a patch that fails twice", "cache=100,flaky=100-104:2", true, 78, 130, 1200},
        {"a patch that fails once", "cache=100,flaky=100-104:1", true, 78, 104, 1200},
        {"displaced reads", "cache=100,jitter=7:5", true, 0, 0, 0},
        {"displaced reads, a cache larger than the track", "cache=400,jitter=11:5", true, 0, 0, 0},
        {"a sector that never reads", "cache=100,bad=150-150", false, 130, 156, 0},
    };
    const auto disc = fixtures::readBinSectors(image_, 0, kTrackSectors);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Rip done = rip(c.options);
        ASSERT_EQ(done.result.exitStatus, 0);
        EXPECT_FALSE(fs::exists(work_ / "track.check"));
        if (!c.file) {
            EXPECT_FALSE(fs::exists(work_ / "track.wav"));
            EXPECT_FALSE(fs::exists(work_ / "track.sums"));
            continue;
        }
        EXPECT_TRUE(trackFile() == disc) << done.result.output;
        const auto values = sums();
        ASSERT_TRUE(values.has_value()) << done.result.output;
        ASSERT_TRUE(values->howRead.has_value());
        // Without a fault in the chunks the second read gives, the reads
        // agree; jitter may leave every read of the track undisturbed.
        if (c.endSuspect > c.firstSuspect) {
            EXPECT_EQ(values->howRead->proof, accurate::ReadProof::SecureReads);
            EXPECT_EQ(values->howRead->sectorsReadSecurely, c.endSuspect - c.firstSuspect);
            EXPECT_EQ(values->sectorsReadAgain, c.endSuspect - c.firstSuspect);
            // paranoia reads on past the stretch as far as its reads reach
            // (100 sectors); away from it only single sectors, once more
            // (paranoia's look at its own cache model, the first sector).
            int away = 0;
            for (const auto& [sector, times] : done.reads) {
                if (times > 2 && (sector + 32 < c.firstSuspect || sector >= c.endSuspect + 100)) {
                    EXPECT_EQ(times, 3) << sector;
                    ++away;
                }
            }
            EXPECT_LE(away, 4);
        }
        if (values->howRead->proof == accurate::ReadProof::SecureReads) {
            // Every chunk read securely is counted, and the drive read no
            // more than two passes and a few hundred sectors around the
            // stretches and its cache.
            EXPECT_GT(values->howRead->sectorsReadSecurely, 0u);
            EXPECT_LE(values->howRead->sectorsReadSecurely, kTrackSectors);
        }
        EXPECT_GE(done.transferred, 2 * static_cast<long long>(kTrackSectors));
        if (c.mostTransferred > 0) {
            EXPECT_LE(done.transferred, c.mostTransferred);
        }
    }
}

} // namespace
} // namespace velunor::extractor
