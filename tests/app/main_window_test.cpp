// The main window and its event loop over disc-image drives, as real widgets
// on Qt's offscreen platform. A user's action queues its event; one pass of
// the loop then handles it, as the running program would.
#include "app/main_window.h"
#include "base/formats.h"
#include "base/texts.h"
#include "drives/track_list_view.h"
#include "drives/unit_mapping_dialog.h"
#include "platform/gui/gui_application.h"
#include "tests/app/main_window_fixture.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <map>

namespace velunor::app {

using base::kBitRateItems;
using base::kEnglish;
using base::kEnglishNoDiscImage;
using base::kGerman;
using base::kGermanNoDiscImage;
using base::kStandardLook;
using base::kXpLook;
using base::text;
using base::TextId;

namespace {

namespace fs = std::filesystem;
namespace gt = test_support::gui_testing;
using test_support::ExpectedControl;
using test_support::kMainWindowControls;
using test_support::ProgramWithImageDrives;
using test_support::writeAudioDisc;

// Each test gets a fresh instance, so `dir_` and the sheets in it never outlive one test. The Qt
// application made in SetUpTestSuite is shared by every test in the suite. Windows are closed
// between cases by the fixture program's destructor.
class MainWindowTest : public ::testing::Test {
  protected:
    // Runs once, before any test builds a window. The environment must be set before the GUI
    // application is ensured, because Qt chooses its platform plugin and reads the XDG paths when
    // that application starts.
    static void SetUpTestSuite() {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // The desktop's MIME database without Velunor's type for *.cda, as
        // where the program runs from its build folder or is installed under
        // a prefix missing from XDG_DATA_DIRS: Qt falls back to its own copy
        // of the shared MIME database.
        ::setenv("XDG_DATA_DIRS", "/nonexistent/velunor-test-data", 1);
        ::setenv("XDG_DATA_HOME", "/nonexistent/velunor-test-data-home", 1);
        // Every test after this relies on the application already existing; none of them makes its
        // own.
        platform::ensureGuiApplication();
    }

    // Sheets D:, E:, ... in dir_; `tracks` 0 leaves that drive empty.
    std::vector<fs::path> drives(const std::vector<int>& tracks) {
        // Letters start at d and advance once per entry, also for an empty drive. Example: {0, 2}
        // yields d.cue (never written) and e.cue (two tracks), so D: is an empty drive and E:
        // holds the disc.
        std::vector<fs::path> sheets;
        char letter = 'd';
        for (const int count : tracks) {
            const fs::path sheet = dir_ / (std::string(1, letter++) + ".cue");
            // A count of 0 still pushes the path: the program then sees a drive whose sheet does
            // not exist, not a missing drive.
            if (count > 0)
                writeAudioDisc(sheet, count);
            sheets.push_back(sheet);
        }
        return sheets;
    }

    // One pass of the loop that ends on a message which is no event: the
    // bit-rate rule is applied, nothing else happens.
    static LoopStep settle(MainWindow& window) {
        // The empty task is the message that is no event. Without it the pass would wait on a
        // queue with nothing in it.
        gui::postToGuiThread([] {});
        return runEventLoopPass(window);
    }

    // Passes of the loop until every queued event is handled or one asks
    // for more than going on.
    static LoopStep handleQueued(MainWindow& window) {
        // Starts at Continue so the first pass runs. With an empty queue the function returns
        // Continue without running any pass.
        LoopStep step = LoopStep::Continue;
        // Stops at the first Rebuild or other non-Continue step even if events remain queued. The
        // caller then builds the window again and goes on with those events.
        while (step == LoopStep::Continue && gt::queuedEventCount() > 0)
            step = runEventLoopPass(window);
        return step;
    }

    // True once the main window is in the foreground. Otherwise the result is whatever
    // processEventsUntil reports when it gives up waiting.
    static bool becomesForeground() {
        return gt::processEventsUntil([] { return gt::isForegroundWindow(kMainWindow); });
    }

    // These helpers dereference the looked-up control directly. Call them only after
    // BuildMainWindow has opened a window that holds `control`.
    static std::vector<std::string> items(gui::ControlNumber control) {
        return gt::controlLook(kMainWindow, control)->items;
    }
    static bool enabled(gui::ControlNumber control) {
        return gt::controlLook(kMainWindow, control)->enabled;
    }
    static bool visible(gui::ControlNumber control) {
        return gt::controlLook(kMainWindow, control)->visible;
    }

