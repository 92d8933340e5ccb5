#include "tests/simdrive/drive_commands.h"

#include "tests/simdrive/cd_text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <linux/cdrom.h>
#include <scsi/scsi.h>
#include <string>
#include <vector>

namespace velunor::simdrive {
namespace {

constexpr std::int32_t kCookedSectorBytes = 2048;
constexpr std::int32_t kMode1UserDataOffset = 16;
constexpr std::uint8_t kAudioControl = 0x00;
constexpr std::uint8_t kDataControl = 0x04;
constexpr std::uint8_t kLeadOutTrack = 0xAA;
// Audio status "no current audio status to return" in READ SUB-CHANNEL.
constexpr std::uint8_t kNoAudioStatus = 0x15;
// What an ordinary DVD writer reports: tray, lock, speed selection, media
// change, audio play, MCN, drive status, generic packets, DVD and writing.
constexpr int kCapabilities = CDC_CLOSE_TRAY | CDC_OPEN_TRAY | CDC_LOCK | CDC_SELECT_SPEED |
                              CDC_MEDIA_CHANGED | CDC_PLAY_AUDIO | CDC_RESET | CDC_DRIVE_STATUS |
                              CDC_GENERIC_PACKET | CDC_MCN | CDC_CD_R | CDC_CD_RW | CDC_DVD |
                              CDC_DVD_R | CDC_MRW | CDC_MRW_W | CDC_RAM;

class Writer {
  public:
    Writer(std::uint8_t* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {}
    void byte(std::uint8_t value) {
        if (size_ < capacity_)
            buffer_[size_] = value;
        ++size_;
    }
    void be16(std::uint32_t value) {
        byte(static_cast<std::uint8_t>(value >> 8));
        byte(static_cast<std::uint8_t>(value));
    }
    void be32(std::uint32_t value) {
        be16(value >> 16);
        be16(value & 0xFFFF);
    }
    void text(const std::string& value, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i)
            byte(i < value.size() ? static_cast<std::uint8_t>(value[i]) : ' ');
    }
    void zeros(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            byte(0);
    }
    // Patches a big-endian length field written earlier (if it fit).
    void patch16(std::size_t at, std::uint32_t value) {
        if (at + 1 < capacity_) {
            buffer_[at] = static_cast<std::uint8_t>(value >> 8);
            buffer_[at + 1] = static_cast<std::uint8_t>(value);
        }
    }
    std::size_t size() const { return size_; }
    std::size_t written() const { return std::min(size_, capacity_); }

  private:
    std::uint8_t* buffer_;
    std::size_t capacity_;
    std::size_t size_ = 0;
};

std::uint32_t be16At(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 8) | p[1];
}
std::uint32_t be24At(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 16) | be16At(p + 1);
}
std::int32_t be32At(const std::uint8_t* p) {
    return static_cast<std::int32_t>((std::uint32_t{p[0]} << 24) | be24At(p + 1));
}

struct Msf {
    std::uint8_t m, s, f;
};
Msf msfOf(std::int32_t lsn) {
    const std::int32_t lba = lsn + kLeadInSectors;
    return {static_cast<std::uint8_t>(lba / (60 * 75)), static_cast<std::uint8_t>(lba / 75 % 60),
            static_cast<std::uint8_t>(lba % 75)};
}

std::uint8_t controlOf(const CueTrack& track) {
    return track.audio ? kAudioControl : kDataControl;
}

void address(Writer& out, std::int32_t lsn, bool msf) {
    if (msf) {
        const Msf m = msfOf(lsn);
        out.byte(0);
        out.byte(m.m);
        out.byte(m.s);
        out.byte(m.f);
    } else {
        out.be32(static_cast<std::uint32_t>(lsn));
    }
}

