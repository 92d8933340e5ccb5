// Finding a running program by its executable's file name, and ending it.
// The search reads /proc and is limited to executables that lie in one given
// directory (the run's work directory), so that a program of the same name
// started by anything else is never found. No privilege is raised: only
// processes that this user may signal can be ended.
//
// Safe to call from any thread. When /proc cannot be read, nothing is found
// and nothing is ended.
#ifndef VELUNOR_PLATFORM_OS_PROCESS_LOOKUP_H
#define VELUNOR_PLATFORM_OS_PROCESS_LOOKUP_H

#include <filesystem>
#include <string_view>

namespace velunor::platform {

// A process id; 0 stands for no process.
using ProcessId = int;

inline constexpr const char* kProcRoot = "/proc";

enum class ProcessLookupStatus { Available, Unavailable };

// Whether processes can be looked up: /proc must show this process's own
// executable.
ProcessLookupStatus checkProcessLookup(const std::filesystem::path& procRoot = kProcRoot);

// The id of the first process, in the order /proc lists them, whose
// executable is named `name` (letter case ignored) and lies directly in
// `directory`; 0 when there is none, when `directory` is empty or does not
// exist, or when /proc cannot be read.
ProcessId FindProcessByName(std::string_view name, const std::filesystem::path& directory,
                            const std::filesystem::path& procRoot = kProcRoot);

// Ends process `pid` at once (SIGKILL). An id of 0 or below, a process that
// is gone, or one this user may not signal: nothing happens.
void KillProcessById(ProcessId pid);

} // namespace velunor::platform

#endif