    // Holds the test's sheets. ProgramWithImageDrives has a separate directory of its own for the
    // image sources it makes from them.
    velunor::test_support::TempDir dir_;
};

// The box lists the drives in its own order, not in discovery order; the selected and listed drive
// is still D:. Example: three drives give E:, D:, F: with D: shown.
TEST_F(MainWindowTest, TheDriveBoxListsTheDrivesInItsOwnOrderAndSelectsTheFirst) {
    // `listed` is the expected CurrentDriveRoot, with the trailing backslash the state keeps.
    struct Case {
        std::vector<int> tracks;
        std::vector<std::string> items;
        const char* listed;
    };
    const Case cases[] = {
        {{3}, {"D:"}, "D:\\"},
        {{3, 2}, {"D:", "E:"}, "D:\\"},
        {{3, 2, 4}, {"E:", "D:", "F:"}, "D:\\"},
        {{3, 2, 4, 1}, {"F:", "E:", "D:", "G:"}, "D:\\"},
    };
    for (const Case& c : cases) {
        // Traced by the drive count, since each case has a different number of drives.
        SCOPED_TRACE(c.items.size());
        // One program per case; its destructor closes every window before the next case builds.
        ProgramWithImageDrives program(drives(c.tracks), kEnglish);
        ASSERT_EQ(BuildMainWindow(program.window()), BuildResult::Opened);
        EXPECT_EQ(items(kDriveBox), c.items);
        // The box shows D: even where D: is not the first item, for example the second of E:, D:,
        // F:.
        EXPECT_EQ(gui::controlText(kMainWindow, kDriveBox), "D:");
        EXPECT_EQ(program.window().state.CurrentDriveRoot, c.listed);
        // The list follows D:, so its row count is the first drive's track count whatever order
        // the box uses.
        EXPECT_EQ(gui::listRowCount(kMainWindow, kTrackList), c.tracks.front());
    }
}

// Compares each control against the shared table, then checks the creation order as a whole.
TEST_F(MainWindowTest, EveryControlIsMadeInOrderWhereTheTablePutsIt) {
    ProgramWithImageDrives program(drives({3}), kGerman);
    ASSERT_EQ(BuildMainWindow(program.window()), BuildResult::Opened);
    std::vector<gui::ControlNumber> order;
    for (const ExpectedControl& c : kMainWindowControls) {
        SCOPED_TRACE(c.control);
        order.push_back(c.control);
        // A control missing from the window ends this test here, before later lines dereference
        // it.
        const std::optional<gt::ControlLook> look = gt::controlLook(kMainWindow, c.control);
        ASSERT_TRUE(look);
        EXPECT_EQ(look->kind, c.kind);
        EXPECT_EQ(look->place, c.place);
        EXPECT_EQ(look->text, c.germanText);
    }
    // Equal vectors mean the window has no controls beyond the table and makes them in the table's
    // order.
    EXPECT_EQ(gt::controlsOf(kMainWindow), order);
    EXPECT_TRUE(gt::controlLook(kMainWindow, kStartButton)->defaultButton);
    EXPECT_EQ(gt::controlLook(kMainWindow, kRefreshButton)->image, kRefreshIcon);
    // The shown size is checked apart from the image itself: the refresh icon is shown at 21×20
    // and the settings icon at 16×16.
    EXPECT_EQ(gt::controlLook(kMainWindow, kRefreshButton)->shownImageSize,
              (gui::ImageSize{21, 20}));
    EXPECT_EQ(gt::controlLook(kMainWindow, kSettingsButton)->image, kSettingsIcon);
    EXPECT_EQ(gt::controlLook(kMainWindow, kSettingsButton)->shownImageSize,
              (gui::ImageSize{16, 16}));
    EXPECT_EQ(gt::controlLook(kMainWindow, kNoDiscPicture)->image, kGermanNoDiscImage);
    EXPECT_EQ(gt::controlLook(kMainWindow, kFormatBox)->fontFamily, "Tahoma");
    EXPECT_EQ(items(kFormatBox),
              (std::vector<std::string>{
                  "AAC - Advanced Audio Coding", "MP3 - Mpeg Layer3", "MPC - Musepack",
                  "WAV - Wave", "FLAC - Free Lossless Audio Codec", "OPUS - Opus Audio Codec"}));
    EXPECT_EQ(items(kBitRateBox),
              std::vector<std::string>(kBitRateItems.begin(), kBitRateItems.end()));
    // Copied once so the column checks below do not look the control up again.
    const gt::ControlLook list = *gt::controlLook(kMainWindow, kTrackList);
    EXPECT_EQ(list.columnWidths, (std::vector<int>{175, 175, 175}));
    EXPECT_EQ(list.columnTitles.size(), 3u) << "the size column is gone";
}

// The XP look makes the client area 10 pixels lower (443 instead of 453); the width stays 650 in
// every case.
TEST_F(MainWindowTest, TheWindowHasItsTitleSizeAndToolTipsInBothLanguages) {
    struct Case {
        int language;
        int lookMode;
        int height;
    };
    const Case cases[] = {
        {kGerman, kStandardLook, 453},
        {kEnglish, kStandardLook, 453},
        {kEnglish, kXpLook, 443},
    };
    for (const Case& c : cases) {
        // Language and height together tell the cases apart, because the two English cases differ
        // only in height.
        SCOPED_TRACE(std::to_string(c.language) + " " + std::to_string(c.height));
        ProgramWithImageDrives program(drives({2}), c.language, c.lookMode);
        ASSERT_EQ(BuildMainWindow(program.window()), BuildResult::Opened);
        const gt::WindowLook look = *gt::windowLook(kMainWindow);
        EXPECT_EQ(look.title, text(TextId::MainWindowTitle, c.language));
        EXPECT_EQ(look.clientWidth, 650);
        EXPECT_EQ(look.clientHeight, c.height);
        EXPECT_TRUE(look.visible);
        EXPECT_TRUE(look.toolWindow);
        EXPECT_TRUE(look.fixedSize);
        EXPECT_TRUE(look.alwaysShowsToolTips);
        // Centring: the frame's offset from the screen's corner is half the spare room. Example: a
        // 1000-wide screen and a 650-wide frame need x offset 175.
        EXPECT_EQ(look.frame.x - look.screen.x, (look.screen.width - look.frame.width) / 2);
        EXPECT_EQ(look.frame.y - look.screen.y, (look.screen.height - look.frame.height) / 2);
        // Each tip is checked against the text table in the case's language, for both the property
        // and the shown hover tip.
        const std::pair<gui::ControlNumber, TextId> tips[] = {
            {kDriveBox, TextId::DriveTip},        {kStartButton, TextId::StartTip},
            {kFormatBox, TextId::FormatTip},      {kBitRateBox, TextId::BitRateTip},
            {kRefreshButton, TextId::RefreshTip}, {kSettingsButton, TextId::SettingsTip}};
        for (const auto& [control, tip] : tips) {
            const std::string expected = text(tip, c.language);
            EXPECT_EQ(gt::controlLook(kMainWindow, control)->toolTip, expected) << control;
            // The mouse resting on the control shows it: no frame is in the way.
            EXPECT_EQ(gt::hoverToolTip(kMainWindow, control), expected) << control;
        }
        // The label's text is the only checked static text; its language follows the program's
        // language.
        EXPECT_EQ(gui::controlText(kMainWindow, kDriveLabel), text(TextId::DriveLabel, c.language));
    }
}

// The build consumes values carried in the state. It strips the blanks from DriveList, clears
// AbortFlag and NoDiscAtStart, and leaves the Last* values empty.
TEST_F(MainWindowTest, TheFirstBuildUsesItsCarriedValuesOnce) {
    ProgramWithImageDrives program(drives({3, 2}), kEnglish);
    // Set before the build only so the build can be seen resetting it to 0.
    program.window().state.AbortFlag = 1;
    ASSERT_EQ(BuildMainWindow(program.window()), BuildResult::Opened);
    EXPECT_EQ(program.app().state().DriveList, "D:\\E:\\") << "the blanks are gone";
    // A single blank: the build leaves no track count carried over from discovery.
    EXPECT_EQ(program.drives().TrackCountText, " ");
    EXPECT_EQ(program.drives().NoDiscAtStart, 0);
    EXPECT_EQ(program.window().state.AbortFlag, 0);
    EXPECT_EQ(program.window().state.NoDiscState, 0);
    EXPECT_TRUE(program.window().state.LastDrive.empty());
    EXPECT_TRUE(program.window().state.LastBitRate.empty());
    // The new window is brought forward without any click from the test.
    EXPECT_TRUE(becomesForeground());
}

// Per language, the bit-rate box follows the chosen format while its own selection stays the same.
TEST_F(MainWindowTest, TheBitRateBoxIsUsableForMp3AndOpusOnlyAndKeepsItsSelection) {
    // The format box's items are the codecs' names in either language.
    for (const int language : {kEnglish, kGerman}) {
        SCOPED_TRACE(language);
        ProgramWithImageDrives program(drives({3}), language);
        MainWindow& window = program.window();
        ASSERT_EQ(BuildMainWindow(window), BuildResult::Opened);
        // settle applies the bit-rate rule once, so the enabled state below reflects MP3.
        EXPECT_EQ(settle(window), LoopStep::Continue);
        EXPECT_EQ(gui::controlText(kMainWindow, kFormatBox), "MP3 - Mpeg Layer3");
        EXPECT_EQ(gui::controlText(kMainWindow, kBitRateBox), "128");
        EXPECT_TRUE(enabled(kBitRateBox));

        ASSERT_TRUE(gt::chooseDropDownItem(kMainWindow, kBitRateBox, "192"));
        // This pass handles the bit-rate choice, so 192 is the selection that every format must
        // keep.
        EXPECT_EQ(runEventLoopPass(window), LoopStep::Continue);
        struct Case {
            const char* format;
            bool bitRateUsable;
        };
        // The order alternates between formats that take a bit rate and formats that do not, so
        // both transitions and unchanged steps are checked.
        const Case cases[] = {
            {"WAV - Wave", false},
            {"AAC - Advanced Audio Coding", false},
            {"OPUS - Opus Audio Codec", true},
            {"MPC - Musepack", false},
            {"FLAC - Free Lossless Audio Codec", false},
            {"MP3 - Mpeg Layer3", true},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.format);
            ASSERT_TRUE(gt::chooseDropDownItem(kMainWindow, kFormatBox, c.format));
            // The choice itself ends the wait; the next pass applies the rule
            // at once.
            EXPECT_EQ(runEventLoopPass(window), LoopStep::Continue);
            // settle runs the pass that actually applies the rule after the choice.
            EXPECT_EQ(settle(window), LoopStep::Continue);
            EXPECT_EQ(enabled(kBitRateBox), c.bitRateUsable);
            // Even while the box is disabled it keeps showing 192.
            EXPECT_EQ(gui::controlText(kMainWindow, kBitRateBox), "192");
        }
    }
}

// Each of the six formats, chosen by mouse, comes back after a Refresh with
// the bit rate, and the box usable as the format wants it.
TEST_F(MainWindowTest, RefreshCarriesEveryFormatIntoTheNewWindow) {
    // Each Refresh rebuilds the window, and the carried format, the bit rate 96 and the box's
    // enabled state must come back each time.
    ProgramWithImageDrives program(drives({3}), kGerman);
    MainWindow& window = program.window();
    ASSERT_EQ(BuildMainWindow(window), BuildResult::Opened);
    // Chosen while MP3 makes the box usable; every build carries it on.
    ASSERT_TRUE(gt::chooseDropDownItem(kMainWindow, kBitRateBox, "96"));
    // The format table drives the loop, so adding a format to it adds a case here.
    for (const base::FormatRow& format : base::kFormats) {
        SCOPED_TRACE(format.boxText);
        ASSERT_TRUE(gt::chooseDropDownItem(kMainWindow, kFormatBox, format.boxText));
        gt::clickButton(kMainWindow, kRefreshButton);
        // The click queues more than one event; handleQueued runs passes until the Rebuild that
        // Refresh asks for.
        ASSERT_EQ(handleQueued(window), LoopStep::Rebuild);
        // The format is carried as the box text itself, which the next build selects again.
        EXPECT_EQ(window.state.LastFormat, format.boxText);
        ASSERT_EQ(BuildMainWindow(window), BuildResult::Opened);
        // Without settle the box's enabled state would not yet follow the restored format.
        EXPECT_EQ(settle(window), LoopStep::Continue);
        EXPECT_EQ(gui::controlText(kMainWindow, kFormatBox), format.boxText);
        EXPECT_EQ(gui::controlText(kMainWindow, kBitRateBox), "96");
        EXPECT_EQ(enabled(kBitRateBox), format.takesBitRate);
    }
}

// A Refresh carries the drive, format and bit rate into the new window, but not the list
// selection.
TEST_F(MainWindowTest, RefreshCarriesDriveFormatAndBitRateIntoANewWindow) {
    ProgramWithImageDrives program(drives({3, 2}), kEnglish);
    MainWindow& window = program.window();
    ASSERT_EQ(BuildMainWindow(window), BuildResult::Opened);
    // Row 1 is selected only to show that a rebuild drops it.
    gt::selectListRows(kMainWindow, kTrackList, {1});
    ASSERT_TRUE(gt::chooseDropDownItem(kMainWindow, kBitRateBox, "256"));
    ASSERT_TRUE(gt::chooseDropDownItem(kMainWindow, kFormatBox, "WAV - Wave"));
    gt::clickButton(kMainWindow, kRefreshButton);
    ASSERT_EQ(handleQueued(window), LoopStep::Rebuild);
    // 0 is D:, the drive listed before the Refresh.
    EXPECT_EQ(program.drives().RecheckDriveIndex, 0);
    // Refresh rechecks the listed drive; D: has three tracks, kept as text.
    EXPECT_EQ(program.drives().TrackCountText, "3");
    ASSERT_EQ(BuildMainWindow(window), BuildResult::Opened);
    EXPECT_EQ(settle(window), LoopStep::Continue);

    EXPECT_EQ(gui::controlText(kMainWindow, kDriveBox), "D:");
    EXPECT_EQ(gui::controlText(kMainWindow, kFormatBox), "WAV - Wave");
    EXPECT_EQ(gui::controlText(kMainWindow, kBitRateBox), "256");
    // WAV takes no bit rate, so the carried 256 is shown in a disabled box.
    EXPECT_FALSE(enabled(kBitRateBox));
    EXPECT_EQ(gui::listRowState(kMainWindow, kTrackList, 1), drives::kFileRow)
        << "the selection is not carried";
    // After the build has used them, LastDrive and LastBitRate are emptied again.
    EXPECT_TRUE(window.state.LastDrive.empty());
    EXPECT_TRUE(window.state.LastBitRate.empty());
}

// Choosing a drive in the box changes nothing until Refresh, which then lists the chosen drive.
TEST_F(MainWindowTest, RefreshOnAnotherDriveListsThatDrive) {
    ProgramWithImageDrives program(drives({3, 2, 5}), kEnglish);
    MainWindow& window = program.window();
    ASSERT_EQ(BuildMainWindow(window), BuildResult::Opened);
    ASSERT_TRUE(gt::chooseDropDownItem(kMainWindow, kDriveBox, "F:"));
    // One pass handles the drive choice without asking for a rebuild.
    EXPECT_EQ(runEventLoopPass(window), LoopStep::Continue);
    EXPECT_EQ(gui::listRowCount(kMainWindow, kTrackList), 3) << "nothing changes before Refresh";
    EXPECT_EQ(window.state.CurrentDriveRoot, "D:\\");

    gt::clickButton(kMainWindow, kRefreshButton);
    // A single pass is enough here: the click's pass itself returns Rebuild.
    ASSERT_EQ(runEventLoopPass(window), LoopStep::Rebuild);
    // 2 is F:, which is third both in the box and among the sheets.
    EXPECT_EQ(program.drives().RecheckDriveIndex, 2);
    ASSERT_EQ(BuildMainWindow(window), BuildResult::Opened);
    // The rebuilt box keeps the same item order while showing F:.
    EXPECT_EQ(items(kDriveBox), (std::vector<std::string>{"E:", "D:", "F:"}));
    EXPECT_EQ(gui::controlText(kMainWindow, kDriveBox), "F:");
    EXPECT_EQ(window.state.CurrentDriveRoot, "F:\\");
    EXPECT_EQ(gui::listRowCount(kMainWindow, kTrackList), 5);
    // Format and bit rate were never changed, so they come back as the defaults.
    EXPECT_EQ(gui::controlText(kMainWindow, kFormatBox), "MP3 - Mpeg Layer3");
    EXPECT_EQ(gui::controlText(kMainWindow, kBitRateBox), "128");
}

TEST_F(MainWindowTest, TheNoDiscPictureStandsInForTheListUntilARefreshFindsADisc) {
    // D: is an empty drive and E: holds two tracks, so the program starts without a disc in the
    // listed drive.
    const std::vector<fs::path> sheets = drives({0, 2});
    ProgramWithImageDrives program(sheets, kEnglish);
    MainWindow& window = program.window();
    // Discovery has already marked the missing disc before any window exists.
    ASSERT_EQ(program.drives().NoDiscAtStart, 1);
    ASSERT_EQ(BuildMainWindow(window), BuildResult::Opened);
    EXPECT_EQ(window.state.NoDiscState, 1);
    EXPECT_FALSE(visible(kTrackList));
    EXPECT_TRUE(visible(kNoDiscPicture));
    EXPECT_EQ(gt::controlLook(kMainWindow, kNoDiscPicture)->image, kEnglishNoDiscImage);
    // Start and the drive box stay usable while the picture covers the list.
    EXPECT_TRUE(enabled(kStartButton));
    EXPECT_TRUE(enabled(kDriveBox));

    struct Step {
        int tracks; // 0 ejects the disc
        int noDiscState;
    };
    // Insert, eject, eject again on an already empty drive, insert: each step is checked after its
    // Refresh.
    const Step steps[] = {{4, 0}, {0, 1}, {0, 1}, {6, 0}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.tracks);
        if (step.tracks > 0) {
            writeAudioDisc(sheets[0], step.tracks);
        } else {
            // Describes the image by both of its files so that removing it deletes the sheet and
            // its .bin.
            fixtures::DiscImage disc;
            disc.sheet = sheets[0];
            disc.bin = fs::path(sheets[0]).replace_extension(".bin");
            fixtures::removeDiscImage(disc);
        }
        gt::clickButton(kMainWindow, kRefreshButton);
        ASSERT_EQ(runEventLoopPass(window), LoopStep::Rebuild);
        ASSERT_EQ(BuildMainWindow(window), BuildResult::Opened);
        EXPECT_EQ(window.state.NoDiscState, step.noDiscState);
        EXPECT_EQ(visible(kTrackList), step.noDiscState == 0);
        EXPECT_EQ(visible(kNoDiscPicture), step.noDiscState == 1);
        // The list holds exactly the disc's tracks, and none after an eject, even while hidden.
        EXPECT_EQ(gui::listRowCount(kMainWindow, kTrackList), step.tracks);
    }
}

