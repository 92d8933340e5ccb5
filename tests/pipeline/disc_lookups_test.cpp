// A run's look-ups in the rip databases, against a server of the test's own
// on 127.0.0.1 that answers in the databases' formats, well and badly.
#include "pipeline/disc_lookups.h"
#include "pipeline/release_lookup.h"
#include "tests/support/http_server.h"
#include "tests/support/scoped_environment.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace velunor::pipeline {
namespace {

using namespace std::chrono_literals;
using test_support::HttpReply;

// AccurateRip's published example disc.
const accurate::DiscToc kToc = {{{0, true}, {22365, true}}, 39615};
// The three hex words in this path are the same ids that dbarBlock writes into each block's
// header. Tests prefix "/ar" because the AccurateRip base URL ends in "/ar/".
const char* const kDbarPath = "/c/1/2/dBAR-002-0000f21c-00027ef8-05021002.bin";
// The toc parameter is kToc's track starts and lead-out, joined by colons.
const char* const kCtdbPath =
    "/lookup2.php?version=3&ctdb=1&fuzzy=1&metadata=none&toc=0:22365:39615";

// Little-endian: 0x450 becomes the bytes 50 04 00 00.
std::string le32(std::uint32_t value) {
    std::string bytes;
    for (int shift = 0; shift < 32; shift += 8) {
        bytes += static_cast<char>((value >> shift) & 0xFF);
    }
    return bytes;
}

// One block: a track-count byte of 2 and the three disc ids, then per track a confidence byte and
// two 32-bit words. The checksum is offset by the track index so the tracks differ.
std::string dbarBlock(std::uint8_t confidence, std::uint32_t checksum) {
    std::string block(1, '\x02');
    block += le32(0x0000f21c) + le32(0x00027ef8) + le32(0x05021002);
    for (int track = 0; track < 2; ++track) {
        block += static_cast<char>(confidence) + le32(checksum + track) + le32(0x450);
    }
    return block;
}

// A 69-byte record: the offset as a little-endian int16 in bytes 0–1, the name from byte 2, and
// zero padding after it.
std::string driveRecord(std::int16_t offset, const std::string& name) {
    std::string record(69, '\0');
    record[0] = static_cast<char>(offset & 0xFF);
    record[1] = static_cast<char>((offset >> 8) & 0xFF);
    record.replace(2, name.size(), name);
    return record;
}

class DiscLookupsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "disc_lookups_tests";
        static char* argv[] = {name, nullptr};
        static QCoreApplication application(argc, argv);
    }

    static DiscLookups lookUp(const test_support::HttpServer& at) {
        // Drive "V"/"M" is matched by the list entry named "V - M", which is why 667 and not 6 is
        // the expected offset. The lookups have a 1.5-second limit.
        return lookUpDisc(kToc, DriveName{"V", "M"}, {at.baseUrl() + "/ar/", at.baseUrl()}, 1500ms);
    }

    test_support::HttpServer server;
};

TEST_F(DiscLookupsTest, TheDatabasesAreAskedByTheDiscsNamesAndTheirAnswersRead) {
    // Two concatenated blocks are read as two pressings.
    server.answer(std::string("/ar") + kDbarPath,
                  HttpReply::withBody(dbarBlock(7, 100) + dbarBlock(2, 900)));
    server.answer("/ar/DriveOffsets.bin",
                  HttpReply::withBody(driveRecord(6, "HL-DT-ST - DVDRAM GH24NSD1") +
                                      driveRecord(667, "V - M")));
    server.answer(kCtdbPath,
                  HttpReply::withBody(
                      R"(<ctdb xmlns="http://db.cuetools.net/ns/mmd-1.0#">)"
                      R"(<entry confidence="5" crc32="1" trackcrcs="0000000a 0000000b"/></ctdb>)"));
    const DiscLookups lookups = lookUp(server);
    EXPECT_EQ(lookups.accurateRipEnd, LookupEnd::Answered);
    EXPECT_EQ(lookups.accurateRip.pressings.size(), 2u);
    EXPECT_EQ(lookups.ctdbEnd, LookupEnd::Answered);
    ASSERT_EQ(lookups.ctdb.entries.size(), 1u);
    EXPECT_EQ(lookups.driveListEnd, LookupEnd::Answered);
    EXPECT_EQ(lookups.listedOffset, 667);
    // Every request is checked to carry a user-agent starting with "Velunor/". rfind from position
    // 0 returning 0 is a starts-with test.
    for (const auto& seen : server.requests()) {
        EXPECT_EQ(seen.headers.at("user-agent").rfind("Velunor/", 0), 0u) << seen.path;
    }
}