std::optional<Sense> readToc(const Disc& disc, const std::uint8_t (&cdb)[12], Writer& out) {
    const bool msf = (cdb[1] & 0x02) != 0;
    // Old drivers put the format in the top bits of the control byte.
    const int format = (cdb[2] & 0x0F) != 0 ? (cdb[2] & 0x0F) : (cdb[9] >> 6);
    const auto& tracks = disc.sheet.tracks;
    const int firstTrack = tracks.front().number;
    const int lastTrack = tracks.back().number;
    switch (format) {
    case 0: { // formatted TOC from the given track on, then the lead-out
        const int from = cdb[6];
        if (from > lastTrack && from != kLeadOutTrack)
            return kInvalidFieldInCdb;
        out.be16(0);
        out.byte(static_cast<std::uint8_t>(firstTrack));
        out.byte(static_cast<std::uint8_t>(lastTrack));
        for (const CueTrack& track : tracks) {
            if (track.number < from)
                continue;
            out.byte(0);
            out.byte(static_cast<std::uint8_t>(0x10 | controlOf(track)));
            out.byte(static_cast<std::uint8_t>(track.number));
            out.byte(0);
            address(out, track.start, msf);
        }
        out.byte(0);
        out.byte(static_cast<std::uint8_t>(0x10 | controlOf(tracks.back())));
        out.byte(kLeadOutTrack);
        out.byte(0);
        address(out, disc.leadOut, msf);
        out.patch16(0, static_cast<std::uint32_t>(out.size() - 2));
        return std::nullopt;
    }
    case 1: // session information: one session
        out.be16(10);
        out.byte(1);
        out.byte(1);
        out.byte(0);
        out.byte(static_cast<std::uint8_t>(0x10 | controlOf(tracks.front())));
        out.byte(static_cast<std::uint8_t>(firstTrack));
        out.byte(0);
        address(out, tracks.front().start, msf);
        return std::nullopt;
    case 2: { // full TOC: points A0, A1, A2, then the tracks, all in MSF
        out.be16(0);
        out.byte(1);
        out.byte(1);
        auto descriptor = [&](std::uint8_t control, std::uint8_t point, Msf p) {
            out.byte(1); // session
            out.byte(static_cast<std::uint8_t>(0x10 | control));
            out.byte(0);
            out.byte(point);
            out.zeros(4);
            out.byte(p.m);
            out.byte(p.s);
            out.byte(p.f);
        };
        descriptor(controlOf(tracks.front()), 0xA0,
                   {static_cast<std::uint8_t>(firstTrack), 0, 0}); // psec 0: CD-DA or CD-ROM
        descriptor(controlOf(tracks.back()), 0xA1, {static_cast<std::uint8_t>(lastTrack), 0, 0});
        descriptor(controlOf(tracks.back()), 0xA2, msfOf(disc.leadOut));
        for (const CueTrack& track : tracks)
            descriptor(controlOf(track), static_cast<std::uint8_t>(track.number),
                       msfOf(track.start));
        out.patch16(0, static_cast<std::uint32_t>(out.size() - 2));
        return std::nullopt;
    }
    case 5: { // CD-Text, the whole of it whatever the track field says
        const std::vector<std::uint8_t> packs = cdTextPacks(disc.sheet);
        // Drives refuse the format for a disc without CD-Text; libcdio then
        // reports none and stays quiet.
        if (packs.empty())
            return kInvalidFieldInCdb;
        out.be16(static_cast<std::uint32_t>(packs.size() + 2));
        out.zeros(2);
        for (const std::uint8_t byte : packs)
            out.byte(byte);
        return std::nullopt;
    }
    default: // PMA and ATIP: a pressed disc has neither
        return kInvalidFieldInCdb;
    }
}

void inquiry(const DriveConfig& config, Writer& out) {
    out.byte(0x05); // CD/DVD device
    out.byte(0x80); // removable medium
    out.byte(0x05); // SPC-3
    out.byte(0x32); // response data format 2
    out.byte(31);   // additional length: 36 bytes in all
    out.zeros(3);
    out.text(config.vendor, 8);
    out.text(config.model, 16);
    out.text(config.revision, 4);
}

// The CD capabilities and mechanical status page (2Ah).
void capabilitiesPage(const DriveConfig& config, Writer& out) {
    const std::uint32_t speedKb =
        static_cast<std::uint32_t>(std::min(config.speed.value_or(48.0), 200.0) * 176.4);
    out.byte(0x2A);
    out.byte(0x14);
    out.byte(0x3B); // reads CD-R, CD-RW, method 2, DVD-ROM, DVD-R
    out.byte(0x00);
    out.byte(0x71); // audio play, mode 2 form 1 and 2, multi-session
    // CD-DA commands, C2 pointers, ISRC and UPC; accurate streaming only on
    // a drive that does not jitter, or says so all the same.
    const bool accurate = !config.jitter || config.claimsAccurateStream;
    out.byte(static_cast<std::uint8_t>(0x71 | (accurate ? 0x02 : 0x00)));
    out.byte(0x29); // lock, eject, tray loading mechanism
    out.byte(0x03); // separate volume and mute
    out.be16(speedKb);
    out.be16(256);  // volume levels
    out.be16(2048); // buffer size in KiB
    out.be16(speedKb);
    out.zeros(4);
}

