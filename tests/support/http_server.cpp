#include "tests/support/http_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

namespace velunor::test_support {

namespace {

// Any status without an entry gets the placeholder phrase "Status"; the status line still carries
// the reply's own number.
std::string reasonOf(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 307:
        return "Temporary Redirect";
    case 404:
        return "Not Found";
    case 416:
        return "Range Not Satisfiable";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// False when the client went away: nothing more is to be said to it.
bool sendAll(int connection, const std::string& bytes) {
    // Loops because send may take only part of the buffer. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE, which would end the test process.
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n =
            ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        // Zero and a negative result both end the loop with false.
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// `block` repeated to some 64 KiB, so that an endless answer goes out in
// large sends.
std::string repeated(const std::string& block) {
    std::string bytes;
    // Only whole copies are added, so the result is the smallest multiple of the block at or above
    // 65536 bytes: the 12-byte "X-Again: a\r\n" gives 5462 copies, 65544 bytes. Back-to-back sends
    // therefore never split a block.
    while (bytes.size() < 65536) {
        bytes += block;
    }
    return bytes;
}

// gzip of 64 MiB of zeros, some 64 KiB, deflated a piece at a time so that
// making it costs the test no more memory than it costs the client.
std::string makeGzipBomb() {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        throw std::runtime_error("test HTTP server: zlib refuses to deflate");
    }
    // One mebibyte of zeros, fed 64 times, gives 64 MiB of input while holding only 1 MiB plus the
    // 64 KiB output buffer.
    const std::string zeros(1u << 20, '\0');
    std::string packed;
    char out[65536];
    for (int piece = 0; piece < 64; ++piece) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        stream.avail_in = static_cast<uInt>(zeros.size());
        // Only the last piece asks for Z_FINISH, so the stream gets a single gzip trailer that
        // covers all 64 pieces.
        const int flush = piece == 63 ? Z_FINISH : Z_NO_FLUSH;
        int status = Z_OK;
        // Drains output until deflate leaves room in out, which means it took all the input. On
        // the last piece it keeps going until Z_STREAM_END, so the trailer is written.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(out);
            stream.avail_out = sizeof out;
            status = deflate(&stream, flush);
            packed.append(out, sizeof out - stream.avail_out);
        } while (stream.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
    }
    deflateEnd(&stream);
    return packed;
}

const std::string& gzipBomb() {
    // Built once, on first use, even when several serve threads reach it together, then shared by
    // every GzipBomb reply.
    static const std::string bomb = makeGzipBomb();
    return bomb;
}

// The part of a rangeable reply a Range header asks for: its status, body
// and Content-Range. A header this server does not read (several ranges, a
// suffix range, another unit) is ignored, as RFC 9110 allows.
void applyRange(HttpReply& reply, const std::string& range) {
    const std::string unit = "bytes=";
    // Only bytes=first-last and bytes=first- are read. A dash right after the unit rejects suffix
    // ranges such as bytes=-500, and a comma rejects a list of ranges.
    const std::size_t dash = range.find('-');
    if (range.compare(0, unit.size(), unit) != 0 || dash == std::string::npos ||
        dash == unit.size() || range.find(',') != std::string::npos) {
        return;
    }
    const std::string firstText = range.substr(unit.size(), dash - unit.size());
    const std::string lastText = range.substr(dash + 1);
    // At most 18 digits keeps stoull below 10^18, inside uint64_t, so it cannot throw
    // out_of_range. firstText is never empty here, because the dash does not directly follow the
    // unit.
    const auto digitsOnly = [](const std::string& text) {
        return text.size() <= 18 && std::all_of(text.begin(), text.end(), [](char c) {
                   return std::isdigit(static_cast<unsigned char>(c)) != 0;
               });
    };
    if (!digitsOnly(firstText) || !digitsOnly(lastText))
        return;
    const std::size_t size = reply.body.size();
    const std::uint64_t first = std::stoull(firstText);
    // An open end such as bytes=5- means through the last byte. For an empty body, size - 1 wraps
    // around, but first >= 0 then takes the 416 branch before `last` is used.
    std::uint64_t last = lastText.empty() ? size - 1 : std::stoull(lastText);
    if (first >= size) {
        reply.status = 416;
        reply.body.clear();
        reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        return;
    }
    // An end past the body is clipped: bytes=4-99 on 10 bytes gives 206, body bytes 4 to 9, and
    // Content-Range "bytes 4-9/10".
    last = std::min<std::uint64_t>(last, size - 1);
    // A reversed range such as bytes=7-3 is ignored, and the full reply goes out unchanged.
    if (last < first)
        return;
    reply.status = 206;
    reply.body = reply.body.substr(first, last - first + 1);
    reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                    std::to_string(last) + "/" +
                                                    std::to_string(size));
}

} // namespace

