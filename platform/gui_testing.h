// For tests only: what a user does to the numbered windows, and what can be
// read off them, without Qt in the test's own code. Main thread only, like
// the layer itself; a window or control that does not exist makes each
// action do nothing and each look-up return nullopt or empty.
#ifndef VELUNOR_PLATFORM_GUI_TESTING_H
#define VELUNOR_PLATFORM_GUI_TESTING_H

#include "platform/gui.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velunor::platform::gui::testing {

// ---------------------------------------------------------------------------
// Acting as the user. Each action goes through the widget as a user's would,
// so it queues the same events.

void clickButton(WindowNumber window, ControlNumber control);

// Opens nothing: picks the item with exactly this text as a user's choice
// does, which queues a Change event. No such item: nothing happens.
void chooseDropDownItem(WindowNumber window, ControlNumber control, std::string_view text);

// Makes exactly these rows selected, as clicks with Ctrl held would.
void selectListRows(WindowNumber window, ControlNumber control, const std::vector<int>& rows);

// A left double-click on the row, with real mouse events: the click selects
// that row alone, the double-click activates the list.
void doubleClickListRow(WindowNumber window, ControlNumber control, int row);

// The Enter key in the list, which has the focus for it.
void pressEnterInList(WindowNumber window, ControlNumber control);

// A click on a column header.
void clickListHeader(WindowNumber window, ControlNumber control, int column);

// The close box (the window system's close request).
void pressCloseBox(WindowNumber window);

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
    Rect client;
    Rect frame;
    Rect screen;
    bool visible = false;
    bool enabled = false;
    bool toolWindow = false;
    bool fixedSize = false;
    bool closeButton = false;
    bool minimizeButton = false;
    bool maximizeButton = false;
    bool alwaysShowsToolTips = false;
};
std::optional<WindowLook> windowLook(WindowNumber window);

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
    Rect place;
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
    std::optional<ImageNumber> image;
    ImageSize shownImageSize;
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
std::optional<ControlLook> controlLook(WindowNumber window, ControlNumber control);

// The window's controls, in the order they were made.
std::vector<ControlNumber> controlsOf(WindowNumber window);

std::vector<WindowNumber> openWindows();

// Whether the window holds the keyboard focus and lies above the others.
bool isForegroundWindow(WindowNumber window);

// ---------------------------------------------------------------------------
// Pictures for people to look at, as PNG files.

// The client area as the window draws it (works offscreen too).
bool saveWindowImage(WindowNumber window, const std::filesystem::path& file);
// The screen, or the part of it in `area`, with the window manager's
// frames, on a real display.
bool saveScreenImage(const std::filesystem::path& file, std::optional<Rect> area = std::nullopt);

// ---------------------------------------------------------------------------
// Failures on demand

enum class WindowOpening { Allowed, Refused };
// Refused makes openWindow fail for that number, as when the window system
// gives no window.
void setWindowOpening(WindowNumber window, WindowOpening opening);

// Runs Qt's queued work (refills, posted tasks, deferred deletes) until
// `done` holds or about `limitMs` have passed. Returns whether it holds.
bool processEventsUntil(const std::function<bool()>& done, int limitMs = 10000);

// Drops every queued event of the layer.
void clearEvents();

// How many events wait in the queue.
std::size_t queuedEventCount();

} // namespace velunor::platform::gui::testing

#endif
