// A small HTTP/1.1 server on 127.0.0.1 for tests: it answers GET requests
// from a table of paths, as the rip databases and MusicBrainz would, and
// can be slow, silent, redirecting, oversized or hostile on purpose. Each
// connection is answered on a thread of its own and closed after one
// answer; it tells how many are still open, so that a test sees whether a
// client closed its connections. Nothing it does leaves the machine.
#ifndef VELUNOR_TESTS_SUPPORT_HTTP_SERVER_H
#define VELUNOR_TESTS_SUPPORT_HTTP_SERVER_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velunor::test_support {

// Answers that break HTTP on purpose, one way each, as a hostile or broken
// server does. The endless ones are sent for as long as the client reads
// them: until it closes the connection or the server stops.
enum class Hostility {
    None,
    EndlessStatusLine,     // "HTTP/1.1 200 OOOO..." without an end of line
    EndlessHeaderLine,     // one header whose value never ends
    EndlessHeaderList,     // header after header, never the blank line
    EndlessChunkSizeLine,  // chunked, and the size line "0000..." never ends
    EndlessChunkExtension, // chunked, a chunk extension that never ends
    EndlessOneByteChunks,  // chunked, one-byte chunks without end
    EndlessBody,           // a body of 2 GiB, as Content-Length says
    UnboundedBody,         // no length, no chunks: bytes until the end
    OversizedChunkSize,    // a chunk size of more than 64 bits
    Trickle,               // a head for 1000 bytes, then one byte every 100 ms
    GzipGarbage,           // Content-Encoding: gzip over bytes that are none
    GzipBomb,              // gzip that inflates to 64 MiB of zeros
    Brotli,                // Content-Encoding: br, never asked for
};

struct HttpReply {
    int status = 200;
    std::string body;
    std::string contentType = "application/octet-stream";
    // Sent as a Location header (with status 302 unless another is set).
    std::string location;
    // Further headers, as they stand ("Retry-After", "5").
    std::vector<std::pair<std::string, std::string>> headers;
    // Waits this long before answering anything.
    std::chrono::milliseconds delay{0};
    // Answers a request with a Range header ("bytes=A-B" or "bytes=A-") as
    // a server of static files does: 206 with that part of the body and its
    // Content-Range, or 416 when it starts past the end. Without the header
    // the whole body goes, with a 200.
    bool rangeable = false;
    // Never answers: the connection stays open until the server stops.
    bool silent = false;
    // Overrides everything above but the delay.
    Hostility hostility = Hostility::None;

    static HttpReply withBody(std::string text, int status = 200) {
        HttpReply reply;
        reply.status = status;
        reply.body = std::move(text);
        return reply;
    }
    static HttpReply ranged(std::string bytes) {
        HttpReply reply = withBody(std::move(bytes));
        reply.rangeable = true;
        return reply;
    }
    static HttpReply redirectTo(std::string path) {
        HttpReply reply;
        reply.location = std::move(path);
        return reply;
    }
    static HttpReply silence() {
        HttpReply reply;
        reply.silent = true;
        return reply;
    }
    static HttpReply hostile(Hostility how) {
        HttpReply reply;
        reply.hostility = how;
        return reply;
    }
    // The body gzipped, with Content-Encoding: gzip.
    static HttpReply gzipped(const std::string& text);
};

// gzip's file format of `text`, as a server sends a compressed body.
std::string gzipOf(const std::string& text);

struct HttpRequestSeen {
    std::string path;                           // with its query
    std::map<std::string, std::string> headers; // names in lower case
    std::chrono::steady_clock::time_point at;   // when its head had come
};

class HttpServer {
  public:
    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // "http://127.0.0.1:PORT"
    std::string baseUrl() const;

    // What a path (with its query, as the client sends it) is answered
    // with; other paths get 404. Safe while the server runs.
    void answer(const std::string& path, HttpReply reply);

    std::vector<HttpRequestSeen> requests() const;

    // Connections accepted and not yet ended, by the client or the server.
    std::size_t openConnections() const;

    // An address on which nothing listens: a connection to it is refused.
    static std::string refusingUrl();

  private:
    void acceptLoop();
    void serve(int connection);
    // Closes a connection and drops it from those counted as open.
    void forget(int connection);
    void sendHostile(int connection, Hostility how);

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::map<std::string, HttpReply> replies_;
    std::vector<HttpRequestSeen> seen_;
    std::vector<int> open_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

} // namespace velunor::test_support

#endif
