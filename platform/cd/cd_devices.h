// The machine's optical drives: real /dev/sr* devices in kernel order first,
// then the disc images named in VELUNOR_CD_IMAGES in list order. A fresh
// listing gives them the letters D: onwards in that order; a running program
// keeps the letters it has handed out while drives come and go (DriveLetters).
// The CD-DA library numbers its units by the program's drives in letter
// order, which the program hands to its extractor (VELUNOR_CD_UNITS), so that
// a unit names a device, never a place in an order computed apart.
//
// Safe to call from any thread; it only reads sysfs and the environment.
#ifndef VELUNOR_PLATFORM_CD_DEVICES_H
#define VELUNOR_PLATFORM_CD_DEVICES_H

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velunor::platform {

enum class OpticalKind { Device, Image };

struct ScsiAddress {
    int host = 0;
    int channel = 0;
    int target = 0;
    int lun = 0;

    friend bool operator==(const ScsiAddress&, const ScsiAddress&) = default;
};

struct OpticalDrive {
    OpticalKind kind = OpticalKind::Device;
    // The block device (/dev/sr0) or the absolute path of the image's sheet
    // (.cue, .toc or .nrg). An image path whose file is absent is a drive
    // with no disc in it.
    std::string path;
    ScsiAddress address;
    std::string vendor;
    std::string product;
    std::string revision;
};

// Drive letters run from D: to Z:.
inline constexpr std::size_t kMaxOpticalDrives = 23;

// The environment variable naming disc images that act as drives: a
// colon-separated list of cue, toc or nrg files.
inline constexpr const char* kCdImagesVariable = "VELUNOR_CD_IMAGES";

// The environment variable through which the program hands its extractor
// the drives it offers as CD units: their device and image paths in letter
// order, separated by colons.
inline constexpr const char* kCdUnitsVariable = "VELUNOR_CD_UNITS";

// Where the list is read from; tests point these at a made-up sysfs tree.
struct OpticalDriveSources {
    std::filesystem::path sysClassBlock = "/sys/class/block";
    std::filesystem::path devDirectory = "/dev";
    std::string imageList; // the value of VELUNOR_CD_IMAGES
    // The letters a running program has handed out: entry i is the path of
    // the drive of letter D: + i, "" a free letter. Without it a fresh
    // listing gives D:, E:, ... in order.
    std::optional<std::vector<std::string>> letters = std::nullopt;
};

// The sources of this machine and process.
OpticalDriveSources systemOpticalDriveSources();

// A fresh listing; the sources' letters play no part in it.
std::vector<OpticalDrive> listOpticalDrives(const OpticalDriveSources& sources);
std::vector<OpticalDrive> listOpticalDrives();

// An optical drive with its letter, 0 for D:.
struct LetteredDrive {
    std::size_t letter = 0;
    OpticalDrive drive;
};

// The drives that have letters, in letter order. Without letters in the
// sources: the fresh listing, D: onwards. With them: each lettered path as
// the listing has it, or, for a path the machine no longer has (a drive
// unplugged), a device of that path that cannot be opened; a drive of the
// listing without a letter is left out.
std::vector<LetteredDrive> letteredOpticalDrives(const OpticalDriveSources& sources);

// The letters of a running program and the lettered drives that were
// missing at the last rescan.
struct DriveLetters {
    std::vector<std::string> letters; // as OpticalDriveSources::letters
    std::vector<std::string> missing;
};

// The letters of a fresh listing: D: onwards in its order.
DriveLetters firstLetters(const std::vector<OpticalDrive>& fresh);

// The letters after drives came and went. A drive still there keeps its
// letter. A drive missing for the first time keeps it once more, so that the
// program shows it as a drive without a disc; one missing at two rescans in a
// row gives its letter up. A drive new to the listing takes the lowest free
// letter. Drives beyond Z: get none.
DriveLetters rescanLetters(const DriveLetters& before, const std::vector<OpticalDrive>& fresh);

// The CD-DA library's units in unit order: the drives `unitList` names (the
// value of VELUNOR_CD_UNITS), in its order, each as the fresh listing has it
// or, when the machine no longer has it, as a device that cannot be opened;
// without a unit list the drives of the fresh listing.
std::vector<OpticalDrive> listCdUnits(const OpticalDriveSources& sources,
                                      std::optional<std::string_view> unitList);
// This machine's and process's units, VELUNOR_CD_UNITS read when it is set.
std::vector<OpticalDrive> listCdUnits();

// The value of VELUNOR_CD_UNITS for these drive paths.
std::string cdUnitList(const std::vector<std::string>& paths);

// "H:C:T:L" as sysfs names a SCSI device; nullopt for anything else.
std::optional<ScsiAddress> parseScsiAddress(std::string_view text);

// Splits VELUNOR_CD_IMAGES into absolute paths, skipping empty entries.
std::vector<std::string> splitImageList(std::string_view list);

// Rewrites VELUNOR_CD_IMAGES in this process's environment with absolute
// paths, so that child processes started in another working directory (the
// extractor runs in WorkDir) see the same drives. Call on the main thread
// before any other thread or child exists.
void pinImageListToAbsolutePaths();

} // namespace velunor::platform

#endif