void errorRecoveryPage(Writer& out) {
    out.byte(0x01);
    out.byte(0x0A);
    out.zeros(10);
}

void audioControlPage(Writer& out) {
    out.byte(0x0E);
    out.byte(0x0E);
    out.byte(0x04); // stop on track crossing off, immediate
    out.zeros(5);
    out.byte(0x01); // port 0: left channel
    out.byte(0xFF);
    out.byte(0x02); // port 1: right channel
    out.byte(0xFF);
    out.zeros(4);
}

std::optional<Sense> modeSense(const DriveConfig& config, const std::uint8_t (&cdb)[12],
                               bool tenBytes, Writer& out) {
    const int page = cdb[2] & 0x3F;
    const bool blockDescriptor = (cdb[1] & 0x08) == 0;
    if (page != 0x3F && page != 0x01 && page != 0x0E && page != 0x2A)
        return kInvalidFieldInCdb;
    if (tenBytes) {
        out.be16(0);
        out.zeros(4);
        out.be16(blockDescriptor ? 8 : 0);
    } else {
        out.byte(0);
        out.zeros(2);
        out.byte(blockDescriptor ? 8 : 0);
    }
    if (blockDescriptor) {
        out.zeros(5);
        out.byte(0x00); // block length 2048, big-endian over three bytes
        out.byte(0x08);
        out.byte(0x00);
    }
    if (page == 0x01 || page == 0x3F)
        errorRecoveryPage(out);
    if (page == 0x0E || page == 0x3F)
        audioControlPage(out);
    if (page == 0x2A || page == 0x3F)
        capabilitiesPage(config, out);
    // The 6-byte header's one-byte length is set by the caller.
    if (tenBytes)
        out.patch16(0, static_cast<std::uint32_t>(out.size() - 2));
    return std::nullopt;
}

std::optional<Sense> getConfiguration(const DriveView& drive, const std::uint8_t (&cdb)[12],
                                      Writer& out) {
    const int requestType = cdb[1] & 0x03;
    const std::uint32_t startingFeature = be16At(cdb + 2);
    const std::uint16_t profile = drive.disc ? 0x0008 : 0x0000; // CD-ROM, or none
    out.be32(0);
    out.zeros(2);
    out.be16(profile);
    struct Feature {
        std::uint16_t code;
        std::vector<std::uint8_t> data;
        bool current;
    };
    const bool hasDisc = drive.disc != nullptr;
    const Feature features[] = {
        {0x0000, {0x00, 0x08, static_cast<std::uint8_t>(hasDisc ? 1 : 0), 0x00}, true},
        {0x0001, {0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0x00, 0x00}, true}, // core, ATAPI
        {0x0003, {0x29, 0x00, 0x00, 0x00}, true},                         // removable medium
        {0x001E, {0x02, 0x00, 0x00, 0x00}, hasDisc},                      // CD read, C2
    };
    for (const Feature& feature : features) {
        if (feature.code < startingFeature)
            continue;
        if (requestType == 1 && !feature.current)
            continue;
        if (requestType == 2 && feature.code != startingFeature)
            continue;
        out.be16(feature.code);
        out.byte(static_cast<std::uint8_t>(0x03 | (feature.current ? 0x01 : 0x00)));
        out.byte(static_cast<std::uint8_t>(feature.data.size()));
        for (const std::uint8_t byte : feature.data)
            out.byte(byte);
    }
    if (out.written() >= 4) {
        const std::uint32_t length = static_cast<std::uint32_t>(out.size() - 4);
        out.patch16(0, length >> 16);
        out.patch16(2, length & 0xFFFF);
    }
    return std::nullopt;
}

void eventStatus(const DriveView& drive, const std::uint8_t (&cdb)[12], Writer& out) {
    constexpr std::uint8_t kMediaClass = 0x10;
    if ((cdb[4] & kMediaClass) == 0) {
        out.be16(2);
        out.byte(0x80); // no event available
        out.byte(kMediaClass);
        return;
    }
    out.be16(6);
    out.byte(0x04); // media class
    out.byte(kMediaClass);
    std::uint8_t event = 0; // no change
    if (drive.mediaEventPending)
        event = drive.disc ? 0x02 : 0x03; // new media, media removal
    out.byte(event);
    out.byte(static_cast<std::uint8_t>((drive.disc ? 0x02 : 0x00) |
                                       (drive.tray == Tray::Open ? 0x01 : 0x00)));
    out.zeros(2);
}

