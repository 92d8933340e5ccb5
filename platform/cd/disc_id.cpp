#include "platform/cd/disc_id.h"

#include <algorithm>
#include <array>
#include <discid/discid.h>
#include <memory>

namespace velunor::platform {
namespace {

// Between an enhanced CD's audio session and its data track: the audio
// session's lead-out (6750 frames), the data session's lead-in (4500) and
// its first pregap (150).
constexpr std::int32_t kSessionGapFrames = 11400;

struct DiscIdFreer {
    void operator()(DiscId* disc) const { discid_free(disc); }
};

} // namespace

std::string musicBrainzDiscId(const DiscToc& toc) {
    const auto lastAudio =
        std::find_if(toc.tracks.rbegin(), toc.tracks.rend(),
                     [](const TocTrack& track) { return track.format == TrackFormat::Audio; });
    if (lastAudio == toc.tracks.rend())
        return {};
    const int first = toc.tracks.front().number;
    const int last = lastAudio->number;
    if (first < 1 || last > 99 || first > last)
        return {};

    // libdiscid's layout: the lead-out first, then one offset per track
    // number; numbers before the first track stay 0.
    std::array<int, 100> offsets{};
    for (const TocTrack& track : toc.tracks) {
        if (track.number >= first && track.number <= last)
            offsets[static_cast<std::size_t>(track.number)] = track.lsn + kLeadInFrames;
    }
    const auto dataAfter = lastAudio.base(); // the track after the last audio track
    offsets[0] = dataAfter != toc.tracks.end() ? dataAfter->lsn + kLeadInFrames - kSessionGapFrames
                                               : toc.leadOutLsn + kLeadInFrames;
    // libdiscid lets a track start at the lead-out itself; such a track has
    // no length and the table no meaning.
    if (offsets[0] <= offsets[static_cast<std::size_t>(last)])
        return {};

    const std::unique_ptr<DiscId, DiscIdFreer> disc(discid_new());
    if (!disc || !discid_put(disc.get(), first, last, offsets.data()))
        return {};
    // The ID lives in the handle and goes with it.
    const char* id = discid_get_id(disc.get());
    return id ? std::string(id) : std::string();
}

} // namespace velunor::platform
