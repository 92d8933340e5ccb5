#include "cdda/disc_reader.h"

#include <cdio/cdio.h>
#include <cdio/logging.h>
#include <cdio/paranoia/cdda.h>
#include <cdio/paranoia/paranoia.h>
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

// Attempts paranoia makes at one sector before it gives up on it.
constexpr int kParanoiaRetries = 20;

// paranoia's callback has no user pointer; the library serialises calls, so
// one flag per thread is enough to learn whether the current read failed.
thread_local bool paranoiaReadFailed = false;

void noteParanoiaEvent(long, paranoia_cb_mode_t mode) {
    if (mode == PARANOIA_CB_READERR || mode == PARANOIA_CB_SKIP)
        paranoiaReadFailed = true;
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
        handles->paranoia = cdio_paranoia_init(handles->drive);
        if (!handles->paranoia)
            return nullptr;
        cdio_paranoia_modeset(handles->paranoia, PARANOIA_MODE_FULL ^ PARANOIA_MODE_NEVERSKIP);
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
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        paranoiaReadFailed = false;
        const std::int16_t* samples =
            cdio_paranoia_read_limited(handles_->paranoia, noteParanoiaEvent, kParanoiaRetries);
        *paranoiaPosition_ += 1;
        if (!samples || paranoiaReadFailed) {
            // The position after a failure is not trustworthy.
            paranoiaPosition_.reset();
            return false;
        }
        std::memcpy(out + i * kSectorBytes, samples, kSectorBytes);
    }
    return true;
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
