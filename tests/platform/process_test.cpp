// Child programs started for real: /bin/sh, /bin/sleep and head, watched
// from outside through /proc.
#include "platform/os/process.h"
#include "tests/support/child_process.h"
#include "tests/support/process_watch.h"
#include "tests/support/stuck_device.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace velunor::platform {
namespace {

namespace fs = std::filesystem;
using test_support::isGone;
using test_support::processState;
using test_support::readText;
using test_support::TempDir;
using test_support::waitUntil;

// Builds a ChildProgram that runs the script with sh -c; the empty second field leaves argv0
// unset, which the argument test shows makes the child see "/bin/sh" as its argv[0], and an empty
// working directory is the default.
ChildProgram shell(const std::string& script, const fs::path& workingDirectory = {}) {
    return {"/bin/sh", "", {"-c", script}, workingDirectory};
}

// A child that lasts 600 s, far longer than any test, so it is still running until the test ends
// it.
ChildProgram sleeper() {
    return {"/bin/sleep", "", {"600"}, {}};
}

// Splits on '\n' without a trailing empty piece: for "a\nb\n", end is 1, giving "a" and begin 2,
// then end is 3, giving "b" and begin 4, which equals the size, so the result is {"a","b"}; a last
// piece with no newline is taken whole because end is npos; empty text gives an empty vector.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t end = text.find('\n', begin);
        result.push_back(text.substr(begin, end - begin));
        begin = end == std::string::npos ? text.size() : end + 1;
    }
    return result;
}

TEST(ChildProcessTest, StartsTheProgramInItsWorkingDirectoryWithItsArgumentVector) {
    TempDir dir;
    // tr turns the NUL separators of /proc/$$/cmdline into newlines, so argv.txt holds one
    // argument per line; pwd -P prints the physical path, hence the comparison with fs::canonical.
    const std::string script = "tr '\\0' '\\n' < /proc/$$/cmdline > argv.txt; pwd -P > cwd.txt";
    struct Case {
        std::string argv0;
        std::string seenArgv0;
    };
    // The extractor reads its arguments after argv[0], so argv[0] must be
    // what the caller chose, not the executable's path.
    for (const Case& c : {Case{"akrip32.exe", "akrip32.exe"}, Case{"", "/bin/sh"}}) {
        SCOPED_TRACE(c.seenArgv0);
        ChildProgram program = shell(script, dir.path());
        program.argv0 = c.argv0;
        // These follow the script, so sh -c takes them as its own arguments, and they show in
        // cmdline after it.
        program.arguments.insert(program.arguments.end(), {"0", "4"});
        ChildProcess child;
        // start gives a false value on success and a true one on failure, as
        // AStartThatFailsTracksNothing shows.
        ASSERT_FALSE(child.start(program));
        // The files are written before the child exits, so they are only read once it has ended.
        ASSERT_TRUE(waitUntil([&] { return !child.isRunning(); }));
        EXPECT_EQ(lines(readText(dir / "argv.txt")),
                  (std::vector<std::string>{c.seenArgv0, "-c", script, "0", "4"}));
        EXPECT_EQ(readText(dir / "cwd.txt"), fs::canonical(dir.path()).string() + "\n");
    }
}

