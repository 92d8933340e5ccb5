// velunor-drive-probe: looks at a CD drive the way Velunor and libcdio do,
// and prints what it saw, one fact a line. The simulated drive's tests run it
// under the preload; it works the same on a real drive.
//
//   drives                     Velunor's drive list (platform::listOpticalDrives)
//   units                      the drive letters Velunor gives, then the CD
//                              units of the CD-DA library (GetCDList)
//   open DEVICE                libcdio's driver, the SCSI tuple, the inquiry
//                              texts, TEST UNIT READY and the table of contents
//   read DEVICE LSN COUNT OUT  CD-DA sectors through libcdio's Linux driver
//                              into OUT, in one command; the sense on
//                              failure; the time taken
//   read-each DEVICE LSN COUNT OUT
//                              the same, one command a sector
//   read-again DEVICE LSN TIMES OUT
//                              sector LSN TIMES times over one descriptor,
//                              a line for each read
//   read-twice DEVICE LSN COUNT OUT
//                              the range twice over one descriptor, a line
//                              for each read; OUT holds both reads
//   watch DEVICE MS [STATUS]   polls the drive status and media-changed
//                              ioctls every 20 ms, printing changes, for MS
//                              (once at least), or until the status STATUS
//                              (disc, no-disc, tray-open, not-ready, other)
//                              has been seen, whichever comes first
//   stat DEVICE                the device node's type and numbers
//   facts SOURCE               what the disc says about itself through
//                              libcdio's API: the catalogue number, the
//                              album's and each track's CD-Text title and
//                              performer, each track's ISRC; SOURCE is a
//                              device or a .cue image. Lines only for what
//                              is there.
//   velunor-facts SOURCE       the same facts as Velunor's CD layer reads
//                              them (platform::CdDevice::readDiscFacts)
//
// Exit status 0 when the command ran (a failed read is a result, not an
// error), 1 when it could not, 2 for bad arguments.
#include "cdda/akrip32.h"
#include "platform/cd/cd_audio.h"
#include "platform/cd/cd_devices.h"

#include <cdio/cdio.h>
#include <cdio/cdtext.h>
#include <cdio/logging.h>
#include <cdio/mmc.h>
#include <cdio/mmc_ll_cmds.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long long millisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

void quiet(cdio_log_level_t, const char*) {}

// Where the disc's facts are read, what libcdio warns of is part of the
// result: a pack it cannot take shows here.
void toStandardError(cdio_log_level_t level, const char* message) {
    if (level >= CDIO_LOG_WARN)
        std::fprintf(stderr, "libcdio: %s\n", message);
}

int listDrives() {
    for (const auto& drive : velunor::platform::listOpticalDrives()) {
        std::printf("drive %s %d:%d:%d:%d '%s' '%s' '%s'\n", drive.path.c_str(), drive.address.host,
                    drive.address.channel, drive.address.target, drive.address.lun,
                    drive.vendor.c_str(), drive.product.c_str(), drive.revision.c_str());
    }
    return 0;
}

int listUnits() {
    for (const auto& drive :
         velunor::platform::letteredOpticalDrives(velunor::platform::systemOpticalDriveSources()))
        std::printf("letter %s %s\n", velunor::platform::opticalDriveRoot(drive.letter).c_str(),
                    drive.drive.path.c_str());
    CDUnitList list{};
    GetCDList(&list);
    for (int i = 0; i < list.count; ++i) {
        const CDUnitEntry& unit = list.units[i];
        std::printf("unit %d %d:%d:%d '%s' '%s' '%s' '%s'\n", i, unit.adapter, unit.target,
                    unit.lun, unit.vendor, unit.product, unit.revision, unit.description);
    }
    return 0;
}

int openDrive(const char* device) {
    CdIo_t* cdio = cdio_open(device, DRIVER_DEVICE);
    if (!cdio) {
        std::printf("open failed\n");
        return 0;
    }
    std::printf("driver %s\n", cdio_get_driver_name(cdio));
    std::printf("linux %s\n", cdio_get_driver_id(cdio) == DRIVER_LINUX ? "yes" : "no");
    const char* tuple = cdio_get_arg(cdio, "scsi-tuple");
    std::printf("scsi-tuple %s\n", tuple ? tuple : "");
    cdio_hwinfo_t info{};
    if (cdio_get_hwinfo(cdio, &info))
        std::printf("inquiry '%s' '%s' '%s'\n", info.psz_vendor, info.psz_model, info.psz_revision);
    if (mmc_test_unit_ready(cdio, 0) == DRIVER_OP_SUCCESS) {
        std::printf("unit ready\n");
    } else {
        cdio_mmc_request_sense_t* sense = nullptr;
        if (mmc_last_cmd_sense(cdio, &sense) >= 14 && sense)
            std::printf("unit sense %x/%02x/%02x\n", sense->sense_key, sense->asc, sense->ascq);
        else
            std::printf("unit failed\n");
        std::free(sense);
    }
    const track_t first = cdio_get_first_track_num(cdio);
    const track_t count = cdio_get_num_tracks(cdio);
    if (first != CDIO_INVALID_TRACK && count != CDIO_INVALID_TRACK) {
        for (track_t t = first; t < first + count; ++t)
            std::printf("track %d %d %s\n", t, cdio_get_track_lsn(cdio, t),
                        cdio_get_track_format(cdio, t) == TRACK_FORMAT_AUDIO ? "audio" : "data");
        std::printf("leadout %d\n", cdio_get_track_lsn(cdio, CDIO_CDROM_LEADOUT_TRACK));
    } else {
        std::printf("no toc\n");
    }
    cdio_destroy(cdio);
    return 0;
}

