// What this test process holds and spends, read from /proc: its threads,
// its open sockets, its CPU time and its memory (now and at its peak since
// the peak was last reset). For tests that check that work has ended and
// given back what it took, not only that it returned.
#ifndef VELUNOR_TESTS_SUPPORT_PROCESS_USAGE_H
#define VELUNOR_TESTS_SUPPORT_PROCESS_USAGE_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace velunor::test_support {

inline std::string threadName(const std::filesystem::path& task) {
    std::ifstream comm(task / "comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Qt's global pool keeps an idle thread for 30 s after it last worked (Qt
// draws and scales pictures with it); such a thread does nothing, and with
// PoolThreads::Leave it does not count.
enum class PoolThreads { Count, Leave };

inline std::size_t threadCount(PoolThreads pool = PoolThreads::Count) {
    std::size_t count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        count += pool == PoolThreads::Count || threadName(task.path()) != "Thread (pooled)";
    return count;
}

// The names of this process's threads, as the kernel shows them, for a
// message when there are more than there should be.
inline std::string threadNames() {
    std::string names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        names += (names.empty() ? "" : ", ") + threadName(task.path());
    return names;
}

// File descriptors of this process that are sockets (TCP, Unix, any).
inline std::size_t socketCount() {
    std::size_t count = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
        const auto target = std::filesystem::read_symlink(entry.path(), ignored);
        if (target.string().rfind("socket:", 0) == 0)
            ++count;
    }
    return count;
}

// User and system time of every thread of the process, in seconds.
inline double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A "VmRSS"-like line of /proc/self/status, in bytes; 0 when it is missing.
inline std::uint64_t statusBytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) != 0)
            continue;
        std::istringstream value(line.substr(field.size() + 1));
        std::uint64_t kilobytes = 0;
        value >> kilobytes;
        return kilobytes * 1024;
    }
    return 0;
}

inline std::uint64_t residentBytes() {
    return statusBytes("VmRSS");
}

// The peak of resident memory since the last resetPeakMemory().
inline std::uint64_t peakResidentBytes() {
    return statusBytes("VmHWM");
}

// Makes the peak the present size (Linux 4.0 and later); false where the
// kernel does not allow it, and the peak then stays the process's own.
inline bool resetPeakMemory() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

} // namespace velunor::test_support

#endif