// The dialog opens for the drive that is listed, D:, not for E: chosen in the box without a
// Refresh.
TEST_F(MainWindowTest, SettingsWorksOnTheListedDriveNotTheOneInTheBox) {
    ProgramWithImageDrives program(drives({3, 2}), kEnglish);
    MainWindow& window = program.window();
    ASSERT_EQ(BuildMainWindow(window), BuildResult::Opened);
    ASSERT_TRUE(gt::chooseDropDownItem(kMainWindow, kDriveBox, "E:"));
    EXPECT_EQ(runEventLoopPass(window), LoopStep::Continue);

    // Filled in by the posted task while the dialog is open; they are read only after the pass
    // returns.
    std::string dialogDrive;
    std::string preselected;
    bool mainWindowEnabled = true;
    // The click is queued first: the dialog is acted on once it waits for input.
    gt::clickButton(kMainWindow, kSettingsButton);
    // Runs while the dialog waits for input: it records what the dialog shows, then picks unit 1
    // and presses OK.
    gui::postToGuiThread([&] {
        dialogDrive = gui::controlText(drives::kUnitMappingWindow, drives::kUnitDriveLabel);
        preselected = gui::controlText(drives::kUnitMappingWindow, drives::kUnitBox);
        mainWindowEnabled = gt::windowLook(kMainWindow)->enabled;
        EXPECT_TRUE(gt::chooseDropDownItem(drives::kUnitMappingWindow, drives::kUnitBox, "1"));
        gt::clickButton(drives::kUnitMappingWindow, drives::kUnitOkButton);
    });
    // The whole dialog, from opening to OK, happens inside this one pass.
    EXPECT_EQ(runEventLoopPass(window), LoopStep::Continue) << "no rebuild after Settings";

    EXPECT_EQ(dialogDrive, "D:");
    EXPECT_EQ(preselected, "0");
    EXPECT_FALSE(mainWindowEnabled) << "the main window is disabled while the dialog is open";
    // One entry: the drive root, a blank, and the chosen unit.
    EXPECT_EQ(program.drives().UnitOverrides, std::vector<std::string>{"D:\\ 1"});
    EXPECT_TRUE(gt::windowLook(kMainWindow)->enabled);
    EXPECT_TRUE(becomesForeground());
    // OK closes the dialog window and the main window is enabled and in front again.
    EXPECT_FALSE(gui::windowExists(drives::kUnitMappingWindow));
    EXPECT_EQ(gui::controlText(kMainWindow, kDriveBox), "E:") << "the same window goes on";
}

