#include "cdda/disc_reader.h"

#include "platform/cd/drive_readiness.h"

#include <algorithm>
#include <atomic>
#include <cdio/cdio.h>
#include <cdio/logging.h>
#include <cdio/mmc.h>
#include <cdio/mmc_ll_cmds.h>
#include <cdio/paranoia/cdda.h>
#include <cdio/paranoia/paranoia.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <set>
#include <unordered_map>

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

// Whether paranoia found, since the current read began, that a re-read came
// back faster than the drive can seek: the drive answered it from its
// cache, and paranoia's agreement between reads proves nothing there.
thread_local bool paranoiaCacheError = false;

// A drive's read error alone is no failure: paranoia reads the sectors again
// and returns them only once two reads agree. A skip is, for the sectors at
// and behind its position: paranoia gave up there. It also skips far ahead
// of the sector asked for, since it verifies up to 32 sectors beyond it, so
// a scratch at the start of the next track fails no sector of this one.
void noteParanoiaEvent(long position, paranoia_cb_mode_t mode) {
    if (mode == PARANOIA_CB_SKIP)
        paranoiaSkippedFrom = std::min(position, paranoiaSkippedFrom.value_or(position));
    if (mode == PARANOIA_CB_CACHEERR)
        paranoiaCacheError = true;
    if (mode == PARANOIA_CB_READ || mode == PARANOIA_CB_READERR)
        if (const auto handler = readActivityHandler.load())
            handler();
}

constexpr long kSectorWords = kSectorBytes / 2;

// How many sectors paranoia reads at a time once a caller has switched
// between plain and secure reads, instead of its 1200: enough to overlap a
// few chunks of the stretch it verifies.
constexpr int kStretchReadSectors = 100;

// How many sectors at the end of the audio paranoia may return without
// having overlapped them: its widest overlap between reads.
constexpr std::int32_t kUnoverlappedEnd = 32;

// The sectors of every request of paranoia that the drive failed since the
// disc was opened: paranoia reads each of them again. The library serialises calls,
// and one disc is read through paranoia at a time.
std::mutex failedReadsMutex;
std::set<std::int32_t> failedReadSectors;

void noteFailedRead(lsn_t begin, long sectors) {
    std::lock_guard lock(failedReadsMutex);
    for (long i = 0; i < sectors; ++i)
        failedReadSectors.insert(static_cast<std::int32_t>(begin + i));
}

// libcdio-paranoia's own sector reader, the same for every drive.
using ReadAudioFunction = long (*)(cdrom_drive_t*, void*, lsn_t, long);
std::atomic<ReadAudioFunction> paranoiaReadAudio{nullptr};

// A re-read that a drive must fetch from the disc waits for a seek, or for
// the disc to come round under the head: paranoia takes an answer faster
// than this for one from the drive's cache, and so does the measure below.
constexpr std::chrono::milliseconds kFastestSeek{6};
constexpr std::int32_t kFirstCacheProbeSectors = 16;
constexpr std::int32_t kSectorsPerCommand = 26;

// Keeps a drive's cache from answering a re-read: many drives keep the
// sectors they read last and give them again at once, wrong samples
// included, so two reads of a sector that agree prove nothing unless the
// second went to the disc. Before a read of a sector the drive may still
// hold, as many other sectors as its cache keeps are read first.
class DriveCacheGuard {
  public:
    // The audio sectors [first, end) of the disc behind cdio.
    DriveCacheGuard(CdIo_t* cdio, std::int32_t first, std::int32_t end)
        : cdio_(cdio), first_(first), end_(end), scratch_(kSectorsPerCommand * kSectorBytes) {}

    // Measures the cache (measureSize) once, before the first read that needs it; what was read
    // before is then known to the guard from its history.
    void measure() {
        measured_ = true;
        measureSize();
        if (sectors_ == 0)
            return;
        // The sectors read last, as many as the cache keeps, oldest first.
        std::vector<std::pair<std::int64_t, std::int32_t>> order;
        order.reserve(lastRead_.size());
        for (const auto& [sector, when] : lastRead_)
            order.emplace_back(when, sector);
        std::sort(order.begin(), order.end());
        recent_.clear();
        const std::size_t keep = std::min(order.size(), static_cast<std::size_t>(sectors_));
        for (std::size_t i = order.size() - keep; i < order.size(); ++i)
            recent_.push_back(order[i].second);
    }

