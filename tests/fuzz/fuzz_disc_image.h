// A generated disc image for a fuzz target, in a folder of its own that
// lives as long as the process: libFuzzer ends with exit(), so the folder
// goes in an atexit handler.
#ifndef VELUNOR_TESTS_FUZZ_FUZZ_DISC_IMAGE_H
#define VELUNOR_TESTS_FUZZ_FUZZ_DISC_IMAGE_H

#include "tests/fixtures/disc_image.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace velunor::fuzzing {

// Writes `spec` as disc.cue/disc.bin in a new folder named after `tag` and
// this process; gives back the image.
inline fixtures::DiscImage writeProcessDiscImage(const std::string& tag,
                                                 const fixtures::DiscSpec& spec) {
    namespace fs = std::filesystem;
    const fs::path folder =
        fs::temp_directory_path() / ("velunor-fuzz-" + tag + "-" + std::to_string(getpid()));
    fs::create_directories(folder);
    static fs::path removed;
    removed = folder;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(removed, ignored);
    });
    return fixtures::writeDiscImage(folder / "disc.cue", spec);
}

} // namespace velunor::fuzzing

#endif
