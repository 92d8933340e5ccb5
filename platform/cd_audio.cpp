#include "platform/cd_audio.h"

#include <algorithm>
#include <cctype>
#include <cdio/cdio.h>
#include <cdio/ds.h>
#include <cdio/iso9660.h>
#include <cdio/logging.h>
#include <cdio/mmc.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <unistd.h>

namespace velunor::platform {
namespace {

namespace fs = std::filesystem;

// Nothing is logged by this program; libcdio's warnings about a missing image
// or an empty drive would only reach standard error.
void discardLogMessage(cdio_log_level_t, const char*) {}

void silenceLibcdio() {
    [[maybe_unused]] static const bool silenced = [] {
        cdio_log_set_handler(discardLogMessage);
        return true;
    }();
}

struct CdioCloser {
    void operator()(CdIo_t* cdio) const { cdio_destroy(cdio); }
};
using CdioHandle = std::unique_ptr<CdIo_t, CdioCloser>;

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The image driver is chosen by the sheet's extension; letting libcdio guess
// would also try the device drivers on a plain file.
std::optional<driver_id_t> imageDriver(const std::string& path) {
    const std::string extension = lowerCase(fs::path(path).extension().string());
    if (extension == ".cue")
        return DRIVER_BINCUE;
    if (extension == ".toc")
        return DRIVER_CDRDAO;
    if (extension == ".nrg")
        return DRIVER_NRG;
    return std::nullopt;
}

// A drive the user may not open looks like an empty drive in the window; a
// user who is not in the drive's group (cdrom) could never find out why. So
// the first failed open of each device node, for any cause but an empty or
// absent drive, is told on standard error, once per process: the watch and
// every Refresh open the drive again.
void reportDeviceRefusal(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    const int error = errno;
    if (error == ENOMEDIUM || error == ENXIO || error == ENOENT || error == ENODEV)
        return;
    static std::mutex mutex;
    static std::set<std::string> told;
    const std::lock_guard lock(mutex);
    if (!told.insert(path).second)
        return;
    std::fprintf(stderr, "velunor: cannot open CD drive %s: %s\n", path.c_str(),
                 std::strerror(error));
}

// A fresh handle on the disc; nullptr when there is none to be had (image
// file absent or unreadable, device node that cannot be opened).
CdioHandle openDisc(const OpticalDrive& drive) {
    silenceLibcdio();
    if (drive.kind == OpticalKind::Device) {
        CdioHandle cdio(cdio_open(drive.path.c_str(), DRIVER_DEVICE));
        if (!cdio)
            reportDeviceRefusal(drive.path);
        return cdio;
    }
    std::error_code ec;
    if (!fs::is_regular_file(drive.path, ec))
        return nullptr;
    const auto driver = imageDriver(drive.path);
    if (!driver)
        return nullptr;
    return CdioHandle(cdio_open(drive.path.c_str(), *driver));
}

// "README.TXT;1" -> "README.TXT", "NOEXT.;1" -> "NOEXT": Windows shows ISO
// names without the version number and without a bare trailing dot.
std::string windowsIsoName(std::string name) {
    const auto semicolon = name.rfind(';');
    if (semicolon != std::string::npos &&
        std::all_of(name.begin() + static_cast<std::ptrdiff_t>(semicolon) + 1, name.end(),
                    [](unsigned char c) { return std::isdigit(c) != 0; }))
        name.erase(semicolon);
    if (name.size() > 1 && name.back() == '.')
        name.pop_back();
    return name;
}

struct IsoListFreer {
    void operator()(CdioList_t* list) const { iso9660_filelist_free(list); }
};

} // namespace

std::string opticalDriveRoot(std::size_t index) {
    return std::string{static_cast<char>(kFirstOpticalLetter + static_cast<int>(index)), ':', '\\'};
}

std::vector<LogicalDrive> listLogicalDrives(const OpticalDriveSources& sources) {
    std::vector<LogicalDrive> drives;
    drives.push_back(LogicalDrive{std::string(kSystemDriveRoot), std::nullopt});
    // listOpticalDrives already stops at Z:.
    std::vector<OpticalDrive> optical = listOpticalDrives(sources);
    for (std::size_t i = 0; i < optical.size(); ++i)
        drives.push_back(LogicalDrive{opticalDriveRoot(i), std::move(optical[i])});
    return drives;
}

std::vector<LogicalDrive> listLogicalDrives() {
    return listLogicalDrives(systemOpticalDriveSources());
}

Msf msfFromFrames(std::int32_t frames) {
    if (frames < 0)
        return {};
    const std::int32_t totalSeconds = frames / kFramesPerSecond;
    return Msf{static_cast<int>(totalSeconds / 60), static_cast<int>(totalSeconds % 60),
               static_cast<int>(frames % kFramesPerSecond)};
}

const TocTrack* DiscToc::findTrack(int number) const {
    const auto it = std::find_if(tracks.begin(), tracks.end(), [number](const TocTrack& track) {
        return track.number == number;
    });
    return it == tracks.end() ? nullptr : &*it;
}

std::optional<Msf> DiscToc::trackPosition(int number) const {
    const TocTrack* track = findTrack(number);
    if (!track)
        return std::nullopt;
    return msfFromFrames(track->lsn + kLeadInFrames);
}

Msf DiscToc::length() const {
    return msfFromFrames(leadOutLsn + kLeadInFrames);
}

CdDevice::CdDevice(OpticalDrive drive) : drive_(std::move(drive)) {}

std::optional<DiscToc> CdDevice::readToc() const {
    const CdioHandle cdio = openDisc(drive_);
    if (!cdio)
        return std::nullopt;
    const track_t first = cdio_get_first_track_num(cdio.get());
    const track_t count = cdio_get_num_tracks(cdio.get());
    if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK || count == 0)
        return std::nullopt;
    DiscToc toc;
    for (int number = first; number < first + count; ++number) {
        const auto track = static_cast<track_t>(number);
        const lsn_t lsn = cdio_get_track_lsn(cdio.get(), track);
        if (lsn == CDIO_INVALID_LSN)
            return std::nullopt;
        const TrackFormat format = cdio_get_track_format(cdio.get(), track) == TRACK_FORMAT_AUDIO
                                       ? TrackFormat::Audio
                                       : TrackFormat::Data;
        toc.tracks.push_back(TocTrack{number, lsn, format});
    }
    const lsn_t leadOut = cdio_get_track_lsn(cdio.get(), CDIO_CDROM_LEADOUT_TRACK);
    if (leadOut == CDIO_INVALID_LSN)
        return std::nullopt;
    toc.leadOutLsn = leadOut;
    return toc;
}

