// Fetching a CTDB entry's syndromes file from a server of the test's own on
// 127.0.0.1, which answers as the database's parity server does, or badly.
#include "pipeline/ctdb_parity_fetch.h"
#include "pipeline/disc_lookups.h"
#include "tests/support/http_server.h"
#include "tests/support/process_watch.h"
#include "tests/support/scoped_environment.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <thread>

namespace velunor::pipeline {
namespace {

using namespace std::chrono_literals;
using test_support::HttpReply;
using Clock = std::chrono::steady_clock;
using accurate::kCtdbStrideWords;

// This is the number of syndromes per column in the served file. Entries built here offer this
// many, and asking for more gives NotOffered.
constexpr std::uint32_t kNpar = 8;

// A syndromes file of npar 8 whose every word tells its place.
std::vector<std::uint16_t> syndromeWords() {
    // Words are laid out row by row: syndrome i of column j is words[i * kCtdbStrideWords + j]. So
    // the first npar rows are a prefix of the file, and column 0's syndromes sit at multiples of
    // kCtdbStrideWords.
    std::vector<std::uint16_t> words(kNpar * kCtdbStrideWords);
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = static_cast<std::uint16_t>((i * 2654435761u) >> 13);
    return words;
}

// Each word becomes two little-endian bytes, so npar rows take npar * kCtdbStrideWords * 2 bytes.
std::string fileOf(const std::vector<std::uint16_t>& words) {
    std::string bytes;
    for (const std::uint16_t word : words) {
        bytes += static_cast<char>(word & 0xFF);
        bytes += static_cast<char>(word >> 8);
    }
    return bytes;
}

class CtdbParityFetchTest : public ::testing::Test {
  protected:
    // Creates one QCoreApplication for the whole suite. argc and argv are static because
    // QCoreApplication requires them to stay valid for its whole life.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "ctdb_parity_fetch_tests";
        static char* argv[] = {name, nullptr};
        static QCoreApplication application(argc, argv);
    }

    // Entry 7 of the database, its file at `address`.
    accurate::CtdbEntry entryAt(std::string address) const {
        // The id 7 and the crc32 match what the look-up test's XML carries. The syndrome list
        // holds column 0's kNpar syndromes, which the fetch checks against column 0 of the file.
        accurate::CtdbParity parity{7, 0x12345678, kNpar, std::move(address), {}};
        for (std::uint32_t i = 0; i < kNpar; ++i)
            parity.syndrome.push_back(words_[i * kCtdbStrideWords]);
        return {3, {1, 2}, parity, "0:150:900"};
    }

    // This is the base handed to the fetch. Addresses on the database's parity host are rewritten
    // onto it, as the address test shows.
    std::string parityBase() const { return server_.baseUrl() + "/p"; }

    CtdbParityFetch fetch(const accurate::CtdbEntry& entry, std::uint32_t npar,
                          std::chrono::milliseconds limit = 5s) {
        return fetchCtdbParity(entry, npar, parityBase(), limit);
    }

