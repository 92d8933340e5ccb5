#include "drives/track_list_view.h"

#include "drives/track_entry.h"
#include "platform/cd/drive_roots.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

namespace velunor::drives {
namespace {

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// The track number in a track entry's name, letter case ignored as the
// drive root does: "Track07.cda" gives 7.
std::optional<int> trackNumberOf(std::string_view name) {
    constexpr std::string_view prefix = "Track";
    if (!isTrackEntryName(name) || name.size() <= prefix.size() + 4 ||
        !startsWithIgnoringCase(name, prefix))
        return std::nullopt;
    const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    int number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size() || number < 1)
        return std::nullopt;
    return number;
}

// Whether the file opens for reading; nothing is read from it.
bool opensForReading(const std::string& path, const platform::OpticalDriveSources& sources) {
    if (platform::resolveDrivePath(path, sources))
        return platform::readDriveFile(path, sources).has_value();
    std::ifstream file(path, std::ios::binary);
    return file.is_open();
}

} // namespace

void createTrackList(const TrackList& list, platform::gui::Rect place, std::string_view directory) {
    std::vector<platform::gui::OwnFileType> ownTypes;
    if (!list.trackTypeText.empty())
        ownTypes.push_back({std::string(kTrackEntryExtension), list.trackTypeText});
    platform::gui::createFileList(list.window, list.control, place, directory, list.sources,
                                  std::move(ownTypes));
}

std::optional<std::string> playableTrackLocation(std::string_view path,
                                                 const platform::OpticalDriveSources& sources) {
    const std::optional<platform::DrivePath> onDrive = platform::resolveDrivePath(path, sources);
    if (!onDrive || !onDrive->drive.optical)
        return std::nullopt;
    const std::optional<int> track = trackNumberOf(onDrive->rest);
    if (!track)
        return std::nullopt;
    const platform::OpticalDrive& drive = *onDrive->drive.optical;
    if (drive.kind == platform::OpticalKind::Image)
        return drive.path;
    const std::string device = std::filesystem::path(drive.path).filename().string();
    return "cdda://" + device + "/Track%20" + std::to_string(*track) + ".wav";
}

void OpenSelectedTracks(const TrackList& list, std::string_view currentDriveRoot) {
    const int rows = platform::gui::listRowCount(list.window, list.control);
    std::set<std::string> opened;
    for (int row = 0; row < rows; ++row) {
        std::string path(currentDriveRoot);
        path += '\\';
        path += platform::gui::listRowText(list.window, list.control, row, 0);
        if (!opensForReading(path, list.sources))
            continue;
        if (platform::gui::listRowState(list.window, list.control, row) != kSelectedFileRow)
            continue;
        const std::string target = playableTrackLocation(path, list.sources).value_or(path);
        // A player handed the same sheet twice would load the disc twice.
        if (!opened.insert(target).second)
            continue;
        // What the desktop makes of the location is its own business; a
        // failure to open shows nowhere.
        [[maybe_unused]] const platform::ShellOpenResult result =
            platform::shellOpen(target, {}, list.desktopOpener);
    }
}

} // namespace velunor::drives