void discInformation(const Disc& disc, Writer& out) {
    out.be16(32);
    out.byte(0x0E); // last session complete, disc complete, not erasable
    out.byte(static_cast<std::uint8_t>(disc.sheet.tracks.front().number));
    out.byte(1); // sessions
    out.byte(static_cast<std::uint8_t>(disc.sheet.tracks.front().number));
    out.byte(static_cast<std::uint8_t>(disc.sheet.tracks.back().number));
    out.byte(0x20); // unrestricted use
    out.byte(0x00); // CD-DA or CD-ROM
    out.zeros(3);
    out.be32(0xFFFFFFFF); // no lead-in of a next session
    out.be32(0xFFFFFFFF);
    out.zeros(10);
}

std::optional<Sense> subChannel(const Disc& disc, const std::uint8_t (&cdb)[12], Writer& out) {
    const int format = cdb[3];
    const bool wantQ = (cdb[2] & 0x40) != 0;
    const auto& tracks = disc.sheet.tracks;
    const CueTrack* track = nullptr;
    if (format == 3) {
        const auto it = std::find_if(tracks.begin(), tracks.end(),
                                     [&](const CueTrack& t) { return t.number == cdb[6]; });
        if (it == tracks.end())
            return kInvalidFieldInCdb;
        track = &*it;
    } else if (format != 1 && format != 2) {
        return kInvalidFieldInCdb;
    }
    out.byte(0);
    out.byte(kNoAudioStatus);
    out.be16(0);
    if (!wantQ)
        return std::nullopt;
    // The valid bit (MCVal, TCVal) stays clear, and the code zero, when the
    // disc carries none.
    auto code = [&](const std::string& value, std::size_t width) {
        out.byte(value.empty() ? 0x00 : 0x80);
        for (std::size_t i = 0; i < width; ++i)
            out.byte(i < value.size() ? static_cast<std::uint8_t>(value[i]) : 0);
    };
    switch (format) {
    case 1: {
        const CueTrack& first = tracks.front();
        out.byte(1);
        out.byte(static_cast<std::uint8_t>(0x10 | controlOf(first)));
        out.byte(static_cast<std::uint8_t>(first.number));
        out.byte(1);
        address(out, first.start, (cdb[1] & 0x02) != 0);
        address(out, 0, (cdb[1] & 0x02) != 0);
        break;
    }
    case 2: // media catalogue number, 13 digits
        out.byte(2);
        out.zeros(3);
        code(disc.sheet.catalog, 13);
        out.zeros(2); // zero, AFRAME
        break;
    default: // ISRC of a track, 12 characters
        out.byte(3);
        out.byte(static_cast<std::uint8_t>(0x30 | controlOf(*track)));
        out.byte(static_cast<std::uint8_t>(track->number));
        out.byte(0);
        code(track->isrc, 12);
        out.zeros(3); // zero, AFRAME, reserved
        break;
    }
    out.patch16(2, static_cast<std::uint32_t>(out.size() - 4));
    return std::nullopt;
}

