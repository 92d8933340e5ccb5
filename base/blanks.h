// Blanks around the texts the program builds and stores (DriveList, the
// unit settings): spaces only, as those texts never hold tabs.
#ifndef VELUNOR_BASE_BLANKS_H
#define VELUNOR_BASE_BLANKS_H

#include <string_view>

namespace velunor::app {

inline std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

} // namespace velunor::app

#endif
