#include "platform/os/process_lookup.h"
#include "tests/support/child_process.h"
#include "tests/support/process_watch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velunor::platform {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// A long sleep under another name, started from a directory of its own:
// the stand-in for an encoder running from WorkDir.
class SleeperTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory(dir_ / "work");
        fs::create_directory(dir_ / "other");
        fs::copy_file("/bin/sleep", program(), fs::copy_options::overwrite_existing);
        fs::copy_file("/bin/sleep", dir_ / "other" / "lame.exe",
                      fs::copy_options::overwrite_existing);
        pid_ = test_support::startChild({program().string(), "600"});
        ASSERT_GT(pid_, 0);
        // The child shows the new executable only once it has exec'd.
        ASSERT_TRUE(test_support::waitUntil([this] { return runsProgram(); }));
    }

    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    fs::path work() const { return dir_ / "work"; }
    fs::path program() const { return work() / "lame.exe"; }

    bool runsProgram() const {
        std::error_code ec;
        return fs::read_symlink("/proc/" + std::to_string(pid_) + "/exe", ec) == program();
    }

    TempDir dir_;
    pid_t pid_ = 0;
};

TEST_F(SleeperTest, FindsTheProgramByNameOnlyInsideTheGivenDirectory) {
    ASSERT_EQ(checkProcessLookup(), ProcessLookupStatus::Available);
    EXPECT_EQ(FindProcessByName("lame.exe", work()), pid_);
    // Windows file names ignore case, and so does the look-up.
    EXPECT_EQ(FindProcessByName("LAME.EXE", work()), pid_);
    // A path with a detour names the same directory.
    EXPECT_EQ(FindProcessByName("lame.exe", work() / ".." / "work"), pid_);

    EXPECT_EQ(FindProcessByName("faac.exe", work()), 0);
    EXPECT_EQ(FindProcessByName("lame", work()), 0);
    EXPECT_EQ(FindProcessByName("lame.exe", dir_ / "other"), 0);
    EXPECT_EQ(FindProcessByName("lame.exe", dir_.path()), 0);
    EXPECT_EQ(FindProcessByName("lame.exe", dir_ / "missing"), 0);
    // An empty WorkDir (it could not be made) must not match the current
    // directory or anything else.
    EXPECT_EQ(FindProcessByName("lame.exe", fs::path()), 0);
    EXPECT_EQ(FindProcessByName("", work()), 0);
}

TEST_F(SleeperTest, KillEndsTheFoundProcessAtOnce) {
    const ProcessId found = FindProcessByName("lame.exe", work());
    ASSERT_EQ(found, pid_);
    KillProcessById(found);
    int status = 0;
    ASSERT_EQ(waitpid(pid_, &status, 0), pid_);
    pid_ = 0;
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(FindProcessByName("lame.exe", work()), 0);
}

TEST(ProcessLookupTest, WithoutProcNothingIsFound) {
    TempDir dir;
    EXPECT_EQ(checkProcessLookup(dir / "proc"), ProcessLookupStatus::Unavailable);
    EXPECT_EQ(FindProcessByName("sleep", "/usr/bin", dir / "proc"), 0);
    EXPECT_EQ(checkProcessLookup(dir.path()), ProcessLookupStatus::Unavailable);
}

TEST(ProcessLookupTest, KillOfNoProcessOrAGroupIdDoesNothing) {
    // kill(0) and kill(-pgid) would end a whole process group. The child runs
    // in a group of its own, so a fault ends only the child.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setpgid(0, 0);
        KillProcessById(0);
        KillProcessById(-getpid());
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child ended by a signal";
}

} // namespace
} // namespace velunor::platform
