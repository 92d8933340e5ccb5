// The repair of a run's kept audio from CTDB, on its own: kept files of a
// made-up disc, the database's syndromes reckoned from its true audio and
// served from a server of the test's own on 127.0.0.1, and the ends a
// window cannot show (a kept file cut short, a folder that takes no file, a
// stop).
#include "accurate/ctdb_parity.h"
#include "base/formats.h"
#include "pipeline/ctdb_repair.h"
#include "tests/support/child_process.h"
#include "tests/support/http_server.h"

#include <QCoreApplication>
#include <fstream>
#include <gtest/gtest.h>
#include <random>

namespace velunor::pipeline {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::HttpReply;

constexpr std::uint32_t kTrackSectors = 600;
constexpr int kTracks = 3;
constexpr int kNpar = 8;
constexpr std::size_t kTrackBytes = std::size_t{kTrackSectors} * accurate::kBytesPerSector;

// Packs each 16-bit word low byte first, so 0x1234 becomes the bytes 0x34 then 0x12. The parity
// file served to the repair is laid out this way.
std::string wordsFile(const std::vector<std::uint16_t>& words) {
    std::string bytes;
    for (const std::uint16_t word : words) {
        bytes += static_cast<char>(word & 0xFF);
        bytes += static_cast<char>(word >> 8);
    }
    return bytes;
}

std::vector<std::uint8_t> readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class CtdbRepairTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // QCoreApplication keeps references to argc and argv, so they are function-local statics
        // that outlive it. The application is built once, on the suite's first setup, and lives
        // until the process ends.
        static int argc = 1;
        static char name[] = "ctdb_repair_tests";
        static char* argv[] = {name, nullptr};
        static QCoreApplication application(argc, argv);
    }

    void SetUp() override {
        // A fixed seed makes the made-up disc the same bytes on every run.
        std::mt19937 noise(2423);
        disc_.resize(kTracks * kTrackBytes);
        for (auto& byte : disc_)
            byte = static_cast<std::uint8_t>(noise());
        // Syndromes are reckoned over the whole true disc. The count passed is disc bytes / 4, one
        // stereo sample being 4 bytes.
        accurate::CtdbDiscSyndromes original(disc_.size() / 4, kNpar);
        original.update(disc_);
        // Words are laid out row by row: all columns of syndrome 0, then all columns of syndrome
        // 1, and so on up to kNpar rows.
        std::vector<std::uint16_t> words(kNpar * accurate::kCtdbColumns);
        std::vector<std::uint16_t> column(kNpar);
        for (std::uint32_t j = 0; j < accurate::kCtdbColumns; ++j) {
            original.columnSyndromes(0, j, column);
            for (int i = 0; i < kNpar; ++i)
                words[i * accurate::kCtdbColumns + j] = column[i];
        }
        // A ranged reply lets the repair ask for parts of the file by range.
        server_.answer("/p/7", HttpReply::ranged(wordsFile(words)));
        accurate::CtdbParity parity{7, original.crc(), kNpar, server_.baseUrl() + "/p/7", {}};
        // The entry's own syndrome takes only the first word of each row, i.e. column 0's kNpar
        // syndromes.
        for (int i = 0; i < kNpar; ++i)
            parity.syndrome.push_back(words[i * accurate::kCtdbColumns]);
        entry_ = {3, {}, parity, ""};
        for (int t = 0; t < kTracks; ++t) {
            KeptTrack track;
            track.number = t + 1;
            track.audio = dir_.path() / ("0" + std::to_string(t + 1) + ".wav");
            // Tracks lie end to end, so track t starts t * 600 sectors in; for t = 1 that is 600 *
            // kSamplesPerSector.
            track.firstSample =
                static_cast<std::uint64_t>(t) * kTrackSectors * accurate::kSamplesPerSector;
            // Every track is 600 sectors of samples. The two flags are set on the first track (t
            // == 0) and on the last (t + 1 == kTracks).
            track.place = {std::uint64_t{kTrackSectors} * accurate::kSamplesPerSector, t == 0,
                           t + 1 == kTracks};
            tracks_.push_back(track);
            // Each track starts out kept with its true audio, so a test only rewrites the tracks
            // it spoils.
            keep(t, trueTrack(t));
        }
    }

    std::vector<std::uint8_t> trueTrack(int t) const {
        return {disc_.begin() + static_cast<long>(t * kTrackBytes),
                disc_.begin() + static_cast<long>((t + 1) * kTrackBytes)};
    }

    // Track t kept as `samples` (behind a header of 44 bytes).
    void keep(int t, const std::vector<std::uint8_t>& samples) const {
        // The header is all zero bytes, not a real RIFF header, so any "RIFF" seen later was
        // written by the repair. Opening the stream truncates, so calling keep again replaces the
        // track.
        std::ofstream out(tracks_[t].audio, std::ios::binary);
        out.write(std::string(base::kTrackWavHeaderBytes, '\0').data(),
                  static_cast<std::streamsize>(base::kTrackWavHeaderBytes));
        out.write(reinterpret_cast<const char*>(samples.data()),
                  static_cast<std::streamsize>(samples.size()));
    }

    CtdbRepairOutcome repair(const fs::path& folder, std::stop_token stop = {}) const {
        // The repair fetches from the test server with a 10-second limit and writes mended files
        // into `folder`.
        return repairKeptAudio(tracks_, entry_, server_.baseUrl(), 10s, folder, stop);
    }

    // Only names ending in kKeptMendedSuffix count, so the failure test can check that no mended
    // file was left behind.
    std::vector<fs::path> mendedFiles() const {
        std::vector<fs::path> files;
        for (const auto& file : fs::directory_iterator(dir_.path())) {
            if (file.path().string().ends_with(base::kKeptMendedSuffix))
                files.push_back(file.path());
        }
        return files;
    }

    test_support::TempDir dir_;
    std::vector<std::uint8_t> disc_;
    std::vector<KeptTrack> tracks_;
    accurate::CtdbEntry entry_;
    test_support::HttpServer server_;
};

