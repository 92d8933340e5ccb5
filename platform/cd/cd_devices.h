// The machine's optical drives, in the one order that both the main program
// (drive letters D: onwards) and the CD-DA library (unit numbers) use: real
// /dev/sr* devices in kernel order first, then the disc images named in
// VELUNOR_CD_IMAGES in list order.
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

// Where the list is read from; tests point these at a made-up sysfs tree.
struct OpticalDriveSources {
    std::filesystem::path sysClassBlock = "/sys/class/block";
    std::filesystem::path devDirectory = "/dev";
    std::string imageList; // the value of VELUNOR_CD_IMAGES
};

// The sources of this machine and process.
OpticalDriveSources systemOpticalDriveSources();

std::vector<OpticalDrive> listOpticalDrives(const OpticalDriveSources& sources);
std::vector<OpticalDrive> listOpticalDrives();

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
