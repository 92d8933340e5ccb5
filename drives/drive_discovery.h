// Finding the CD drives, telling whether a drive holds an audio CD, and
// measuring a track. Each operation reads and writes the values of
// DrivesState; all of them run on the main thread and block it while the
// drives answer.
#ifndef VELUNOR_DRIVES_DRIVE_DISCOVERY_H
#define VELUNOR_DRIVES_DRIVE_DISCOVERY_H

#include "drives/drive_state.h"

#include <chrono>

namespace velunor::drives {

// The probe makes this many attempts, this far apart, before it gives up.
inline constexpr int kProbeAttempts = 51;
inline constexpr std::chrono::milliseconds kProbePause{40};

// Builds the drive table and writes DriveList and UnitMap, and NoDiscAtStart
// from an audio-CD test of the first drive. Without any CD drive it shows the
// no-drive message in `UiLanguage` (1 German, else English), writes "" to
// DriveList and leaves the rest unwritten. Called once, before any window
// exists.
void DiscoverDrives(DrivesState& drives, int UiLanguage);

// Looks for drives plugged in or pulled out since the last look and writes
// DriveList and UnitMap anew (CdAudioService::RescanDrives says how letters
// are kept); "" and no entry when no drive is left. Shows no message and
// leaves NoDiscAtStart alone. Called after each re-check, so that a rebuild
// shows the drives as they are.
void RediscoverDrives(DrivesState& drives);

// Tests the drive of RecheckDriveIndex again and writes TrackCountText: its
// track count, or "0" when its root lists no track entry. Stops audio
// playback on the drive.
void RecheckDrive(DrivesState& drives);

// Measures track `track` (1-based) of the drive with discovery index `unit`
// and writes the length in seconds to ProbedTrackLength. A drive that does
// not answer is asked 51 times, 40 ms apart, after which the value is left as
// it was; nothing is reported.
void ProbeTrackLength(DrivesState& drives, int unit, int track);

} // namespace velunor::drives

#endif
