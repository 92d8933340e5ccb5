#include "app/main_window.h"

#include "app/images.h"
#include "base/blanks.h"
#include "base/formats.h"
#include "base/startup_choices.h"
#include "base/texts.h"
#include "drives/drive_discovery.h"
#include "drives/track_list_view.h"
#include "drives/unit_mapping_dialog.h"
#include "platform/gui/gui_application.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>

namespace velunor::app {

using base::driveIndexInList;
using base::formatOfBoxText;
using base::FormatRow;
using base::kBitRateItems;
using base::kFormats;
using base::kRootLength;
using base::text;
using base::TextId;
using base::trimBlanks;
using base::windowHeight;
using base::withoutBlanks;

namespace {

constexpr gui::Rect kDriveBoxPlace{77, 420, 58, 100};
constexpr gui::Rect kListPlace{10, 10, 630, 400};
constexpr gui::Rect kDriveGroupPlace{10, 410, 137, 35};
constexpr gui::Rect kFormatGroupPlace{10, 410, 371, 35};
constexpr gui::Rect kBitRateGroupPlace{10, 410, 492, 35};
constexpr gui::Rect kDriveLabelPlace{21, 423, 52, 20};
constexpr gui::Rect kFormatLabelPlace{155, 423, 52, 20};
constexpr gui::Rect kBitRateLabelPlace{388, 423, 52, 20};
constexpr gui::Rect kFormatBoxPlace{200, 420, 170, 100};
constexpr gui::Rect kBitRateBoxPlace{430, 420, 60, 100};
constexpr gui::Rect kStartButtonPlace{568, 416, 72, 28};
constexpr gui::Rect kRefreshButtonPlace{505, 416, 28, 28};
constexpr gui::Rect kSettingsButtonPlace{535, 416, 28, 28};

constexpr int kListColumnWidth = 175;
constexpr int kSizeColumn = 1;

constexpr const char* kFormatFont = "Tahoma";
constexpr int kFormatFontPoints = 8;

std::string withoutBackslash(std::string_view root) {
    if (!root.empty() && root.back() == '\\')
        root.remove_suffix(1);
    return std::string(root);
}

// A text that is no format's leaves the bit-rate box as it is.
bool takesNoBitRate(std::string_view format) {
    const FormatRow* row = formatOfBoxText(format);
    return row && !row->takesBitRate;
}

// Fills the drive box from DriveList, taking roots from the end: the last
// root is appended, every further one inserted before the item at a
// position that grows by one each time. For D:\ E:\ F:\ that gives E:, D:,
// F:. Returns the root taken last, which is the first of DriveList; "" when
// there is none.
std::string fillDriveBox(std::string_view driveList) {
    std::string_view remaining = trimBlanks(driveList);
    std::string takenLast;
    int position = -1;
    while (!remaining.empty()) {
        const std::size_t cut =
            remaining.size() >= kRootLength ? remaining.size() - kRootLength : 0;
        takenLast = std::string(remaining.substr(cut));
        remaining = trimBlanks(remaining.substr(0, cut));
        gui::addDropDownItem(kMainWindow, kDriveBox, position, withoutBackslash(takenLast));
        ++position;
    }
    return takenLast;
}

void createTrackList(MainWindow& window) {
    drives::TrackList list;
    list.window = kMainWindow;
    list.control = kTrackList;
    list.sources = window.app.drives().cdAudio.driveSources();
    list.trackTypeText = text(TextId::CdAudioTrackType, window.app.state().UiLanguage);
    drives::createTrackList(list, kListPlace, window.state.CurrentDriveRoot);
}

void addToolTips(int language) {
    gui::setToolTip(kMainWindow, kDriveBox, text(TextId::DriveTip, language));
    gui::setToolTip(kMainWindow, kStartButton, text(TextId::StartTip, language));
    gui::setToolTip(kMainWindow, kFormatBox, text(TextId::FormatTip, language));
    gui::setToolTip(kMainWindow, kBitRateBox, text(TextId::BitRateTip, language));
    gui::setToolTip(kMainWindow, kRefreshButton, text(TextId::RefreshTip, language));
    gui::setToolTip(kMainWindow, kSettingsButton, text(TextId::SettingsTip, language));
}

// Names for a screen reader where a control has no text of its own: each box
// and frame takes the words of its section, the picture buttons their tool
// tips, the picture what it says.
void addAccessibleNames(int language) {
    const std::pair<gui::ControlNumber, TextId> names[] = {
        {kDriveBox, TextId::DriveLabel},      {kDriveGroup, TextId::DriveLabel},
        {kFormatBox, TextId::FormatLabel},    {kFormatGroup, TextId::FormatLabel},
        {kBitRateBox, TextId::BitRateLabel},  {kBitRateGroup, TextId::BitRateLabel},
        {kTrackList, TextId::TrackListName},  {kNoDiscPicture, TextId::NoDiscPictureName},
        {kRefreshButton, TextId::RefreshTip}, {kSettingsButton, TextId::SettingsTip},
    };
    for (const auto& [control, id] : names)
        gui::setAccessibleName(kMainWindow, control, text(id, language));
    gui::setLabelFor(kMainWindow, kDriveLabel, kDriveBox);
    gui::setLabelFor(kMainWindow, kFormatLabel, kFormatBox);
    gui::setLabelFor(kMainWindow, kBitRateLabel, kBitRateBox);
}

void saveBoxesAndClose(MainWindow& window, std::string lastDrive) {
    window.state.LastBitRate = gui::controlText(kMainWindow, kBitRateBox);
    window.state.LastDrive = std::move(lastDrive);
    window.state.LastFormat = gui::controlText(kMainWindow, kFormatBox);
    gui::closeWindow(kMainWindow);
}

// Refresh without any drive listed: a drive plugged in since is looked for,
// and when there is one the window is built anew on the first drive, tested
// as Refresh tests the drive it shows. Without one nothing happens.
LoopStep refreshWithoutDrives(MainWindow& window) {
    drives::DrivesState& drives = window.app.drives();
    drives::RediscoverDrives(drives);
    window.app.state().DriveList = drives.DriveList.value_or(std::string());
    if (trimBlanks(window.app.state().DriveList).empty())
        return LoopStep::Continue;
    drives.RecheckDriveIndex = 0;
    drives::RecheckDrive(drives);
    saveBoxesAndClose(window, "");
    return LoopStep::Rebuild;
}

// Refresh (control 11): re-check the drive in the drive box and build anew,
// also when nothing has changed. An empty drive box does nothing unless a
// drive has been plugged in since.
LoopStep refresh(MainWindow& window) {
    const std::string driveText = gui::controlText(kMainWindow, kDriveBox);
    const std::string& driveList = window.app.state().DriveList;
    if (trimBlanks(driveList).empty())
        return refreshWithoutDrives(window);
    if (driveText.empty())
        return LoopStep::Continue;
    const std::string root = driveText + "\\";
    const std::optional<int> index = driveIndexInList(driveText, driveList);
    if (!index)
        return LoopStep::Continue;
    drives::DrivesState& drives = window.app.drives();
    drives.RecheckDriveIndex = *index;
    drives::RecheckDrive(drives);
    // Drives plugged in since show in the new window; one pulled out leaves.
    drives::RediscoverDrives(drives);
    window.app.state().DriveList = drives.DriveList.value_or(std::string());
    saveBoxesAndClose(window, root);
    return LoopStep::Rebuild;
}

// Settings (control 12): the dialog for the drive the list shows, which
// need not be the one in the drive box, with the main window disabled.
void showSettings(MainWindow& window) {
    gui::disableWindow(kMainWindow);
    const AppState& app = window.app.state();
    drives::ShowUnitMappingDialog(window.app.drives(), window.state.CurrentDriveRoot,
                                  app.UiLanguage, app.LookMode);
    gui::enableWindow(kMainWindow);
    gui::setForegroundWindow(kMainWindow);
}

void openSelectedTracks(MainWindow& window) {
    drives::TrackList list;
    list.window = kMainWindow;
    list.control = kTrackList;
    list.sources = window.app.drives().cdAudio.driveSources();
    list.desktopOpener = window.desktopOpener;
    drives::OpenSelectedTracks(list, window.state.CurrentDriveRoot);
}

// The drive box filled from DriveList, the no-disc picture (hidden), and the
// track list of the drive the box shows.
void createDriveBoxAndTrackList(MainWindow& window) {
    MainWindowState& state = window.state;
    const AppState& app = window.app.state();
    gui::createDropDownList(kMainWindow, kDriveBox, kDriveBoxPlace);
    const std::string firstRoot = fillDriveBox(app.DriveList);
    gui::selectDropDownItem(
        kMainWindow, kDriveBox,
        withoutBackslash(state.LastDrive.empty() ? std::string_view(firstRoot) : state.LastDrive));

    gui::createPicture(kMainWindow, kNoDiscPicture, kListPlace, app.noDiscImage);
    gui::hideControl(kMainWindow, kNoDiscPicture);

    // The first root of DriveList. Cutting DriveList to four characters
    // finds it only while DriveList still holds its blanks, that is at
    // the first build; the root the drive box took last is the same
    // root at every build.
    state.CurrentDriveRoot = state.LastDrive.empty() ? firstRoot : state.LastDrive;
    createTrackList(window);
    state.LastDrive.clear();
    for (const int column : {0, 2, 3})
        gui::setListColumnWidth(kMainWindow, kTrackList, column, kListColumnWidth);
    gui::removeListColumn(kMainWindow, kTrackList, kSizeColumn);
}

void createGroupsAndLabels(int language) {
    gui::createGroupBox(kMainWindow, kDriveGroup, kDriveGroupPlace, "");
    gui::createGroupBox(kMainWindow, kFormatGroup, kFormatGroupPlace, "");
    gui::createGroupBox(kMainWindow, kBitRateGroup, kBitRateGroupPlace, "");
    gui::createStaticText(kMainWindow, kDriveLabel, kDriveLabelPlace,
                          text(TextId::DriveLabel, language));
    gui::createStaticText(kMainWindow, kFormatLabel, kFormatLabelPlace,
                          text(TextId::FormatLabel, language));
    gui::createStaticText(kMainWindow, kBitRateLabel, kBitRateLabelPlace,
                          text(TextId::BitRateLabel, language));
}

// The no-disc picture in place of the list when discovery found no disc,
// the drive has no tracks, or there is no drive at all.
void showNoDiscWhereNoTracks(MainWindowState& state, drives::DrivesState& drives, bool noDrive) {
    if (drives.NoDiscAtStart == 1 || drives.TrackCountText == "0" || noDrive) {
        state.NoDiscState = 1;
        gui::hideControl(kMainWindow, kTrackList);
        gui::showControl(kMainWindow, kNoDiscPicture);
    }
    // Both count for one build only: TrackCountText becomes a single blank.
    drives.TrackCountText.emplace(1, ' ');
    drives.NoDiscAtStart = 0;
}

void createButtons(int language) {
    gui::createPushButton(kMainWindow, kStartButton, kStartButtonPlace,
                          text(TextId::StartButton, language), gui::ButtonStyle::Default);
    gui::createImageButton(kMainWindow, kRefreshButton, kRefreshButtonPlace, kRefreshIcon);
    gui::createImageButton(kMainWindow, kSettingsButton, kSettingsButtonPlace, kSettingsIcon);
    addToolTips(language);
    addAccessibleNames(language);
}

} // namespace

BuildResult BuildMainWindow(MainWindow& window) {
    MainWindowState& state = window.state;
    AppState& app = window.app.state();
    drives::DrivesState& drives = window.app.drives();
    const int language = app.UiLanguage;

    state.AbortFlag = 0;
    const int height = windowHeight(app.LookMode, {kMainWindowHeight, kMainWindowXpHeight});
    state.NoDiscState = 0;

    if (gui::windowExists(kMainWindow))
        gui::closeWindow(kMainWindow);

    const bool opened = gui::openWindow(kMainWindow, kMainWindowWidth, height,
                                        text(TextId::MainWindowTitle, language));
    // Without a CD drive DriveList is empty; the window then shows the
    // no-disc state, and the drive box stays empty.
    const bool noDrive = trimBlanks(app.DriveList).empty();
    if (opened) {
        gui::setToolWindowStyle(kMainWindow);
        gui::showWindow(kMainWindow);

        createDriveBoxAndTrackList(window);
        createGroupsAndLabels(language);
        gui::createDropDownList(kMainWindow, kFormatBox, kFormatBoxPlace);
        for (const FormatRow& format : kFormats)
            gui::addDropDownItem(kMainWindow, kFormatBox, -1, format.boxText);
    }

    // The format box keeps the default font when Tahoma cannot be made.
    [[maybe_unused]] const bool fontSet =
        gui::setControlFont(kMainWindow, kFormatBox, kFormatFont, kFormatFontPoints);
    gui::selectDropDownItem(kMainWindow, kFormatBox,
                            state.LastFormat.empty() ? kDefaultFormat : state.LastFormat);

    gui::createDropDownList(kMainWindow, kBitRateBox, kBitRateBoxPlace);

    showNoDiscWhereNoTracks(state, drives, noDrive);

    for (const char* bitRate : kBitRateItems)
        gui::addDropDownItem(kMainWindow, kBitRateBox, -1, bitRate);
    gui::selectDropDownItem(kMainWindow, kBitRateBox,
                            state.LastBitRate.empty() ? kDefaultBitRate : state.LastBitRate);
    state.LastBitRate.clear();

    createButtons(language);

    app.DriveList = withoutBlanks(app.DriveList);

    gui::setForegroundWindow(kMainWindow);
    return opened ? BuildResult::Opened : BuildResult::WindowFailed;
}

LoopStep runEventLoopPass(MainWindow& window) {
    // A disabled box keeps its selection, which is carried all the same.
    if (takesNoBitRate(gui::controlText(kMainWindow, kFormatBox)))
        gui::disableControl(kMainWindow, kBitRateBox);
    else
        gui::enableControl(kMainWindow, kBitRateBox);

    const gui::Event event = gui::waitEvent();
    if (event.window != kMainWindow)
        return LoopStep::Continue;
    if (event.kind == gui::EventKind::WindowClosed)
        return LoopStep::Shutdown;
    if (event.kind != gui::EventKind::Control)
        return LoopStep::Continue;

    switch (event.control) {
    case kTrackList:
        if (event.type == drives::kTrackListActivation)
            openSelectedTracks(window);
        return LoopStep::Continue;
    case kStartButton:
        if (window.StartRip && window.StartRip(window.app, window.state) == AfterStartRip::Rebuild)
            return LoopStep::Rebuild;
        return LoopStep::Continue;
    case kRefreshButton:
        return refresh(window);
    case kSettingsButton:
        showSettings(window);
        return LoopStep::Continue;
    default:
        // Choosing another drive in the drive box changes nothing until
        // Refresh.
        return LoopStep::Continue;
    }
}

MainWindowEnd runMainWindow(MainWindow& window) {
    if (BuildMainWindow(window) == BuildResult::WindowFailed)
        return MainWindowEnd::WindowFailed;
    for (;;) {
        switch (runEventLoopPass(window)) {
        case LoopStep::Continue:
            break;
        case LoopStep::Rebuild:
            if (BuildMainWindow(window) == BuildResult::WindowFailed)
                return MainWindowEnd::WindowFailed;
            break;
        case LoopStep::Shutdown:
            return MainWindowEnd::Closed;
        }
    }
}

StartupHooks guiStartupHooks(StartRipHook startRip) {
    StartupHooks hooks;
    hooks.initialiseToolkit = [] { platform::ensureGuiApplication(); };
    hooks.decodeButtonIcons = [] { decodeButtonIcons(); };
    hooks.decodeNoDiscImage = [](int image) { decodeNoDiscImage(image); };
    hooks.runMainWindow = [startRip = std::move(startRip)](App& app) {
        MainWindow window(app);
        window.StartRip = startRip;
        if (runMainWindow(window) == MainWindowEnd::WindowFailed) {
            std::fputs("velunor: the main window cannot be opened\n", stderr);
            app.setExitStatus(1);
        }
    };
    hooks.releaseToolkit = [] { gui::closeAllWindows(); };
    return hooks;
}

} // namespace velunor::app
