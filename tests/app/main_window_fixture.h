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
#include "base/texts.h"
#include "drives/drive_discovery.h"
#include "tests/fixtures/disc_image.h"
#include "tests/support/child_process.h"
#include "tests/support/gui_testing.h"
#include "tests/support/image_drives.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace velunor::test_support {

namespace fs = std::filesystem;

// An audio disc of `tracks` short tracks.
inline fixtures::DiscImage writeAudioDisc(const fs::path& sheet, int tracks) {
    fixtures::DiscSpec spec;
    for (int i = 0; i < tracks; ++i)
        spec.tracks.push_back({static_cast<std::uint32_t>(40 + i)});
    return fixtures::writeDiscImage(sheet, spec);
}

// Every control of the main window in the order it is made, where it
// stands and what it shows in German with D: first. Drop-down lists are as
// high as the closed box; the window's own table counts the opened list.
struct ExpectedControl {
    platform::gui::ControlNumber control;
    test_support::gui_testing::ControlKind kind;
    platform::gui::Rect place;
    const char* germanText;
};

// The program's text `id` in German; the texts test pins the words.
inline const char* german(base::TextId id) {
    return base::text(id, base::kGerman);
}

inline const ExpectedControl kMainWindowControls[] = {
    {app::kDriveBox, test_support::gui_testing::ControlKind::DropDownList, {77, 420, 58, 21}, "D:"},
    {app::kNoDiscPicture, test_support::gui_testing::ControlKind::Picture, {10, 10, 630, 400}, ""},
    {app::kTrackList, test_support::gui_testing::ControlKind::FileList, {10, 10, 630, 400}, ""},
    {app::kDriveGroup, test_support::gui_testing::ControlKind::GroupBox, {10, 410, 137, 35}, ""},
    {app::kFormatGroup, test_support::gui_testing::ControlKind::GroupBox, {10, 410, 371, 35}, ""},
    {app::kBitRateGroup, test_support::gui_testing::ControlKind::GroupBox, {10, 410, 492, 35}, ""},
    {app::kDriveLabel,
     test_support::gui_testing::ControlKind::StaticText,
     {21, 423, 52, 20},
     german(base::TextId::DriveLabel)},
    {app::kFormatLabel,
     test_support::gui_testing::ControlKind::StaticText,
     {155, 423, 52, 20},
     german(base::TextId::FormatLabel)},
    {app::kBitRateLabel,
     test_support::gui_testing::ControlKind::StaticText,
     {388, 423, 52, 20},
     german(base::TextId::BitRateLabel)},
    {app::kFormatBox,
     test_support::gui_testing::ControlKind::DropDownList,
     {200, 420, 170, 21},
     "MP3 - Mpeg Layer3"},
    {app::kBitRateBox,
     test_support::gui_testing::ControlKind::DropDownList,
     {430, 420, 60, 21},
     "128"},
    {app::kStartButton,
     test_support::gui_testing::ControlKind::PushButton,
     {568, 416, 72, 28},
     german(base::TextId::StartButton)},
    {app::kRefreshButton,
     test_support::gui_testing::ControlKind::ImageButton,
     {505, 416, 28, 28},
     ""},
    {app::kSettingsButton,
     test_support::gui_testing::ControlKind::ImageButton,
     {535, 416, 28, 28},
     ""},
};

class ProgramWithImageDrives {
  public:
    // `sheets` become D:, E:, ... in order; a sheet that does not exist is
    // an empty drive.
    ProgramWithImageDrives(const std::vector<fs::path>& sheets, int language,
                           int lookMode = base::kStandardLook)
        : window_(app_) {
        drives::DrivesState& drives = app_.drives();
        drives.cdAudio = drives::CdAudioService(imageSources(dir_, sheets));
        drives.showErrorMessage = [this](std::string_view caption, std::string_view text) {
            messages_.emplace_back(std::string(caption) + ": " + std::string(text));
        };
        app::AppState& state = app_.state();
        state.UiLanguage = language;
        state.LookMode = lookMode;
        state.noDiscImage =
            language == base::kGerman ? base::kGermanNoDiscImage : base::kEnglishNoDiscImage;
        app::decodeButtonIcons();
        app::decodeNoDiscImage(state.noDiscImage);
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

    app::App& app() { return app_; }
    app::MainWindow& window() { return window_; }
    drives::DrivesState& drives() { return app_.drives(); }
    const std::vector<std::string>& messages() const { return messages_; }
    const std::vector<std::string>& opened() const { return opened_; }

  private:
    velunor::test_support::TempDir dir_;
    app::App app_;
    app::MainWindow window_;
    std::vector<std::string> messages_;
    std::vector<std::string> opened_;
};

} // namespace velunor::test_support

#endif