std::optional<DiscFacts> CdDevice::readDiscFacts() const {
    const auto toc = readToc();
    if (!toc)
        return std::nullopt;
    DiscFacts facts;
    for (const TocTrack& track : toc->tracks)
        facts.tracks.push_back(DiscTrackFacts{track.number, {}, {}});
    return facts;
}

std::optional<std::vector<DirectoryEntry>> CdDevice::readDataRoot() const {
    const CdioHandle cdio = openDisc(drive_);
    if (!cdio)
        return std::nullopt;
    // Joliet names are what Windows shows when a disc has them; Rock Ridge it
    // ignores.
    if (!iso9660_fs_read_superblock(cdio.get(), ISO_EXTENSION_JOLIET))
        return std::nullopt;
    const std::unique_ptr<CdioList_t, IsoListFreer> list(iso9660_fs_readdir(cdio.get(), "/"));
    if (!list)
        return std::nullopt;
    std::vector<DirectoryEntry> entries;
    for (CdioListNode_t* node = _cdio_list_begin(list.get()); node;
         node = _cdio_list_node_next(node)) {
        auto* stat = static_cast<iso9660_stat_t*>(_cdio_list_node_data(node));
        const std::string raw = stat->filename;
        if (raw == "." || raw == "..")
            continue;
        DirectoryEntry entry;
        entry.name = windowsIsoName(raw);
        entry.kind =
            stat->type == iso9660_stat_s::_STAT_DIR ? EntryKind::Directory : EntryKind::File;
        entry.size = entry.kind == EntryKind::Directory ? 0 : stat->size;
        // libcdio has turned the recording time into local broken-down time.
        std::tm local = stat->tm;
        const std::time_t seconds = std::mktime(&local);
        if (seconds != static_cast<std::time_t>(-1))
            entry.modified = std::chrono::system_clock::from_time_t(seconds);
        entries.push_back(std::move(entry));
    }
    return entries;
}

void CdDevice::stopAudio() const {
    if (drive_.kind == OpticalKind::Image)
        return;
    const CdioHandle cdio = openDisc(drive_);
    if (!cdio)
        return;
    cdio_subchannel_t subchannel{};
    if (cdio_audio_read_subchannel(cdio.get(), &subchannel) != DRIVER_OP_SUCCESS)
        return;
    if (subchannel.audio_status == CDIO_MMC_READ_SUB_ST_PLAY ||
        subchannel.audio_status == CDIO_MMC_READ_SUB_ST_PAUSED) {
        // A drive that refuses to stop keeps playing; the caller has no use
        // for the outcome.
        cdio_audio_stop(cdio.get());
    }
}

std::optional<CdDevice> openCdDevice(const LogicalDrive& drive) {
    if (!drive.optical)
        return std::nullopt;
    return CdDevice(*drive.optical);
}

} // namespace velunor::platform