// READ CD and READ CD MSF: sectors [lsn, lsn + count) with the fields the
// command selects. CD-DA sectors are 2352 bytes whatever header bits are
// asked; C2 and sub-channel fields come back as zeros.
std::optional<Sense> readCd(const DriveView& drive, std::int32_t lsn, std::int32_t count,
                            const std::uint8_t (&cdb)[12], std::uint8_t* buffer,
                            std::size_t bufferBytes, const AudioReader& readAudio,
                            const RawReader& readRaw, std::size_t& transferred) {
    const Disc& disc = *drive.disc;
    const int expected = (cdb[1] >> 2) & 0x07; // 0 any, 1 CD-DA, 2 mode 1
    const std::uint8_t fields = cdb[9];
    const int c2Bytes = (fields & 0x06) == 0x02 ? 294 : (fields & 0x06) == 0x04 ? 296 : 0;
    const int subBytes = cdb[10] == 1 || cdb[10] == 4 ? 96 : cdb[10] == 2 ? 16 : 0;
    if (count == 0)
        return std::nullopt;
    if (lsn < 0 || lsn + count > disc.leadOut)
        return kLbaOutOfRange;
    const CueTrack* first = disc.trackAt(lsn);
    const CueTrack* last = disc.trackAt(lsn + count - 1);
    if (!first || !last || first->audio != last->audio)
        return kIllegalModeForTrack;
    const bool audio = first->audio;
    if ((expected == 1 && !audio) || (expected >= 2 && audio) || expected > 2)
        return kIllegalModeForTrack;
    const std::int32_t mainBytes = audio ? kRawSectorBytes
                                         : ((fields & 0xF8) == 0x10 ? kCookedSectorBytes
                                            : (fields & 0xF8)       ? kRawSectorBytes
                                                                    : 0);
    const std::size_t sectorBytes = static_cast<std::size_t>(mainBytes + c2Bytes + subBytes);
    if (sectorBytes * static_cast<std::size_t>(count) > bufferBytes)
        return kInvalidFieldInCdb;
    if (audio) {
        std::vector<std::uint8_t> raw(static_cast<std::size_t>(count) * kRawSectorBytes);
        if (auto sense = readAudio(lsn, count, raw.data()))
            return sense;
        for (std::int32_t i = 0; i < count; ++i) {
            std::uint8_t* out = buffer + sectorBytes * static_cast<std::size_t>(i);
            std::memcpy(out, raw.data() + static_cast<std::size_t>(i) * kRawSectorBytes,
                        kRawSectorBytes);
            std::memset(out + kRawSectorBytes, 0, sectorBytes - kRawSectorBytes);
        }
    } else {
        std::uint8_t raw[kRawSectorBytes];
        for (std::int32_t i = 0; i < count; ++i) {
            if (!readRaw(lsn + i, raw))
                return kUnrecoveredReadError;
            std::uint8_t* out = buffer + sectorBytes * static_cast<std::size_t>(i);
            if (mainBytes == kCookedSectorBytes)
                std::memcpy(out, raw + kMode1UserDataOffset, kCookedSectorBytes);
            else if (mainBytes == kRawSectorBytes)
                std::memcpy(out, raw, kRawSectorBytes);
            std::memset(out + mainBytes, 0, sectorBytes - static_cast<std::size_t>(mainBytes));
        }
    }
    transferred = sectorBytes * static_cast<std::size_t>(count);
    return std::nullopt;
}

// READ(10) and READ(12): 2048-byte user data of mode 1 sectors.
std::optional<Sense> readData(const Disc& disc, std::int32_t lsn, std::int32_t count,
                              std::uint8_t* buffer, std::size_t bufferBytes,
                              const RawReader& readRaw, std::size_t& transferred) {
    if (lsn < 0 || lsn + count > disc.leadOut)
        return kLbaOutOfRange;
    if (static_cast<std::size_t>(count) * kCookedSectorBytes > bufferBytes)
        return kInvalidFieldInCdb;
    std::uint8_t raw[kRawSectorBytes];
    for (std::int32_t i = 0; i < count; ++i) {
        const CueTrack* track = disc.trackAt(lsn + i);
        if (!track || track->audio)
            return kIllegalModeForTrack;
        if (!readRaw(lsn + i, raw))
            return kUnrecoveredReadError;
        std::memcpy(buffer + static_cast<std::size_t>(i) * kCookedSectorBytes,
                    raw + kMode1UserDataOffset, kCookedSectorBytes);
    }
    transferred = static_cast<std::size_t>(count) * kCookedSectorBytes;
    return std::nullopt;
}

// The allocation length of commands that return parameter data.
std::optional<std::size_t> allocationLength(const std::uint8_t (&cdb)[12]) {
    switch (cdb[0]) {
    case 0x03: // REQUEST SENSE
    case 0x12: // INQUIRY
    case 0x1A: // MODE SENSE(6)
        return cdb[4];
    case 0x42: // READ SUB-CHANNEL
    case 0x43: // READ TOC/PMA/ATIP
    case 0x46: // GET CONFIGURATION
    case 0x4A: // GET EVENT STATUS NOTIFICATION
    case 0x51: // READ DISC INFORMATION
    case 0x5A: // MODE SENSE(10)
        return be16At(cdb + 7);
    case 0xBD: // MECHANISM STATUS
        return be16At(cdb + 8);
    default:
        return std::nullopt;
    }
}

