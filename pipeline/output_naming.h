// Where a finished track goes: "Track" + two-digit number + extension in the
// output folder, or the first free bracketed name when that one is taken.
#ifndef VELUNOR_PIPELINE_OUTPUT_NAMING_H
#define VELUNOR_PIPELINE_OUTPUT_NAMING_H

#include "platform/os/files.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velunor::pipeline {

// The number of the track that a row's entry names: 2 for "Track02.cda"
// (any letter case). A disc whose first track holds data lists Track02.cda
// first, so the row's place in the list is not its track. An entry that
// names no track keeps the old rule, row r is track r + 1.
int trackOfRow(std::string_view entryName, int row);

// Track 1 gives "01" ... "09", "10", ... "99", "100".
std::string trackNumberText(int track);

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

// The same for any name: `stem` + `extension` ("Velunor" + ".log"), else
// stem[1] + extension, and so on.
std::optional<std::filesystem::path>
moveToFreeName(const std::filesystem::path& from, const std::filesystem::path& folder,
               std::string_view stem, std::string_view extension,
               const platform::MoveCalls& calls = platform::systemMoveCalls());

} // namespace velunor::pipeline

#endif
