// Rips from a simulated drive whose disc carries no CD-Text, with
// MusicBrainz and the Cover Art Archive at a server of the test's own on
// 127.0.0.1 that answers in their documented formats: the files carry the
// release's names, IDs and cover; without an answer they are tagged as
// without MusicBrainz, and the run waits no longer than the look-ups' limit.
#include "pipeline/disc_lookups.h"
#include "tests/fixtures/disc_image.h"
#include "tests/pipeline/rip_fixture.h"
#include "tests/support/http_server.h"
#include "tests/support/musicbrainz_answers.h"
#include "tests/support/tag_readers.h"

#include <cstdlib>
#include <fstream>

namespace velunor::pipeline {
namespace {

using fixtures::DiscSpec;
using fixtures::TrackSpec;
using test_support::HttpReply;
using test_support::MbCredit;
using test_support::MbMedium;
using test_support::MbRelease;
using test_support::MbTrack;
using test_support::TagKind;
using test_support::TagMap;
using Clock = std::chrono::steady_clock;

// Three tracks of two seconds and no CD-Text, as most pressed CDs are.
const DiscSpec kDisc{.tracks = {TrackSpec{150}, TrackSpec{150}, TrackSpec{150}}};

// The third field, " & ", is what expectedFor puts between this name and the guest's on track 2.
// The name's quote, percent, caret, ampersand and pipe must reach the tags unchanged, through any
// command line the program builds.
const MbCredit kBand{"Die \u00c4rzte \"%^&|", "a74b1b7f-71a5-4011-9441-d0b5e4122711", " & "};
// Has no third field. It is credited only on track 2, after kBand.
const MbCredit kGuest{"\u5742\u672c\u9f8d\u4e00", "b10bbbfc-cf9e-42e0-be17-e2c3e1d2600d"};

// Each test gets its own server_. SetUp points the program's MusicBrainz and Cover Art look-ups at
// that server, so a test registers its answers with server_.answer before it rips.
class MusicBrainzRipTest : public RipFixture {
  protected:
    void SetUp() override {
        // Without this variable there is no simulated drive to rip from, so the test is skipped
        // rather than failed.
        if (!std::getenv("VELUNOR_SIMULATED_DRIVES"))
            GTEST_SKIP() << "run through CTest, which describes the simulated drive";
        // The disc ID is computed from the same image the drive serves. An empty ID would make
        // every look-up path meaningless, so the ASSERT stops the test there.
        image_ = fixtures::writeDiscImage(fs::current_path() / "disc.cue", kDisc);
        discId_ = musicBrainzDiscIdOf(image_);
        ASSERT_FALSE(discId_.empty());
        // Both services share one server and are told apart by the /mb and /caa prefixes. Every
        // path passed to answer must start with one of them.
        environment_.set("VELUNOR_MUSICBRAINZ_URL", server_.baseUrl() + "/mb");
        environment_.set("VELUNOR_COVERART_URL", server_.baseUrl() + "/caa");
    }

    // This is the exact path and query a look-up is expected to use. The first test counts only
    // requests equal to this string, so a change to the include list or its order changes what
    // counts as a look-up.
    std::string lookupPath() const {
        return "/mb/ws/2/discid/" + discId_ +
               "?inc=artist-credits+recordings+isrcs+release-groups&fmt=json";
    }

    // Rips `rows` of the disc to `format` through the windows; the seconds
    // it took.
    double ripTimed(const std::vector<int>& rows, const char* format) {
        // The first call starts the program. Later calls reopen the main window of the same
        // program and expect Opened, so several rips in one test share one instance.
        if (!window_)
            startWith({});
        else
            EXPECT_EQ(app::BuildMainWindow(*window_), app::BuildResult::Opened);
        // The clock starts after the window is up, so only the rip itself, look-up included, is
        // timed.
        const auto started = Clock::now();
        EXPECT_EQ(rip(rows, format), app::AfterStartRip::Rebuild);
        return std::chrono::duration<double>(Clock::now() - started).count();
    }

