// A small HTTP/1.1 server on 127.0.0.1 for tests: it answers GET requests
// from a table of paths, as the rip databases and MusicBrainz would, and
// can be slow, silent, redirecting or oversized on purpose. Each
// connection is answered on a thread of its own and closed after one
// answer. Nothing it does leaves the machine.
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
    // Never answers: the connection stays open until the server stops.
    bool silent = false;

    static HttpReply withBody(std::string text, int status = 200) {
        HttpReply reply;
        reply.status = status;
        reply.body = std::move(text);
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
};

struct HttpRequestSeen {
    std::string path;                           // with its query
    std::map<std::string, std::string> headers; // names in lower case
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

    // An address on which nothing listens: a connection to it is refused.
    static std::string refusingUrl();

  private:
    void acceptLoop();
    void serve(int connection);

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
