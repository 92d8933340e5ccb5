// The track extractor on a simulated drive with sectors that never read
// (bad=): the track fails as before, without track.wav or track.sums, but
// what was read stays in track.part and the stretches that were not in
// track.holes. The oracle is the disc image: track.part must be the disc's
// samples outside the holes and silence inside them, and the holes must
// cover every sample of the bad sectors that belongs to the track.
#include "base/formats.h"
#include "tests/extractor/simulated_drive_child.h"
#include "tests/fixtures/disc_image.h"
#include "tests/support/child_process.h"
#include "tests/support/process_watch.h"

#include <gtest/gtest.h>
#include <iostream>
#include <sstream>

namespace velunor::extractor {
namespace {

namespace fs = std::filesystem;
using fixtures::DiscSpec;
using fixtures::TrackSpec;
using test_support::TempDir;

constexpr std::int64_t kSectorSamples = 588;
// Track 1, the one ripped, starts at sector 0; track 2 gives the reads
// around the drive's cache their room, and a track 1 read with a positive
// correction its last samples.
constexpr std::uint32_t kTrackSectors = 300;

// Samples [from, to) of the track.
struct Stretch {
    std::int64_t from = 0;
    std::int64_t to = 0;
    bool operator==(const Stretch&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Stretch& s) {
    return out << "[" << s.from << ", " << s.to << ")";
}

// track.holes as written, each line checked for its form.
std::vector<Stretch> readHoles(const fs::path& file) {
    std::vector<Stretch> holes;
    std::istringstream lines(test_support::readText(file));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        long long first = -1, count = -1;
        std::string rest;
        EXPECT_TRUE(fields >> first >> count && !(fields >> rest)) << line;
        holes.push_back({first, first + count});
    }
    return holes;
}

// The track samples of the bad drive sectors [first, last] (each inclusive),
// for a track whose first sample is the stream's sample `trackStart`.
std::vector<Stretch> expectedHoles(const std::vector<std::pair<int, int>>& bad,
                                   std::int64_t trackStart, std::int64_t trackSamples) {
    std::vector<Stretch> holes;
    for (const auto& [first, last] : bad) {
        const std::int64_t from = std::max<std::int64_t>(first * kSectorSamples - trackStart, 0);
        const std::int64_t to =
            std::min<std::int64_t>((last + 1) * kSectorSamples - trackStart, trackSamples);
        if (from >= to)
            continue;
        if (!holes.empty() && from <= holes.back().to)
            holes.back().to = std::max(holes.back().to, to);
        else
            holes.push_back({from, to});
    }
    return holes;
}

class TrackHolesTest : public ::testing::Test {
  protected:
    TrackHolesTest()
        : image_(fixtures::writeDiscImage(disc_ / "disc.cue",
                                          DiscSpec{{TrackSpec{kTrackSectors}, TrackSpec{500}}})),
          disc_bytes_(fixtures::readBinSectors(image_, 0, kTrackSectors + 10)) {}

    // Rips track 1 on a drive with `options`, the correction `correction`
    // left for the extractor; the working folder is kept from the last rip,
    // as WorkDir is from one track to the next.
    test_support::ChildResult rip(const std::string& options, int correction) {
        fs::remove(work_ / base::kReadOffsetName);
        if (correction != 0)
            test_support::writeText(work_ / base::kReadOffsetName, std::to_string(correction));
        return test_support::runChild({AKRIP32_EXE_PATH, "0", "0"},
                                      onSimulatedDrive(work_.path(), image_.sheet, options));
    }