    fixtures::DiscImage image_;
    std::string discId_;
    test_support::HttpServer server_;
};

// The release's tracks: the second has a guest, each its own ISRC.
std::vector<MbTrack> releaseTracks(const std::string& release) {
    // Each ID is prefixed with the release's ID, so tracks of different releases stay distinct.
    // Each ISRC ends in the track number: track 2 gets the one ending in 2.
    std::vector<MbTrack> tracks;
    for (int i = 1; i <= 3; ++i)
        tracks.push_back({release + "-track-" + std::to_string(i),
                          "Lied " + std::to_string(i) + " \u05e9\u05dc\u05d5\u05dd \"%PATH%\" & ^|",
                          i == 2 ? std::vector<MbCredit>{kBand, kGuest}
                                 : std::vector<MbCredit>{MbCredit{kBand.name, kBand.artistId}},
                          release + "-recording-" + std::to_string(i),
                          {"DEA62010000" + std::to_string(i)}});
    return tracks;
}

TEST_F(MusicBrainzRipTest, KnownDiscGivesEveryFormatItsNamesAndCover) {
    // The disc ID is shared by a release whose medium has four tracks (not
    // this disc) and the two-disc set this disc is the second medium of.
    const std::string chosen = "0e8a5b33-8b7d-4b57-a12b-2b1c0f4b6f3e";
    // Medium 1 of this release carries the disc's ID too, but the fourth track added below gives
    // it four tracks against the disc's three. The program must therefore pass over it.
    MbRelease other{
        "7a1d2f3c-0000-4000-8000-000000000001",  "Andere", {kBand}, "2001", "", "group-other",
        {{1, {discId_}, releaseTracks("other")}}};
    other.media[0].tracks.push_back({"x", "x", {kBand}, "x"});
    // The matching medium is the second of two, which is why the expected tags say Disc 2/2 and
    // Track n/3 and use IDs prefixed with chosen.
    MbRelease set{
        chosen,
        "Gr\u00fc\u00dfe \u00ab\u03a9\u00bb",
        {MbCredit{kBand.name, kBand.artistId}},
        "1997-05-21",
        "4006381333931",
        "f1e2d3c4-5b6a-4789-9abc-def012345678",
        {{1, {"someOtherDiscId-"}, releaseTracks("first")}, {2, {discId_}, releaseTracks(chosen)}}};
    // The decoy release is listed first, so taking the first release would tag the files wrongly.
    server_.answer(lookupPath(),
                   HttpReply::withBody(test_support::musicBrainzAnswer(discId_, {other, set})));
    // The Cover Art Archive sends the picture from elsewhere, without
    // saying what it is.
    const auto made =
        test_support::runChild({"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                "color=green:s=32x32", "-frames", "1", "-f", "mjpeg", "-"});
    ASSERT_EQ(made.exitStatus, 0) << made.errors;
    HttpReply redirect = HttpReply::redirectTo("/pictures/front.jpg");
    // The picture is reached only by following a 307 redirect to another path.
    redirect.status = 307;
    server_.answer("/caa/release/" + chosen + "/front-500", redirect);
    HttpReply picture = HttpReply::withBody(made.output);
    // With no content type, the program has to recognise the bytes as JPEG itself. The APIC entry
    // below still expects image/jpeg.
    picture.contentType = "";
    server_.answer("/pictures/front.jpg", picture);
    const fs::path front = discs_ / "front.jpg";
    // The same bytes are written to disk so sha1sum can hash them. The first 40 characters of its
    // output, the hex digest, are what the tag readers report for the embedded picture.
    std::ofstream(front, std::ios::binary) << made.output;
    const auto sha1 = test_support::runChild({"/usr/bin/sha1sum", front.string()});

    // Three separate runs share out_. Their results are checked together below, and the server's
    // log must show three look-ups.
    ripTimed({0, 1, 2}, "MP3 - Mpeg Layer3");
    ripTimed({1}, "AAC - Advanced Audio Coding");
    ripTimed({2}, "MPC - Musepack");
    EXPECT_EQ(filesIn(out_.path()),
              (std::set<std::string>{"Track01.mp3", "Track02.mp3", "Track03.mp3", "Track02.aac",
                                     "Track03.mpc"}));

    // Field by field as mutagen reads each, the way Picard writes it.
    const auto expectedFor = [&](int track, TagKind kind) {
        const std::string n = std::to_string(track);
        // On track 2 the names are joined with the credit's " & ", but the artist IDs are joined
        // with " / ".
        const std::string artist = track == 2 ? kBand.name + " & " + kGuest.name : kBand.name;
        const std::string artistIds =
            track == 2 ? kBand.artistId + " / " + kGuest.artistId : kBand.artistId;
        const std::string title = "Lied " + n + " \u05e9\u05dc\u05d5\u05dd \"%PATH%\" & ^|";
        const std::string cover = sha1.output.substr(0, 40);
        if (kind == TagKind::Ape)
            return TagMap{{"Track", n + "/3"},
                          {"Disc", "2/2"},
                          {"Album", set.title},
                          {"Album Artist", kBand.name},
                          {"Title", title},
                          {"Artist", artist},
                          {"Year", "1997-05-21"},
                          {"ISRC", "DEA62010000" + n},
                          {"Barcode", "4006381333931"},
                          {"MUSICBRAINZ_ALBUMID", chosen},
                          {"MUSICBRAINZ_RELEASEGROUPID", set.releaseGroupId},
                          {"MUSICBRAINZ_ALBUMARTISTID", kBand.artistId},
                          {"MUSICBRAINZ_ARTISTID", artistIds},
                          {"MUSICBRAINZ_TRACKID", chosen + "-recording-" + n},
                          {"MUSICBRAINZ_RELEASETRACKID", chosen + "-track-" + n},
                          {"MUSICBRAINZ_DISCID", discId_},
                          {"Cover Art (Front)", "Cover Art (Front).jpg " + cover}};
        return TagMap{{"ID3v2", "2.4"},
                      {"TRCK", n + "/3"},
                      {"TPOS", "2/2"},
                      {"TALB", set.title},
                      {"TPE2", kBand.name},
                      {"TIT2", title},
                      {"TPE1", artist},
                      {"TDRC", "1997-05-21"},
                      {"TSRC", "DEA62010000" + n},
                      {"TXXX:BARCODE", "4006381333931"},
                      {"TXXX:MusicBrainz Album Id", chosen},
                      {"TXXX:MusicBrainz Release Group Id", set.releaseGroupId},
                      {"TXXX:MusicBrainz Album Artist Id", kBand.artistId},
                      {"TXXX:MusicBrainz Artist Id", artistIds},
                      {"UFID:http://musicbrainz.org", chosen + "-recording-" + n},
                      {"TXXX:MusicBrainz Release Track Id", chosen + "-track-" + n},
                      {"TXXX:MusicBrainz Disc Id", discId_},
                      {"APIC:", "image/jpeg 3 " + cover}};
    };
    const std::pair<const char*, int> files[] = {{"Track01.mp3", 1},
                                                 {"Track02.mp3", 2},
                                                 {"Track03.mp3", 3},
                                                 {"Track02.aac", 2},
                                                 {"Track03.mpc", 3}};
    for (const auto& [file, track] : files) {
        SCOPED_TRACE(file);
        // Only the MP3s are read as ID3v2. The AAC and Musepack files are expected to carry APE
        // tags.
        const TagKind kind = std::string(file).ends_with(".mp3") ? TagKind::Id3v2 : TagKind::Ape;
        EXPECT_EQ(test_support::mutagenTags(out_ / file, kind), expectedFor(track, kind));
        // ffprobe, as players built on ffmpeg show the names.
        const TagMap shown = test_support::ffprobeTags(out_ / file);
        const std::string title = kind == TagKind::Ape ? "Title" : "title";
        const std::string album = kind == TagKind::Ape ? "Album" : "album";
        // APE keys show up capitalised and ID3 keys in lower case. A missing key compares as an
        // empty string, so an absent tag fails the check instead of throwing.
        EXPECT_EQ(shown.count(title) ? shown.at(title) : "",
                  expectedFor(track, TagKind::Ape).at("Title"));
        EXPECT_EQ(shown.count(album) ? shown.at(album) : "", set.title);
    }

    // One look-up a run, each naming the program, and the report names
    // the release.
    int lookups = 0;
    for (const auto& request : server_.requests()) {
        if (request.path != lookupPath())
            continue;
        ++lookups;
        EXPECT_TRUE(request.headers.at("user-agent").starts_with("Velunor/"))
            << request.headers.at("user-agent");
    }
    EXPECT_EQ(lookups, 3);
    // The report checked here is Velunor[1].log. In the next test the folder is emptied before
    // each run, and there the report is Velunor.log.
    const std::string report = readText(out_ / "Velunor[1].log");
    EXPECT_NE(report.find("MusicBrainz release: " + kBand.name + " \u2013 " + set.title + " (" +
                          chosen + ")\n"),
              std::string::npos)
        << report;
}

TEST_F(MusicBrainzRipTest, WithoutAUsableAnswerTheFilesAreTaggedAsWithoutMusicBrainz) {
    // This valid answer serves only as the source of the cut-JSON case, which sends its first
    // half.
    const std::string good = test_support::musicBrainzAnswer(
        discId_,
        {MbRelease{"r", "Album", {kBand}, "1997", "", "g", {{1, {discId_}, releaseTracks("r")}}}});
    // A 503 rate-limit answer with Retry-After. It is expected to count as not reached, like a
    // server that does not answer.
    HttpReply busy = HttpReply::withBody(
        "{\"error\": \"Your requests are exceeding the allowable rate limit.\"}", 503);
    busy.headers = {{"Retry-After", "2"}};
    struct Case {
        const char* what;
        std::optional<HttpReply> reply;
        const char* reportLine;
    };
    // Each case pairs the server's behaviour with the line the report must give. Badly typed
    // fields count as no release for the disc, while HTML and cut JSON count as refused answers.
    const Case cases[] = {
        {"nothing listens", std::nullopt, "not reached"},
        {"the disc is not known", HttpReply::withBody("{\"error\": \"Not Found\"}", 404),
         "none for this disc"},
        {"an HTML page", HttpReply::withBody("<html><body>maintenance</body></html>"),
         "the answer was refused"},
        {"cut JSON", HttpReply::withBody(good.substr(0, good.size() / 2)),
         "the answer was refused"},
        {"fields of other types",
         HttpReply::withBody("{\"releases\": [{\"id\": \"r\", \"media\": [{\"position\": \"1\", "
                             "\"track-count\": \"3\", \"discs\": {}}]}]}"),
         "none for this disc"},
        {"busy", busy, "not reached"},
        {"a silent server", HttpReply::silence(), "not reached"},
    };
    // ffprobe must show exactly these two tags: the track number and the disc ID, with no names
    // from any release.
    const TagMap asWithout{{"track", "1/3"}, {"MusicBrainz Disc Id", discId_}};
    // quickest includes the current case, so the first case compares against itself and gets a
    // difference of zero.
    double quickest = 1e9;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh server for each case, so no earlier case's answer carries over. The
        // nothing-listens case instead points at an address that refuses connections.
        test_support::HttpServer server;
        if (c.reply) {
            server.answer(lookupPath(), *c.reply);
            environment_.set("VELUNOR_MUSICBRAINZ_URL", server.baseUrl() + "/mb");
        } else {
            environment_.set("VELUNOR_MUSICBRAINZ_URL", test_support::HttpServer::refusingUrl());
        }
        // Emptying out_ keeps the report named Velunor.log and keeps a file from an earlier case
        // from satisfying the check for this one.
        fs::remove_all(out_.path());
        fs::create_directory(out_.path());
        // For example, if quickest is 4.0 s, a case must take less than 4.0 s plus the look-up
        // limit plus 3 s.
        const double seconds = ripTimed({0}, "MP3 - Mpeg Layer3");
        quickest = std::min(quickest, seconds);
        ASSERT_TRUE(fs::exists(out_ / "Track01.mp3"));
        EXPECT_EQ(test_support::ffprobeTags(out_ / "Track01.mp3"), asWithout);
        const std::string report = readText(out_ / "Velunor.log");
        EXPECT_NE(report.find(std::string("MusicBrainz release: ") + c.reportLine + "\n"),
                  std::string::npos)
            << report;
        // No answer holds the run up past the look-ups' limit; beyond it, the
        // rips' own times vary by a few seconds on a busy machine.
        EXPECT_LT(seconds - quickest,
                  std::chrono::duration<double>(kLookupTimeLimit).count() + 3.0);
    }
}

} // namespace
} // namespace velunor::pipeline