// Two rows of track 2 read wrong alike (errors the syndromes find) and two
// rows of track 3 unreadable (silence, named as holes): both mended to the
// disc's own bytes, each counted in its own track; track 1 is left alone.
TEST_F(CtdbRepairTest, ErrorsAndHolesAreMendedInTheirOwnTracks) {
    auto misread = trueTrack(1);
    const std::size_t wrongFrom = 100 * accurate::kBytesPerSector;
    // This covers two rows of kCtdbColumns 16-bit words, 2 bytes each, so kCtdbColumns samples in
    // all. XOR with 0xA5 changes every byte in it.
    const std::size_t wrongBytes = 2 * accurate::kCtdbColumns * 2;
    for (std::size_t i = wrongFrom; i < wrongFrom + wrongBytes; ++i)
        misread[i] ^= 0xA5;
    keep(1, misread);
    auto holed = trueTrack(2);
    // The hole starts at sector 300 of track 3 and is two strides long. Multiplying by 4 turns its
    // sample bounds into byte bounds.
    const std::uint64_t holeFirst = 300 * accurate::kSamplesPerSector;
    const std::uint64_t holeCount = 2 * accurate::kCtdbStrideSamples;
    std::fill(holed.begin() + static_cast<long>(holeFirst * 4),
              holed.begin() + static_cast<long>((holeFirst + holeCount) * 4), 0);
    keep(2, holed);
    // The holes are declared to the repair as well as zeroed in the file.
    tracks_[2].holes = {{holeFirst, holeCount}};

    const CtdbRepairOutcome outcome = repair(dir_.path());
    ASSERT_EQ(outcome.end, RepairEnd::Repaired);
    EXPECT_EQ(outcome.npar, kNpar);
    // The kept audio lines up with the disc exactly, so no offset is expected.
    EXPECT_EQ(outcome.offset, 0);
    ASSERT_EQ(outcome.tracks.size(), 3u);
    EXPECT_TRUE(outcome.tracks[0].mended.empty());
    EXPECT_EQ(outcome.tracks[0].samplesChanged, 0u);
    // One changed sample per 4 corrupted bytes: wrongBytes / 4.
    EXPECT_EQ(outcome.tracks[1].samplesChanged, wrongBytes / 4);
    EXPECT_EQ(outcome.tracks[1].sectorsChanged, 20u);
    EXPECT_EQ(outcome.tracks[2].sectorsChanged, 20u);
    for (int t : {1, 2}) {
        const auto mended = readAll(outcome.tracks[t].mended);
        // A mended file is a header plus the whole track, not just the changed rows.
        ASSERT_EQ(mended.size(), base::kTrackWavHeaderBytes + kTrackBytes);
        EXPECT_EQ(std::string(mended.begin(), mended.begin() + 4), "RIFF");
        EXPECT_TRUE(std::vector<std::uint8_t>(mended.begin() + base::kTrackWavHeaderBytes,
                                              mended.end()) == trueTrack(t))
            << "track " << t + 1;
        // Checksums are taken over every sample of the mended track.
        EXPECT_EQ(outcome.tracks[t].checksums.samplesSeen, kTrackBytes / 4);
    }
}

// What cannot end in a repair ends with its cause and leaves no mended file.
TEST_F(CtdbRepairTest, FailuresNameTheirCauseAndLeaveNoMendedFile) {
    auto misread = trueTrack(1);
    // Same size of damage as in the first test, but at sector 50 and with another XOR pattern.
    for (std::size_t i = 0; i < 2 * accurate::kCtdbColumns * 2; ++i)
        misread[50 * accurate::kBytesPerSector + i] ^= 0x3C;
    keep(1, misread);

    std::stop_source stopped;
    // The stop is requested before the repair is even called, so it must stop without a result.
    stopped.request_stop();
    EXPECT_EQ(repair(dir_.path(), stopped.get_token()).end, RepairEnd::Stopped);
    // The folder does not exist, so the mended file cannot be written there.
    EXPECT_EQ(repair(dir_.path() / "missing").end, RepairEnd::NotWritten);
    EXPECT_TRUE(mendedFiles().empty());

    // From here on, the parity file is answered with 503.
    server_.answer("/p/7", HttpReply::withBody("busy", 503));
    EXPECT_EQ(repair(dir_.path()).end, RepairEnd::NotFetched);

    // One sample (4 bytes) short. The server still answers 503 at this point, yet the outcome
    // names the short file.
    auto cut = misread;
    cut.resize(cut.size() - 4);
    keep(1, cut);
    EXPECT_EQ(repair(dir_.path()).end, RepairEnd::Unreadable);
    EXPECT_TRUE(mendedFiles().empty());
}

} // namespace
} // namespace velunor::pipeline
