#include "pipeline/output_naming.h"

namespace velunor::pipeline {
namespace {

// A file system that calls every name taken would otherwise keep the run
// here for ever; a track that gives up after this many just has no file.
constexpr int kMostNamesTakenAtTheMove = 1000;

} // namespace

std::string trackNumberText(int row) {
    const std::string number = std::to_string(row + 1);
    return number.size() == 1 ? "0" + number : number;
}

std::optional<std::filesystem::path> moveToOutputName(const std::filesystem::path& from,
                                                      const std::filesystem::path& folder,
                                                      std::string_view TrackNumberText,
                                                      std::string_view OutputExtension,
                                                      const platform::MoveCalls& calls) {
    const std::string stem = "Track" + std::string(TrackNumberText);
    const std::string extension(OutputExtension);
    std::filesystem::path name = folder / (stem + extension);
    int takenAtTheMove = 0;
    for (long k = 1;; ++k) {
        if (!platform::entryExists(name)) {
            const platform::MoveResult result = platform::moveFileNoReplace(from, name, calls);
            if (result == platform::MoveResult::Moved)
                return name;
            if (result == platform::MoveResult::Failed ||
                ++takenAtTheMove == kMostNamesTakenAtTheMove)
                return std::nullopt;
        }
        name = folder / (stem + "[" + std::to_string(k) + "]" + extension);
    }
}

} // namespace velunor::pipeline
