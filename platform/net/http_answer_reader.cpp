#include "platform/net/http_answer_reader.h"

#include <algorithm>
#include <zlib.h>

namespace velunor::platform {

namespace {

// Chunk framing and gzip's own bytes on top of a body of the largest size
// taken; past this, the wire carries more framing than any honest server
// sends.
constexpr std::size_t kWireSlackBytes = 64 * 1024;
constexpr std::size_t kInflateStepBytes = 16 * 1024;

char lowerCase(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowerCased(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), lowerCase);
    return result;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

int hexDigit(char c) {
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The characters a header's name may have (RFC 9110's token).
bool isTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

} // namespace

struct HttpAnswerReader::Inflater {
    Inflater() {
        // 15 window bits, and 16 more: gzip's header and trailer, nothing else.
        ready = inflateInit2(&stream, 15 + 16) == Z_OK;
    }
    ~Inflater() {
        if (ready)
            inflateEnd(&stream);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    z_stream stream{};
    bool ready = false;
    bool ended = false;
};

HttpAnswerReader::HttpAnswerReader(std::size_t maxBodyBytes, Codings offered)
    : maxBodyBytes_(maxBodyBytes), maxWireBytes_(2 * maxBodyBytes + kWireSlackBytes),
      offered_(offered) {}

HttpAnswerReader::~HttpAnswerReader() = default;

HttpAnswerReader::State HttpAnswerReader::fail(State why) {
    state_ = why;
    line_.clear();
    line_.shrink_to_fit();
    body_.clear();
    body_.shrink_to_fit();
    inflater_.reset();
    return state_;
}

std::optional<std::string> HttpAnswerReader::header(std::string_view name) const {
    const std::string wanted = lowerCased(name);
    for (const auto& [key, value] : headers_) {
        if (key == wanted)
            return value;
    }
    return std::nullopt;
}

HttpAnswerReader::State HttpAnswerReader::take(std::span<const std::uint8_t> bytes) {
    std::size_t at = 0;
    while (state_ == State::Reading && at < bytes.size()) {
        const bool inBody = part_ != Part::StatusLine && part_ != Part::Headers;
        const std::size_t before = at;
        if (part_ == Part::Body || part_ == Part::ChunkData) {
            std::size_t count = bytes.size() - at;
            if (!toEnd_)
                count = static_cast<std::size_t>(std::min<std::uint64_t>(left_, count));
            if (!takeBody(bytes.subspan(at, count)))
                return state_;
            at += count;
            if (!toEnd_)
                left_ -= count;
            if (!toEnd_ && left_ == 0) {
                if (part_ == Part::ChunkData)
                    part_ = Part::ChunkDataEnd;
                else if (!finishBody())
                    return state_;
            }
        } else {
            const auto newline = std::find(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                           bytes.end(), std::uint8_t{'\n'});
            const std::size_t end = static_cast<std::size_t>(newline - bytes.begin());
            // One byte more than a line may hold: its carriage return.
            if (line_.size() + (end - at) > kMaxHttpLineBytes + 1)
                return fail(State::Garbled);
            line_.append(reinterpret_cast<const char*>(bytes.data()) + at, end - at);
            at = end;
            if (newline != bytes.end()) {
                ++at;
                std::string line = std::move(line_);
                line_.clear();
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                if (!takeLine(line))
                    return state_;
            }
        }
        if (inBody) {
            wireBytes_ += at - before;
            if (wireBytes_ > maxWireBytes_)
                return fail(State::TooLarge);
        }
    }
    return state_;
}

HttpAnswerReader::State HttpAnswerReader::takeEnd() {
    if (state_ != State::Reading)
        return state_;
    if (part_ == Part::Body && toEnd_) {
        finishBody();
        return state_;
    }
    return fail(State::Garbled);
}

bool HttpAnswerReader::takeLine(std::string_view line) {
    switch (part_) {
    case Part::StatusLine:
        return takeStatusLine(line);
    case Part::Headers:
    case Part::Trailers:
        return takeHeaderLine(line);
    case Part::ChunkSize:
        return takeChunkSize(line);
    case Part::ChunkDataEnd:
        if (!line.empty()) {
            fail(State::Garbled);
            return false;
        }
        part_ = Part::ChunkSize;
        return true;
    case Part::Body:
    case Part::ChunkData:
        break;
    }
    return true;
}

bool HttpAnswerReader::takeStatusLine(std::string_view line) {
    // "HTTP/1.1 200 OK"; the reason may be empty or missing.
    if (line.size() < 12 || line.substr(0, 7) != "HTTP/1." || !isDigit(line[7]) || line[8] != ' ' ||
        !isDigit(line[9]) || !isDigit(line[10]) || !isDigit(line[11]) ||
        (line.size() > 12 && line[12] != ' ')) {
        fail(State::Garbled);
        return false;
    }
    status_ = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
    if (status_ < 100) {
        fail(State::Garbled);
        return false;
    }
    headers_.clear();
    part_ = Part::Headers;
    return true;
}

bool HttpAnswerReader::takeHeaderLine(std::string_view line) {
    if (line.empty()) {
        if (part_ == Part::Trailers)
            return finishBody();
        return headEnded();
    }
    if (++headerLines_ > kMaxHttpHeaderLines) {
        fail(State::Garbled);
        return false;
    }
    // Trailers say nothing this reader needs; a header folded onto a second
    // line is refused, as RFC 9112 allows.
    const std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos ||
        !std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon),
                     isTokenChar)) {
        fail(State::Garbled);
        return false;
    }
    if (part_ == Part::Headers)
        headers_.emplace_back(lowerCased(line.substr(0, colon)),
                              std::string(trimmed(line.substr(colon + 1))));
    return true;
}