// Start calls StartRip with the current state, and its answer decides whether the same window goes
// on or is rebuilt.
TEST_F(MainWindowTest, StartRipRunsOnStartAndDecidesWhetherTheWindowIsRebuilt) {
    ProgramWithImageDrives program(drives({4}), kEnglish);
    MainWindow& window = program.window();
    std::vector<std::string> calls;
    // Captured by reference, so changing it between clicks changes what StartRip returns.
    AfterStartRip answer = AfterStartRip::SameWindow;
    // Records the listed root and the drive list for each call; only the Rebuild answer also fills
    // in carried values for the next build.
    window.StartRip = [&](App& app, MainWindowState& state) {
        calls.push_back(state.CurrentDriveRoot + " " + app.state().DriveList);
        if (answer == AfterStartRip::Rebuild) {
            state.LastDrive = "D:\\";
            state.LastFormat = "AAC - Advanced Audio Coding";
            state.LastBitRate = "320";
            // AbortFlag is set so the next build can be seen clearing it.
            state.AbortFlag = 1;
        }
        return answer;
    };
    ASSERT_EQ(BuildMainWindow(window), BuildResult::Opened);
    // Rows 0 and 3 are selected so row 3's state shows whether the window survived.
    gt::selectListRows(kMainWindow, kTrackList, {0, 3});

    gt::clickButton(kMainWindow, kStartButton);
    EXPECT_EQ(handleQueued(window), LoopStep::Continue);
    EXPECT_EQ(gui::listRowState(kMainWindow, kTrackList, 3), drives::kSelectedFileRow)
        << "the same window goes on";

    answer = AfterStartRip::Rebuild;
    gt::clickButton(kMainWindow, kStartButton);
    ASSERT_EQ(handleQueued(window), LoopStep::Rebuild);
    ASSERT_EQ(BuildMainWindow(window), BuildResult::Opened);
    EXPECT_EQ(calls, (std::vector<std::string>{"D:\\ D:\\", "D:\\ D:\\"}));
    EXPECT_EQ(gui::controlText(kMainWindow, kFormatBox), "AAC - Advanced Audio Coding");
    EXPECT_EQ(gui::controlText(kMainWindow, kBitRateBox), "320");
    EXPECT_EQ(window.state.AbortFlag, 0);
    // The rebuilt window does not carry the selection.
    EXPECT_EQ(gui::listRowState(kMainWindow, kTrackList, 3), drives::kFileRow);
}

