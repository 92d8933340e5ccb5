// What a simulated CD drive answers: the Linux CD-ROM and SCSI ioctls on its
// device node and the MMC commands that come through CDROM_SEND_PACKET,
// answered as an ATAPI CD-ROM drive and the sr driver answer them.
//
// The answers depend only on the drive's identity, the disc (if any) and the
// audio reader the caller supplies; timing and read faults live with the
// caller, which knows the session. Called from any thread, reentrant.
#ifndef VELUNOR_TESTS_SIMDRIVE_DRIVE_COMMANDS_H
#define VELUNOR_TESTS_SIMDRIVE_DRIVE_COMMANDS_H

#include "tests/simdrive/cue_sheet.h"
#include "tests/simdrive/drive_config.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace velunor::simdrive {

struct Sense {
    std::uint8_t key = 0;
    std::uint8_t asc = 0;
    std::uint8_t ascq = 0;
};

inline constexpr Sense kNoMedium{0x02, 0x3A, 0x00};
inline constexpr Sense kBecomingReady{0x02, 0x04, 0x01};
inline constexpr Sense kUnrecoveredReadError{0x03, 0x11, 0x00};
inline constexpr Sense kInvalidOperationCode{0x05, 0x20, 0x00};
inline constexpr Sense kLbaOutOfRange{0x05, 0x21, 0x00};
inline constexpr Sense kInvalidFieldInCdb{0x05, 0x24, 0x00};
inline constexpr Sense kIncompatibleMedium{0x05, 0x30, 0x02};
inline constexpr Sense kIllegalModeForTrack{0x05, 0x64, 0x00};

struct Disc {
    CueSheet sheet;
    std::int32_t leadOut = 0; // LSN just past the last sector

    // The track holding lsn; nullptr outside the tracks.
    const CueTrack* trackAt(std::int32_t lsn) const;
};

enum class Tray { Closed, Open };

// Reads count raw CD-DA sectors from lsn into out (count * 2352 bytes), with
// the drive's faults and delays; a sense on failure. The range lies within
// the disc's audio.
using AudioReader =
    std::function<std::optional<Sense>(std::int32_t lsn, std::int32_t count, std::uint8_t* out)>;
// Reads one data sector's raw 2352 bytes.
using RawReader = std::function<bool(std::int32_t lsn, std::uint8_t* out)>;

struct DriveView {
    const DriveConfig& config;
    const Disc* disc; // nullptr: no disc
    Tray tray;
    // Whether the medium changed since this process last asked by GET EVENT
    // STATUS NOTIFICATION; the caller resets its mark when this is read.
    bool mediaEventPending = false;
    // The disc is in but still spinning up: commands that need it answer
    // "not ready, becoming ready", CDROM_DRIVE_STATUS CDS_DRIVE_NOT_READY.
    bool becomingReady = false;
};

// The SCSI address of a simulated drive, "N:0:0:0" for srN: each drive on
// its own host adapter, as SATA drives appear.
struct ScsiAddress {
    int host, channel, target, lun;
};
ScsiAddress scsiAddress(const DriveConfig& config);

// Runs one MMC command. On success returns nullopt and the number of bytes
// written to buffer in transferred; otherwise the sense a drive would give.
std::optional<Sense> runPacket(const DriveView& drive, const std::uint8_t (&cdb)[12],
                               std::uint8_t* buffer, std::size_t bufferBytes,
                               const AudioReader& readAudio, const RawReader& readRaw,
                               std::size_t& transferred);

// Fixed-format sense data as a drive returns it (18 bytes).
void writeSense(const Sense& sense, std::uint8_t* out, std::size_t bytes);

struct IoctlResult {
    int value = 0; // the ioctl's return value when error is 0
    int error = 0; // errno, with the ioctl returning -1
};

// The CD-ROM and SCSI ioctls other than CDROM_SEND_PACKET and
// CDROM_MEDIA_CHANGED, which need the session. Unknown requests give ENOTTY
// as for any block device.
IoctlResult runIoctl(const DriveView& drive, unsigned long request, void* argument);

// "CDROMREADTOCENTRY" for 0x5306; nullptr for requests not named here. For
// the trace.
const char* ioctlName(unsigned long request);

} // namespace velunor::simdrive

#endif
