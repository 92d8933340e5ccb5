// The GUI layer: numbered windows and controls, numbered images, and one event
// queue, on Qt 6 Widgets. The logic addresses every window and control by the
// numbers its design gives them and never sees a Qt type.
//
// Every function here runs on the main (GUI) thread only, except
// postToGuiThread. A call that names a window or control that does not exist
// does nothing (and returns the empty or zero result); no call throws. Texts
// handed in and out are single-byte Latin-1, as the text table holds them;
// file paths are in the local 8-bit encoding.
//
// The QApplication is created by the first call that needs it
// (ensureGuiApplication), so without a display (and without
// QT_QPA_PLATFORM=offscreen) Qt ends the process with a message.
#ifndef VELUNOR_PLATFORM_GUI_H
#define VELUNOR_PLATFORM_GUI_H

#include "platform/cd/cd_devices.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velunor::platform::gui {

// Window and control numbers. A control belongs to its window: the same
// control number may live in two windows at once (control 11 of the main
// window and control 11 of the progress window).
using WindowNumber = int;
using ControlNumber = int;
using ImageNumber = int;

// A place in a window's client area, in pixels.
struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    friend bool operator==(const Rect&, const Rect&) = default;
};

// ---------------------------------------------------------------------------
// Windows

// Opens `window` hidden: a top-level window without owner whose client area
// is exactly `clientWidth` × `clientHeight`, fixed in size, with a title bar
// that holds the close box alone (no minimise or maximise box), its outer
// frame centred on the screen, the dialog background colour and the default
// GUI font (the desktop's font at 8 points); tool tips of its controls show also while it is
// inactive. A window of that number that is still open is closed first. Returns false when the
// window could not be made; then no window of that number exists.
bool openWindow(WindowNumber window, int clientWidth, int clientHeight, std::string_view title);

// Gives the window exactly the tool-window style: a narrow title bar and no
// task-bar entry. Call while the window is still hidden.
void setToolWindowStyle(WindowNumber window);

// Shows or hides a whole window. Hiding keeps it, and its controls, as they
// are.
void showWindow(WindowNumber window);
void hideWindow(WindowNumber window);

// Destroys the window with all its controls. The close box never does this
// by itself: it only queues a WindowClosed event, and the program decides.
void closeWindow(WindowNumber window);

bool windowExists(WindowNumber window);

// Raises the window and gives it the keyboard focus.
void setForegroundWindow(WindowNumber window);

// A disabled window takes no mouse or keyboard input.
void enableWindow(WindowNumber window);
void disableWindow(WindowNumber window);

// Closes every window; at shutdown.
void closeAllWindows();

// ---------------------------------------------------------------------------
// Controls. Each create call makes the control visible and enabled at `place`
// in `window`'s client area; a control of that number that already exists in
// the window is destroyed first. Without the window nothing is made.

void createStaticText(WindowNumber window, ControlNumber control, Rect place,
                      std::string_view text);

// A group box (a frame); an empty caption draws the frame alone.
void createGroupBox(WindowNumber window, ControlNumber control, Rect place,
                    std::string_view caption);

enum class ButtonStyle { Normal, Default };

// A push button with a text. Every click queues a control event of type
// LeftClick.
void createPushButton(WindowNumber window, ControlNumber control, Rect place, std::string_view text,
                      ButtonStyle style = ButtonStyle::Normal);

// A push button that shows image `image`, centred; without that image the
// button is blank.
void createImageButton(WindowNumber window, ControlNumber control, Rect place, ImageNumber image);

// A drop-down list that cannot be edited and is never sorted. `place.height`
// includes the opened list, as it does for the Windows combo box: the closed
// box takes the toolkit's own height, at most `place.height`. A choice of
// the user queues a control event of type Change.
void createDropDownList(WindowNumber window, ControlNumber control, Rect place);

// Adds an item: `position` -1 appends, any other value inserts before the
// item of that index (an index past the end appends).
void addDropDownItem(WindowNumber window, ControlNumber control, int position,
                     std::string_view text);

// Selects the first item whose text equals `text`, letter case ignored. No
// such item: the selection stays as it was. Empty text: no item is
// selected.
void selectDropDownItem(WindowNumber window, ControlNumber control, std::string_view text);

// A picture control showing image `image` at its natural size from the top
// left corner.
void createPicture(WindowNumber window, ControlNumber control, Rect place, ImageNumber image);

// A progress bar over `minimum` to `maximum`, starting at `minimum`.
void createProgressBar(WindowNumber window, ControlNumber control, Rect place, int minimum,
                       int maximum);

// Values beyond the range show as the nearest end, and are read back so.
void setProgress(WindowNumber window, ControlNumber control, int value);
int progressValue(WindowNumber window, ControlNumber control);

// The text of a control: a drop-down list's selected item ("" without a
// selection), a button's, static text's or group box's text; "" for every
// other kind.
std::string controlText(WindowNumber window, ControlNumber control);

void enableControl(WindowNumber window, ControlNumber control);
void disableControl(WindowNumber window, ControlNumber control);
void showControl(WindowNumber window, ControlNumber control);
void hideControl(WindowNumber window, ControlNumber control);

// Sets the font `face` at `points` points (pixel height 8 × the screen's
// vertical dots per inch / 72, rounded, normal weight). When the face is not
// installed, fontconfig's substitute for it is used. Returns false, keeping
// the control's font, when no such font can be made.
bool setControlFont(WindowNumber window, ControlNumber control, std::string_view face, int points);

// A tool tip that shows also while the window is inactive.
void setToolTip(WindowNumber window, ControlNumber control, std::string_view text);

