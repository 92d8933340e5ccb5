#include "pipeline/track_tags.h"

#include <algorithm>

namespace velunor::pipeline {
namespace {

void setIfAny(std::string& field, const std::string& value) {
    if (!value.empty())
        field = value;
}

// The release's names over the disc's own, where MusicBrainz has them.
// The disc's ISRC stays when MusicBrainz lists it among the recording's:
// it is the one this pressing carries.
void addRelease(tags::TrackTags& tags, const tags::MusicBrainzRelease& release, int position,
                const tags::CoverPicture* cover) {
    setIfAny(tags.album, release.title);
    setIfAny(tags.albumPerformer, release.artist);
    setIfAny(tags.date, release.date);
    setIfAny(tags.catalogNumber, release.barcode);
    tags.releaseId = release.id;
    tags.releaseGroupId = release.releaseGroupId;
    tags.albumArtistIds = release.artistIds;
    if (release.mediumCount > 1) {
        tags.discNumber = release.mediumPosition;
        tags.discCount = release.mediumCount;
    }
    const auto track = std::find_if(
        release.tracks.begin(), release.tracks.end(),
        [position](const tags::MusicBrainzTrack& t) { return t.position == position; });
    if (track != release.tracks.end()) {
        setIfAny(tags.title, track->title);
        setIfAny(tags.performer, track->artist);
        tags.artistIds = track->artistIds;
        tags.recordingId = track->recordingId;
        tags.releaseTrackId = track->releaseTrackId;
        const auto& isrcs = track->isrcs;
        if (!isrcs.empty() && std::find(isrcs.begin(), isrcs.end(), tags.isrc) == isrcs.end())
            tags.isrc = isrcs.front();
    }
    if (cover)
        tags.cover = *cover;
}

} // namespace

tags::TrackTags trackTagsOf(const std::optional<platform::DiscFacts>& facts, int tocTrackCount,
                            int track, const ReleaseNames& names) {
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
    if (entry == facts->tracks.end())
        return tags;
    tags.title = entry->text.title;
    tags.performer = entry->text.performer;
    tags.isrc = entry->isrc;
    if (names.release && entry->audio) {
        // MusicBrainz numbers the audio tracks of a medium from 1.
        const auto position =
            std::count_if(facts->tracks.begin(), entry + 1,
                          [](const platform::DiscTrackFacts& t) { return t.audio; });
        addRelease(tags, *names.release, static_cast<int>(position), names.cover);
    }
    return tags;
}

} // namespace velunor::pipeline
