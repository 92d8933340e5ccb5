// The reader of HTTP answers, fed the bytes of answers real servers send and
// of broken ones, whole and cut at every byte: what it keeps of each, and
// where it refuses.
#include "platform/net/http_answer_reader.h"
#include "tests/support/http_server.h"

#include <gtest/gtest.h>

namespace velunor::platform {
namespace {

using State = HttpAnswerReader::State;

// What readIn reports: the reader's last state and status, and its body as text. The defaults are
// what a reader starts with.
struct Read {
    State state = State::Reading;
    int status = 0;
    std::string body;
};

// The answer's bytes fed in pieces of `piece` bytes, then (if it still
// reads) the end of the connection.
Read readIn(const std::string& answer, std::size_t piece, std::size_t maxBody = 1024) {
    HttpAnswerReader reader(maxBody);
    // Feeding stops as soon as the reader leaves Reading, so bytes after a finished or refused
    // answer are never given to it. substr clips the last piece: a 10-byte answer in pieces of 7
    // is fed as 7 bytes, then 3.
    for (std::size_t at = 0; at < answer.size() && reader.state() == State::Reading; at += piece) {
        const std::string part = answer.substr(at, piece);
        reader.take({reinterpret_cast<const std::uint8_t*>(part.data()), part.size()});
    }
    // The end of the connection is reported only to a reader still reading. That is what finishes
    // an answer with no length, such as the HTTP/1.0 case.
    if (reader.state() == State::Reading)
        reader.takeEnd();
    return {reader.state(), reader.status(),
            std::string(reader.body().begin(), reader.body().end())};
}

// Each answer is read whole, in pieces of 7 bytes, and byte by byte, and all three reads must give
// the same state, status and body.
TEST(HttpAnswerReaderTest, AnswersAreReadWhateverPiecesTheyComeIn) {
    const std::string gzipped = test_support::gzipOf("inflated body");
    struct Case {
        const char* what;
        std::string answer;
        int status;
        std::string body;
    };
    // The chunk case traced: "5;name=value" gives 5 bytes, "hello". "1" gives " ". "A ; x" gives
    // hex A = 10 bytes, "0123456789". "0" ends the chunks, and the trailer adds nothing. The body
    // is "hello 0123456789".
    const Case cases[] = {
        {"a length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 200, "hello"},
        {"a length and bytes after it", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhello", 200,
         "he"},
        {"HTTP/1.0 to the end of the connection", "HTTP/1.0 200 OK\r\n\r\nto the end", 200,
         "to the end"},
        {"no reason, bare line feeds", "HTTP/1.1 404\nContent-Length: 3\n\nnot", 404, "not"},
        {"chunks with extensions and trailers",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n"
         "5;name=value\r\nhello\r\n1\r\n \r\nA ; x\r\n0123456789\r\n0\r\nX-Trailer: y\r\n\r\n",
         200, "hello 0123456789"},
        {"an interim answer first",
         "HTTP/1.1 100 Continue\r\nX-A: b\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
         200, "ok"},
        {"gzip",
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
             std::to_string(gzipped.size()) + "\r\n\r\n" + gzipped,
         200, "inflated body"},
        {"gzip in chunks",
         "HTTP/1.1 200 OK\r\nContent-Encoding: GZIP\r\nTransfer-Encoding: "
         "chunked\r\n\r\n3\r\n" +
             gzipped.substr(0, 3) + "\r\n" +
             [&] {
                 char size[16];
                 // A chunk size is written in hex, hence %zx. A 30-byte gzip stream, for example,
                 // leaves 27 bytes after the first 3, written as "1b".
                 std::snprintf(size, sizeof size, "%zx", gzipped.size() - 3);
                 return std::string(size);
             }() +
             "\r\n" + gzipped.substr(3) + "\r\n0\r\n\r\n",
         200, "inflated body"},
        {"no body for 204", "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n", 204, ""},
        {"a redirect", "HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n", 302, ""},
    };
    for (const Case& c : cases) {
        for (const std::size_t piece : {c.answer.size(), std::size_t{7}, std::size_t{1}}) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
            const Read read = readIn(c.answer, piece);
            EXPECT_EQ(read.state, State::Done);
            EXPECT_EQ(read.status, c.status);
            EXPECT_EQ(read.body, c.body);
        }
    }
    // Headers are looked up by name regardless of case. The value is trimmed of surrounding
    // blanks, and the first of repeated headers wins. This reader is asked for headers without
    // being given the end of the connection.
    HttpAnswerReader reader(100);
    const std::string answer =
        "HTTP/1.1 503 Busy\r\nretry-after:  120 \r\nLocation: /a\r\nlocation: /b\r\n\r\n";
    reader.take({reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size()});
    EXPECT_EQ(reader.header("Retry-After"), "120");
    EXPECT_EQ(reader.header("LOCATION"), "/a") << "the first of a header's values";
    EXPECT_EQ(reader.header("Content-Type"), std::nullopt);
}

TEST(HttpAnswerReaderTest, WhatIsNoAnswerOrPassesABoundIsRefusedAtThatByte) {
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    // longLine has no line end and is two bytes longer than a line may be. The loop runs from 0 to
    // kMaxHttpHeaderLines inclusive, so it makes one header line more than the bound.
    const std::string longLine(kMaxHttpLineBytes + 2, 'a');
    std::string headers;
    for (std::size_t i = 0; i <= kMaxHttpHeaderLines; ++i)
        headers += "X-" + std::to_string(i) + ": a\r\n";
    struct Case {
        const char* what;
        std::string answer;
        State state;
    };
    // The size bound here is readIn's default of 1024 bytes, so a length or body of 1025 is
    // TooLarge. A length of 23 decimal digits, too big for 64 bits, is Garbled. A chunk size of 20
    // hex digits, also past 64 bits, is TooLarge.
    const Case cases[] = {
        {"not HTTP", "<html>hello</html>\r\n", State::Garbled},
        {"a status of two digits", "HTTP/1.1 20 OK\r\n\r\n", State::Garbled},
        {"HTTP/2 in words", "HTTP/2 200 OK\r\n\r\n", State::Garbled},
        {"a status line without end", "HTTP/1.1 200 " + longLine, State::Garbled},
        {"a header line without end", ok + "X-A: " + longLine, State::Garbled},
        {"more header lines than are taken", ok + headers + "\r\n", State::Garbled},
        {"a header without a colon", ok + "Nonsense\r\n\r\n", State::Garbled},
        {"a folded header", ok + "X-A: a\r\n b\r\n\r\n", State::Garbled},
        {"a name with a blank", ok + "X A: a\r\n\r\n", State::Garbled},
        {"a length that is no number", ok + "Content-Length: 1e3\r\n\r\n", State::Garbled},
        {"two lengths that differ", ok + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
         State::Garbled},
        {"a length past the bound", ok + "Content-Length: 1025\r\n\r\n", State::TooLarge},
        {"a length of 2^64 and more", ok + "Content-Length: 99999999999999999999999\r\n\r\n",
         State::Garbled},
        {"a body cut short", ok + "Content-Length: 10\r\n\r\nabc", State::Garbled},
        {"a body to the end past the bound", ok + "\r\n" + std::string(1025, 'x'), State::TooLarge},
        {"a coding of transfer not known", ok + "Transfer-Encoding: gzip, chunked\r\n\r\n",
         State::Garbled},
        {"a coding of content not offered", ok + "Content-Encoding: br\r\n\r\n", State::Garbled},
        {"deflate, not offered either", ok + "Content-Encoding: deflate\r\n\r\n", State::Garbled},
        {"a chunk size that is no number", ok + "Transfer-Encoding: chunked\r\n\r\nxyz\r\n",
         State::Garbled},
        {"a chunk size line without end",
         ok + "Transfer-Encoding: chunked\r\n\r\n" + std::string(kMaxHttpLineBytes + 2, '0'),
         State::Garbled},
        {"a chunk past the bound",
         ok + "Transfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFFFF\r\n", State::TooLarge},
        {"chunk data longer than its size",
         ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n", State::Garbled},
        {"chunks cut short", ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nab", State::Garbled},
        {"chunk framing beyond all bodies",
         ok + "Transfer-Encoding: chunked\r\n\r\n" +
             [] {
                 // Each chunk is "1;", 100 bytes of extension, CRLF, then "x" and CRLF: 107 bytes
                 // on the wire for 1 byte of body.
                 std::string chunks;
                 // Far more framing than body: the bytes on the wire pass
                 // their bound long before the body passes its own.
                 for (int i = 0; i < 2000; ++i)
                     chunks += "1;" + std::string(100, 'e') + "\r\nx\r\n";
                 return chunks;
             }(),
         State::TooLarge},
        {"gzip over garbage", ok + "Content-Encoding: gzip\r\nContent-Length: 8\r\n\r\ngarbage!",
         State::Garbled},
        {"gzip that inflates past the bound",
         ok + "Content-Encoding: gzip\r\n\r\n" + test_support::gzipOf(std::string(1025, 'z')),
         State::TooLarge},
        {"gzip cut short",
         ok + "Content-Encoding: gzip\r\n\r\n" +
             test_support::gzipOf("inflated body").substr(0, 12),
         State::Garbled},
        {"bytes after the gzip stream",
         ok + "Content-Encoding: gzip\r\n\r\n" + test_support::gzipOf("a") + "tail",
         State::Garbled},
        {"a switch of protocols", "HTTP/1.1 101 Switching Protocols\r\n\r\n", State::Garbled},
        {"nothing at all", "", State::Garbled},
    };
    for (const Case& c : cases) {
        for (const std::size_t piece :
             {std::max<std::size_t>(c.answer.size(), 1), std::size_t{1}}) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
            const Read read = readIn(c.answer, piece);
            EXPECT_EQ(read.state, c.state);
            EXPECT_TRUE(read.body.empty()) << "nothing is kept of a refused answer";
        }
    }
}

TEST(HttpAnswerReaderTest, ContentRangeIsReadOnlyInItsOwnForm) {
    struct Case {
        const char* value;
        std::optional<ContentRange> range;
    };
    using Total = std::optional<std::uint64_t>;
    // The form is unit "bytes" in any case, first-last, then total or "*". Blanks may surround it.
    // The range must run forward and end before the total: "0-499/500" is taken, "0-499/499" is
    // not. "*" gives no total. A missing total, "=", another unit, a sign, an inner blank, an
    // overflow or a non-digit each refuse it.
    const Case cases[] = {
        {"bytes 0-499/1234", ContentRange{0, 499, Total{1234}}},
        {"Bytes 0-0/1", ContentRange{0, 0, Total{1}}},
        {"  bytes 5-9/*  ", ContentRange{5, 9, std::nullopt}},
        {"bytes 0-499/500", ContentRange{0, 499, Total{500}}},
        {"bytes 0-499/499", std::nullopt},
        {"bytes 9-5/10", std::nullopt},
        {"bytes */1234", std::nullopt},
        {"bytes 0-499", std::nullopt},
        {"bytes=0-499/1234", std::nullopt},
        {"items 0-499/1234", std::nullopt},
        {"bytes -1-499/1234", std::nullopt},
        {"bytes 0-4 99/1234", std::nullopt},
        {"bytes 0-99999999999999999999/*", std::nullopt},
        {"bytes 0-499/12x4", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const auto range = parseContentRange(c.value);
        ASSERT_EQ(range.has_value(), c.range.has_value());
        if (!range)
            continue;
        EXPECT_EQ(range->first, c.range->first);
        EXPECT_EQ(range->last, c.range->last);
        EXPECT_EQ(range->total, c.range->total);
    }
}

} // namespace
} // namespace velunor::platform
