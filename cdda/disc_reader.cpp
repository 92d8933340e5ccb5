#include "cdda/disc_reader.h"

#include <algorithm>
#include <atomic>
#include <cdio/cdio.h>
#include <cdio/logging.h>
#include <cdio/mmc.h>
#include <cdio/paranoia/cdda.h>
#include <cdio/paranoia/paranoia.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace velunor::cdda {
namespace {

// The library reports failures through its own codes; libcdio's warnings on
// standard error would only mix into the extractor's console.
void discardLogMessage(cdio_log_level_t, const char*) {}

void silenceLibcdio() {
    static const bool silenced = [] {
        cdio_log_set_handler(discardLogMessage);
        return true;
    }();
    (void)silenced;
}

// Attempts paranoia makes at one sector before it gives up on it and skips
// it. Skipping, not paranoia's never-skip mode, which would retry a sector
// that never reads for ever: a skipped sector is unverified and fails the
// read (below), so nothing unverified reaches the caller either way.
constexpr int kParanoiaRetries = 20;

std::atomic<void (*)()> readActivityHandler{nullptr};

// paranoia's callback has no user pointer; the library serialises calls, so
// one value per thread is enough to learn whether the current read skipped.
// paranoia skips where it could not verify: from that position (in 16-bit
// words from the disc's start) on, what it returns is unverified.
thread_local std::optional<long> paranoiaSkippedFrom;

// A drive's read error alone is no failure: paranoia reads the sectors again
// and returns them only once two reads agree. A skip is, for the sectors at
// and behind its position: paranoia gave up there. It also skips far ahead
// of the sector asked for, since it verifies up to 32 sectors beyond it, so
// a scratch at the start of the next track fails no sector of this one.
void noteParanoiaEvent(long position, paranoia_cb_mode_t mode) {
    if (mode == PARANOIA_CB_SKIP)
        paranoiaSkippedFrom = std::min(position, paranoiaSkippedFrom.value_or(position));
    if (mode == PARANOIA_CB_READ || mode == PARANOIA_CB_READERR)
        if (const auto handler = readActivityHandler.load())
            handler();
}

constexpr long kSectorWords = kSectorBytes / 2;

// libcdio-paranoia's own sector reader, the same for every drive.
using ReadAudioFunction = long (*)(cdrom_drive_t*, void*, lsn_t, long);
std::atomic<ReadAudioFunction> paranoiaReadAudio{nullptr};

bool lastCommandFoundNoDisc(const CdIo_t* cdio) {
    cdio_mmc_request_sense_t* sense = nullptr;
    const int bytes = mmc_last_cmd_sense(cdio, &sense);
    const bool noDisc = sense && bytes >= 13 && sense->sense_key == 0x02 && sense->asc == 0x3A;
    cdio_free(sense);
    return noDisc;
}

// paranoia gives up at once only when a read fails with ENOMEDIUM; for any
// other error it reads again and again, 20 times at every position it
// cannot verify, and libcdio-paranoia repeats each failed request besides.
// A drive whose disc has left answers every read with "medium not present",
// which libcdio does not turn into ENOMEDIUM, so the read would go on for
// many minutes without a sector to show for it.
long readAudioNoticingNoDisc(cdrom_drive_t* drive, void* buffer, lsn_t begin, long sectors) {
    const long result = paranoiaReadAudio.load()(drive, buffer, begin, sectors);
    if (result < 0 && lastCommandFoundNoDisc(drive->p_cdio))
        errno = ENOMEDIUM;
    return result;
}

std::uint8_t controlNibble(CdIo_t* cdio, track_t track) {
    std::uint8_t control = 0;
    if (cdio_get_track_format(cdio, track) != TRACK_FORMAT_AUDIO)
        control |= 0x04;
    if (cdio_get_track_copy_permit(cdio, track) == CDIO_TRACK_FLAG_TRUE)
        control |= 0x02;
    if (cdio_get_track_preemphasis(cdio, track) == CDIO_TRACK_FLAG_TRUE)
        control |= 0x01;
    if (cdio_get_track_channels(cdio, track) == 4)
        control |= 0x08;
    return control;
}

std::optional<DiscToc> readDiscToc(CdIo_t* cdio) {
    const track_t first = cdio_get_first_track_num(cdio);
    const track_t count = cdio_get_num_tracks(cdio);
    if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK || count == 0 ||
        first + count - 1 > 99)
        return std::nullopt;
    DiscToc toc;
    toc.firstTrack = first;
    toc.lastTrack = first + count - 1;
    for (int t = toc.firstTrack; t <= toc.lastTrack; ++t) {
        const lsn_t lsn = cdio_get_track_lsn(cdio, static_cast<track_t>(t));
        if (lsn == CDIO_INVALID_LSN)
            return std::nullopt;
        toc.tracks.push_back({t, lsn, controlNibble(cdio, static_cast<track_t>(t))});
    }
    const lsn_t leadOut = cdio_get_track_lsn(cdio, CDIO_CDROM_LEADOUT_TRACK);
    if (leadOut == CDIO_INVALID_LSN)
        return std::nullopt;
    toc.leadOut = leadOut;
    toc.leadOutControl = toc.tracks.back().control & 0x04;
    return toc;
}

} // namespace

