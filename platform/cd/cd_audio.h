// The CD layer: the logical drive roots the program sees (C:\, then one letter
// per optical drive from D:\ on) and the CD device behind an optical letter,
// read through libcdio.
//
// A device is never held open: every query opens the drive or image afresh,
// so a disc put in, taken out or changed shows at the next query, and an
// image drive whose file is absent is simply a drive without a disc.
// Everything here may be called from any thread; nothing is shared between
// calls but libcdio's log handler, which is set once.
#ifndef VELUNOR_PLATFORM_CD_AUDIO_H
#define VELUNOR_PLATFORM_CD_AUDIO_H

#include "platform/cd/cd_devices.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velunor::platform {

// The root file system's root. It is a logical drive but never a CD drive.
inline constexpr std::string_view kSystemDriveRoot = "C:\\";

// The letter of the first optical drive; the others follow up to Z:.
inline constexpr char kFirstOpticalLetter = 'D';

// A root as the program sees it, with the optical drive behind it. C:\ has
// none.
struct LogicalDrive {
    std::string root;
    std::optional<OpticalDrive> optical;
};

// "D:\" for letter index 0, "E:\" for 1, up to "Z:\"; `index` is below
// kMaxOpticalDrives.
std::string opticalDriveRoot(std::size_t index);

// C:\ first, then one root per lettered optical drive in letter order
// (letteredOpticalDrives).
std::vector<LogicalDrive> listLogicalDrives(const OpticalDriveSources& sources);
std::vector<LogicalDrive> listLogicalDrives();

// The frames of the lead-in that precede LSN 0: absolute positions are LSN
// plus this.
inline constexpr std::int32_t kLeadInFrames = 150;
inline constexpr std::int32_t kFramesPerSecond = 75;

// A position or length in minutes, seconds and frames (75 frames a second).
struct Msf {
    int minutes = 0;
    int seconds = 0;
    int frames = 0;

    friend bool operator==(const Msf&, const Msf&) = default;
};

// 4*60*75 + 32*75 + 50 frames -> 4:32:50; negative counts give 0:00:00.
Msf msfFromFrames(std::int32_t frames);

enum class TrackFormat { Audio, Data };

struct TocTrack {
    int number = 0;
    std::int32_t lsn = 0;
    TrackFormat format = TrackFormat::Audio;
};

// A disc's table of contents, tracks in disc order. Every track counts, data
// tracks included.
struct DiscToc {
    std::vector<TocTrack> tracks;
    std::int32_t leadOutLsn = 0;

    // nullptr when the disc has no track of that number.
    const TocTrack* findTrack(int number) const;
    // The absolute position of a track's start (track 1 usually at 0:02:00);
    // nullopt when the disc has no track of that number.
    std::optional<Msf> trackPosition(int number) const;
    // The disc's total length: the lead-out's absolute position.
    Msf length() const;
};

// What a disc says about itself besides its table of contents. Texts are
// UTF-8 and empty where the disc says nothing: no stand-in ever fills a gap.
struct CdText {
    std::string title;
    std::string performer;
};

struct DiscTrackFacts {
    int number = 0;
    CdText text;
    std::string isrc;  // the track's ISRC, 12 characters; "" when it has none
    bool audio = true; // false for a data track (an Enhanced CD's last)
};

struct DiscFacts {
    CdText album;                       // the disc's own CD-Text
    std::string catalogNumber;          // the media catalogue number (UPC/EAN), "" when none
    std::string discId;                 // MusicBrainz disc ID of the table of contents
    std::vector<DiscTrackFacts> tracks; // every track of the table of contents, disc order
};

enum class EntryKind { File, Directory };

// One entry of a directory listing, on a disc or in the file system.
struct DirectoryEntry {
    std::string name;
    EntryKind kind = EntryKind::File;
    std::uint64_t size = 0;
    std::chrono::system_clock::time_point modified;
};

// The CD device behind an optical drive letter.
class CdDevice {
  public:
    explicit CdDevice(OpticalDrive drive);

    const OpticalDrive& drive() const { return drive_; }

    // The disc's table of contents; nullopt when there is no disc, the drive
    // is not ready or the image cannot be read.
    std::optional<DiscToc> readToc() const;

    // Track numbers, CD-Text, ISRCs, the catalogue number and the disc ID;
    // nullopt when the table of contents cannot be read. Every other fact
    // that cannot be read, or not decoded with certainty, is left empty.
    // CD-Text is the first language block's, decoded from the character
    // code the disc declares; an image's cue or toc sheet may be Latin-1 or
    // UTF-8 (utf8FromLatin1OrUtf8 in text_encoding.h tells them apart). On a
    // real drive this asks the drive for its CD-Text (READ TOC/PMA/ATIP
    // format 5, parsed as cd_text_packs.h says), each track's ISRC (READ
    // SUB-CHANNEL) and the catalogue number (the kernel's CDROM_GET_MCN).
    std::optional<DiscFacts> readDiscFacts() const;

    // The entries of the ISO 9660 root of the disc, without "." and "..", as
    // Windows names them (no ";1" version suffix); nullopt when the disc has
    // no readable ISO 9660 file system.
    std::optional<std::vector<DirectoryEntry>> readDataRoot() const;

    // Stops audio playback on a real drive if it is playing or paused. An
    // image never plays, so this does nothing there. Failures are ignored:
    // there is nothing to stop on a drive that does not answer.
    void stopAudio() const;

    // `count` audio sectors from `lsn` on, 2352 bytes each, as the drive
    // returns them (uncorrected for its read offset) or as the image holds
    // them, read straight through without retries; nullopt when any of them
    // cannot be read (a sector beyond the disc's end among them).
    std::optional<std::vector<std::uint8_t>> readAudioSectors(std::int32_t lsn,
                                                              std::uint32_t count) const;

  private:
    OpticalDrive drive_;
};

// The device behind `drive`; nullopt for a root that is no CD drive (C:\).
// Every optical letter opens, with or without a disc in it.
std::optional<CdDevice> openCdDevice(const LogicalDrive& drive);

} // namespace velunor::platform

#endif
