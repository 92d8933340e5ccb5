// Rips from a simulated drive with a read offset, through the windows, with
// the rip databases at a server of the test's own on 127.0.0.1 whose answers
// are reckoned here from the image's audio. The drive's options (vendor,
// model, offset) come from CTest (tests/pipeline/CMakeLists.txt); each case
// reads the offset back from them.
#include "accurate/answers.h"
#include "tests/fixtures/disc_image.h"
#include "tests/pipeline/accurate_reckoning.h"
#include "tests/pipeline/rip_fixture.h"
#include "tests/support/http_server.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace velunor::pipeline {
namespace {

using fixtures::DiscSpec;
using fixtures::TrackSpec;
using test_support::HttpReply;
using namespace accurate_reckoning;
using Clock = std::chrono::steady_clock;

// Three tracks just long enough for the frame-450 search (sectors 445 to
// 455 of each).
const DiscSpec kDisc{.tracks = {TrackSpec{470}, TrackSpec{465}, TrackSpec{475}}};

// The number after "offset=" in the drive's options.
int driveOffset() {
    const std::string drives = std::getenv("VELUNOR_SIMULATED_DRIVES");
    const auto at = drives.find("offset=");
    return at == std::string::npos ? 0 : std::stoi(drives.substr(at + 7));
}

class DriveOffsetTest : public RipFixture {
  protected:
    void SetUp() override {
        if (!std::getenv("VELUNOR_SIMULATED_DRIVES"))
            GTEST_SKIP() << "run through CTest, which describes the simulated drive";
        image_ = fixtures::writeDiscImage(fs::current_path() / "disc.cue", kDisc);
        disc_ = fixtures::readBinSectors(image_, 0, image_.leadOut);
        references_ = referencesOf(image_);
        names_ = namesOf(image_);
        offset_ = driveOffset();
        // The drive counts what it reads from here on (CTest names the file).
        fs::remove(readCounter());
    }

    static fs::path readCounter() {
        const char* file = std::getenv("VELUNOR_SIMULATED_READS");
        return file ? fs::path(file) : fs::path();
    }

    // The sectors the drive read from the disc during the rip, in the
    // program and the extractors.
    static long long sectorsTransferred() {
        const std::string text = readText(readCounter());
        return text.empty() ? 0 : std::stoll(text);
    }

    // Each track read once and confirmed, or read twice: what the report
    // says, and what the drive transferred (the three tracks' 1410
    // sectors once or twice, plus a few: a sector more where the offset
    // reaches into the next, the first again to see that the drive's cache
    // has let it go, one the open checks; and `searched` for the offset
    // search).
    void expectEveryTrackRead(const std::string& report, bool once, long long searched = 0) const {
        const char* line = once ? "  Read: read once, confirmed by AccurateRip\n"
                                : "  Read: read twice, the reads agree\n";
        for (int track = 1; track <= 3; ++track)
            EXPECT_NE(trackBlock(report, track).find(line), std::string::npos) << report;
        const long long sectors = 470 + 465 + 475;
        const long long transferred = sectorsTransferred();
        std::cout << "the drive transferred " << transferred << " sectors for " << sectors << "\n";
        EXPECT_GE(transferred, once ? sectors : 2 * sectors);
        EXPECT_LE(transferred, (once ? sectors : 2 * sectors) + searched + 3 * 4);
    }

    // The drive list with a few other drives around; `withOurs` puts this
    // drive in it (in other letter case) with its offset.
    std::string driveList(bool withOurs) const {
        std::string list = driveOffsetRecord("PLEXTOR - DVDR   PX-716A", 30) +
                           driveOffsetRecord("HL-DT-ST - DVDRAM GH22NS50", 6);
        if (withOurs)
            list += driveOffsetRecord("acme - Ripper52x", offset_);
        return list + driveOffsetRecord("TSSTcorp - CDDVDW SH-S223C", 6);
    }

    // A server that knows the disc, and the drive when `listed`.
    void serveTheDisc(bool listed) {
        server_.answer("/ar/DriveOffsets.bin", HttpReply::withBody(driveList(listed)));
        server_.answer(names_.dbarPath, HttpReply::withBody(dbarKnowing(names_, references_, 9)));
        askAt(server_.baseUrl());
    }

    // Rips every track to WAV through the windows; the report it left.
    std::string ripAll() {
        startWith({});
        const auto started = Clock::now();
        EXPECT_EQ(rip({0, 1, 2}, "WAV - Wave"), app::AfterStartRip::Rebuild);
        seconds_ = std::chrono::duration<double>(Clock::now() - started).count();
        std::cout << "three tracks took " << seconds_ << " s\n";
        EXPECT_EQ(filesIn(out_.path()),
                  (std::set<std::string>{"Track01.wav", "Track02.wav", "Track03.wav"}));
        EXPECT_TRUE(fs::exists(out_ / "Velunor.log"));
        return readText(out_ / "Velunor.log");
    }

