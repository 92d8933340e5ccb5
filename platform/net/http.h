// HTTP GET over Qt Network, for the look-ups a run makes (the rip
// databases, later MusicBrainz): several requests at once, all bounded by
// one time limit and each by a size limit, so that a slow, silent or
// oversized server costs the run a few seconds at the most and never its
// memory. Redirects are followed (a few, never from HTTPS to HTTP).
//
// Blocking: call it from a worker thread, never from a window's. Any thread
// may call once the process's QApplication exists (the GUI layer makes it);
// each call has a network manager of its own. No call throws: every fault
// comes back as the answer's outcome.
#ifndef VELUNOR_PLATFORM_NET_HTTP_H
#define VELUNOR_PLATFORM_NET_HTTP_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velunor::platform {

struct HttpRequest {
    std::string url;
    // The body read at the most; one byte more makes the answer TooLarge.
    std::size_t maxBytes = 4 * 1024 * 1024;
};

struct HttpAnswer {
    enum class Outcome {
        Answered,   // status and body hold the server's answer
        NotReached, // no connection, no name, a broken answer or redirect
        TimedOut,   // no whole answer within the time limit
        TooLarge,   // the body passed maxBytes; reading stopped there
    };
    Outcome outcome = Outcome::NotReached;
    int status = 0;
    std::vector<std::uint8_t> body;
};

// Fetches every request at once and returns when all have ended or
// `timeLimit` has passed, answers in the order of the requests.
// `userAgent` goes into every request's User-Agent header.
std::vector<HttpAnswer> httpGetAll(const std::vector<HttpRequest>& requests,
                                   std::chrono::milliseconds timeLimit,
                                   const std::string& userAgent);

} // namespace velunor::platform

#endif
