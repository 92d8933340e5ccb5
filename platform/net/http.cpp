#include "platform/net/http.h"

#include "platform/net/http_answer_reader.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QEventLoop>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <functional>
#include <memory>

namespace velunor::platform {

namespace {

using Clock = std::chrono::steady_clock;
using Outcome = HttpAnswer::Outcome;

constexpr int kMaxRedirects = 5;
// What a socket holds of an answer before the reader takes it; the rest
// waits in the kernel, and the server is made to wait with it.
constexpr qint64 kSocketBufferBytes = 64 * 1024;

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isWebScheme(const QUrl& url) {
    return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

// Retry-After's seconds or date, from now.
std::optional<std::chrono::seconds> retryAfterOf(const std::optional<std::string>& value) {
    if (!value || value->empty())
        return std::nullopt;
    if (std::all_of(value->begin(), value->end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // Longer than a year is as good as forever; the caller bounds it.
        constexpr long long kYear = 365LL * 24 * 3600;
        return std::chrono::seconds(value->size() > 9 ? kYear
                                                      : std::min(std::stoll(*value), kYear));
    }
    // HTTP's date ("Wed, 21 Oct 2015 07:28:00 GMT") is RFC 2822's with the
    // zone as a name, which Qt reads as an offset only.
    QString text = QString::fromStdString(*value).trimmed();
    if (text.endsWith(QLatin1String(" GMT")))
        text = text.chopped(3) + QLatin1String("+0000");
    const QDateTime date = QDateTime::fromString(text, Qt::RFC2822Date);
    if (!date.isValid())
        return std::nullopt;
    return std::chrono::seconds(std::max<qint64>(0, QDateTime::currentDateTimeUtc().secsTo(date)));
}

// One request, through its redirects, each on a connection of its own.
class Fetch {
  public:
    Fetch(const HttpRequest& request, const std::string& userAgent, Clock::time_point deadline,
          std::function<void()> onEnd)
        : request_(request), userAgent_(QByteArray::fromStdString(userAgent)), deadline_(deadline),
          onEnd_(std::move(onEnd)) {}

    ~Fetch() { closeSocket(); }
    Fetch(const Fetch&) = delete;
    Fetch& operator=(const Fetch&) = delete;

    void start() {
        const QUrl url(QString::fromStdString(request_.url), QUrl::StrictMode);
        if (!url.isValid() || !isWebScheme(url) || url.host().isEmpty()) {
            finish(Outcome::NotReached);
            return;
        }
        startHop(url);
    }

    // Ends the fetch now, unless it has ended.
    void stop(Outcome outcome) { finish(outcome); }

    bool ended() const { return ended_; }
    HttpAnswer takeAnswer() { return std::move(answer_); }

  private:
    void startHop(const QUrl& url) {
        url_ = url;
        if (!request_.pacer) {
            connectNow();
            return;
        }
        const auto turn = request_.pacer->takeTurn(deadline_);
        if (!turn) {
            finish(Outcome::NotReached);
            return;
        }
        const auto wait =
            std::chrono::ceil<std::chrono::milliseconds>(*turn - Clock::now()).count();
        if (wait <= 0) {
            connectNow();
            return;
        }
        if (!turnTimer_) {
            turnTimer_ = std::make_unique<QTimer>();
            turnTimer_->setSingleShot(true);
            // A coarse timer may fire a little early, before the turn.
            turnTimer_->setTimerType(Qt::PreciseTimer);
            QObject::connect(turnTimer_.get(), &QTimer::timeout, turnTimer_.get(),
                             [this] { connectNow(); });
        }
        turnTimer_->start(static_cast<int>(wait));
    }

    void connectNow() {
        if (ended_)
            return;
        const bool secure = url_.scheme() == QLatin1String("https");
        if (secure && !QSslSocket::supportsSsl()) {
            finish(Outcome::NotReached);
            return;
        }
        reader_ = std::make_unique<HttpAnswerReader>(
            request_.maxBytes, request_.rangeEnd ? HttpAnswerReader::Codings::IdentityOnly
                                                 : HttpAnswerReader::Codings::GzipOrIdentity);
        anyByte_ = false;
        QAbstractSocket* socket = nullptr;
        if (secure) {
            auto* tls = new QSslSocket;
            connections_.push_back(
                QObject::connect(tls, &QSslSocket::encrypted, tls, [this] { sendRequest(); }));
            socket = tls;
        } else {
            socket = new QTcpSocket;
            connections_.push_back(QObject::connect(socket, &QAbstractSocket::connected, socket,
                                                    [this] { sendRequest(); }));
        }
        socket_.reset(socket);
        socket->setReadBufferSize(kSocketBufferBytes);
        connections_.push_back(
            QObject::connect(socket, &QIODevice::readyRead, socket, [this] { readSome(); }));
        connections_.push_back(
            QObject::connect(socket, &QAbstractSocket::errorOccurred, socket,
                             [this](QAbstractSocket::SocketError error) { failed(error); }));
        const auto port = static_cast<quint16>(url_.port(secure ? 443 : 80));
        if (secure)
            static_cast<QSslSocket*>(socket)->connectToHostEncrypted(url_.host(), port);
        else
            socket->connectToHost(url_.host(), port);
    }

    void sendRequest() {
        if (ended_ || !socket_)
            return;
        QByteArray target = url_.path(QUrl::FullyEncoded).toLatin1();
        if (target.isEmpty())
            target = "/";
        if (url_.hasQuery())
            target += "?" + url_.query(QUrl::FullyEncoded).toLatin1();
        QByteArray host = url_.host(QUrl::FullyEncoded).toLatin1();
        if (host.contains(':'))
            host = "[" + host + "]";
        if (url_.port() != -1)
            host += ":" + QByteArray::number(url_.port());
        QByteArray coding = "Accept-Encoding: gzip\r\n";
        if (request_.rangeEnd) {
            coding = "Accept-Encoding: identity\r\nRange: bytes=0-" +
                     QByteArray::number(static_cast<qulonglong>(*request_.rangeEnd)) + "\r\n";
        }
        socket_->write("GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nUser-Agent: " +
                       userAgent_ + "\r\n" + coding + "Connection: close\r\n\r\n");
    }

    void readSome() {
        while (!ended_ && socket_ && socket_->bytesAvailable() > 0) {
            const QByteArray bytes = socket_->read(kSocketBufferBytes);
            if (bytes.isEmpty())
                break;
            anyByte_ = true;
            reader_->take({reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                           static_cast<std::size_t>(bytes.size())});
            readerMoved();
        }
    }

    void failed(QAbstractSocket::SocketError error) {
        if (ended_)
            return;
        if (error == QAbstractSocket::RemoteHostClosedError) {
            // The server closed after its answer: what it sent may be whole.
            readSome();
            if (ended_)
                return;
            if (anyByte_) {
                reader_->takeEnd();
                readerMoved();
                return;
            }
        }
        finish(anyByte_ ? Outcome::Garbled : Outcome::NotReached);
    }

    void readerMoved() {
        switch (reader_->state()) {
        case HttpAnswerReader::State::Reading:
            return;
        case HttpAnswerReader::State::Garbled:
            finish(Outcome::Garbled);
            return;
        case HttpAnswerReader::State::TooLarge:
            finish(Outcome::TooLarge);
            return;
        case HttpAnswerReader::State::Done:
            break;
        }
        const int status = reader_->status();
        const auto location = reader_->header("location");
        if (!isRedirect(status) || !location) {
            if (request_.rangeEnd && !takeRange())
                return;
            answer_.status = status;
            answer_.body = std::move(reader_->body());
            answer_.retryAfter = retryAfterOf(reader_->header("retry-after"));
            finish(Outcome::Answered);
            return;
        }
        const QUrl next = url_.resolved(QUrl(QString::fromStdString(*location)));
        const bool downgrade =
            url_.scheme() == QLatin1String("https") && next.scheme() != QLatin1String("https");
        if (++redirects_ > kMaxRedirects || !next.isValid() || !isWebScheme(next) ||
            next.host().isEmpty() || downgrade) {
            finish(Outcome::NotReached);
            return;
        }
        closeSocket();
        startHop(next.adjusted(QUrl::RemoveFragment));
    }

    // The part of a whole answer a ranged request asked for: a 206 only
    // with the bytes its Content-Range names, from the first on and within
    // the range asked; a 200's whole body cut to the range. Anything else
    // stands as it came. False when the answer is refused (and ended).
    bool takeRange() {
        std::vector<std::uint8_t>& body = reader_->body();
        const std::size_t last = *request_.rangeEnd;
        if (reader_->status() == 200) {
            if (body.size() > last) {
                body.resize(last + 1);
                body.shrink_to_fit();
            }
            return true;
        }
        if (reader_->status() != 206)
            return true;
        const auto header = reader_->header("content-range");
        const auto range = header ? parseContentRange(*header) : std::nullopt;
        if (!range || range->first != 0 || range->last > last || body.size() != range->last + 1) {
            finish(Outcome::Garbled);
            return false;
        }
        return true;
    }

    void finish(Outcome outcome) {
        if (ended_)
            return;
        ended_ = true;
        answer_.outcome = outcome;
        if (outcome != Outcome::Answered) {
            answer_.status = 0;
            answer_.body.clear();
            answer_.retryAfter.reset();
        }
        closeSocket();
        if (turnTimer_)
            turnTimer_->stop();
        onEnd_();
    }

    // Closes the connection at once, whatever is still to come on it, and
    // gives back what it held. Called from the socket's own signals too, so
    // the socket itself is deleted later, by the event loop or at the end
    // of the call.
    void closeSocket() {
        reader_.reset();
        if (!socket_)
            return;
        for (const QMetaObject::Connection& connection : connections_)
            QObject::disconnect(connection);
        connections_.clear();
        QAbstractSocket* socket = socket_.release();
        socket->abort();
        socket->deleteLater();
    }

    HttpRequest request_;
    QByteArray userAgent_;
    Clock::time_point deadline_;
    std::function<void()> onEnd_;
    QUrl url_;
    int redirects_ = 0;
    bool ended_ = false;
    bool anyByte_ = false;
    std::unique_ptr<QAbstractSocket> socket_;
    std::vector<QMetaObject::Connection> connections_;
    std::unique_ptr<QTimer> turnTimer_;
    std::unique_ptr<HttpAnswerReader> reader_;
    HttpAnswer answer_;
};

} // namespace

std::vector<HttpAnswer> httpGetAll(const std::vector<HttpRequest>& requests,
                                   std::chrono::milliseconds timeLimit,
                                   const std::string& userAgent, std::stop_token stop) {
    std::vector<HttpAnswer> answers(requests.size());
    if (requests.empty())
        return answers;
    if (stop.stop_requested()) {
        for (HttpAnswer& answer : answers)
            answer.outcome = Outcome::TimedOut;
        return answers;
    }
    const Clock::time_point deadline = Clock::now() + timeLimit;
    QEventLoop loop;
    std::size_t open = 0;
    std::vector<std::unique_ptr<Fetch>> fetches;
    const auto ended = [&] {
        if (open > 0 && --open == 0)
            loop.quit();
    };
    for (const HttpRequest& request : requests) {
        fetches.push_back(std::make_unique<Fetch>(request, userAgent, deadline, ended));
        ++open;
    }
    for (auto& fetch : fetches)
        fetch->start();

    const auto stopAll = [&] {
        for (auto& fetch : fetches)
            fetch->stop(Outcome::TimedOut);
    };
    if (open > 0) {
        QTimer limit;
        limit.setSingleShot(true);
        // A coarse timer may fire some 5 % late; the limit is a promise.
        limit.setTimerType(Qt::PreciseTimer);
        QObject::connect(&limit, &QTimer::timeout, &loop, stopAll);
        limit.start(static_cast<int>(std::max<std::int64_t>(timeLimit.count(), 0)));
        // A stop may come from any thread: it reaches the loop as an event.
        const std::stop_callback onStop(stop, [&loop, &stopAll] {
            QMetaObject::invokeMethod(&loop, stopAll, Qt::QueuedConnection);
        });
        loop.exec();
    }

    for (std::size_t i = 0; i < fetches.size(); ++i) {
        fetches[i]->stop(Outcome::TimedOut);
        answers[i] = fetches[i]->takeAnswer();
    }
    fetches.clear();
    // The sockets closed during the call go now: the calling thread may
    // never run an event loop again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return answers;
}

} // namespace velunor::platform