    // Before [lsn, lsn + count), read last in that order, is read again in
    // that order. A drive's cache keeps the sectors it read last, so each
    // sector of the range is as far back in it as the first: when a read of
    // the first goes to the disc (it takes a seek's time), none of them is
    // held any more. Until it does, ever more other sectors are read, after
    // the range or else before it, none twice. False when the disc runs out
    // of them.
    bool forget(std::int32_t lsn, std::int32_t count) {
        std::int32_t used = 0; // other sectors read so far
        std::int32_t batch = kFirstCacheProbeSectors;
        const std::int32_t after = std::max(end_ - std::max(lsn + count, first_), 0);
        const std::int32_t before = std::max(std::min(lsn, end_) - first_, 0);
        for (;;) {
            if (!answeredAtOnce(lsn))
                return true;
            if (used == after + before)
                return false;
            const std::int32_t take = std::min(batch, after + before - used);
            for (std::int32_t i = 0; i < take;) {
                const std::int32_t at = used + i;
                const std::int32_t from = at < after ? lsn + count + at : first_ + (at - after);
                const std::int32_t room = at < after ? after - at : before - (at - after);
                const std::int32_t n = std::min(room, take - i);
                read(from, n);
                i += n;
            }
            used += take;
            batch *= 2;
        }
    }

    bool measured() const { return measured_; }
    std::int32_t sectors() const { return sectors_; }
    bool failed() const { return failed_; }
    void clearFailure() { failed_ = false; }

    // Before reading [lsn, lsn + count). False, and failed() from then on,
    // when the drive may hold one of them and the disc has no room to read
    // enough others; what the read gives then proves nothing.
    bool beforeRead(std::int32_t lsn, std::int32_t count) {
        if (sectors_ == 0 || !mayHold(lsn, count))
            return true;
        // Away from the sectors being verified where the disc has room, so
        // that the reads around the cache read none of them again; else
        // behind the read rather than ahead of it, where reads that go on in
        // order would find what the reads around the cache left there.
        const std::int32_t after = std::max(lsn + count, avoidTo_);
        const std::int32_t before = std::min(lsn, avoidFrom_);
        std::int32_t from = 0;
        if (!unbounded_ && after + sectors_ <= end_)
            from = after;
        else if (!unbounded_ && before - sectors_ >= first_)
            from = before - sectors_;
        else if (!unbounded_ && lsn - sectors_ >= first_)
            from = lsn - sectors_;
        else if (!unbounded_ && lsn + count + sectors_ <= end_)
            from = lsn + count;
        else if (!unbounded_ && (end_ - (lsn + count)) + (lsn - first_) >= sectors_) {
            // No side has room for all of them: what follows the read, and
            // the rest just before it.
            const std::int32_t ahead = std::max(end_ - (lsn + count), 0);
            read(lsn + count, ahead);
            read(lsn - (sectors_ - ahead), sectors_ - ahead);
            return true;
        } else {
            failed_ = true;
            return false;
        }
        read(from, sectors_);
        recent_.clear();
        note(from, sectors_);
        return true;
    }

    void afterRead(std::int32_t lsn, std::int32_t count) { note(lsn, count); }

    // The sectors being verified: reads around the cache, and the measure,
    // keep away from them where they can.
    void keepAwayFrom(std::int32_t lsn, std::int32_t count) {
        avoidFrom_ = lsn;
        avoidTo_ = lsn + count;
    }

  private:
    // Reads the first sector twice: a drive without a cache takes a seek's
    // time for the second read. One that answers at once keeps sectors; how
    // many shows by reading on past it until a sector read early in the run
    // goes to the disc again.
    //
    // Measured after the sectors being verified where the disc has room,
    // else before them, else from the disc's first audio sector.
    void measureSize() {
        if (measureSizeIn(avoidTo_, end_) || measureSizeIn(first_, avoidFrom_))
            return;
        if (!measureSizeIn(first_, end_)) {
            // More than the disc leaves room for: no read can be proven.
            sectors_ = end_ - first_;
            unbounded_ = true;
        }
    }