// The name a screen reader speaks for the control. Buttons and static texts
// are named by their own text already; a list, a picture, a frame without
// caption or a button that shows only an image has no name until it is
// given one. A drop-down list is named by its selected item on Linux's
// accessibility bus, and by the static text that labels it (below); the
// name given here reaches a screen reader as its description.
void setAccessibleName(WindowNumber window, ControlNumber control, std::string_view name);

// Makes static text `label` the label of `control` for screen readers, as
// the text beside a drop-down list reads to a sighted user.
void setLabelFor(WindowNumber window, ControlNumber label, ControlNumber control);

// ---------------------------------------------------------------------------
// File-list view: a report-style list of the entries of one directory, as
// the track list shows a drive root.
//
// It lists the subdirectories of `directory` and then its files, each group
// in the order the disc or file system gives them, without "." and "..",
// never sorted; several rows can be selected, a click selects the whole row,
// the selection stays visible without the focus, the headers cannot be
// clicked, columns cannot be dragged, and it never changes its directory. It
// starts with four columns, name, size, type and date modified, 100 pixels
// each, titled with the desktop's own words in the user's language. A
// directory that cannot be read gives an empty list.
//
// While it exists it watches its directory (for a drive root: the disc going
// in, out, or changing) on one background thread shared by all lists, and
// fills itself again on the GUI thread after a change, which drops the
// selection. When the directory cannot be watched the list is filled once.
//
// Events: activation (a left double-click on a row, or Enter) is Activate,
// whatever the desktop says about opening items with one click; a left
// click, a right click, a right double-click and a change of the selection
// are reported with their own types.
//
// The type column shows the desktop's name for a file's type. For the
// extensions in `ownTypes` (without the dot, letter case ignored) the list
// shows the text given there whenever the desktop's MIME database does not
// know them, rather than the desktop's "unknown".
struct OwnFileType {
    std::string extension;
    std::string text;
};
void createFileList(WindowNumber window, ControlNumber control, Rect place,
                    std::string_view directory, const OpticalDriveSources& sources,
                    std::vector<OwnFileType> ownTypes = {});
void createFileList(WindowNumber window, ControlNumber control, Rect place,
                    std::string_view directory);

void setListColumnWidth(WindowNumber window, ControlNumber control, int column, int width);
// The columns behind it move one place to the left; later refills keep the
// remaining columns.
void removeListColumn(WindowNumber window, ControlNumber control, int column);

int listRowCount(WindowNumber window, ControlNumber control);
// "" for a row or column that does not exist.
std::string listRowText(WindowNumber window, ControlNumber control, int row, int column);

// A row's state: 1 for a file, 2 for any other entry, plus 4 when selected;
// 0 for a row that does not exist.
inline constexpr int kListRowFile = 1;
inline constexpr int kListRowOther = 2;
inline constexpr int kListRowSelected = 4;
int listRowState(WindowNumber window, ControlNumber control, int row);

// The column titles the list uses: for `localeName` ("de_DE") when given,
// else for the system's locale; the English "Name", "Type", "Modified" when
// the desktop's translations lack them.
struct FileListTitles {
    std::string name;
    std::string size;
    std::string type;
    std::string modified;
};
FileListTitles fileListTitles(std::optional<std::string_view> localeName = std::nullopt);

// ---------------------------------------------------------------------------
// Images, decoded in memory from the bytes the program carries (BMP, ICO and
// whatever else Qt reads). A number decoded again replaces its image.

// Returns false, leaving no image of that number, when the bytes do not
// decode.
bool decodeImage(ImageNumber image, std::span<const std::uint8_t> bytes);
bool imageExists(ImageNumber image);

struct ImageSize {
    int width = 0;
    int height = 0;

    friend bool operator==(const ImageSize&, const ImageSize&) = default;
};
std::optional<ImageSize> imageSize(ImageNumber image);

// ---------------------------------------------------------------------------
// Events

enum class EventKind {
    // The wait ended on a message that is no event of the program's windows
    // (a timer, a repaint, a refill of a list, a posted task).
    None,
    // The close box, Close in the window menu, or Alt+F4.
    WindowClosed,
    // Something happened to a control.
    Control,
};

enum class ControlEventType {
    LeftClick = 0,
    RightClick = 1,
    // A double-click, or Enter in a list.
    Activate = 2,
    RightDoubleClick = 3,
    Change = 768,
};

struct Event {
    EventKind kind = EventKind::None;
    WindowNumber window = -1;
    // Control events only.
    ControlNumber control = -1;
    ControlEventType type = ControlEventType::LeftClick;

    friend bool operator==(const Event&, const Event&) = default;
};

// Waits until the main thread receives a message, handles every message that
// is pending, and returns the oldest queued event, or EventKind::None when
// none came. So every message ends the wait, a repaint or a user's choice in
// a drop-down list included. Returns at once when an event is already
// queued.
Event waitEvent();

// Handles the pending messages without waiting and returns the oldest
// queued event, or EventKind::None.
Event fetchEvent();

// Forgets every queued event.
void discardEvents();

// Runs `task` on the GUI thread during a later waitEvent or fetchEvent (or
// any modal loop), and ends that wait. Any thread may call; the task is
// dropped when the process ends before it ran.
void postToGuiThread(std::function<void()> task);

// ---------------------------------------------------------------------------
// Dialogs

// Qt's directory dialog, modal, with `prompt` shown inside it above the
// folder view and `initialFolder` preselected (a folder that does not exist
// leaves the dialog at its default place). Returns the chosen folder, or
// nullopt when the user cancels.
std::optional<std::filesystem::path> chooseFolder(std::string_view prompt,
                                                  const std::filesystem::path& initialFolder);

} // namespace velunor::platform::gui

#endif
