// Where a finished track goes: "Track" + two-digit number + extension in the
// output folder, or the first free bracketed name when that one is taken.
#ifndef VELUNOR_PIPELINE_OUTPUT_NAMING_H
#define VELUNOR_PIPELINE_OUTPUT_NAMING_H

#include <filesystem>
#include <string>
#include <string_view>

namespace velunor::pipeline {

// Row r gives track r + 1: "01" ... "09", "10", ... "99", "100".
std::string trackNumberText(int row);

// Track07.mp3, else Track07[1].mp3, Track07[2].mp3, ... A name is taken when
// any entry of that name exists, readable or not: an unreadable file must
// never be overwritten.
std::filesystem::path chooseOutputName(const std::filesystem::path& folder,
                                       std::string_view TrackNumberText,
                                       std::string_view OutputExtension);

} // namespace velunor::pipeline

#endif
