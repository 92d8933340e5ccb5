// HTTP GET for the look-ups a run makes (the rip databases, MusicBrainz,
// the Cover Art Archive): several requests at once, all bounded by one time
// limit and each by a size limit, so that a slow, silent, oversized or
// hostile server costs the run a few seconds at the most and never its
// memory. When a request ends, however it ends, its connection is closed
// and what it held is given back: nothing goes on reading after the call.
//
// Our own HTTP/1.1 client on Qt's TCP and TLS sockets, one connection per
// request, read by HttpAnswerReader with a bound on every line, header
// count, chunk and body. It offers gzip and nothing else, and bounds what
// gzip inflates to as it bounds a body. Redirects are followed (a few, to
// http or https only, never from https to http).
//
// Blocking: call it from a worker thread, never from a window's. Any thread
// may call once the process's QCoreApplication exists (the GUI layer makes
// it); each call runs an event loop of its own. No call throws: every fault
// comes back as the answer's outcome.
#ifndef VELUNOR_PLATFORM_NET_HTTP_H
#define VELUNOR_PLATFORM_NET_HTTP_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace velunor::platform {

// Decides when the requests to a service may go, for a service that asks
// its clients to keep a pace: asked before every request a fetch makes,
// each redirect's included. Called on the fetching thread; an implementation
// shared between threads locks for itself.
class RequestPacer {
  public:
    using Clock = std::chrono::steady_clock;
    virtual ~RequestPacer() = default;
    // Takes the next turn: when the request may go. nullopt when that would
    // be after `deadline`; the request is then not made and no turn taken.
    virtual std::optional<Clock::time_point> takeTurn(Clock::time_point deadline) = 0;
};

struct HttpRequest {
    std::string url;
    // The body read at the most (after inflating); one byte more makes the
    // answer TooLarge.
    std::size_t maxBytes = 4 * 1024 * 1024;
    // Paces this request and its redirects; none when null.
    RequestPacer* pacer = nullptr;
    // Asks for the body's bytes 0 to rangeEnd only (Range: bytes=0-N), and
    // offers no gzip then: a range of compressed bytes is none of the body.
    // The server may answer 206 with that range or less (a Content-Range
    // that does not say so, or the wrong number of bytes, is Garbled), or
    // 200 with the whole body, of which the answer keeps the range; the
    // whole body is still bounded by maxBytes. nullopt asks for the whole.
    std::optional<std::size_t> rangeEnd{};
};

struct HttpAnswer {
    enum class Outcome {
        Answered,   // status and body hold the server's answer
        NotReached, // no connection, no name, no turn, a redirect refused
        TimedOut,   // no whole answer within the time limit
        TooLarge,   // the body passed maxBytes, as sent or inflated
        Garbled,    // bytes came that are no HTTP answer this client reads: a
                    // line or head without end, bad chunks, a body that does
                    // not inflate, a coding that was not offered, a cut body
    };
    Outcome outcome = Outcome::NotReached;
    int status = 0;
    std::vector<std::uint8_t> body;
    // What the answer's Retry-After asked for, from when it came (seconds or
    // an HTTP date; a date in the past is zero). nullopt without one.
    std::optional<std::chrono::seconds> retryAfter;
};

// Fetches every request at once and returns when all have ended, when
// `timeLimit` has passed or soon after `stop` is requested, whichever comes
// first; answers in the order of the requests (TimedOut for those the limit
// or the stop ended). `userAgent` goes into every request's User-Agent.
std::vector<HttpAnswer> httpGetAll(const std::vector<HttpRequest>& requests,
                                   std::chrono::milliseconds timeLimit,
                                   const std::string& userAgent, std::stop_token stop = {});

} // namespace velunor::platform

#endif
