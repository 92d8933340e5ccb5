// Rips through the windows that ask the rip databases at a server of the
// test's own on 127.0.0.1, and the report they leave beside the tracks. The
// server's answers are made here from the image's audio by a reckoning of
// the checksums and disc IDs written apart from the program's.
#include "tests/fixtures/disc_image.h"
#include "tests/pipeline/accurate_reckoning.h"
#include "tests/pipeline/rip_fixture.h"
#include "tests/support/http_server.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace velunor::pipeline {
namespace {

using fixtures::DiscSpec;
using fixtures::TrackSpec;
using test_support::HttpReply;
using namespace accurate_reckoning;

using AccurateRipTest = RipFixture;

// Each test gets a three-track image, and SetUp reckons the per-track references and the database
// names from that image's audio. The tests build every server reply from these, so the replies and
// the rip always describe the same audio.
class AccurateRipRun : public AccurateRipTest {
  protected:
    void SetUp() override {
        // This runs before the image is made, because the image is written under discs_, which
        // belongs to the base fixture.
        AccurateRipTest::SetUp();
        image_ = fixtures::writeDiscImage(
            discs_ / "disc.cue", DiscSpec{{TrackSpec{60}, TrackSpec{45, 3}, TrackSpec{50}}});
        // There is one Reference per track, running from trackStart[t] to the next start or the
        // lead-out. The first and last tracks leave out 2940 samples at the disc's ends.
        references_ = referencesOf(image_);
        names_ = namesOf(image_);
    }

    fixtures::DiscImage image_;
    std::vector<Reference> references_;
    DiscNames names_;
    test_support::HttpServer server_;
};

TEST_F(AccurateRipRun, TheReportGivesEachTracksVerdictFromTheDatabases) {
    // Track 1 is known by its v1, track 2 by its v2 in a second pressing,
    // track 3 only with another checksum; the CUETools database knows
    // tracks 1 and 3.
    const auto& r = references_;
    // A dBAR block is dbarHeader followed by nine bytes per track: confidence, then the le32
    // checksum, then the le32 frame-450. In this block track 1 has confidence 0x0c (12) with its
    // true v1. Track 2 is nine zero bytes. Track 3 has confidence 5 with a v1 that is one bit off,
    // so it cannot match.
    std::string first = names_.dbarHeader;
    first += '\x0c' + le32(r[0].v1) + le32(0) + std::string(9, '\0') + '\x05' + le32(r[2].v1 ^ 1) +
             le32(0);
    // This second block is appended after the first in the same file. It knows only track 2, by
    // its v2 with confidence 3.
    std::string second = names_.dbarHeader;
    second += std::string(9, '\0') + '\x03' + le32(r[1].v2) + le32(0) + std::string(9, '\0');
    server_.answer(names_.dbarPath, HttpReply::withBody(first + second));
    // One entry with confidence 40 whose track CRCs are all the true ones except track 2's, which
    // has its lowest bit flipped.
    server_.answer(names_.ctdbPath,
                   HttpReply::withBody(R"(<ctdb xmlns="http://db.cuetools.net/ns/mmd-1.0#">)"
                                       R"(<entry confidence="40" trackcrcs=")" +
                                       hex8(r[0].ctdb) + " " + hex8(r[1].ctdb ^ 1) + " " +
                                       hex8(r[2].ctdb) + R"("/></ctdb>)"));
    askAt(server_.baseUrl());
    startWith({image_.sheet});
    ASSERT_EQ(rip({0, 1, 2}, "WAV - Wave"), app::AfterStartRip::Rebuild);

    EXPECT_EQ(filesIn(out_.path()),
              (std::set<std::string>{"Track01.wav", "Track02.wav", "Track03.wav"}));
    ASSERT_TRUE(fs::exists(out_ / "Velunor.log"));
    const std::string report = readText(out_ / "Velunor.log");
    // The lambda cuts the report from "Track 0N" up to the next "\nTrack ". For the last track,
    // end is npos and substr runs to the end of the report. A missing heading gives an empty
    // string, so every find on it fails.
    const auto block = [&](int track) {
        const std::string head = "Track 0" + std::to_string(track) + "\n";
        const std::size_t at = report.find(head);
        const std::size_t end = report.find("\nTrack ", at + 1);
        return at == std::string::npos ? std::string() : report.substr(at, end - at);
    };
    EXPECT_NE(report.find("Disc image: " + image_.sheet.string() + "\n"), std::string::npos)
        << report;
    EXPECT_NE(report.find("Read offset correction: none, a disc image is the disc\n"),
              std::string::npos)
        << report;
    EXPECT_NE(block(1).find("AccurateRip: accurate (confidence 12)\n"), std::string::npos)
        << report;
    EXPECT_NE(block(1).find("CTDB: accurate (confidence 40)\n"), std::string::npos) << report;
    EXPECT_NE(block(2).find("AccurateRip: accurate (confidence 3)\n"), std::string::npos) << report;
    EXPECT_NE(block(2).find("CTDB: not accurate\n"), std::string::npos) << report;
    EXPECT_NE(block(3).find("AccurateRip: not accurate\n"), std::string::npos) << report;
    EXPECT_NE(block(3).find("CTDB: accurate (confidence 40)\n"), std::string::npos) << report;
    EXPECT_NE(block(1).find("  File: Track01.wav\n"), std::string::npos) << report;
    EXPECT_NE(block(2).find("  Sectors: " +
                            std::to_string(image_.trackStart[2] - image_.trackStart[1]) + "\n"),
              std::string::npos)
        << report;
    // The run must leave neither an offset search file nor per-track sums in the work folder.
    EXPECT_FALSE(fs::exists(workDir() / "readoffset.txt"));
    EXPECT_FALSE(fs::exists(workDir() / "track.sums"));
}

// Only the dBAR path is answered in each case. Each case pairs what AccurateRip and CTDB must
// report for that kind of server.
TEST_F(AccurateRipRun, WithoutAnAnswerEveryTrackStillGetsItsFileAndTheReportSaysSo) {
    struct Case {
        const char* what;
        std::optional<HttpReply> dbar;
        const char* accurateRip;
        const char* ctdb;
    };
    const Case cases[] = {
        {"nothing listens", std::nullopt, "not reached", "not reached"},
        {"the disc is not known", HttpReply::withBody("<html>Not Found</html>", 404),
         "not in database", "not in database"},
        {"an HTML page instead of a file", HttpReply::withBody("<html>maintenance</html>"),
         "not reached", "not in database"},
        {"a silent server", HttpReply::silence(), "not reached", "not in database"},
    };
    // The first case opens the app with the image. Later cases rebuild the main window, because
    // the previous rip returned Rebuild.
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::HttpServer server;
        if (c.dbar) {
            server.answer(names_.dbarPath, *c.dbar);
            askAt(server.baseUrl());
        } else {
            askAt(test_support::HttpServer::refusingUrl());
        }
        if (run == 0)
            startWith({image_.sheet});
        else
            ASSERT_EQ(app::BuildMainWindow(*window_), app::BuildResult::Opened);
        const auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(rip({1}, "WAV - Wave"), app::AfterStartRip::Rebuild);
        // The look-ups cost the run their time limit at the most.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
        // Files from earlier runs stay in out_, so run n writes names ending in "[n]". For
        // example, the third case gives Track02[2].wav and Velunor[2].log.
        const std::string suffix = run == 0 ? "" : "[" + std::to_string(run) + "]";
        EXPECT_TRUE(fs::exists(out_ / ("Track02" + suffix + ".wav")));
        const std::string report = readText(out_ / ("Velunor" + suffix + ".log"));
        EXPECT_NE(report.find(std::string("  AccurateRip: ") + c.accurateRip + "\n"),
                  std::string::npos)
            << report;
        EXPECT_NE(report.find(std::string("  CTDB: ") + c.ctdb + "\n"), std::string::npos)
            << report;
        // Only row 1 was ripped, so the report has no block for track 1.
        EXPECT_EQ(report.find("Track 01"), std::string::npos) << "only the track ripped";
        ++run;
    }
}

