#include "platform/cd/cd_audio.h"

#include "platform/cd/cd_text_packs.h"
#include "platform/cd/disc_codes.h"
#include "platform/cd/disc_id.h"
#include "platform/cd/drive_readiness.h"
#include "platform/text/byte_order.h"
#include "platform/text/text_encoding.h"

#include <algorithm>
#include <cctype>
#include <cdio/cdio.h>
#include <cdio/ds.h>
#include <cdio/iso9660.h>
#include <cdio/logging.h>
#include <cdio/mmc.h>
#include <cdio/mmc_util.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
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

std::optional<DiscToc> tocOf(CdIo_t* cdio) {
    const track_t first = cdio_get_first_track_num(cdio);
    const track_t count = cdio_get_num_tracks(cdio);
    if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK || count == 0)
        return std::nullopt;
    DiscToc toc;
    for (int number = first; number < first + count; ++number) {
        const auto track = static_cast<track_t>(number);
        const lsn_t lsn = cdio_get_track_lsn(cdio, track);
        if (lsn == CDIO_INVALID_LSN)
            return std::nullopt;
        const TrackFormat format = cdio_get_track_format(cdio, track) == TRACK_FORMAT_AUDIO
                                       ? TrackFormat::Audio
                                       : TrackFormat::Data;
        toc.tracks.push_back(TocTrack{number, lsn, format});
    }
    const lsn_t leadOut = cdio_get_track_lsn(cdio, CDIO_CDROM_LEADOUT_TRACK);
    if (leadOut == CDIO_INVALID_LSN)
        return std::nullopt;
    toc.leadOutLsn = leadOut;
    return toc;
}

// Strings that libcdio allocates for its caller go back through cdio_free.
struct CdioStringFreer {
    void operator()(char* text) const { cdio_free(text); }
};
using CdioString = std::unique_ptr<char, CdioStringFreer>;

// Where libcdio's CD-Text came from, which decides how far its UTF-8 can be
// trusted.
enum class TextOrigin {
    // CD-Text packs (an .nrg image's): libcdio has converted them from the
    // character code the disc declares.
    DeclaredCharset,
    // A cue or toc sheet: libcdio converts every text from Latin-1, whatever
    // the sheet was written in.
    Latin1Sheet,
};

// One CD-Text field as valid UTF-8, "" when the disc has none or when its
// bytes cannot be decoded with certainty.
//
// libcdio hands out UTF-8, except where a disc declares a character code it
// does not know: it then passes the raw bytes through, and those are
// dropped here unless they happen to be UTF-8 already.
//
// A sheet written in UTF-8 comes back double-encoded ("\u00e4" as
// "\u00c3\u00a4"). So for a sheet, the text is turned back into the bytes
// libcdio read, and those are taken as Latin-1 or as UTF-8, whichever they
// are (utf8FromLatin1OrUtf8 tells how, and where that reaches its limit).
std::string decodedText(const char* utf8, TextOrigin origin) {
    if (!utf8 || !isUtf8(utf8))
        return {};
    if (origin == TextOrigin::Latin1Sheet) {
        if (const auto bytes = latin1FromUtf8(utf8))
            return utf8FromLatin1OrUtf8(*bytes);
    }
    return utf8;
}

// An image's CD-Text as libcdio has read it, indexed by track number (0 for
// the album); empty when the image has none. Only the first language block
// is read, where a disc with a single language has it.
std::vector<CdText> imageCdText(CdIo_t* cdio, const std::string& path) {
    // The CD-Text belongs to the handle, which frees it.
    cdtext_t* text = cdio_get_cdtext(cdio);
    if (!text)
        return {};
    cdtext_set_language_index(text, 0);
    const auto driver = imageDriver(path);
    const TextOrigin origin = driver == DRIVER_BINCUE || driver == DRIVER_CDRDAO
                                  ? TextOrigin::Latin1Sheet
                                  : TextOrigin::DeclaredCharset;
    std::vector<CdText> texts;
    for (int track = 0; track <= CDIO_CD_MAX_TRACKS; ++track) {
        const auto number = static_cast<track_t>(track);
        texts.push_back(
            CdText{decodedText(cdtext_get_const(text, CDTEXT_FIELD_TITLE, number), origin),
                   decodedText(cdtext_get_const(text, CDTEXT_FIELD_PERFORMER, number), origin)});
    }
    return texts;
}

// READ TOC/PMA/ATIP format 5 into `response`, as many bytes as it holds;
// the same command, with the same fields, as libcdio's own CD-Text read.
bool readDriveCdText(const CdIo_t* cdio, std::vector<std::uint8_t>& response) {
    mmc_cdb_t cdb{};
    CDIO_MMC_SET_COMMAND(cdb.field, CDIO_MMC_GPCMD_READ_TOC);
    cdb.field[1] = CDIO_CDROM_MSF;
    cdb.field[2] = CDIO_MMC_READTOC_FMT_CDTEXT;
    CDIO_MMC_SET_READ_LENGTH16(cdb.field, response.size());
    return mmc_run_cmd(cdio, mmc_timeout_ms, &cdb, SCSI_MMC_DATA_READ,
                       static_cast<unsigned int>(response.size()),
                       response.data()) == DRIVER_OP_SUCCESS;
}

