// The fixture of whole rips as Start runs them: the real main window and
// progress windows offscreen, the real payload in a real WorkDir, generated
// disc images read by the real extractor, the real encoders run through
// conv.bat. Shared by the rip tests and the fault tests.
#ifndef VELUNOR_TESTS_PIPELINE_RIP_FIXTURE_H
#define VELUNOR_TESTS_PIPELINE_RIP_FIXTURE_H

#include "app/main_window.h"
#include "pipeline/job_driver.h"
#include "pipeline/rip_jobs.h"
#include "platform/cd/cd_devices.h"
#include "platform/cd/disc_id.h"
#include "platform/gui/gui.h"
#include "platform/os/process_lookup.h"
#include "tests/fixtures/disc_image.h"
#include "tests/support/child_process.h"
#include "tests/support/gui_testing.h"
#include "tests/support/scoped_environment.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velunor::pipeline {

namespace fs = std::filesystem;
namespace gui = platform::gui;
using namespace std::chrono_literals;
using test_support::TempDir;

// A text file's whole content; empty when it cannot be read.
inline std::string readText(const fs::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The names in an output folder, but for the run's report (Velunor.log,
// Velunor[1].log, ...), whose own tests look at it.
inline std::set<std::string> filesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("Velunor", 0) == 0 && name.size() >= 4 &&
            name.compare(name.size() - 4, 4, ".log") == 0)
            continue;
        names.insert(name);
    }
    return names;
}

// The duration the file decodes to, from the samples ffmpeg makes of it (the
// container's own duration field is only an estimate for some formats).
inline double decodedDuration(const fs::path& file) {
    const auto result =
        test_support::runChild({"/usr/bin/ffmpeg", "-v", "error", "-i", file.string(), "-f",
                                "s16le", "-ac", "2", "-ar", "44100", "-"});
    EXPECT_EQ(result.exitStatus, 0) << file << result.errors;
    EXPECT_TRUE(result.errors.empty()) << file << result.errors;
    return static_cast<double>(result.output.size()) / 176400.0;
}

// The MusicBrainz disc ID of an image of audio tracks only, as the program
// asks for it.
inline std::string musicBrainzDiscIdOf(const fixtures::DiscImage& image) {
    platform::DiscToc toc;
    for (std::size_t i = 0; i < image.trackStart.size(); ++i)
        toc.tracks.push_back({static_cast<int>(i + 1),
                              static_cast<std::int32_t>(image.trackStart[i]),
                              platform::TrackFormat::Audio});
    toc.leadOutLsn = static_cast<std::int32_t>(image.leadOut);
    return platform::musicBrainzDiscId(toc);
}

// Holds the program of this name that runs in WorkDir `work` still
// (SIGSTOP), so that what it works on stays as it is; its id, or 0 when no
// such program runs (yet).
inline pid_t holdStill(const char* program, const fs::path& work) {
    const pid_t pid = platform::FindProcessByName(program, work);
    if (pid != 0)
        kill(pid, SIGSTOP);
    return pid;
}

// Waits on a thread of its own for a condition, then has the GUI thread
// press the progress window's close box, as a user would.
class CloseBoxPresser {
  public:
    explicit CloseBoxPresser(std::function<bool()> when)
        : thread_([this, when = std::move(when)] {
              while (!stop_ && !when())
                  std::this_thread::sleep_for(1ms);
              if (stop_)
                  return;
              pressed_ = true;
              gui::postToGuiThread([this] {
                  look_ = test_support::gui_testing::windowLook(kProgressWindow);
                  test_support::gui_testing::pressCloseBox(kProgressWindow);
              });
          }) {}
    ~CloseBoxPresser() {
        stop_ = true;
        thread_.join();
    }
    bool pressed() const { return pressed_; }
    // How the progress window looked just before its close box was pressed.
    const std::optional<test_support::gui_testing::WindowLook>& look() const { return look_; }

  private:
    std::optional<test_support::gui_testing::WindowLook> look_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> pressed_{false};
    std::thread thread_;
};

class RipFixture : public ::testing::Test {
  protected:
    RipFixture() {
        environment_.set("TMPDIR", tmp_.path().string());
        environment_.set("LC_ALL", std::nullopt);
        environment_.set("LC_MESSAGES", std::nullopt);
        environment_.set("LANG", "en_US.UTF-8");
        environment_.set("QT_QPA_PLATFORM", "offscreen");
    }

    ~RipFixture() override {
        gui::closeAllWindows();
        if (program_)
            program_->shutDown();
    }

    void SetUp() override {
        platform::OpticalDriveSources machine;
        machine.imageList.clear();
        if (!platform::listOpticalDrives(machine).empty())
            GTEST_SKIP() << "this machine has optical drives, which would take D:";
    }

    // Starts the program with these sheets as drives D:, E:, ... and builds
    // the main window.
    void startWith(const std::vector<fs::path>& sheets,
                   std::optional<int> lookMode = std::nullopt) {
        std::string list;
        for (const auto& sheet : sheets)
            list += (list.empty() ? "" : ":") + sheet.string();
        environment_.set("VELUNOR_CD_IMAGES", list);
        program_ = std::make_unique<app::App>();
        program_->drives().showErrorMessage = [this](std::string_view, std::string_view text) {
            messages_.emplace_back(text);
        };
        program_->startUp();
        if (lookMode)
            program_->state().LookMode = *lookMode;
        window_ = std::make_unique<app::MainWindow>(*program_);
        ASSERT_EQ(app::BuildMainWindow(*window_), app::BuildResult::Opened);
        driver_.chooseFolder = [this](std::string_view, const fs::path&) {
            ++foldersAsked_;
            return std::optional<fs::path>(out_.path());
        };
        driver_.showMessage = [this](std::string_view, std::string_view text) {
            messages_.emplace_back(text);
        };
    }

    app::AfterStartRip rip(const std::vector<int>& rows, const char* format,
                           const char* bitRate = "128") {
        EXPECT_TRUE(test_support::gui_testing::chooseDropDownItem(app::kMainWindow, app::kFormatBox,
                                                                  format));
        EXPECT_TRUE(test_support::gui_testing::chooseDropDownItem(app::kMainWindow,
                                                                  app::kBitRateBox, bitRate));
        test_support::gui_testing::selectListRows(app::kMainWindow, app::kTrackList, rows);
        gui::fetchEvent();
        return driver_.StartRip(*program_, window_->state);
    }

    fs::path workDir() const { return program_->state().WorkDir; }

    // The rip databases asked at `base`: AccurateRip under /ar, CTDB under
    // /ctdb and its syndromes files under /parity.
    void askAt(const std::string& base) {
        environment_.set("VELUNOR_ACCURATERIP_URL", base + "/ar");
        environment_.set("VELUNOR_CTDB_URL", base + "/ctdb");
        environment_.set("VELUNOR_CTDB_PARITY_URL", base + "/parity");
    }

    TempDir tmp_;
    TempDir discs_;
    TempDir out_;
    test_support::ScopedEnvironment environment_;
    std::unique_ptr<app::App> program_;
    std::unique_ptr<app::MainWindow> window_;
    JobDriver driver_;
    std::vector<std::string> messages_;
    int foldersAsked_ = 0;
};

} // namespace velunor::pipeline

#endif