void setReadActivityHandler(void (*handler)()) {
    readActivityHandler.store(handler);
}

struct DiscReader::Handles {
    CdIo_t* cdio = nullptr;
    cdrom_drive_t* drive = nullptr;
    cdrom_paranoia_t* paranoia = nullptr;

    ~Handles() {
        if (paranoia)
            cdio_paranoia_free(paranoia);
        // Closing the paranoia drive object would also destroy the CdIo_t.
        if (drive)
            cdio_cddap_close_no_free_cdio(drive);
        if (cdio)
            cdio_destroy(cdio);
    }
};

std::unique_ptr<DiscReader> DiscReader::open(const std::string& source, ReadPath path) {
    silenceLibcdio();
    auto handles = std::make_unique<Handles>();
    handles->cdio = cdio_open(source.c_str(), DRIVER_UNKNOWN);
    if (!handles->cdio)
        return nullptr;
    auto toc = readDiscToc(handles->cdio);
    if (!toc)
        return nullptr;
    if (path == ReadPath::Paranoia) {
        handles->drive = cdio_cddap_identify_cdio(handles->cdio, CDDA_MESSAGE_FORGETIT, nullptr);
        if (!handles->drive)
            return nullptr;
        cdio_cddap_verbose_set(handles->drive, CDDA_MESSAGE_FORGETIT, CDDA_MESSAGE_FORGETIT);
        if (cdio_cddap_open(handles->drive) != 0)
            return nullptr;
        // CD-DA arrives little-endian from every MMC drive and from images;
        // paranoia's guess from the audio content can pick the wrong order.
        handles->drive->bigendianp = 0;
        paranoiaReadAudio.store(handles->drive->read_audio);
        handles->drive->read_audio = readAudioNoticingNoDisc;
        handles->paranoia = cdio_paranoia_init(handles->drive);
        if (!handles->paranoia)
            return nullptr;
        // Full verification: overlapped reads compared against each other.
        cdio_paranoia_modeset(handles->paranoia, PARANOIA_MODE_FULL ^ PARANOIA_MODE_NEVERSKIP);
        // paranoia's default cache model (it reads far away before reading
        // a sector again, so that a drive's cache cannot answer) stays, for
        // drives and images alike: with a one-sector model, as some rippers
        // set for images, its verification of our images fails.
    }
    return std::unique_ptr<DiscReader>(new DiscReader(std::move(handles), std::move(*toc), path));
}

DiscReader::DiscReader(std::unique_ptr<Handles> handles, DiscToc toc, ReadPath path)
    : handles_(std::move(handles)), toc_(std::move(toc)), path_(path) {}

DiscReader::~DiscReader() = default;

bool DiscReader::readAudio(std::int32_t lsn, std::uint32_t count, std::uint8_t* out) {
    if (count == 0 || lsn < 0)
        return false;
    // Paranoia verifies audio only; a data track is read as it stands.
    if (path_ == ReadPath::Paranoia && isAudioRange(lsn, count))
        return readParanoia(lsn, count, out);
    return readDirect(lsn, count, out);
}