// Commands that work without a disc.
bool needsMedium(std::uint8_t opcode) {
    switch (opcode) {
    case 0x03: // REQUEST SENSE
    case 0x12: // INQUIRY
    case 0x1A: // MODE SENSE(6)
    case 0x5A: // MODE SENSE(10)
    case 0x15: // MODE SELECT(6)
    case 0x55: // MODE SELECT(10)
    case 0x1B: // START STOP UNIT
    case 0x1E: // PREVENT ALLOW MEDIUM REMOVAL
    case 0x46: // GET CONFIGURATION
    case 0x4A: // GET EVENT STATUS NOTIFICATION
    case 0xBB: // SET CD SPEED
    case 0xB6: // SET STREAMING
    case 0xBD: // MECHANISM STATUS
        return false;
    default:
        return true;
    }
}

} // namespace

const CueTrack* Disc::trackAt(std::int32_t lsn) const {
    if (lsn < 0 || lsn >= leadOut)
        return nullptr;
    const CueTrack* found = nullptr;
    for (const CueTrack& track : sheet.tracks)
        if (track.start <= lsn)
            found = &track;
    // Sectors before the first track's INDEX 01 belong to it.
    return found ? found : &sheet.tracks.front();
}

ScsiAddress scsiAddress(const DriveConfig& config) {
    if (config.host)
        return {(*config.host)[0], (*config.host)[1], (*config.host)[2], (*config.host)[3]};
    return {config.index, 0, 0, 0};
}

void writeSense(const Sense& sense, std::uint8_t* out, std::size_t bytes) {
    std::uint8_t fixed[18] = {};
    fixed[0] = 0x70; // current error, fixed format
    fixed[2] = sense.key;
    fixed[7] = 10; // additional sense length
    fixed[12] = sense.asc;
    fixed[13] = sense.ascq;
    std::memcpy(out, fixed, std::min(bytes, sizeof fixed));
}

std::optional<Sense> runPacket(const DriveView& drive, const std::uint8_t (&cdb)[12],
                               std::uint8_t* buffer, std::size_t bufferBytes,
                               const AudioReader& readAudio, const RawReader& readRaw,
                               std::size_t& transferred) {
    transferred = 0;
    const std::uint8_t opcode = cdb[0];
    if (needsMedium(opcode) && !drive.disc)
        return drive.tray == Tray::Open ? Sense{0x02, 0x3A, 0x02} : kNoMedium;
    if (needsMedium(opcode) && drive.becomingReady)
        return kBecomingReady;
    // A drive sends no more than the command's allocation length, even when
    // the buffer is larger (libcdio asks MODE SENSE(6) for 256 bytes as 0).
    Writer out(buffer, std::min(bufferBytes, allocationLength(cdb).value_or(bufferBytes)));
    std::optional<Sense> sense;
    switch (opcode) {
    case 0x00: // TEST UNIT READY
    case 0x15: // MODE SELECT(6)
    case 0x55: // MODE SELECT(10)
    case 0x1B: // START STOP UNIT
    case 0x1E: // PREVENT ALLOW MEDIUM REMOVAL
    case 0xBB: // SET CD SPEED
    case 0xB6: // SET STREAMING
    case 0x2B: // SEEK(10)
        break;
    case 0x03: // REQUEST SENSE: the sense went with the failed command
        writeSense({}, buffer, std::min<std::size_t>(bufferBytes, cdb[4]));
        transferred = std::min<std::size_t>({bufferBytes, cdb[4], 18});
        return std::nullopt;
    case 0x12: // INQUIRY
        if (cdb[1] & 0x01)
            return kInvalidFieldInCdb; // no vital product data pages
        inquiry(drive.config, out);
        break;
    case 0x1A: // MODE SENSE(6)
        sense = modeSense(drive.config, cdb, false, out);
        if (!sense && out.written() > 0)
            buffer[0] = static_cast<std::uint8_t>(out.size() - 1);
        break;
    case 0x5A: // MODE SENSE(10)
        sense = modeSense(drive.config, cdb, true, out);
        break;
    case 0x25: // READ CAPACITY
        out.be32(static_cast<std::uint32_t>(drive.disc->leadOut - 1));
        out.be32(kCookedSectorBytes);
        break;
    case 0x28: // READ(10)
        return readData(*drive.disc, be32At(cdb + 2), static_cast<std::int32_t>(be16At(cdb + 7)),
                        buffer, bufferBytes, readRaw, transferred);
    case 0xA8: // READ(12)
        return readData(*drive.disc, be32At(cdb + 2), be32At(cdb + 6), buffer, bufferBytes, readRaw,
                        transferred);
    case 0x42: // READ SUB-CHANNEL
        sense = subChannel(*drive.disc, cdb, out);
        break;
    case 0x43: // READ TOC/PMA/ATIP
        sense = readToc(*drive.disc, cdb, out);
        break;
    case 0x46: // GET CONFIGURATION
        sense = getConfiguration(drive, cdb, out);
        break;
    case 0x4A: // GET EVENT STATUS NOTIFICATION
        if ((cdb[1] & 0x01) == 0)
            return kInvalidFieldInCdb; // only polling is offered
        eventStatus(drive, cdb, out);
        break;
    case 0x51: // READ DISC INFORMATION
        if ((cdb[1] & 0x07) != 0)
            return kInvalidFieldInCdb;
        discInformation(*drive.disc, out);
        break;
    case 0xAD: // READ DVD STRUCTURE on a CD
        return kIncompatibleMedium;
    case 0xBD: // MECHANISM STATUS
        out.byte(0);
        out.byte(drive.tray == Tray::Open ? 0x10 : 0x00);
        out.zeros(6);
        break;
    case 0xBE: // READ CD
        return readCd(drive, be32At(cdb + 2), static_cast<std::int32_t>(be24At(cdb + 6)), cdb,
                      buffer, bufferBytes, readAudio, readRaw, transferred);
    case 0xB9: { // READ CD MSF
        auto lsnOf = [&](int at) {
            return (cdb[at] * 60 + cdb[at + 1]) * 75 + cdb[at + 2] - kLeadInSectors;
        };
        const std::int32_t begin = lsnOf(3);
        return readCd(drive, begin, lsnOf(6) - begin, cdb, buffer, bufferBytes, readAudio, readRaw,
                      transferred);
    }
    default:
        return kInvalidOperationCode;
    }
    if (!sense)
        transferred = out.written();
    return sense;
}

