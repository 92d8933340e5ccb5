// The CD audio service: a table of the machine's CD drives, a selected drive,
// and the few questions the program asks about the disc in it. It stands on
// the platform's CD layer; the operations keep the names the rest of the
// program knows them by.
//
// Main thread only, like everything that uses it. A failure never leaves the
// service: a drive that cannot answer reports 0.
#ifndef VELUNOR_DRIVES_CD_AUDIO_SERVICE_H
#define VELUNOR_DRIVES_CD_AUDIO_SERVICE_H

#include "platform/cd/cd_audio.h"
#include "platform/cd/cd_devices.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace velunor::drives {

class CdAudioService {
  public:
    // The table holds at most this many drives, so that a discovery index is
    // a single digit.
    static constexpr std::size_t kMaxDrives = 10;

    // Drives as this machine and process have them, read when OpenAllDrives
    // runs.
    CdAudioService() = default;
    // Drives from the given sources, for tests.
    explicit CdAudioService(platform::OpticalDriveSources sources);

    // Forgets the table and the selection, then tries every logical drive
    // root in order: each one that opens as a CD device becomes the next
    // entry. Returns the number of entries, 0 when there is no CD drive. The
    // letters the drives get here stay theirs for the life of the service.
    int OpenAllDrives();

    // Looks for drives plugged in or pulled out since, and builds the table
    // anew, as OpenAllDrives does, without the selection. The drives listed
    // keep their letters; a new one takes the lowest free letter; one
    // pulled out stays (as a drive without a disc) until the next rescan
    // finds it still gone, and then gives its letter up.
    int RescanDrives();

    // The device or image path of each entry, in table order.
    std::vector<std::string> DrivePaths() const;

    // Selects entry `index`; an index outside the table keeps the selection
    // as it was.
    void SelectDrive(int index);

    // The selected drive's root (D:\), "" before any selection.
    std::string SelectedRoot() const;

    // The number of tracks on the disc in the selected drive, data tracks
    // included; 0 without a selection, without a disc, when the drive is not
    // ready or the disc cannot be read.
    int TrackCount() const;

    // The length of `track` in whole seconds: from 0:00 for track 1 (or less)
    // and from the track's own start otherwise, to the next track's start or,
    // for the last track, to the disc's total length, minutes and seconds
    // taken before subtracting. 0 when the positions cannot be read.
    int TrackSeconds(int track) const;

    // What the disc in the selected drive says about itself (CD-Text, ISRCs,
    // catalogue number, disc ID); nullopt without a selection or a readable
    // disc.
    std::optional<platform::DiscFacts> ReadDiscFacts() const;

    // Stops audio playback on the selected drive, if any.
    void StopDrive() const;

    // The CD device of the selected drive; nullopt without a selection.
    std::optional<platform::CdDevice> SelectedDevice() const;

    // The sources the last OpenAllDrives read, so that the drive roots are
    // listed with the same letters.
    const platform::OpticalDriveSources& driveSources() const { return openedSources_; }

  private:
    struct Entry {
        platform::CdDevice device;
        std::string root;
    };

    const Entry* selected() const;
    int fillTable();

    std::optional<platform::OpticalDriveSources> sources_;
    platform::OpticalDriveSources openedSources_;
    platform::DriveLetters letters_;
    std::vector<Entry> table_;
    std::optional<std::size_t> selection_;
};

} // namespace velunor::drives

#endif