// Variables given for the child reach it alone: one new, one replacing an
// inherited value; this process's own environment stays as it was.
TEST(ChildProcessTest, TheChildGetsItsOwnVariablesOnTopOfOurs) {
    TempDir dir;
    // The child replaces this one; VELUNOR_TEST_KEPT is not in program.environment and must reach
    // the child unchanged.
    ASSERT_EQ(setenv("VELUNOR_TEST_INHERITED", "ours", 1), 0);
    ASSERT_EQ(setenv("VELUNOR_TEST_KEPT", "kept", 1), 0);
    ChildProgram program = shell("printf '%s|%s|%s' \"$VELUNOR_TEST_INHERITED\" "
                                 "\"$VELUNOR_TEST_KEPT\" \"$VELUNOR_TEST_NEW\" > env.txt",
                                 dir.path());
    // The value with a colon and a space must arrive exactly as given.
    program.environment = {"VELUNOR_TEST_INHERITED=the child's", "VELUNOR_TEST_NEW=a:b c"};
    ChildProcess child;
    ASSERT_FALSE(child.start(program));
    ASSERT_TRUE(waitUntil([&] { return !child.isRunning(); }));
    EXPECT_EQ(readText(dir / "env.txt"), "the child's|kept|a:b c");
    // The parent still sees its own values, so the child's entries were applied in the child
    // alone.
    EXPECT_STREQ(std::getenv("VELUNOR_TEST_INHERITED"), "ours");
    EXPECT_EQ(std::getenv("VELUNOR_TEST_NEW"), nullptr);
    unsetenv("VELUNOR_TEST_INHERITED");
    unsetenv("VELUNOR_TEST_KEPT");
}

TEST(ChildProcessTest, AChildNeverBlocksOnOutputThatNobodyReads) {
    // Ten megabytes are far beyond what a pipe holds; a child that blocked
    // in a write would never end.
    for (const std::string stream : {"", " >&2"}) {
        SCOPED_TRACE(stream);
        ChildProcess child;
        ASSERT_FALSE(child.start(shell("head -c 10000000 /dev/zero" + stream)));
        ASSERT_TRUE(waitUntil([&] { return !child.isRunning(); }));
        // exit() holds a value only once the child has ended and been seen to end.
        ASSERT_TRUE(child.exit());
        EXPECT_EQ(child.exit()->kind, ChildExit::Kind::Exited);
        EXPECT_EQ(child.exit()->value, 0);
    }
}

TEST(ChildProcessTest, TheRunningTestReportsAnEndedChildAsEndedThoughItsOutputLiesUnread) {
    ChildProcess child;
    // "hello" goes to an output that nobody reads.
    ASSERT_FALSE(child.start(shell("echo hello; exit 3")));
    const ProcessId pid = child.id();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitUntil([&] { return !child.isRunning(); }));
    ASSERT_TRUE(child.exit());
    EXPECT_EQ(child.exit()->kind, ChildExit::Kind::Exited);
    EXPECT_EQ(child.exit()->value, 3);
    // Still tracked, as ended, and already reaped.
    EXPECT_TRUE(child.isTracking());
    EXPECT_EQ(child.id(), pid);
    // The process is already reaped, although isRunning was the only call made.
    EXPECT_TRUE(isGone(pid));
}

TEST(ChildProcessTest, TerminateEndsTheChildAtOnceAndReapsIt) {
    ChildProcess child;
    ASSERT_FALSE(child.start(sleeper()));
    const ProcessId pid = child.id();
    EXPECT_TRUE(child.isRunning());
    // While the child runs, there is no exit to report.
    EXPECT_EQ(child.exit(), std::nullopt);

    // terminate sends SIGKILL and reaps before returning, so the check below needs no wait.
    child.terminate();
    EXPECT_FALSE(child.isRunning());
    ASSERT_TRUE(child.exit());
    EXPECT_EQ(child.exit()->kind, ChildExit::Kind::Signalled);
    EXPECT_EQ(child.exit()->value, SIGKILL);
    EXPECT_TRUE(isGone(pid));
    // A second terminate on an ended child keeps the recorded exit.
    child.terminate();
    EXPECT_EQ(child.exit()->value, SIGKILL);
}