// Had bugs: an entry of confidence 0 with the right checksums was
// "accurate (confidence 0)", in AccurateRip and in CTDB, and the right CTDB
// entry inside a comment or a CDATA section was "accurate".
TEST_F(AccurateRipRun, AnswersThatProveNothingNeverMakeATrackAccurate) {
    const auto& r = references_;
    // Builds an entry that carries all three true CTDB checksums, with the confidence it is given.
    const auto ctdbEntry = [&](const char* confidence) {
        return std::string(R"(<entry confidence=")") + confidence + R"(" trackcrcs=")" +
               hex8(r[0].ctdb) + " " + hex8(r[1].ctdb) + " " + hex8(r[2].ctdb) + R"("/>)";
    };
    const std::string root = R"(<ctdb xmlns="http://db.cuetools.net/ns/mmd-1.0#">)";
    struct Case {
        const char* what;
        std::string dbar;
        std::string ctdb;
    };
    // Every case carries the right checksums, yet the report must still say "not in database". The
    // cases are confidence 0, or an entry hidden inside a comment or a CDATA section.
    const Case cases[] = {
        {"confidence 0 in both", dbarKnowing(names_, references_, 0),
         root + ctdbEntry("0") + "</ctdb>"},
        {"the CTDB entry in a comment", "", root + "<!-- " + ctdbEntry("40") + " --></ctdb>"},
        {"the CTDB entry in CDATA", "", root + "<![CDATA[" + ctdbEntry("40") + "]]></ctdb>"},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::HttpServer server;
        // An empty dbar leaves the dBAR path unanswered.
        if (!c.dbar.empty())
            server.answer(names_.dbarPath, HttpReply::withBody(c.dbar));
        server.answer(names_.ctdbPath, HttpReply::withBody(c.ctdb));
        askAt(server.baseUrl());
        if (run == 0)
            startWith({image_.sheet});
        else
            ASSERT_EQ(app::BuildMainWindow(*window_), app::BuildResult::Opened);
        ASSERT_EQ(rip({0, 1, 2}, "WAV - Wave"), app::AfterStartRip::Rebuild);
        const std::string suffix = run == 0 ? "" : "[" + std::to_string(run) + "]";
        const std::string report = readText(out_ / ("Velunor" + suffix + ".log"));
        // No verdict anywhere in the report may read "accurate".
        EXPECT_EQ(report.find(": accurate"), std::string::npos) << report;
        EXPECT_NE(report.find("  AccurateRip: not in database\n"), std::string::npos) << report;
        EXPECT_NE(report.find("  CTDB: not in database\n"), std::string::npos) << report;
        ++run;
    }
}

// The image is removed after the window opens, so the rip gives no file. The rip's result is not
// checked; the test checks only that no report is written.
TEST_F(AccurateRipRun, ARunThatGaveNoFileLeavesNoReport) {
    askAt(test_support::HttpServer::refusingUrl());
    startWith({image_.sheet});
    fixtures::removeDiscImage(image_); // the disc leaves before the track is read
    rip({0}, "WAV - Wave");
    EXPECT_TRUE(filesIn(out_.path()).empty());
    EXPECT_FALSE(fs::exists(out_ / "Velunor.log"));
}

} // namespace
} // namespace velunor::pipeline