IoctlResult runIoctl(const DriveView& drive, unsigned long request, void* argument) {
    const Disc* disc = drive.disc;
    switch (request) {
    case CDROM_DRIVE_STATUS:
        // The sr driver's TEST UNIT READY: a spinning-up drive is "not ready".
        if (disc)
            return {drive.becomingReady ? CDS_DRIVE_NOT_READY : CDS_DISC_OK, 0};
        return {drive.tray == Tray::Open ? CDS_TRAY_OPEN : CDS_NO_DISC, 0};
    case CDROM_DISC_STATUS: {
        if (!disc)
            return {CDS_NO_INFO, 0};
        const auto& tracks = disc->sheet.tracks;
        const auto audio =
            std::count_if(tracks.begin(), tracks.end(), [](const CueTrack& t) { return t.audio; });
        if (audio == static_cast<std::ptrdiff_t>(tracks.size()))
            return {CDS_AUDIO, 0};
        return {audio == 0 ? CDS_DATA_1 : CDS_MIXED, 0};
    }
    case CDROM_GET_CAPABILITY:
        return {kCapabilities, 0};
    case CDROM_SELECT_SPEED:
    case CDROM_LOCKDOOR:
    case CDROM_SET_OPTIONS:
    case CDROM_CLEAR_OPTIONS:
    case CDROMCLOSETRAY:
    case CDROMEJECT:
    case CDROMSTOP:
    case CDROMSTART:
        return {0, 0};
    case SCSI_IOCTL_GET_IDLUN: {
        const ScsiAddress a = scsiAddress(drive.config);
        int idlun[2] = {(a.target & 0xFF) | ((a.lun & 0xFF) << 8) | ((a.channel & 0xFF) << 16) |
                            ((a.host & 0xFF) << 24),
                        a.host};
        std::memcpy(argument, idlun, sizeof idlun);
        return {0, 0};
    }
    case SCSI_IOCTL_GET_BUS_NUMBER: {
        const int host = scsiAddress(drive.config).host;
        std::memcpy(argument, &host, sizeof host);
        return {0, 0};
    }
    case CDROMVOLREAD: { // both channels at full volume
        cdrom_volctrl volume{255, 255, 0, 0};
        std::memcpy(argument, &volume, sizeof volume);
        return {0, 0};
    }
    case CDROMVOLCTRL:
        return {0, 0};
    case DVD_READ_STRUCT:
        return {-1, disc ? EIO : ENOMEDIUM};
    default:
        break;
    }
    if (!disc) {
        switch (request) {
        case CDROMREADTOCHDR:
        case CDROMREADTOCENTRY:
        case CDROMMULTISESSION:
        case CDROM_GET_MCN:
        case CDROMSUBCHNL:
            return {-1, ENOMEDIUM};
        default:
            return {-1, ENOTTY};
        }
    }
    const auto& tracks = disc->sheet.tracks;
    switch (request) {
    case CDROMREADTOCHDR: {
        auto* header = static_cast<cdrom_tochdr*>(argument);
        header->cdth_trk0 = static_cast<std::uint8_t>(tracks.front().number);
        header->cdth_trk1 = static_cast<std::uint8_t>(tracks.back().number);
        return {0, 0};
    }
    case CDROMREADTOCENTRY: {
        auto* entry = static_cast<cdrom_tocentry*>(argument);
        std::int32_t lsn = disc->leadOut;
        std::uint8_t control = controlOf(tracks.back());
        if (entry->cdte_track != CDROM_LEADOUT) {
            const auto it = std::find_if(tracks.begin(), tracks.end(), [&](const CueTrack& t) {
                return t.number == entry->cdte_track;
            });
            if (it == tracks.end())
                return {-1, EINVAL};
            lsn = it->start;
            control = controlOf(*it);
        }
        entry->cdte_adr = 1;
        entry->cdte_ctrl = control & 0x0F;
        entry->cdte_datamode = (control & kDataControl) ? 1 : 0;
        if (entry->cdte_format == CDROM_MSF) {
            const Msf m = msfOf(lsn);
            entry->cdte_addr.msf = {m.m, m.s, m.f};
        } else if (entry->cdte_format == CDROM_LBA) {
            entry->cdte_addr.lba = lsn;
        } else {
            return {-1, EINVAL};
        }
        return {0, 0};
    }
    case CDROMMULTISESSION: {
        auto* session = static_cast<cdrom_multisession*>(argument);
        if (session->addr_format == CDROM_MSF)
            session->addr.msf = {0, 2, 0};
        else if (session->addr_format == CDROM_LBA)
            session->addr.lba = 0;
        else
            return {-1, EINVAL};
        session->xa_flag = 0;
        return {0, 0};
    }
    case CDROM_GET_MCN: {
        // The sr driver copies the 13 digits of READ SUB-CHANNEL's answer
        // without looking at MCVal, so a disc without a number gives "".
        cdrom_mcn mcn{};
        std::memcpy(mcn.medium_catalog_number, disc->sheet.catalog.data(),
                    std::min(disc->sheet.catalog.size(), sizeof mcn.medium_catalog_number - 1));
        std::memcpy(argument, &mcn, sizeof mcn);
        return {0, 0};
    }
    case CDROMSUBCHNL: {
        auto* sub = static_cast<cdrom_subchnl*>(argument);
        const std::uint8_t format = sub->cdsc_format;
        std::memset(sub, 0, sizeof *sub);
        sub->cdsc_format = format;
        sub->cdsc_audiostatus = CDROM_AUDIO_NO_STATUS;
        return {0, 0};
    }
    default:
        return {-1, ENOTTY};
    }
}