    // Track `row`'s file against the disc's samples moved by `shift`
    // samples (0 when the offset was corrected), silence where the drive
    // cannot reach.
    void expectTrack(int row, int shift) const {
        const fs::path file = out_ / ("Track0" + std::to_string(row + 1) + ".wav");
        const auto bytes = test_support::readFileBytes(file);
        const std::size_t first = std::size_t{image_.trackStart[row]} * 2352;
        const std::size_t size = std::size_t{image_.trackEnd(row) - image_.trackStart[row]} * 2352;
        ASSERT_EQ(bytes.size(), 44 + size) << file;
        // The drive delivers the disc's bytes [-4N, total - 4N); a corrected
        // read takes them at their own places.
        const auto total = static_cast<long long>(disc_.size());
        const long long readable = -4LL * offset_;
        std::vector<std::uint8_t> expected(size, 0);
        for (std::size_t i = 0; i < size; ++i) {
            const long long from = static_cast<long long>(first + i) - 4LL * shift;
            if (from >= 0 && from < total && from >= readable && from < total + readable)
                expected[i] = disc_[static_cast<std::size_t>(from)];
        }
        EXPECT_TRUE(std::vector<std::uint8_t>(bytes.begin() + 44, bytes.end()) == expected)
            << file << " is not the disc's track moved by " << shift << " samples";
    }

    void expectEveryTrackAccurate(const std::string& report) const {
        for (int track = 1; track <= 3; ++track) {
            EXPECT_NE(trackBlock(report, track).find("  AccurateRip: accurate (confidence 9)\n"),
                      std::string::npos)
                << report;
        }
    }

    std::string offsetLine(const char* source) const {
        return "Read offset correction: " + std::string(offset_ > 0 ? "+" : "") +
               std::to_string(offset_) + " samples (" + source + ")\n";
    }

    // The drive is in AccurateRip's list: its offset is corrected.
    void listedDriveGivesTheDisc() {
        serveTheDisc(true);
        const std::string report = ripAll();
        for (int row : {0, 1, 2})
            expectTrack(row, 0);
        EXPECT_NE(report.find(offsetLine("from AccurateRip's drive list")), std::string::npos)
            << report;
        EXPECT_NE(report.find("Drive: ACME RIPPER52X"), std::string::npos) << report;
        expectEveryTrackAccurate(report);
        expectEveryTrackRead(report, true);
    }

    // The drive is not in the list: its offset is found where the tracks'
    // sector 450 matches AccurateRip's entries.
    void offsetFoundOnTheDiscGivesTheDisc() {
        serveTheDisc(false);
        const std::string report = ripAll();
        for (int row : {0, 1, 2})
            expectTrack(row, 0);
        EXPECT_NE(report.find(offsetLine("found on the disc, where its tracks match AccurateRip")),
                  std::string::npos)
            << report;
        expectEveryTrackAccurate(report);
        expectEveryTrackRead(report, true,
                             3 * static_cast<long long>(accurate::kOffsetSearchSectors));
    }

    // Nothing answers: the tracks are what the drive reads, and the report
    // says so.
    void withoutServerEveryTrackIsReadUncorrected() {
        askAt(test_support::HttpServer::refusingUrl());
        const std::string report = ripAll();
        for (int row : {0, 1, 2})
            expectTrack(row, offset_);
        EXPECT_NE(report.find("Read offset correction: unknown, the tracks were read "
                              "uncorrected\n"),
                  std::string::npos)
            << report;
        std::size_t notReached = 0;
        for (std::size_t at = 0;
             (at = report.find("  AccurateRip: not reached\n", at)) != std::string::npos; ++at)
            ++notReached;
        EXPECT_EQ(notReached, 3u) << report;
        expectEveryTrackRead(report, false);
    }

    // A server that knows neither the drive nor the disc: uncorrected, the
    // tracks not in the database.
    void unknownDriveAndDiscIsReadUncorrected() {
        server_.answer("/ar/DriveOffsets.bin", HttpReply::withBody(driveList(false)));
        askAt(server_.baseUrl());
        const std::string report = ripAll();
        for (int row : {0, 1, 2})
            expectTrack(row, offset_);
        EXPECT_NE(report.find("Read offset correction: unknown"), std::string::npos) << report;
        EXPECT_NE(report.find("  AccurateRip: not in database\n"), std::string::npos) << report;
        expectEveryTrackRead(report, false);
    }

    // The lines of one track in the report.
    static std::string trackBlock(const std::string& report, int track) {
        const std::string head = "Track 0" + std::to_string(track) + "\n";
        const std::size_t at = report.find(head);
        if (at == std::string::npos)
            return {};
        return report.substr(at, report.find("\nTrack ", at + 1) - at);
    }

