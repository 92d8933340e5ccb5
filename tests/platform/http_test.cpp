// HTTP look-ups against a server of the test's own on 127.0.0.1: answers,
// redirects, and servers that refuse, stay silent, send too much or break
// the protocol on purpose.
#include "platform/net/http.h"
#include "tests/support/http_server.h"
#include "tests/support/process_usage.h"
#include "tests/support/process_watch.h"

#include <QCoreApplication>
#include <algorithm>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace velunor::platform {
namespace {

using Outcome = HttpAnswer::Outcome;
using test_support::Hostility;
using test_support::HttpReply;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each test constructs the fixture anew, but the QCoreApplication is a function static, so it is
// built only once and lasts the whole run. argc and argv are static because Qt requires them to
// stay valid for as long as the application lives.
class HttpTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "http_tests";
        static char* argv[] = {name, nullptr};
        static QCoreApplication application(argc, argv);
    }

    // A fresh test server for each test. It answers the paths registered with answer(), and it
    // records each request it sees.
    test_support::HttpServer server;
};

TEST_F(HttpTest, EachRequestGetsItsOwnOutcome) {
    // Paths the server was not told to answer get 404. The tests expect a body of 35 bytes for
    // that.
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
    // Every request has a body bound of 4096 bytes. /exact, at 4096, is answered, while /big, at
    // 5000, is TooLarge, so a body equal to the bound fits. Port 99999 is past 65535 and is no
    // address. A file URL is never fetched.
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
    // Every request that reached the server carried the given User-Agent. The server records
    // header names in lower case.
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

TEST_F(HttpTest, GzipIsOfferedAndInflatedAndNothingElseIsRead) {
    const std::string text(100000, 'a');
    server.answer("/gzip", HttpReply::gzipped(text));
    HttpReply zstd = HttpReply::withBody(std::string(64, 'z'));
    zstd.headers = {{"Content-Encoding", "zstd"}};
    server.answer("/zstd", zstd);
    // The same gzipped answer is asked twice. A bound of 200000 holds the 100000 inflated bytes. A
    // bound of 99999 is one byte short of them, so that answer is TooLarge, however small the
    // compressed body.
    const auto answers = httpGetAll({{server.baseUrl() + "/gzip", 200000},
                                     {server.baseUrl() + "/gzip", 99999},
                                     {server.baseUrl() + "/zstd", 200000}},
                                    5s, "Velunor-test/1.0");
    EXPECT_EQ(answers[0].outcome, Outcome::Answered);
    EXPECT_EQ(std::string(answers[0].body.begin(), answers[0].body.end()), text);
    EXPECT_EQ(answers[1].outcome, Outcome::TooLarge) << "the bound holds for what gzip gives";
    EXPECT_EQ(answers[2].outcome, Outcome::Garbled);
    // Each request offered gzip and nothing else, which is why the zstd answer is Garbled.
    for (const auto& seen : server.requests())
        EXPECT_EQ(seen.headers.at("accept-encoding"), "gzip");
}

// Had a bug: a server that never ended a line (or a list of headers, or
// its chunks) kept the look-up past its limit, and its connection open and
// read after the call had given up on it.
TEST_F(HttpTest, HostileServersAreCutOffInTimeAndTheirConnectionsClosed) {
    struct Case {
        const char* what;
        Hostility how;
        Outcome outcome;
    };
    const Case cases[] = {
        {"an endless status line", Hostility::EndlessStatusLine, Outcome::Garbled},
        {"an endless header line", Hostility::EndlessHeaderLine, Outcome::Garbled},
        {"an endless list of headers", Hostility::EndlessHeaderList, Outcome::Garbled},
        {"an endless chunk-size line", Hostility::EndlessChunkSizeLine, Outcome::Garbled},
        {"an endless chunk extension", Hostility::EndlessChunkExtension, Outcome::Garbled},
        {"endless one-byte chunks", Hostility::EndlessOneByteChunks, Outcome::TooLarge},
        {"a body of 2 GiB", Hostility::EndlessBody, Outcome::TooLarge},
        {"a body to the end of the connection", Hostility::UnboundedBody, Outcome::TooLarge},
        {"a chunk size past 64 bits", Hostility::OversizedChunkSize, Outcome::TooLarge},
        {"a trickle", Hostility::Trickle, Outcome::TimedOut},
        {"gzip over garbage", Hostility::GzipGarbage, Outcome::Garbled},
        {"a gzip bomb", Hostility::GzipBomb, Outcome::TooLarge},
        {"brotli, never offered", Hostility::Brotli, Outcome::Garbled},
    };
    constexpr auto kLimit = 1500ms;
    // Each case gets its own hostile server. Thread and socket counts are taken before the fetch,
    // the memory peak is reset, and the resident size is noted, so that anything the fetch leaves
    // behind or reads too much shows afterwards. Bodies are bounded to 64 KiB.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::HttpServer hostile;
        hostile.answer("/x", HttpReply::hostile(c.how));
        const std::size_t threads = test_support::threadCount();
        const std::size_t sockets = test_support::socketCount();
        test_support::resetPeakMemory();
        const std::uint64_t resident = test_support::residentBytes();

        const auto started = Clock::now();
        const auto answers = httpGetAll({{hostile.baseUrl() + "/x", 64 * 1024}}, kLimit, "t");
        const auto took = Clock::now() - started;

        EXPECT_EQ(answers[0].outcome, c.outcome);
        EXPECT_TRUE(answers[0].body.empty());
        // The limit holds, with a margin for a busy machine.
        EXPECT_LT(took, kLimit + 3s);
        // Nothing of the fetch is left: the server sees its connection
        // closed, the process has no socket or thread more than before, and
        // spends no more time.
        EXPECT_TRUE(test_support::waitUntil([&] {
            return hostile.openConnections() == 0 && test_support::socketCount() <= sockets &&
                   test_support::threadCount() <= threads;
        })) << hostile.openConnections()
            << " connections, " << test_support::socketCount() << " sockets, "
            << test_support::threadCount() << " threads";
        // CPU time measured over half a second after the call must stay under 0.2 s, which a
        // connection still being read in the background would exceed.
        const double cpu = test_support::cpuSeconds();
        std::this_thread::sleep_for(500ms);
        EXPECT_LT(test_support::cpuSeconds() - cpu, 0.2);
        // What was read stayed within its bounds: some socket buffers, not
        // what the server sent.
        EXPECT_LT(test_support::peakResidentBytes(), resident + (32u << 20));
    }
}

