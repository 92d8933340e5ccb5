#include "drives/track_entry.h"

#include <algorithm>
#include <cctype>

namespace velunor::drives {

std::optional<std::string_view> fileExtension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return std::nullopt;
    return name.substr(dot + 1);
}

bool isTrackEntryName(std::string_view name) {
    const auto extension = fileExtension(name);
    return extension &&
           std::equal(extension->begin(), extension->end(), kTrackEntryExtension.begin(),
                      kTrackEntryExtension.end(),
                      [](unsigned char c, char wanted) { return std::tolower(c) == wanted; });
}

} // namespace velunor::drives