    // The measure within [from, to); false when the cache is larger than
    // that leaves room for.
    bool measureSizeIn(std::int32_t from, std::int32_t to) {
        from = std::max(from, first_);
        to = std::min(to, end_);
        if (to - from < 2)
            return false;
        sectors_ = 0;
        if (!read(from, 1) || !answeredAtOnce(from))
            return true;
        // One run of sectors read on from `from`, looked into once 16, 32,
        // 64 ... more lie after the oldest sector not looked at yet. A look
        // reads that sector again: a drive may count it as read last, or
        // not, so the run alone puts that many after each, and the looks
        // before it add to what the cache may have held of it. Once the
        // drive no longer holds it, the cache keeps fewer sectors than the
        // run and the looks after it.
        std::int32_t runEnd = from + 1;
        for (std::int32_t others = kFirstCacheProbeSectors, looked = 0;; others *= 2, ++looked) {
            const std::int32_t marker = from + looked;
            if (marker + 1 + others > to)
                return false;
            read(runEnd, marker + 1 + others - runEnd);
            runEnd = marker + 1 + others;
            if (!answeredAtOnce(marker)) {
                sectors_ = others + looked;
                return true;
            }
        }
    }

    // Reads [lsn, lsn + count) in commands of a few sectors; false when any
    // command fails.
    bool read(std::int32_t lsn, std::int32_t count) {
        bool all = true;
        for (std::int32_t at = lsn; at < lsn + count; at += kSectorsPerCommand) {
            const std::int32_t n = std::min(kSectorsPerCommand, lsn + count - at);
            const bool read =
                cdio_read_audio_sectors(cdio_, scratch_.data(), at,
                                        static_cast<std::uint32_t>(n)) == DRIVER_OP_SUCCESS;
            if (read)
                note(at, n);
            all = read && all;
            if (const auto handler = readActivityHandler.load())
                handler();
        }
        return all;
    }

    bool answeredAtOnce(std::int32_t lsn) {
        const auto start = std::chrono::steady_clock::now();
        const bool read = this->read(lsn, 1);
        return read && std::chrono::steady_clock::now() - start < kFastestSeek;
    }

    bool mayHold(std::int32_t lsn, std::int32_t count) const {
        return std::any_of(recent_.begin(), recent_.end(), [&](std::int32_t sector) {
            return sector >= lsn && sector < lsn + count;
        });
    }

    void note(std::int32_t lsn, std::int32_t count) {
        for (std::int32_t i = 0; i < count; ++i)
            lastRead_[lsn + i] = readsNoted_++;
        if (sectors_ == 0)
            return;
        for (std::int32_t i = 0; i < count; ++i) {
            std::erase(recent_, lsn + i);
            recent_.push_back(lsn + i);
        }
        while (recent_.size() > static_cast<std::size_t>(sectors_))
            recent_.pop_front();
    }

    CdIo_t* cdio_;
    std::int32_t first_;
    std::int32_t end_;
    std::int32_t sectors_ = 0;
    bool unbounded_ = false;
    bool failed_ = false;
    bool measured_ = false;
    std::int32_t avoidFrom_ = 0; // nothing to keep away from: an empty range
    std::int32_t avoidTo_ = 0;
    std::deque<std::int32_t> recent_; // the sectors read last, oldest first
    // When each sector was read last, counted in sectors read: before the
    // measure, which of them the cache keeps is not known yet.
    std::unordered_map<std::int32_t, std::int64_t> lastRead_;
    std::int64_t readsNoted_ = 0;
    std::vector<std::uint8_t> scratch_;
};

// The guard of the disc being read, for paranoia's reads, which carry no
// pointer of ours; the library serialises calls.
std::atomic<DriveCacheGuard*> activeCacheGuard{nullptr};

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
//
// Each read also goes past the drive's cache (DriveCacheGuard).
constexpr int kRequestAttempts = 9;
constexpr int kWholeRequestAttempts = 4;

