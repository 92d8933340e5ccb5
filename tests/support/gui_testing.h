// For tests only: what a user does to the numbered windows, and what can be
// read off them, without Qt in the test's own code. Main thread only, like
// the layer itself; a window or control that does not exist makes each
// action do nothing and each look-up return nullopt or empty.
#ifndef VELUNOR_TESTS_SUPPORT_GUI_TESTING_H
#define VELUNOR_TESTS_SUPPORT_GUI_TESTING_H

#include "platform/gui/gui.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velunor::test_support::gui_testing {

namespace gui = velunor::platform::gui;

// ---------------------------------------------------------------------------
// Acting as the user. Every action is mouse or keyboard input handed to the
// top-level window as the window system hands it over: Qt itself finds the
// widget under the mouse, or the one with the keyboard focus. So a control
// that lies under another, or a list that does not have the focus, does not
// get the input, as it would not get a person's.

// A left click at the centre of the control.
void clickButton(gui::WindowNumber window, gui::ControlNumber control);

// Opens the drop-down list with a click on it and clicks the item with
// exactly this text in the list that drops down, as a person picks one; the
// box then queues a Change event. Returns false, with the list closed again,
// when no list dropped down or no such item is in it.
bool chooseDropDownItem(gui::WindowNumber window, gui::ControlNumber control,
                        std::string_view text);

// Selects exactly these rows: a click on the first, Ctrl+clicks on the
// others (the list scrolls a row into view first, as a person would). An
// empty list of rows clears the selection with a click on the free space
// below the rows.
void selectListRows(gui::WindowNumber window, gui::ControlNumber control,
                    const std::vector<int>& rows);

// A left double-click on the row: the first click selects that row alone,
// the second activates the list.
void doubleClickListRow(gui::WindowNumber window, gui::ControlNumber control, int row);

// The Enter key, delivered to whatever has the keyboard focus in the window
// that holds the list; a click on a row gives the list the focus.
void pressEnterInList(gui::WindowNumber window, gui::ControlNumber control);

// A click on a column header.
void clickListHeader(gui::WindowNumber window, gui::ControlNumber control, int column);

// The control that the mouse finds at client point (x, y) of the window, as
// the window system would deliver a click there: frames and texts that let
// the mouse through are looked through. nullopt over the window's bare
// background or outside it.
std::optional<gui::ControlNumber> controlAt(gui::WindowNumber window, int x, int y);

// Rests the mouse on the centre of the control and returns the tool tip that
// shows there, nullopt when none shows within about two seconds.
std::optional<std::string> hoverToolTip(gui::WindowNumber window, gui::ControlNumber control);

// What a screen reader finds for each control of the window, walking Qt's
// accessibility tree from the window down, by control number, for every
// control that appears in it: its name, the texts of the controls that
// label it, and its description ("" each where it has none).
struct AccessibleLook {
    std::string name;
    std::string labelledBy;
    std::string description;
};
std::map<gui::ControlNumber, AccessibleLook> accessibleLooks(gui::WindowNumber window);

// How the desktop asks item views to open items: on a double-click, or (as
// Plasma can be set) on a single click. The setting is the style's, for the
// whole process, until set back.
enum class DesktopClicks { DoubleClickOpens, SingleClickOpens };
void setDesktopClicks(DesktopClicks clicks);

// The close box (the window system's close request).
void pressCloseBox(gui::WindowNumber window);

// The folder requester while it is open (call from a task posted before
// chooseFolder): its prompt and the folder it shows, nullopt when it is not
// open.
struct FolderRequesterLook {
    std::string prompt;
    std::filesystem::path folder;
    bool modal = false;
};
std::optional<FolderRequesterLook> folderRequesterLook();
// Chooses `folder` and confirms, or cancels, the open folder requester.
void chooseInFolderRequester(const std::filesystem::path& folder);
void cancelFolderRequester();

// ---------------------------------------------------------------------------
// Looking

struct WindowLook {
    std::string title;
    int clientWidth = 0;
    int clientHeight = 0;
    // Client area and outer frame in screen coordinates.
    gui::Rect client;
    gui::Rect frame;
    gui::Rect screen;
    bool visible = false;
    bool enabled = false;
    bool toolWindow = false;
    bool fixedSize = false;
    bool closeButton = false;
    bool minimizeButton = false;
    bool maximizeButton = false;
    bool alwaysShowsToolTips = false;
};
std::optional<WindowLook> windowLook(gui::WindowNumber window);

enum class ControlKind {
    StaticText,
    GroupBox,
    PushButton,
    ImageButton,
    DropDownList,
    Picture,
    ProgressBar,
    FileList,
    Other
};

struct ControlLook {
    ControlKind kind = ControlKind::Other;
    gui::Rect place;
    // Not hidden by the program (the window itself may still be hidden).
    bool visible = false;
    bool enabled = false;
    std::string text;
    std::string toolTip;
    // The face asked for, and the one the font system gives for it.
    std::string fontFamily;
    std::string fontFamilyInUse;
    int fontPixelSize = 0;
    bool defaultButton = false;
    // The image a picture or image button shows, and its size.
    std::optional<gui::ImageNumber> image;
    gui::ImageSize shownImageSize;
    // Drop-down lists.
    std::vector<std::string> items;
    int selectedIndex = -1;
    bool editable = false;
    // File lists.
    std::vector<std::string> columnTitles;
    std::vector<int> columnWidths;
    bool headersClickable = true;
    bool sortingEnabled = true;
    bool multipleSelection = false;
    bool wholeRowSelection = false;
    bool columnsMovable = true;
    bool sunkenFrame = false;
    // Progress bars.
    int minimum = 0;
    int maximum = 0;
};
std::optional<ControlLook> controlLook(gui::WindowNumber window, gui::ControlNumber control);

// The window's controls, in the order they were made.
std::vector<gui::ControlNumber> controlsOf(gui::WindowNumber window);

std::vector<gui::WindowNumber> openWindows();

// Whether the window holds the keyboard focus and lies above the others.
bool isForegroundWindow(gui::WindowNumber window);

// ---------------------------------------------------------------------------
// Pictures for people to look at, as PNG files.

// The client area as the window draws it (works offscreen too).
bool saveWindowImage(gui::WindowNumber window, const std::filesystem::path& file);
// The screen, or the part of it in `area`, with the window manager's
// frames, on a real display.
bool saveScreenImage(const std::filesystem::path& file,
                     std::optional<gui::Rect> area = std::nullopt);

// ---------------------------------------------------------------------------
// Failures on demand

enum class WindowOpening { Allowed, Refused };
// Refused makes openWindow fail for that number, as when the window system
// gives no window.
void setWindowOpening(gui::WindowNumber window, WindowOpening opening);

// Runs Qt's queued work (refills, posted tasks, deferred deletes) until
// `done` holds or about `limitMs` have passed. Returns whether it holds. The
// default is far beyond what anything takes, even in a sanitizer build on a
// busy machine.
bool processEventsUntil(const std::function<bool()>& done, int limitMs = 30000);

// Drops every queued event of the layer.
void clearEvents();

// How many events wait in the queue.
std::size_t queuedEventCount();

} // namespace velunor::test_support::gui_testing

#endif
