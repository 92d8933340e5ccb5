#include "pipeline/output_naming.h"

#include "platform/files.h"

namespace velunor::pipeline {

std::string trackNumberText(int row) {
    const std::string number = std::to_string(row + 1);
    return number.size() == 1 ? "0" + number : number;
}

std::filesystem::path chooseOutputName(const std::filesystem::path& folder,
                                       std::string_view TrackNumberText,
                                       std::string_view OutputExtension) {
    const std::string stem = "Track" + std::string(TrackNumberText);
    std::filesystem::path name = folder / (stem + std::string(OutputExtension));
    for (long k = 1; platform::entryExists(name); ++k)
        name = folder / (stem + "[" + std::to_string(k) + "]" + std::string(OutputExtension));
    return name;
}

} // namespace velunor::pipeline
