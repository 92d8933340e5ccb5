// The main window (window 0) and its event loop. The window is never updated
// in place: after Refresh and after every run of the rip job that handled a
// track it is destroyed and built anew from the carried values.
//
// Everything here runs on the main thread.
#ifndef VELUNOR_APP_MAIN_WINDOW_H
#define VELUNOR_APP_MAIN_WINDOW_H

#include "app/app.h"
#include "base/formats.h"
#include "platform/gui/gui.h"
#include "platform/gui/shell.h"

#include <functional>
#include <string>

namespace velunor::app {

namespace gui = platform::gui;

inline constexpr gui::WindowNumber kMainWindow = 0;

inline constexpr gui::ControlNumber kDriveBox = 0;
inline constexpr gui::ControlNumber kTrackList = 1;
inline constexpr gui::ControlNumber kStartButton = 2;
inline constexpr gui::ControlNumber kDriveGroup = 3;
inline constexpr gui::ControlNumber kFormatGroup = 4;
inline constexpr gui::ControlNumber kBitRateGroup = 5;
inline constexpr gui::ControlNumber kDriveLabel = 6;
inline constexpr gui::ControlNumber kFormatLabel = 7;
inline constexpr gui::ControlNumber kBitRateLabel = 8;
inline constexpr gui::ControlNumber kFormatBox = 9;
inline constexpr gui::ControlNumber kBitRateBox = 10;
inline constexpr gui::ControlNumber kRefreshButton = 11;
inline constexpr gui::ControlNumber kSettingsButton = 12;
inline constexpr gui::ControlNumber kNoDiscPicture = 98;

inline constexpr int kMainWindowWidth = 650;
inline constexpr int kMainWindowHeight = 453;
inline constexpr int kMainWindowXpHeight = 443;

// The format the first build selects, and the formats that take no bit rate.
inline constexpr const char* kDefaultFormat = base::formatRow(base::Format::Mp3).boxText;
inline constexpr const char* kDefaultBitRate = "128";

// The values of the main window, kept across builds.
struct MainWindowState {
    // Written before a rebuild by Refresh and by StartRip: the drive box's
    // text with a backslash appended ("D:\"), the format box's text and the
    // bit-rate box's text. A build uses them and empties LastDrive and
    // LastBitRate; empty at the first build, which then takes the first
    // drive, "MP3 - Mpeg Layer3" and "128".
    std::string LastDrive;
    std::string LastFormat;
    std::string LastBitRate;
    // The drive whose tracks the list shows (D:\); set by each build.
    std::string CurrentDriveRoot;
    // 1 while the window shows the no-disc picture instead of the list.
    int NoDiscState = 0;
    // Set to 1 by a per-track job the user cancelled; every build clears it.
    int AbortFlag = 0;
};

// What StartRip asks of the loop when it returns.
enum class AfterStartRip {
    // Nothing was started: the same window goes on.
    SameWindow,
    // A track job was started: StartRip has written LastDrive, LastFormat
    // and LastBitRate, and the window is built anew.
    Rebuild,
};

// The Start button's branch. It runs on the main thread inside the event
// loop, which stands still until it returns; it may hide and show window 0,
// open its own windows and wait for their events.
using StartRipHook = std::function<AfterStartRip(App& app, MainWindowState& window)>;

// The main window's context: the program's values, the window's own, and
// the branches that other parts of the program provide.
struct MainWindow {
    explicit MainWindow(App& program) : app(program) {}

    App& app;
    MainWindowState state;
    // Start (control 2). Empty: Start does nothing.
    StartRipHook StartRip;
    // How track entries reach the desktop when the list is activated.
    platform::DesktopOpener desktopOpener = platform::openWithDesktop;
};

enum class BuildResult { Opened, WindowFailed };

// One build: closes window 0 if it exists, opens it anew, makes every
// control with its items and selections from the carried values, enters the
// no-disc state when the first drive had no audio CD at start-up or the last
// re-check found none, and brings the window to the front. With no CD drive
// at all the window shows the no-disc state with an empty drive box.
// WindowFailed when window 0 could not be opened.
BuildResult BuildMainWindow(MainWindow& window);

enum class LoopStep { Continue, Rebuild, Shutdown };

// One pass of the event loop: the bit-rate box is enabled for MP3 only,
// then the next event is waited for and handled. Rebuild after a Refresh
// that found its drive and after a StartRip that asks for it; Shutdown
// when window 0 is closed.
LoopStep runEventLoopPass(MainWindow& window);

enum class MainWindowEnd { Closed, WindowFailed };

// The first build and the event loop, until the user closes the window or
// a build cannot open it.
MainWindowEnd runMainWindow(MainWindow& window);

// The start-up hooks that bring up the GUI: Qt, the carried images, the
// main window with `startRip` behind its Start button, and at shutdown the
// release of every window. A main window that cannot be opened is reported
// on standard error and makes the program's exit status 1.
StartupHooks guiStartupHooks(StartRipHook startRip = {});

} // namespace velunor::app

#endif
