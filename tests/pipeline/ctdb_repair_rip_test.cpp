// Rips of a damaged disc repaired from CTDB, through the windows, from a
// simulated drive whose damage CTest describes (tests/pipeline/CMakeLists.txt:
// sectors it cannot read, `bad=`, or reads wrong alike every time,
// `misprint=`), with AccurateRip, CTDB and its syndromes file at a server of
// the test's own on 127.0.0.1. The database's entry and syndromes are
// reckoned here from the disc's true audio, as the database holds them for
// the disc as pressed.
#include "accurate/ctdb_parity.h"
#include "base/formats.h"
#include "tests/fixtures/disc_image.h"
#include "tests/pipeline/accurate_reckoning.h"
#include "tests/pipeline/report_reading.h"
#include "tests/pipeline/rip_fixture.h"
#include "tests/support/http_server.h"

#include <cstdlib>
#include <regex>

namespace velunor::pipeline {
namespace {

using fixtures::DiscSpec;
using fixtures::TrackSpec;
using test_support::HttpReply;
using namespace accurate_reckoning;

// Three tracks, 4500 sectors: 450 rows of the database's grid, a burst of
// 40 sectors (four rows) the most that 8 syndromes mend of unknown errors,
// 80 sectors of known unreadable ones. The damage lies in track 2
// (sectors 1500 to 2999).
const DiscSpec kDisc{.tracks = {TrackSpec{1500}, TrackSpec{1500}, TrackSpec{1500}}};
constexpr std::uint32_t kConfidence = 5;

std::string base64Of(const std::string& bytes) {
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        std::uint32_t group = static_cast<std::uint8_t>(bytes[at]) << 16;
        if (at + 1 < bytes.size())
            group |= static_cast<std::uint8_t>(bytes[at + 1]) << 8;
        if (at + 2 < bytes.size())
            group |= static_cast<std::uint8_t>(bytes[at + 2]);
        text += alphabet[group >> 18 & 63];
        text += alphabet[group >> 12 & 63];
        text += at + 1 < bytes.size() ? alphabet[group >> 6 & 63] : '=';
        text += at + 2 < bytes.size() ? alphabet[group & 63] : '=';
    }
    return text;
}

std::string wordsFile(const std::vector<std::uint16_t>& words) {
    std::string bytes;
    for (const std::uint16_t word : words) {
        bytes += static_cast<char>(word & 0xFF);
        bytes += static_cast<char>(word >> 8);
    }
    return bytes;
}

// The damage CTest gave the drive: the first range after "bad=" or
// "misprint=".
struct Damage {
    bool unreadable = false;
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    int offset = 0; // the drive's read offset, in samples (uncorrected here)
};

Damage driveDamage() {
    const std::string drives = std::getenv("VELUNOR_SIMULATED_DRIVES");
    Damage damage;
    std::smatch found;
    if (std::regex_search(drives, found, std::regex(R"((bad|misprint)=(\d+)-(\d+))"))) {
        damage.unreadable = found[1] == "bad";
        damage.first = static_cast<std::uint32_t>(std::stoul(found[2]));
        damage.last = static_cast<std::uint32_t>(std::stoul(found[3]));
    }
    if (std::regex_search(drives, found, std::regex(R"(offset=(-?\d+))")))
        damage.offset = std::stoi(found[1]);
    return damage;
}

// What a case expects of track 2, the damaged one.
enum class Outcome {
    Repaired,     // its file exact, the report saying so
    AsRead,       // its file as the drive read it, or none where it could not
    NotAttempted, // as AsRead; the report names the reason
};

class CtdbRepairRipTest : public RipFixture {
  protected:
    void SetUp() override {
        if (!std::getenv("VELUNOR_SIMULATED_DRIVES"))
            GTEST_SKIP() << "run through CTest, which describes the simulated drive";
        image_ = fixtures::writeDiscImage(fs::current_path() / "disc.cue", kDisc);
        disc_ = fixtures::readBinSectors(image_, 0, image_.leadOut);
        names_ = namesOf(image_);
        damage_ = driveDamage();
        reckonTheDatabase(8);
    }