// Counts the turns it gives; each turn at once.
class CountingPacer : public RequestPacer {
  public:
    // Turns are 300 ms apart, the first at the moment of asking. A turn that would fall after the
    // deadline is refused and not counted. With a 1000 ms limit, turns at 0, 300, 600 and 900 ms
    // fit and 1200 does not, hence at most 4 below.
    std::optional<Clock::time_point> takeTurn(Clock::time_point deadline) override {
        std::lock_guard lock(mutex_);
        const Clock::time_point turn = last_ ? *last_ + 300ms : Clock::now();
        if (turn > deadline)
            return std::nullopt;
        last_ = turn;
        ++turns_;
        return turn;
    }
    int turns() const {
        std::lock_guard lock(mutex_);
        return turns_;
    }

  private:
    // One mutex guards last_ and turns_, so takeTurn and turns can be called from different
    // threads.
    mutable std::mutex mutex_;
    std::optional<Clock::time_point> last_;
    int turns_ = 0;
};

TEST_F(HttpTest, APacedFetchWaitsForATurnBeforeEveryRequestItsRedirectsIncluded) {
    server.answer("/a", HttpReply::redirectTo("/b"));
    server.answer("/b", HttpReply::redirectTo("/c"));
    server.answer("/c", HttpReply::withBody("here"));
    server.answer("/loop", HttpReply::redirectTo("/loop"));
    CountingPacer pacer;
    const auto started = Clock::now();
    // /a redirects to /b, which redirects to /c: three requests, each of which must take a turn
    // from the pacer.
    const auto answers = httpGetAll({{server.baseUrl() + "/a", 4096, &pacer}}, 5s, "t");
    EXPECT_EQ(answers[0].outcome, Outcome::Answered);
    EXPECT_EQ(pacer.turns(), 3);
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 3u);
    // The third request went at its turn, two turns after the first.
    EXPECT_GE(seen[2].at - started, 600ms);

    // A redirect loop gets the turns that fit before the limit, no more.
    CountingPacer loopPacer;
    const auto looped = httpGetAll({{server.baseUrl() + "/loop", 4096, &loopPacer}}, 1000ms, "t");
    EXPECT_NE(looped[0].outcome, Outcome::Answered);
    EXPECT_LE(loopPacer.turns(), 4);
}

