/*
 * Looks up a disc ID in MusicBrainz and fetches front covers for the first releases it names,
 * under one deadline shared by both rounds of requests. A process-wide pacer gives MusicBrainz
 * turns at least a second apart and honours a server's requested wait. coverPictureOf keeps only a
 * bounded, complete JPEG or PNG. ReleaseLookupInFlight hands a stoppable call of lookUpReleases
 * and an empty ReleaseLookup to LookupInFlight.
 */
#include "pipeline/release_lookup.h"

#include "platform/gui/pictures.h"
#include "platform/net/http.h"

#include <algorithm>

namespace velunor::pipeline {
namespace {

using Clock = std::chrono::steady_clock;
using Outcome = platform::HttpAnswer::Outcome;

// MusicBrainz's answer for one disc ID is a few KB; a release of many
// discs may reach some hundreds.
constexpr std::size_t kMaxReleaseAnswerBytes = 4 * 1024 * 1024;

// A passed deadline gives zero, never a negative limit.
std::chrono::milliseconds leftUntil(Clock::time_point deadline) {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

} // namespace

ReleaseAddresses releaseAddresses() {
    return {addressFrom(kMusicBrainzUrlVariable, kDefaultMusicBrainzUrl),
            addressFrom(kCoverArtUrlVariable, kDefaultCoverArtUrl)};
}

std::optional<MusicBrainzPacer::Clock::time_point>
MusicBrainzPacer::takeTurnAt(Clock::time_point now, Clock::time_point deadline) {
    std::lock_guard lock(mutex_);
    // A turn is the latest of now, the end of the hold-off, and one second after the last turn.
    // With the last turn at 10.0 s and now at 10.4 s, the turn is 11.0 s.
    Clock::time_point turn = std::max(now, notBefore_);
    if (lastTurn_)
        turn = std::max(turn, *lastTurn_ + std::chrono::seconds(1));
    // A turn past the deadline is not recorded, so it delays no later caller.
    if (turn > deadline)
        return std::nullopt;
    lastTurn_ = turn;
    return turn;
}

void MusicBrainzPacer::holdOff(Clock::time_point now, std::chrono::seconds wait) {
    std::lock_guard lock(mutex_);
    // The hold-off only grows, and one wait is capped, so a huge retry wait cannot stall lookups
    // beyond kMaxMusicBrainzHoldOff.
    notBefore_ = std::max(notBefore_, now + std::min(wait, kMaxMusicBrainzHoldOff));
}

MusicBrainzPacer& musicBrainzPacer() {
    // One pacer is shared by every lookup in the process, built on first use.
    static MusicBrainzPacer pacer;
    return pacer;
}

tags::CoverPicture coverPictureOf(std::vector<std::uint8_t> bytes) {
    const auto startsWith = [&bytes](std::initializer_list<std::uint8_t> magic) {
        // Data no longer than its marker is refused.
        return bytes.size() > magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
    };
    const char* type = startsWith({0xFF, 0xD8, 0xFF})                              ? "image/jpeg"
                       : startsWith({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}) ? "image/png"
                                                                                   : nullptr;
    // An unknown type, oversize data, or a picture platform::isWholePicture rejects gives an empty
    // picture, recognised by its empty mimeType.
    if (!type || bytes.size() > kMaxCoverBytes ||
        !platform::isWholePicture(bytes, kMaxCoverPixels, kMaxCoverPixels))
        return {};
    return {type, std::move(bytes)};
}

ReleaseLookup lookUpReleases(const std::string& discId, int trackCount,
                             const ReleaseAddresses& addresses, std::chrono::milliseconds timeLimit,
                             std::stop_token stop) {
    ReleaseLookup lookup;
    const Clock::time_point deadline = Clock::now() + timeLimit;
    // An empty ID or a count of no tracks returns without any request.
    if (discId.empty() || trackCount <= 0)
        return lookup;

    // The disc ID is letters, digits, "." "_" and "-": nothing in it needs
    // escaping in a path.
    MusicBrainzPacer& pacer = musicBrainzPacer();
    const std::string url = urlUnder(addresses.musicBrainz, "ws/2/discid/" + discId) +
                            "?inc=artist-credits+recordings+isrcs+release-groups&fmt=json";
    const auto answers = platform::httpGetAll({{url, kMaxReleaseAnswerBytes, &pacer}},
                                              leftUntil(deadline), velunorUserAgent(), stop);
    const platform::HttpAnswer& answer = answers.front();
    if (answer.outcome != Outcome::Answered) {
        lookup.end = endWithoutAnswer(answer);
        return lookup;
    }
    // A busy server asks to be left alone for a while; a 503 says nothing
    // about the disc.
    if ((answer.status == 503 || answer.status == 429) && answer.retryAfter)
        pacer.holdOff(Clock::now(), *answer.retryAfter);
    // Any status other than 200 or 404 ends the lookup: 503 as NotReached, and the rest, 429
    // included, as Refused.
    if (answer.status != 200 && answer.status != 404) {
        lookup.end = answer.status == 503 ? LookupEnd::NotReached : LookupEnd::Refused;
        return lookup;
    }
    // 404: MusicBrainz does not know the disc.
    if (answer.status == 200) {
        auto releases = tags::musicBrainzReleases(
            std::string(answer.body.begin(), answer.body.end()), discId, trackCount);
        // A 200 whose body yields no releases counts as Refused. A 404 leaves the releases empty
        // but still ends Answered.
        if (!releases) {
            lookup.end = LookupEnd::Refused;
            return lookup;
        }
        lookup.releases = std::move(*releases);
    }
    lookup.end = LookupEnd::Answered;

    // The covers of the first releases at once; the Cover Art Archive
    // answers with redirects to where the picture is kept. The release IDs
    // are UUIDs (tags::musicBrainzReleases takes no other), so nothing of
    // theirs leaves the path they are put in.
    std::vector<platform::HttpRequest> requests;
    std::vector<std::string> coverIds;
    // Takes at most kMaxCovers of the first valid releases. coverIds[i] names the release that
    // requests[i] and covers[i] belong to.
    for (std::size_t i = 0; i < lookup.releases.size() && requests.size() < kMaxCovers; ++i) {
        const std::string& id = lookup.releases[i].id;
        if (!tags::isMusicBrainzId(id))
            continue;
        requests.push_back(
            {urlUnder(addresses.coverArt, "release/" + id + "/front-500"), kMaxCoverBytes});
        coverIds.push_back(id);
    }
    if (requests.empty())
        return lookup;
    auto covers = platform::httpGetAll(requests, leftUntil(deadline), velunorUserAgent(), stop);
    // A stop request ends the loop, keeping the covers taken so far.
    for (std::size_t i = 0; i < covers.size() && !stop.stop_requested(); ++i) {
        if (covers[i].outcome != Outcome::Answered || covers[i].status != 200)
            continue;
        tags::CoverPicture picture = coverPictureOf(std::move(covers[i].body));
        if (!picture.mimeType.empty())
            lookup.covers[coverIds[i]] = std::move(picture);
    }
    return lookup;
}

ReleaseLookupInFlight::ReleaseLookupInFlight(std::string discId, int trackCount)
    : LookupInFlight(
          [discId = std::move(discId), trackCount,
           addresses = releaseAddresses()](std::stop_token stop) {
              return lookUpReleases(discId, trackCount, addresses, kLookupTimeLimit,
                                    std::move(stop));
          },
          ReleaseLookup{}) {}

} // namespace velunor::pipeline
