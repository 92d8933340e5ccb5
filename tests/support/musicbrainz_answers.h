// Answers as MusicBrainz's web service gives them for a disc ID look-up
// (/ws/2/discid/<id>?inc=artist-credits+recordings+isrcs+release-groups
// &fmt=json), written from the service's documented JSON: releases, each
// with its artist credit, release group and media, each medium with its
// discs and tracks, each track with its recording and the recording's
// ISRCs. Only the fields the program reads, and a few beside them that a
// real answer has.
#ifndef VELUNOR_TESTS_SUPPORT_MUSICBRAINZ_ANSWERS_H
#define VELUNOR_TESTS_SUPPORT_MUSICBRAINZ_ANSWERS_H

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace velunor::test_support {

struct MbCredit {
    std::string name;
    std::string artistId;
    std::string joinPhrase = "";
};

struct MbTrack {
    std::string id; // the release track's
    std::string title;
    std::vector<MbCredit> credit;
    std::string recordingId;
    std::vector<std::string> isrcs = {};
};

struct MbMedium {
    int position = 1;
    std::vector<std::string> discIds;
    std::vector<MbTrack> tracks;
};

struct MbRelease {
    std::string id;
    std::string title;
    std::vector<MbCredit> credit;
    std::string date;
    std::string barcode;
    std::string releaseGroupId;
    std::vector<MbMedium> media;
};

inline nlohmann::json mbCreditJson(const std::vector<MbCredit>& credit) {
    nlohmann::json parts = nlohmann::json::array();
    for (const MbCredit& part : credit)
        parts.push_back({{"name", part.name},
                         {"joinphrase", part.joinPhrase},
                         {"artist",
                          {{"id", part.artistId},
                           {"name", part.name},
                           {"sort-name", part.name},
                           {"disambiguation", ""}}}});
    return parts;
}

inline std::string musicBrainzAnswer(const std::string& discId,
                                     const std::vector<MbRelease>& releases) {
    nlohmann::json answer = {{"id", discId}, {"offset-count", 0}, {"sectors", 0}};
    answer["releases"] = nlohmann::json::array();
    for (const MbRelease& release : releases) {
        nlohmann::json media = nlohmann::json::array();
        for (const MbMedium& medium : release.media) {
            nlohmann::json discs = nlohmann::json::array();
            for (const std::string& id : medium.discIds)
                discs.push_back({{"id", id}, {"sectors", 0}, {"offsets", nlohmann::json::array()}});
            nlohmann::json tracks = nlohmann::json::array();
            int position = 0;
            for (const MbTrack& track : medium.tracks) {
                ++position;
                tracks.push_back({{"id", track.id},
                                  {"number", std::to_string(position)},
                                  {"position", position},
                                  {"title", track.title},
                                  {"length", 2000},
                                  {"artist-credit", mbCreditJson(track.credit)},
                                  {"recording",
                                   {{"id", track.recordingId},
                                    {"title", track.title},
                                    {"length", 2000},
                                    {"video", false},
                                    {"artist-credit", mbCreditJson(track.credit)},
                                    {"isrcs", track.isrcs}}}});
            }
            media.push_back({{"position", medium.position},
                             {"format", "CD"},
                             {"title", ""},
                             {"track-count", medium.tracks.size()},
                             {"track-offset", 0},
                             {"discs", discs},
                             {"tracks", tracks}});
        }
        answer["releases"].push_back(
            {{"id", release.id},
             {"title", release.title},
             {"status", "Official"},
             {"date", release.date},
             {"country", "XE"},
             {"barcode",
              release.barcode.empty() ? nlohmann::json(nullptr) : nlohmann::json(release.barcode)},
             {"artist-credit", mbCreditJson(release.credit)},
             {"release-group",
              {{"id", release.releaseGroupId},
               {"title", release.title},
               {"primary-type", "Album"},
               {"secondary-types", nlohmann::json::array()}}},
             {"media", media}});
    }
    return answer.dump();
}

} // namespace velunor::test_support

#endif