    // The database's entry for the disc as pressed: its syndromes and CRC
    // over the true audio.
    void reckonTheDatabase(int npar) {
        accurate::CtdbDiscSyndromes original(disc_.size() / 4, npar);
        original.update(disc_);
        ASSERT_TRUE(original.complete());
        std::vector<std::uint16_t> words(npar * accurate::kCtdbColumns);
        std::vector<std::uint16_t> column(npar);
        for (std::uint32_t j = 0; j < accurate::kCtdbColumns; ++j) {
            original.columnSyndromes(0, j, column);
            for (int i = 0; i < npar; ++i)
                words[i * accurate::kCtdbColumns + j] = column[i];
        }
        parityFile_ = wordsFile(words);
        std::vector<std::uint16_t> column0(npar);
        original.columnSyndromes(0, 0, column0);
        std::string trackCrcs;
        for (const Reference& r : referencesOf(image_))
            trackCrcs += (trackCrcs.empty() ? "" : " ") + hex8(r.ctdb);
        ctdbAnswer_ = R"(<ctdb xmlns="http://db.cuetools.net/ns/mmd-1.0#">)"
                      R"(<entry confidence=")" +
                      std::to_string(kConfidence) + R"(" crc32=")" + hex8(original.crc()) +
                      R"(" id="7" npar=")" + std::to_string(npar) +
                      R"(" stride="5880" hasparity="/parity/7" syndrome=")" +
                      base64Of(wordsFile(column0)) + R"(" trackcrcs=")" + trackCrcs +
                      R"("/></ctdb>)";
    }

    // Both databases know the disc (or CTDB alone); the syndromes are
    // served, or refused.
    void serveTheDisc(bool parity = true, bool accurateRip = true) {
        server_.answer("/ar/DriveOffsets.bin", HttpReply::withBody(""));
        if (accurateRip)
            server_.answer(names_.dbarPath,
                           HttpReply::withBody(dbarKnowing(names_, referencesOf(image_), 9)));
        server_.answer(names_.ctdbPath, HttpReply::withBody(ctdbAnswer_));
        server_.answer("/ctdb/parity/7",
                       parity ? HttpReply::ranged(parityFile_) : HttpReply::withBody("busy", 503));
        askAt(server_.baseUrl());
    }

    // Rips the rows in the format; the report it left.
    std::string ripRows(const std::vector<int>& rows, const char* format) {
        startWith({});
        EXPECT_EQ(rip(rows, format), app::AfterStartRip::Rebuild);
        expectNothingLeftInWorkDir();
        return readText(out_ / "Velunor.log");
    }

    // A run leaves WorkDir as it found it: its payload, nothing of a track.
    void expectNothingLeftInWorkDir() const {
        for (const auto& entry : fs::directory_iterator(workDir())) {
            const std::string name = entry.path().filename().string();
            EXPECT_NE(name, base::kKeptAudioFolderName);
            EXPECT_FALSE(name.starts_with("track.")) << name;
        }
    }

    // The track as the drive gives it without a fault: the disc's bytes
    // moved by the drive's read offset, silence beyond the disc's edges.
    std::vector<std::uint8_t> trueTrack(int row) const {
        const auto first = static_cast<long long>(image_.trackStart[row]) * fixtures::kSectorBytes;
        const auto end = static_cast<long long>(image_.trackEnd(row)) * fixtures::kSectorBytes;
        std::vector<std::uint8_t> track(static_cast<std::size_t>(end - first), 0);
        for (long long at = first; at < end; ++at) {
            const long long from = at - 4LL * damage_.offset;
            if (from >= 0 && from < static_cast<long long>(disc_.size()))
                track[static_cast<std::size_t>(at - first)] = disc_[static_cast<std::size_t>(from)];
        }
        return track;
    }

    // A track's samples as its file holds them: a WAV file's after the
    // header, a FLAC file's decoded.
    static std::vector<std::uint8_t> samplesOf(const fs::path& file) {
        if (file.extension() == ".wav") {
            const auto bytes = test_support::readFileBytes(file);
            return {bytes.begin() + std::min<long>(44, static_cast<long>(bytes.size())),
                    bytes.end()};
        }
        const auto decoded =
            test_support::runChild({"/usr/bin/flac", "--silent", "--decode", "--force-raw-format",
                                    "--endian=little", "--sign=signed", "--stdout", file.string()});
        EXPECT_EQ(decoded.exitStatus, 0) << decoded.errors;
        return {decoded.output.begin(), decoded.output.end()};
    }

    // The samples of the damaged sectors that are not silence on the disc:
    // what an unreadable stretch, read as silence, has wrong.
    std::uint64_t audibleSamplesDamaged() const {
        std::uint64_t samples = 0;
        for (std::uint32_t s = damage_.first * 588; s < (damage_.last + 1) * 588; ++s)
            samples +=
                disc_[4 * s] | disc_[4 * s + 1] | disc_[4 * s + 2] | disc_[4 * s + 3] ? 1 : 0;
        return samples;
    }

    static std::optional<ReadReport::Track> trackOf(const std::string& report, int number) {
        std::string fault;
        const auto read = readReport(report, &fault);
        EXPECT_TRUE(read) << fault << "\n" << report;
        if (!read)
            return std::nullopt;
        for (const ReadReport::Track& track : read->tracks) {
            if (track.number == number)
                return track;
        }
        return std::nullopt;
    }

    // Tracks 1 and 3 go out as read and confirmed; track 2 as the case
    // says, its report block naming how the repair went (`reason` for one
    // that did not).
    void expectOutcome(const std::string& report, const char* extension, Outcome outcome,
                       const std::string& reason = {}) {
        for (int row : {0, 2}) {
            const fs::path file = out_ / ("Track0" + std::to_string(row + 1) + extension);
            if (fs::exists(file)) {
                EXPECT_TRUE(samplesOf(file) == trueTrack(row)) << file;
            }
        }
        const auto track = trackOf(report, 2);
        ASSERT_TRUE(track) << report;
        const auto line = [&](const char* key) {
            const auto at = track->lines.find(key);
            return at == track->lines.end() ? std::string() : at->second;
        };
        const fs::path file = out_ / (std::string("Track02") + extension);
        if (outcome == Outcome::Repaired) {
            ASSERT_TRUE(fs::exists(file)) << report;
            EXPECT_TRUE(samplesOf(file) == trueTrack(1)) << file << " is not the disc's track";
            if (file.extension() == ".flac") {
                // Encoded from the mended audio, and tagged as a read track is.
                const auto tags = test_support::runChild(
                    {"/usr/bin/metaflac", "--show-tag=TRACKNUMBER", file.string()});
                EXPECT_EQ(tags.output, "TRACKNUMBER=2\n") << tags.errors;
            }
            std::smatch counts;
            const std::string repair = line("Repair");
            ASSERT_TRUE(std::regex_match(
                repair, counts,
                std::regex(R"(repaired: (\d+) samples in (\d+) sectors, confirmed by CTDB )"
                           R"(\(confidence 5\))")))
                << report;
            const std::uint64_t samples = std::stoull(counts[1]);
            const std::uint64_t sectors = std::stoull(counts[2]);
            const std::uint64_t damaged = damage_.last - damage_.first + 1;
            std::cout << "repaired " << samples << " samples in " << sectors << " sectors of "
                      << damaged << " damaged\n";
            if (damage_.unreadable) {
                // Every audible sample of the unreadable sectors, and what
                // the reader could not tell from them at their edges.
                EXPECT_GE(samples, audibleSamplesDamaged()) << report;
                EXPECT_GE(sectors, damaged) << report;
                EXPECT_LE(sectors, damaged + 32) << report;
                EXPECT_EQ(line("Read"), "could not be read in places") << report;
            } else {
                // A misprint changes every sample of its sectors.
                EXPECT_EQ(samples, damaged * 588) << report;
                EXPECT_EQ(sectors, damaged) << report;
                EXPECT_EQ(line("Read"), "read twice, the reads agree") << report;
            }
            if (damage_.offset == 0) {
                EXPECT_EQ(line("CTDB"), "accurate (confidence 5)") << report;
                EXPECT_EQ(line("AccurateRip"), "accurate (confidence 9)") << report;
            }
            return;
        }
        if (!reason.empty()) {
            EXPECT_EQ(line("Repair"), "none, " + reason) << report;
        }
        if (damage_.unreadable) {
            EXPECT_FALSE(fs::exists(file)) << report;
            EXPECT_EQ(line("Read"), "could not be read, no file") << report;
        } else {
            ASSERT_TRUE(fs::exists(file)) << report;
            EXPECT_FALSE(samplesOf(file) == trueTrack(1)) << file << " was mended after all";
            EXPECT_EQ(line("CTDB"), "not accurate") << report;
        }
    }

    fixtures::DiscImage image_;
    std::vector<std::uint8_t> disc_;
    DiscNames names_;
    Damage damage_;
    // The syndromes file, npar syndromes a column.
    std::string parityFile_;
    std::string ctdbAnswer_;
    test_support::HttpServer server_;
};

