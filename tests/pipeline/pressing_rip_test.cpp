// Rips of a disc that the rip databases know from another pressing: the same
// audio displaced by some samples. The databases answer from a server of the
// test's own on 127.0.0.1, their entries reckoned here from the disc's audio
// moved by the pressing's offset. Through the windows, on disc images
// (PressingRun) and on a simulated drive with a read offset of its own
// (PressingDrive, run by CTest with the drive described).
#include "tests/fixtures/disc_image.h"
#include "tests/pipeline/accurate_reckoning.h"
#include "tests/pipeline/rip_fixture.h"
#include "tests/support/http_server.h"

#include <cstdlib>

namespace velunor::pipeline {
namespace {

using fixtures::DiscSpec;
using fixtures::TrackSpec;
using test_support::HttpReply;
using namespace accurate_reckoning;

// Three tracks long enough to have a sector 450 with five sectors either
// side of it.
const DiscSpec kDisc{.tracks = {TrackSpec{470}, TrackSpec{465}, TrackSpec{475}}};

std::string signedText(int samples) {
    return (samples > 0 ? "+" : "") + std::to_string(samples);
}

// What the databases hold for each track of a pressing whose track t is this
// disc's samples from shifts[t] after the track's start on (silence beyond
// the disc).
std::vector<Reference> pressingReferences(const fixtures::DiscImage& image,
                                          const std::vector<std::uint8_t>& disc,
                                          const std::vector<int>& shifts) {
    std::vector<Reference> references;
    const std::size_t tracks = image.trackStart.size();
    for (std::size_t t = 0; t < tracks; ++t) {
        const std::size_t first = std::size_t{image.trackStart[t]} * 2352;
        std::vector<std::uint8_t> audio(std::size_t{image.trackEnd(t) - image.trackStart[t]} * 2352,
                                        0);
        for (std::size_t i = 0; i < audio.size(); ++i) {
            const long long from = static_cast<long long>(first + i) + 4LL * shifts[t];
            if (from >= 0 && from < static_cast<long long>(disc.size()))
                audio[i] = disc[static_cast<std::size_t>(from)];
        }
        references.push_back(referenceOf(audio, t == 0, t + 1 == tracks));
    }
    return references;
}

// The lines of one track in the report ("Track 02", "Titel 02").
std::string trackBlock(const std::string& report, const std::string& word, int track) {
    const std::string head = "\n" + word + " 0" + std::to_string(track) + "\n";
    const std::size_t at = report.find(head);
    if (at == std::string::npos)
        return {};
    return report.substr(at + 1, report.find("\n\n", at + 1) - at);
}

enum class Expect { Plain, AtPressing, NotAccurate };

// A track's two verdict lines as the report gives them in English.
std::string verdictLines(Expect expect, int shift) {
    switch (expect) {
    case Expect::Plain:
        return "  AccurateRip: accurate (confidence 9)\n  CTDB: accurate (confidence 40)\n";
    case Expect::AtPressing:
        return "  AccurateRip: accurate (confidence 9) at pressing offset " + signedText(shift) +
               "\n  CTDB: accurate (confidence 40) at pressing offset " + signedText(shift) + "\n";
    case Expect::NotAccurate:
        break;
    }
    return "  AccurateRip: not accurate\n  CTDB: not accurate\n";
}

// The disc written, its audio, and a server that answers for a pressing of
// it: AccurateRip with confidence 9 (v1 and frame 450), CTDB with 40.
class PressingFixture : public RipFixture {
  protected:
    void writeDisc(const fs::path& sheet) {
        image_ = fixtures::writeDiscImage(sheet, kDisc);
        disc_ = fixtures::readBinSectors(image_, 0, image_.leadOut);
        names_ = namesOf(image_);
    }