std::string gzipOf(const std::string& text) {
    z_stream stream{};
    // 15 window bits, and 16 more for gzip's own header and trailer.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        throw std::runtime_error("test HTTP server: zlib refuses to deflate");
    }
    // deflateBound is the most deflate can produce for this input, so the single Z_FINISH call
    // below has room to reach Z_STREAM_END. total_out then trims the buffer to what was written.
    std::string packed(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(packed.data());
    stream.avail_out = static_cast<uInt>(packed.size());
    const int status = deflate(&stream, Z_FINISH);
    packed.resize(stream.total_out);
    deflateEnd(&stream);
    // deflateEnd has already run, so the stream's memory is released on this error path too.
    if (status != Z_STREAM_END) {
        throw std::runtime_error("test HTTP server: zlib did not finish");
    }
    return packed;
}

HttpReply HttpReply::gzipped(const std::string& text) {
    HttpReply reply = withBody(gzipOf(text));
    // Replaces whatever headers withBody set, leaving Content-Encoding as the only extra header.
    reply.headers = {{"Content-Encoding", "gzip"}};
    return reply;
}

HttpServer::HttpServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // sin_port stays zero, so bind lets the kernel choose a free port, and getsockname reads the
    // chosen one back into address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("test HTTP server: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    // Started last, once listener_ and port_ are ready, because acceptLoop uses listener_.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

HttpServer::~HttpServer() {
    // Order matters. Shutting the listener down wakes the blocked accept4 so the acceptor returns.
    // Once it is joined, workers_ stops growing and the join loop below covers every worker.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
        std::lock_guard lock(mutex_);
        // Shutting each open connection down makes a blocked recv, send or poll in serve return,
        // so silent and endless replies end. Each worker then closes its own socket in forget.
        for (const int connection : open_) {
            ::shutdown(connection, SHUT_RDWR);
        }
    }
    for (std::thread& worker : workers_) {
        worker.join();
    }
    ::close(listener_);
}

std::string HttpServer::baseUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::string HttpServer::refusingUrl() {
    // A port that was free a moment ago: bound, named, and closed again.
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Binding to port 0 lets the kernel choose the port. Nothing listens on it after close, so
    // connecting there is normally refused.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(s, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

void HttpServer::answer(const std::string& path, HttpReply reply) {
    std::lock_guard lock(mutex_);
    // A later answer for the same path replaces the earlier one. A connection that has already
    // looked up its reply keeps the copy it took.
    replies_[path] = std::move(reply);
}

std::vector<HttpRequestSeen> HttpServer::requests() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller can read it while serve threads keep appending.
    return seen_;
}

std::size_t HttpServer::openConnections() const {
    std::lock_guard lock(mutex_);
    // Counts connections that were accepted and not yet forgotten, including ones still being
    // answered.
    return open_.size();
}

void HttpServer::acceptLoop() {
    while (!stopping_) {
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // accept4 fails once the destructor shuts the listener down. Any other failure is simply
        // retried.
        if (connection < 0) {
            if (stopping_) {
                return;
            }
            continue;
        }
        // Held while open_ and workers_ grow, because the destructor reads open_ under the same
        // mutex.
        std::lock_guard lock(mutex_);
        open_.push_back(connection);
        workers_.emplace_back([this, connection] { serve(connection); });
    }
}

