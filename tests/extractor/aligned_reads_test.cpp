// Reads of a drive that displaces them, put together: alignment between two
// reads, the displacement of each read in a group, and which samples the
// reads prove.
#include "extractor/aligned_reads.h"

#include <gtest/gtest.h>
#include <random>

namespace velunor::extractor {
namespace {

constexpr std::int64_t kSector = 588;

// The disc: noise, as music is at the level of single samples, with digital
// silence from sector 40 to 60.
std::vector<std::uint32_t> disc(std::int64_t sectors = 100) {
    std::mt19937 random(2314);
    std::vector<std::uint32_t> samples(static_cast<std::size_t>(sectors * kSector));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = (i >= 40 * kSector && i < 60 * kSector) ? 0 : random();
    return samples;
}

// A read of `count` sectors from `sector` that the drive displaced by
// `shift` samples.
AlignedRead readOf(const std::vector<std::uint32_t>& disc, std::int64_t sector, std::int64_t count,
                   int shift) {
    AlignedRead read;
    read.start = sector * kSector;
    for (std::int64_t k = 0; k < count * kSector; ++k) {
        const std::int64_t at = read.start + k + shift;
        read.samples.push_back(at >= 0 && at < static_cast<std::int64_t>(disc.size())
                                   ? disc[static_cast<std::size_t>(at)]
                                   : 0);
    }
    return read;
}

TEST(AlignedReadsTest, TwoReadsShowHowFarOneStandsFromTheOther) {
    const auto samples = disc();
    // A steady tone repeats every 50 samples: any multiple fits as well.
    std::vector<std::uint32_t> tone(100 * kSector);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<std::uint32_t>(i % 50) * 1000;
    struct Case {
        const char* what;
        const std::vector<std::uint32_t>& disc;
        std::int64_t sectorA, countA;
        int shiftA;
        std::int64_t sectorB, countB;
        int shiftB;
        std::optional<int> rel;
    };
    const Case cases[] = {
        {"the same place", samples, 0, 26, 0, 13, 26, 0, 0},
        {"the second displaced", samples, 0, 26, 0, 13, 26, 9, 9},
        {"the first displaced", samples, 0, 26, -16, 13, 26, 0, 16},
        {"both, the other way", samples, 13, 26, 12, 0, 26, -7, -19},
        {"as far as reads go apart", samples, 0, 26, -64, 13, 26, 64, 128},
        {"half a sector shared", samples, 0, 26, 0, 25, 26, 3, std::nullopt},
        {"only silence shared", samples, 38, 26, 0, 45, 10, 4, std::nullopt},
        {"silence and sound shared", samples, 30, 26, 0, 35, 26, 4, 4},
        {"a steady tone", tone, 0, 26, 0, 13, 26, 5, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto a = readOf(c.disc, c.sectorA, c.countA, c.shiftA);
        const auto b = readOf(c.disc, c.sectorB, c.countB, c.shiftB);
        EXPECT_EQ(relativeShift(a, b), c.rel);
    }
}

// A drive's concealed errors: a few wrong samples in each sector of each
// read, differently each time.
TEST(AlignedReadsTest, ConcealedErrorsDoNotHideTheAlignment) {
    const auto samples = disc();
    auto a = readOf(samples, 0, 26, 0);
    auto b = readOf(samples, 13, 26, -5);
    std::mt19937 random(7);
    for (auto* read : {&a, &b})
        for (std::size_t i = 0; i < read->samples.size(); i += 37)
            read->samples[i] ^= 1u + random() % 1000;
    EXPECT_EQ(relativeShift(a, b), -5);
}

TEST(AlignedReadsTest, AGroupStandsWhereMostOfItsReadsStand) {
    const auto samples = disc();
    struct Case {
        const char* what;
        std::vector<int> shifts; // of reads of 13 sectors, 5 apart
        std::vector<std::optional<int>> fixed;
        std::vector<std::optional<int>> established;
    };
    const Case cases[] = {
        {"most reads in place", {0, 0, 7, 0, 0, -3, 0}, {}, {0, 0, 7, 0, 0, -3, 0}},
        // Two reads that disagree: either may be the one displaced.
        {"too few reads", {0, 5}, {}, {std::nullopt, std::nullopt}},
        // Three alike against one: not a clear enough majority.
        {"no clear majority",
         {0, 0, 0, 6},
         {},
         {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        // A read established before decides, even against a majority.
        {"a fixed read decides", {4, 4, 0}, {std::nullopt, std::nullopt, 0}, {4, 4, 0}},
        {"fixed reads that disagree", {0, 0, 0}, {0, std::nullopt, 3}, {0, std::nullopt, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<AlignedRead> reads;
        for (std::size_t i = 0; i < c.shifts.size(); ++i) {
            reads.push_back(readOf(samples, static_cast<std::int64_t>(i) * 5, 13, c.shifts[i]));
            if (i < c.fixed.size() && c.fixed[i]) {
                reads.back().shift = c.fixed[i];
                reads.back().fixed = true;
            }
        }
        establishShifts(reads);
        for (std::size_t i = 0; i < reads.size(); ++i)
            EXPECT_EQ(reads[i].shift, c.established[i]) << "read " << i;
    }
}

TEST(AlignedReadsTest, ASampleIsTakenWhereTwoReadsAgreeAndOutnumberTheRest) {
    const auto samples = disc();
    const std::int64_t from = 5 * kSector;
    const std::int64_t to = 6 * kSector;
    const auto placed = [&](int shift, std::uint32_t spoil = 0) {
        auto read = readOf(samples, 0, 26, shift);
        read.shift = shift;
        // One wrong sample in the middle of the stretch voted on.
        read.samples[static_cast<std::size_t>(from + 100 - shift)] ^= spoil;
        return read;
    };
    struct Case {
        const char* what;
        std::vector<AlignedRead> reads;
        std::vector<SampleStretch> unproven;
    };
    const Case cases[] = {
        {"one read", {placed(0)}, {{from, to}}},
        {"two reads, one displaced, put in place", {placed(0), placed(-9)}, {}},
        {"two that differ in a sample", {placed(0), placed(3, 1)}, {{from + 100, from + 101}}},
        {"two against one", {placed(0), placed(3, 1), placed(-2)}, {}},
        {"two against two wrong alike",
         {placed(0), placed(3, 1), placed(-2), placed(1, 1)},
         {{from + 100, from + 101}}},
        {"two against two wrong each its own way",
         {placed(0), placed(3, 1), placed(-2), placed(1, 2)},
         {}},
        {"three against two wrong alike",
         {placed(0), placed(3, 1), placed(-2), placed(1, 1), placed(5)},
         {{from + 100, from + 101}}},
        {"four against two wrong alike",
         {placed(0), placed(3, 1), placed(-2), placed(1, 1), placed(5), placed(-6)},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint32_t> out(static_cast<std::size_t>(to - from), 0xDEADBEEF);
        EXPECT_EQ(voteSamples(c.reads, from, to, out), c.unproven);
        for (std::int64_t x = from; x < to; ++x) {
            const bool proven =
                std::none_of(c.unproven.begin(), c.unproven.end(),
                             [&](const SampleStretch& s) { return x >= s.from && x < s.to; });
            if (proven) {
                ASSERT_EQ(out[static_cast<std::size_t>(x - from)],
                          samples[static_cast<std::size_t>(x)])
                    << x;
            }
        }
    }
}

// Silence aligns anywhere, so reads within it are never placed; still, two
// of them prove the disc silent, but for the samples at their ends that a
// displaced read may have brought in from outside.
TEST(AlignedReadsTest, ReadsOfSilenceProveItAwayFromTheirEnds) {
    const auto samples = disc();
    std::vector<AlignedRead> reads{readOf(samples, 42, 10, 0), readOf(samples, 44, 10, 11)};
    establishShifts(reads);
    ASSERT_FALSE(reads[0].shift);
    ASSERT_FALSE(reads[1].shift);
    const std::int64_t from = 42 * kSector;
    const std::int64_t to = 54 * kSector;
    std::vector<std::uint32_t> out(static_cast<std::size_t>(to - from), 1);
    const auto unproven = voteSamples(reads, from, to, out);
    const std::vector<SampleStretch> expected{
        {from, 44 * kSector + kMostDisplacement},
        {52 * kSector - kMostDisplacement, to},
    };
    EXPECT_EQ(unproven, expected);
    for (std::int64_t x = expected[0].to; x < expected[1].from; ++x)
        ASSERT_EQ(out[static_cast<std::size_t>(x - from)], 0u);
}

} // namespace
} // namespace velunor::extractor