const char* ioctlName(unsigned long request) {
    switch (request) {
    case CDROMREADTOCHDR:
        return "CDROMREADTOCHDR";
    case CDROMREADTOCENTRY:
        return "CDROMREADTOCENTRY";
    case CDROMMULTISESSION:
        return "CDROMMULTISESSION";
    case CDROMSUBCHNL:
        return "CDROMSUBCHNL";
    case CDROM_GET_MCN:
        return "CDROM_GET_MCN";
    case CDROM_DRIVE_STATUS:
        return "CDROM_DRIVE_STATUS";
    case CDROM_DISC_STATUS:
        return "CDROM_DISC_STATUS";
    case CDROM_MEDIA_CHANGED:
        return "CDROM_MEDIA_CHANGED";
    case CDROM_GET_CAPABILITY:
        return "CDROM_GET_CAPABILITY";
    case CDROM_SEND_PACKET:
        return "CDROM_SEND_PACKET";
    case CDROM_SELECT_SPEED:
        return "CDROM_SELECT_SPEED";
    case CDROM_LOCKDOOR:
        return "CDROM_LOCKDOOR";
    case CDROMVOLREAD:
        return "CDROMVOLREAD";
    case DVD_READ_STRUCT:
        return "DVD_READ_STRUCT";
    case SCSI_IOCTL_GET_IDLUN:
        return "SCSI_IOCTL_GET_IDLUN";
    case SCSI_IOCTL_GET_BUS_NUMBER:
        return "SCSI_IOCTL_GET_BUS_NUMBER";
    default:
        return nullptr;
    }
}

} // namespace velunor::simdrive
