// Feeds arbitrary bytes to the reader of HTTP answers, as a server would
// send them, and checks its promises: the body never passes its bound, a
// refused answer keeps nothing, the bytes give the same answer however the
// connection cuts them into pieces, and a Content-Range it carries is read
// as a range that fits within its total or not at all.
#include "platform/net/http_answer_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

using velunor::platform::HttpAnswerReader;

constexpr std::size_t kMaxBody = 4096;

struct Read {
    HttpAnswerReader::State state;
    int status;
    std::vector<std::uint8_t> body;
    std::optional<std::string> contentRange;
};

Read readInPieces(std::span<const std::uint8_t> bytes, std::size_t piece) {
    HttpAnswerReader reader(kMaxBody);
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        reader.take(bytes.subspan(at, std::min(piece, bytes.size() - at)));
    reader.takeEnd();
    return {reader.state(), reader.status(), reader.body(), reader.header("content-range")};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte chooses how the connection cuts the rest.
    const std::size_t piece = 1 + data[0] % 64;
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    const Read whole = readInPieces(bytes, bytes.empty() ? 1 : bytes.size());
    const Read cut = readInPieces(bytes, piece);
    if (whole.body.size() > kMaxBody)
        std::abort();
    if (whole.state != HttpAnswerReader::State::Done && !whole.body.empty())
        std::abort();
    if (whole.state != cut.state || whole.status != cut.status || whole.body != cut.body)
        std::abort();
    if (whole.contentRange) {
        const auto range = velunor::platform::parseContentRange(*whole.contentRange);
        if (range && (range->last < range->first || (range->total && *range->total <= range->last)))
            std::abort();
    }
    return 0;
}