bool DiscReader::readDirect(std::int32_t lsn, std::uint32_t count, std::uint8_t* out) {
    // One sector per call: libcdio's image drivers report a read that runs
    // past the end of a short image file as a success, with the missing
    // sectors left as they were; single-sector reads fail honestly.
    for (std::uint32_t i = 0; i < count; ++i) {
        if (cdio_read_audio_sectors(handles_->cdio, out + i * kSectorBytes,
                                    static_cast<lsn_t>(lsn + static_cast<std::int32_t>(i)),
                                    1) != DRIVER_OP_SUCCESS)
            return false;
    }
    return true;
}

bool DiscReader::readParanoia(std::int32_t lsn, std::uint32_t count, std::uint8_t* out) {
    // Seeking throws away paranoia's verified cache, so sequential chunk
    // reads carry on from where the last one stopped.
    if (paranoiaPosition_ != lsn) {
        cdio_paranoia_seek(handles_->paranoia, lsn, SEEK_SET);
        paranoiaPosition_ = lsn;
        paranoiaSkippedFrom.reset();
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::int32_t sector = lsn + static_cast<std::int32_t>(i);
        const std::int16_t* samples =
            cdio_paranoia_read_limited(handles_->paranoia, noteParanoiaEvent, kParanoiaRetries);
        *paranoiaPosition_ += 1;
        const long sectorEnd = (static_cast<long>(sector) + 1) * kSectorWords;
        if (!samples || (paranoiaSkippedFrom && *paranoiaSkippedFrom < sectorEnd)) {
            // The position after a failure is not trustworthy.
            paranoiaPosition_.reset();
            return false;
        }
        std::uint8_t* target = out + i * kSectorBytes;
        std::memcpy(target, samples, kSectorBytes);
        // Behind the last sector there is nothing to overlap with, and
        // paranoia fills what a displaced last read left out with silence.
        if (sector == lastSectorOfAudioRun(sector) && !confirmByAgreement(sector, target)) {
            paranoiaPosition_.reset();
            return false;
        }
    }
    return true;
}

std::int32_t DiscReader::lastSectorOfAudioRun(std::int32_t lsn) const {
    for (const TocTrack& track : toc_.tracks)
        if (track.lsn > lsn && (track.control & 0x04))
            return track.lsn - 1;
    return toc_.leadOut - 1;
}

// Reads the sector directly until two reads in a row agree, as paranoia
// would verify it if it could overlap, and keeps that content.
bool DiscReader::confirmByAgreement(std::int32_t lsn, std::uint8_t* sector) {
    std::vector<std::uint8_t> previous(kSectorBytes);
    std::vector<std::uint8_t> current(kSectorBytes);
    bool havePrevious = false;
    for (int attempt = 0; attempt < kParanoiaRetries; ++attempt) {
        const bool read = readDirect(lsn, 1, current.data());
        if (const auto handler = readActivityHandler.load())
            handler();
        if (!read) {
            havePrevious = false;
            continue;
        }
        if (havePrevious && current == previous) {
            std::memcpy(sector, current.data(), kSectorBytes);
            return true;
        }
        previous.swap(current);
        havePrevious = true;
    }
    return false;
}

bool DiscReader::isAudioRange(std::int32_t lsn, std::uint32_t count) const {
    const std::int64_t end = static_cast<std::int64_t>(lsn) + count;
    if (end > toc_.leadOut)
        return false;
    for (std::size_t i = 0; i < toc_.tracks.size(); ++i) {
        const std::int64_t trackStart = toc_.tracks[i].lsn;
        const std::int64_t trackEnd =
            i + 1 < toc_.tracks.size() ? toc_.tracks[i + 1].lsn : toc_.leadOut;
        const bool overlaps = lsn < trackEnd && end > trackStart;
        if (overlaps && (toc_.tracks[i].control & 0x04))
            return false;
    }
    return true;
}

} // namespace velunor::cdda