enum class Commands { One, EachSector, SameSectorAgain, Twice };

void reportRead(CdIo_t* cdio, driver_return_code_t status, long long elapsed) {
    if (status == DRIVER_OP_SUCCESS) {
        std::printf("read ok %lld ms\n", elapsed);
        return;
    }
    cdio_mmc_request_sense_t* sense = nullptr;
    const int bytes = mmc_last_cmd_sense(cdio, &sense);
    if (bytes >= 14 && sense)
        std::printf("read failed sense %x/%02x/%02x %lld ms\n", sense->sense_key, sense->asc,
                    sense->ascq, elapsed);
    else
        std::printf("read failed %d %lld ms\n", status, elapsed);
    std::free(sense);
}

int readSectors(const char* device, lsn_t lsn, std::uint32_t count, const char* outPath,
                Commands commands) {
    CdIo_t* cdio = cdio_open(device, DRIVER_DEVICE);
    if (!cdio) {
        std::printf("open failed\n");
        return 1;
    }
    std::vector<unsigned char> buffer(std::size_t{count} * CDIO_CD_FRAMESIZE_RAW);
    auto start = Clock::now();
    driver_return_code_t status = DRIVER_OP_SUCCESS;
    switch (commands) {
    case Commands::One:
        status = cdio_read_audio_sectors(cdio, buffer.data(), lsn, count);
        break;
    case Commands::EachSector:
        for (std::uint32_t i = 0; i < count && status == DRIVER_OP_SUCCESS; ++i)
            status = cdio_read_audio_sectors(cdio,
                                             buffer.data() + std::size_t{i} * CDIO_CD_FRAMESIZE_RAW,
                                             lsn + static_cast<lsn_t>(i), 1);
        break;
    case Commands::SameSectorAgain: // a line for each read but the last
        for (std::uint32_t i = 0; i + 1 < count; ++i) {
            const driver_return_code_t each = cdio_read_audio_sectors(cdio, buffer.data(), lsn, 1);
            reportRead(cdio, each, millisecondsSince(start));
            start = Clock::now();
        }
        status = cdio_read_audio_sectors(cdio, buffer.data(), lsn, 1);
        buffer.resize(CDIO_CD_FRAMESIZE_RAW);
        break;
    case Commands::Twice: {
        status = cdio_read_audio_sectors(cdio, buffer.data(), lsn, count);
        reportRead(cdio, status, millisecondsSince(start));
        start = Clock::now();
        std::vector<unsigned char> again(buffer.size());
        if (status == DRIVER_OP_SUCCESS)
            status = cdio_read_audio_sectors(cdio, again.data(), lsn, count);
        buffer.insert(buffer.end(), again.begin(), again.end());
        break;
    }
    }
    reportRead(cdio, status, millisecondsSince(start));
    if (status == DRIVER_OP_SUCCESS) {
        if (FILE* out = std::fopen(outPath, "wb")) {
            std::fwrite(buffer.data(), 1, buffer.size(), out);
            std::fclose(out);
        }
    }
    cdio_destroy(cdio);
    return 0;
}

const char* statusName(int status) {
    return status == CDS_DISC_OK           ? "disc"
           : status == CDS_NO_DISC         ? "no-disc"
           : status == CDS_TRAY_OPEN       ? "tray-open"
           : status == CDS_DRIVE_NOT_READY ? "not-ready"
                                           : "other";
}

