// Child programs: started hidden with posix_spawn, watched, ended.
//
// A tracked child (ChildProcess) has its standard output and standard error
// in one pipe that a reader thread of ours drains into a buffer nobody
// reads, so the child never blocks on a full pipe however much it writes.
// Its standard input is this program's. Whether it runs is asked of the
// kernel (waitpid), so a child that has ended counts as ended at once.
//
// Every child is reaped: by the owner while it is tracked, and by a small
// background thread once it is released or started detached, or when it
// did not die at once after terminate. No call here waits for a child. SIGCHLD is
// left alone; if something else in the process sets it to be ignored, the
// kernel reaps the children itself and their exit is reported as unknown.
//
// Nothing here uses fork(): the program runs threads, and posix_spawn is the
// safe way to start a child from such a process.
#ifndef VELUNOR_PLATFORM_OS_PROCESS_H
#define VELUNOR_PLATFORM_OS_PROCESS_H

#include "platform/os/process_lookup.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace velunor::platform {

struct ChildProgram {
    // The file that is run. A relative path is taken against this process's
    // current directory, never against workingDirectory.
    std::filesystem::path executable;
    // What the child sees as argv[0]; empty gives the executable's path. Our
    // track extractor takes its arguments from the text "\"argv[0]\" args"
    // up to its first blank, so a caller that starts it passes a name
    // without blanks here ("akrip32.exe").
    std::string argv0;
    std::vector<std::string> arguments;
    // The child's working directory; empty keeps this process's.
    std::filesystem::path workingDirectory;
    // Variables the child gets on top of this process's environment, each
    // "NAME=value"; a name given here replaces the inherited one. This
    // process's own environment is never changed.
    std::vector<std::string> environment = {};
};

struct ChildExit {
    enum class Kind {
        Exited,    // value is the exit status
        Signalled, // value is the signal that ended it
        Unknown,   // reaped by someone else; value is 0
    };
    Kind kind = Kind::Unknown;
    int value = 0;
};

// One started child, tracked until it is released or this object goes.
//
// An object is used by one thread at a time; different objects may be used
// by different threads at once. The drain thread inside is never seen by the
// caller.
class ChildProcess {
  public:
    ChildProcess();
    // A child still running and tracked is terminated and reaped: a tracked
    // child whose owner is gone would run on unwatched (an extractor still
    // writing track.wav). Release it first to let it run on.
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `program`. A child this object tracks already is terminated
    // first. On failure (no such file, not executable, no such working
    // directory, no pipe or thread to be had) nothing is started, nothing
    // is tracked, and the reason is returned.
    std::error_code start(const ChildProgram& program);

    // Whether a child is tracked (started and not released), running or not.
    bool isTracking() const { return pid_ != 0; }
    // The tracked child's id; 0 when none is tracked.
    ProcessId id() const { return pid_; }

    // True while the tracked child is alive; false once it has ended (it is
    // reaped then) and when none is tracked.
    bool isRunning();

    // Ends the tracked child at once (SIGKILL) and returns at once; it stays
    // tracked, as ended by SIGKILL, until release. A child that dies within
    // a moment is reaped here; one held in the kernel (state D, which no
    // signal ends before the wait does) is reaped in the background when it
    // finally dies, and runs none of its own code before. Nothing happens
    // when it has ended already or none is tracked.
    void terminate();

    // Stops tracking the child without ending it. Its output is drained on
    // until it closes its end of the pipe, and it is reaped in the
    // background when it ends, so it leaves no zombie. If no thread can be
    // had for that, it stays a zombie until this program ends.
    void release();

    // How the tracked child ended; nullopt while it runs (as of the last
    // isRunning) or when none is tracked.
    std::optional<ChildExit> exit() const { return exit_; }

  private:
    struct Drain;

    void stopTracking();

    ProcessId pid_ = 0;
    std::optional<ChildExit> exit_;
    std::shared_ptr<Drain> drain_;
    std::thread drainThread_;
};

// Starts `program` detached: its standard input, output and error are
// /dev/null, it leads a session of its own (a terminal's Ctrl-C for this
// program does not reach it), nobody tracks it, and a background thread
// reaps it when it ends. Any thread may call. On failure nothing is started
// and the reason is returned.
std::error_code startDetachedProgram(const ChildProgram& program);

} // namespace velunor::platform

#endif
