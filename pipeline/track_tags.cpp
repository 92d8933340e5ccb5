#include "pipeline/track_tags.h"

#include <algorithm>

namespace velunor::pipeline {

tags::TrackTags trackTagsOf(const std::optional<platform::DiscFacts>& facts, int tocTrackCount,
                            int track) {
    tags::TrackTags tags;
    tags.number = track;
    tags.count = tocTrackCount;
    if (!facts)
        return tags;
    // Taggers and MusicBrainz count the audio tracks: an Enhanced CD of
    // eleven songs and a data track is "n/11".
    tags.count =
        static_cast<int>(std::count_if(facts->tracks.begin(), facts->tracks.end(),
                                       [](const platform::DiscTrackFacts& t) { return t.audio; }));
    tags.album = facts->album.title;
    tags.albumPerformer = facts->album.performer;
    tags.catalogNumber = facts->catalogNumber;
    tags.discId = facts->discId;
    const auto entry =
        std::find_if(facts->tracks.begin(), facts->tracks.end(),
                     [track](const platform::DiscTrackFacts& t) { return t.number == track; });
    if (entry != facts->tracks.end()) {
        tags.title = entry->text.title;
        tags.performer = entry->text.performer;
        tags.isrc = entry->isrc;
    }
    return tags;
}

} // namespace velunor::pipeline
