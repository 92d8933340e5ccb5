/*
 * Builds and sends one disc's look-ups in the rip databases and reads their answers into a
 * DiscLookups. The addresses come from environment variables, with the defaults standing in when a
 * variable is empty or unset. lookUpDisc sends the AccurateRip and CTDB requests, plus the drive
 * list when a drive is named, all at once under one time limit, then gives each database a
 * LookupEnd. DiscLookupsInFlight runs lookUpDisc on a thread of its own.
 */
#include "pipeline/disc_lookups.h"

#include "platform/net/http.h"
#include "platform/net/xml_elements.h"

#include <cstdlib>

namespace velunor::pipeline {

namespace {

// The bytes are copied into the string as they are, with no decoding, for the XML reader.
std::string textOf(const std::vector<std::uint8_t>& body) {
    return std::string(body.begin(), body.end());
}

} // namespace

std::string addressFrom(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    // An empty value counts as unset, so a variable set to "" still gives the default.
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
            addressFrom(kCtdbUrlVariable, kDefaultCtdbUrl),
            addressFrom(kCtdbParityUrlVariable, kDefaultCtdbParityUrl)};
}

std::string velunorUserAgent() {
    return std::string("Velunor/") + VELUNOR_VERSION + " ( " + VELUNOR_HOME_PAGE + " )";
}

LookupEnd endWithoutAnswer(const platform::HttpAnswer& answer) {
    using Outcome = platform::HttpAnswer::Outcome;
    // Only a failed connection or a timeout counts as not reached. Any other outcome counts as
    // refused, including an answer with an unexpected status.
    return answer.outcome == Outcome::NotReached || answer.outcome == Outcome::TimedOut
               ? LookupEnd::NotReached
               : LookupEnd::Refused;
}

DiscLookups lookUpDisc(const accurate::DiscToc& toc, const std::optional<DriveName>& drive,
                       const LookupAddresses& addresses, std::chrono::milliseconds timeLimit,
                       std::stop_token stop) {
    DiscLookups lookups;
    lookups.discId = accurate::accurateRipDiscId(toc);
    lookups.ctdbToc = accurate::ctdbToc(toc);
    // A disc with no audio tracks asks nothing, and every end stays NotReached.
    if (lookups.discId.audioTracks == 0) {
        return lookups;
    }

    // The order here fixes the answers' indices below: 0 is AccurateRip, 1 is CTDB, and 2 is the
    // drive list, which is present only when a drive is given. The CTDB address is joined without
    // urlUnder, so a trailing slash on it is kept.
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
    const auto answers = platform::httpGetAll(requests, timeLimit, velunorUserAgent(), stop);
    using Outcome = platform::HttpAnswer::Outcome;
    const auto answered = [](const platform::HttpAnswer& a, int status) {
        return a.outcome == Outcome::Answered && a.status == status;
    };

    // AccurateRip: only a 404 says it does not know the disc (an empty
    // answer). A 200 holds at least one block for the disc; an empty one
    // says nothing, and is no "not in database".
    if (const auto& a = answers[0]; answered(a, 404)) {
        lookups.accurateRipEnd = LookupEnd::Answered;
    } else if (answered(a, 200) && !a.body.empty()) {
        lookups.accurateRip = accurate::parseAccurateRipAnswer(a.body, lookups.discId);
        lookups.accurateRipEnd = lookups.accurateRip.fault == accurate::AnswerFault::None
                                     ? LookupEnd::Answered
                                     : LookupEnd::Refused;
    } else {
        lookups.accurateRipEnd = endWithoutAnswer(a);
    }

    // The database answers a disc it does not know with a document of no
    // entries; a 404 says the same.
    if (const auto& a = answers[1]; answered(a, 404)) {
        lookups.ctdbEnd = LookupEnd::Answered;
    } else if (answered(a, 200)) {
        lookups.ctdb = accurate::parseCtdbAnswer(
            platform::readXmlElements(textOf(a.body), accurate::kMaxCtdbElements),
            lookups.discId.audioTracks, addresses.ctdb);
        lookups.ctdbEnd = lookups.ctdb.fault == accurate::AnswerFault::None ? LookupEnd::Answered
                                                                            : LookupEnd::Refused;
    } else {
        lookups.ctdbEnd = endWithoutAnswer(a);
    }

    if (drive) {
        // A 200 whose body is not a drive list ends as Refused through endWithoutAnswer.
        if (const auto& a = answers[2]; answered(a, 200) && accurate::isDriveList(a.body)) {
            lookups.listedOffset = accurate::findDriveOffset(a.body, drive->vendor, drive->model);
            lookups.driveListEnd = LookupEnd::Answered;
        } else {
            lookups.driveListEnd = endWithoutAnswer(a);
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
          [toc, drive, addresses = lookupAddresses()](std::stop_token stop) {
              return lookUpDisc(toc, drive, addresses, kLookupTimeLimit, std::move(stop));
          },
          unanswered(toc)) {}

} // namespace velunor::pipeline
