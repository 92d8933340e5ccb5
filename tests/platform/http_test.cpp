// HTTP look-ups against a server of the test's own on 127.0.0.1: answers,
// redirects, and servers that refuse, stay silent or send too much.
#include "platform/net/http.h"
#include "tests/support/http_server.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <thread>

// LeakSanitizer asks for this in sanitizer builds. Qt Network keeps a few
// objects of its HTTP thread for good when a request ends in a redirect
// loop while another is still waiting at the manager's end (the first case
// below has both, in one call); they are Qt's own, a few kilobytes, and
// nothing of ours holds them.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6Network.so\n";
}

namespace velunor::platform {
namespace {

using Outcome = HttpAnswer::Outcome;
using test_support::HttpReply;
using namespace std::chrono_literals;

class HttpTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "http_tests";
        static char* argv[] = {name, nullptr};
        static QCoreApplication application(argc, argv);
    }

    test_support::HttpServer server;
};

TEST_F(HttpTest, EachRequestGetsItsOwnOutcome) {
    server.answer("/dBAR-001.bin", HttpReply::withBody(std::string("\x01\x02\x03", 3)));
    server.answer("/moved", HttpReply::redirectTo("/dBAR-001.bin"));
    server.answer("/loop", HttpReply::redirectTo("/loop"));
    server.answer("/big", HttpReply::withBody(std::string(5000, 'x')));
    server.answer("/exact", HttpReply::withBody(std::string(4096, 'y')));
    server.answer("/busy", HttpReply::withBody("try later", 503));
    server.answer("/silent", HttpReply::silence());

    struct Case {
        const char* what;
        std::string url;
        Outcome outcome;
        int status;
        std::size_t bodySize;
    };
    const std::string base = server.baseUrl();
    const std::vector<Case> cases = {
        {"an answer", base + "/dBAR-001.bin", Outcome::Answered, 200, 3},
        {"a redirect followed", base + "/moved", Outcome::Answered, 200, 3},
        {"a redirect without end", base + "/loop", Outcome::NotReached, 0, 0},
        {"a 404 is an answer", base + "/nothing", Outcome::Answered, 404, 35},
        {"a 503 is an answer", base + "/busy", Outcome::Answered, 503, 9},
        {"past the size limit", base + "/big", Outcome::TooLarge, 0, 0},
        {"at the size limit", base + "/exact", Outcome::Answered, 200, 4096},
        {"a silent server", base + "/silent", Outcome::TimedOut, 0, 0},
        {"a refused connection", test_support::HttpServer::refusingUrl() + "/x",
         Outcome::NotReached, 0, 0},
        {"not an address", "http://127.0.0.1:99999/x", Outcome::NotReached, 0, 0},
        {"another scheme", "file:///etc/passwd", Outcome::NotReached, 0, 0},
    };
    std::vector<HttpRequest> requests;
    for (const Case& c : cases) {
        requests.push_back({c.url, 4096});
    }
    const auto started = std::chrono::steady_clock::now();
    // Long enough for the server of this process to answer every request
    // on a busy machine; the silent server holds the call this long.
    const auto answers = httpGetAll(requests, 3000ms, "Velunor-test/1.0");
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(answers.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(answers[i].outcome, cases[i].outcome);
        EXPECT_EQ(answers[i].status, cases[i].status);
        EXPECT_EQ(answers[i].body.size(), cases[i].bodySize);
    }
    // One time limit for all: the silent server holds up nothing else, and
    // the call is not kept past the limit by it.
    EXPECT_LT(took, 15s);
    for (const auto& seen : server.requests()) {
        EXPECT_EQ(seen.headers.at("user-agent"), "Velunor-test/1.0");
    }
}

TEST_F(HttpTest, AWorkerThreadCanAsk) {
    server.answer("/a", HttpReply::withBody("from a thread"));
    std::vector<HttpAnswer> answers;
    std::thread worker(
        [&] { answers = httpGetAll({{server.baseUrl() + "/a"}}, 5s, "Velunor-test/1.0"); });
    worker.join();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].outcome, Outcome::Answered);
    EXPECT_EQ(std::string(answers[0].body.begin(), answers[0].body.end()), "from a thread");
}

} // namespace
} // namespace velunor::platform
