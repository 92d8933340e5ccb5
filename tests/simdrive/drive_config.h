// The simulated drives that VELUNOR_SIMULATED_DRIVES describes, and when
// their discs come and go.
//
// The text is a list separated by ';', each item "srN=SHEET" followed by
// comma-separated options (sector numbers are LSNs, ranges inclusive):
//   vendor=TEXT, model=TEXT, rev=TEXT   the inquiry strings (and sysfs texts)
//   speed=X             reads take as long as at X times audio speed
//   spinup=MS           the disc spins up for MS once it arrives (at the
//                       session's first open, or its insert), answering
//                       "becoming ready" meanwhile as the kernel passes it
//                       on; and the drive spins down between programs, so
//                       the first read after an open or an insert takes MS
//                       longer
//   slow=FIRST-LAST:MS  each sector of the range read takes MS more
//   flaky=FIRST-LAST:K  reads touching the range fail the first K times
//   bad=FIRST-LAST      reads touching the range always fail
//   jitter=SEED:PERCENT that share of reads come back displaced by a few
//                       whole stereo samples; the capabilities page then says
//                       the CD-DA stream is not accurate
//   claims-accurate-stream the capabilities page says the CD-DA stream is
//                       accurate even with jitter=, as some drives claim
//   hang=FIRST-LAST     a read touching the range never returns
//   stuck=FIRST-LAST:SECONDS a read touching the range waits SECONDS in the
//                       kernel, where no signal ends it, then fails
//   corrupt=FIRST-LAST:SEED reads of the range return wrong samples without
//                       an error, differently on each read
//   misprint=FIRST-LAST:SEED reads of the range return wrong samples without
//                       an error, the same on every read (a fault pressed
//                       into the disc, or a drive that misreads it alike)
//   cache=SECTORS       the drive keeps the last SECTORS audio sectors it
//                       read and answers a read of them at once, faultless
//   offset=N            a read of sector s returns the disc's samples from
//                       s*588 - N on (signed, in stereo samples), as a drive
//                       whose read-offset correction is +N; samples beyond
//                       the disc's edges are silence
//   eject=MS, insert=MS the disc leaves, or arrives, MS after the first open
//   host=H:C:T:L        the drive's SCSI address (default N:0:0:0)
//   appear=MS, vanish=MS the whole drive (device node and sysfs entry) is
//                       plugged in, or pulled out, MS after the session's
//                       first open of any of its drives
//   denied              opening the device fails with EACCES
// An empty SHEET is a drive without a disc. slow, flaky, bad, hang, stuck
// corrupt and misprint may be given more than once.
//
// Pure functions: no file is read here, so the parser runs in tests as it
// runs in the preloaded library.
#ifndef VELUNOR_TESTS_SIMDRIVE_DRIVE_CONFIG_H
#define VELUNOR_TESTS_SIMDRIVE_DRIVE_CONFIG_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velunor::simdrive {

inline constexpr const char* kDrivesVariable = "VELUNOR_SIMULATED_DRIVES";
// The file that carries state between the processes of one session; see
// session_state.h.
inline constexpr const char* kStateVariable = "VELUNOR_SIMULATED_DRIVES_STATE";
// A file in which the drives keep the number of sectors they have read
// from the disc, summed over every process of the session that loads the
// library; reads the cache answers and reads that fail are not counted.
inline constexpr const char* kReadsVariable = "VELUNOR_SIMULATED_READS";

// At most this many drives and this many flaky ranges a drive: the session
// file has a fixed layout.
inline constexpr std::size_t kMaxDrives = 16;
inline constexpr std::size_t kMaxFlakyRanges = 8;

struct SectorRange {
    std::int32_t first = 0;
    std::int32_t last = 0;

    bool touches(std::int32_t begin, std::int32_t count) const {
        return begin <= last && begin + count - 1 >= first;
    }
    bool operator==(const SectorRange&) const = default;
};

struct SlowRange {
    SectorRange range;
    std::uint32_t extraMs = 0;
};

struct FlakyRange {
    SectorRange range;
    std::uint32_t failures = 0;
};

struct StuckRange {
    SectorRange range;
    std::uint32_t seconds = 0;
};

struct CorruptRange {
    SectorRange range;
    std::uint64_t seed = 0;
};

struct Jitter {
    std::uint64_t seed = 0;
    double percent = 0;
};

struct DriveConfig {
    int index = 0;     // N of srN
    std::string sheet; // empty: no disc
    std::string vendor = "VELUNOR";
    std::string model = "SIMULATED DRIVE";
    std::string revision = "1.00";
    std::optional<double> speed;
    std::uint32_t spinupMs = 0;
    std::vector<SlowRange> slow;
    std::vector<FlakyRange> flaky;
    std::vector<SectorRange> bad;
    std::optional<Jitter> jitter;
    std::vector<SectorRange> hang;
    std::vector<StuckRange> stuck;
    std::vector<CorruptRange> corrupt;
    std::vector<CorruptRange> misprint;
    std::uint32_t cacheSectors = 0;
    std::int32_t readOffset = 0; // stereo samples; positive reads earlier samples
    std::optional<std::uint32_t> ejectMs;
    std::optional<std::uint32_t> insertMs;
    bool denied = false;
    bool claimsAccurateStream = false;
    std::optional<std::array<int, 4>> host; // host, channel, target, LUN
    std::optional<std::uint32_t> appearMs;
    std::optional<std::uint32_t> vanishMs;

    std::string deviceName() const { return "sr" + std::to_string(index); }
};

struct ParsedDrives {
    std::vector<DriveConfig> drives;
    std::vector<std::string> errors; // one line each; the item is left out
};

ParsedDrives parseDrives(std::string_view text);

// The same text with each relative sheet path made absolute against folder,
// so that child programs started in another working directory (the
// extractor runs in its own) find the same images.
std::string withAbsoluteSheets(std::string_view text, const std::string& folder);

// Whether the drive holds a disc elapsedMs after the first open of the
// session (nullopt: not yet opened), and how many eject or insert events have
// passed by then, which tells a media change.
struct DiscPresence {
    bool present = false;
    int events = 0;
};
DiscPresence discPresence(const DriveConfig& drive, std::optional<std::int64_t> elapsedMs);

// Whether the drive is plugged in elapsedMs after the session's first open
// of any drive (nullopt: none opened yet): from appear= on, until vanish=.
bool driveAttached(const DriveConfig& drive, std::optional<std::int64_t> elapsedMs);

// How much longer the disc present elapsedMs after the first open goes on
// spinning up: spinupMs from its arrival (the first open, or its insert), 0
// without spinup=, before the first open and with no disc in.
std::int64_t spinUpLeftMs(const DriveConfig& drive, std::optional<std::int64_t> elapsedMs);

// How long an ioctl that the sr driver sends through its own retry loop
// takes while the drive is becoming ready for leftMs more: the driver asks
// again every 2 s, up to ten times. nullopt when the drive is still not
// ready after the last try (the ioctl then fails with ENOMEDIUM), with how
// long the tries took in waitedMs.
inline constexpr std::int64_t kBecomingReadyRetryMs = 2000;
inline constexpr int kBecomingReadyRetries = 10;
struct RetriedWait {
    std::int64_t waitMs = 0; // how long the driver sleeps in all
    bool ready = true;       // whether the drive answered in the end
};
RetriedWait srDriverRetries(std::int64_t leftMs);

} // namespace velunor::simdrive

#endif
