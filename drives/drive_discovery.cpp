#include "drives/drive_discovery.h"

#include "base/texts.h"
#include "drives/track_entry.h"
#include "platform/cd/drive_roots.h"
#include "platform/gui/message_box.h"

#include <algorithm>
#include <thread>

namespace velunor::drives {
namespace {

// Whether the root lists a track entry. The whole listing is read even after
// a match; a root that cannot be listed has none.
bool listsTrackEntry(const CdAudioService& service, const std::string& root) {
    const auto entries = platform::listDirectory(root, service.driveSources());
    return std::any_of(entries.begin(), entries.end(), [](const platform::DirectoryEntry& entry) {
        return isTrackEntryName(entry.name);
    });
}

// The start-up test of the selected drive: an empty drive is not listed at
// all.
bool holdsAudioCd(const CdAudioService& service) {
    if (service.TrackCount() == 0)
        return false;
    return listsTrackEntry(service, service.SelectedRoot());
}

void showNoDriveMessage(const DrivesState& drives, int uiLanguage) {
    const char* caption = base::text(base::TextId::ErrorCaption, uiLanguage);
    const char* message = base::text(base::TextId::NoDriveMessage, uiLanguage);
    if (drives.showErrorMessage)
        drives.showErrorMessage(caption, message);
    else
        platform::showErrorMessage(caption, message);
}

// DriveList and UnitMap from the drive table; the first drive is tested when
// `testFirst` is there.
void writeDriveList(DrivesState& drives, int count, std::optional<int>* testFirst) {
    CdAudioService& service = drives.cdAudio;
    std::string driveList;
    std::vector<std::string> unitMap;
    for (int i = 0; i < count; ++i) {
        service.SelectDrive(i);
        // Only the first drive is tested now; the others when the user
        // chooses one and presses Refresh.
        if (i == 0 && testFirst)
            *testFirst = holdsAudioCd(service) ? 0 : 1;
        unitMap.push_back(service.SelectedRoot() + " " + std::to_string(i));
        driveList += " " + service.SelectedRoot();
    }
    drives.UnitMap = std::move(unitMap);
    drives.DriveList = std::move(driveList);
}

} // namespace

void DiscoverDrives(DrivesState& drives, int UiLanguage) {
    CdAudioService& service = drives.cdAudio;
    const int count = service.OpenAllDrives();
    if (count == 0) {
        showNoDriveMessage(drives, UiLanguage);
        drives.DriveList = "";
        return;
    }
    writeDriveList(drives, count, &drives.NoDiscAtStart);
}

void RediscoverDrives(DrivesState& drives) {
    writeDriveList(drives, drives.cdAudio.RescanDrives(), nullptr);
}

void RecheckDrive(DrivesState& drives) {
    CdAudioService& service = drives.cdAudio;
    // Without an index the drive selected before is tested again, as with an
    // index outside the table.
    if (drives.RecheckDriveIndex)
        service.SelectDrive(*drives.RecheckDriveIndex);
    const int trackCount = service.TrackCount();
    // Here the root is listed even when the count is 0.
    const bool found = listsTrackEntry(service, service.SelectedRoot());
    service.StopDrive();
    drives.TrackCountText = found ? std::to_string(trackCount) : "0";
}

void ProbeTrackLength(DrivesState& drives, int unit, int track) {
    CdAudioService& service = drives.cdAudio;
    for (int attempt = 0; attempt < kProbeAttempts; ++attempt) {
        service.SelectDrive(unit);
        const int length = service.TrackSeconds(track);
        if (length > 0) {
            drives.ProbedTrackLength = length;
            return;
        }
        // The pause follows the last failed attempt too, so that a probe that
        // never succeeds takes its full 2.04 s.
        if (drives.pause)
            drives.pause(kProbePause);
        else
            std::this_thread::sleep_for(kProbePause);
    }
    // Nothing measured: ProbedTrackLength keeps the length of an earlier
    // track, and the caller goes on with that.
}

} // namespace velunor::drives
