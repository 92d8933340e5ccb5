#include "platform/cd/drive_roots.h"

#include "platform/text/byte_order.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>

namespace velunor::platform {
namespace {

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

std::chrono::system_clock::time_point timePoint(const timespec& time) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec)));
}

// Track entries of an image carry the image's time, so that they stay the
// same between listings; a real disc has no time of its own.
std::chrono::system_clock::time_point trackEntryTime(const OpticalDrive& drive) {
    struct stat info {};
    if (drive.kind == OpticalKind::Image && ::stat(drive.path.c_str(), &info) == 0)
        return timePoint(info.st_mtim);
    return std::chrono::system_clock::now();
}

bool hasAudioTrack(const DiscToc& toc) {
    return std::any_of(toc.tracks.begin(), toc.tracks.end(),
                       [](const TocTrack& track) { return track.format == TrackFormat::Audio; });
}

std::vector<DirectoryEntry> listDriveRoot(const LogicalDrive& drive) {
    const auto device = openCdDevice(drive);
    if (!device)
        return {};
    const auto toc = device->readToc();
    if (!toc)
        return {};
    // A mixed disc shows its audio tracks only, as Windows does.
    if (!hasAudioTrack(*toc))
        return device->readDataRoot().value_or(std::vector<DirectoryEntry>{});
    const auto modified = trackEntryTime(device->drive());
    std::vector<DirectoryEntry> entries;
    for (const TocTrack& track : toc->tracks) {
        if (track.format == TrackFormat::Audio)
            entries.push_back(DirectoryEntry{trackEntryName(track.number), EntryKind::File,
                                             kTrackEntrySize, modified});
    }
    return entries;
}

struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};

std::vector<DirectoryEntry> listPosixDirectory(const std::string& path) {
    const std::unique_ptr<DIR, DirectoryCloser> directory(::opendir(path.c_str()));
    if (!directory)
        return {};
    std::vector<DirectoryEntry> entries;
    while (const dirent* item = ::readdir(directory.get())) {
        const std::string name = item->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string full = path + "/" + name;
        struct stat info {};
        // A dangling symbolic link is still an entry; it shows as itself.
        if (::stat(full.c_str(), &info) != 0 && ::lstat(full.c_str(), &info) != 0)
            continue;
        DirectoryEntry entry;
        entry.name = name;
        entry.kind = S_ISDIR(info.st_mode) ? EntryKind::Directory : EntryKind::File;
        entry.size = entry.kind == EntryKind::File ? static_cast<std::uint64_t>(info.st_size) : 0;
        entry.modified = timePoint(info.st_mtim);
        entries.push_back(std::move(entry));
    }
    return entries;
}

using platform::putLittleEndian;

// Frames, seconds, minutes and a zero byte, as the track entry stores MSF.
void putMsf(std::uint8_t* out, const Msf& msf) {
    out[0] = static_cast<std::uint8_t>(msf.frames);
    out[1] = static_cast<std::uint8_t>(msf.seconds);
    out[2] = static_cast<std::uint8_t>(msf.minutes);
    out[3] = 0;
}

int digitSum(int number) {
    int sum = 0;
    for (; number > 0; number /= 10)
        sum += number % 10;
    return sum;
}

} // namespace

std::optional<DrivePath> resolveDrivePath(std::string_view path,
                                          const OpticalDriveSources& sources) {
    if (path.size() < 2 || path[1] != ':' || !std::isalpha(static_cast<unsigned char>(path[0])))
        return std::nullopt;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
    if (letter < kFirstOpticalLetter)
        return std::nullopt;
    std::vector<LogicalDrive> drives = listLogicalDrives(sources);
    const auto drive = std::find_if(drives.begin(), drives.end(), [letter](const LogicalDrive& d) {
        return d.optical && d.root.front() == letter;
    });
    if (drive == drives.end())
        return std::nullopt;
    std::string_view rest = path.substr(2);
    while (!rest.empty() && isSeparator(rest.front()))
        rest.remove_prefix(1);
    return DrivePath{std::move(*drive), std::string(rest)};
}