// A real drive's CD-Text, parsed here rather than by libcdio (see
// cd_text_packs.h for why): first the response's length, then all of it.
std::vector<CdText> driveCdText(const CdIo_t* cdio) {
    std::vector<std::uint8_t> response(4);
    if (!readDriveCdText(cdio, response))
        return {};
    // The length field counts the bytes after itself; the allocation
    // length of the command has 16 bits.
    const std::size_t length = std::min<std::size_t>(2 + readBigEndian16(response.data()), 0xFFFF);
    if (length <= response.size())
        return {};
    response.assign(length, 0);
    if (!readDriveCdText(cdio, response))
        return {};
    return parseCdTextPacks(response);
}

// The disc's media catalogue number, "" when it has none. Drives report
// "none" as thirteen zeros as often as by leaving the number out, and
// Linux's CDROM_GET_MCN passes on what the drive gives without looking at
// its valid bit.
std::string catalogueNumberOf(const CdIo_t* cdio) {
    const CdioString mcn(cdio_get_mcn(cdio));
    if (!mcn || !isCatalogueNumber(mcn.get()) || std::string_view(mcn.get()) == "0000000000000")
        return {};
    return mcn.get();
}

// A track's ISRC, "" when it has none or the drive reports something that
// is no ISRC.
std::string isrcOf(const CdIo_t* cdio, int track) {
    const CdioString isrc(cdio_get_track_isrc(cdio, static_cast<track_t>(track)));
    if (!isrc || !isIsrc(isrc.get()))
        return {};
    return isrc.get();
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
    // The letters already stop at Z:.
    for (LetteredDrive& optical : letteredOpticalDrives(sources))
        drives.push_back(LogicalDrive{opticalDriveRoot(optical.letter), std::move(optical.drive)});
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
    return cdio ? tocOf(cdio.get()) : std::nullopt;
}

std::optional<DiscFacts> CdDevice::readDiscFacts() const {
    const CdioHandle cdio = openDisc(drive_);
    if (!cdio)
        return std::nullopt;
    const auto toc = tocOf(cdio.get());
    if (!toc)
        return std::nullopt;
    // The CD-Text and ISRCs come through packet commands, which a disc that
    // is still spinning up refuses at once: a refusal is no "no text".
    if (drive_.kind == OpticalKind::Device)
        waitWhileBecomingReady(cdio.get(), kSpinUpLimit);
    const std::vector<CdText> texts = drive_.kind == OpticalKind::Device
                                          ? driveCdText(cdio.get())
                                          : imageCdText(cdio.get(), drive_.path);
    const auto textOf = [&texts](int track) {
        return track >= 0 && static_cast<std::size_t>(track) < texts.size() ? texts[track]
                                                                            : CdText{};
    };

    DiscFacts facts;
    facts.album = textOf(0);
    facts.catalogNumber = catalogueNumberOf(cdio.get());
    facts.discId = musicBrainzDiscId(*toc);
    for (const TocTrack& track : toc->tracks) {
        facts.tracks.push_back(DiscTrackFacts{track.number, textOf(track.number),
                                              isrcOf(cdio.get(), track.number),
                                              track.format == TrackFormat::Audio});
    }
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

std::optional<std::vector<std::uint8_t>> CdDevice::readAudioSectors(std::int32_t lsn,
                                                                    std::uint32_t count) const {
    if (lsn < 0 || count == 0)
        return std::nullopt;
    const CdioHandle cdio = openDisc(drive_);
    if (!cdio)
        return std::nullopt;
    std::vector<std::uint8_t> bytes(std::size_t{count} * CDIO_CD_FRAMESIZE_RAW);
    if (drive_.kind == OpticalKind::Device) {
        if (cdio_read_audio_sectors(cdio.get(), bytes.data(), lsn, count) != DRIVER_OP_SUCCESS)
            return std::nullopt;
        return bytes;
    }
    // An image one sector at a time: libcdio's image drivers report a read
    // that runs past the end of a short image file as a success, with the
    // missing sectors left as they were; single-sector reads fail honestly.
    for (std::uint32_t i = 0; i < count; ++i) {
        if (cdio_read_audio_sectors(cdio.get(),
                                    bytes.data() + std::size_t{i} * CDIO_CD_FRAMESIZE_RAW,
                                    lsn + static_cast<std::int32_t>(i), 1) != DRIVER_OP_SUCCESS)
            return std::nullopt;
    }
    return bytes;
}

std::optional<CdDevice> openCdDevice(const LogicalDrive& drive) {
    if (!drive.optical)
        return std::nullopt;
    return CdDevice(*drive.optical);
}

} // namespace velunor::platform
