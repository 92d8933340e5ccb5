#include "platform/os/process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace velunor::platform {
namespace {

namespace fs = std::filesystem;

// How long terminate looks for a killed child to end before it leaves the
// child to the background reaper: long enough for an ordinary child to die
// on a busy machine, short enough that a window never seems to stop.
constexpr auto kTerminateGrace = std::chrono::milliseconds(100);
constexpr auto kTerminatePoll = std::chrono::microseconds(500);

enum class ChildStreams { IntoPipe, Discarded };
enum class ChildSession { Ours, OwnSession };

std::error_code lastError() {
    return {errno, std::system_category()};
}

// This process's environment with `extra` laid over it: a variable named in
// `extra` replaces the inherited one of that name.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
    const auto nameOf = [](std::string_view variable) {
        return variable.substr(0, variable.find('='));
    };
    std::vector<std::string> variables;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view variable(*entry);
        const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string& own) {
            return nameOf(own) == nameOf(variable);
        });
        if (!replaced)
            variables.emplace_back(variable);
    }
    variables.insert(variables.end(), extra.begin(), extra.end());
    return variables;
}

class SpawnSettings {
  public:
    SpawnSettings() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attributes_);
    }
    ~SpawnSettings() {
        posix_spawnattr_destroy(&attributes_);
        posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    posix_spawn_file_actions_t* actions() { return &actions_; }
    posix_spawnattr_t* attributes() { return &attributes_; }

  private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

// Every failure of the set-up calls is an allocation failure; it is
// returned like a failed start.
std::error_code spawnProgram(const ChildProgram& program, ChildStreams streams, int outputFd,
                             ChildSession session, pid_t& pid) {
    if (program.executable.empty())
        return std::make_error_code(std::errc::no_such_file_or_directory);
    std::error_code error;
    // The child changes directory before it runs the program, so a relative
    // path is made absolute here, against our own directory.
    const fs::path executable = fs::absolute(program.executable, error);
    if (error)
        return error;

    std::vector<std::string> words;
    words.push_back(program.argv0.empty() ? executable.string() : program.argv0);
    words.insert(words.end(), program.arguments.begin(), program.arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    std::vector<std::string> variables = childEnvironment(program.environment);
    std::vector<char*> envp;
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    SpawnSettings settings;
    int rc = 0;
    if (!program.workingDirectory.empty())
        rc = posix_spawn_file_actions_addchdir_np(settings.actions(),
                                                  program.workingDirectory.c_str());
    if (rc == 0 && streams == ChildStreams::IntoPipe) {
        rc = posix_spawn_file_actions_adddup2(settings.actions(), outputFd, STDOUT_FILENO);
        if (rc == 0)
            rc = posix_spawn_file_actions_adddup2(settings.actions(), outputFd, STDERR_FILENO);
    } else if (rc == 0) {
        rc = posix_spawn_file_actions_addopen(settings.actions(), STDIN_FILENO, "/dev/null",
                                              O_RDONLY, 0);
        if (rc == 0)
            rc = posix_spawn_file_actions_addopen(settings.actions(), STDOUT_FILENO, "/dev/null",
                                                  O_WRONLY, 0);
        if (rc == 0)
            rc = posix_spawn_file_actions_adddup2(settings.actions(), STDOUT_FILENO, STDERR_FILENO);
    }
    // Descriptors that some library opened without close-on-exec must not
    // reach the child: one of them could be the write end of another
    // child's pipe and keep that pipe open after its child has ended.
    if (rc == 0)
        rc = posix_spawn_file_actions_addclosefrom_np(settings.actions(), STDERR_FILENO + 1);

    // The child starts with no signal blocked and every signal at its
    // default, whatever this process has set up for itself.
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (session == ChildSession::OwnSession)
        flags |= POSIX_SPAWN_SETSID;
    if (rc == 0)
        rc = posix_spawnattr_setsigmask(settings.attributes(), &none);
    if (rc == 0)
        rc = posix_spawnattr_setsigdefault(settings.attributes(), &all);
    if (rc == 0)
        rc = posix_spawnattr_setflags(settings.attributes(), flags);
    if (rc == 0)
        rc = posix_spawn(&pid, executable.c_str(), settings.actions(), settings.attributes(),
                         argv.data(), envp.data());
    return rc == 0 ? std::error_code() : std::error_code(rc, std::system_category());
}

ChildExit exitFromStatus(int status) {
    if (WIFEXITED(status))
        return {ChildExit::Kind::Exited, WEXITSTATUS(status)};
    if (WIFSIGNALED(status))
        return {ChildExit::Kind::Signalled, WTERMSIG(status)};
    return {};
}

ChildExit waitForExit(pid_t pid) {
    int status = 0;
    for (;;) {
        if (waitpid(pid, &status, 0) == pid)
            return exitFromStatus(status);
        if (errno != EINTR)
            return {}; // ECHILD: someone else reaped it
    }
}

void reapInBackground(pid_t pid) {
    try {
        std::thread([pid] { waitForExit(pid); }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the child stays a zombie until this program
        // ends, which harms nothing but a slot in the process table.
    }
}

} // namespace

// The read end of the child's pipe and an event that tells the drain thread
// to stop. Shared with the thread, which may outlive the ChildProcess after
// a release.
struct ChildProcess::Drain {
    int pipeFd = -1;
    int wakeFd = -1;

    Drain() = default;
    Drain(const Drain&) = delete;
    Drain& operator=(const Drain&) = delete;
    ~Drain() {
        if (pipeFd >= 0)
            close(pipeFd);
        if (wakeFd >= 0)
            close(wakeFd);
    }

    void wake() const {
        const std::uint64_t one = 1;
        // The counter cannot overflow with the one wake-up it ever gets.
        [[maybe_unused]] const ssize_t written = write(wakeFd, &one, sizeof one);
    }

    // Reads and throws away everything the child writes, until the pipe is
    // closed by every writer or a wake-up arrives.
    static void run(const std::shared_ptr<Drain>& drain) {
        char buffer[64 * 1024];
        pollfd watched[2] = {{drain->pipeFd, POLLIN, 0}, {drain->wakeFd, POLLIN, 0}};
        for (;;) {
            if (poll(watched, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (watched[1].revents != 0)
                return;
            if (watched[0].revents != 0) {
                const ssize_t count = read(drain->pipeFd, buffer, sizeof buffer);
                if (count > 0 || (count < 0 && errno == EINTR))
                    continue;
                return;
            }
        }
    }
};

ChildProcess::ChildProcess() = default;

ChildProcess::~ChildProcess() {
    stopTracking();
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)), exit_(std::exchange(other.exit_, std::nullopt)),
      drain_(std::move(other.drain_)), drainThread_(std::move(other.drainThread_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        stopTracking();
        pid_ = std::exchange(other.pid_, 0);
        exit_ = std::exchange(other.exit_, std::nullopt);
        drain_ = std::move(other.drain_);
        drainThread_ = std::move(other.drainThread_);
    }
    return *this;
}

std::error_code ChildProcess::start(const ChildProgram& program) {
    stopTracking();

    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return lastError();
    const int writeEnd = ends[1];
    auto drain = std::make_shared<Drain>();
    drain->pipeFd = ends[0];
    drain->wakeFd = eventfd(0, EFD_CLOEXEC);
    if (drain->wakeFd < 0) {
        const std::error_code error = lastError();
        close(writeEnd);
        return error;
    }
    // The drain runs before the child does, so that no child is ever left
    // without one.
    std::thread thread;
    try {
        thread = std::thread(&Drain::run, drain);
    } catch (const std::system_error& failure) {
        close(writeEnd);
        return failure.code();
    }

    pid_t pid = 0;
    const std::error_code error =
        spawnProgram(program, ChildStreams::IntoPipe, writeEnd, ChildSession::Ours, pid);
    // Only the child keeps the write end, so the drain sees the end of the
    // output once the child (and whatever it started) is gone.
    close(writeEnd);
    if (error) {
        drain->wake();
        thread.join();
        return error;
    }
    pid_ = pid;
    exit_.reset();
    drain_ = std::move(drain);
    drainThread_ = std::move(thread);
    return {};
}

bool ChildProcess::isRunning() {
    if (pid_ == 0 || exit_)
        return false;
    for (;;) {
        int status = 0;
        const pid_t reaped = waitpid(pid_, &status, WNOHANG);
        if (reaped == pid_) {
            exit_ = exitFromStatus(status);
            return false;
        }
        if (reaped == 0)
            return true;
        if (errno != EINTR) {
            exit_ = ChildExit{}; // ECHILD: someone else reaped it
            return false;
        }
    }
}

void ChildProcess::terminate() {
    if (!isRunning())
        return;
    kill(pid_, SIGKILL);
    // An ordinary child is gone within a moment and is reaped here. One in
    // an uninterruptible wait in the kernel (a drive's command that has not
    // timed out yet) dies only when that wait ends, which can take a minute;
    // nobody waits for it here, the background reaper takes it then. SIGKILL
    // cannot be caught, so that is how it will have ended, and it runs no
    // more of its own code before: it cannot write another byte.
    const auto giveUp = std::chrono::steady_clock::now() + kTerminateGrace;
    while (std::chrono::steady_clock::now() < giveUp) {
        if (!isRunning())
            return;
        std::this_thread::sleep_for(kTerminatePoll);
    }
    if (!isRunning())
        return;
    reapInBackground(pid_);
    exit_ = ChildExit{ChildExit::Kind::Signalled, SIGKILL};
}

void ChildProcess::release() {
    if (pid_ == 0)
        return;
    if (isRunning())
        reapInBackground(pid_);
    // The child, or what it started, may still write: the drain goes on
    // until they close the pipe, so that nobody meets a broken pipe.
    if (drainThread_.joinable())
        drainThread_.detach();
    drain_.reset();
    pid_ = 0;
    exit_.reset();
}

void ChildProcess::stopTracking() {
    if (pid_ == 0)
        return;
    terminate();
    // What the child started may hold the pipe open for ever; the drain is
    // told to stop rather than waited out.
    if (drain_)
        drain_->wake();
    if (drainThread_.joinable())
        drainThread_.join();
    drain_.reset();
    pid_ = 0;
    exit_.reset();
}

std::error_code startDetachedProgram(const ChildProgram& program) {
    pid_t pid = 0;
    const std::error_code error =
        spawnProgram(program, ChildStreams::Discarded, -1, ChildSession::OwnSession, pid);
    if (!error)
        reapInBackground(pid);
    return error;
}

} // namespace velunor::platform