    void servePressing(test_support::HttpServer& server, const std::vector<int>& shifts) {
        const std::vector<Reference> references = pressingReferences(image_, disc_, shifts);
        std::string crcs;
        for (const Reference& r : references)
            crcs += (crcs.empty() ? "" : " ") + hex8(r.ctdb);
        server.answer(names_.dbarPath, HttpReply::withBody(dbarKnowing(names_, references, 9)));
        server.answer(names_.ctdbPath,
                      HttpReply::withBody(R"(<ctdb xmlns="http://db.cuetools.net/ns/mmd-1.0#">)"
                                          R"(<entry confidence="40" trackcrcs=")" +
                                          crcs + R"("/></ctdb>)"));
        askAt(server.baseUrl());
    }

    // Track `row`'s file is the disc's track as it is: the search never
    // changes what was read. A drive with read offset N delivers the disc's
    // samples [-N, total - N) only; the rest is silence.
    void expectTrackAsOnDisc(int row, int driveOffset = 0) const {
        const fs::path file = out_ / ("Track0" + std::to_string(row + 1) + ".wav");
        const auto bytes = test_support::readFileBytes(file);
        const std::size_t first = std::size_t{image_.trackStart[row]} * 2352;
        const std::size_t size = std::size_t{image_.trackEnd(row) - image_.trackStart[row]} * 2352;
        ASSERT_EQ(bytes.size(), 44 + size) << file;
        const auto total = static_cast<long long>(disc_.size());
        std::vector<std::uint8_t> expected(size, 0);
        for (std::size_t i = 0; i < size; ++i) {
            const auto at = static_cast<long long>(first + i);
            if (at >= -4LL * driveOffset && at < total - 4LL * driveOffset)
                expected[i] = disc_[first + i];
        }
        EXPECT_TRUE(std::vector<std::uint8_t>(bytes.begin() + 44, bytes.end()) == expected)
            << file << " is not the disc's track";
    }

    std::string report() const { return readText(out_ / "Velunor.log"); }

