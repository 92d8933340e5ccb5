// What the fault tests check after each run, and the fixture they share:
// whole files or none in the output folder, no process of ours left in
// WorkDir, and faults struck from a thread of their own.
#ifndef VELUNOR_TESTS_PIPELINE_FAULT_FIXTURE_H
#define VELUNOR_TESTS_PIPELINE_FAULT_FIXTURE_H

#include "platform/text/byte_order.h"
#include "tests/pipeline/rip_fixture.h"
#include "tests/support/process_watch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <sched.h>
#include <sys/mount.h>
#include <sys/types.h>

namespace velunor::pipeline {

inline constexpr std::uint32_t kTwoSeconds = 150;
// Long enough for a slow machine to catch the second track at work.
inline constexpr std::uint32_t kLongSeconds = 40;

inline std::uint32_t littleEndian32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return platform::readLittleEndian32(bytes.data() + at);
}

// A finished WAV file: its header counts exactly the whole sectors that
// follow it. A file cut short anywhere fails this.
inline void expectWholeWav(const fs::path& file) {
    const auto bytes = test_support::readFileBytes(file);
    ASSERT_GE(bytes.size(), 44u) << file;
    EXPECT_EQ(littleEndian32(bytes, 4), bytes.size() - 8) << file;
    EXPECT_EQ(littleEndian32(bytes, 40), bytes.size() - 44) << file;
    EXPECT_GT(bytes.size(), 44u) << file;
    EXPECT_EQ((bytes.size() - 44) % 2352, 0u) << file;
}

// Every file in the output folder is a whole track: two seconds long unless
// `longer` names its track ("Track02") with another length.
inline void expectOnlyWholeFiles(const fs::path& folder,
                                 const std::map<std::string, double>& longer = {}) {
    for (const auto& name : filesIn(folder)) {
        const fs::path file = folder / name;
        const auto other = longer.find(file.stem().string());
        const double seconds = other == longer.end() ? 2.0 : other->second;
        if (file.extension() == ".wav") {
            expectWholeWav(file);
            EXPECT_EQ(fs::file_size(file), 44u + static_cast<std::uint64_t>(seconds * 75) * 2352)
                << name;
        } else {
            EXPECT_NEAR(decodedDuration(file), seconds, 0.12) << name;
        }
    }
}

// The processes whose working directory is `directory`: the extractor, the
// batch interpreter and the encoders all run in WorkDir.
inline std::vector<pid_t> processesWorkingIn(const fs::path& directory) {
    std::vector<pid_t> found;
    std::error_code error;
    const fs::path wanted = fs::weakly_canonical(directory, error);
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code ignored;
        const fs::path cwd = fs::read_symlink(entry.path() / "cwd", ignored);
        if (!ignored && cwd == wanted)
            found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return found;
}

// SIGKILL and a process's exit take a moment to show in /proc.
inline bool noProcessWorkingIn(const fs::path& directory) {
    return test_support::waitUntil([&] { return processesWorkingIn(directory).empty(); });
}

// Does something to the run from a thread of its own once a condition
// holds, as the world outside the program would.
class Intrusion {
  public:
    Intrusion(std::function<bool()> when, std::function<void()> action)
        : thread_([this, when = std::move(when), action = std::move(action)] {
              while (!stop_ && !when())
                  std::this_thread::sleep_for(1ms);
              if (stop_)
                  return;
              action();
              done_ = true;
          }) {}
    ~Intrusion() {
        stop_ = true;
        thread_.join();
    }
    bool done() const { return done_; }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

class FaultFixture : public RipFixture {
  protected:
    // Sends every rip into `folder`.
    void ripInto(const fs::path& folder) {
        driver_.chooseFolder = [folder](std::string_view, const fs::path&) {
            return std::optional<fs::path>(folder);
        };
    }

    // Ends the program as its exit does and gives back the WorkDir it had.
    fs::path shutDownProgram() {
        const fs::path work = workDir();
        gui::closeAllWindows();
        program_->shutDown();
        program_.reset();
        return work;
    }

    // The rows the track list shows for the current drive.
    std::vector<int> allRows() const {
        std::vector<int> rows;
        for (int row = 0; row < gui::listRowCount(app::kMainWindow, app::kTrackList); ++row)
            rows.push_back(row);
        return rows;
    }
};

// Puts this process in a mount namespace of its own, with every mount
// private, so that what the tests mount is seen by nothing outside and goes
// when the process ends. Must run before any thread exists: a thread sharing
// this process's file-system information makes the unshare fail. False, and
// why on standard error, where that is not permitted.
inline bool enterPrivateMountNamespace(const char* program) {
    if (unshare(CLONE_NEWNS) == 0 &&
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
        return true;
    std::fprintf(stderr, "%s: no mount namespace of our own (%s); skipped\n", program,
                 std::strerror(errno));
    return false;
}

} // namespace velunor::pipeline

#endif