// The poll that sees `until` still asks for the media-changed mark, which
// the same change sets.
int watch(const char* device, long long forMs, const std::string& until) {
    const auto start = Clock::now();
    const int fd = open(device, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::perror(device);
        return 1;
    }
    int lastStatus = -1;
    bool seen = false;
    do {
        const int status = ioctl(fd, CDROM_DRIVE_STATUS, CDSL_CURRENT);
        if (status != lastStatus)
            std::printf("%lld status %s\n", millisecondsSince(start), statusName(status));
        lastStatus = status;
        seen = until == statusName(status);
        if (ioctl(fd, CDROM_MEDIA_CHANGED, CDSL_CURRENT) == 1)
            std::printf("%lld changed\n", millisecondsSince(start));
        std::fflush(stdout);
        if (!seen)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (!seen && millisecondsSince(start) < forMs);
    close(fd);
    return 0;
}

int statDevice(const char* device) {
    struct stat info {};
    if (stat(device, &info) != 0) {
        std::perror(device);
        return 1;
    }
    std::printf("%s %u:%u mode %o\n", S_ISBLK(info.st_mode) ? "block" : "other",
                major(info.st_rdev), minor(info.st_rdev), info.st_mode & 07777);
    return 0;
}

// One line for each fact there is, the same for libcdio's reading and
// Velunor's.
void printFacts(const velunor::platform::DiscFacts& facts) {
    if (!facts.catalogNumber.empty())
        std::printf("mcn %s\n", facts.catalogNumber.c_str());
    auto printText = [](const std::string& owner, const velunor::platform::CdText& text) {
        if (!text.title.empty())
            std::printf("%s title '%s'\n", owner.c_str(), text.title.c_str());
        if (!text.performer.empty())
            std::printf("%s performer '%s'\n", owner.c_str(), text.performer.c_str());
    };
    printText("album", facts.album);
    for (const auto& track : facts.tracks) {
        const std::string owner = "track " + std::to_string(track.number);
        printText(owner, track.text);
        if (!track.isrc.empty())
            std::printf("%s isrc %s\n", owner.c_str(), track.isrc.c_str());
    }
}

// The facts through libcdio's own calls. Image and drive roads print alike:
// the Linux driver gives "" for a disc without a catalogue number where the
// image driver gives none.
int printLibcdioFacts(const std::string& source) {
    cdio_log_set_handler(toStandardError);
    CdIo_t* cdio = source.ends_with(".cue") ? cdio_open_cue(source.c_str())
                                            : cdio_open(source.c_str(), DRIVER_DEVICE);
    if (!cdio) {
        std::printf("open failed\n");
        return 1;
    }
    auto take = [](char* code) {
        std::string value = code ? code : "";
        cdio_free(code);
        return value;
    };
    velunor::platform::DiscFacts facts;
    facts.catalogNumber = take(cdio_get_mcn(cdio));
    cdtext_t* cdText = cdio_get_cdtext(cdio);
    auto textOf = [&](track_t track) {
        velunor::platform::CdText text;
        if (cdText) {
            const char* title = cdtext_get_const(cdText, CDTEXT_FIELD_TITLE, track);
            const char* performer = cdtext_get_const(cdText, CDTEXT_FIELD_PERFORMER, track);
            text.title = title ? title : "";
            text.performer = performer ? performer : "";
        }
        return text;
    };
    facts.album = textOf(0);
    const track_t first = cdio_get_first_track_num(cdio);
    const track_t count = cdio_get_num_tracks(cdio);
    if (first != CDIO_INVALID_TRACK && count != CDIO_INVALID_TRACK) {
        for (track_t t = first; t < first + count; ++t)
            facts.tracks.push_back({t, textOf(t), take(cdio_get_track_isrc(cdio, t))});
    }
    cdio_destroy(cdio);
    printFacts(facts);
    return 0;
}

// The facts as Velunor's CD layer reads them.
int printVelunorFacts(const std::string& source) {
    cdio_log_set_handler(toStandardError);
    velunor::platform::OpticalDrive drive;
    drive.kind = source.starts_with("/dev/") ? velunor::platform::OpticalKind::Device
                                             : velunor::platform::OpticalKind::Image;
    drive.path = source;
    const auto facts = velunor::platform::CdDevice(drive).readDiscFacts();
    if (!facts) {
        std::printf("no facts\n");
        return 0;
    }
    printFacts(*facts);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    cdio_log_set_handler(quiet);
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "drives")
        return listDrives();
    if (args.size() == 1 && args[0] == "units")
        return listUnits();
    if (args.size() == 2 && args[0] == "open")
        return openDrive(args[1].c_str());
    if (args.size() == 5 && (args[0] == "read" || args[0] == "read-each" ||
                             args[0] == "read-again" || args[0] == "read-twice"))
        return readSectors(args[1].c_str(), std::atoi(args[2].c_str()),
                           static_cast<std::uint32_t>(std::atoi(args[3].c_str())), args[4].c_str(),
                           args[0] == "read"         ? Commands::One
                           : args[0] == "read-each"  ? Commands::EachSector
                           : args[0] == "read-twice" ? Commands::Twice
                                                     : Commands::SameSectorAgain);
    if ((args.size() == 3 || args.size() == 4) && args[0] == "watch")
        return watch(args[1].c_str(), std::atoll(args[2].c_str()),
                     args.size() == 4 ? args[3] : std::string());
    if (args.size() == 2 && args[0] == "stat")
        return statDevice(args[1].c_str());
    if (args.size() == 2 && args[0] == "facts")
        return printLibcdioFacts(args[1]);
    if (args.size() == 2 && args[0] == "velunor-facts")
        return printVelunorFacts(args[1]);
    std::fputs("usage: velunor-drive-probe drives | units | open DEVICE |"
               " read|read-each|read-again|read-twice DEVICE LSN COUNT OUT |"
               " watch DEVICE MS [STATUS] | stat DEVICE | facts|velunor-facts SOURCE\n",
               stderr);
    return 2;
}