    // words_ is declared before file_, so it is initialized first and file_ is built from the
    // complete words.
    const std::vector<std::uint16_t> words_ = syndromeWords();
    const std::string file_ = fileOf(words_);
    test_support::HttpServer server_;
};

TEST_F(CtdbParityFetchTest, TheFirstNparSyndromesOfEveryColumnAreFetchedByRange) {
    server_.answer("/parity/7", HttpReply::ranged(file_));
    // The server keeps a whole file for npar 8: npar 4 is its first half.
    for (const std::uint32_t npar : {kNpar, 4u, 1u}) {
        SCOPED_TRACE(npar);
        const CtdbParityFetch fetched = fetch(entryAt(server_.baseUrl() + "/parity/7"), npar);
        EXPECT_EQ(fetched.end, CtdbParityEnd::Fetched);
        const std::vector<std::uint16_t> wanted(words_.begin(),
                                                words_.begin() + npar * kCtdbStrideWords);
        EXPECT_EQ(fetched.syndromes, wanted);
        // The request asks only for the first npar rows. For npar 4, that is bytes 0 to 4 *
        // kCtdbStrideWords * 2 - 1.
        EXPECT_EQ(server_.requests().back().headers.at("range"),
                  "bytes=0-" + std::to_string(npar * kCtdbStrideWords * 2 - 1));
    }

    // A server that ignores the range and sends the whole file serves too.
    server_.answer("/whole", HttpReply::withBody(file_));
    // Given all 8 rows when asking for npar 4, the fetch keeps only the first 4 rows.
    const CtdbParityFetch whole = fetch(entryAt(server_.baseUrl() + "/whole"), 4);
    EXPECT_EQ(whole.end, CtdbParityEnd::Fetched);
    EXPECT_EQ(whole.syndromes.size(), 4 * kCtdbStrideWords);
}

TEST_F(CtdbParityFetchTest, WhatIsNotTheEntrysFileGivesNoSyndromes) {
    std::string otherColumn0 = file_;
    // Syndrome 5 of column 0 changed: the file of another entry.
    otherColumn0[5 * kCtdbStrideWords * 2] ^= 0x01;
    std::string otherColumn1 = file_;
    // Byte 2 is the low byte of word 1, which is syndrome 0 of column 1. The entry does not carry
    // that syndrome.
    otherColumn1[2] ^= 0x01;
    // This 206 reply's Content-Range begins at byte 100, not at the byte 0 that was asked for.
    HttpReply elsewhere = HttpReply::withBody(file_.substr(0, 100), 206);
    elsewhere.headers = {{"Content-Range", "bytes 100-199/188160"}};
    // Two bytes short is one word short. /odd drops one byte and leaves half a word.
    server_.answer("/short", HttpReply::ranged(file_.substr(0, file_.size() - 2)));
    server_.answer("/odd", HttpReply::ranged(file_.substr(0, file_.size() - 1)));
    server_.answer("/empty", HttpReply::ranged(""));
    server_.answer("/page", HttpReply::withBody("<html><body>Parity</body></html>"));
    server_.answer("/busy", HttpReply::withBody(file_, 503));
    server_.answer("/other", HttpReply::ranged(otherColumn0));
    server_.answer("/column1", HttpReply::ranged(otherColumn1));
    server_.answer("/elsewhere", elsewhere);
    // 5u << 20 is 5 MiB, sent whole with status 200.
    server_.answer("/huge", HttpReply::withBody(std::string(5u << 20, 'x')));
    server_.answer("/bomb", HttpReply::hostile(test_support::Hostility::GzipBomb));

    struct Case {
        const char* what;
        std::string address;
        CtdbParityEnd end;
    };
    const std::string base = server_.baseUrl();
    const Case cases[] = {
        {"a 404", base + "/parity/7", CtdbParityEnd::Refused},
        {"a 503", base + "/busy", CtdbParityEnd::Refused},
        {"one word short", base + "/short", CtdbParityEnd::TooShort},
        {"one byte short", base + "/odd", CtdbParityEnd::TooShort},
        {"an empty file", base + "/empty", CtdbParityEnd::TooShort},
        {"a page with 200", base + "/page", CtdbParityEnd::TooShort},
        {"another entry's file", base + "/other", CtdbParityEnd::NotThisEntry},
        {"another range", base + "/elsewhere", CtdbParityEnd::Refused},
        {"a whole file past every bound", base + "/huge", CtdbParityEnd::Refused},
        {"gzip, never offered", base + "/bomb", CtdbParityEnd::Refused},
        {"a refused connection", test_support::HttpServer::refusingUrl() + "/parity/7",
         CtdbParityEnd::NotReached},
        {"no address at all", "not an address", CtdbParityEnd::NotReached},
    };
    // Every failing case must return no syndromes at all, not a partial list.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CtdbParityFetch fetched = fetch(entryAt(c.address), kNpar);
        EXPECT_EQ(fetched.end, c.end);
        EXPECT_TRUE(fetched.syndromes.empty());
    }
    // Only column 0 is the entry's to check; the rest the repair proves.
    EXPECT_EQ(fetch(entryAt(base + "/column1"), kNpar).end, CtdbParityEnd::Fetched);

