#include "pipeline/output_naming.h"

namespace velunor::pipeline {
namespace {

// Names found taken only at the move, after the test said they were free,
// are rare (another program, a name cached as free); each costs a copy
// across file systems. A file system that calls every name taken would keep
// the run here for ever: after this many the track just has no file.
constexpr int kMostNamesTakenAtTheMove = 100;

} // namespace

std::string trackNumberText(int row) {
    const std::string number = std::to_string(row + 1);
    return number.size() == 1 ? "0" + number : number;
}

std::optional<std::filesystem::path> moveToOutputName(const std::filesystem::path& from,
                                                      const std::filesystem::path& folder,
                                                      std::string_view trackNumberText,
                                                      std::string_view outputExtension,
                                                      const platform::MoveCalls& calls) {
    const std::string stem = "Track" + std::string(trackNumberText);
    const std::string extension(outputExtension);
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
