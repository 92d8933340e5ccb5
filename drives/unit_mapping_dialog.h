// The Settings dialog (window 20): the user picks the unit number the track
// extractor is to receive for the drive on show, out of the discovery
// indexes, and confirms with OK.
#ifndef VELUNOR_DRIVES_UNIT_MAPPING_DIALOG_H
#define VELUNOR_DRIVES_UNIT_MAPPING_DIALOG_H

#include "drives/drive_state.h"
#include "platform/gui/gui.h"

#include <string_view>

namespace velunor::drives {

inline constexpr platform::gui::WindowNumber kUnitMappingWindow = 20;
inline constexpr platform::gui::ControlNumber kUnitFrame = 21;
inline constexpr platform::gui::ControlNumber kUnitDriveLabel = 22;
inline constexpr platform::gui::ControlNumber kUnitBox = 23;
inline constexpr platform::gui::ControlNumber kUnitOkButton = 24;

// Builds window 20 for the drive `currentDriveRoot` (D:\), with the items
// of UnitMap's last characters and the drive's own discovery index
// preselected, and waits for events in a loop of its own until the user
// closes it or presses OK. OK appends the root, a blank and the selected
// item's text ("" without a selection) to UnitOverrides; the close box
// appends nothing. Every other event is passed over. `uiLanguage` picks the
// title, `lookMode` the height.
//
// Main thread; the caller disables the main window around the call. When
// window 20 cannot be opened it returns at once and appends nothing.
void ShowUnitMappingDialog(DrivesState& drives, std::string_view currentDriveRoot, int uiLanguage,
                           int lookMode);

} // namespace velunor::drives

#endif