// Damage that 8 syndromes mend: ~30 unreadable sectors (known erasures), or
// ~36 misprinted ones (errors the syndromes must find), in WAV and FLAC.
TEST_F(CtdbRepairRipTest, UnreadableStretchIsRepairedToTheDisc) {
    serveTheDisc();
    expectOutcome(ripRows({0, 1, 2}, "WAV - Wave"), ".wav", Outcome::Repaired);
}
TEST_F(CtdbRepairRipTest, MisprintIsRepairedToTheDisc) {
    serveTheDisc();
    expectOutcome(ripRows({0, 1, 2}, "WAV - Wave"), ".wav", Outcome::Repaired);
}
TEST_F(CtdbRepairRipTest, UnreadableStretchIsRepairedIntoFlac) {
    serveTheDisc();
    expectOutcome(ripRows({0, 1, 2}, "FLAC - Free Lossless Audio Codec"), ".flac",
                  Outcome::Repaired);
}
TEST_F(CtdbRepairRipTest, MisprintIsRepairedIntoFlac) {
    serveTheDisc();
    expectOutcome(ripRows({0, 1, 2}, "FLAC - Free Lossless Audio Codec"), ".flac",
                  Outcome::Repaired);
}

// Damage past what 8 syndromes mend: more than 8 rows unreadable, more
// than 4 rows misprinted. The track gets what it would have got without.
TEST_F(CtdbRepairRipTest, UnreadableStretchBeyondTheSyndromesIsLeftUnread) {
    serveTheDisc();
    expectOutcome(ripRows({0, 1, 2}, "WAV - Wave"), ".wav", Outcome::AsRead,
                  "the damage is beyond what CTDB can mend");
}
TEST_F(CtdbRepairRipTest, MisprintBeyondTheSyndromesKeepsItsFileAsRead) {
    serveTheDisc();
    expectOutcome(ripRows({0, 1, 2}, "WAV - Wave"), ".wav", Outcome::AsRead,
                  "the damage is beyond what CTDB can mend");
}

