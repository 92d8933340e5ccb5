// What a person sees: the main window with its track list and in its no-disc
// state, in both languages, and the Settings dialog, on a real X display
// with a window manager (run_under_xvfb.sh). The pictures go into the build
// folder's screenshots/ for people to look at; the window's place and size
// are checked as the X server reports them.
#include "app/main_window.h"
#include "base/texts.h"
#include "drives/unit_mapping_dialog.h"
#include "platform/gui/gui_application.h"
#include "tests/app/main_window_fixture.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

namespace velunor::app {

using base::kEnglish;
using base::kGerman;
using base::text;
using base::TextId;

namespace {

namespace fs = std::filesystem;
namespace gt = test_support::gui_testing;
using test_support::ExpectedControl;
using test_support::kMainWindowControls;
using test_support::ProgramWithImageDrives;
using test_support::writeAudioDisc;

const fs::path kScreenshots = VELUNOR_SCREENSHOT_DIR;

// The window's client area as the X server has it, by xdotool.
std::map<std::string, int> xGeometry(const std::string& title) {
    const velunor::test_support::ChildResult result =
        velunor::test_support::runChild({VELUNOR_XDOTOOL, "search", "--onlyvisible", "--name",
                                         "^" + title + "$", "getwindowgeometry", "--shell"});
    std::map<std::string, int> values;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos)
            values[line.substr(0, equals)] = std::atoi(line.c_str() + equals + 1);
    }
    return values;
}

// Waits until the window manager has framed the window and the window has
// had time to draw itself.
void waitForFrame(gui::WindowNumber window) {
    const bool framed = gt::processEventsUntil([window] {
        const std::optional<gt::WindowLook> look = gt::windowLook(window);
        return look && look->frame.height > look->client.height;
    });
    EXPECT_TRUE(framed) << "the window manager gave no frame";
    // Nothing to wait for but the drawing itself.
    gt::processEventsUntil([] { return false; }, 300);
}

void saveFramedWindow(gui::WindowNumber window, const std::string& name) {
    fs::create_directories(kScreenshots);
    const gt::WindowLook look = *gt::windowLook(window);
    EXPECT_TRUE(gt::saveScreenImage(kScreenshots / (name + ".png"), look.frame));
    EXPECT_TRUE(gt::saveWindowImage(window, kScreenshots / (name + "-client.png")));
}

void expectCentredClient(const std::string& title, int width, int height) {
    const std::map<std::string, int> geometry = xGeometry(title);
    ASSERT_TRUE(geometry.contains("WIDTH")) << "xdotool found no window " << title;
    EXPECT_EQ(geometry.at("WIDTH"), width);
    EXPECT_EQ(geometry.at("HEIGHT"), height);
    const gt::WindowLook look = *gt::windowLook(kMainWindow);
    EXPECT_EQ(look.frame.x - look.screen.x, (look.screen.width - look.frame.width) / 2);
    EXPECT_EQ(look.frame.y - look.screen.y, (look.screen.height - look.frame.height) / 2);
}

void expectControlsInPlace() {
    for (const ExpectedControl& c : kMainWindowControls)
        EXPECT_EQ(gt::controlLook(kMainWindow, c.control)->place, c.place) << c.control;
}

class Screenshots : public ::testing::Test {
  protected:
    static void startDesktop(const char* language) {
        ::setenv("LANG", language, 1);
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_MESSAGES");
        const std::string shared = std::string(VELUNOR_SHARE_DIR) + ":/usr/local/share:/usr/share";
        ::setenv("XDG_DATA_DIRS", shared.c_str(), 1);
        platform::ensureGuiApplication();
    }

    // The main window with a five-track disc in D: and an empty E:, or
    // with D: empty.
    void showMainWindow(int language, const std::string& name, int tracksInD) {
        const fs::path d = dir_ / "demo.cue";
        if (tracksInD > 0)
            writeAudioDisc(d, tracksInD);
        ProgramWithImageDrives program({d, dir_ / "absent.cue"}, language);
        ASSERT_EQ(BuildMainWindow(program.window()), BuildResult::Opened);
        waitForFrame(kMainWindow);
        expectCentredClient(text(TextId::MainWindowTitle, language), 650, 453);
        expectControlsInPlace();
        EXPECT_EQ(program.window().state.NoDiscState, tracksInD > 0 ? 0 : 1);
        saveFramedWindow(kMainWindow, name);
    }

    void showSettingsDialog(int language, const std::string& name) {
        const fs::path d = dir_ / "demo.cue";
        writeAudioDisc(d, 5);
        ProgramWithImageDrives program({d, dir_ / "e.cue"}, language);
        ASSERT_EQ(BuildMainWindow(program.window()), BuildResult::Opened);
        waitForFrame(kMainWindow);
        const std::string title = text(TextId::SettingsTitle, language);
        // The click is queued first: the task acts once the dialog waits.
        gt::clickButton(kMainWindow, kSettingsButton);
        gui::postToGuiThread([name, title] {
            waitForFrame(drives::kUnitMappingWindow);
            const std::map<std::string, int> geometry = xGeometry(title);
            EXPECT_EQ(geometry.count("WIDTH") ? geometry.at("WIDTH") : 0, 205);
            EXPECT_EQ(geometry.count("HEIGHT") ? geometry.at("HEIGHT") : 0, 60);
            saveFramedWindow(drives::kUnitMappingWindow, name);
            gt::pressCloseBox(drives::kUnitMappingWindow);
        });
        EXPECT_EQ(runEventLoopPass(program.window()), LoopStep::Continue);
    }

    velunor::test_support::TempDir dir_;
};

class EnglishScreenshots : public Screenshots {
  protected:
    static void SetUpTestSuite() { startDesktop("en_US.UTF-8"); }
};

class GermanScreenshots : public Screenshots {
  protected:
    static void SetUpTestSuite() { startDesktop("de_DE.UTF-8"); }
};

TEST_F(EnglishScreenshots, MainWindowWithTracks) {
    showMainWindow(kEnglish, "main-window-english", 5);
}

TEST_F(EnglishScreenshots, MainWindowWithoutDisc) {
    showMainWindow(kEnglish, "main-window-english-no-disc", 0);
}

TEST_F(EnglishScreenshots, SettingsDialog) {
    showSettingsDialog(kEnglish, "settings-english");
}

TEST_F(GermanScreenshots, MainWindowWithTracks) {
    showMainWindow(kGerman, "main-window-german", 5);
}

TEST_F(GermanScreenshots, MainWindowWithoutDisc) {
    showMainWindow(kGerman, "main-window-german-no-disc", 0);
}

TEST_F(GermanScreenshots, SettingsDialog) {
    showSettingsDialog(kGerman, "settings-german");
}

} // namespace
} // namespace velunor::app
