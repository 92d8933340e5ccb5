// The track list: a file-list view of the root of the drive on show, one row
// per track entry (Track01.cda, ...), so that row r stands for track r + 1.
// The user selects the rows of the tracks wanted; Start takes them, and the
// list's activation (a double-click or Enter) opens them with the shell.
//
// Main thread only, like the GUI layer under it.
#ifndef VELUNOR_DRIVES_TRACK_LIST_VIEW_H
#define VELUNOR_DRIVES_TRACK_LIST_VIEW_H

#include "platform/cd/cd_devices.h"
#include "platform/gui/gui.h"
#include "platform/gui/shell.h"

#include <optional>
#include <string>
#include <string_view>

namespace velunor::drives {

// Row states as the list reports them: a file row, any other row, and the
// flag added while a row is selected. Start and the activation act on
// selected file rows (5) only.
inline constexpr int kFileRow = platform::gui::kListRowFile;
inline constexpr int kOtherRow = platform::gui::kListRowOther;
inline constexpr int kSelectedRowFlag = platform::gui::kListRowSelected;
inline constexpr int kSelectedFileRow = kFileRow + kSelectedRowFlag;

// The event type of the list's activation; every other type is ignored.
inline constexpr platform::gui::ControlEventType kTrackListActivation =
    platform::gui::ControlEventType::Activate;

// Where a track list lives, and how it reaches drives and the desktop.
struct TrackList {
    platform::gui::WindowNumber window = 0;
    platform::gui::ControlNumber control = 0;
    // The drives as discovery found them, so that letters agree.
    platform::OpticalDriveSources sources;
    // How the shell's open action hands a location to the desktop; tests
    // put their own here to see what would be opened.
    platform::DesktopOpener desktopOpener = platform::openWithDesktop;
    // The type text of a track entry in the interface's language, shown when
    // the desktop's MIME database does not know *.cda; empty: the desktop's
    // own words only.
    std::string trackTypeText;
};

// Creates the list at `place` for `directory` (a drive root such as D:\),
// filled with its entries and with its four starting columns (name, size,
// type, date modified); it refills itself when the disc changes.
void createTrackList(const TrackList& list, platform::gui::Rect place, std::string_view directory);

// What the shell's open action hands the desktop for a track entry of a
// drive root (D:\\Track01.cda, the separator may be doubled), so that a
// media player can play it:
// - an image drive: the image's sheet (the .cue, .toc or .nrg file), which
//   players open as the whole disc;
// - a real drive: the track as GIO's CD audio location names it,
//   cdda://sr0/Track%201.wav, which a GNOME desktop's players and file
//   manager read as that one track.
// nullopt for every path that is no track entry of a drive root; such paths
// are opened as themselves.
std::optional<std::string> playableTrackLocation(std::string_view path,
                                                 const platform::OpticalDriveSources& sources);

// The activation of the list. For each row in order: the path is
// `currentDriveRoot` + "\" + the row's name; a row whose file cannot be
// opened for reading is passed over; a selected file row (state 5) is
// opened with the shell's open action, and its result is not looked at.
// Rows that lead to the same location (the tracks of an image drive all
// open as the image's sheet) open it once. Shows nothing and changes
// nothing in the list.
void OpenSelectedTracks(const TrackList& list, std::string_view currentDriveRoot);

} // namespace velunor::drives

#endif