    // What the entry does not offer is not asked for.
    const std::size_t asked = server_.requests().size();
    accurate::CtdbEntry without = entryAt(base + "/whole");
    without.parity.reset();
    EXPECT_EQ(fetch(without, kNpar).end, CtdbParityEnd::NotOffered);
    EXPECT_EQ(fetch(entryAt(base + "/whole"), kNpar + 1).end, CtdbParityEnd::NotOffered);
    EXPECT_EQ(fetch(entryAt(base + "/whole"), 0).end, CtdbParityEnd::NotOffered);
    EXPECT_EQ(server_.requests().size(), asked);
}

TEST_F(CtdbParityFetchTest, TheDatabasesParityServerIsAskedAtTheAddressGivenForIt) {
    server_.answer("/p/7", HttpReply::ranged(file_));
    // Both the http and https forms of the parity host are moved onto parityBase(), so the request
    // reaches /p/7 on this server.
    for (const char* address : {"http://p.cuetools.net/7", "https://p.cuetools.net/7"}) {
        SCOPED_TRACE(address);
        EXPECT_EQ(fetch(entryAt(address), kNpar).end, CtdbParityEnd::Fetched);
        EXPECT_EQ(server_.requests().back().path, "/p/7");
    }
    EXPECT_EQ(ctdbParityUrl("http://p.cuetools.net/7", "http://127.0.0.1:9/"),
              "http://127.0.0.1:9/7");
    EXPECT_EQ(ctdbParityUrl("https://p.cuetools.net/7", kDefaultCtdbParityUrl),
              "https://p.cuetools.net/7");
    // The host is matched regardless of case. A base without a trailing slash still gives a single
    // slash before the path.
    EXPECT_EQ(ctdbParityUrl("HTTP://P.CueTools.NET/7", "http://127.0.0.1:9"),
              "http://127.0.0.1:9/7");
    // Another server, or one whose name merely begins alike, is left as it
    // stands (the answer's reading never lets one through).
    EXPECT_EQ(ctdbParityUrl("http://p.example/7", "http://127.0.0.1:9"), "http://p.example/7");
    EXPECT_EQ(ctdbParityUrl("http://p.cuetools.net.example/7", "http://127.0.0.1:9"),
              "http://p.cuetools.net.example/7");

    // The variable overrides the parity address that lookupAddresses returns. An empty value falls
    // back to the default.
    test_support::ScopedEnvironment environment;
    environment.set(kCtdbParityUrlVariable, server_.baseUrl() + "/q");
    EXPECT_EQ(lookupAddresses().ctdbParity, server_.baseUrl() + "/q");
    environment.set(kCtdbParityUrlVariable, "");
    EXPECT_EQ(lookupAddresses().ctdbParity, kDefaultCtdbParityUrl);
}

