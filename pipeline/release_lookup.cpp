#include "pipeline/release_lookup.h"

#include "platform/net/http.h"

#include <algorithm>
#include <mutex>
#include <thread>

namespace velunor::pipeline {
namespace {

using Clock = std::chrono::steady_clock;
using Outcome = platform::HttpAnswer::Outcome;

// MusicBrainz's answer for one disc ID is a few KB; a release of many
// discs may reach some hundreds.
constexpr std::size_t kMaxReleaseAnswerBytes = 4 * 1024 * 1024;

// Waits until a second has passed since this process's last request to
// MusicBrainz, or gives up (false) when that would pass `deadline`.
bool waitForMusicBrainzTurn(Clock::time_point deadline) {
    static std::mutex mutex;
    static std::optional<Clock::time_point> last;
    std::unique_lock lock(mutex);
    const Clock::time_point turn = last ? *last + std::chrono::seconds(1) : Clock::now();
    if (turn > deadline)
        return false;
    std::this_thread::sleep_until(turn);
    last = Clock::now();
    return true;
}

std::chrono::milliseconds leftUntil(Clock::time_point deadline) {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

} // namespace

ReleaseAddresses releaseAddresses() {
    return {addressFrom(kMusicBrainzUrlVariable, kDefaultMusicBrainzUrl),
            addressFrom(kCoverArtUrlVariable, kDefaultCoverArtUrl)};
}

tags::CoverPicture coverPictureOf(std::vector<std::uint8_t> bytes) {
    const auto startsWith = [&bytes](std::initializer_list<std::uint8_t> magic) {
        return bytes.size() > magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
    };
    if (startsWith({0xFF, 0xD8, 0xFF}))
        return {"image/jpeg", std::move(bytes)};
    if (startsWith({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}))
        return {"image/png", std::move(bytes)};
    return {};
}

ReleaseLookup lookUpReleases(const std::string& discId, int trackCount,
                             const ReleaseAddresses& addresses,
                             std::chrono::milliseconds timeLimit) {
    ReleaseLookup lookup;
    const Clock::time_point deadline = Clock::now() + timeLimit;
    if (discId.empty() || trackCount <= 0 || !waitForMusicBrainzTurn(deadline))
        return lookup;

    // The disc ID is letters, digits, "." "_" and "-": nothing in it needs
    // escaping in a path.
    const std::string url = urlUnder(addresses.musicBrainz, "ws/2/discid/" + discId) +
                            "?inc=artist-credits+recordings+isrcs+release-groups&fmt=json";
    const auto answers = platform::httpGetAll({{url, kMaxReleaseAnswerBytes}}, leftUntil(deadline),
                                              velunorUserAgent());
    const platform::HttpAnswer& answer = answers.front();
    if (answer.outcome == Outcome::TooLarge ||
        (answer.outcome == Outcome::Answered && answer.status != 200 && answer.status != 404)) {
        lookup.end = answer.status == 503 ? LookupEnd::NotReached : LookupEnd::Refused;
        return lookup;
    }
    if (answer.outcome != Outcome::Answered)
        return lookup;
    // 404: MusicBrainz does not know the disc.
    if (answer.status == 200) {
        auto releases = tags::musicBrainzReleases(
            std::string(answer.body.begin(), answer.body.end()), discId, trackCount);
        if (!releases) {
            lookup.end = LookupEnd::Refused;
            return lookup;
        }
        lookup.releases = std::move(*releases);
    }
    lookup.end = LookupEnd::Answered;

    // The covers of the first releases at once; the Cover Art Archive
    // answers with redirects to where the picture is kept.
    std::vector<platform::HttpRequest> requests;
    for (std::size_t i = 0; i < lookup.releases.size() && i < kMaxCovers; ++i)
        requests.push_back(
            {urlUnder(addresses.coverArt, "release/" + lookup.releases[i].id + "/front-500"),
             kMaxCoverBytes});
    if (requests.empty())
        return lookup;
    auto covers = platform::httpGetAll(requests, leftUntil(deadline), velunorUserAgent());
    for (std::size_t i = 0; i < covers.size(); ++i) {
        if (covers[i].outcome != Outcome::Answered || covers[i].status != 200)
            continue;
        tags::CoverPicture picture = coverPictureOf(std::move(covers[i].body));
        if (!picture.mimeType.empty())
            lookup.covers[lookup.releases[i].id] = std::move(picture);
    }
    return lookup;
}

ReleaseLookupInFlight::ReleaseLookupInFlight(std::string discId, int trackCount)
    : LookupInFlight(
          [discId = std::move(discId), trackCount, addresses = releaseAddresses()] {
              return lookUpReleases(discId, trackCount, addresses, kLookupTimeLimit);
          },
          ReleaseLookup{}) {}

} // namespace velunor::pipeline
