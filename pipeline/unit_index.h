// Which CD unit the extractor reads for the drive on show, and which drive the
// drive box names.
#ifndef VELUNOR_PIPELINE_UNIT_INDEX_H
#define VELUNOR_PIPELINE_UNIT_INDEX_H

#include <string>
#include <string_view>
#include <vector>

namespace velunor::pipeline {

// The number at the start of a text: blanks and tabs skipped, an optional
// sign, then decimal digits up to the first other character; 0 without
// digits. Values beyond the int range are clamped.
int readNumber(std::string_view text);

// Goes through `UnitMap`, then `UnitOverrides`, in order, and takes the number
// of every entry that contains `CurrentDriveRoot` (with the root removed and
// blanks trimmed). The last match wins; without any match `UnitIndex` keeps
// its value.
void updateUnitIndex(int& unitIndex, const std::vector<std::string>& unitMap,
                     const std::vector<std::string>& unitOverrides,
                     std::string_view currentDriveRoot);

// The discovery index of the drive in the drive box ("F:"), found in the
// blank-free drive list ("D:\E:\F:\"): (position - 1) / 3, 0 when absent.
int driveIndexOfBox(std::string_view driveBoxText, std::string_view driveListWithoutBlanks);

} // namespace velunor::pipeline

#endif
