// The names of a disc that carries none of its own: MusicBrainz is asked by
// the disc ID when a run starts (while the folder requester is shown), and
// the Cover Art Archive for the front cover of the releases that fit. Both
// under the look-ups' time limit, so that no answer, a slow one or one that
// is not MusicBrainz's costs the run that long at the most; the tags are
// then what the disc itself says.
//
// The addresses come from VELUNOR_MUSICBRAINZ_URL and VELUNOR_COVERART_URL,
// with the services' own as defaults; tests point them at 127.0.0.1. One
// look-up at MusicBrainz a run, and never two requests within a second of
// each other in one process, redirects included, as MusicBrainz asks of
// its clients; after a 503 with Retry-After, none until that has passed
// (a minute at the most). Only a release ID that is a UUID goes into a
// URL; a cover goes into the tags only when it decodes whole, within
// 4096 x 4096 pixels and 4 MiB.
#ifndef VELUNOR_PIPELINE_RELEASE_LOOKUP_H
#define VELUNOR_PIPELINE_RELEASE_LOOKUP_H

#include "pipeline/disc_lookups.h"
#include "platform/net/http.h"
#include "tags/musicbrainz.h"
#include "tags/tags.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace velunor::pipeline {

inline constexpr const char* kMusicBrainzUrlVariable = "VELUNOR_MUSICBRAINZ_URL";
inline constexpr const char* kCoverArtUrlVariable = "VELUNOR_COVERART_URL";
inline constexpr const char* kDefaultMusicBrainzUrl = "https://musicbrainz.org";
inline constexpr const char* kDefaultCoverArtUrl = "https://coverartarchive.org";

// A front cover of 500 pixels is some 100 KB; anything past this is no cover.
inline constexpr std::size_t kMaxCoverBytes = 4 * 1024 * 1024;
inline constexpr int kMaxCoverPixels = 4096; // wide and high
// The longest wait a Retry-After of MusicBrainz's imposes.
inline constexpr std::chrono::seconds kMaxMusicBrainzHoldOff{60};
// Covers fetched at the most, for the first releases that fit the disc.
inline constexpr std::size_t kMaxCovers = 4;

struct ReleaseAddresses {
    std::string musicBrainz;
    std::string coverArt;
};

// From the environment; an empty or unset variable gives the default.
ReleaseAddresses releaseAddresses();

struct ReleaseLookup {
    LookupEnd end = LookupEnd::NotReached;
    // The releases that fit the disc, in MusicBrainz's order.
    std::vector<tags::MusicBrainzRelease> releases;
    std::map<std::string, tags::CoverPicture> covers; // by release ID
};

// The pace of MusicBrainz's requests in one process: a turn a second at the
// most, and none before a hold-off a busy answer asked for has passed. Any
// thread.
class MusicBrainzPacer : public platform::RequestPacer {
  public:
    std::optional<Clock::time_point> takeTurn(Clock::time_point deadline) override {
        return takeTurnAt(Clock::now(), deadline);
    }
    std::optional<Clock::time_point> takeTurnAt(Clock::time_point now, Clock::time_point deadline);
    // No turn before `now` + `wait`, or kMaxMusicBrainzHoldOff at the most.
    void holdOff(Clock::time_point now, std::chrono::seconds wait);

  private:
    std::mutex mutex_;
    std::optional<Clock::time_point> lastTurn_;
    Clock::time_point notBefore_{};
};

// The process's pacer of requests to MusicBrainz.
MusicBrainzPacer& musicBrainzPacer();

// A picture's bytes as a cover: JPEG or PNG as their first bytes say (the
// content type of an answer may be missing or wrong), when they decode
// whole within kMaxCoverPixels either way; no picture for anything else.
tags::CoverPicture coverPictureOf(std::vector<std::uint8_t> bytes);

// Blocking, bounded by `timeLimit`; call it off the main thread. Any thread
// once the QApplication exists. A stop ends it at once, as if the time
// limit had passed.
ReleaseLookup lookUpReleases(const std::string& discId, int trackCount,
                             const ReleaseAddresses& addresses, std::chrono::milliseconds timeLimit,
                             std::stop_token stop = {});

// The look-up of one run, started when the run starts and taken when the
// first track is tagged.
class ReleaseLookupInFlight : public LookupInFlight<ReleaseLookup> {
  public:
    ReleaseLookupInFlight(std::string discId, int trackCount);
};

} // namespace velunor::pipeline

#endif