// Retry-After in seconds is taken as given. A number too big for seconds is still expected to
// exceed an hour. A date already past gives zero. No header gives no value.
TEST_F(HttpTest, RetryAfterIsGivenInSecondsFromEitherForm) {
    const auto at = [](int status, std::string value) {
        HttpReply reply = HttpReply::withBody("busy", status);
        reply.headers = {{"Retry-After", std::move(value)}};
        return reply;
    };
    server.answer("/seconds", at(503, "120"));
    server.answer("/huge", at(503, "99999999999999999999"));
    server.answer("/date", at(503, "Wed, 21 Oct 2015 07:28:00 GMT"));
    server.answer("/none", HttpReply::withBody("busy", 503));
    const std::string base = server.baseUrl();
    const auto answers = httpGetAll(
        {{base + "/seconds"}, {base + "/huge"}, {base + "/date"}, {base + "/none"}}, 5s, "t");
    EXPECT_EQ(answers[0].retryAfter, 120s);
    ASSERT_TRUE(answers[1].retryAfter.has_value());
    EXPECT_GT(*answers[1].retryAfter, 3600s);
    EXPECT_EQ(answers[2].retryAfter, 0s) << "a date in the past";
    EXPECT_FALSE(answers[3].retryAfter.has_value());
}

TEST_F(HttpTest, AStopFromAnotherThreadEndsTheCallAtOnce) {
    server.answer("/silent", HttpReply::silence());
    std::stop_source stop;
    std::vector<HttpAnswer> answers;
    const auto started = Clock::now();
    std::thread worker([&] {
        answers = httpGetAll({{server.baseUrl() + "/silent"}}, 60s, "t", stop.get_token());
    });
    // The stop is requested only once the server has seen the request, so the call is cut off
    // while waiting on a silent server. It returns as TimedOut long before its 60 s limit and
    // closes its connection.
    ASSERT_TRUE(test_support::waitUntil([&] { return server.requests().size() == 1; }));
    stop.request_stop();
    worker.join();
    EXPECT_LT(Clock::now() - started, 10s);
    EXPECT_EQ(answers[0].outcome, Outcome::TimedOut);
    EXPECT_TRUE(test_support::waitUntil([&] { return server.openConnections() == 0; }));
}

