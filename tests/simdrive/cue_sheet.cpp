#include "tests/simdrive/cue_sheet.h"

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
            sheet.tracks.push_back({*number, -1, mode == "AUDIO"});
        } else if (line.starts_with("INDEX 01 ")) {
            const auto start = parseMsf(line.substr(9));
            if (!start || sheet.tracks.empty())
                return std::nullopt;
            sheet.tracks.back().start = *start;
        }
        // INDEX 00, PREGAP-less sheets, REM and CATALOG lines change nothing
        // a drive reports here.
    }
    if (sheet.bin.empty() || sheet.tracks.empty())
        return std::nullopt;
    for (std::size_t i = 0; i < sheet.tracks.size(); ++i) {
        const CueTrack& track = sheet.tracks[i];
        if (track.start < 0 || track.number != sheet.tracks.front().number + static_cast<int>(i) ||
            (i > 0 && track.start <= sheet.tracks[i - 1].start))
            return std::nullopt;
    }
    return sheet;
}

} // namespace velunor::simdrive