TEST_F(DiscLookupsTest, WhatNoDatabaseKnowsAndWhatNoneAnswersAreTold) {
    // An unset reply leaves the path unanswered, and the server answers it with 404.
    struct Case {
        const char* what;
        std::optional<HttpReply> dbar, ctdb, drives;
        LookupEnd accurateRip, ctdbEnd, driveList;
    };
    const Case cases[] = {
        {"404 everywhere: no disc known, no drive list", std::nullopt, std::nullopt, std::nullopt,
         LookupEnd::Answered, LookupEnd::Answered, LookupEnd::Refused},
        {"HTML pages with 200", HttpReply::withBody("<html>busy</html>"),
         HttpReply::withBody("<html>busy</html>"), HttpReply::withBody("<html>busy</html>"),
         LookupEnd::Refused, LookupEnd::Refused, LookupEnd::Refused},
        {"a block cut short, XML cut short, a drive list cut short",
         HttpReply::withBody(dbarBlock(7, 1).substr(0, 20)),
         HttpReply::withBody("<ctdb><entry confidence=\"1\" trackcrcs=\"1 2\""),
         HttpReply::withBody(driveRecord(667, "V - M").substr(0, 60)), LookupEnd::Refused,
         LookupEnd::Refused, LookupEnd::Refused},
        {"a server in trouble", HttpReply::withBody("oops", 500), HttpReply::withBody("oops", 503),
         HttpReply::withBody("oops", 500), LookupEnd::Refused, LookupEnd::Refused,
         LookupEnd::Refused},
        {"silent servers", HttpReply::silence(), HttpReply::silence(), HttpReply::silence(),
         LookupEnd::NotReached, LookupEnd::NotReached, LookupEnd::NotReached},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh server per case keeps one case's answers out of the next.
        test_support::HttpServer fresh;
        if (c.dbar) {
            fresh.answer(std::string("/ar") + kDbarPath, *c.dbar);
        }
        if (c.ctdb) {
            fresh.answer(kCtdbPath, *c.ctdb);
        }
        if (c.drives) {
            fresh.answer("/ar/DriveOffsets.bin", *c.drives);
        }
        const DiscLookups lookups = lookUp(fresh);
        EXPECT_EQ(lookups.accurateRipEnd, c.accurateRip);
        EXPECT_EQ(lookups.ctdbEnd, c.ctdbEnd);
        EXPECT_EQ(lookups.driveListEnd, c.driveList);
        EXPECT_FALSE(lookups.listedOffset.has_value());
        // An AccurateRip answer is handed out exactly when the lookup ended Answered.
        EXPECT_EQ(lookups.accurateRipAnswer() != nullptr, c.accurateRip == LookupEnd::Answered);
    }
}

// Had a bug: an answer that could not be read (gzip over garbage, an
// oversized chunk, an empty 200) made AccurateRip "not in database",
// although nothing had been learnt. Only a 404 says that.
TEST_F(DiscLookupsTest, AnAnswerThatCouldNotBeReadIsRefusedAndNeverNotInDatabase) {
    using test_support::Hostility;
    struct Case {
        const char* what;
        HttpReply reply;
        LookupEnd end;
    };
    // Every case but the trickle counts as refused: something arrived but could not be read. A
    // trickle counts as not reached.
    const Case cases[] = {
        {"an empty 200", HttpReply::withBody(""), LookupEnd::Refused},
        {"gzip over garbage", HttpReply::hostile(Hostility::GzipGarbage), LookupEnd::Refused},
        {"a gzip bomb", HttpReply::hostile(Hostility::GzipBomb), LookupEnd::Refused},
        {"brotli", HttpReply::hostile(Hostility::Brotli), LookupEnd::Refused},
        {"an oversized chunk", HttpReply::hostile(Hostility::OversizedChunkSize),
         LookupEnd::Refused},
        {"an endless chunk-size line", HttpReply::hostile(Hostility::EndlessChunkSizeLine),
         LookupEnd::Refused},
        {"endless headers", HttpReply::hostile(Hostility::EndlessHeaderList), LookupEnd::Refused},
        {"a trickle", HttpReply::hostile(Hostility::Trickle), LookupEnd::NotReached},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::HttpServer fresh;
        fresh.answer(std::string("/ar") + kDbarPath, c.reply);
        fresh.answer(kCtdbPath, c.reply);
        // The same reply is given to all three lookups, so each must end alike.
        fresh.answer("/ar/DriveOffsets.bin", c.reply);
        const DiscLookups lookups = lookUp(fresh);
        EXPECT_EQ(lookups.accurateRipEnd, c.end);
        EXPECT_EQ(lookups.ctdbEnd, c.end);
        EXPECT_EQ(lookups.driveListEnd, c.end);
        EXPECT_EQ(lookups.accurateRipAnswer(), nullptr);
        EXPECT_EQ(lookups.ctdbAnswer(), nullptr);
    }

    // A good answer that comes gzipped is read as any other.
    server.answer(std::string("/ar") + kDbarPath, HttpReply::gzipped(dbarBlock(7, 100)));
    // One block, so one pressing, read through gzip.
    EXPECT_EQ(lookUp(server).accurateRip.pressings.size(), 1u);
}