TEST_F(HttpTest, ARangedRequestTakesItsRangeOrTheWholeBodyCutToIt) {
    // Every byte tells its place, so that a range from elsewhere shows.
    std::string file;
    // Byte i is i * 7 % 251: for example byte 1 is 7, and byte 40 is 280 - 251 = 29. A body taken
    // from any place but the file's start then fails the comparison below.
    for (int i = 0; i < 1000; ++i)
        file += static_cast<char>(i * 7 % 251);
    // Builds a 206 answer with the given Content-Range header, or with none when the range is
    // empty.
    const auto partial = [](std::string body, std::string range) {
        HttpReply reply = HttpReply::withBody(std::move(body), 206);
        if (!range.empty())
            reply.headers = {{"Content-Range", std::move(range)}};
        return reply;
    };
    server.answer("/file", HttpReply::ranged(file));
    server.answer("/short", HttpReply::ranged(file.substr(0, 50)));
    server.answer("/empty", HttpReply::ranged(""));
    server.answer("/moved", HttpReply::redirectTo("/file"));
    server.answer("/whole", HttpReply::withBody(file));
    server.answer("/small", HttpReply::withBody(file.substr(0, 40)));
    server.answer("/huge", HttpReply::withBody(std::string(5000, 'h')));
    server.answer("/unknown-total", partial(file.substr(0, 100), "bytes 0-99/*"));
    server.answer("/elsewhere", partial(file.substr(100, 100), "bytes 100-199/1000"));
    server.answer("/more", partial(file.substr(0, 200), "bytes 0-199/1000"));
    server.answer("/fewer-bytes", partial(file.substr(0, 90), "bytes 0-99/1000"));
    server.answer("/past-total", partial(file.substr(0, 100), "bytes 0-99/50"));
    server.answer("/other-unit", partial(file.substr(0, 100), "items 0-99/1000"));
    server.answer("/no-range", partial(file.substr(0, 100), ""));
    server.answer("/gzip", HttpReply::gzipped(file));

    struct Case {
        const char* what;
        std::string path;
        Outcome outcome;
        int status;
        std::size_t bodySize;
    };
    // Every request asks bytes 0 to 99 under a 4096-byte bound. A 200 of the whole file is cut to
    // 100 bytes, but /huge, at 5000, passes the bound before any cut. A 206 must name the very
    // range that was asked and carry exactly its bytes, within its total.
    const Case cases[] = {
        {"a 206 of the range", "/file", Outcome::Answered, 206, 100},
        {"a 206 of a file shorter than the range", "/short", Outcome::Answered, 206, 50},
        {"a 416 for an empty file", "/empty", Outcome::Answered, 416, 0},
        {"a redirect asks the range again", "/moved", Outcome::Answered, 206, 100},
        {"a 200 of the whole file, cut", "/whole", Outcome::Answered, 200, 100},
        {"a 200 of a file shorter than the range", "/small", Outcome::Answered, 200, 40},
        {"a 200 past the bound", "/huge", Outcome::TooLarge, 0, 0},
        {"a 206 of a file of unknown size", "/unknown-total", Outcome::Answered, 206, 100},
        {"a 206 of another range", "/elsewhere", Outcome::Garbled, 0, 0},
        {"a 206 of more than was asked", "/more", Outcome::Garbled, 0, 0},
        {"a 206 whose bytes are not its range", "/fewer-bytes", Outcome::Garbled, 0, 0},
        {"a 206 whose range ends past its total", "/past-total", Outcome::Garbled, 0, 0},
        {"a 206 in another unit", "/other-unit", Outcome::Garbled, 0, 0},
        {"a 206 without Content-Range", "/no-range", Outcome::Garbled, 0, 0},
        {"gzip, not offered", "/gzip", Outcome::Garbled, 0, 0},
        {"a 404 stays an answer", "/nothing", Outcome::Answered, 404, 35},
    };
    std::vector<HttpRequest> requests;
    for (const Case& c : cases) {
        HttpRequest request{server.baseUrl() + c.path, 4096};
        // rangeEnd 99 becomes the header "bytes=0-99". Ranged requests also ask for identity
        // coding, so the gzipped answer is refused.
        request.rangeEnd = 99;
        requests.push_back(request);
    }
    const auto answers = httpGetAll(requests, 5s, "t");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(answers[i].outcome, cases[i].outcome);
        EXPECT_EQ(answers[i].status, cases[i].status);
        ASSERT_EQ(answers[i].body.size(), cases[i].bodySize);
        // Only 200 and 206 bodies are compared with the file's first bytes; the 416 and 404 bodies
        // are not.
        if (cases[i].status == 200 || cases[i].status == 206) {
            EXPECT_TRUE(std::equal(answers[i].body.begin(), answers[i].body.end(),
                                   reinterpret_cast<const std::uint8_t*>(file.data())));
        }
    }
    for (const auto& seen : server.requests()) {
        SCOPED_TRACE(seen.path);
        EXPECT_EQ(seen.headers.at("range"), "bytes=0-99");
        EXPECT_EQ(seen.headers.at("accept-encoding"), "identity");
    }

    // A request without a range asks none, and gets the whole.
    server.answer("/file", HttpReply::ranged(file));
    const auto whole = httpGetAll({{server.baseUrl() + "/file", 4096}}, 5s, "t");
    EXPECT_EQ(whole[0].status, 200);
    EXPECT_EQ(whole[0].body.size(), file.size());
    EXPECT_EQ(server.requests().back().headers.count("range"), 0u);
}

} // namespace
} // namespace velunor::platform
