// The extractor takes its two numbers from the raw command line text, not
// from the argument vector: the unit field is the three characters that begin
// at the first blank, the track field runs from the last blank to the end.
#ifndef VELUNOR_EXTRACTOR_COMMAND_LINE_H
#define VELUNOR_EXTRACTOR_COMMAND_LINE_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velunor::extractor {

// The text a Windows process would get for this start: the quoted program
// path, then each argument after one blank.
std::string rebuildCommandLine(int argc, const char* const* argv);

struct CommandFields {
    std::string unitField;  // the first blank and at most two more characters
    std::string trackField; // from the last blank to the end
};

// Both fields are empty when the line has no blank.
CommandFields splitCommandLine(std::string_view commandLine);

// The number after the unit field's blank: at most two digits, ending at the
// first non-digit. nullopt when there is no digit.
std::optional<int> parseUnitIndex(std::string_view unitField);

// The decimal number in the track field (after its blank). nullopt when there
// is no digit or the number does not fit in 32 bits.
std::optional<std::uint32_t> parseTrackIndex(std::string_view trackField);

} // namespace velunor::extractor

#endif