std::optional<DrivePath> resolveDrivePath(std::string_view path) {
    return resolveDrivePath(path, systemOpticalDriveSources());
}

std::vector<DirectoryEntry> listDirectory(std::string_view directory,
                                          const OpticalDriveSources& sources) {
    if (const auto drivePath = resolveDrivePath(directory, sources)) {
        if (!drivePath->rest.empty())
            return {};
        return listDriveRoot(drivePath->drive);
    }
    return listPosixDirectory(std::string(directory));
}

std::vector<DirectoryEntry> listDirectory(std::string_view directory) {
    return listDirectory(directory, systemOpticalDriveSources());
}

std::optional<std::vector<std::uint8_t>> readDriveFile(std::string_view path,
                                                       const OpticalDriveSources& sources) {
    const auto drivePath = resolveDrivePath(path, sources);
    if (!drivePath || drivePath->rest.empty())
        return std::nullopt;
    const auto device = openCdDevice(drivePath->drive);
    if (!device)
        return std::nullopt;
    const auto toc = device->readToc();
    if (!toc)
        return std::nullopt;
    for (const TocTrack& track : toc->tracks) {
        // Names on a Windows drive match without regard to case.
        if (track.format != TrackFormat::Audio ||
            !equalsIgnoringCase(drivePath->rest, trackEntryName(track.number)))
            continue;
        const auto entry = makeTrackEntry(*toc, track.number);
        if (!entry)
            return std::nullopt;
        return std::vector<std::uint8_t>(entry->begin(), entry->end());
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> readDriveFile(std::string_view path) {
    return readDriveFile(path, systemOpticalDriveSources());
}

std::string trackEntryName(int trackNumber) {
    char name[32];
    std::snprintf(name, sizeof name, "Track%02d.cda", trackNumber);
    return name;
}

std::optional<std::array<std::uint8_t, kTrackEntrySize>> makeTrackEntry(const DiscToc& toc,
                                                                        int trackNumber) {
    const auto track =
        std::find_if(toc.tracks.begin(), toc.tracks.end(),
                     [trackNumber](const TocTrack& t) { return t.number == trackNumber; });
    if (track == toc.tracks.end())
        return std::nullopt;
    const auto next = std::next(track);
    const std::int32_t end = next == toc.tracks.end() ? toc.leadOutLsn : next->lsn;
    const std::int32_t length = std::max<std::int32_t>(end - track->lsn, 0);

    std::array<std::uint8_t, kTrackEntrySize> bytes{};
    std::uint8_t* out = bytes.data();
    std::copy_n("RIFF", 4, out);
    putLittleEndian(out + 4, kTrackEntrySize - 8, 4);
    std::copy_n("CDDA", 4, out + 8);
    std::copy_n("fmt ", 4, out + 12);
    putLittleEndian(out + 16, 24, 4);
    putLittleEndian(out + 20, 1, 2);
    putLittleEndian(out + 22, static_cast<std::uint32_t>(trackNumber), 2);
    putLittleEndian(out + 24, discSerialNumber(toc), 4);
    putLittleEndian(out + 28, static_cast<std::uint32_t>(track->lsn), 4);
    putLittleEndian(out + 32, static_cast<std::uint32_t>(length), 4);
    putMsf(out + 36, msfFromFrames(track->lsn + kLeadInFrames));
    putMsf(out + 40, msfFromFrames(length));
    return bytes;
}

std::uint32_t discSerialNumber(const DiscToc& toc) {
    if (toc.tracks.empty())
        return 0;
    const auto seconds = [](std::int32_t lsn) { return (lsn + kLeadInFrames) / kFramesPerSecond; };
    int sum = 0;
    for (const TocTrack& track : toc.tracks)
        sum += digitSum(seconds(track.lsn));
    const auto playing =
        static_cast<std::uint32_t>(seconds(toc.leadOutLsn) - seconds(toc.tracks.front().lsn));
    return (static_cast<std::uint32_t>(sum % 0xff) << 24) | (playing << 8) |
           static_cast<std::uint32_t>(toc.tracks.size());
}

} // namespace velunor::platform