TEST_F(CtdbParityFetchTest, AnEntryFromALookUpIsFetchedFromItsRelativeAddress) {
    // Two tracks starting at sectors 0 and 22365, with the lead-out at 39615. The look-up path
    // spells this as 0:22365:39615.
    const accurate::DiscToc toc = {{{0, true}, {22365, true}}, 39615};
    std::string syndrome;
    {
        // Column 0's npar 8 syndromes, in base64.
        std::string bytes;
        for (std::uint32_t i = 0; i < kNpar; ++i)
            bytes += fileOf({words_[i * kCtdbStrideWords]});
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (std::size_t at = 0; at < bytes.size(); at += 3) {
            std::uint32_t group = static_cast<std::uint8_t>(bytes[at]) << 16;
            if (at + 1 < bytes.size())
                group |= static_cast<std::uint8_t>(bytes[at + 1]) << 8;
            if (at + 2 < bytes.size())
                group |= static_cast<std::uint8_t>(bytes[at + 2]);
            syndrome += alphabet[group >> 18 & 63];
            syndrome += alphabet[group >> 12 & 63];
            syndrome += at + 1 < bytes.size() ? alphabet[group >> 6 & 63] : '=';
            syndrome += at + 2 < bytes.size() ? alphabet[group & 63] : '=';
        }
    }
    // hasparity is a relative path, and the entry's address must come out under the CTDB base.
    server_.answer("/ctdb/lookup2.php?version=3&ctdb=1&fuzzy=1&metadata=none&toc=0:22365:39615",
                   HttpReply::withBody(R"(<ctdb xmlns="http://db.cuetools.net/ns/mmd-1.0#">)"
                                       R"(<entry confidence="5" crc32="12345678" id="7" npar="8" )"
                                       R"(stride="5880" hasparity="/parity/7" syndrome=")" +
                                       syndrome +
                                       R"(" trackcrcs="1 2" toc="0:22365:39615"/>)"
                                       R"(</ctdb>)"));
    server_.answer("/ctdb/parity/7", HttpReply::ranged(file_));
    // The AccurateRip, CTDB and parity bases all point at this server.
    const DiscLookups lookups =
        lookUpDisc(toc, std::nullopt,
                   {server_.baseUrl() + "/ar", server_.baseUrl() + "/ctdb", parityBase()}, 5s);
    ASSERT_EQ(lookups.ctdb.entries.size(), 1u);
    const accurate::CtdbEntry& entry = lookups.ctdb.entries[0];
    ASSERT_TRUE(entry.parity);
    EXPECT_EQ(entry.parity->address, server_.baseUrl() + "/ctdb/parity/7");
    EXPECT_EQ(entry.toc, "0:22365:39615");
    const CtdbParityFetch fetched = fetch(entry, kNpar);
    EXPECT_EQ(fetched.end, CtdbParityEnd::Fetched);
    // The fetch asks for npar 8, which is every row of the file, so the whole of words_ comes
    // back.
    EXPECT_EQ(fetched.syndromes, words_);
}

// A server that takes the request and never answers, or answers a byte at a
// time, holds the fetch no longer than its limit (with a generous margin
// for a busy machine), and a stop from another thread ends it sooner.
TEST_F(CtdbParityFetchTest, ASilentServerHoldsTheFetchNoLongerThanItsLimitOrAStop) {
    server_.answer("/silent", HttpReply::silence());
    server_.answer("/trickle", HttpReply::hostile(test_support::Hostility::Trickle));
    for (const char* path : {"/silent", "/trickle"}) {
        SCOPED_TRACE(path);
        const auto started = Clock::now();
        // The fetch has a 1.5 s limit; the 15 s bound is the margin for a busy machine.
        const CtdbParityFetch fetched = fetch(entryAt(server_.baseUrl() + path), kNpar, 1500ms);
        EXPECT_LT(Clock::now() - started, 15s);
        EXPECT_EQ(fetched.end, CtdbParityEnd::NotReached);
        EXPECT_TRUE(fetched.syndromes.empty());
    }

    std::stop_source stop;
    // stopped starts as Fetched with one word, so the checks below prove that the fetch overwrote
    // it.
    CtdbParityFetch stopped{CtdbParityEnd::Fetched, {1}};
    const auto started = Clock::now();
    // The 120 s limit is far past the 60 s bound below, so only the stop can end this fetch in
    // time.
    std::thread worker([&] {
        stopped = fetchCtdbParity(entryAt(server_.baseUrl() + "/silent"), kNpar, parityBase(), 120s,
                                  stop.get_token());
    });
    // The loop above made two requests, so the third one is the worker's. This means the stop
    // arrives while the worker waits on the silent server.
    ASSERT_TRUE(test_support::waitUntil([&] { return server_.requests().size() == 3; }));
    stop.request_stop();
    worker.join();
    EXPECT_LT(Clock::now() - started, 60s);
    EXPECT_EQ(stopped.end, CtdbParityEnd::NotReached);
    EXPECT_TRUE(stopped.syndromes.empty());
    // After the stop, the connection the fetch opened must close.
    EXPECT_TRUE(test_support::waitUntil([&] { return server_.openConnections() == 0; }));
}

} // namespace
} // namespace velunor::pipeline