// No repair is tried without the whole disc, or without the syndromes; the
// run is otherwise as without repair.
TEST_F(CtdbRepairRipTest, WithoutEveryTrackNoRepairIsTried) {
    serveTheDisc();
    const std::string report = ripRows({0, 1}, "WAV - Wave");
    expectOutcome(report, ".wav", Outcome::NotAttempted, "not every track of the disc was ripped");
    EXPECT_EQ(filesIn(out_.path()), (std::set<std::string>{"Track01.wav", "Track02.wav"}));
    for (const auto& request : server_.requests())
        EXPECT_EQ(request.path.find("/parity/"), std::string::npos) << request.path;
}
TEST_F(CtdbRepairRipTest, RefusedSyndromesLeaveTheTracksAsRead) {
    serveTheDisc(false);
    const std::string report = ripRows({0, 1, 2}, "WAV - Wave");
    expectOutcome(report, ".wav", Outcome::NotAttempted, "the syndromes could not be fetched");
    EXPECT_EQ(filesIn(out_.path()),
              (std::set<std::string>{"Track01.wav", "Track02.wav", "Track03.wav"}));
}

// The close box while track 3 is read (slowly): track 2, misprinted and
// held for the repair, still gets its file as read, and nothing is left in
// WorkDir.
TEST_F(CtdbRepairRipTest, CancelKeepsTheHeldTrackAsRead) {
    serveTheDisc();
    startWith({});
    CloseBoxPresser presser([this] {
        std::error_code ignored;
        return fs::exists(workDir() / base::kKeptAudioFolderName / "02.held.wav", ignored) &&
               fs::exists(workDir() / base::kTrackWavName, ignored);
    });
    EXPECT_EQ(rip({0, 1, 2}, "WAV - Wave"), app::AfterStartRip::Rebuild);
    EXPECT_TRUE(presser.pressed());
    expectNothingLeftInWorkDir();
    EXPECT_EQ(filesIn(out_.path()), (std::set<std::string>{"Track01.wav", "Track02.wav"}));
    const auto track = trackOf(readText(out_ / "Velunor.log"), 2);
    ASSERT_TRUE(track);
    EXPECT_EQ(track->lines.at("Repair"), "none, the run was cancelled");
}

