/*
 * Builds the list of optical drives from two sources: sysfs block entries named sr followed by a
 * number, sorted by that number, then the image paths from the image list, each given a host
 * number above every real device's. The list is cut to 23 drives. letteredOpticalDrives matches
 * saved letter paths against a fresh listing, and rescanLetters carries letters from one listing
 * to the next, letting a missing drive keep its letter for one rescan. Unit lists are colon-joined
 * paths. Every function reads sysfs or the environment, and only pinImageListToAbsolutePaths
 * writes to the environment.
 */
#include "platform/cd/cd_devices.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace velunor::platform {
namespace {

namespace fs = std::filesystem;

// SCSI peripheral device type of a CD-ROM drive in the inquiry data.
constexpr int kCdRomDeviceType = 5;

// A missing or unreadable file gives an empty string, because getline on a failed stream leaves
// the text empty.
std::string readSysfsText(const fs::path& file) {
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    // sysfs pads inquiry strings with blanks and ends them with a newline.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t'))
        text.pop_back();
    return text;
}

std::optional<int> parseNumber(std::string_view text) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Rejects empty text, trailing characters ("12a") and values out of int range. A leading minus
    // parses, so "-3" gives -3.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// "sr12" -> 12, anything else -> nullopt.
std::optional<int> srIndex(std::string_view name) {
    if (!name.starts_with("sr"))
        return std::nullopt;
    return parseNumber(name.substr(2));
}

std::vector<OpticalDrive> listRealDevices(const OpticalDriveSources& sources) {
    std::vector<std::pair<int, OpticalDrive>> found;
    std::error_code ec;
    // If the directory cannot be read, the result is an empty list instead of an error.
    fs::directory_iterator it(sources.sysClassBlock, ec);
    if (ec)
        return {};
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        const auto index = srIndex(name);
        if (!index)
            continue;
        const fs::path device = entry.path() / "device";
        // The device link's target ends in the SCSI address, "0:0:0:0".
        const fs::path target = fs::read_symlink(device, ec);
        if (ec)
            continue;
        const auto address = parseScsiAddress(target.filename().string());
        if (!address)
            continue;
        const auto type = parseNumber(readSysfsText(device / "type"));
        // Only a readable type other than CD-ROM drops the entry. A missing type file gives
        // nullopt, and the entry is kept.
        if (type && *type != kCdRomDeviceType)
            continue;
        OpticalDrive drive;
        drive.kind = OpticalKind::Device;
        drive.path = (sources.devDirectory / name).string();
        drive.address = *address;
        drive.vendor = readSysfsText(device / "vendor");
        drive.product = readSysfsText(device / "model");
        drive.revision = readSysfsText(device / "rev");
        found.emplace_back(*index, std::move(drive));
    }
    // The sort is numeric, so sr10 comes after sr2 whatever order the directory lists them in.
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<OpticalDrive> drives;
    for (auto& [index, drive] : found)
        drives.push_back(std::move(drive));
    return drives;
}

} // namespace

std::optional<ScsiAddress> parseScsiAddress(std::string_view text) {
    int parts[4];
    for (int i = 0; i < 4; ++i) {
        const auto colon = text.find(':');
        const bool last = i == 3;
        // Each of the first three parts must end in a colon and the fourth must not. "0:0:0" fails
        // at the third part, and "0:0:0:0:0" fails at the fourth.
        if (last != (colon == std::string_view::npos))
            return std::nullopt;
        const auto number = parseNumber(text.substr(0, colon));
        // Negative parts are rejected. Without this check, "-1" would pass through parseNumber.
        if (!number || *number < 0)
            return std::nullopt;
        parts[i] = *number;
        if (!last)
            text.remove_prefix(colon + 1);
    }
    return ScsiAddress{parts[0], parts[1], parts[2], parts[3]};
}

std::vector<std::string> splitImageList(std::string_view list) {
    std::vector<std::string> paths;
    while (!list.empty()) {
        const auto colon = list.find(':');
        const std::string_view item = list.substr(0, colon);
        // Empty items from "a.cue::b.toc" or a trailing colon are skipped.
        if (!item.empty()) {
            // The extractor runs in another working directory than the main
            // program, so a relative path is pinned down here.
            std::error_code ec;
            fs::path absolute = fs::absolute(fs::path(item), ec);
            // If the absolute path cannot be formed, the item is kept exactly as written.
            paths.push_back(ec ? std::string(item) : absolute.lexically_normal().string());
        }
        if (colon == std::string_view::npos)
            break;
        list.remove_prefix(colon + 1);
    }
    return paths;
}

OpticalDriveSources systemOpticalDriveSources() {
    OpticalDriveSources sources;
    if (const char* images = std::getenv(kCdImagesVariable))
        sources.imageList = images;
    return sources;
}

std::vector<OpticalDrive> listOpticalDrives(const OpticalDriveSources& sources) {
    std::vector<OpticalDrive> drives = listRealDevices(sources);

    // Images get adapter numbers above every real device, so that their
    // addresses never meet a device's.
    int nextAdapter = 0;
    // With real devices on hosts 0 and 2, the images get hosts 3, 4 and so on.
    for (const auto& drive : drives)
        nextAdapter = std::max(nextAdapter, drive.address.host + 1);

    for (auto& path : splitImageList(sources.imageList)) {
        OpticalDrive drive;
        drive.kind = OpticalKind::Image;
        drive.path = std::move(path);
        drive.address = ScsiAddress{nextAdapter++, 0, 0, 0};
        drive.vendor = "VELUNOR";
        drive.product = "DISC IMAGE";
        drive.revision = "1.0";
        drives.push_back(std::move(drive));
    }

    // The cut comes after the images are appended, so images are the first to be dropped past Z:.
    if (drives.size() > kMaxOpticalDrives)
        drives.resize(kMaxOpticalDrives);
    return drives;
}