// dd reads a block of a device that holds it in the kernel for 3 s, as a
// drive's command that has to time out: SIGKILL does not end it before.
// terminate returns at once all the same, and the child, released, is reaped
// when the read ends, leaving no zombie.
TEST(ChildProcessTest, TerminateReturnsAtOnceFromAChildHeldInTheKernel) {
#ifndef VELUNOR_STUCK_DEVICE
    GTEST_SKIP() << "built without libfuse3";
#else
    const test_support::StuckDevice device(VELUNOR_STUCK_DEVICE);
    // An empty path means the device could not be set up here.
    if (device.path().empty())
        GTEST_SKIP() << "no FUSE, loop device or right to mount here";
    ChildProcess child;
    // iflag=direct keeps the page cache out, so the read goes to the device.
    ASSERT_FALSE(child.start(
        {"/bin/dd",
         "",
         {"if=" + device.path(), "of=/dev/null", "iflag=direct", "bs=4096", "skip=3", "count=1"},
         {}}));
    const ProcessId pid = child.id();
    // 'D' is the uninterruptible sleep state from /proc; the child is inside the read.
    ASSERT_TRUE(waitUntil([&] { return processState(pid) == 'D'; })) << processState(pid);

    const auto before = std::chrono::steady_clock::now();
    child.terminate();
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    // Waiting for the read would take most of its 3 s; the child still held
    // below proves it did not.
    EXPECT_LT(took, 2.0) << "terminate waited for the read";
    EXPECT_FALSE(child.isRunning());
    ASSERT_TRUE(child.exit());
    EXPECT_EQ(child.exit()->kind, ChildExit::Kind::Signalled);
    EXPECT_EQ(child.exit()->value, SIGKILL);
    // The child is still held by the read, so terminate returned without reaping it.
    EXPECT_EQ(processState(pid), 'D') << "the read did not hold the child";
    // Hands the child over to be reaped when the read ends.
    child.release();

    EXPECT_TRUE(waitUntil([&] { return isGone(pid); })) << "state " << processState(pid);
    const double gone =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    // More than 2 s passed before the child was gone, so SIGKILL waited for the read.
    EXPECT_GT(gone, 2.0) << "SIGKILL ended the read early";
#endif
}

TEST(ChildProcessTest, AReleasedChildRunsOnWritesOnAndIsReapedWhenItEnds) {
    TempDir dir;
    ChildProcess child;
    // After the release it writes more than a pipe holds: without a drain
    // it would block, and with the pipe closed it would die of SIGPIPE,
    // either way before it made done.txt.
    ASSERT_FALSE(child.start(
        shell("while [ ! -e go ]; do sleep 0.01; done; head -c 1000000 /dev/zero; echo > done.txt",
              dir.path())));
    const ProcessId pid = child.id();
    // The child is released before "go" exists, so it is still waiting in its loop.
    child.release();
    EXPECT_FALSE(child.isTracking());
    // After release, nothing is tracked: the id is 0 and isRunning is false, though the process
    // lives on.
    EXPECT_EQ(child.id(), 0);
    EXPECT_FALSE(child.isRunning());
    // '\0' would mean there is no such process and 'Z' an unreaped zombie; the process must be
    // alive.
    const char state = processState(pid);
    EXPECT_NE(state, '\0');
    EXPECT_NE(state, 'Z');

    test_support::writeText(dir / "go", "");
    EXPECT_TRUE(waitUntil([&] { return fs::exists(dir / "done.txt"); }));
    // The test never waits on this pid, so its disappearance shows that something reaped it after
    // the release.
    EXPECT_TRUE(waitUntil([&] { return isGone(pid); })) << "state " << processState(pid);
}

TEST(ChildProcessTest, ReleasingAChildThatHasEndedLeavesNoZombie) {
    ChildProcess child;
    ASSERT_FALSE(child.start(shell("exit 0")));
    const ProcessId pid = child.id();
    // 'Z' means ended but not reaped.
    ASSERT_TRUE(waitUntil([&] { return processState(pid) == 'Z'; }));
    // Releasing an ended child reaps it at once, so no wait precedes the check.
    child.release();
    EXPECT_TRUE(isGone(pid));
}

