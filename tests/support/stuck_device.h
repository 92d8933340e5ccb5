// velunor-stuck-device (tests/simdrive/stuck_device.cpp) run by a test: a
// loop device whose read at byte S * 4096 waits S seconds in the kernel, in
// state D, where no signal ends it, then fails with EIO.
#ifndef VELUNOR_TESTS_SUPPORT_STUCK_DEVICE_H
#define VELUNOR_TESTS_SUPPORT_STUCK_DEVICE_H

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace velunor::test_support {

class StuckDevice {
  public:
    // Starts the helper and waits for its device; path() is empty when it
    // could not make one (no FUSE, no loop devices, no right to mount).
    explicit StuckDevice(const std::string& program) {
        int toHelper[2];
        int fromHelper[2];
        if (pipe2(toHelper, O_CLOEXEC) != 0)
            return;
        if (pipe2(fromHelper, O_CLOEXEC) != 0) {
            close(toHelper[0]);
            close(toHelper[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toHelper[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromHelper[1], STDOUT_FILENO);
        std::string name = program;
        char* argv[] = {name.data(), nullptr};
        const bool started =
            posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(toHelper[0]);
        close(fromHelper[1]);
        input_ = toHelper[1];
        if (!started)
            pid_ = 0;
        for (char c = 0; started && read(fromHelper[0], &c, 1) == 1 && c != '\n';)
            path_ += c;
        close(fromHelper[0]);
    }
    ~StuckDevice() {
        close(input_);
        if (pid_ != 0)
            while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
    }
    StuckDevice(const StuckDevice&) = delete;
    StuckDevice& operator=(const StuckDevice&) = delete;

    const std::string& path() const { return path_; }

  private:
    pid_t pid_ = 0;
    int input_ = -1;
    std::string path_;
};

} // namespace velunor::test_support

#endif