    fixtures::DiscImage image_;
    std::vector<std::uint8_t> disc_;
    DiscNames names_;
};

class PressingRun : public PressingFixture {
  protected:
    void SetUp() override {
        PressingFixture::SetUp();
        if (!IsSkipped())
            writeDisc(discs_ / "disc.cue");
    }
};

TEST_F(PressingRun, ATrackReadRightIsAccurateAtItsPressingsOffsetWhenAnotherTrackAgrees) {
    struct Case {
        const char* what;
        std::vector<int> shifts; // of the pressing the databases know, per track
        std::vector<int> rows;   // ripped
        std::vector<Expect> expect;
    };
    const Case cases[] = {
        {"a pressing 667 samples later", {667, 667, 667}, {0, 1, 2}, {Expect::AtPressing}},
        {"a pressing 1234 samples earlier", {-1234, -1234, -1234}, {0, 1, 2}, {Expect::AtPressing}},
        {"a pressing 30 samples later", {30, 30, 30}, {0, 1, 2}, {Expect::AtPressing}},
        {"a pressing 30 samples earlier", {-30, -30, -30}, {0, 1, 2}, {Expect::AtPressing}},
        {"a pressing one sector later", {588, 588, 588}, {0, 1, 2}, {Expect::AtPressing}},
        {"a pressing one sector earlier", {-588, -588, -588}, {0, 1, 2}, {Expect::AtPressing}},
        {"a pressing 1200 samples earlier", {-1200, -1200, -1200}, {0, 1, 2}, {Expect::AtPressing}},
        {"five sectors, the edge of the search",
         {2940, 2940, 2940},
         {0, 1, 2},
         {Expect::AtPressing}},
        {"one sample beyond it", {2941, 2941, 2941}, {0, 1, 2}, {Expect::NotAccurate}},
        {"the same pressing, as plain as ever", {0, 0, 0}, {0, 1, 2}, {Expect::Plain}},
        {"one track alone at an offset, no other there",
         {0, 667, 0},
         {0, 1, 2},
         {Expect::Plain, Expect::NotAccurate, Expect::Plain}},
        {"one track ripped, sector 450 of the others witnesses",
         {667, 667, 667},
         {1},
         {Expect::AtPressing}},
        {"one track ripped, the others' sector 450 elsewhere",
         {0, 667, 0},
         {1},
         {Expect::NotAccurate}},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::HttpServer server;
        servePressing(server, c.shifts);
        if (run++ == 0)
            startWith({image_.sheet});
        else
            ASSERT_EQ(app::BuildMainWindow(*window_), app::BuildResult::Opened);
        ASSERT_EQ(rip(c.rows, "WAV - Wave"), app::AfterStartRip::Rebuild);
        const std::string text = report();
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            const int row = c.rows[i];
            const Expect expect = c.expect[std::min(i, c.expect.size() - 1)];
            EXPECT_NE(trackBlock(text, "Track", row + 1).find(verdictLines(expect, c.shifts[1])),
                      std::string::npos)
                << text;
            expectTrackAsOnDisc(row);
        }
        for (const auto& entry : fs::directory_iterator(out_.path()))
            fs::remove(entry.path());
    }
}

TEST_F(PressingRun, AGermanReportNamesThePressingOffsetInGerman) {
    environment_.set("LANG", "de_DE.UTF-8");
    test_support::HttpServer server;
    servePressing(server, {-1234, -1234, -1234});
    startWith({image_.sheet});
    ASSERT_EQ(rip({2}, "WAV - Wave"), app::AfterStartRip::Rebuild);
    const std::string block = trackBlock(report(), "Titel", 3);
    EXPECT_NE(block.find("  AccurateRip: korrekt (Vertrauen 9) bei Pressungsversatz -1234\n"
                         "  CTDB: korrekt (Vertrauen 40) bei Pressungsversatz -1234\n"),
              std::string::npos)
        << report();
}

// On a drive with a read offset of its own, the samples beyond a track's
// ends come from the disc corrected as the track was.
class PressingDrive : public PressingFixture {
  protected:
    void SetUp() override {
        if (!std::getenv("VELUNOR_SIMULATED_DRIVES"))
            GTEST_SKIP() << "run through CTest, which describes the simulated drive";
        writeDisc(fs::current_path() / "disc.cue");
        server_.answer("/ar/DriveOffsets.bin",
                       HttpReply::withBody(driveOffsetRecord("ACME - RIPPER52X", driveOffset())));
    }

    // The number after "offset=" in the drive's options.
    static int driveOffset() {
        const std::string drives = std::getenv("VELUNOR_SIMULATED_DRIVES");
        const auto at = drives.find("offset=");
        return at == std::string::npos ? 0 : std::stoi(drives.substr(at + 7));
    }

    void ripsAtThePressingsOffset(const std::vector<int>& rows) {
        servePressing(server_, {-1234, -1234, -1234});
        startWith({});
        ASSERT_EQ(rip(rows, "WAV - Wave"), app::AfterStartRip::Rebuild);
        const std::string text = report();
        EXPECT_NE(text.find("Read offset correction: " + signedText(driveOffset()) +
                            " samples (from AccurateRip's drive list)\n"),
                  std::string::npos)
            << text;
        for (const int row : rows) {
            EXPECT_NE(
                trackBlock(text, "Track", row + 1).find(verdictLines(Expect::AtPressing, -1234)),
                std::string::npos)
                << text;
            expectTrackAsOnDisc(row, driveOffset());
        }
    }

    test_support::HttpServer server_;
};

TEST_F(PressingDrive, EveryTrackOfAnotherPressingFromADrive) {
    ripsAtThePressingsOffset({0, 1, 2});
}

TEST_F(PressingDrive, OneTrackOfAnotherPressingFromADrive) {
    ripsAtThePressingsOffset({1});
}

} // namespace
} // namespace velunor::pipeline
