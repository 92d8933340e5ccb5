#include "tags/musicbrainz.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace velunor::tags {
namespace {

using Json = nlohmann::json;

// A member of an object when it has the type asked for; nullptr otherwise,
// so that a field of the wrong type counts as missing.
const Json* member(const Json& object, const char* name, Json::value_t type) {
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(name);
    return found != object.end() && found->type() == type ? &*found : nullptr;
}

std::string text(const Json& object, const char* name) {
    const Json* value = member(object, name, Json::value_t::string);
    return value ? value->get<std::string>() : std::string();
}

int number(const Json& object, const char* name) {
    const Json* value = member(object, name, Json::value_t::number_unsigned);
    return value && value->get<std::uint64_t>() <= 10000 ? value->get<int>() : 0;
}

const Json& array(const Json& object, const char* name) {
    static const Json kEmpty = Json::array();
    const Json* value = member(object, name, Json::value_t::array);
    return value ? *value : kEmpty;
}

// An artist credit: the names as credited with their join phrases
// ("A feat. B"), and the artists' IDs.
struct Credit {
    std::string shown;
    std::vector<std::string> ids;
};

Credit creditOf(const Json& object) {
    Credit credit;
    for (const Json& part : array(object, "artist-credit")) {
        const Json* artist = member(part, "artist", Json::value_t::object);
        std::string name = text(part, "name");
        if (name.empty() && artist)
            name = text(*artist, "name");
        credit.shown += name + text(part, "joinphrase");
        if (artist && !text(*artist, "id").empty())
            credit.ids.push_back(text(*artist, "id"));
    }
    return credit;
}

bool holdsDisc(const Json& medium, const std::string& discId) {
    const Json& discs = array(medium, "discs");
    return std::any_of(discs.begin(), discs.end(),
                       [&discId](const Json& disc) { return text(disc, "id") == discId; });
}

MusicBrainzTrack trackOf(const Json& track) {
    MusicBrainzTrack read;
    read.position = number(track, "position");
    read.title = text(track, "title");
    read.releaseTrackId = text(track, "id");
    Credit credit = creditOf(track);
    if (const Json* recording = member(track, "recording", Json::value_t::object)) {
        read.recordingId = text(*recording, "id");
        if (read.title.empty())
            read.title = text(*recording, "title");
        if (credit.shown.empty())
            credit = creditOf(*recording);
        for (const Json& isrc : array(*recording, "isrcs"))
            if (isrc.is_string())
                read.isrcs.push_back(isrc.get<std::string>());
    }
    read.artist = std::move(credit.shown);
    read.artistIds = std::move(credit.ids);
    return read;
}

} // namespace

bool isMusicBrainzId(std::string_view text) {
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (dash ? c != '-' : !hex)
            return false;
    }
    return true;
}

std::optional<std::vector<MusicBrainzRelease>>
musicBrainzReleases(std::string_view answer, const std::string& discId, int trackCount) {
    const Json root = Json::parse(answer, nullptr, /*allow_exceptions=*/false);
    if (!member(root, "releases", Json::value_t::array))
        return std::nullopt;
    std::vector<MusicBrainzRelease> found;
    for (const Json& release : array(root, "releases")) {
        const Json& media = array(release, "media");
        const auto medium = std::find_if(media.begin(), media.end(), [&](const Json& m) {
            return holdsDisc(m, discId) && number(m, "track-count") == trackCount;
        });
        if (medium == media.end() || !isMusicBrainzId(text(release, "id")))
            continue;
        MusicBrainzRelease read;
        read.id = text(release, "id");
        read.title = text(release, "title");
        read.date = text(release, "date");
        read.barcode = text(release, "barcode");
        if (const Json* group = member(release, "release-group", Json::value_t::object))
            read.releaseGroupId = text(*group, "id");
        Credit credit = creditOf(release);
        read.artist = std::move(credit.shown);
        read.artistIds = std::move(credit.ids);
        read.mediumPosition = number(*medium, "position");
        read.mediumCount = static_cast<int>(media.size());
        for (const Json& track : array(*medium, "tracks")) {
            MusicBrainzTrack readTrack = trackOf(track);
            if (readTrack.position >= 1 && readTrack.position <= trackCount)
                read.tracks.push_back(std::move(readTrack));
        }
        std::sort(read.tracks.begin(), read.tracks.end(),
                  [](const auto& a, const auto& b) { return a.position < b.position; });
        found.push_back(std::move(read));
    }
    return found;
}

const MusicBrainzRelease* chooseRelease(const std::vector<MusicBrainzRelease>& releases,
                                        const std::string& discAlbumTitle) {
    if (releases.empty())
        return nullptr;
    if (!discAlbumTitle.empty()) {
        for (const MusicBrainzRelease& release : releases)
            if (release.title == discAlbumTitle)
                return &release;
    }
    return &releases.front();
}

} // namespace velunor::tags
