#include "platform/os/process_lookup.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <signal.h>
#include <string>
#include <system_error>

namespace velunor::platform {
namespace {

namespace fs = std::filesystem;

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

ProcessLookupStatus checkProcessLookup(const fs::path& procRoot) {
    std::error_code ec;
    const fs::path self = fs::read_symlink(procRoot / "self" / "exe", ec);
    return ec || self.empty() ? ProcessLookupStatus::Unavailable : ProcessLookupStatus::Available;
}

ProcessId FindProcessByName(std::string_view name, const fs::path& directory,
                            const fs::path& procRoot) {
    if (name.empty() || directory.empty())
        return 0;
    // /proc/<pid>/exe names the executable with every link resolved, so the
    // directory is compared in the same form.
    std::error_code ec;
    const fs::path wanted = fs::canonical(directory, ec);
    if (ec)
        return 0;
    fs::directory_iterator entries(procRoot, ec);
    if (ec)
        return 0;
    for (; entries != fs::directory_iterator(); entries.increment(ec)) {
        if (ec)
            return 0;
        const fs::path& processDirectory = entries->path();
        const std::string pidText = processDirectory.filename().string();
        ProcessId pid = 0;
        const auto [end, parseError] =
            std::from_chars(pidText.data(), pidText.data() + pidText.size(), pid);
        if (parseError != std::errc() || end != pidText.data() + pidText.size() || pid <= 0)
            continue;
        // Processes of other users refuse the read, and a process may end
        // while it is being looked at: both are passed over.
        std::error_code readError;
        const fs::path executable = fs::read_symlink(processDirectory / "exe", readError);
        if (readError)
            continue;
        if (executable.parent_path() == wanted &&
            equalIgnoringCase(executable.filename().string(), name))
            return pid;
    }
    return 0;
}

void KillProcessById(ProcessId pid) {
    // kill() reads 0 and negative ids as whole process groups, this
    // program's own among them.
    if (pid <= 0)
        return;
    // A process that is gone or not ours cannot be ended; that is no error
    // for the caller.
    kill(pid, SIGKILL);
}

} // namespace velunor::platform
