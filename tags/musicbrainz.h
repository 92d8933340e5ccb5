// MusicBrainz's answer to a disc ID look-up (web service 2, JSON, with
// artist credits, recordings, ISRCs and release groups), read without
// trusting it, and the release chosen for the disc: the names the tags get
// for a disc that carries none of its own.
//
// Pure functions of the answer's text; any thread. Texts stay the UTF-8
// MusicBrainz sent, byte for byte: they are data, and go nowhere but into
// tags and the report.
#ifndef VELUNOR_TAGS_MUSICBRAINZ_H
#define VELUNOR_TAGS_MUSICBRAINZ_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velunor::tags {

// One track of the medium that holds the disc.
struct MusicBrainzTrack {
    int position = 0; // on the medium, from 1
    std::string title;
    std::string artist; // the credit as shown: names and join phrases
    std::vector<std::string> artistIds;
    std::string recordingId;
    std::string releaseTrackId;
    std::vector<std::string> isrcs;
};

struct MusicBrainzRelease {
    std::string id;
    std::string releaseGroupId;
    std::string title;
    std::string artist; // the release's credit as shown
    std::vector<std::string> artistIds;
    std::string date;                     // "", "2005", "2005-03" or "2005-03-01"
    std::string barcode;                  // "" when none
    int mediumPosition = 0;               // the medium's place in the release, from 1
    int mediumCount = 0;                  // media in the release
    std::vector<MusicBrainzTrack> tracks; // the medium's, by position
};

// Whether `text` is a MusicBrainz identifier: a UUID in its usual form, 36
// characters of hexadecimal digits in groups of 8-4-4-4-12.
bool isMusicBrainzId(std::string_view text);

// The releases of `answer` that have a medium holding `discId` with
// `trackCount` tracks and an ID that is a UUID (nothing else is
// MusicBrainz's, and it goes into a cover's URL), in the answer's order,
// each with that medium's tracks; fields of the wrong type count as
// missing. nullopt for an answer
// that is no JSON object with a list of releases (HTML, cut, another
// service's).
std::optional<std::vector<MusicBrainzRelease>>
musicBrainzReleases(std::string_view answer, const std::string& discId, int trackCount);

// The release for the disc among `releases`: the first whose title equals
// the disc's own album title (its CD-Text) when it has one, else the first.
// nullptr when there is none.
const MusicBrainzRelease* chooseRelease(const std::vector<MusicBrainzRelease>& releases,
                                        const std::string& discAlbumTitle);

} // namespace velunor::tags

#endif
