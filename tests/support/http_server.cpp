#include "tests/support/http_server.h"

#include <arpa/inet.h>
#include <cctype>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace velunor::test_support {

namespace {

std::string reasonOf(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 307:
        return "Temporary Redirect";
    case 404:
        return "Not Found";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

void sendAll(int connection, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n =
            ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return; // the client went away: nothing more to say to it
        }
        sent += static_cast<std::size_t>(n);
    }
}

} // namespace

HttpServer::HttpServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
    acceptor_ = std::thread([this] { acceptLoop(); });
}

HttpServer::~HttpServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
        std::lock_guard lock(mutex_);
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
    replies_[path] = std::move(reply);
}

std::vector<HttpRequestSeen> HttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

void HttpServer::acceptLoop() {
    while (!stopping_) {
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (stopping_) {
                return;
            }
            continue;
        }
        std::lock_guard lock(mutex_);
        open_.push_back(connection);
        workers_.emplace_back([this, connection] { serve(connection); });
    }
}

void HttpServer::serve(int connection) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) {
            ::close(connection);
            return;
        }
        head.append(buffer, static_cast<std::size_t>(n));
    }
    HttpRequestSeen request;
    const std::size_t lineEnd = head.find("\r\n");
    const std::string line = head.substr(0, lineEnd);
    const std::size_t pathStart = line.find(' ');
    const std::size_t pathEnd = line.find(' ', pathStart + 1);
    if (pathStart != std::string::npos && pathEnd != std::string::npos) {
        request.path = line.substr(pathStart + 1, pathEnd - pathStart - 1);
    }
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
        seen_.push_back(request);
        if (const auto it = replies_.find(request.path); it != replies_.end()) {
            reply = it->second;
        }
    }
    if (reply.silent) {
        // Wait for the server to stop (it shuts the connection down) or for
        // the client to give up.
        pollfd watch{connection, POLLIN, 0};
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
        if (!reply.location.empty() && status == 200) {
            status = 302;
        }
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
        sendAll(connection, answer + reply.body);
    }
    {
        std::lock_guard lock(mutex_);
        std::erase(open_, connection);
    }
    ::close(connection);
}

} // namespace velunor::test_support
