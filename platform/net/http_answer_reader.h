// Reads an HTTP/1.1 answer as its bytes come off a connection, with a bound
// on everything a server can make it hold: the length of each line (status,
// header, chunk size, trailer), the number of header lines, the body as
// sent and as inflated. A server that never ends a line, sends headers
// without end, chunks without end or a gzip bomb is refused the moment it
// passes a bound, so that the connection can be closed at once; nothing is
// read or kept beyond what the bounds allow.
//
// The body may come whole, by Content-Length, in chunks, or until the
// connection ends; compressed with gzip or not at all (the only coding a
// request of ours offers). Interim answers (1xx) are passed over.
//
// Pure code without Qt or I/O; one reader per answer, on one thread.
#ifndef VELUNOR_PLATFORM_NET_HTTP_ANSWER_READER_H
#define VELUNOR_PLATFORM_NET_HTTP_ANSWER_READER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velunor::platform {

// A line of the head or of the chunk framing is refused past this; real
// servers' lines are a few hundred bytes.
inline constexpr std::size_t kMaxHttpLineBytes = 8 * 1024;
// Header lines of one answer (interim ones and trailers included).
inline constexpr std::size_t kMaxHttpHeaderLines = 100;

class HttpAnswerReader {
  public:
    enum class State {
        Reading,  // more is to come
        Done,     // the answer is whole
        Garbled,  // not HTTP, or a line, head or coding this reader refuses
        TooLarge, // the body passes the bound, as sent or inflated
    };

    // The codings the request offered: a body in another is Garbled.
    enum class Codings { GzipOrIdentity, IdentityOnly };

    // `maxBodyBytes` bounds the body as the caller gets it (inflated); the
    // bytes on the wire for it may be some more (chunk framing, a little
    // gzip overhead), within twice that and 64 KiB.
    explicit HttpAnswerReader(std::size_t maxBodyBytes, Codings offered = Codings::GzipOrIdentity);
    ~HttpAnswerReader();
    HttpAnswerReader(const HttpAnswerReader&) = delete;
    HttpAnswerReader& operator=(const HttpAnswerReader&) = delete;

    // Takes the next bytes of the connection; the state after them. Bytes
    // after the end of the answer are ignored.
    State take(std::span<const std::uint8_t> bytes);
    // The connection ended: a body that runs to the end of the connection
    // is whole now; anything else cut short is Garbled.
    State takeEnd();

    State state() const { return state_; }
    int status() const { return status_; }
    // The first value of a header of the final answer, by its name in any
    // case; nullopt when it had none.
    std::optional<std::string> header(std::string_view name) const;
    // The body as the caller gets it: dechunked and inflated.
    std::vector<std::uint8_t>& body() { return body_; }

  private:
    enum class Part { StatusLine, Headers, Body, ChunkSize, ChunkData, ChunkDataEnd, Trailers };

    State fail(State why);
    // Takes one whole line (without its end); false after a refusal.
    bool takeLine(std::string_view line);
    bool takeStatusLine(std::string_view line);
    bool takeHeaderLine(std::string_view line);
    bool headEnded();
    bool takeChunkSize(std::string_view line);
    // Body bytes as sent: inflated if need be, then kept.
    bool takeBody(std::span<const std::uint8_t> bytes);
    bool finishBody();

    struct Inflater;

    std::size_t maxBodyBytes_;
    std::size_t maxWireBytes_;
    Codings offered_;
    State state_ = State::Reading;
    Part part_ = Part::StatusLine;
    std::string line_;
    std::size_t headerLines_ = 0;
    int status_ = 0;
    std::vector<std::pair<std::string, std::string>> headers_; // names in lower case
    bool chunked_ = false;
    bool toEnd_ = false;     // the body runs to the end of the connection
    std::uint64_t left_ = 0; // of the body or the chunk being read
    std::uint64_t wireBytes_ = 0;
    std::unique_ptr<Inflater> inflater_;
    std::vector<std::uint8_t> body_;
};

// What a Content-Range header says of a 206 answer's body: bytes `first`
// to `last` (both included) of `total`, which the server may not know.
struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::optional<std::uint64_t> total;
};

// "bytes 0-499/1234" or "bytes 0-499/*" (the unit in any case); nullopt for
// anything else, a range that ends before it starts or past its total among
// them.
std::optional<ContentRange> parseContentRange(std::string_view value);

} // namespace velunor::platform

#endif