    fixtures::DiscImage image_;
    std::vector<std::uint8_t> disc_;
    std::vector<Reference> references_;
    DiscNames names_;
    int offset_ = 0;
    double seconds_ = 0;
    test_support::HttpServer server_;
};

// flaky=100-103:3, in track 1 and away from the offset search: the drive
// fails the first three reads there. The database confirms tracks 2 and 3
// at their one read; track 1's failed chunks are read again securely, and
// the report counts them on track 1 only, saying that the database holds
// the track so read.
TEST_F(DriveOffsetTest, FlakyPatchIsCountedAsSectorsReadAgain) {
    serveTheDisc(true);
    const std::string report = ripAll();
    for (int row : {0, 1, 2})
        expectTrack(row, 0);
    for (int track : {2, 3})
        EXPECT_NE(trackBlock(report, track).find("  Read: read once, confirmed by AccurateRip\n"),
                  std::string::npos)
            << report;
    const std::string first = trackBlock(report, 1);
    const std::size_t at = first.find("  Read: ");
    ASSERT_NE(at, std::string::npos) << report;
    const int again = std::atoi(first.c_str() + at + 8);
    std::cout << "track 1: " << again << " sectors re-read securely\n";
    // At least the patch, at most the track.
    EXPECT_GE(again, 4) << report;
    EXPECT_LE(again, 470) << report;
    // The database holds what the secure reads gave, and the line says so.
    EXPECT_NE(first.find(" sectors re-read securely, confirmed by AccurateRip\n", at),
              std::string::npos)
        << report;
    expectEveryTrackAccurate(report);
}

// jitter=29:20: a drive whose stream is not accurate, one read in five
// displaced by a few samples, known to the drive list. Without an entry for
// the disc the tracks are still the disc's own, and the report says that
// the reads proved them, never that a database did.
TEST_F(DriveOffsetTest, JitteryDriveWithoutAnEntryGivesExactTracks) {
    server_.answer("/ar/DriveOffsets.bin", HttpReply::withBody(driveList(true)));
    askAt(server_.baseUrl());
    const std::string report = ripAll();
    for (int row : {0, 1, 2})
        expectTrack(row, 0);
    EXPECT_NE(report.find(offsetLine("from AccurateRip's drive list")), std::string::npos)
        << report;
    int secure = 0;
    for (int track = 1; track <= 3; ++track) {
        const std::string block = trackBlock(report, track);
        EXPECT_NE(block.find("  AccurateRip: not in database\n"), std::string::npos) << report;
        EXPECT_EQ(block.find("confirmed"), std::string::npos) << report;
        const bool agree = block.find("  Read: read twice, the reads agree\n") != std::string::npos;
        const bool reread = block.find(" sectors re-read securely\n") != std::string::npos;
        EXPECT_TRUE(agree || reread) << report;
        secure += reread;
    }
    // One read in five displaced leaves stretches that only one pass gives.
    EXPECT_GT(secure, 0) << report;
}

// The same drive with the disc in AccurateRip: the tracks it read are those
// the database knows, and the report says that it knows them.
TEST_F(DriveOffsetTest, JitteryDriveWithAnEntryIsConfirmed) {
    serveTheDisc(true);
    const std::string report = ripAll();
    for (int row : {0, 1, 2})
        expectTrack(row, 0);
    expectEveryTrackAccurate(report);
    // One read in five displaced: the first pass has a displaced read in
    // every track, so the reads proved each, and the database holds it too.
    for (int track = 1; track <= 3; ++track) {
        const std::string block = trackBlock(report, track);
        EXPECT_EQ(block.find("read once"), std::string::npos) << report;
        EXPECT_NE(block.find(", confirmed by AccurateRip\n"), std::string::npos) << report;
    }
}

// Each case its own CTest test with its drive's offset.
TEST_F(DriveOffsetTest, ListedDriveGivesTheDisc) {
    listedDriveGivesTheDisc();
}
TEST_F(DriveOffsetTest, ListedDriveWithANegativeOffsetGivesTheDisc) {
    listedDriveGivesTheDisc();
}
TEST_F(DriveOffsetTest, ListedDriveWithASmallOffsetGivesTheDisc) {
    listedDriveGivesTheDisc();
}
TEST_F(DriveOffsetTest, OffsetFoundOnTheDiscGivesTheDisc) {
    offsetFoundOnTheDiscGivesTheDisc();
}
TEST_F(DriveOffsetTest, LargeOffsetFoundOnTheDiscGivesTheDisc) {
    offsetFoundOnTheDiscGivesTheDisc();
}
TEST_F(DriveOffsetTest, NegativeOffsetFoundOnTheDiscGivesTheDisc) {
    offsetFoundOnTheDiscGivesTheDisc();
}
TEST_F(DriveOffsetTest, WithoutServerEveryTrackIsReadUncorrected) {
    withoutServerEveryTrackIsReadUncorrected();
}
TEST_F(DriveOffsetTest, UnknownDriveAndDiscIsReadUncorrected) {
    unknownDriveAndDiscIsReadUncorrected();
}

} // namespace
} // namespace velunor::pipeline
