// The track extractor as a child process on a simulated drive: sr0 holds
// the disc of a sheet, with the drive's options, in a session of the
// child's own (its state in the working folder).
#ifndef VELUNOR_TESTS_EXTRACTOR_SIMULATED_DRIVE_CHILD_H
#define VELUNOR_TESTS_EXTRACTOR_SIMULATED_DRIVE_CHILD_H

#include "tests/support/child_process.h"

#include <filesystem>
#include <string>

namespace velunor::extractor {

// Options for running the extractor in `work` on the drive; the caller may
// add variables (a counter of reads, a trace).
inline test_support::ChildOptions onSimulatedDrive(const std::filesystem::path& work,
                                                   const std::filesystem::path& sheet,
                                                   const std::string& options) {
    test_support::ChildOptions child;
    child.workingDirectory = work;
    child.environment = {
        {"LD_PRELOAD", VELUNOR_SIMDRIVE_LIBRARY},
        {"VELUNOR_SIMULATED_DRIVES", "sr0=" + sheet.string() + "," + options},
        {"VELUNOR_SIMULATED_DRIVES_STATE", std::nullopt},
        {"VELUNOR_SIMULATED_READS", std::nullopt},
        {"XDG_RUNTIME_DIR", work.string()},
    };
    return child;
}

} // namespace velunor::extractor

#endif
