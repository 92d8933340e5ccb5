/*
 * Rebuilds one command line text from the argument vector and takes the unit and track numbers
 * back out of it. splitCommandLine cuts the two fields by where the blanks fall; parseUnitIndex
 * and parseTrackIndex then read a number from each.
 */
#include "extractor/command_line.h"

namespace velunor::extractor {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string_view skipBlanks(std::string_view text) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    return text;
}

} // namespace

// Only argv[0] is quoted, and a null argument still adds its blank: {"x","1","5"} gives "x" in
// quotes, then " 1 5".
std::string rebuildCommandLine(int argc, const char* const* argv) {
    std::string line = "\"";
    line += argc > 0 && argv[0] ? argv[0] : "";
    line += '"';
    for (int i = 1; i < argc; ++i) {
        line += ' ';
        line += argv[i] ? argv[i] : "";
    }
    return line;
}

CommandFields splitCommandLine(std::string_view commandLine) {
    const auto first = commandLine.find(' ');
    if (first == std::string_view::npos)
        return {};
    const auto last = commandLine.rfind(' ');
    // From the quoted "x" line followed by " 1 5", the unit field is " 1 " and the track field is
    // " 5"; substr stops at the line's end.
    return {std::string(commandLine.substr(first, 3)), std::string(commandLine.substr(last))};
}

std::optional<int> parseUnitIndex(std::string_view unitField) {
    if (unitField.empty() || unitField.front() != ' ')
        return std::nullopt;
    unitField.remove_prefix(1);
    int value = 0;
    int digits = 0;
    // At most two digits are read, so " 123" gives 12.
    while (digits < 2 && digits < static_cast<int>(unitField.size()) &&
           isDigit(unitField[digits])) {
        value = value * 10 + (unitField[digits] - '0');
        ++digits;
    }
    if (digits == 0)
        return std::nullopt;
    return value;
}

std::optional<std::uint32_t> parseTrackIndex(std::string_view trackField) {
    // Digits end at the first non-digit, so " 7x" gives 7.
    trackField = skipBlanks(trackField);
    std::uint64_t value = 0;
    std::size_t digits = 0;
    while (digits < trackField.size() && isDigit(trackField[digits])) {
        value = value * 10 + static_cast<std::uint64_t>(trackField[digits] - '0');
        // Checked after every digit, so the value never exceeds 64 bits; "4294967296" gives
        // nullopt.
        if (value > 0xFFFFFFFFu)
            return std::nullopt;
        ++digits;
    }
    if (digits == 0)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

} // namespace velunor::extractor