long readAudioForParanoia(cdrom_drive_t* drive, void* buffer, lsn_t begin, long sectors) {
    DriveCacheGuard* guard = activeCacheGuard.load();
    if (guard)
        guard->beforeRead(begin, static_cast<std::int32_t>(sectors));
    // A failed request is tried again here, as libcdio-paranoia tries it
    // itself (the drive's own retries are off): a few times whole, then ever
    // shorter, so that each failure of the drive is seen and counted.
    long wanted = sectors;
    long result = -1;
    for (int retry = 0;; ++retry) {
        result = paranoiaReadAudio.load()(drive, buffer, begin, wanted);
        if (result >= 0)
            break;
        noteFailedRead(begin, wanted);
        if (lastCommandFoundNoDisc(drive->p_cdio)) {
            errno = ENOMEDIUM;
            return result;
        }
        if (retry + 1 >= kRequestAttempts)
            return result;
        if (retry >= kWholeRequestAttempts && wanted > 1)
            wanted = wanted * 3 / 4;
    }
    if (guard && result > 0)
        guard->afterRead(begin, static_cast<std::int32_t>(result));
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

// The capabilities page (2Ah) of MODE SENSE(10): byte 5, bit 1 says that the
// drive's CD-DA stream is accurate, that a read starts exactly at the sector
// asked for. A drive that does not answer is taken at its word as well:
// without the bit, not accurate.
bool driveStreamsAccurately(CdIo_t* cdio) {
    std::uint8_t answer[256] = {};
    if (mmc_mode_sense_10(cdio, answer, sizeof answer, 0x2A) != DRIVER_OP_SUCCESS)
        return false;
    const std::size_t descriptors = (std::size_t{answer[6]} << 8) | answer[7];
    const std::size_t page = 8 + descriptors;
    if (page + 6 > sizeof answer || (answer[page] & 0x3F) != 0x2A)
        return false;
    return (answer[page + 5] & 0x02) != 0;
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
    std::unique_ptr<DriveCacheGuard> cacheGuard;

    ~Handles() {
        DriveCacheGuard* mine = cacheGuard.get();
        activeCacheGuard.compare_exchange_strong(mine, nullptr);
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
    // A disc put in a moment ago may still be spinning up; paranoia's first
    // read would fail at once. The wait shows the caller that the drive
    // answers.
    const bool realDrive = cdio_get_driver_id(handles->cdio) == DRIVER_LINUX;
    if (realDrive && path == ReadPath::Paranoia)
        platform::waitWhileBecomingReady(handles->cdio, platform::kSpinUpLimit, [] {
            if (const auto handler = readActivityHandler.load())
                handler();
        });
    auto toc = readDiscToc(handles->cdio);
    if (!toc)
        return nullptr;
    if (path == ReadPath::Paranoia) {
        handles->drive = cdio_cddap_identify_cdio(handles->cdio, CDDA_MESSAGE_FORGETIT, nullptr);
        if (!handles->drive)
            return nullptr;
        cdio_cddap_verbose_set(handles->drive, CDDA_MESSAGE_FORGETIT, CDDA_MESSAGE_FORGETIT);
        // CD-DA arrives little-endian from every MMC drive and from images;
        // paranoia's guess from the audio content can pick the wrong order,
        // and reads the start of every track for it. Said before the open,
        // the open does not guess.
        handles->drive->bigendianp = 0;
        if (cdio_cddap_open(handles->drive) != 0)
            return nullptr;
        handles->drive->bigendianp = 0;
        paranoiaReadAudio.store(handles->drive->read_audio);
        handles->drive->read_audio = readAudioForParanoia;
        // A failed request comes back at once, and readAudioForParanoia
        // tries it again.
        handles->drive->error_retry = 0;
        {
            std::lock_guard lock(failedReadsMutex);
            failedReadSectors.clear();
        }
        handles->paranoia = cdio_paranoia_init(handles->drive);
        if (!handles->paranoia)
            return nullptr;
        // Full verification: overlapped reads compared against each other.
        cdio_paranoia_modeset(handles->paranoia, PARANOIA_MODE_FULL ^ PARANOIA_MODE_NEVERSKIP);
        // paranoia's default cache model (it reads far away before reading
        // a sector again, so that a drive's cache cannot answer) stays, for
        // drives and images alike: with a one-sector model, as some rippers
        // set for images, its verification of our images fails.
        //
        // That model takes a read just before its cached range for enough to
        // empty a drive's cache. A drive that keeps the sectors it read last
        // still holds the ones paranoia reads again, and would give its
        // concealed errors twice alike; the guard reads around its cache,
        // measured on real drives before the first secure read (an image
        // has none), and keeps plain reads from being read again from it.
        if (realDrive) {
            const auto audio = std::find_if(toc->tracks.begin(), toc->tracks.end(),
                                            [](const TocTrack& t) { return !(t.control & 0x04); });
            if (audio != toc->tracks.end()) {
                const auto data = std::find_if(audio, toc->tracks.end(), [](const TocTrack& t) {
                    return (t.control & 0x04) != 0;
                });
                handles->cacheGuard = std::make_unique<DriveCacheGuard>(
                    handles->cdio, audio->lsn,
                    data == toc->tracks.end() ? toc->leadOut : data->lsn);
                activeCacheGuard.store(handles->cacheGuard.get());
            }
        }
    }
    const bool streamAccurate = !realDrive || driveStreamsAccurately(handles->cdio);
    auto reader =
        std::unique_ptr<DiscReader>(new DiscReader(std::move(handles), std::move(*toc), path));
    reader->streamAccurate_ = streamAccurate;
    return reader;
}

std::uint32_t DiscReader::sectorsReadAgain(std::int32_t lsn, std::uint32_t count) const {
    if (path_ != ReadPath::Paranoia)
        return 0;
    std::lock_guard lock(failedReadsMutex);
    const auto from = failedReadSectors.lower_bound(lsn);
    const auto to = failedReadSectors.lower_bound(lsn + static_cast<std::int32_t>(count));
    return static_cast<std::uint32_t>(std::distance(from, to));
}

std::int32_t DiscReader::driveCacheSectors() const {
    return handles_->cacheGuard ? handles_->cacheGuard->sectors() : 0;
}

DiscReader::DiscReader(std::unique_ptr<Handles> handles, DiscToc toc, ReadPath path)
    : handles_(std::move(handles)), toc_(std::move(toc)), path_(path) {}

DiscReader::~DiscReader() = default;

bool DiscReader::readAudio(std::int32_t lsn, std::uint32_t count, std::uint8_t* out) {
    if (count == 0 || lsn < 0)
        return false;
    // Paranoia verifies audio only; a data track is read as it stands.
    if (path_ == ReadPath::Paranoia && isAudioRange(lsn, count))
        return mode_ == ReadMode::Secure ? readParanoia(lsn, count, out)
                                         : readPlain(lsn, count, out);
    const bool read = readDirect(lsn, count, out);
    lastFailure_ = read ? Failure::None : Failure::Unreadable;
    return read;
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

void DiscReader::setReadMode(ReadMode mode) {
    mode_ = mode;
    if (path_ == ReadPath::Paranoia)
        restartParanoia();
}

// A new paranoia object: a seek only drops paranoia's verified root, while
// the reads it verified against stay and would be taken again.
void DiscReader::restartParanoia() {
    paranoiaPosition_.reset();
    if (!handles_->drive)
        return;
    if (handles_->paranoia)
        cdio_paranoia_free(handles_->paranoia);
    handles_->paranoia = cdio_paranoia_init(handles_->drive);
    if (!handles_->paranoia)
        return;
    cdio_paranoia_modeset(handles_->paranoia, PARANOIA_MODE_FULL ^ PARANOIA_MODE_NEVERSKIP);
    // Secure reads after plain ones re-read single stretches: paranoia's
    // reads of 1200 sectors at a time would read far more of the disc again
    // than the stretch. The guard keeps the drive's cache out of them.
    cdio_paranoia_cachemodel_size(handles_->paranoia, kStretchReadSectors);
}

bool DiscReader::forgetCachedSectors(std::int32_t lsn, std::int32_t count) {
    DriveCacheGuard* guard = handles_->cacheGuard.get();
    if (!guard)
        return true;
    guard->keepAwayFrom(lsn, count);
    return guard->forget(lsn, count);
}

// One read command, as the drive answers it; in PlainFresh mode after the
// guard has made sure that the drive's cache holds none of its sectors.
bool DiscReader::readPlain(std::int32_t lsn, std::uint32_t count, std::uint8_t* out) {
    DriveCacheGuard* guard = handles_->cacheGuard.get();
    if (mode_ == ReadMode::PlainFresh && guard) {
        if (!guard->measured())
            guard->measure();
        guard->clearFailure();
        if (!guard->beforeRead(lsn, static_cast<std::int32_t>(count))) {
            lastFailure_ = Failure::DriveCache;
            return false;
        }
    }
    const bool read = cdio_read_audio_sectors(handles_->cdio, out, lsn, count) == DRIVER_OP_SUCCESS;
    if (const auto handler = readActivityHandler.load())
        handler();
    if (read && handles_->cacheGuard)
        handles_->cacheGuard->afterRead(lsn, static_cast<std::int32_t>(count));
    lastFailure_ = read ? Failure::None : Failure::Unreadable;
    return read;
}

bool DiscReader::readParanoia(std::int32_t lsn, std::uint32_t count, std::uint8_t* out) {
    if (!handles_->paranoia) {
        lastFailure_ = Failure::Unreadable;
        return false;
    }
    // Seeking throws away paranoia's verified cache, so sequential chunk
    // reads carry on from where the last one stopped.
    DriveCacheGuard* guard = handles_->cacheGuard.get();
    if (guard && !guard->measured())
        guard->measure();
    if (paranoiaPosition_ != lsn) {
        cdio_paranoia_seek(handles_->paranoia, lsn, SEEK_SET);
        paranoiaPosition_ = lsn;
        paranoiaSkippedFrom.reset();
        paranoiaCacheError = false;
        if (guard)
            guard->clearFailure();
    }
    // The position after a failure is not trustworthy.
    auto fail = [&](Failure why) {
        paranoiaPosition_.reset();
        lastFailure_ = why;
        return false;
    };
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::int32_t sector = lsn + static_cast<std::int32_t>(i);
        const std::int16_t* samples =
            cdio_paranoia_read_limited(handles_->paranoia, noteParanoiaEvent, kParanoiaRetries);
        *paranoiaPosition_ += 1;
        // Reads that agreed because the drive's cache gave the same bytes
        // again verify nothing; the track is not taken as read.
        if (paranoiaCacheError || (guard && guard->failed()))
            return fail(Failure::DriveCache);
        const long sectorEnd = (static_cast<long>(sector) + 1) * kSectorWords;
        if (!samples || (paranoiaSkippedFrom && *paranoiaSkippedFrom < sectorEnd))
            return fail(Failure::Unreadable);
        std::uint8_t* target = out + i * kSectorBytes;
        std::memcpy(target, samples, kSectorBytes);
        // Behind the end of the audio there is nothing to overlap with, and
        // paranoia fills what its reads there left out with silence: as far
        // back as its overlap reaches once it has had to widen it.
        if (sector > lastSectorOfAudioRun(sector) - kUnoverlappedEnd &&
            !confirmByAgreement(sector, target))
            return fail(guard && guard->failed() ? Failure::DriveCache : Failure::Unreadable);
    }
    lastFailure_ = Failure::None;
    return true;
}

std::int32_t DiscReader::lastSectorOfAudioRun(std::int32_t lsn) const {
    for (const TocTrack& track : toc_.tracks)
        if (track.lsn > lsn && (track.control & 0x04))
            return track.lsn - 1;
    return toc_.leadOut - 1;
}

// Reads the sector directly until two reads in a row agree, as paranoia
// would verify it if it could overlap, and keeps that content. Each read
// goes past the drive's cache, which would give the same bytes again.
bool DiscReader::confirmByAgreement(std::int32_t lsn, std::uint8_t* sector) {
    std::vector<std::uint8_t> previous(kSectorBytes);
    std::vector<std::uint8_t> current(kSectorBytes);
    bool havePrevious = false;
    DriveCacheGuard* guard = handles_->cacheGuard.get();
    for (int attempt = 0; attempt < kParanoiaRetries; ++attempt) {
        if (guard && !guard->beforeRead(lsn, 1))
            return false;
        const bool read = readDirect(lsn, 1, current.data());
        if (guard && read)
            guard->afterRead(lsn, 1);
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