// A drive whose read offset nobody corrects (neither the drive list nor
// AccurateRip knows it): CTDB's column 0 finds where the rip lies in its
// grid, every track is held (none matches CTDB as read), and the misprint
// is mended at that place; the other tracks needed nothing.
TEST_F(CtdbRepairRipTest, UncorrectedDriveIsRepairedWhereItsRipLies) {
    serveTheDisc(true, false);
    const std::string report = ripRows({0, 1, 2}, "WAV - Wave");
    expectOutcome(report, ".wav", Outcome::Repaired);
    EXPECT_EQ(filesIn(out_.path()),
              (std::set<std::string>{"Track01.wav", "Track02.wav", "Track03.wav"}));
    for (int track : {1, 3}) {
        const auto block = trackOf(report, track);
        ASSERT_TRUE(block);
        EXPECT_EQ(block->lines.at("Repair"), "none, the track needed no mending") << report;
    }
}

// Six misprinted rows: more than 8 syndromes mend, fewer than 16. An entry
// that has 16 is asked for 8 first, then for 16, which mend the track.
TEST_F(CtdbRepairRipTest, MisprintBeyondEightSyndromesIsRepairedWithSixteen) {
    reckonTheDatabase(16);
    serveTheDisc();
    expectOutcome(ripRows({0, 1, 2}, "WAV - Wave"), ".wav", Outcome::Repaired);
    std::vector<std::string> ranges;
    for (const auto& request : server_.requests()) {
        if (request.path == "/ctdb/parity/7")
            ranges.push_back(request.headers.at("range"));
    }
    EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-188159", "bytes=0-376319"}));
}

// The close box while the held track waits for syndromes that a silent
// server never sends: the window answers at once, the held track gets its
// file as read, and nothing is left in WorkDir.
TEST_F(CtdbRepairRipTest, CancelDuringTheRepairKeepsTheHeldTrackAsRead) {
    serveTheDisc();
    server_.answer("/ctdb/parity/7", HttpReply::silence());
    startWith({});
    CloseBoxPresser presser([this] {
        return !server_.requests().empty() && server_.requests().back().path == "/ctdb/parity/7";
    });
    EXPECT_EQ(rip({0, 1, 2}, "WAV - Wave"), app::AfterStartRip::Rebuild);
    EXPECT_TRUE(presser.pressed());
    expectNothingLeftInWorkDir();
    EXPECT_EQ(filesIn(out_.path()),
              (std::set<std::string>{"Track01.wav", "Track02.wav", "Track03.wav"}));
    const auto track = trackOf(readText(out_ / "Velunor.log"), 2);
    ASSERT_TRUE(track);
    EXPECT_EQ(track->lines.at("Repair"), "none, the run was cancelled");
    expectOutcome(readText(out_ / "Velunor.log"), ".wav", Outcome::AsRead);
}

} // namespace
} // namespace velunor::pipeline