    // Checks track.part against the disc, given the holes it claims: the
    // drive's offset and the correction cancel, so the track is the disc's
    // first kTrackSectors sectors, but for its first `silent` samples, which
    // a drive with a negative offset has before the disc's first sector.
    void expectPartIsTheDiscOutside(const std::vector<Stretch>& holes, std::int64_t silent = 0) {
        const auto bytes = test_support::readFileBytes(work_ / base::kTrackPartName);
        const std::size_t length = std::size_t{kTrackSectors} * 2352;
        ASSERT_EQ(bytes.size(), base::kTrackWavHeaderBytes + length);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
        EXPECT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 40), "data");
        EXPECT_EQ(bytes[40] | bytes[41] << 8 | bytes[42] << 16 | bytes[43] << 24,
                  static_cast<int>(length));
        std::vector<std::uint8_t> expected(disc_bytes_.begin(),
                                           disc_bytes_.begin() + static_cast<long>(length));
        std::fill(expected.begin(), expected.begin() + silent * 4, 0);
        for (const Stretch& hole : holes)
            std::fill(expected.begin() + hole.from * 4, expected.begin() + hole.to * 4, 0);
        const std::vector<std::uint8_t> samples(bytes.begin() + base::kTrackWavHeaderBytes,
                                                bytes.end());
        // The first differing byte, rather than two dumps of 700 kB.
        const auto [mine, theirs] = std::mismatch(samples.begin(), samples.end(), expected.begin());
        EXPECT_TRUE(mine == samples.end()) << "first wrong sample " << (mine - samples.begin()) / 4;
    }

    void expectNoLeftovers() {
        EXPECT_FALSE(fs::exists(work_ / base::kTrackPartName));
        EXPECT_FALSE(fs::exists(work_ / base::kTrackHolesName));
    }

    TempDir disc_;
    TempDir work_;
    fixtures::DiscImage image_;
    std::vector<std::uint8_t> disc_bytes_;
};

// A drive whose stream is accurate: reads are compared as they stand, a
// chunk that secure reads cannot read is read sector by sector, and the
// holes are exactly the bad sectors' samples inside the track.
TEST_F(TrackHolesTest, AnAccurateDriveLeavesThePartAndExactlyTheBadSectorsAsHoles) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> bad; // drive sectors, inclusive
        int offset;                           // the drive's, and the correction
        std::string more;                     // further options
    };
    const Case cases[] = {
        {"one bad stretch", {{150, 152}}, 0, ""},
        {"two, with a cache", {{60, 61}, {200, 200}}, 0, ",cache=100"},
        {"at the start", {{0, 3}}, 0, ""},
        {"at the end", {{297, 299}}, 0, ""},
        {"a whole chunk and more", {{100, 140}}, 0, ""},
        {"with a drive offset", {{150, 150}}, 667, ""},
        {"with a negative drive offset, at the start", {{0, 1}}, -472, ""},
        {"with a drive offset, past the track's last sector", {{299, 300}}, 30, ""},
    };
    for (const Case& c : cases) {
        std::string options = "offset=" + std::to_string(c.offset) + c.more;
        for (const auto& [first, last] : c.bad)
            options += ",bad=" + std::to_string(first) + "-" + std::to_string(last);
        SCOPED_TRACE(std::string(c.what) + ": " + options);
        const auto result = rip(options, c.offset);
        // Failed as before: nothing for the user, the console says where.
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_NE(result.output.find("Error at "), std::string::npos) << result.output;
        EXPECT_FALSE(fs::exists(work_ / base::kTrackWavName));
        EXPECT_FALSE(fs::exists(work_ / base::kTrackSumsName));
        EXPECT_FALSE(fs::exists(work_ / base::kTrackCheckName));

        const auto holes = readHoles(work_ / base::kTrackHolesName);
        EXPECT_EQ(holes, expectedHoles(c.bad, c.offset, kTrackSectors * kSectorSamples))
            << result.output;
        expectPartIsTheDiscOutside(holes, std::max(-c.offset, 0));
    }
    // The next track read whole leaves neither file; nor does one read
    // whole from the start.
    rip("flaky=100-104:2", 0);
    EXPECT_TRUE(fs::exists(work_ / base::kTrackWavName));
    expectNoLeftovers();
}