void HttpServer::serve(int connection) {
    std::string head;
    char buffer[4096];
    // Reads until the blank line that ends the head, or stops at 64 KiB without one. Any request
    // body is never read.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) {
            // The client left before its request was whole.
            forget(connection);
            return;
        }
        head.append(buffer, static_cast<std::size_t>(n));
    }
    HttpRequestSeen request;
    request.at = std::chrono::steady_clock::now();
    // The path is the second space-separated word: "GET /a HTTP/1.1" gives "/a". A request line
    // without two spaces leaves the path empty.
    const std::size_t lineEnd = head.find("\r\n");
    const std::string line = head.substr(0, lineEnd);
    const std::size_t pathStart = line.find(' ');
    const std::size_t pathEnd = line.find(' ', pathStart + 1);
    if (pathStart != std::string::npos && pathEnd != std::string::npos) {
        request.path = line.substr(pathStart + 1, pathEnd - pathStart - 1);
    }
    // Header lines are parsed up to the first empty one. Names are lower-cased so "range" matches
    // any spelling, and a repeated header keeps its last value.
    for (std::size_t at = lineEnd + 2; at < head.size();) {
        const std::size_t end = head.find("\r\n", at);
        if (end == std::string::npos || end == at) {
            break;
        }
        const std::string header = head.substr(at, end - at);
        const std::size_t colon = header.find(':');
        if (colon != std::string::npos) {
            std::string name = header.substr(0, colon);
            for (char& c : name) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            std::size_t value = colon + 1;
            // Only leading spaces are dropped; trailing spaces stay in the value.
            while (value < header.size() && header[value] == ' ') {
                ++value;
            }
            request.headers[name] = header.substr(value);
        }
        at = end + 2;
    }

    HttpReply reply;
    reply.status = 404;
    reply.body = "<html><body>Not Found</body></html>";
    reply.contentType = "text/html";
    {
        std::lock_guard lock(mutex_);
        // Every request is logged before it is answered, unknown paths included.
        seen_.push_back(request);
        if (const auto it = replies_.find(request.path); it != replies_.end()) {
            reply = it->second;
        }
    }
    // A range applies only to replies marked rangeable. It is worked out on this connection's
    // copy, so the stored reply keeps its full body.
    if (const auto range = request.headers.find("range");
        reply.rangeable && range != request.headers.end()) {
        applyRange(reply, range->second);
    }
    // Hostility wins over silent, and both ignore the reply's status, body and headers.
    if (reply.hostility != Hostility::None) {
        if (reply.delay.count() > 0) {
            std::this_thread::sleep_for(reply.delay);
        }
        sendHostile(connection, reply.hostility);
    } else if (reply.silent) {
        // Wait for the server to stop (it shuts the connection down) or for
        // the client to give up.
        pollfd watch{connection, POLLIN, 0};
        // Polls in 100 ms steps so stopping_ is checked even when nothing arrives. A readable
        // socket whose recv returns 0 or fails means the client closed.
        while (!stopping_ && ::poll(&watch, 1, 100) >= 0) {
            if ((watch.revents & (POLLIN | POLLHUP)) != 0 &&
                ::recv(connection, buffer, 1, 0) <= 0) {
                break;
            }
        }
    } else {
        if (reply.delay.count() > 0) {
            std::this_thread::sleep_for(reply.delay);
        }
        int status = reply.status;
        // A Location with the default status 200 becomes a 302, so setting only location makes a
        // redirect. An explicit 301 or 307 is kept.
        if (!reply.location.empty() && status == 200) {
            status = 302;
        }
        // Every reply carries an exact Content-Length and Connection: close: one request per
        // connection.
        std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reasonOf(status) +
                             "\r\nContent-Length: " + std::to_string(reply.body.size()) +
                             "\r\nContent-Type: " + reply.contentType + "\r\nConnection: close\r\n";
        if (!reply.location.empty()) {
            answer += "Location: " + reply.location + "\r\n";
        }
        for (const auto& [name, value] : reply.headers) {
            answer += name + ": " + value + "\r\n";
        }
        answer += "\r\n";
        // A failed send is not reported; the connection is forgotten either way.
        sendAll(connection, answer + reply.body);
    }
    forget(connection);
}