TEST_F(MainWindowTest, ARebuildWithoutASavedDriveListsTheFirstDrive) {
    ProgramWithImageDrives program(drives({3, 2}), kEnglish);
    MainWindow& window = program.window();
    // Always rebuilds and saves no drive, so the build has to choose the listed drive itself.
    window.StartRip = [](App&, MainWindowState&) { return AfterStartRip::Rebuild; };
    ASSERT_EQ(BuildMainWindow(window), BuildResult::Opened);
    gt::clickButton(kMainWindow, kStartButton);
    ASSERT_EQ(handleQueued(window), LoopStep::Rebuild);
    ASSERT_EQ(BuildMainWindow(window), BuildResult::Opened);
    // Cutting the blank-free DriveList to four characters gave "D:\E".
    EXPECT_EQ(window.state.CurrentDriveRoot, "D:\\");
    EXPECT_EQ(gui::listRowCount(kMainWindow, kTrackList), 3);
    EXPECT_EQ(gui::controlText(kMainWindow, kDriveBox), "D:");
}

TEST_F(MainWindowTest, ActivatingTheListOpensTheSelectedTracks) {
    const std::vector<fs::path> sheets = drives({4});
    ProgramWithImageDrives program(sheets, kEnglish);
    MainWindow& window = program.window();
    ASSERT_EQ(BuildMainWindow(window), BuildResult::Opened);
    // Both selected rows belong to the same image.
    gt::selectListRows(kMainWindow, kTrackList, {1, 2});
    gt::pressEnterInList(kMainWindow, kTrackList);
    EXPECT_EQ(handleQueued(window), LoopStep::Continue);
    // Both rows lead to the image's sheet, which a player is given once.
    const std::string image = "file://" + sheets[0].string();
    // `opened` is what the fixture's desktopOpener recorded; nothing is really opened.
    EXPECT_EQ(program.opened(), (std::vector<std::string>{image}));
}

