// Blanks in and around the texts the program builds and stores (DriveList,
// the unit settings): spaces only, as those texts never hold tabs; and the
// drive roots of DriveList, which its blanks separate.
#ifndef VELUNOR_BASE_BLANKS_H
#define VELUNOR_BASE_BLANKS_H

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

namespace velunor::base {

inline std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

// `text` with every blank taken out.
inline std::string withoutBlanks(std::string_view text) {
    std::string result(text);
    std::erase(result, ' ');
    return result;
}

// Every root in DriveList takes three characters ("D:\\").
inline constexpr std::size_t kRootLength = 3;

// The discovery index of the drive whose root the drive box names (box text
// "F:" in DriveList " D:\ E:\ F:\" gives 2); nullopt when DriveList does not
// name it. Blanks in DriveList do not count.
inline std::optional<int> driveIndexInList(std::string_view driveBoxText,
                                           std::string_view DriveList) {
    const std::string root = std::string(driveBoxText) + "\\";
    const std::size_t at = withoutBlanks(DriveList).find(root);
    if (at == std::string::npos)
        return std::nullopt;
    return static_cast<int>(at / kRootLength);
}

} // namespace velunor::base

#endif
