#include "pipeline/disc_lookups.h"

#include "platform/net/http.h"

#include <cstdlib>

namespace velunor::pipeline {

namespace {

std::string textOf(const std::vector<std::uint8_t>& body) {
    return std::string(body.begin(), body.end());
}

} // namespace

std::string addressFrom(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0' ? value : fallback;
}

std::string urlUnder(std::string base, const std::string& path) {
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    return base + "/" + path;
}

LookupAddresses lookupAddresses() {
    return {addressFrom(kAccurateRipUrlVariable, kDefaultAccurateRipUrl),
            addressFrom(kCtdbUrlVariable, kDefaultCtdbUrl)};
}

std::string velunorUserAgent() {
    return std::string("Velunor/") + VELUNOR_VERSION + " ( " + VELUNOR_HOME_PAGE + " )";
}

DiscLookups lookUpDisc(const accurate::DiscToc& toc, const std::optional<DriveName>& drive,
                       const LookupAddresses& addresses, std::chrono::milliseconds timeLimit) {
    DiscLookups lookups;
    lookups.discId = accurate::accurateRipDiscId(toc);
    lookups.ctdbToc = accurate::ctdbToc(toc);
    if (lookups.discId.audioTracks == 0) {
        return lookups;
    }

    std::vector<platform::HttpRequest> requests = {
        {urlUnder(addresses.accurateRip, accurate::accurateRipPath(lookups.discId)),
         accurate::kMaxAnswerBytes},
        {addresses.ctdb +
             "/lookup2.php?version=3&ctdb=1&fuzzy=1&metadata=none&toc=" + lookups.ctdbToc,
         accurate::kMaxAnswerBytes},
    };
    if (drive) {
        requests.push_back(
            {urlUnder(addresses.accurateRip, "DriveOffsets.bin"), accurate::kMaxAnswerBytes});
    }
    const auto answers = platform::httpGetAll(requests, timeLimit, velunorUserAgent());
    using Outcome = platform::HttpAnswer::Outcome;

    // AccurateRip: 404 is a disc it does not know (an empty answer).
    if (const auto& a = answers[0];
        a.outcome == Outcome::Answered && (a.status == 200 || a.status == 404)) {
        lookups.accurateRip = accurate::parseAccurateRipAnswer(
            a.status == 200 ? a.body : std::vector<std::uint8_t>{}, lookups.discId);
        lookups.accurateRipEnd = lookups.accurateRip.fault == accurate::AnswerFault::None
                                     ? LookupEnd::Answered
                                     : LookupEnd::Refused;
    } else if (a.outcome == Outcome::TooLarge || a.outcome == Outcome::Answered) {
        lookups.accurateRipEnd = LookupEnd::Refused;
    }

    // The database answers a disc it does not know with no entries; a 404
    // says the same.
    if (const auto& a = answers[1];
        a.outcome == Outcome::Answered && (a.status == 200 || a.status == 404)) {
        lookups.ctdb = a.status == 200
                           ? accurate::parseCtdbAnswer(textOf(a.body), lookups.discId.audioTracks)
                           : accurate::CtdbAnswer{};
        lookups.ctdbEnd = lookups.ctdb.fault == accurate::AnswerFault::None ? LookupEnd::Answered
                                                                            : LookupEnd::Refused;
    } else if (a.outcome == Outcome::TooLarge || a.outcome == Outcome::Answered) {
        lookups.ctdbEnd = LookupEnd::Refused;
    }

    if (drive) {
        if (const auto& a = answers[2];
            a.outcome == Outcome::Answered && a.status == 200 && accurate::isDriveList(a.body)) {
            lookups.listedOffset = accurate::findDriveOffset(a.body, drive->vendor, drive->model);
            lookups.driveListEnd = LookupEnd::Answered;
        } else if (a.outcome == Outcome::TooLarge || a.outcome == Outcome::Answered) {
            lookups.driveListEnd = LookupEnd::Refused;
        }
    }
    return lookups;
}

namespace {

// What the look-ups give when they cannot be made: the disc's names only.
DiscLookups unanswered(const accurate::DiscToc& toc) {
    DiscLookups nothing;
    nothing.discId = accurate::accurateRipDiscId(toc);
    nothing.ctdbToc = accurate::ctdbToc(toc);
    return nothing;
}

} // namespace

DiscLookupsInFlight::DiscLookupsInFlight(const accurate::DiscToc& toc,
                                         const std::optional<DriveName>& drive)
    : LookupInFlight(
          [toc, drive, addresses = lookupAddresses()] {
              return lookUpDisc(toc, drive, addresses, kLookupTimeLimit);
          },
          unanswered(toc)) {}

} // namespace velunor::pipeline