TEST(ChildProcessTest, DestroyingOrRestartingEndsTheTrackedChild) {
    ProcessId first = 0;
    ProcessId second = 0;
    {
        ChildProcess child;
        ASSERT_FALSE(child.start(sleeper()));
        first = child.id();
        // Starting again on the same object ends and reaps the first child before the new one
        // runs.
        ASSERT_FALSE(child.start(sleeper()));
        second = child.id();
        EXPECT_TRUE(isGone(first));
        EXPECT_TRUE(child.isRunning());

        // The move hands the second child to movedTo, whose destruction at the closing brace ends
        // it; the emptied source ends nothing.
        ChildProcess movedTo(std::move(child));
        EXPECT_FALSE(child.isTracking());
        EXPECT_EQ(movedTo.id(), second);
        EXPECT_TRUE(movedTo.isRunning());
    }
    EXPECT_TRUE(isGone(second));
}

TEST(ChildProcessTest, EndingTheChildDoesNotWaitForAGrandchildThatHoldsItsOutput) {
    TempDir dir;
    ProcessId pid = 0;
    {
        ChildProcess child;
        ASSERT_FALSE(
            child.start(shell("sleep 600 & echo $! > grandchild.txt; exec sleep 600", dir.path())));
        pid = child.id();
        ASSERT_TRUE(waitUntil([&] { return !readText(dir / "grandchild.txt").empty(); }));
        child.terminate();
        EXPECT_FALSE(child.isRunning());
    } // Hung here while the drain waited for the grandchild to close the pipe.
    EXPECT_TRUE(isGone(pid));
    // Nothing else ends the grandchild, so it is killed by the pid it wrote.
    kill(std::stoi(readText(dir / "grandchild.txt")), SIGKILL);
}

TEST(ChildProcessTest, AStartThatFailsTracksNothing) {
    TempDir dir;
    test_support::writeText(dir / "plain.txt", "not a program");
    const std::vector<std::pair<std::string, ChildProgram>> cases = {
        {"missing program", {"/nonexistent/program", "", {}, {}}},
        {"empty program", {"", "", {}, {}}},
        {"not executable", {dir / "plain.txt", "", {}, {}}},
        {"missing working directory", {"/bin/true", "", {}, dir / "missing"}},
    };
    for (const auto& [name, program] : cases) {
        SCOPED_TRACE(name);
        ChildProcess child;
        // Each of these starts must report failure.
        EXPECT_TRUE(child.start(program));
        EXPECT_FALSE(child.isTracking());
        EXPECT_FALSE(child.isRunning());
        EXPECT_EQ(child.id(), 0);
        EXPECT_EQ(child.exit(), std::nullopt);
    }
}

TEST(DetachedProgramTest, RunsInItsOwnSessionWithoutStreamsAndIsReapedWhenItEnds) {
    TempDir dir;
    ASSERT_FALSE(
        startDetachedProgram(shell("echo $$ > pid.tmp; mv pid.tmp pid.txt;"
                                   "s=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2);"
                                   "echo \"$s\" > streams.txt;"
                                   "while [ ! -e go ]; do sleep 0.01; done",
                                   dir.path())));
    ASSERT_TRUE(waitUntil([&] { return fs::exists(dir / "pid.txt"); }));
    const int pid = std::stoi(readText(dir / "pid.txt"));
    // Field 6 of /proc stat is the session id; equal to the pid, it shows the program leads a
    // session of its own.
    EXPECT_EQ(test_support::statField(test_support::processStat(pid), 6), std::to_string(pid))
        << "session id";
    // streams.txt may be read while it is still being written, so the wait is for all three lines.
    ASSERT_TRUE(waitUntil([&] { return lines(readText(dir / "streams.txt")).size() == 3; }));
    EXPECT_EQ(lines(readText(dir / "streams.txt")),
              (std::vector<std::string>{"/dev/null", "/dev/null", "/dev/null"}));

    test_support::writeText(dir / "go", "");
    // The test never waits on this pid, so its going shows that the detached program is reaped by
    // something else.
    EXPECT_TRUE(waitUntil([&] { return isGone(pid); })) << "state " << processState(pid);
}

TEST(DetachedProgramTest, AProgramThatCannotStartIsReported) {
    // startDetachedProgram gives a true value when the program cannot start.
    EXPECT_TRUE(startDetachedProgram({"/nonexistent/program", "", {}, {}}));
}

} // namespace
} // namespace velunor::platform
