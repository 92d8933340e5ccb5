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
        if (last != (colon == std::string_view::npos))
            return std::nullopt;
        const auto number = parseNumber(text.substr(0, colon));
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
        if (!item.empty()) {
            // The extractor runs in another working directory than the main
            // program, so a relative path is pinned down here.
            std::error_code ec;
            fs::path absolute = fs::absolute(fs::path(item), ec);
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

    // Images get adapter numbers above every real device so that sorting
    // units by adapter keeps them behind the real drives.
    int nextAdapter = 0;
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
    setenv(kCdImagesVariable, pinned.c_str(), 1);
}

std::vector<OpticalDrive> listOpticalDrives() {
    return listOpticalDrives(systemOpticalDriveSources());
}

} // namespace velunor::platform
