#include "tests/simdrive/cue_sheet.h"

#include "platform/text/text_encoding.h"

#include <algorithm>
#include <charconv>

namespace velunor::simdrive {
namespace {

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

std::optional<int> parseInt(std::string_view text) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// "mm:ss:ff" -> sectors.
std::optional<std::int32_t> parseMsf(std::string_view text) {
    if (text.size() != 8 || text[2] != ':' || text[5] != ':')
        return std::nullopt;
    const auto m = parseInt(text.substr(0, 2));
    const auto s = parseInt(text.substr(3, 2));
    const auto f = parseInt(text.substr(6, 2));
    if (!m || !s || !f || *s >= 60 || *f >= 75)
        return std::nullopt;
    return (*m * 60 + *s) * 75 + *f;
}

// TITLE "Some text" or TITLE word: the text between the first and the last
// quote, or the rest of the line.
std::string quotedValue(std::string_view value) {
    value = trim(value);
    if (value.size() >= 2 && value.front() == '"') {
        const auto close = value.rfind('"');
        if (close > 0)
            return std::string(value.substr(1, close - 1));
    }
    return std::string(value);
}

bool allOf(std::string_view value, bool (*fits)(char)) {
    return std::all_of(value.begin(), value.end(), fits);
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isUpperAlnum(char c) {
    return isDigit(c) || (c >= 'A' && c <= 'Z');
}

// A sheet written in UTF-8 gives Latin-1 texts where every character fits,
// as a CD-Text burner would put them on the disc.
void convertUtf8Texts(CueSheet& sheet) {
    std::vector<std::string*> texts = {&sheet.text.title, &sheet.text.performer};
    for (CueTrack& track : sheet.tracks) {
        texts.push_back(&track.text.title);
        texts.push_back(&track.text.performer);
    }
    auto isText = [](const std::string* text) { return platform::isUtf8(*text); };
    auto isMultiByte = [](const std::string* text) { return platform::isMultiByteUtf8(*text); };
    if (!std::all_of(texts.begin(), texts.end(), isText) ||
        !std::any_of(texts.begin(), texts.end(), isMultiByte))
        return; // a Latin-1 sheet
    for (std::string* text : texts) {
        if (auto latin1 = platform::latin1FromUtf8(*text))
            *text = std::move(*latin1);
    }
}

} // namespace

std::optional<CueSheet> parseCueSheet(std::string_view text) {
    CueSheet sheet;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        const std::string_view line = trim(text.substr(0, newline));
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        if (line.starts_with("FILE ")) {
            const auto open = line.find('"');
            const auto close = line.rfind('"');
            if (!sheet.bin.empty() || open == close || !line.ends_with(" BINARY"))
                return std::nullopt;
            sheet.bin = line.substr(open + 1, close - open - 1);
        } else if (line.starts_with("TRACK ")) {
            const auto number = parseInt(line.substr(6, 2));
            const std::string_view mode = trim(line.substr(8));
            if (!number || (mode != "AUDIO" && mode != "MODE1/2352"))
                return std::nullopt;
            sheet.tracks.push_back({*number, -1, mode == "AUDIO", {}, {}});
        } else if (line.starts_with("INDEX 01 ")) {
            const auto start = parseMsf(line.substr(9));
            if (!start || sheet.tracks.empty())
                return std::nullopt;
            sheet.tracks.back().start = *start;
        } else if (line.starts_with("TITLE ") || line.starts_with("PERFORMER ")) {
            CueText& owner = sheet.tracks.empty() ? sheet.text : sheet.tracks.back().text;
            const bool title = line.starts_with("TITLE ");
            (title ? owner.title : owner.performer) = quotedValue(line.substr(title ? 6 : 10));
        } else if (line.starts_with("CATALOG ")) {
            const std::string_view digits = trim(line.substr(8));
            if (sheet.tracks.empty() && digits.size() == 13 && allOf(digits, isDigit))
                sheet.catalog = digits;
        } else if (line.starts_with("ISRC ")) {
            const std::string_view code = trim(line.substr(5));
            if (!sheet.tracks.empty() && sheet.tracks.back().audio && code.size() == 12 &&
                allOf(code, isUpperAlnum))
                sheet.tracks.back().isrc = code;
        }
        // INDEX 00, REM and other lines change nothing a drive reports.
    }
    if (sheet.bin.empty() || sheet.tracks.empty())
        return std::nullopt;
    for (std::size_t i = 0; i < sheet.tracks.size(); ++i) {
        const CueTrack& track = sheet.tracks[i];
        if (track.start < 0 || track.number != sheet.tracks.front().number + static_cast<int>(i) ||
            (i > 0 && track.start <= sheet.tracks[i - 1].start))
            return std::nullopt;
    }
    convertUtf8Texts(sheet);
    return sheet;
}

} // namespace velunor::simdrive