TEST_F(DiscLookupsTest, AnImageAsksNoDriveListAndTheAddressesComeFromTheEnvironment) {
    server.answer("/elsewhere/c/1/2/dBAR-002-0000f21c-00027ef8-05021002.bin",
                  HttpReply::withBody(dbarBlock(3, 1)));
    test_support::ScopedEnvironment environment;
    // The variable's URL has no trailing slash, yet the request must land at /elsewhere/c/...
    environment.set(kAccurateRipUrlVariable, server.baseUrl() + "/elsewhere");
    environment.set(kCtdbUrlVariable, test_support::HttpServer::refusingUrl());
    // No drive is passed, as for an image, so no drive list may be asked for.
    const DiscLookups lookups = lookUpDisc(kToc, std::nullopt, lookupAddresses(), 1500ms);
    EXPECT_EQ(lookups.accurateRipEnd, LookupEnd::Answered);
    EXPECT_EQ(lookups.ctdbEnd, LookupEnd::NotReached);
    EXPECT_EQ(lookups.driveListEnd, LookupEnd::NotReached);
    for (const auto& seen : server.requests()) {
        EXPECT_EQ(seen.path.find("DriveOffsets"), std::string::npos);
    }

    environment.set(kAccurateRipUrlVariable, std::nullopt);
    // An unset variable and an empty one both fall back to the defaults.
    environment.set(kCtdbUrlVariable, "");
    EXPECT_EQ(lookupAddresses().accurateRip, kDefaultAccurateRipUrl);
    EXPECT_EQ(lookupAddresses().ctdb, kDefaultCtdbUrl);
}

TEST(MusicBrainzPacerTest, TurnsComeASecondApartAndABusyServersWaitIsBoundedToAMinute) {
    MusicBrainzPacer pacer;
    const auto t0 = std::chrono::steady_clock::now();
    // The first turn is given at once, and the next a second after it.
    EXPECT_EQ(pacer.takeTurnAt(t0, t0 + 4s), t0);
    EXPECT_EQ(pacer.takeTurnAt(t0, t0 + 4s), t0 + 1s);
    // A turn past the deadline is not given, and not taken either.
    EXPECT_EQ(pacer.takeTurnAt(t0 + 100ms, t0 + 1500ms), std::nullopt);
    EXPECT_EQ(pacer.takeTurnAt(t0 + 100ms, t0 + 4s), t0 + 2s);

    // A 100000-second hold is capped at a minute from t0 + 2s, so turns resume at t0 + 62s. Asks
    // with deadlines before that get nothing.
    pacer.holdOff(t0 + 2s, 100000s);
    EXPECT_EQ(pacer.takeTurnAt(t0 + 3s, t0 + 7s), std::nullopt);
    EXPECT_EQ(pacer.takeTurnAt(t0 + 50s, t0 + 54s), std::nullopt);
    EXPECT_EQ(pacer.takeTurnAt(t0 + 60s, t0 + 64s), t0 + 62s);
    // A shorter wait asked later does not cut a longer one short.
    pacer.holdOff(t0 + 62s, 30s);
    pacer.holdOff(t0 + 63s, 1s);
    EXPECT_EQ(pacer.takeTurnAt(t0 + 63s, t0 + 100s), t0 + 92s);
}

} // namespace
} // namespace velunor::pipeline