void HttpServer::forget(int connection) {
    {
        // Removed from open_ before close, so the destructor never shuts down a descriptor number
        // that was closed and possibly reused.
        std::lock_guard lock(mutex_);
        std::erase(open_, connection);
    }
    ::close(connection);
}

void HttpServer::sendHostile(int connection, Hostility how) {
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
    // head goes out once; again then repeats until a send fails or the server stops.
    const std::string chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
    // What goes first, and what follows it again and again (nothing: the
    // answer ends after the head).
    std::string head;
    std::string again;
    switch (how) {
    case Hostility::None:
        return;
    case Hostility::EndlessStatusLine:
        head = "HTTP/1.1 200 ";
        again = repeated("O");
        break;
    case Hostility::EndlessHeaderLine:
        head = ok + "X-Endless: ";
        again = repeated("a");
        break;
    case Hostility::EndlessHeaderList:
        head = ok;
        again = repeated("X-Again: a\r\n");
        break;
    case Hostility::EndlessChunkSizeLine:
        head = chunked;
        again = repeated("0");
        break;
    case Hostility::EndlessChunkExtension:
        head = chunked + "1;name=";
        again = repeated("a");
        break;
    case Hostility::EndlessOneByteChunks:
        head = chunked;
        again = repeated("1\r\nx\r\n");
        break;
    case Hostility::EndlessBody:
        // Promises 2147483648 bytes, 2^31, and the stream of x keeps filling them.
        head = ok + "Content-Length: 2147483648\r\n\r\n";
        again = repeated("x");
        break;
    case Hostility::UnboundedBody:
        head = ok + "Connection: close\r\n\r\n";
        again = repeated("x");
        break;
    case Hostility::OversizedChunkSize:
        // A chunk size of 25 hexadecimal digits, 16^24, far beyond 64 bits.
        head = chunked + "1000000000000000000000000\r\n";
        again = repeated("x");
        break;
    case Hostility::Trickle:
        // Promises 1000 bytes and sends one every 100 ms below, so the whole body would take about
        // 100 seconds.
        head = ok + "Content-Length: 1000\r\n\r\n";
        break;
    case Hostility::GzipGarbage:
        head =
            ok + "Content-Encoding: gzip\r\nContent-Length: 4096\r\n\r\n" + std::string(4096, 'g');
        break;
    case Hostility::GzipBomb:
        head = ok +
               "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(gzipBomb().size()) +
               "\r\n\r\n" + gzipBomb();
        break;
    case Hostility::Brotli:
        head = ok + "Content-Encoding: br\r\nContent-Length: 64\r\n\r\n" + std::string(64, '\x1b');
        break;
    }
    if (!sendAll(connection, head)) {
        return;
    }
    if (how == Hostility::Trickle) {
        // Stops when the client closes, or when the destructor sets stopping_ and shuts the socket
        // down.
        while (!stopping_ && sendAll(connection, "x")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return;
    }
    // The loop body is empty; sendAll does the work. It blocks when the client stops reading,
    // until the client closes or the destructor shuts the socket down.
    while (!again.empty() && !stopping_ && sendAll(connection, again)) {
    }
    // What was sent in full waits for the client to read it and go.
    pollfd watch{connection, POLLIN, 0};
    char byte;
    // Only the finite cases, those with an empty again (the gzip, Brotli and garbage replies),
    // wait here. POLLERR also counts as the client being gone.
    while (again.empty() && !stopping_ && ::poll(&watch, 1, 100) >= 0) {
        if ((watch.revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
            ::recv(connection, &byte, 1, 0) <= 0) {
            break;
        }
    }
}

} // namespace velunor::test_support
