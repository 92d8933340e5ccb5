// What goes into a track's tags: its number and the disc's track count
// always, whatever the disc itself says about the track and the album, and
// what MusicBrainz knows of the release, which comes first where both have
// a field.
#ifndef VELUNOR_PIPELINE_TRACK_TAGS_H
#define VELUNOR_PIPELINE_TRACK_TAGS_H

#include "platform/cd/cd_audio.h"
#include "tags/musicbrainz.h"
#include "tags/tags.h"

#include <optional>

namespace velunor::pipeline {

// What MusicBrainz gave for the disc, if anything.
struct ReleaseNames {
    const tags::MusicBrainzRelease* release = nullptr;
    const tags::CoverPicture* cover = nullptr;
};

// The tags of `track` (its number on the disc). The count is the number of
// audio tracks in the disc's table of contents: from `facts` when the disc
// could be read for them, else `tocTrackCount` (every track; 0 when that is
// unknown too). A track that `facts` does not list gets its number and the
// count only, and the release's names when `facts` places it among the
// audio tracks.
tags::TrackTags trackTagsOf(const std::optional<platform::DiscFacts>& facts, int tocTrackCount,
                            int track, const ReleaseNames& names = {});

} // namespace velunor::pipeline

#endif
