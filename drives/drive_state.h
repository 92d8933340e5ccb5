// The values of the drives subsystem. They live as long as the program,
// belong to the main thread, and are handed to the operations of
// drive_discovery.h by reference: a caller writes an input value, calls, and
// reads an output value.
#ifndef VELUNOR_DRIVES_DRIVE_STATE_H
#define VELUNOR_DRIVES_DRIVE_STATE_H

#include "drives/cd_audio_service.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velunor::drives {

struct DrivesState {
    // Every CD drive root, each after one blank, in discovery order
    // (" D:\ E:\"); "" when no CD drive was found.
    std::optional<std::string> DriveList;
    // One entry per CD drive in discovery order: the root, a blank and the
    // discovery index ("D:\ 0").
    std::vector<std::string> UnitMap;
    // The user's choices of unit number ("D:\ 1", or "D:\ " for none), only
    // ever appended; the last entry for a drive counts.
    std::vector<std::string> UnitOverrides;
    // 1 when the first CD drive held no audio CD at start-up, 0 when it did;
    // never written when there is no CD drive.
    std::optional<int> NoDiscAtStart;
    // The discovery index RecheckDrive tests.
    std::optional<int> RecheckDriveIndex;
    // What RecheckDrive found: the track count in decimal, or "0" when the
    // root lists no track entry.
    std::optional<std::string> TrackCountText;
    // The length in seconds of the last track that ProbeTrackLength could
    // measure; always above 0.
    std::optional<int> ProbedTrackLength;

    CdAudioService cdAudio;

    // How DiscoverDrives shows the no-drive message (caption and text,
    // Latin-1); empty means the platform's message box. Tests put their own
    // here to see what would be shown.
    std::function<void(std::string_view caption, std::string_view text)> showErrorMessage;
    // The probe's pause between attempts; empty means really sleeping. Tests
    // put their own here to count attempts without waiting.
    std::function<void(std::chrono::milliseconds)> pause;
};

} // namespace velunor::drives

#endif
