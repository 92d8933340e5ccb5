#include "drives/cd_audio_service.h"
#include "tests/support/image_drives.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace velunor::drives {
namespace {

namespace fs = std::filesystem;
using fixtures::CueEncoding;
using fixtures::DiscSpec;
using fixtures::TrackKind;
using fixtures::TrackSpec;
using platform::CdText;
using platform::DiscFacts;
using platform::DiscTrackFacts;

// One line per fact, so that a difference shows where it is.
std::string describe(const DiscFacts& facts) {
    std::ostringstream out;
    out << "album: [" << facts.album.title << "] [" << facts.album.performer << "]\n"
        << "catalogue number: [" << facts.catalogNumber << "]\n"
        << "disc ID: [" << facts.discId << "]\n";
    for (const DiscTrackFacts& track : facts.tracks)
        out << "track " << track.number << ": [" << track.text.title << "] ["
            << track.text.performer << "] [" << track.isrc << "]\n";
    return out.str();
}

// What the drive D: holding `sheet` says about its disc.
std::optional<DiscFacts> factsOf(const test_support::TempDir& dir, const fs::path& sheet) {
    CdAudioService service(test_support::imageSources(dir, {sheet}));
    if (service.OpenAllDrives() != 1)
        return std::nullopt;
    service.SelectDrive(0);
    return service.ReadDiscFacts();
}

// Tracks 1..n, nothing said about them.
std::vector<DiscTrackFacts> silentTracks(int count) {
    std::vector<DiscTrackFacts> tracks;
    for (int number = 1; number <= count; ++number)
        tracks.push_back(DiscTrackFacts{number, {}, {}});
    return tracks;
}

// Disc IDs of the tables below, worked out apart from libdiscid with
// python3: SHA-1 over "%02X%02X" of the first and last track and "%08X" of
// the lead-out and 99 track offsets (LSN + 150, zeros past the last track),
// then base64 with "+/=" written "._-", as MusicBrainz's "Disc ID
// Calculation" describes it.
constexpr const char* kThreeTrackId = "p.KcQ194CXba10Hap.8pDqJ.o6k-"; // 1..3: 150 250 275, 301
constexpr const char* kEnhancedId = "Xo.oyGidUUwxJWxcjHC99xYyi0Y-";   // 1..2: 150 12150, 12750
constexpr const char* kDataFirstId = "E7yVAv_OxUltMZ8OeYIA_iDaioU-";  // 1..3: 150 450 550, 575

// Audio tracks of 100, 25 and 26 sectors, no pregaps.
DiscSpec threeTracks(CueEncoding encoding = CueEncoding::Latin1) {
    DiscSpec spec{{{100}, {25}, {26}}};
    spec.cueEncoding = encoding;
    return spec;
}

DiscSpec withUmlauts(CueEncoding encoding) {
    DiscSpec spec = threeTracks(encoding);
    spec.title = "Gr\u00fc\u00dfe aus K\u00f6ln";
    spec.performer = "Die \u00c4rzte";
    spec.tracks[0].title = "\u00dcber den Wolken";
    spec.tracks[0].performer = "J\u00fcrgen Stra\u00df";
    spec.tracks[2].title = "\u00e4\u00f6\u00fc\u00df \u00c4\u00d6\u00dc";
    return spec;
}

DiscFacts umlautFacts() {
    DiscFacts facts{
        {"Gr\u00fc\u00dfe aus K\u00f6ln", "Die \u00c4rzte"}, "", kThreeTrackId, silentTracks(3)};
    facts.tracks[0].text = {"\u00dcber den Wolken", "J\u00fcrgen Stra\u00df"};
    facts.tracks[2].text.title = "\u00e4\u00f6\u00fc\u00df \u00c4\u00d6\u00dc";
    return facts;
}

// Characters that mean something to a shell or cmd.exe, and spaces at the
// ends, which the sheet keeps inside its quotes.
constexpr const char* kHostile = " & % ^ > | ! ' AC/DC < $HOME `x` ";

DiscSpec withHostileText(CueEncoding encoding) {
    DiscSpec spec = threeTracks(encoding);
    spec.title = kHostile;
    spec.tracks[1].title = "100% \u00fc & 'n' ^ |";
    spec.tracks[1].performer = "!!";
    return spec;
}

DiscFacts hostileFacts() {
    DiscFacts facts{{kHostile, ""}, "", kThreeTrackId, silentTracks(3)};
    facts.tracks[1].text = {"100% \u00fc & 'n' ^ |", "!!"};
    return facts;
}

TEST(DiscFacts, ImagesTellTheirCdTextCodesAndDiscIdAsTheSheetHasThem) {
    struct Case {
        const char* what;
        DiscSpec spec;
        DiscFacts expected;
        bool sparse = false; // the bin holds zeros, for discs too long to write
    };
    DiscSpec someTracks = threeTracks();
    someTracks.tracks[1].title = "Only a title";
    DiscFacts someTracksFacts{{}, "", kThreeTrackId, silentTracks(3)};
    someTracksFacts.tracks[1].text.title = "Only a title";

    DiscSpec codes = threeTracks();
    codes.catalog = "4006381333931";
    codes.tracks[0].isrc = "DEABC2600001";
    codes.tracks[2].isrc = "USXYZ9912345";
    DiscFacts codesFacts{{}, "4006381333931", kThreeTrackId, silentTracks(3)};
    codesFacts.tracks[0].isrc = "DEABC2600001";
    codesFacts.tracks[2].isrc = "USXYZ9912345";

    DiscSpec beyondLatin1 = threeTracks(CueEncoding::Utf8);
    beyondLatin1.title = "5 \u20ac \U0001F3B5 \u0395\u03bb\u03bb\u03ac\u03b4\u03b1";
    DiscFacts beyondLatin1Facts{{beyondLatin1.title, ""}, "", kThreeTrackId, silentTracks(3)};

    // A Latin-1 title that starts like a two-byte UTF-8 sequence but is
    // none: "\u00c3 " stays as it is.
    DiscSpec latin1LookAlike = threeTracks();
    latin1LookAlike.title = "\u00c3 la carte \u00a9";
    DiscFacts latin1LookAlikeFacts{{latin1LookAlike.title, ""}, "", kThreeTrackId, silentTracks(3)};

    // An enhanced CD: the data track's start less 11400 frames stands for
    // the audio session's lead-out, so the ID is that of the audio alone
    // (tracks of 12000 and 600 sectors).
    DiscSpec dataLast{{{12000, 0, TrackKind::Audio, "Eins"},
                       {12000, 0, TrackKind::Audio, "Zwei"},
                       {300, 0, TrackKind::Data}}};
    dataLast.title = "Enhanced";
    DiscFacts dataLastFacts{{"Enhanced", ""}, "", kEnhancedId, silentTracks(3)};
    dataLastFacts.tracks[0].text.title = "Eins";
    dataLastFacts.tracks[1].text.title = "Zwei";
    const DiscSpec audioSessionOnly{{{12000}, {600}}};
    const DiscFacts audioSessionOnlyFacts{{}, "", kEnhancedId, silentTracks(2)};

    // Mixed mode: the data track stays in, as MusicBrainz expects discs to
    // begin at track 1.
    DiscSpec dataFirst{{{300, 0, TrackKind::Data}, {100, 0, TrackKind::Audio, "", "P"}, {25}}};
    DiscFacts dataFirstFacts{{}, "", kDataFirstId, silentTracks(3)};
    dataFirstFacts.tracks[1].text.performer = "P";

    // The audio CD of MusicBrainz's "Disc ID Calculation" documentation,
    // with the ID published there.
    const DiscSpec documented{{{15213}, {16951}, {14278}, {16822}, {17075}, {14973}}};
    const DiscFacts documentedFacts{{}, "", "49HHV7Eb8UKF3aQiNmu1GR8vKTY-", silentTracks(6)};

    // A data track right behind the audio leaves no room for a second
    // session's lead-out: there is no disc ID to give, and none is made up.
    const DiscSpec dataTooClose{{{100}, {25}, {300, 0, TrackKind::Data}}};
    const DiscFacts dataTooCloseFacts{{}, "", "", silentTracks(3)};

    const Case cases[] = {
        {"no CD-Text or codes at all", threeTracks(), {{}, "", kThreeTrackId, silentTracks(3)}},
        {"umlauts in a Latin-1 sheet", withUmlauts(CueEncoding::Latin1), umlautFacts()},
        {"umlauts in a UTF-8 sheet", withUmlauts(CueEncoding::Utf8), umlautFacts()},
        {"characters beyond Latin-1 in a UTF-8 sheet", beyondLatin1, beyondLatin1Facts},
        {"a Latin-1 text that only looks like UTF-8", latin1LookAlike, latin1LookAlikeFacts},
        {"hostile characters in a Latin-1 sheet", withHostileText(CueEncoding::Latin1),
         hostileFacts()},
        {"hostile characters in a UTF-8 sheet", withHostileText(CueEncoding::Utf8), hostileFacts()},
        {"CD-Text on one track only", someTracks, someTracksFacts},
        {"a catalogue number and ISRCs", codes, codesFacts},
        {"a data track last", dataLast, dataLastFacts, true},
        {"the audio session of that disc alone", audioSessionOnly, audioSessionOnlyFacts, true},
        {"a data track first", dataFirst, dataFirstFacts},
        {"MusicBrainz's documented disc", documented, documentedFacts, true},
        {"a data track too close behind the audio", dataTooClose, dataTooCloseFacts},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::TempDir dir;
        const fs::path sheet = dir / "disc.cue";
        if (c.sparse)
            test_support::writeSparseDisc(sheet, c.spec);
        else
            fixtures::writeDiscImage(sheet, c.spec);
        const auto facts = factsOf(dir, sheet);
        ASSERT_TRUE(facts.has_value());
        EXPECT_EQ(describe(*facts), describe(c.expected));
    }
}

// Written by hand: libcdio takes any word after ISRC, and a catalogue
// number of thirteen zeros is how drives say there is none.
TEST(DiscFacts, CodesThatAreNoCodesStayEmpty) {
    test_support::TempDir dir;
    const fs::path sheet = dir / "disc.cue";
    fixtures::writeDiscImage(sheet, threeTracks());
    std::ofstream(sheet) << "CATALOG 0000000000000\n"
                            "FILE \"disc.bin\" BINARY\n"
                            "  TRACK 01 AUDIO\n"
                            "    ISRC deabc2600001\n"
                            "    INDEX 01 00:00:00\n"
                            "  TRACK 02 AUDIO\n"
                            "    ISRC DE-ABC-26-00001\n"
                            "    INDEX 01 00:01:25\n"
                            "  TRACK 03 AUDIO\n"
                            "    ISRC 000000000000\n"
                            "    INDEX 01 00:01:50\n";
    const auto facts = factsOf(dir, sheet);
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(describe(*facts), describe(DiscFacts{{}, "", kThreeTrackId, silentTracks(3)}));
}

TEST(DiscFacts, NoDiscHasNoFactsAndADataDiscHasNoDiscId) {
    test_support::TempDir dir;
    EXPECT_EQ(factsOf(dir, dir / "absent.cue"), std::nullopt);

    const fs::path sheet = dir / "data.cue";
    fixtures::writeDiscImage(sheet, DiscSpec{{{40, 0, TrackKind::Data}}});
    const auto facts = factsOf(dir, sheet);
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(describe(*facts), describe(DiscFacts{{}, "", "", silentTracks(1)}));
}

} // namespace
} // namespace velunor::drives