bool HttpAnswerReader::headEnded() {
    // An interim answer (100 Continue, 103 Early Hints) comes before the
    // real one; a switch of protocols was never asked for.
    if (status_ >= 100 && status_ < 200) {
        if (status_ == 101) {
            fail(State::Garbled);
            return false;
        }
        headers_.clear();
        part_ = Part::StatusLine;
        return true;
    }
    if (const auto coding = header("transfer-encoding")) {
        if (lowerCased(*coding) != "chunked") {
            fail(State::Garbled);
            return false;
        }
        chunked_ = true;
    }
    if (const auto coding = header("content-encoding")) {
        const std::string name = lowerCased(*coding);
        if ((name == "gzip" || name == "x-gzip") && offered_ == Codings::GzipOrIdentity) {
            inflater_ = std::make_unique<Inflater>();
            if (!inflater_->ready) {
                fail(State::Garbled);
                return false;
            }
        } else if (name != "identity") {
            // Only gzip is ever offered; brotli, zstd and the rest are not
            // read, nor gzip where a request offered none.
            fail(State::Garbled);
            return false;
        }
    }
    if (status_ == 204 || status_ == 304)
        return finishBody();
    if (chunked_) {
        part_ = Part::ChunkSize;
        return true;
    }
    std::optional<std::uint64_t> length;
    for (const auto& [name, value] : headers_) {
        if (name != "content-length")
            continue;
        if (value.empty() || value.size() > 18 ||
            !std::all_of(value.begin(), value.end(), isDigit) ||
            (length && *length != std::stoull(value))) {
            fail(State::Garbled);
            return false;
        }
        length = std::stoull(value);
    }
    if (!length) {
        toEnd_ = true;
        part_ = Part::Body;
        return true;
    }
    if (*length > (inflater_ ? maxWireBytes_ : maxBodyBytes_)) {
        fail(State::TooLarge);
        return false;
    }
    if (*length == 0)
        return finishBody();
    left_ = *length;
    part_ = Part::Body;
    return true;
}

