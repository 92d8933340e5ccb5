#include "pipeline/ctdb_parity_fetch.h"

#include "pipeline/disc_lookups.h"
#include "platform/net/http.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace velunor::pipeline {

namespace {

// The largest file a fetch reads, for a server that answers a range with
// the whole file: many times what the database keeps for any entry.
constexpr std::size_t kMaxParityFileBytes = accurate::kMaxAnswerBytes;
static_assert(accurate::kMaxCtdbNpar * accurate::kCtdbStrideWords * 2 <= kMaxParityFileBytes);

// The database's parity server, as its answers name it.
constexpr std::string_view kParityServerHost = "p.cuetools.net";

CtdbParityFetch endedWith(CtdbParityEnd end) {
    return {end, {}};
}

} // namespace

std::string ctdbParityUrl(const std::string& address, const std::string& parityBase) {
    // Where the run asks the real server, the address stands as given, in
    // whichever scheme the database wrote it.
    if (parityBase == kDefaultCtdbParityUrl)
        return address;
    for (const std::string_view scheme : {"http://", "https://"}) {
        const std::string prefix = std::string(scheme) + std::string(kParityServerHost) + "/";
        // Scheme and host in any case, as the answer's reading takes them.
        if (address.size() >= prefix.size() &&
            std::equal(prefix.begin(), prefix.end(), address.begin(), [](char a, char b) {
                return a == std::tolower(static_cast<unsigned char>(b));
            }))
            return urlUnder(parityBase, address.substr(prefix.size()));
    }
    return address;
}

CtdbParityFetch fetchCtdbParity(const accurate::CtdbEntry& entry, std::uint32_t npar,
                                const std::string& parityBase, std::chrono::milliseconds timeLimit,
                                std::stop_token stop) {
    if (!entry.parity || npar == 0 || npar > entry.parity->npar ||
        npar > entry.parity->syndrome.size())
        return endedWith(CtdbParityEnd::NotOffered);
    const accurate::CtdbParity& parity = *entry.parity;
    const std::size_t words = std::size_t{npar} * accurate::kCtdbStrideWords;

    platform::HttpRequest request;
    request.url = ctdbParityUrl(parity.address, parityBase);
    request.maxBytes = kMaxParityFileBytes;
    request.rangeEnd = 2 * words - 1;
    const std::vector<platform::HttpAnswer> answers =
        platform::httpGetAll({request}, timeLimit, velunorUserAgent(), std::move(stop));
    const platform::HttpAnswer& answer = answers.front();

    if (answer.outcome != platform::HttpAnswer::Outcome::Answered)
        return endedWith(endWithoutAnswer(answer) == LookupEnd::NotReached
                             ? CtdbParityEnd::NotReached
                             : CtdbParityEnd::Refused);
    // A range that starts past the end of the file: the file is empty.
    if (answer.status == 416)
        return endedWith(CtdbParityEnd::TooShort);
    if (answer.status != 200 && answer.status != 206)
        return endedWith(CtdbParityEnd::Refused);
    if (answer.body.size() < 2 * words)
        return endedWith(CtdbParityEnd::TooShort);

    CtdbParityFetch fetched{CtdbParityEnd::Fetched, std::vector<std::uint16_t>(words)};
    for (std::size_t i = 0; i < words; ++i) {
        fetched.syndromes[i] =
            static_cast<std::uint16_t>(answer.body[2 * i] | answer.body[2 * i + 1] << 8);
    }
    for (std::size_t i = 0; i < npar; ++i) {
        if (fetched.syndromes[i * accurate::kCtdbStrideWords] != parity.syndrome[i])
            return endedWith(CtdbParityEnd::NotThisEntry);
    }
    return fetched;
}

} // namespace velunor::pipeline
