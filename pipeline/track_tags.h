// What goes into a track's tags: its number and the disc's track count
// always, and whatever the disc itself says about the track and the album.
#ifndef VELUNOR_PIPELINE_TRACK_TAGS_H
#define VELUNOR_PIPELINE_TRACK_TAGS_H

#include "platform/cd/cd_audio.h"
#include "tags/tags.h"

#include <optional>

namespace velunor::pipeline {

// The tags of `track` (its number on the disc). The count is the number of
// audio tracks in the disc's table of contents: from `facts` when the disc
// could be read for them, else `tocTrackCount` (every track; 0 when that is
// unknown too). A
// track that `facts` does not list gets its number and the count only.
tags::TrackTags trackTagsOf(const std::optional<platform::DiscFacts>& facts, int tocTrackCount,
                            int track);

} // namespace velunor::pipeline

#endif
