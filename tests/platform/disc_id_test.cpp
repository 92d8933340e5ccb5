#include "platform/cd/disc_id.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace velunor::platform {
namespace {

DiscToc audioToc(const std::vector<std::int32_t>& lsns, std::int32_t leadOut) {
    DiscToc toc;
    for (std::size_t i = 0; i < lsns.size(); ++i)
        toc.tracks.push_back(TocTrack{static_cast<int>(i + 1), lsns[i], TrackFormat::Audio});
    toc.leadOutLsn = leadOut;
    return toc;
}

TEST(MusicBrainzDiscId, KnownTablesGiveTheirPublishedIds) {
    struct Case {
        const char* what;
        DiscToc toc;
        const char* id;
    };
    const Case cases[] = {
        // The audio CD of MusicBrainz's "Disc ID Calculation" documentation
        // (cdrecord -toc: LBAs 0 ... 80339, lead-out 95312), with the ID that
        // page gives for it.
        {"MusicBrainz's documentation", audioToc({0, 15213, 32164, 46442, 63264, 80339}, 95312),
         "49HHV7Eb8UKF3aQiNmu1GR8vKTY-"},
        // The 22-track table of libdiscid's own test of discid_put
        // (test/test_put.c), offsets there less the 150 frames of lead-in.
        {"libdiscid's test",
         audioToc({0,      9550,   25737,  39147,  53645,  63585,  77367,  94727,
                   107120, 123402, 135372, 148272, 161047, 174640, 191872, 205395,
                   217860, 228550, 239440, 255320, 266782, 288600},
                  303452),
         "xUp1F2NkfP8s8jaeFn_Av3jNEI4-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(musicBrainzDiscId(c.toc), c.id);
    }
}

TEST(MusicBrainzDiscId, TablesThatNameNoAudioSessionGiveNoId) {
    const DiscToc noTracks;
    DiscToc dataOnly;
    dataOnly.tracks = {{1, 0, TrackFormat::Data}};
    dataOnly.leadOutLsn = 300;
    // An enhanced CD's lead-out lies 11400 frames before its data track; on
    // this single-session image that is before the last audio track.
    DiscToc dataTooClose = audioToc({0, 100}, 425);
    dataTooClose.tracks.push_back({3, 125, TrackFormat::Data});
    const DiscToc emptyLastTrack = audioToc({0, 100}, 100);
    const DiscToc outOfOrder = audioToc({0, 200, 100}, 300);
    const DiscToc trackHundred = [] {
        DiscToc toc = audioToc({0}, 100);
        toc.tracks.front().number = 100;
        return toc;
    }();
    struct Case {
        const char* what;
        const DiscToc& toc;
    };
    const Case cases[] = {
        {"no tracks", noTracks},
        {"only a data track", dataOnly},
        {"a data track too close behind the audio", dataTooClose},
        {"a last track that starts at the lead-out", emptyLastTrack},
        {"tracks out of order", outOfOrder},
        {"a track numbered 100", trackHundred},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(musicBrainzDiscId(c.toc), "");
    }
}

} // namespace
} // namespace velunor::platform
