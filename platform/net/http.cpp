#include "platform/net/http.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <memory>

namespace velunor::platform {

namespace {

constexpr int kMaxRedirects = 5;

struct Pending {
    QNetworkReply* reply = nullptr;
    HttpAnswer answer;
    std::size_t maxBytes = 0;
    bool done = false;
};

} // namespace

std::vector<HttpAnswer> httpGetAll(const std::vector<HttpRequest>& requests,
                                   std::chrono::milliseconds timeLimit,
                                   const std::string& userAgent) {
    std::vector<HttpAnswer> answers(requests.size());
    if (requests.empty()) {
        return answers;
    }
    auto manager = std::make_unique<QNetworkAccessManager>();
    QEventLoop loop;
    std::vector<std::unique_ptr<Pending>> pending;
    std::size_t open = 0;

    const auto finish = [&](Pending& p) {
        if (p.done) {
            return;
        }
        p.done = true;
        --open;
        if (open == 0) {
            loop.quit();
        }
    };

    for (const HttpRequest& request : requests) {
        auto p = std::make_unique<Pending>();
        p->maxBytes = request.maxBytes;
        const QUrl url(QString::fromStdString(request.url), QUrl::StrictMode);
        if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https")) {
            p->done = true;
            pending.push_back(std::move(p));
            continue;
        }
        QNetworkRequest networkRequest(url);
        networkRequest.setHeader(QNetworkRequest::UserAgentHeader,
                                 QString::fromStdString(userAgent));
        networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                    QNetworkRequest::NoLessSafeRedirectPolicy);
        networkRequest.setMaximumRedirectsAllowed(kMaxRedirects);
        Pending* raw = p.get();
        raw->reply = manager->get(networkRequest);
        ++open;
        QObject::connect(raw->reply, &QNetworkReply::readyRead, &loop, [raw, &finish] {
            const QByteArray chunk = raw->reply->readAll();
            auto& body = raw->answer.body;
            if (body.size() + static_cast<std::size_t>(chunk.size()) > raw->maxBytes) {
                raw->answer.outcome = HttpAnswer::Outcome::TooLarge;
                body.clear();
                finish(*raw);
                raw->reply->abort();
                return;
            }
            body.insert(body.end(), chunk.begin(), chunk.end());
        });
        QObject::connect(raw->reply, &QNetworkReply::finished, &loop, [raw, &finish] {
            if (raw->done) {
                return;
            }
            const QVariant status = raw->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            // An HTTP error status is still an answer (404: the database does
            // not know the disc); a fault of the connection or a proxy
            // (Qt's codes below 200) is not, even after a status came.
            const int error = static_cast<int>(raw->reply->error());
            const bool connectionFault = error > 0 && error < 200;
            if (status.isValid() && !connectionFault) {
                const QByteArray rest = raw->reply->readAll();
                auto& body = raw->answer.body;
                if (body.size() + static_cast<std::size_t>(rest.size()) > raw->maxBytes) {
                    raw->answer.outcome = HttpAnswer::Outcome::TooLarge;
                    body.clear();
                } else {
                    body.insert(body.end(), rest.begin(), rest.end());
                    raw->answer.outcome = HttpAnswer::Outcome::Answered;
                    raw->answer.status = status.toInt();
                }
            } else {
                raw->answer.body.clear();
            }
            finish(*raw);
        });
        pending.push_back(std::move(p));
    }

    if (open > 0) {
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
            for (auto& p : pending) {
                if (!p->done) {
                    p->answer.outcome = HttpAnswer::Outcome::TimedOut;
                    p->answer.body.clear();
                    p->done = true;
                }
            }
            open = 0;
            loop.quit();
        });
        limit.start(static_cast<int>(timeLimit.count()));
        loop.exec();
    }

    for (std::size_t i = 0; i < pending.size(); ++i) {
        if (pending[i]->reply != nullptr) {
            // Ends whatever still runs; the manager deletes the replies.
            pending[i]->reply->disconnect();
            pending[i]->reply->abort();
        }
        answers[i] = std::move(pending[i]->answer);
    }
    manager.reset();
    // What the manager and its replies left to be deleted later goes now:
    // the calling thread may never run an event loop again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return answers;
}

} // namespace velunor::platform