void pinImageListToAbsolutePaths() {
    const char* images = std::getenv(kCdImagesVariable);
    if (!images)
        return;
    std::string pinned;
    for (const auto& path : splitImageList(images)) {
        if (!pinned.empty())
            pinned += ':';
        pinned += path;
    }
    // Empty entries are gone from the rewritten value, and relative paths are now absolute.
    setenv(kCdImagesVariable, pinned.c_str(), 1);
}

std::vector<OpticalDrive> listOpticalDrives() {
    return listOpticalDrives(systemOpticalDriveSources());
}

namespace {

const OpticalDrive* findDrive(const std::vector<OpticalDrive>& drives, const std::string& path) {
    const auto it = std::find_if(drives.begin(), drives.end(),
                                 [&](const OpticalDrive& drive) { return drive.path == path; });
    return it == drives.end() ? nullptr : &*it;
}

// The drive of `path` as the listing has it; a device that cannot be opened
// when the listing lacks it.
OpticalDrive driveOrGone(const std::vector<OpticalDrive>& drives, const std::string& path) {
    if (const OpticalDrive* drive = findDrive(drives, path))
        return *drive;
    // This drive is of Device kind with only the path set. Its address and its vendor, product and
    // revision texts stay at their defaults.
    OpticalDrive gone;
    gone.kind = OpticalKind::Device;
    gone.path = path;
    return gone;
}

bool contains(const std::vector<std::string>& paths, const std::string& path) {
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

} // namespace

std::vector<LetteredDrive> letteredOpticalDrives(const OpticalDriveSources& sources) {
    std::vector<OpticalDrive> fresh = listOpticalDrives(sources);
    std::vector<LetteredDrive> lettered;
    // With no saved letters, each drive's letter is simply its position in the fresh listing.
    if (!sources.letters) {
        for (std::size_t i = 0; i < fresh.size(); ++i)
            lettered.push_back(LetteredDrive{i, std::move(fresh[i])});
        return lettered;
    }
    const std::vector<std::string>& letters = *sources.letters;
    // Saved entries past Z: are ignored. Free letters produce no entry, so the letter numbers in
    // the result can have gaps.
    for (std::size_t i = 0; i < letters.size() && i < kMaxOpticalDrives; ++i) {
        if (!letters[i].empty())
            lettered.push_back(LetteredDrive{i, driveOrGone(fresh, letters[i])});
    }
    return lettered;
}

DriveLetters firstLetters(const std::vector<OpticalDrive>& fresh) {
    DriveLetters result;
    for (const OpticalDrive& drive : fresh)
        result.letters.push_back(drive.path);
    return result;
}

DriveLetters rescanLetters(const DriveLetters& before, const std::vector<OpticalDrive>& fresh) {
    DriveLetters after;
    after.letters = before.letters;
    // For example, with letters [sr0, sr1], sr1 absent and missing empty, sr1 is recorded as
    // missing and keeps E:. If it is still absent at the next rescan, E: is cleared. The missing
    // list is rebuilt each time, so a drive that returns leaves it.
    for (std::string& path : after.letters) {
        if (path.empty() || findDrive(fresh, path))
            continue;
        if (contains(before.missing, path))
            path.clear();
        else
            after.missing.push_back(path);
    }
    for (const OpticalDrive& drive : fresh) {
        if (contains(after.letters, drive.path))
            continue;
        // A new drive fills the first empty slot, which is the lowest free letter. Otherwise it
        // gets a new letter at the end, but only while fewer than 23 are in use.
        const auto free = std::find(after.letters.begin(), after.letters.end(), std::string());
        if (free != after.letters.end())
            *free = drive.path;
        else if (after.letters.size() < kMaxOpticalDrives)
            after.letters.push_back(drive.path);
    }
    // Trailing free letters are trimmed, so the vector ends at the highest letter still in use.
    while (!after.letters.empty() && after.letters.back().empty())
        after.letters.pop_back();
    return after;
}

std::vector<OpticalDrive> listCdUnits(const OpticalDriveSources& sources,
                                      std::optional<std::string_view> unitList) {
    std::vector<OpticalDrive> fresh = listOpticalDrives(sources);
    // Only an unset variable falls back to the fresh listing. A set but empty value gives no
    // units.
    if (!unitList)
        return fresh;
    std::vector<OpticalDrive> units;
    std::string_view rest = *unitList;
    // Split on colons like the image list, but paths stay as written. Each named path is looked up
    // in the listing and may come back as an unopenable device.
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string path(rest.substr(0, colon));
        if (!path.empty())
            units.push_back(driveOrGone(fresh, path));
        if (colon == std::string_view::npos)
            break;
        rest.remove_prefix(colon + 1);
    }
    return units;
}

std::vector<OpticalDrive> listCdUnits() {
    const char* units = std::getenv(kCdUnitsVariable);
    return listCdUnits(systemOpticalDriveSources(),
                       units ? std::optional<std::string_view>(units) : std::nullopt);
}

std::string cdUnitList(const std::vector<std::string>& paths) {
    std::string list;
    // An empty path adds nothing, not even a separator slot. For example, ["", "x"] gives "x".
    for (const std::string& path : paths) {
        if (!list.empty())
            list += ':';
        list += path;
    }
    return list;
}

} // namespace velunor::platform
