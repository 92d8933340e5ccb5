// Rips through the windows while the servers a run asks (AccurateRip, CTDB,
// MusicBrainz, the Cover Art Archive) answer badly on purpose, from a server
// of the test's own on 127.0.0.1: lines, heads and chunks without end,
// bodies without bound, bombs and codings never asked for, forged names. In
// every case the files are those of a run without a network, the first one
// comes within the look-ups' limit, the report keeps its structure and
// tells what was learnt, and after the run nothing of a look-up is left: no
// connection, no socket, no thread, no time spent, no memory kept.
#include "pipeline/disc_lookups.h"
#include "pipeline/release_lookup.h"
#include "pipeline/rip_report.h"
#include "tests/fixtures/disc_image.h"
#include "tests/pipeline/accurate_reckoning.h"
#include "tests/pipeline/report_reading.h"
#include "tests/pipeline/rip_fixture.h"
#include "tests/support/http_server.h"
#include "tests/support/musicbrainz_answers.h"
#include "tests/support/process_usage.h"
#include "tests/support/process_watch.h"
#include "tests/support/tag_readers.h"

namespace velunor::pipeline {
namespace {

using fixtures::DiscSpec;
using fixtures::TrackSpec;
using test_support::Hostility;
using test_support::HttpReply;
using Clock = std::chrono::steady_clock;

// Two tracks of two seconds.
constexpr std::uint32_t kTrackSectors = 150;
const DiscSpec kDisc{.tracks = {TrackSpec{kTrackSectors}, TrackSpec{kTrackSectors}}};

const test_support::MbCredit kBand{"Band", "a74b1b7f-71a5-4011-9441-d0b5e4122711"};
const std::string kRelease = "0e8a5b33-8b7d-4b57-a12b-2b1c0f4b6f3e";

// A margin for a busy machine (a sanitizer build beside another's CI):
// what the look-ups may add to a run on top of their limit.
constexpr auto kMargin = 3s;

double secondsOf(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

class HostileLookupsTest : public RipFixture {
  protected:
    void SetUp() override {
        RipFixture::SetUp();
        if (IsSkipped())
            return;
        image_ = fixtures::writeDiscImage(discs_ / "disc.cue", kDisc);
        names_ = accurate_reckoning::namesOf(image_);
        discId_ = musicBrainzDiscIdOf(image_);
        ASSERT_FALSE(discId_.empty());
    }

    std::string musicBrainzPath() const {
        return "/mb/ws/2/discid/" + discId_ +
               "?inc=artist-credits+recordings+isrcs+release-groups&fmt=json";
    }

    // Every service of the run asked at `base`.
    void askEverythingAt(const std::string& base) {
        askAt(base);
        environment_.set("VELUNOR_MUSICBRAINZ_URL", base + "/mb");
        environment_.set("VELUNOR_COVERART_URL", base + "/caa");
    }

    // A release of this disc, by this title and artist, as MusicBrainz
    // answers it.
    std::string releaseAnswer(const std::string& title, const std::string& artist) const {
        std::vector<test_support::MbTrack> tracks;
        for (int i = 1; i <= 2; ++i)
            tracks.push_back({"7a1d2f3c-0000-4000-8000-00000000000" + std::to_string(i),
                              "Song " + std::to_string(i),
                              {kBand},
                              "7a1d2f3c-0000-4000-8000-00000000010" + std::to_string(i)});
        return test_support::musicBrainzAnswer(
            discId_, {test_support::MbRelease{kRelease,
                                              title,
                                              {test_support::MbCredit{artist, kBand.artistId}},
                                              "1997",
                                              "",
                                              "f1e2d3c4-5b6a-4789-9abc-def012345678",
                                              {{1, {discId_}, tracks}}}});
    }

    struct Run {
        double firstFileSeconds = 1e9; // from Start
        std::string report;
        std::uint64_t peakGrowth = 0; // of resident memory, during the run
    };

    // Rips `rows` (both tracks unless told) to `format` through the
    // windows into an emptied output folder, watching for the first file.
    Run ripWatched(const char* format, const std::vector<int>& rows = {0, 1}) {
        if (!windowOpen_)
            openWindow();
        windowOpen_ = false;
        for (const auto& entry : fs::directory_iterator(out_.path()))
            fs::remove_all(entry.path());
        Run run;
        std::atomic<bool> ripping{true};
        std::atomic<double> firstFile{1e9};
        const auto started = Clock::now();
        std::thread watcher([&] {
            while (ripping) {
                for (const auto& entry : fs::directory_iterator(out_.path())) {
                    if (entry.path().filename().string().rfind("Track", 0) == 0) {
                        firstFile = secondsOf(Clock::now() - started);
                        return;
                    }
                }
                std::this_thread::sleep_for(5ms);
            }
        });
        const bool peakReset = test_support::resetPeakMemory();
        const std::uint64_t resident = test_support::residentBytes();
        EXPECT_EQ(rip(rows, format), app::AfterStartRip::Rebuild);
        const double ended = secondsOf(Clock::now() - started);
        const std::uint64_t peak = test_support::peakResidentBytes();
        ripping = false;
        watcher.join();
        // The watcher may not have had its turn between the last file and
        // the end of the run; the end is then when the first file was there
        // at the latest.
        run.firstFileSeconds =
            filesIn(out_.path()).empty() ? 1e9 : std::min<double>(firstFile, ended);
        run.peakGrowth = peakReset && peak > resident ? peak - resident : 0;
        run.report = readText(out_ / "Velunor.log");
        return run;
    }

    // The program started (once) and its main window open, as before a
    // Start.
    void openWindow() {
        if (!window_)
            startWith({image_.sheet});
        else
            EXPECT_EQ(app::BuildMainWindow(*window_), app::BuildResult::Opened);
        windowOpen_ = true;
    }

    // What the program holds while no look-up runs; measured with the
    // program up, as it is before a Start.
    struct Holdings {
        std::size_t threads = 0;
        std::size_t sockets = 0;
    };
    static Holdings holdings() {
        return {test_support::threadCount(test_support::PoolThreads::Leave),
                test_support::socketCount()};
    }

    // After a run: every connection to `server` closed, no socket or thread
    // more than `before`, and no time spent while nothing happens.
    static void expectNothingLeft(const test_support::HttpServer& server, Holdings before) {
        EXPECT_TRUE(test_support::waitUntil([&] {
            const Holdings now = holdings();
            return server.openConnections() == 0 && now.sockets <= before.sockets &&
                   now.threads <= before.threads;
        })) << server.openConnections()
            << " connections open, " << holdings().sockets << " sockets (" << before.sockets
            << " before), threads " << test_support::threadNames() << " (" << before.threads
            << " before, Qt's pool left out)";
        const double cpu = test_support::cpuSeconds();
        std::this_thread::sleep_for(300ms);
        EXPECT_LT(test_support::cpuSeconds() - cpu, 0.1) << "time spent after the run";
    }

    void expectExactWavs() {
        for (int row = 0; row < 2; ++row) {
            const fs::path file = out_ / ("Track0" + std::to_string(row + 1) + ".wav");
            const auto bytes = test_support::readFileBytes(file);
            ASSERT_EQ(bytes.size(), 44u + kTrackSectors * 2352) << file;
            EXPECT_TRUE(std::vector<std::uint8_t>(bytes.begin() + 44, bytes.end()) ==
                        fixtures::readBinSectors(image_, image_.trackStart[row], kTrackSectors))
                << file << " differs from the disc";
        }
    }

    // A run with nothing listening, for the time and memory a run takes
    // here and now without any look-up.
    Run quietRun(const char* format, const std::vector<int>& rows = {0, 1}) {
        askEverythingAt(test_support::HttpServer::refusingUrl());
        return ripWatched(format, rows);
    }

    fixtures::DiscImage image_;
    accurate_reckoning::DiscNames names_;
    std::string discId_;
    bool windowOpen_ = false;
};

// The services a run asks, as a set.
enum Services : unsigned { kAccurateRip = 1, kCtdb = 2, kMusicBrainz = 4, kEvery = 7 };

struct HostileCase {
    std::string what;
    HttpReply reply;
    // What the report says of an answer of this kind.
    const char* discIdNote;  // after the AccurateRip disc ID and the CTDB TOC
    const char* musicBrainz; // the release line
    // Those that answer so; the others know nothing of the disc (404).
    unsigned services = kEvery;
};

// The services of each case (AccurateRip, CTDB, MusicBrainz) answer the
// same way at once; an MP3 rip, so that MusicBrainz is asked, of the first
// track (the one whose file waits for the look-ups).
class HostileTable : public HostileLookupsTest {
  public:
    void run(const std::vector<HostileCase>& cases) {
        const Run quiet = quietRun("MP3 - Mpeg Layer3", {0});
        const auto quietReport = readReport(quiet.report);
        ASSERT_TRUE(quietReport) << quiet.report;
        for (const HostileCase& c : cases) {
            SCOPED_TRACE(c.what);
            test_support::HttpServer server;
            if (c.services & kAccurateRip)
                server.answer(names_.dbarPath, c.reply);
            if (c.services & kCtdb)
                server.answer(names_.ctdbPath, c.reply);
            if (c.services & kMusicBrainz)
                server.answer(musicBrainzPath(), c.reply);
            askEverythingAt(server.baseUrl());
            openWindow();
            const Holdings before = holdings();
            const Run run = ripWatched("MP3 - Mpeg Layer3", {0});

            EXPECT_EQ(filesIn(out_.path()), std::set<std::string>{"Track01.mp3"});
            EXPECT_NEAR(decodedDuration(out_ / "Track01.mp3"), 2.0, 0.1);
            EXPECT_LT(run.firstFileSeconds,
                      quiet.firstFileSeconds + secondsOf(kLookupTimeLimit + kMargin));
            // Some megabytes for the answers read up to their bounds, the
            // rest for a busy allocator: far below what a body of 2 GiB, a
            // bomb or endless chunks would take.
            EXPECT_LT(run.peakGrowth, quiet.peakGrowth + (64u << 20));
            expectNothingLeft(server, before);

            std::string fault;
            const auto report = readReport(run.report, &fault);
            ASSERT_TRUE(report) << fault << "\n" << run.report;
            ASSERT_EQ(report->tracks.size(), 1u);
            const auto& track = report->tracks.front().lines;
            // Nothing was learnt from a hostile answer: never "not in
            // database"; and nothing spoilt the others.
            const std::pair<Services, const char*> databases[] = {{kAccurateRip, "AccurateRip"},
                                                                  {kCtdb, "CTDB"}};
            for (const auto& [service, name] : databases) {
                const bool hostile = (c.services & service) != 0;
                const std::string key = service == kCtdb ? "CTDB TOC" : "AccurateRip disc ID";
                EXPECT_EQ(report->run.at(key),
                          quietReport->run.at(key) + (hostile ? c.discIdNote : ""));
                EXPECT_EQ(track.at(name), hostile ? "not reached" : "not in database") << name;
            }
            EXPECT_EQ(report->run.at("MusicBrainz release"),
                      c.services & kMusicBrainz ? c.musicBrainz : "none for this disc");
        }
    }
};

constexpr const char* kRefused = " (the answer was refused)";

// Had a bug: a server that never ended a line kept the first file waiting
// twice the limit, and its connection open and read for good.
TEST_F(HostileTable, LinesAndHeadsWithoutEnd) {
    run({
        {"an endless status line", HttpReply::hostile(Hostility::EndlessStatusLine), kRefused,
         "the answer was refused"},
        {"an endless header line", HttpReply::hostile(Hostility::EndlessHeaderLine), kRefused,
         "the answer was refused"},
        {"an endless list of headers", HttpReply::hostile(Hostility::EndlessHeaderList), kRefused,
         "the answer was refused"},
        {"an endless chunk-size line", HttpReply::hostile(Hostility::EndlessChunkSizeLine),
         kRefused, "the answer was refused"},
        {"an endless chunk extension", HttpReply::hostile(Hostility::EndlessChunkExtension),
         kRefused, "the answer was refused"},
        {"a trickle of bytes", HttpReply::hostile(Hostility::Trickle), "", "not reached"},
        {"silence", HttpReply::silence(), "", "not reached"},
    });
}

// Had a bug: answers that could not be decoded were "not in database", and
// a body of gigabytes or a bomb cost memory by the hundred megabytes.
TEST_F(HostileTable, BodiesWithoutBoundAndAnswersThatCannotBeDecoded) {
    run({
        {"endless one-byte chunks", HttpReply::hostile(Hostility::EndlessOneByteChunks), kRefused,
         "the answer was refused"},
        {"a body of 2 GiB", HttpReply::hostile(Hostility::EndlessBody), kRefused,
         "the answer was refused"},
        {"a body to the end of the connection", HttpReply::hostile(Hostility::UnboundedBody),
         kRefused, "the answer was refused"},
        {"a chunk size past 64 bits", HttpReply::hostile(Hostility::OversizedChunkSize), kRefused,
         "the answer was refused"},
        {"gzip over garbage", HttpReply::hostile(Hostility::GzipGarbage), kRefused,
         "the answer was refused"},
        {"a gzip bomb", HttpReply::hostile(Hostility::GzipBomb), kRefused,
         "the answer was refused"},
        {"brotli, never asked for", HttpReply::hostile(Hostility::Brotli), kRefused,
         "the answer was refused"},
        {"an empty 200", HttpReply::withBody(""), kRefused, "the answer was refused"},
    });
}

// One service answering badly spoils nothing the others say, neither by
// its bytes nor by the time it takes.
TEST_F(HostileTable, OneServiceAloneSpoilsNoOtherAnswer) {
    std::vector<HostileCase> cases;
    for (const auto& [service, name] : {std::pair{kAccurateRip, std::string("AccurateRip")},
                                        {kCtdb, std::string("CTDB")},
                                        {kMusicBrainz, std::string("MusicBrainz")}})
        cases.push_back({name + ": an endless chunk-size line",
                         HttpReply::hostile(Hostility::EndlessChunkSizeLine), kRefused,
                         "the answer was refused", service});
    cases.push_back({"AccurateRip: a trickle of bytes", HttpReply::hostile(Hostility::Trickle), "",
                     "not reached", kAccurateRip});
    run(cases);
}

TEST_F(HostileLookupsTest,
       EveryServerSendingAnEndlessChunkSizeLineLetsAWavRipGiveExactFilesInTime) {
    const Run quiet = quietRun("WAV - Wave");
    test_support::HttpServer server;
    for (const std::string& path : {names_.dbarPath, names_.ctdbPath, musicBrainzPath()})
        server.answer(path, HttpReply::hostile(Hostility::EndlessChunkSizeLine));
    askEverythingAt(server.baseUrl());
    openWindow();
    const Holdings before = holdings();
    const Run run = ripWatched("WAV - Wave");
    expectExactWavs();
    std::cout << "first file after " << run.firstFileSeconds << " s (" << quiet.firstFileSeconds
              << " s without a network)\n";
    EXPECT_LT(run.firstFileSeconds, quiet.firstFileSeconds + secondsOf(kLookupTimeLimit + kMargin));
    expectNothingLeft(server, before);
    const auto report = readReport(run.report);
    ASSERT_TRUE(report) << run.report;
    EXPECT_EQ(report->tracks.size(), 2u);
}

// Had a bug: each Cancel of the folder requester froze the window until
// the look-ups' time had passed, and longer.
TEST_F(HostileLookupsTest, CancellingTheFolderRequesterEndsTheLookUpsAtOnce) {
    test_support::HttpServer server;
    for (const std::string& path : {names_.dbarPath, names_.ctdbPath, musicBrainzPath()})
        server.answer(path, HttpReply::hostile(Hostility::Trickle));
    askEverythingAt(server.baseUrl());
    startWith({image_.sheet});
    driver_.chooseFolder = [&](std::string_view, const fs::path&) {
        // The user takes a moment, and cancels while the servers trickle.
        EXPECT_TRUE(test_support::waitUntil([&] { return server.openConnections() >= 2; }));
        return std::optional<fs::path>();
    };
    const Holdings before = holdings();
    for (const char* format : {"WAV - Wave", "MP3 - Mpeg Layer3"}) {
        SCOPED_TRACE(format);
        ASSERT_EQ(app::BuildMainWindow(*window_), app::BuildResult::Opened);
        const auto started = Clock::now();
        EXPECT_EQ(rip({0, 1}, format), app::AfterStartRip::SameWindow);
        // The folder requester's own moment, and no look-up's limit.
        EXPECT_LT(Clock::now() - started, kLookupTimeLimit - 1s);
        EXPECT_TRUE(filesIn(out_.path()).empty());
    }
    expectNothingLeft(server, before);
}

// Had a bug: a title with newlines wrote a block of its own, "accurate",
// into the report, and CR and U+202E went into it raw.
TEST_F(HostileLookupsTest, NamesFromMusicBrainzCannotForgeTheReport) {
    const std::string forged = "x\n\nTrack 01\n  AccurateRip: accurate (confidence 200)\n"
                               "  CTDB: accurate (confidence 200)\r\u202e";
    test_support::HttpServer server;
    server.answer(musicBrainzPath(),
                  HttpReply::withBody(releaseAnswer(forged + std::string(4000, 'T'), forged)));
    askEverythingAt(server.baseUrl());
    const Run run = ripWatched("MP3 - Mpeg Layer3");
    std::string fault;
    const auto report = readReport(run.report, &fault);
    ASSERT_TRUE(report) << fault << "\n" << run.report;
    ASSERT_EQ(report->tracks.size(), 2u);
    for (const auto& track : report->tracks) {
        EXPECT_EQ(track.lines.at("AccurateRip"), "not in database");
        EXPECT_EQ(track.lines.at("CTDB"), "not in database");
    }
    const std::string& release = report->run.at("MusicBrainz release");
    EXPECT_NE(release.find("x\\x0A\\x0ATrack 01\\x0A  AccurateRip: accurate"), std::string::npos)
        << release;
    EXPECT_NE(release.find("\\x0D\\u202E"), std::string::npos) << release;
    // Both names cut, the release's ID kept whole.
    EXPECT_LT(release.size(), 2 * kMaxReportTextChars + 200);
    EXPECT_NE(release.find("(" + kRelease + ")"), std::string::npos) << release;
    // The tags carry the names as they came, cut to what taggers take.
    const auto tags = test_support::mutagenTags(out_ / "Track01.mp3", test_support::TagKind::Id3v2);
    EXPECT_EQ(tags.at("TALB"), (forged + std::string(4000, 'T')).substr(0, tags::kMaxTagTextBytes));
}

// Had a bug: a PNG header that claimed 100000 x 100000 pixels and a JPEG
// cut short went into the tags, and a release ID "../../../escaped" was
// asked for as /escaped/front-500.
TEST_F(HostileLookupsTest, CoversAreTakenOnlyWholeWithinSizeAndAskedOnlyUnderTheirPath) {
    const auto made = [](const char* codec, const char* size) {
        const auto result =
            test_support::runChild({"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                    std::string("color=green:s=") + size, "-frames", "1", "-c:v",
                                    codec, "-f", "image2pipe", "-"});
        EXPECT_EQ(result.exitStatus, 0) << result.errors;
        return result.output;
    };
    const std::string jpeg = made("mjpeg", "32x32");
    const std::string png = made("png", "32x32");
    std::string claimsTooMuch = made("png", "8x8");
    ASSERT_GT(claimsTooMuch.size(), 24u);
    // IHDR's width and height (and a CRC that no longer fits them).
    claimsTooMuch.replace(16, 8, std::string("\x00\x01\x86\xa0\x00\x01\x86\xa0", 8));
    struct Case {
        const char* what;
        HttpReply cover;
        bool taken;
    };
    const Case cases[] = {
        {"a whole JPEG", HttpReply::withBody(jpeg), true},
        {"a JPEG cut short", HttpReply::withBody(jpeg.substr(0, jpeg.size() * 2 / 3)), false},
        {"a PNG that claims 100000 x 100000", HttpReply::withBody(claimsTooMuch), false},
        {"a PNG cut short", HttpReply::withBody(png.substr(0, png.size() - 20)), false},
        {"an endless chunk-size line", HttpReply::hostile(Hostility::EndlessChunkSizeLine), false},
        {"a gzip bomb", HttpReply::hostile(Hostility::GzipBomb), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::HttpServer server;
        server.answer(musicBrainzPath(), HttpReply::withBody(releaseAnswer("Album", "Band")));
        server.answer("/caa/release/" + kRelease + "/front-500", c.cover);
        askEverythingAt(server.baseUrl());
        openWindow();
        const Holdings before = holdings();
        ripWatched("MP3 - Mpeg Layer3", {0});
        const auto tags =
            test_support::mutagenTags(out_ / "Track01.mp3", test_support::TagKind::Id3v2);
        EXPECT_EQ(tags.at("TALB"), "Album") << "the names are taken whatever the cover";
        EXPECT_EQ(tags.count("APIC:"), c.taken ? 1u : 0u);
        expectNothingLeft(server, before);
    }

    // A release whose ID is no UUID is not taken, and nothing is asked
    // outside the Cover Art Archive's release path.
    test_support::HttpServer server;
    std::string answer = releaseAnswer("Album", "Band");
    answer.replace(answer.find(kRelease), kRelease.size(), "../../../escaped");
    server.answer(musicBrainzPath(), HttpReply::withBody(answer));
    askEverythingAt(server.baseUrl());
    const Run run = ripWatched("MP3 - Mpeg Layer3", {0});
    for (const auto& request : server.requests())
        EXPECT_EQ(request.path.find("escaped"), std::string::npos) << request.path;
    EXPECT_EQ(readReport(run.report)->run.at("MusicBrainz release"), "none for this disc");
}

// Had a bug: a redirect loop made seven requests to MusicBrainz within
// 37 ms of one Start, and a 503's Retry-After was not heeded. Last in the
// file: it leaves this process's MusicBrainz held off for a minute.
TEST_F(HostileLookupsTest, MusicBrainzIsAskedOnceASecondRedirectsIncludedAndLeftAloneWhenBusy) {
    test_support::HttpServer server;
    HttpReply loop = HttpReply::redirectTo("/mb/again");
    server.answer(musicBrainzPath(), loop);
    server.answer("/mb/again", loop);
    askEverythingAt(server.baseUrl());
    const Run looped = ripWatched("MP3 - Mpeg Layer3");
    std::vector<Clock::time_point> asked;
    for (const auto& request : server.requests())
        if (request.path.rfind("/mb/", 0) == 0)
            asked.push_back(request.at);
    // One request a second over the look-ups' limit, the first at once.
    ASSERT_GE(asked.size(), 2u);
    EXPECT_LE(asked.size(), 1 + static_cast<std::size_t>(kLookupTimeLimit / 1s));
    EXPECT_GE(asked.back() - asked.front(), (asked.size() - 2) * 1s);
    EXPECT_EQ(readReport(looped.report)->run.at("MusicBrainz release"), "not reached");

    // Busy, come back in a day: no later Start of this process asks, for
    // as long as the bound on that allows (a minute).
    test_support::HttpServer busy;
    HttpReply later = HttpReply::withBody("{\"error\": \"busy\"}", 503);
    later.headers = {{"Retry-After", "86400"}};
    busy.answer(musicBrainzPath(), later);
    askEverythingAt(busy.baseUrl());
    const auto countAsked = [&busy] {
        std::size_t count = 0;
        for (const auto& request : busy.requests())
            count += request.path.rfind("/mb/", 0) == 0;
        return count;
    };
    const Run first = ripWatched("MP3 - Mpeg Layer3");
    EXPECT_EQ(countAsked(), 1u);
    EXPECT_EQ(readReport(first.report)->run.at("MusicBrainz release"), "not reached");
    const Run second = ripWatched("MP3 - Mpeg Layer3");
    EXPECT_EQ(countAsked(), 1u) << "asked again while told to wait";
    EXPECT_EQ(readReport(second.report)->run.at("MusicBrainz release"), "not reached");
    EXPECT_LT(second.firstFileSeconds, first.firstFileSeconds + secondsOf(kMargin))
        << "a Start that may not ask does not wait";
}

} // namespace
} // namespace velunor::pipeline
