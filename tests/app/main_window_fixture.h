// A program with disc images as its CD drives, started as far as the main
// window needs: the values start-up fixes, discovery's results, and the
// carried images decoded. Shared by the main window's offscreen tests and
// the screenshots taken under Xvfb.
#ifndef VELUNOR_TESTS_APP_MAIN_WINDOW_FIXTURE_H
#define VELUNOR_TESTS_APP_MAIN_WINDOW_FIXTURE_H

#include "app/app.h"
#include "app/images.h"
#include "app/main_window.h"
#include "base/startup_choices.h"
#include "drives/drive_discovery.h"
#include "platform/gui_testing.h"
#include "tests/fixtures/disc_image.h"
#include "tests/support/child_process.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace velunor::app::testing {

namespace fs = std::filesystem;

// An audio disc of `tracks` short tracks.
inline fixtures::DiscImage writeAudioDisc(const fs::path& sheet, int tracks) {
    fixtures::DiscSpec spec;
    for (int i = 0; i < tracks; ++i)
        spec.tracks.push_back({static_cast<std::uint32_t>(40 + i)});
    return fixtures::writeDiscImage(sheet, spec);
}

class ProgramWithImageDrives {
  public:
    // `sheets` become D:, E:, ... in order; a sheet that does not exist is
    // an empty drive.
    ProgramWithImageDrives(const std::vector<fs::path>& sheets, int language,
                           int lookMode = kStandardLook)
        : window_(app_) {
        platform::OpticalDriveSources sources;
        sources.sysClassBlock = dir_ / "no-sysfs";
        sources.devDirectory = dir_ / "no-dev";
        for (const fs::path& sheet : sheets) {
            if (!sources.imageList.empty())
                sources.imageList += ':';
            sources.imageList += sheet.string();
        }
        drives::DrivesState& drives = app_.drives();
        drives.cdAudio = drives::CdAudioService(sources);
        drives.showErrorMessage = [this](std::string_view caption, std::string_view text) {
            messages_.emplace_back(std::string(caption) + ": " + std::string(text));
        };
        AppState& state = app_.state();
        state.UiLanguage = language;
        state.LookMode = lookMode;
        state.noDiscImage = language == kGerman ? kGermanNoDiscImage : kEnglishNoDiscImage;
        decodeButtonIcons();
        decodeNoDiscImage(state.noDiscImage);
        drives::DiscoverDrives(drives, language);
        state.DriveList = drives.DriveList.value_or(std::string());
        window_.desktopOpener = [this](const std::string& url) {
            opened_.push_back(url);
            return true;
        };
    }

    ~ProgramWithImageDrives() {
        platform::gui::closeAllWindows();
        platform::gui::discardEvents();
    }

    App& app() { return app_; }
    MainWindow& window() { return window_; }
    drives::DrivesState& drives() { return app_.drives(); }
    const std::vector<std::string>& messages() const { return messages_; }
    const std::vector<std::string>& opened() const { return opened_; }

  private:
    velunor::testing::TempDir dir_;
    App app_;
    MainWindow window_;
    std::vector<std::string> messages_;
    std::vector<std::string> opened_;
};

} // namespace velunor::app::testing

#endif
