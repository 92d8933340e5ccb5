// Watching processes from outside, through /proc, for the tests of child
// programs and of the shell.
#ifndef VELUNOR_TESTS_SUPPORT_PROCESS_WATCH_H
#define VELUNOR_TESTS_SUPPORT_PROCESS_WATCH_H

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace velunor::test_support {

// Polls `condition` until it holds; false when it still does not after a
// limit far beyond what any of these tests needs.
inline bool waitUntil(const std::function<bool()>& condition) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The text of /proc/<pid>/stat; empty when the process is gone (reaped).
inline std::string processStat(int pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::ostringstream text;
    text << file.rdbuf();
    return file ? text.str() : std::string();
}

// Field `number` of a stat line (1 is the pid, 3 the state, 19 the nice
// value), counted after the command name, which may hold blanks.
inline std::string statField(const std::string& stat, int number) {
    const auto close = stat.rfind(')');
    if (close == std::string::npos || number < 3)
        return {};
    std::istringstream rest(stat.substr(close + 1));
    std::string field;
    for (int i = 3; i <= number; ++i)
        rest >> field;
    return field;
}

// '\0' when the process is gone, 'Z' for a zombie that nobody reaped.
inline char processState(int pid) {
    const std::string state = statField(processStat(pid), 3);
    return state.empty() ? '\0' : state[0];
}

inline bool isGone(int pid) {
    return processState(pid) == '\0';
}

inline std::string readText(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

inline void writeText(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// A script with mode 0755.
inline void writeScript(const std::filesystem::path& file, const std::string& text) {
    writeText(file, text);
    std::filesystem::permissions(file, std::filesystem::perms(0755));
}

} // namespace velunor::test_support

#endif