bool HttpAnswerReader::takeChunkSize(std::string_view line) {
    // "1a2b" and perhaps ";name=value" extensions, which say nothing needed.
    const std::string_view size = trimmed(line.substr(0, line.find(';')));
    if (size.empty()) {
        fail(State::Garbled);
        return false;
    }
    std::uint64_t value = 0;
    for (const char c : size) {
        const int digit = hexDigit(c);
        if (digit < 0) {
            fail(State::Garbled);
            return false;
        }
        value = value * 16 + static_cast<std::uint64_t>(digit);
        if (value > maxWireBytes_) {
            fail(State::TooLarge);
            return false;
        }
    }
    if (value == 0) {
        part_ = Part::Trailers;
        return true;
    }
    left_ = value;
    part_ = Part::ChunkData;
    return true;
}

bool HttpAnswerReader::takeBody(std::span<const std::uint8_t> bytes) {
    if (bytes.empty())
        return true;
    if (!inflater_) {
        if (body_.size() + bytes.size() > maxBodyBytes_) {
            fail(State::TooLarge);
            return false;
        }
        body_.insert(body_.end(), bytes.begin(), bytes.end());
        return true;
    }
    z_stream& stream = inflater_->stream;
    // Nothing may follow the end of the gzip stream: a second member or
    // bytes beside it are not what was asked for.
    if (inflater_->ended) {
        fail(State::Garbled);
        return false;
    }
    stream.next_in = const_cast<Bytef*>(bytes.data());
    stream.avail_in = static_cast<uInt>(bytes.size());
    // Output in steps, each checked against the bound before the next: a
    // bomb is stopped one step past the bound, however far it would go.
    do {
        const std::size_t had = body_.size();
        body_.resize(had + kInflateStepBytes);
        stream.next_out = body_.data() + had;
        stream.avail_out = static_cast<uInt>(kInflateStepBytes);
        const int status = inflate(&stream, Z_NO_FLUSH);
        body_.resize(had + kInflateStepBytes - stream.avail_out);
        if (body_.size() > maxBodyBytes_) {
            fail(State::TooLarge);
            return false;
        }
        if (status == Z_STREAM_END) {
            inflater_->ended = true;
            if (stream.avail_in > 0) {
                fail(State::Garbled);
                return false;
            }
            break;
        }
        // No progress with all input taken: the rest comes with more bytes.
        if (status == Z_BUF_ERROR && stream.avail_in == 0)
            break;
        if (status != Z_OK) {
            fail(State::Garbled);
            return false;
        }
    } while (stream.avail_in > 0 || stream.avail_out == 0);
    return true;
}

bool HttpAnswerReader::finishBody() {
    if (inflater_ && !inflater_->ended) {
        fail(State::Garbled);
        return false;
    }
    inflater_.reset();
    state_ = State::Done;
    return true;
}

std::optional<ContentRange> parseContentRange(std::string_view value) {
    value = trimmed(value);
    if (value.size() < 6 || lowerCased(value.substr(0, 6)) != "bytes ")
        return std::nullopt;
    value = trimmed(value.substr(6));
    // Each number as RFC 9110 writes it: digits only, and no more of them
    // than 64 bits hold with room.
    const auto number = [](std::string_view digits) -> std::optional<std::uint64_t> {
        if (digits.empty() || digits.size() > 18 ||
            !std::all_of(digits.begin(), digits.end(), isDigit))
            return std::nullopt;
        return std::stoull(std::string(digits));
    };
    const std::size_t dash = value.find('-');
    const std::size_t slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return std::nullopt;
    const auto first = number(value.substr(0, dash));
    const auto last = number(value.substr(dash + 1, slash - dash - 1));
    const std::string_view totalText = value.substr(slash + 1);
    if (!first || !last || *last < *first)
        return std::nullopt;
    ContentRange range{*first, *last, std::nullopt};
    if (totalText != "*") {
        range.total = number(totalText);
        if (!range.total || *range.total <= *last)
            return std::nullopt;
    }
    return range;
}

} // namespace velunor::platform
