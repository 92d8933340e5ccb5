/*
 * Runs programs as child processes for tests and collects what they print. mergedEnvironment
 * builds the child's environment from this process's variables plus the caller's overrides.
 * forkAndExec prepares every buffer before fork, and the child only changes directory, redirects
 * outputs and calls execve. runChild captures both outputs through pipes and then reaps the child,
 * while startChild sends them to /dev/null and leaves waitChild to the caller. TempDir and
 * readFileBytes are small file helpers for the same tests.
 */
#include "tests/support/child_process.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velunor::test_support {
namespace {

// Entries without '=' are dropped, and a later duplicate name overwrites an earlier one. For
// example, the override {"HOME": nullopt, "LANG": "C"} removes HOME and sets LANG. The map sorts
// the result by name.
std::vector<std::string> mergedEnvironment(const ChildOptions& options) {
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos)
            merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : options.environment) {
        if (value)
            merged[name] = *value;
        else
            merged.erase(name);
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : merged)
        result.push_back(name + "=" + value);
    return result;
}

// Only async-signal-safe calls happen between fork and exec.
pid_t forkAndExec(const std::vector<std::string>& argv, const ChildOptions& options, int outFd,
                  int errFd) {
    // Every allocation happens here, before fork, because the child may call only
    // async-signal-safe functions.
    const auto env = mergedEnvironment(options);
    std::vector<char*> argvPointers;
    for (const auto& a : argv)
        argvPointers.push_back(const_cast<char*>(a.c_str()));
    argvPointers.push_back(nullptr);
    std::vector<char*> envPointers;
    for (const auto& e : env)
        envPointers.push_back(const_cast<char*>(e.c_str()));
    envPointers.push_back(nullptr);
    const std::string directory = options.workingDirectory.string();

    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // 126 and 127 follow the shell's codes for a failed start, so the parent can tell a failed
        // chdir from a failed exec.
        if (!directory.empty() && chdir(directory.c_str()) != 0)
            _exit(126);
        if (outFd >= 0)
            dup2(outFd, STDOUT_FILENO);
        if (errFd >= 0)
            dup2(errFd, STDERR_FILENO);
        // argv[0] is used as the path as it stands, with no PATH search.
        execve(argvPointers[0], argvPointers.data(), envPointers.data());
        _exit(127);
    }
    return pid;
}

} // namespace

ChildResult runChild(const std::vector<std::string>& argv, const ChildOptions& options) {
    int out[2];
    int err[2];
    // dup2 in the child clears close-on-exec on the new stdout and stderr, so only the original
    // pipe ends close at exec.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = forkAndExec(argv, options, out[1], err[1]);
    // Closing the parent's write ends lets a read return 0 once the child and its descendants have
    // closed theirs.
    close(out[1]);
    close(err[1]);

    ChildResult result;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.output, &result.errors};
    int open = 2;
    // Both pipes are drained together, so a child that fills one pipe while the other is being
    // read cannot block.
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // The child is reaped only after both pipes report end of file.
    result.exitStatus = waitChild(pid);
    return result;
}

pid_t startChild(const std::vector<std::string>& argv, const ChildOptions& options) {
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = forkAndExec(argv, options, devNull, devNull);
    close(devNull);
    return pid;
}

int waitChild(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // Death by a signal gives -1, the same as a waitpid error.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp replaces the XXXXXX in place, so pattern becomes the created path.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/velunor-test-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(path_, ec);
}

std::vector<unsigned char> readFileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened gives an empty vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace velunor::test_support