TEST_F(MainWindowTest, AClickSelectsAndOnlyADoubleClickOpensEvenWhereOneClickOpens) {
    const std::vector<fs::path> sheets = drives({4});
    // The desktop's click setting is changed per case, and the result must be the same in both.
    for (const gt::DesktopClicks clicks :
         {gt::DesktopClicks::DoubleClickOpens, gt::DesktopClicks::SingleClickOpens}) {
        SCOPED_TRACE(clicks == gt::DesktopClicks::SingleClickOpens ? "single" : "double");
        // Set before the program is built, so the window's list is made under that setting.
        gt::setDesktopClicks(clicks);
        ProgramWithImageDrives program(sheets, kEnglish);
        MainWindow& window = program.window();
        ASSERT_EQ(BuildMainWindow(window), BuildResult::Opened);
        // A single click only selects, even where the desktop would open on one click.
        gt::selectListRows(kMainWindow, kTrackList, {2});
        EXPECT_EQ(handleQueued(window), LoopStep::Continue);
        EXPECT_EQ(gui::listRowState(kMainWindow, kTrackList, 2), drives::kSelectedFileRow);
        EXPECT_TRUE(program.opened().empty()) << "a click only selects";

        // The double click is on row 1, not on the selected row 2, and it still opens the image
        // once.
        gt::doubleClickListRow(kMainWindow, kTrackList, 1);
        EXPECT_EQ(handleQueued(window), LoopStep::Continue);
        EXPECT_EQ(program.opened(), std::vector<std::string>{"file://" + sheets[0].string()});
    }
    // The setting is global to the test process, so it is put back to double-click before later
    // tests.
    gt::setDesktopClicks(gt::DesktopClicks::DoubleClickOpens);
}

