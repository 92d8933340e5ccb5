// velunor-batch: the small batch interpreter that the shell's open action
// runs for .bat and .cmd files.
//
//   velunor-batch [--nice N] FILE
//
// Runs FILE line by line in the current directory (runBatchFile). With
// --nice the interpreter first lowers its own CPU priority to nice N (0 to
// 19), and every program it starts inherits that; a priority that is lower
// already stays as it is.
#include "platform/batch/batch_runner.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <string_view>
#include <sys/resource.h>

namespace {

constexpr int kUsageError = 2;
constexpr int kLowestPriority = 19;

void lowerPriorityTo(int niceValue) {
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, 0);
    if (errno != 0 || current >= niceValue)
        return;
    // Lowering one's own priority is always allowed; should it fail all the
    // same, the batch file runs at the priority it has.
    setpriority(PRIO_PROCESS, 0, niceValue);
}

int usage() {
    std::fputs("usage: velunor-batch [--nice N] FILE\n", stderr);
    return kUsageError;
}

} // namespace

int main(int argc, char** argv) {
    int next = 1;
    if (next < argc && std::string_view(argv[next]) == "--nice") {
        if (next + 1 >= argc)
            return usage();
        const std::string_view text = argv[next + 1];
        int niceValue = 0;
        const auto [end, error] =
            std::from_chars(text.data(), text.data() + text.size(), niceValue);
        if (error != std::errc() || end != text.data() + text.size() || niceValue < 0 ||
            niceValue > kLowestPriority)
            return usage();
        lowerPriorityTo(niceValue);
        next += 2;
    }
    if (argc - next != 1)
        return usage();
    // A reader of our output that goes away must not end the batch file
    // half way, as it would not end cmd.
    std::signal(SIGPIPE, SIG_IGN);
    return velunor::platform::runBatchFile(argv[next]);
}
