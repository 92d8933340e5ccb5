// Where a finished track goes: "Track" + two-digit number + extension in the
// output folder, or the first free bracketed name when that one is taken.
#ifndef VELUNOR_PIPELINE_OUTPUT_NAMING_H
#define VELUNOR_PIPELINE_OUTPUT_NAMING_H

#include "platform/files.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velunor::pipeline {

// Row r gives track r + 1: "01" ... "09", "10", ... "99", "100".
std::string trackNumberText(int row);

// Moves `from` to Track07.mp3 in `folder`, else to Track07[1].mp3,
// Track07[2].mp3, ..., the first name that is free, and gives the name it
// took; nullopt when the move failed and `from` is still there. A name is
// taken when any entry of that name exists, readable or not (an unreadable
// file must never be overwritten), and also when the file system says so
// only at the move: another program made the file meanwhile, or a
// case-insensitive file system (FAT, exFAT) holds it in another letter case.
std::optional<std::filesystem::path>
moveToOutputName(const std::filesystem::path& from, const std::filesystem::path& folder,
                 std::string_view trackNumberText, std::string_view outputExtension,
                 const platform::MoveCalls& calls = platform::systemMoveCalls());

} // namespace velunor::pipeline

#endif