TEST_F(MainWindowTest, EveryControlHasANameForScreenReadersInTheInterfaceLanguage) {
    // What a screen reader speaks for a control: its name, or for a
    // drop-down list (whose name is its selected item) the text that labels
    // it.
    const std::pair<gui::ControlNumber, TextId> spokenTexts[] = {
        {kDriveBox, TextId::DriveLabel},        {kFormatBox, TextId::FormatLabel},
        {kBitRateBox, TextId::BitRateLabel},    {kRefreshButton, TextId::RefreshTip},
        {kSettingsButton, TextId::SettingsTip}, {kTrackList, TextId::TrackListName},
        {kStartButton, TextId::StartButton}};
    for (const int language : {kGerman, kEnglish}) {
        SCOPED_TRACE(language);
        ProgramWithImageDrives program(drives({2}), language);
        ASSERT_EQ(BuildMainWindow(program.window()), BuildResult::Opened);
        // Keyed by control number; at() below throws if a control is missing, though the loop
        // checks presence first.
        const auto looks = gt::accessibleLooks(kMainWindow);
        // A labelled control is spoken by its label's text. Example: the drive box speaks the
        // drive label, not its selected item.
        const auto spoken = [&looks](gui::ControlNumber control) {
            const gt::AccessibleLook& look = looks.at(control);
            return look.labelledBy.empty() ? look.name : look.labelledBy;
        };
        // Every control the window has, not only those in the table, must have a non-empty spoken
        // text.
        for (const gui::ControlNumber control : gt::controlsOf(kMainWindow)) {
            ASSERT_TRUE(looks.contains(control)) << control << " is not in the tree";
            EXPECT_FALSE(spoken(control).empty()) << control << " has no name";
        }
        for (const auto& [control, words] : spokenTexts)
            EXPECT_EQ(spoken(control), text(words, language)) << control;
    }
}

