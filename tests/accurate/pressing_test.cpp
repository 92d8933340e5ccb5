// Finding another pressing's offset by sector 450, and the witness that
// another track of the disc must give before an offset counts.
#include "accurate/pressing.h"

#include <gtest/gtest.h>
#include <random>

namespace velunor::accurate {
namespace {

// A pressing's window seen at offset `shift`: the samples of a track from
// kPressingWindowFirst on, and what AccurateRip holds for sector 450 of the
// same audio moved by `shift` samples.
struct Shifted {
    std::vector<std::uint32_t> window;
    AccurateRipAnswer answer;
};

Shifted shiftedBy(int shift, std::uint32_t seed, std::uint32_t confidence = 7) {
    std::mt19937 random(seed);
    Shifted result;
    result.window.resize(kPressingWindowSamples);
    for (std::uint32_t& sample : result.window)
        sample = static_cast<std::uint32_t>(random());
    const auto sector =
        std::span<const std::uint32_t>(result.window)
            .subspan(static_cast<std::size_t>(static_cast<int>(kPressingSearchMargin) + shift),
                     kSamplesPerSector);
    // A first track that no pressing knows, then ours.
    result.answer.pressings.push_back(
        {{{0, 0, 0}, {confidence, 0x12345678, frame450Checksum(sector)}}});
    return result;
}

TEST(PressingTest, SectorFourHundredFiftyGivesThePressingsOffset) {
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        for (const int shift : {667, -1234, 2940, -2940, 1, -1}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", shift " << shift);
            const Shifted disc = shiftedBy(shift, seed);
            EXPECT_EQ(pressingCandidates(disc.answer, 1, disc.window), std::vector<int>{shift});
            // Only the track the entry is for.
            EXPECT_TRUE(pressingCandidates(disc.answer, 0, disc.window).empty());
        }
    }
}

TEST(PressingTest, NoCandidateWhereSectorFourHundredFiftyProvesNothing) {
    struct Case {
        const char* what;
        Shifted disc;
    };
    Case cases[] = {
        {"the read as it is: the plain verdict's", shiftedBy(0, 3)},
        {"an entry that counts no rip", shiftedBy(667, 3, 0)},
        {"beyond five sectors", shiftedBy(667, 3)},
        {"a silent sector matches everywhere", shiftedBy(0, 3)},
        {"a short window reaches no further", shiftedBy(2000, 3)},
    };
    // Beyond the margin: the sector taken from a window that starts later.
    {
        std::mt19937 random(9);
        std::vector<std::uint32_t> wider(kPressingWindowSamples + 200);
        for (std::uint32_t& sample : wider)
            sample = static_cast<std::uint32_t>(random());
        cases[2].disc.window.assign(wider.begin(), wider.begin() + kPressingWindowSamples);
        cases[2].disc.answer.pressings[0].tracks[1].frame450 =
            frame450Checksum(std::span<const std::uint32_t>(wider).subspan(
                2 * kPressingSearchMargin + 100, kSamplesPerSector));
    }
    std::fill(cases[3].disc.window.begin(), cases[3].disc.window.end(), 0u);
    cases[3].disc.answer.pressings[0].tracks[1].frame450 = 0;
    cases[4].disc.window.resize(kPressingWindowSamples - 1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(pressingCandidates(c.disc.answer, 1, c.disc.window).empty());
    }
}

TEST(PressingTest, AnOffsetCountsOnlyWithAnotherTrackThere) {
    struct Case {
        const char* what;
        std::vector<int> matchedAt;
        std::vector<PressingEvidence> disc;
        std::optional<int> offset;
    };
    const Case cases[] = {
        {"another track matches whole there", {667}, {{0, {667}, {667}}, {1, {667}, {}}}, 667},
        {"another track's sector 450 is there",
         {-1234},
         {{1, {-1234}, {}}, {4, {}, {-1234}}},
         -1234},
        {"alone at its offset", {667}, {{1, {667}, {667}}}, std::nullopt},
        {"one track's word for itself twice",
         {667},
         {{1, {667}, {667}}, {1, {667}, {667}}},
         std::nullopt},
        {"the others are elsewhere",
         {667},
         {{1, {667}, {}}, {2, {30}, {30}}, {3, {}, {-667}}},
         std::nullopt},
        {"a disc of one track", {2940}, {{1, {2940}, {2940}}}, std::nullopt},
        {"of two witnessed, the nearest",
         {-900, 300, 2000},
         {{0, {}, {-900, 2000, 300}}, {1, {-900, 300, 2000}, {}}},
         300},
        {"the witnessed one, not the nearest", {5, 667}, {{0, {}, {667}}, {1, {5, 667}, {}}}, 667},
        {"nothing matched", {}, {{0, {}, {667}}, {1, {}, {}}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(witnessedPressingOffset(c.matchedAt, 1, c.disc), c.offset);
    }
}

} // namespace
} // namespace velunor::accurate
