#include "pipeline/unit_index.h"

#include "base/blanks.h"

#include <limits>

namespace velunor::pipeline {

int readNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > std::numeric_limits<int>::max())
            value = static_cast<long long>(std::numeric_limits<int>::max()) + 1;
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

namespace {

using base::trimBlanks;

std::string withoutEvery(std::string text, std::string_view part) {
    if (part.empty())
        return text;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at))
        text.erase(at, part.size());
    return text;
}

void applyEntries(int& unitIndex, const std::vector<std::string>& entries,
                  std::string_view currentDriveRoot) {
    for (const auto& entry : entries) {
        if (entry.find(currentDriveRoot) == std::string::npos)
            continue;
        unitIndex = readNumber(trimBlanks(withoutEvery(entry, currentDriveRoot)));
    }
}

} // namespace

void updateUnitIndex(int& unitIndex, const std::vector<std::string>& unitMap,
                     const std::vector<std::string>& unitOverrides,
                     std::string_view currentDriveRoot) {
    applyEntries(unitIndex, unitMap, currentDriveRoot);
    applyEntries(unitIndex, unitOverrides, currentDriveRoot);
}

int driveIndexOfBox(std::string_view driveBoxText, std::string_view driveListWithoutBlanks) {
    return base::driveIndexInList(driveBoxText, driveListWithoutBlanks).value_or(0);
}

} // namespace velunor::pipeline