// An image's reads are exact: a sheet whose bin ends early has its missing
// sectors as the one hole, at the end of the track, however the track is
// shifted; sectors past the disc's end are silence, not holes.
TEST_F(TrackHolesTest, AnImageCutShortLeavesItsMissingSectorsAsTheHole) {
    // A .toc keeps its declared length whatever the bin holds.
    DiscSpec spec{{TrackSpec{150}, TrackSpec{130}}};
    spec.format = fixtures::ImageFormat::Toc;
    spec.truncateToSectors = 202;
    const auto image = fixtures::writeDiscImage(disc_ / "short.toc", spec);
    for (const int correction : {0, 667, -1000}) {
        SCOPED_TRACE(correction);
        fs::remove(work_ / base::kReadOffsetName);
        test_support::writeText(work_ / base::kReadOffsetName, std::to_string(correction));
        const auto result =
            test_support::runChild({AKRIP32_EXE_PATH, "0", "1"},
                                   {work_.path(), {{"VELUNOR_CD_IMAGES", image.sheet.string()}}});
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_FALSE(fs::exists(work_ / base::kTrackWavName));
        const std::int64_t start = 150 * kSectorSamples + correction;
        const std::int64_t samples = 130 * kSectorSamples;
        const std::int64_t from = 202 * kSectorSamples - start;
        const std::int64_t to = std::min<std::int64_t>(280 * kSectorSamples - start, samples);
        EXPECT_EQ(readHoles(work_ / base::kTrackHolesName), (std::vector<Stretch>{{from, to}}));

        const auto bytes = test_support::readFileBytes(work_ / base::kTrackPartName);
        ASSERT_EQ(bytes.size(), base::kTrackWavHeaderBytes + std::size_t(samples) * 4);
        const auto bin = fixtures::readBinSectors(image, 0, 202);
        for (std::int64_t i = 0; i < samples; ++i) {
            const std::int64_t at = (start + i) * 4;
            for (int b = 0; b < 4; ++b) {
                const std::uint8_t want =
                    at >= 0 && i < from ? bin[static_cast<std::size_t>(at + b)] : 0;
                ASSERT_EQ(bytes[base::kTrackWavHeaderBytes + std::size_t(i) * 4 + b], want)
                    << "sample " << i;
            }
        }
    }
}

// A drive that displaces its reads: the holes come from the aligned reads,
// which prove samples only where two reads agree, so a hole reaches past
// the bad sectors by as much as the reads around them could not prove.
// Displacement is random: several seeds, each hole still covering every bad
// sample and track.part the disc outside them.
TEST_F(TrackHolesTest, ADisplacingDriveLeavesHolesCoveringTheBadSectors) {
    const std::vector<std::pair<int, int>> bad = {{150, 151}};
    std::int64_t widest = 0;
    for (const int seed : {1, 2, 3, 4}) {
        const std::string options = "jitter=" + std::to_string(seed) + ":20,bad=150-151";
        SCOPED_TRACE(options);
        const auto result = rip(options, 0);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_FALSE(fs::exists(work_ / base::kTrackWavName));
        const auto holes = readHoles(work_ / base::kTrackHolesName);
        ASSERT_FALSE(holes.empty()) << result.output;
        std::int64_t covered = 0;
        for (const Stretch& hole : holes) {
            EXPECT_LT(hole.from, hole.to);
            covered += hole.to - hole.from;
        }
        for (const Stretch& must : expectedHoles(bad, 0, kTrackSectors * kSectorSamples))
            EXPECT_TRUE(std::any_of(holes.begin(), holes.end(), [&](const Stretch& h) {
                return h.from <= must.from && must.to <= h.to;
            })) << must;
        for (std::size_t i = 1; i < holes.size(); ++i)
            EXPECT_LT(holes[i - 1].to, holes[i].from);
        expectPartIsTheDiscOutside(holes);
        widest = std::max(widest, covered);
    }
    std::cout << "widest holes for 2 bad sectors: " << widest << " samples ("
              << widest / kSectorSamples << " sectors)\n";
}

} // namespace
} // namespace velunor::extractor
