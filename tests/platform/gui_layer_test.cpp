// The GUI layer's numbered windows, controls, images and event queue, run as
// real Qt widgets on the offscreen platform.
#include "platform/gui/gui.h"
#include "platform/gui/gui_application.h"
#include "platform/gui/gui_directory_watch.h"
#include "tests/support/child_process.h"
#include "tests/support/gui_testing.h"

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace velunor::platform::gui {
namespace {

namespace fs = std::filesystem;
namespace gui_testing = test_support::gui_testing;
using gui_testing::ControlKind;

// Two window numbers and two control numbers shared by the tests; kButton is also placed in both
// windows by some tests, which shows that a control number belongs to its window.
constexpr WindowNumber kWindow = 7;
constexpr WindowNumber kOtherWindow = 8;
constexpr ControlNumber kButton = 11;
constexpr ControlNumber kBox = 12;

// Fixture for every GUI test. The suite prepares the environment and the application once. Each
// test then ends by closing its windows and emptying the event queue, so that no window, control
// or queued event reaches the next test.
class GuiLayerTest : public ::testing::Test {
  protected:
    // Runs once, before any test of the suite. The variables are set before ensureGuiApplication
    // because Qt picks its platform plugin when the application is created. The offscreen
    // platform, the C locale and UTC are what the font pixel size and the modified-date text
    // expected below rely on.
    static void SetUpTestSuite() {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Dates and times in a known form: the C locale's, in UTC.
        ::setenv("LC_ALL", "C", 1);
        ::setenv("TZ", "UTC", 1);
        ensureGuiApplication();
    }
    // Windows are closed before the queue is emptied, so the next test starts with no window and
    // nothing pending.
    void TearDown() override {
        closeAllWindows();
        discardEvents();
    }

    // Opens kWindow shown, the way every window of the program is made.
    static void openShownWindow(int width = 300, int height = 200) {
        // A failed ASSERT_TRUE inside this helper returns only from the helper, not from the
        // calling test. A caller that must stop when the window fails to open would need to check
        // for a fatal failure itself.
        ASSERT_TRUE(openWindow(kWindow, width, height, "Test"));
        setToolWindowStyle(kWindow);
        showWindow(kWindow);
    }

    // Ends the next wait with a message that is no event.
    static Event waitPastNothing() {
        // The empty call posted to the GUI thread is a message but no user action. waitEvent wakes
        // on it and, as AnyMessageEndsTheWaitEvenFromAnotherThread shows, returns an event of kind
        // None.
        postToGuiThread([] {});
        return waitEvent();
    }
};

// A window is created hidden. After the tool-window style is set and the window is shown, its
// client area has exactly the asked size and only a close box. It is also centred: the frame's
// offset from the screen's origin equals half the space the frame leaves free.
TEST_F(GuiLayerTest, WindowsHaveTheirExactClientSizeCentredFixedAndAToolWindowsCloseBoxOnly) {
    ASSERT_TRUE(openWindow(kWindow, 650, 453, " Velunor v1.1"));
    std::optional<gui_testing::WindowLook> look = gui_testing::windowLook(kWindow);
    ASSERT_TRUE(look);
    EXPECT_FALSE(look->visible) << "created hidden";
    setToolWindowStyle(kWindow);
    showWindow(kWindow);

    look = gui_testing::windowLook(kWindow);
    EXPECT_TRUE(look->visible);
    EXPECT_EQ(look->title, " Velunor v1.1");
    EXPECT_EQ(look->clientWidth, 650);
    EXPECT_EQ(look->clientHeight, 453);
    EXPECT_TRUE(look->toolWindow);
    EXPECT_TRUE(look->fixedSize);
    EXPECT_TRUE(look->closeButton);
    EXPECT_FALSE(look->minimizeButton);
    EXPECT_FALSE(look->maximizeButton);
    EXPECT_TRUE(look->alwaysShowsToolTips);
    const Rect& frame = look->frame;
    const Rect& screen = look->screen;
    // With a screen 1024 wide and a frame 660 wide, the frame must start (1024 - 660) / 2 = 182
    // pixels in. Integer division drops an odd half pixel, on both sides of the comparison.
    EXPECT_EQ(frame.x - screen.x, (screen.width - frame.width) / 2);
    EXPECT_EQ(frame.y - screen.y, (screen.height - frame.height) / 2);
}

// Pressing the close box only queues WindowClosed and leaves the window in place. The window goes
// away only when the program calls closeWindow, and after that windowLook finds nothing for its
// number.
TEST_F(GuiLayerTest, TheCloseBoxQueuesAnEventAndLeavesTheWindowToTheProgram) {
    openShownWindow();
    gui_testing::pressCloseBox(kWindow);
    EXPECT_TRUE(windowExists(kWindow));
    EXPECT_EQ(waitEvent(), (Event{EventKind::WindowClosed, kWindow}));

    closeWindow(kWindow);
    EXPECT_FALSE(windowExists(kWindow));
    EXPECT_FALSE(gui_testing::windowLook(kWindow));
}

// Each window has a control numbered kButton, and each click queues an event. Closing kWindow must
// drop only that window's queued click. The next event is therefore the other window's click, and
// after it the queue is empty.
TEST_F(GuiLayerTest, ClosingAWindowDropsWhatItsControlsQueuedButKeepsOtherWindowsEvents) {
    openShownWindow();
    ASSERT_TRUE(openWindow(kOtherWindow, 100, 100, "Other"));
    showWindow(kOtherWindow);
    createPushButton(kWindow, kButton, {10, 10, 50, 20}, "A");
    createPushButton(kOtherWindow, kButton, {10, 10, 50, 20}, "B");
    gui_testing::clickButton(kWindow, kButton);
    gui_testing::clickButton(kOtherWindow, kButton);

    closeWindow(kWindow);
    EXPECT_EQ(waitEvent(),
              (Event{EventKind::Control, kOtherWindow, kButton, ControlEventType::LeftClick}));
    // Unlike waitEvent, fetchEvent returns at once, with kind None when nothing is queued, so it
    // can prove the queue empty without blocking.
    EXPECT_EQ(fetchEvent().kind, EventKind::None);
}

TEST_F(GuiLayerTest, ARefusedWindowDoesNotOpen) {
    // The refusal is set per window number. Once that number is allowed again it opens normally,
    // so a refused open leaves nothing behind that would block a later open.
    gui_testing::setWindowOpening(kWindow, gui_testing::WindowOpening::Refused);
    EXPECT_FALSE(openWindow(kWindow, 100, 100, "No"));
    EXPECT_FALSE(windowExists(kWindow));
    gui_testing::setWindowOpening(kWindow, gui_testing::WindowOpening::Allowed);
    EXPECT_TRUE(openWindow(kWindow, 100, 100, "Yes"));
}

TEST_F(GuiLayerTest, ControlsSitWhereTheyAreToldAndReportTheirKind) {
    openShownWindow();
    struct Case {
        ControlNumber control;
        ControlKind kind;
        Rect place;
    };
    // Image number 99 was never decoded, yet the image button and the picture are still expected
    // to be placed, visible and enabled like the other controls.
    createStaticText(kWindow, 1, {21, 23, 52, 20}, "Drive");
    createGroupBox(kWindow, 2, {10, 10, 137, 35}, "");
    // ButtonStyle::Default marks control 3 as the window's default button; this is checked after
    // the loop.
    createPushButton(kWindow, 3, {68, 16, 72, 28}, "Start", ButtonStyle::Default);
    createImageButton(kWindow, 4, {5, 16, 28, 28}, 99);
    createDropDownList(kWindow, 5, {77, 20, 58, 100});
    createPicture(kWindow, 6, {10, 10, 63, 40}, 99);
    createProgressBar(kWindow, 7, {30, 30, 200, 20}, 0, 100);
    // Every expected place equals the requested one except control 5's: its requested height of
    // 100 is reported as 21.
    const Case cases[] = {
        {1, ControlKind::StaticText, {21, 23, 52, 20}},
        {2, ControlKind::GroupBox, {10, 10, 137, 35}},
        {3, ControlKind::PushButton, {68, 16, 72, 28}},
        {4, ControlKind::ImageButton, {5, 16, 28, 28}},
        // A drop-down list's height counts its opened list.
        {5, ControlKind::DropDownList, {77, 20, 58, 21}},
        {6, ControlKind::Picture, {10, 10, 63, 40}},
        {7, ControlKind::ProgressBar, {30, 30, 200, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        const std::optional<gui_testing::ControlLook> look =
            gui_testing::controlLook(kWindow, c.control);
        ASSERT_TRUE(look);
        EXPECT_EQ(look->kind, c.kind);
        EXPECT_EQ(look->place, c.place);
        EXPECT_TRUE(look->visible);
        EXPECT_TRUE(look->enabled);
    }
    EXPECT_TRUE(gui_testing::controlLook(kWindow, 3)->defaultButton);
    // controlsOf is expected to give all seven numbers from 1 to 7; here creation order and
    // numeric order are the same.
    EXPECT_EQ(gui_testing::controlsOf(kWindow), (std::vector<ControlNumber>{1, 2, 3, 4, 5, 6, 7}));
}

// Control number kButton is a push button in one window and a group box in the other, and each
// keeps its own text.
TEST_F(GuiLayerTest, TheSameControlNumberLivesInTwoWindowsAtOnce) {
    openShownWindow();
    ASSERT_TRUE(openWindow(kOtherWindow, 100, 100, "Other"));
    createPushButton(kWindow, kButton, {0, 0, 10, 10}, "main");
    createGroupBox(kOtherWindow, kButton, {0, 0, 10, 10}, "frame");
    EXPECT_EQ(controlText(kWindow, kButton), "main");
    EXPECT_EQ(controlText(kOtherWindow, kButton), "frame");
}

TEST_F(GuiLayerTest, DropDownItemsGoWhereTheyAreToldAndNoneIsSelectedUntilChosen) {
    openShownWindow();
    createDropDownList(kWindow, kBox, {10, 10, 60, 100});
    // The index says where the item goes: -1 appends, 0 puts it first, and an index past the end
    // (17) appends. Traced: F: gives [F:]; E: at 0 gives [E:, F:]; D: at 1 gives [E:, D:, F:]; G:
    // at 17 gives [E:, D:, F:, G:].
    addDropDownItem(kWindow, kBox, -1, "F:");
    addDropDownItem(kWindow, kBox, 0, "E:");
    addDropDownItem(kWindow, kBox, 1, "D:");
    addDropDownItem(kWindow, kBox, 17, "G:");
    const std::optional<gui_testing::ControlLook> look = gui_testing::controlLook(kWindow, kBox);
    EXPECT_EQ(look->items, (std::vector<std::string>{"E:", "D:", "F:", "G:"}));
    // Adding items selects none of them: the index stays -1, the shown text is empty, and the list
    // accepts no typed text.
    EXPECT_EQ(look->selectedIndex, -1);
    EXPECT_FALSE(look->editable);
    EXPECT_EQ(controlText(kWindow, kBox), "");
}

TEST_F(GuiLayerTest, SelectionByTextIgnoresCaseKeepsOnNoMatchAndClearsOnEmpty) {
    openShownWindow();
    createDropDownList(kWindow, kBox, {10, 10, 200, 100});
    for (const char* item : {"AAC - Advanced Audio Coding", "MP3 - Mpeg Layer3", "WAV - Wave"})
        addDropDownItem(kWindow, kBox, -1, item);
    struct Step {
        const char* select;
        const char* expected;
    };
    // The steps run in order on one list, so each one starts from the previous result. A
    // lower-case full match selects the MP3 item. "FLAC" matches nothing and keeps it. "MP3"
    // leaves the same item shown. "WAV - WAVE" matches regardless of case. "" clears the
    // selection. "nothing" then keeps the cleared state.
    const Step steps[] = {
        {"mp3 - mpeg layer3", "MP3 - Mpeg Layer3"},
        {"FLAC", "MP3 - Mpeg Layer3"},
        {"MP3", "MP3 - Mpeg Layer3"},
        {"WAV - WAVE", "WAV - Wave"},
        {"", ""},
        {"nothing", ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.select);
        selectDropDownItem(kWindow, kBox, step.select);
        EXPECT_EQ(controlText(kWindow, kBox), step.expected);
    }
    // Selections the program makes queue no Change event, unlike the user's choice made by
    // chooseDropDownItem in UserActionsBecomeQueuedEventsInOrder.
    EXPECT_EQ(fetchEvent().kind, EventKind::None) << "the program's own choices are no events";
}

TEST_F(GuiLayerTest, TextsAreLatin1BothWays) {
    openShownWindow();
    createStaticText(kWindow, 1, {0, 0, 100, 20}, "ausgew\xe4hlt");
    EXPECT_EQ(controlText(kWindow, 1), "ausgew\xe4hlt");
    // The literal is split because a hex escape takes every hex digit that follows it: "\xdfe"
    // would be read as one escape rather than \xdf followed by 'e'.
    setToolTip(kWindow, 1,
               "Gr\xf6\xdf"
               "e");
    EXPECT_EQ(gui_testing::controlLook(kWindow, 1)->toolTip, "Gr\xf6\xdf"
                                                             "e");
}

// Three user actions become three events, queued in the order they happened: click, change, close.
// The first two are awaited; by the third, fetchEvent finds it already queued, and then finds the
// queue empty.
TEST_F(GuiLayerTest, UserActionsBecomeQueuedEventsInOrder) {
    openShownWindow();
    createPushButton(kWindow, kButton, {10, 10, 50, 20}, "Go");
    createDropDownList(kWindow, kBox, {10, 40, 60, 100});
    addDropDownItem(kWindow, kBox, -1, "64");
    addDropDownItem(kWindow, kBox, -1, "96");

    gui_testing::clickButton(kWindow, kButton);
    gui_testing::chooseDropDownItem(kWindow, kBox, "96");
    gui_testing::pressCloseBox(kWindow);

    EXPECT_EQ(waitEvent(),
              (Event{EventKind::Control, kWindow, kButton, ControlEventType::LeftClick}));
    EXPECT_EQ(waitEvent(), (Event{EventKind::Control, kWindow, kBox, ControlEventType::Change}));
    EXPECT_EQ(fetchEvent(), (Event{EventKind::WindowClosed, kWindow}));
    EXPECT_EQ(fetchEvent().kind, EventKind::None);
    // Unlike selectDropDownItem, the user's choice both queues Change and leaves the chosen item
    // as the list's text.
    EXPECT_EQ(controlText(kWindow, kBox), "96");
}

TEST_F(GuiLayerTest, AnyMessageEndsTheWaitEvenFromAnotherThread) {
    // ran is atomic because the posted lambda that writes it runs on a different thread from the
    // one that creates the call.
    std::atomic<bool> ran = false;
    std::thread poster([&ran] { postToGuiThread([&ran] { ran = true; }); });
    // The poster is joined first, so the call is already posted when waitEvent starts. The wait
    // must still end on it, run it, and return kind None.
    poster.join();
    EXPECT_EQ(waitEvent().kind, EventKind::None);
    EXPECT_TRUE(ran);
}

// Enabled and visible are separate states, and each can be undone. Disabling or hiding a whole
// window is checked on the window itself, and hiding it keeps its controls.
TEST_F(GuiLayerTest, DisabledHiddenAndReenabledControlsAndWindows) {
    openShownWindow();
    createPushButton(kWindow, kButton, {10, 10, 50, 20}, "Go");
    disableControl(kWindow, kButton);
    hideControl(kWindow, kButton);
    EXPECT_FALSE(gui_testing::controlLook(kWindow, kButton)->enabled);
    EXPECT_FALSE(gui_testing::controlLook(kWindow, kButton)->visible);
    enableControl(kWindow, kButton);
    showControl(kWindow, kButton);
    EXPECT_TRUE(gui_testing::controlLook(kWindow, kButton)->enabled);
    EXPECT_TRUE(gui_testing::controlLook(kWindow, kButton)->visible);

    disableWindow(kWindow);
    EXPECT_FALSE(gui_testing::windowLook(kWindow)->enabled);
    enableWindow(kWindow);
    EXPECT_TRUE(gui_testing::windowLook(kWindow)->enabled);
    hideWindow(kWindow);
    EXPECT_FALSE(gui_testing::windowLook(kWindow)->visible);
    EXPECT_TRUE(gui_testing::controlLook(kWindow, kButton)) << "hiding keeps the controls";
}

TEST_F(GuiLayerTest, ProgressValuesBeyondTheRangeShowAsTheNearestEnd) {
    openShownWindow();
    createProgressBar(kWindow, kBox, {30, 30, 200, 20}, 0, 100);
    struct Case {
        int set;
        int shown;
    };
    // The bar's range is 0 to 100, and a value outside it is shown as the nearest end: 250 shows
    // as 100, and -3 shows as 0. The check before the loop expects a new bar to start at 0.
    const Case cases[] = {{0, 0}, {42, 42}, {100, 100}, {250, 100}, {-3, 0}};
    EXPECT_EQ(progressValue(kWindow, kBox), 0);
    for (const Case& c : cases) {
        setProgress(kWindow, kBox, c.set);
        EXPECT_EQ(progressValue(kWindow, kBox), c.shown) << c.set;
    }
}

// fontFamily is the face that was asked for. fontFamilyInUse is only required to be non-empty,
// because the asked face may be absent and replaced. The expected 11 pixels follow from 8 points ×
// 96 / 72 = 10.67, rounded.
TEST_F(GuiLayerTest, AFontByFaceAndPointsGetsWindowsPixelHeightOrASubstitute) {
    openShownWindow();
    createDropDownList(kWindow, kBox, {10, 10, 170, 100});
    ASSERT_TRUE(setControlFont(kWindow, kBox, "Tahoma", 8));
    const gui_testing::ControlLook look = *gui_testing::controlLook(kWindow, kBox);
    EXPECT_EQ(look.fontFamily, "Tahoma");
    EXPECT_FALSE(look.fontFamilyInUse.empty());
    // 8 points on the offscreen screen's 96 dots per inch.
    EXPECT_EQ(look.fontPixelSize, 11);
    // A control number the window does not have makes setControlFont return false.
    EXPECT_FALSE(setControlFont(kWindow, 77, "Tahoma", 8)) << "no such control";
}

// A 2 × 1 Windows bitmap: one red and one blue pixel, bottom-up rows padded
// to four bytes.
std::vector<std::uint8_t> tinyBitmap() {
    static constexpr std::uint8_t bytes[] = {
        // BITMAPFILEHEADER: 62 bytes in all, pixels from byte 54.
        'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,
        // BITMAPINFOHEADER: 2 x 1, one plane, 24 bits, 8 bytes of pixels.
        40, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        // Blue, green, red: a red pixel, a blue one, two bytes of padding.
        0, 0, 255, 255, 0, 0, 0, 0};
    // Each call returns a fresh vector copied from the static bytes.
    return std::vector<std::uint8_t>(std::begin(bytes), std::end(bytes));
}

// Image numbers are slots. Decoding into 40 fills that slot, and a failed decode into the same
// number empties it. A picture then shows image 41 at its own size of 2 × 1 inside its larger 50 ×
// 50 place.
TEST_F(GuiLayerTest, ImagesDecodeFromMemoryAndGarbageLeavesNoImage) {
    EXPECT_TRUE(decodeImage(40, tinyBitmap()));
    EXPECT_EQ(imageSize(40), (ImageSize{2, 1}));

    const std::vector<std::uint8_t> garbage = {1, 2, 3, 4, 5};
    EXPECT_FALSE(decodeImage(40, garbage));
    EXPECT_FALSE(imageExists(40)) << "a failed decode replaces the old image with none";

    ASSERT_TRUE(decodeImage(41, tinyBitmap()));
    openShownWindow();
    createPicture(kWindow, 1, {0, 0, 50, 50}, 41);
    EXPECT_EQ(gui_testing::controlLook(kWindow, 1)->image, 41);
    EXPECT_EQ(gui_testing::controlLook(kWindow, 1)->shownImageSize, (ImageSize{2, 1}));
}

TEST_F(GuiLayerTest, TheFolderRequesterShowsItsPromptInsideAndGivesTheChosenFolder) {
    velunor::test_support::TempDir dir;
    const fs::path start = dir / "Documents";
    const fs::path chosen = dir / "Music";
    fs::create_directories(start);
    fs::create_directories(chosen);

    std::optional<gui_testing::FolderRequesterLook> seen;
    // The call is posted before chooseFolder, and chooseFolder blocks this thread. The call can
    // therefore only run while the requester is open: it records the requester's look and then
    // chooses a folder, which ends chooseFolder with that folder.
    postToGuiThread([&] {
        seen = gui_testing::folderRequesterLook();
        gui_testing::chooseInFolderRequester(chosen);
    });
    EXPECT_EQ(chooseFolder("W\xe4hlen Sie einen Ordner", start), chosen);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->prompt, "W\xe4hlen Sie einen Ordner");
    EXPECT_EQ(seen->folder, start);
    EXPECT_TRUE(seen->modal);

    // Cancelling the requester makes chooseFolder return no folder at all.
    postToGuiThread([] { gui_testing::cancelFolderRequester(); });
    EXPECT_EQ(chooseFolder("Choose the output directory.", start), std::nullopt);
}

TEST_F(GuiLayerTest, FileListTitlesAreTheDesktopsWordsInItsLanguage) {
    struct Case {
        const char* locale;
        FileListTitles titles;
    };
    // Swiss German shares the German words. For Icelandic, the last title differs from the en_US
    // one ("Modified", not "Date Modified").
    const Case cases[] = {
        {"en_US", {"Name", "Size", "Type", "Date Modified"}},
        {"de_DE",
         {"Name",
          "Gr\xf6\xdf"
          "e",
          "Typ", "\xc4nderungsdatum"}},
        {"de_CH",
         {"Name",
          "Gr\xf6\xdf"
          "e",
          "Typ", "\xc4nderungsdatum"}},
        // Qt has no Icelandic words for them.
        {"is_IS", {"Name", "Size", "Type", "Modified"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        const FileListTitles titles = fileListTitles(c.locale);
        EXPECT_EQ(titles.name, c.titles.name);
        EXPECT_EQ(titles.size, c.titles.size);
        EXPECT_EQ(titles.type, c.titles.type);
        EXPECT_EQ(titles.modified, c.titles.modified);
    }
}

TEST_F(GuiLayerTest, AFileListOfAnOrdinaryDirectoryRefillsWhenAnEntryAppears) {
    velunor::test_support::TempDir dir;
    std::ofstream(dir / "first.txt") << "1";
    openShownWindow(640, 420);
    // The list is filled once when it is created, so the directory's one file is already a row.
    createFileList(kWindow, 1, {10, 10, 630, 400}, dir.path().string());
    ASSERT_EQ(listRowCount(kWindow, 1), 1);
    gui_testing::selectListRows(kWindow, 1, {0});
    // A row's state adds its flags together: a selected file is kListRowFile + kListRowSelected.
    ASSERT_EQ(listRowState(kWindow, 1, 0), kListRowFile + kListRowSelected);

    std::ofstream(dir / "second.txt") << "2";
    // processEventsUntil runs the GUI's events until the condition holds, and returns false if it
    // never does. The watch therefore has to refill the list while events are processed.
    EXPECT_TRUE(gui_testing::processEventsUntil([] { return listRowCount(kWindow, 1) == 2; }));
    EXPECT_EQ(listRowState(kWindow, 1, 0), kListRowFile) << "a refill drops the selection";
}

TEST_F(GuiLayerTest, TheModifiedTextIsTheShortDateAndTheTimeWithoutSeconds) {
    velunor::test_support::TempDir dir;
    const fs::path file = dir / "song.wav";
    std::ofstream(file) << "x";
    // 2024-03-05 14:07:09 UTC.
    const timespec times[2] = {{1709647629, 0}, {1709647629, 0}};
    // Both times are set, access first and modification second, so the list's modified column has
    // a known value.
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    openShownWindow(640, 420);
    createFileList(kWindow, 1, {10, 10, 630, 400}, dir.path().string());
    ASSERT_EQ(listRowCount(kWindow, 1), 1);
    // The C locale's short time keeps its seconds; the list leaves them out.
    EXPECT_EQ(listRowText(kWindow, 1, 0, 3), "5 Mar 2024 14:07");
}

TEST_F(GuiLayerTest, AWatchThreadThatDoesNotTakeAWatchInTimeIsGivenUp) {
    velunor::test_support::TempDir dir;
    // The first watch starts the thread; the second finds it stuck.
    ASSERT_TRUE(detail::watchDirectory(dir.path().string(), {}, [] {}));
    // The stall is on, with a 50 ms wait: the thread does not take the second watch within that
    // time, so watchDirectory refuses it and marks the thread given up.
    detail::setWatchThreadStallForTesting(detail::WatchThreadStall::On,
                                          std::chrono::milliseconds(50));
    EXPECT_FALSE(detail::watchDirectory(dir.path().string(), {}, [] {}));
    EXPECT_TRUE(detail::watchThreadGivenUp());
    // Turning the stall off does not undo the given-up state.
    detail::setWatchThreadStallForTesting(detail::WatchThreadStall::Off);
    EXPECT_FALSE(detail::watchDirectory(dir.path().string(), {}, [] {}))
        << "no list is watched for the rest of the run";

    // The list is still filled once.
    std::ofstream(dir / "entry.txt") << "x";
    openShownWindow(640, 420);
    // A list created while watching is given up is still filled once from the directory.
    createFileList(kWindow, 1, {10, 10, 630, 400}, dir.path().string());
    EXPECT_EQ(listRowCount(kWindow, 1), 1);
}

} // namespace
} // namespace velunor::platform::gui