TEST_F(MainWindowTest, TrackEntriesHaveATypeTextWhereTheDesktopKnowsNone) {
    // The list once showed the desktop's "unknown" here.
    for (const int language : {kGerman, kEnglish}) {
        ProgramWithImageDrives program(drives({2}), language);
        ASSERT_EQ(BuildMainWindow(program.window()), BuildResult::Opened);
        // Column 1 is the type column; both rows of the two-track disc are checked.
        for (int row = 0; row < 2; ++row)
            EXPECT_EQ(gui::listRowText(kMainWindow, kTrackList, row, 1),
                      text(TextId::CdAudioTrackType, language))
                << row;
    }
}

TEST_F(MainWindowTest, ClosingTheWindowEndsTheLoopAlsoInTheNoDiscState) {
    struct Case {
        std::vector<int> tracks;
    };
    // One drive with a disc and one empty drive, so closing is also tried from the no-disc state.
    for (const Case& c : {Case{{2}}, Case{{0}}}) {
        ProgramWithImageDrives program(drives(c.tracks), kEnglish);
        // Queued before the loop starts, so the loop runs it as its first work.
        gui::postToGuiThread([] { gt::pressCloseBox(kMainWindow); });
        EXPECT_EQ(runMainWindow(program.window()), MainWindowEnd::Closed);
        // The window object outlives the close box; only the program's shutdown releases it.
        EXPECT_TRUE(gui::windowExists(kMainWindow)) << "shutdown releases the windows";
        // Clears the window so the next case can open it again.
        gui::closeAllWindows();
    }
}

TEST_F(MainWindowTest, WithoutAnyDriveTheWindowShowsTheNoDiscStateAndWorksOn) {
    // No sheets at all, so discovery finds no drive.
    ProgramWithImageDrives program({}, kGerman);
    // Discovery reports the missing drives through showErrorMessage, which the fixture collects.
    EXPECT_EQ(program.messages().size(), 1u) << "discovery's own message";
    MainWindow& window = program.window();
    ASSERT_EQ(BuildMainWindow(window), BuildResult::Opened);
    EXPECT_EQ(window.state.NoDiscState, 1);
    EXPECT_TRUE(visible(kNoDiscPicture));
    EXPECT_FALSE(visible(kTrackList));
    EXPECT_TRUE(items(kDriveBox).empty());
    EXPECT_EQ(window.state.CurrentDriveRoot, "");
    EXPECT_EQ(gui::listRowCount(kMainWindow, kTrackList), 0);

    gt::clickButton(kMainWindow, kRefreshButton);
    // With no drive in the box, Refresh neither rebuilds nor fails.
    EXPECT_EQ(runEventLoopPass(window), LoopStep::Continue) << "an empty drive box does nothing";

    gt::clickButton(kMainWindow, kSettingsButton);
    // Queued before the pass, so the task presses OK once the dialog is waiting.
    gui::postToGuiThread(
        [] { gt::clickButton(drives::kUnitMappingWindow, drives::kUnitOkButton); });
    EXPECT_EQ(runEventLoopPass(window), LoopStep::Continue);
    // The stored entry is a single blank rather than nothing.
    EXPECT_EQ(program.drives().UnitOverrides, std::vector<std::string>{" "});
}

TEST_F(MainWindowTest, AMainWindowThatCannotOpenEndsTheProgramWithAMessage) {
    ProgramWithImageDrives program(drives({2}), kEnglish);
    // The refusal holds until it is set back below, so it also affects the App built here.
    gt::setWindowOpening(kMainWindow, gt::WindowOpening::Refused);
    // runMainWindow ends with WindowFailed instead of running its loop.
    EXPECT_EQ(runMainWindow(program.window()), MainWindowEnd::WindowFailed);

    // The program as main() makes it: start-up, the failed window, shutdown.
    velunor::test_support::TempDir tmp;
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    App app(guiStartupHooks());
    // Shares the image drives, so this App discovers the same drive as `program`.
    app.drives().cdAudio = program.drives().cdAudio;
    ::testing::internal::CaptureStderr();
    // Runs start-up, the refused window and shutdown in order, and returns the exit status.
    const int status = app.run();
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    // The message is written to stderr, which the capture collected.
    EXPECT_NE(errors.find("main window cannot be opened"), std::string::npos) << errors;
    EXPECT_TRUE(fs::is_empty(tmp.path())) << "WorkDir is deleted all the same";
    // Set back so later tests can open the main window again.
    gt::setWindowOpening(kMainWindow, gt::WindowOpening::Allowed);
}

} // namespace
} // namespace velunor::app
