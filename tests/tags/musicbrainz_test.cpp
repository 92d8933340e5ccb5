// MusicBrainz's answers to a disc ID look-up, read and chosen from: what a
// release of one and of several discs gives, a disc ID that several
// releases share, and answers that are not MusicBrainz's.
#include "tags/musicbrainz.h"
#include "tests/support/musicbrainz_answers.h"

#include <gtest/gtest.h>

namespace velunor::tags {
namespace {

using test_support::MbCredit;
using test_support::MbMedium;
using test_support::MbRelease;
using test_support::MbTrack;
using test_support::musicBrainzAnswer;

// Every look-up below asks for kDiscId; kOtherDisc appears only in media or answers that must not
// be taken for it.
const std::string kDiscId = "lwHl8fGzJyLXQR33ug60E8jhf4k-";
const std::string kOtherDisc = "xUp1F2NkfP8s8jaeFn_Av3jNEI4-";

// kA's name carries quotes and characters that shells and batch files treat as syntax, and its
// join phrase " feat. " is what the tests expect between kA's name and kB's name in a credit; kB's
// name is in a non-Latin script.
const MbCredit kA{"Ärzte \"%^&|", "a74b1b7f-71a5-4011-9441-d0b5e4122711", " feat. "};
const MbCredit kB{"\u5742\u672c\u9f8d\u4e00", "b10bbbfc-cf9e-42e0-be17-e2c3e1d2600d"};

// Builds count tracks numbered from 1, each credited to kB alone and with one ISRC, all IDs and
// titles built from prefix and number so a test can tell which medium's tracks came back:
// tracks(2, "two") gives "two song 1" and "two song 2".
std::vector<MbTrack> tracks(int count, const std::string& prefix) {
    std::vector<MbTrack> made;
    for (int i = 1; i <= count; ++i)
        made.push_back({prefix + "-track-" + std::to_string(i),
                        prefix + " song " + std::to_string(i),
                        {kB},
                        prefix + "-recording-" + std::to_string(i),
                        {"USRC1760783" + std::to_string(i)}});
    return made;
}

// A release's ID as MusicBrainz gives it, a UUID, made from a short name
// (up to six letters) so that the tests can tell releases apart by name.
std::string idOf(const std::string& name) {
    // Fixed UUID prefix, then the name's first six bytes as two hex digits each, padded with zero
    // bytes: "r1" ends in "7231" followed by "00000000", 36 characters in all; names that agree in
    // their first six bytes get one ID.
    std::string id = "00000000-0000-4000-8000-";
    static const char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < 6; ++i) {
        const auto byte = static_cast<unsigned char>(i < name.size() ? name[i] : 0);
        id += kHex[byte >> 4];
        id += kHex[byte & 0xF];
    }
    return id;
}

// Every release credits kA then kB, so its artist reads as kA's name, " feat. ", kB's name; the
// release group ID is name + "-group", no UUID, and the tests expect it passed through as given.
MbRelease release(const std::string& name, const std::string& title, std::vector<MbMedium> media) {
    return {idOf(name),      title,           {kA, kB},        "1997-05-21",
            "0724384260125", name + "-group", std::move(media)};
}

// Lower and upper case hex are both accepted; rejected are empty, short, one digit short or long,
// a hyphen moved, a non-hex digit, a slash, and a percent-encoded slash.
TEST(MusicBrainzAnswer, IdsAreUuidsInTheirUsualForm) {
    for (const char* id :
         {"0e8a5b33-8b7d-4b57-a12b-2b1c0f4b6f3e", "0E8A5B33-8B7D-4B57-A12B-2B1C0F4B6F3E"})
        EXPECT_TRUE(isMusicBrainzId(id)) << id;
    for (const char* id :
         {"", "r1", "../../../escaped", "0e8a5b33-8b7d-4b57-a12b-2b1c0f4b6f3",
          "0e8a5b33-8b7d-4b57-a12b-2b1c0f4b6f3e0", "0e8a5b338b7d-4b57-a12b-2b1c0f4b6f3e-",
          "0e8a5b33-8b7d-4b57-a12b-2b1c0f4b6f3g", "0e8a5b33/8b7d-4b57-a12b-2b1c0f4b6f3e",
          "0e8a5b33-8b7d-4b57-a12b-2b1c0f4b%2f"})
        EXPECT_FALSE(isMusicBrainzId(id)) << id;
}

// The second track gets two credits and two ISRCs so that the join phrase and every ISRC are
// checked to come through; the 3 passed below is the disc's track count, matching the medium.
TEST(MusicBrainzAnswer, AReleaseGivesItsNamesIdsAndTheMediumsTracks) {
    MbMedium medium{1, {kDiscId}, tracks(3, "r1")};
    medium.tracks[1].credit = {kA, kB};
    medium.tracks[1].isrcs = {"GBAYE0601498", "GBAYE0601499"};
    const auto releases = *musicBrainzReleases(
        musicBrainzAnswer(kDiscId, {release("r1", "Album \u00ab\u03a9\u00bb", {medium})}), kDiscId,
        3);
    ASSERT_EQ(releases.size(), 1u);
    const MusicBrainzRelease& r = releases[0];
    EXPECT_EQ(r.id, idOf("r1"));
    EXPECT_EQ(r.releaseGroupId, "r1-group");
    EXPECT_EQ(r.title, "Album \u00ab\u03a9\u00bb");
    EXPECT_EQ(r.artist, "Ärzte \"%^&| feat. \u5742\u672c\u9f8d\u4e00");
    EXPECT_EQ(r.artistIds, (std::vector<std::string>{kA.artistId, kB.artistId}));
    EXPECT_EQ(r.date, "1997-05-21");
    EXPECT_EQ(r.barcode, "0724384260125");
    EXPECT_EQ(r.mediumPosition, 1);
    EXPECT_EQ(r.mediumCount, 1);
    ASSERT_EQ(r.tracks.size(), 3u);
    const MusicBrainzTrack& second = r.tracks[1];
    EXPECT_EQ(second.position, 2);
    EXPECT_EQ(second.title, "r1 song 2");
    EXPECT_EQ(second.artist, "Ärzte \"%^&| feat. \u5742\u672c\u9f8d\u4e00");
    EXPECT_EQ(second.artistIds, (std::vector<std::string>{kA.artistId, kB.artistId}));
    EXPECT_EQ(second.recordingId, "r1-recording-2");
    EXPECT_EQ(second.releaseTrackId, "r1-track-2");
    EXPECT_EQ(second.isrcs, (std::vector<std::string>{"GBAYE0601498", "GBAYE0601499"}));
}

// Only medium 2 lists kDiscId, beside kOtherDisc, so its position 2 and its two tracks are taken,
// while the count 3 includes medium 3 that lists no disc at all.
TEST(MusicBrainzAnswer, TheMediumThatHoldsTheDiscGivesTheTracksOfAReleaseOfSeveralDiscs) {
    const auto releases = *musicBrainzReleases(
        musicBrainzAnswer(kDiscId, {release("set", "Box",
                                            {{1, {kOtherDisc}, tracks(5, "one")},
                                             {2, {kOtherDisc, kDiscId}, tracks(2, "two")},
                                             {3, {}, tracks(4, "three")}})}),
        kDiscId, 2);
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(releases[0].mediumPosition, 2);
    EXPECT_EQ(releases[0].mediumCount, 3);
    ASSERT_EQ(releases[0].tracks.size(), 2u);
    EXPECT_EQ(releases[0].tracks[0].title, "two song 1");
}

// "short" lists the disc but has 2 tracks where the disc has 3, so it is dropped, leaving two
// releases.
TEST(MusicBrainzAnswer, ADiscIdSharedByReleasesGivesTheOneWithTheDiscsTrackCountAndTitle) {
    const std::string answer =
        musicBrainzAnswer(kDiscId, {release("short", "First", {{1, {kDiscId}, tracks(2, "s")}}),
                                    release("first", "First", {{1, {kDiscId}, tracks(3, "f")}}),
                                    release("second", "Second", {{1, {kDiscId}, tracks(3, "t")}})});
    const auto releases = *musicBrainzReleases(answer, kDiscId, 3);
    ASSERT_EQ(releases.size(), 2u);
    struct Case {
        const char* discTitle;
        const char* chosen;
    };
    // A disc title equal to a release's title picks that release; an empty or unmatched title
    // falls back to the first release left, and "First" still gives "first" because "short" is
    // gone.
    for (const Case c : {Case{"", "first"}, Case{"Second", "second"}, Case{"First", "first"},
                         Case{"Nothing like it", "first"}}) {
        SCOPED_TRACE(c.discTitle);
        const MusicBrainzRelease* chosen = chooseRelease(releases, c.discTitle);
        ASSERT_NE(chosen, nullptr);
        EXPECT_EQ(chosen->id, idOf(c.chosen));
    }
    // An empty list gives no release at all.
    EXPECT_EQ(chooseRelease({}, "First"), nullptr);
}

TEST(MusicBrainzAnswer, WhatIsNotSuchAnAnswerOrDoesNotFitTheDiscGivesNoRelease) {
    const std::string good =
        musicBrainzAnswer(kDiscId, {release("r", "A", {{1, {kDiscId}, tracks(2, "r")}})});
    // The unchanged answer yields one release, so each failure below comes from that case's change
    // alone.
    ASSERT_EQ(musicBrainzReleases(good, kDiscId, 2)->size(), 1u);
    const std::string withDisc = "\"discs\": [{\"id\": \"" + kDiscId + "\"}]";
    struct Case {
        std::string answer;
        bool isAnswer; // a list of releases, none of which fits
    };
    // The first six cases are not a list of releases at all; the rest are lists whose media, IDs,
    // counts or discs have the wrong type or value, or that answer another disc.
    const Case cases[] = {
        {"", false},
        {"<html><body>502 Bad Gateway</body></html>", false},
        {good.substr(0, good.size() / 2), false},
        {"{\"error\": \"Not Found\", \"help\": \"For usage, please see: "
         "https://musicbrainz.org/development/mmd\"}",
         false},
        {"[]", false},
        {"{\"releases\": {}}", false},
        {"{\"releases\": [{\"id\": \"" + idOf("r") + "\", \"media\": \"CD\"}]}", true},
        {"{\"releases\": [{\"id\": 7, \"media\": [{\"track-count\": 2, " + withDisc + "}]}]}",
         true},
        {"{\"releases\": [{\"id\": \"" + idOf("r") + "\", \"media\": [{\"track-count\": \"2\", " +
             withDisc + "}]}]}",
         true},
        {"{\"releases\": [{\"id\": \"" + idOf("r") +
             "\", \"media\": [{\"track-count\": 2, \"discs\": \"" + kDiscId + "\"}]}]}",
         true},
        // Had a bug: an ID that is no UUID went into the cover's URL, out of
        // the path it was put in.
        {"{\"releases\": [{\"id\": \"../../../escaped\", \"media\": [{\"track-count\": 2, " +
             withDisc + "}]}]}",
         true},
        {"{\"releases\": [{\"id\": \"" + idOf("r") + "x\", \"media\": [{\"track-count\": 2, " +
             withDisc + "}]}]}",
         true},
        // Another disc's answer.
        {musicBrainzAnswer(kOtherDisc, {release("r", "A", {{1, {kOtherDisc}, tracks(2, "r")}})}),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.substr(0, 80));
        const auto releases = musicBrainzReleases(c.answer, kDiscId, 2);
        EXPECT_EQ(releases.has_value(), c.isAnswer);
        // value_or lets one check cover both outcomes: no answer, or an answer with no fitting
        // release.
        EXPECT_TRUE(releases.value_or(std::vector<MusicBrainzRelease>{}).empty());
    }
    // A track's field of the wrong type leaves that track out; the rest is
    // read.
    std::string odd = good;
    const std::string position = "\"position\":2";
    // rfind takes the last occurrence, the second track's position in the good answer; if the text
    // were absent, replace would throw out_of_range.
    odd.replace(odd.rfind(position), position.size(), "\"position\":\"2\"");
    const auto releases = musicBrainzReleases(odd, kDiscId, 2);
    ASSERT_EQ(releases->size(), 1u);
    // The release is still returned, with only the first track.
    EXPECT_EQ((*releases)[0].tracks.size(), 1u);
}

} // namespace
} // namespace velunor::tags
