#include "extractor/track_extractor.h"

#include "accurate/checksums.h"
#include "cdda/akrip32.h"
#include "extractor/aligned_reads.h"
#include "extractor/command_line.h"
#include "platform/text/byte_order.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velunor::extractor {
namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

void print(std::FILE* out, const char* text) {
    std::fputs(text, out);
    std::fflush(out);
}

template <typename... Args> void printFormatted(std::FILE* out, const char* format, Args... args) {
    std::fprintf(out, format, args...);
    std::fflush(out);
}

using platform::putLittleEndian;
using platform::readBigEndian16;
using platform::readBigEndian32;

// The header step writes over the first 44 bytes; with no open file it does
// nothing.
void writeHeader(std::FILE* file, std::uint32_t dataLength) {
    if (!file)
        return;
    const auto header = wavHeader(dataLength);
    std::fseek(file, 0, SEEK_SET);
    std::fwrite(header.data(), 1, header.size(), file);
}

// The track positions the table of contents holds, lead-out not counted.
std::uint32_t trackEntryCount(const TOCBuffer& toc) {
    const std::uint32_t length = readBigEndian16(toc.length);
    const std::uint32_t entries = length >= 2 ? (length - 2) / sizeof(TOCEntry) : 0;
    if (entries == 0)
        return 0;
    return std::min<std::uint32_t>(entries, AKRIP32_TOC_ENTRIES) - 1;
}

// The caller tells a working extractor from a stuck one by track.wav: a
// chunk makes it grow, and every read attempt, and every answer of the drive
// inside a long read, sets its modification time. A drive that re-reads a
// scratched patch, or spins up, keeps the file's size for many seconds but
// answers now and then; a hung one does not.
class LifeSigns {
  public:
    explicit LifeSigns(std::FILE* file) {
        if (file)
            fd_ = fileno(file);
        SetReadActivityHandler(&LifeSigns::onDriveAnswer);
    }
    ~LifeSigns() {
        SetReadActivityHandler(nullptr);
        fd_ = -1;
    }
    LifeSigns(const LifeSigns&) = delete;
    LifeSigns& operator=(const LifeSigns&) = delete;

    static void touch() {
        if (fd_ < 0)
            return;
        futimens(fd_, nullptr);
        lastTouch_ = std::chrono::steady_clock::now();
    }

  private:
    // The drive may answer hundreds of times a second; a touch every quarter
    // second is plenty for a watcher that waits many seconds.
    static void onDriveAnswer() {
        if (std::chrono::steady_clock::now() - lastTouch_ >= std::chrono::milliseconds(250))
            touch();
    }

    // The handler has no user pointer; one extraction runs per process.
    static inline int fd_ = -1;
    static inline std::chrono::steady_clock::time_point lastTouch_{};
};

// What one extraction reads: the track's sectors on the disc, and where its
// corrected audio lies in the drive's stream.
struct TrackSpan {
    int number = 0;          // the track's number on the disc
    std::uint32_t start = 0; // the track's first sector
    std::uint32_t count = 0; // its sectors
    int offset = 0;          // the read-offset correction, in samples
    // Sectors at or past this one are not read but taken as silence: the
    // lead-out, or a data track after the audio.
    std::uint32_t readableEnd = 0;
    // And before this one: the start of the run of audio tracks it is in.
    std::uint32_t readableStart = 0;
    accurate::TrackPlace place;
};

// The correction the caller left, or 0 without a file (or with one that
// holds no number within the reach of any drive).
int readOffsetCorrection() {
    std::FILE* file = std::fopen(kReadOffsetFileName, "rb");
    if (!file)
        return 0;
    int offset = 0;
    const bool read = std::fscanf(file, "%d", &offset) == 1;
    std::fclose(file);
    constexpr int kFarthest = 10 * static_cast<int>(accurate::kSamplesPerSector);
    return read && offset >= -kFarthest && offset <= kFarthest ? offset : 0;
}

bool isAudioEntry(const TOCEntry& entry) {
    return (entry.adrControl & 0x04) == 0;
}

// Where the track at `track` lies among the disc's audio and how far the
// drive may be read after it.
TrackSpan trackSpan(const TOCBuffer& toc, std::uint32_t track, std::uint32_t start,
                    std::uint32_t end) {
    const std::uint32_t entries = trackEntryCount(toc);
    TrackSpan span;
    span.number = toc.entries[track].trackNumber;
    span.start = start;
    span.count = end - start;
    span.offset = readOffsetCorrection();
    // The lead-out entry follows the last track.
    span.readableEnd = readBigEndian32(toc.entries[entries].address);
    for (std::uint32_t next = track + 1; next < entries; ++next) {
        if (!isAudioEntry(toc.entries[next])) {
            span.readableEnd = readBigEndian32(toc.entries[next].address);
            break;
        }
    }
    for (std::uint32_t before = track; before-- > 0;) {
        if (!isAudioEntry(toc.entries[before])) {
            span.readableStart = readBigEndian32(toc.entries[before + 1].address);
            break;
        }
    }
    span.place.samples = std::uint64_t{span.count} * accurate::kSamplesPerSector;
    span.place.firstAudioTrack = true;
    for (std::uint32_t before = 0; before < track; ++before)
        span.place.firstAudioTrack =
            span.place.firstAudioTrack && !isAudioEntry(toc.entries[before]);
    span.place.lastAudioTrack = true;
    for (std::uint32_t after = track + 1; after < entries; ++after)
        span.place.lastAudioTrack = span.place.lastAudioTrack && !isAudioEntry(toc.entries[after]);
    return span;
}

void writeSums(const accurate::TrackChecksumValues& values) {
    const std::string record = accurate::checksumRecord(values);
    std::FILE* file = std::fopen(kTrackSumsFileName, "wb");
    if (!file)
        return;
    const bool written = std::fwrite(record.data(), 1, record.size(), file) == record.size();
    // A record cut short is no record: the caller then has no checksums.
    if (std::fclose(file) != 0 || !written)
        std::remove(kTrackSumsFileName);
}

// The checksums the caller left for this track; none without the file.
accurate::KnownChecksums knownChecksums(int trackNumber) {
    std::FILE* file = std::fopen(kKnownSumsFileName, "rb");
    if (!file)
        return {};
    std::string text;
    char block[4096];
    std::size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0 && text.size() < (1u << 20))
        text.append(block, got);
    std::fclose(file);
    return accurate::parseKnownChecksums(text, trackNumber);
}

constexpr std::int64_t kSector = accurate::kBytesPerSector;

// One read command's worth of the drive's stream: the sectors [sector,
// sector + count), of which [readFrom, readTo) can be read (the rest is
// silence), and the bytes [from, to) of the stream that belong to the track.
struct Chunk {
    std::int64_t sector = 0;
    std::uint32_t count = 0;
    std::int64_t readFrom = 0;
    std::int64_t readTo = 0;
    std::int64_t from = 0;
    std::int64_t to = 0;
    std::uint32_t firstPassCrc = 0;
    bool firstPassRead = true;
    bool failedOnce = false; // a plain read of it failed
    std::uint32_t readableSectors() const {
        return readFrom < readTo ? static_cast<std::uint32_t>(readTo - readFrom) : 0;
    }
};

std::vector<Chunk> chunksOf(const TrackSpan& span, std::int64_t first, std::int64_t end) {
    std::int64_t sector = first >= 0 ? first / kSector : -((-first + kSector - 1) / kSector);
    const std::int64_t endSector = (end + kSector - 1) / kSector;
    std::vector<Chunk> chunks;
    while (sector < endSector) {
        Chunk chunk;
        chunk.sector = sector;
        chunk.count = static_cast<std::uint32_t>(
            std::min<std::int64_t>(AKRIP32_CHUNK_SECTORS, endSector - sector));
        chunk.readFrom = std::max<std::int64_t>(sector, 0);
        chunk.readTo = std::min<std::int64_t>(sector + chunk.count, std::int64_t{span.readableEnd});
        chunk.from = std::max(first, sector * kSector);
        chunk.to = std::min(end, (sector + chunk.count) * kSector);
        chunks.push_back(chunk);
        sector += chunk.count;
    }
    return chunks;
}

// The stretches of a track that no read could give, in samples from the
// track's first sample, in order, neither overlapping nor touching. A track
// with holes fails as any unread track does, but leaves what was read in
// track.part and the holes in track.holes, for a repair from the rip
// databases' parity data. A track that also failed for another reason (a
// short write, a drive's cache that kept its reads from being verified)
// leaves neither: what was read there is not known to be the disc's.
class Holes {
  public:
    // The track's bytes in the drive's stream: [first, end).
    Holes(std::int64_t first, std::int64_t end) : first_(first), end_(end) {}

    // The track's samples of the stream's bytes [from, to).
    void addBytes(std::int64_t from, std::int64_t to) {
        from = std::max(from, first_);
        to = std::min(to, end_);
        if (from >= to)
            return;
        add({(from - first_) / accurate::kBytesPerSample,
             (to - first_ + accurate::kBytesPerSample - 1) / accurate::kBytesPerSample});
    }
    void addSector(std::int64_t sector) { addBytes(sector * kSector, (sector + 1) * kSector); }
    // The track's samples of the stream's samples [from, to).
    void addStreamSamples(std::int64_t from, std::int64_t to) {
        addBytes(from * accurate::kBytesPerSample, to * accurate::kBytesPerSample);
    }

    void spoil() { spoiled_ = true; }
    // Whether the track failed for its holes alone.
    bool leavePart() const { return !stretches_.empty() && !spoiled_; }
    bool empty() const { return stretches_.empty(); }
    const std::vector<SampleStretch>& stretches() const { return stretches_; }

  private:
    void add(SampleStretch stretch) {
        const auto at = std::upper_bound(
            stretches_.begin(), stretches_.end(), stretch,
            [](const SampleStretch& a, const SampleStretch& b) { return a.from < b.from; });
        stretches_.insert(at, stretch);
        std::vector<SampleStretch> merged;
        for (const SampleStretch& s : stretches_) {
            if (!merged.empty() && s.from <= merged.back().to)
                merged.back().to = std::max(merged.back().to, s.to);
            else
                merged.push_back(s);
        }
        stretches_ = std::move(merged);
    }

    std::int64_t first_;
    std::int64_t end_;
    std::vector<SampleStretch> stretches_;
    bool spoiled_ = false;
};

// Reads the chunk's readable sectors into `bytes` (the whole chunk, silence
// around them), `attempts` times at most. False when the drive gave none.
bool readChunk(CDHandle handle, AudioReadBuffer& buffer, const Chunk& chunk, int attempts,
               std::vector<std::uint8_t>& bytes) {
    bytes.assign(std::size_t{chunk.count} * accurate::kBytesPerSector, 0);
    if (chunk.readFrom >= chunk.readTo)
        return true;
    const std::uint32_t readCount = chunk.readableSectors();
    bool read = false;
    for (int attempt = 0; attempt < attempts && !read; ++attempt) {
        buffer.startSector = static_cast<std::uint32_t>(chunk.readFrom);
        buffer.sectorCount = readCount;
        buffer.bytesDelivered = 0;
        buffer.dataOffset = 0;
        read = ReadCDAudioLBA(handle, &buffer) == AKRIP32_SUCCESS;
        LifeSigns::touch();
    }
    const std::uint32_t delivered = buffer.bytesDelivered;
    const std::int64_t offset = buffer.dataOffset;
    // Trust the library only as far as the data area reaches, and only for
    // the sectors asked.
    const bool inside = offset >= 0 && offset + delivered <= AKRIP32_DATA_CAPACITY &&
                        delivered == readCount * accurate::kBytesPerSector;
    if (!read || !inside)
        return false;
    std::memcpy(bytes.data() + (chunk.readFrom - chunk.sector) * kSector, buffer.data + offset,
                delivered);
    return true;
}

// Reads the one sector into `into` (2352 bytes), one attempt.
bool readSector(CDHandle handle, AudioReadBuffer& buffer, std::int64_t sector, std::uint8_t* into) {
    buffer.startSector = static_cast<std::uint32_t>(sector);
    buffer.sectorCount = 1;
    buffer.bytesDelivered = 0;
    buffer.dataOffset = 0;
    const bool read = ReadCDAudioLBA(handle, &buffer) == AKRIP32_SUCCESS;
    LifeSigns::touch();
    const std::int64_t offset = buffer.dataOffset;
    if (!read || offset < 0 || offset + kSector > AKRIP32_DATA_CAPACITY ||
        buffer.bytesDelivered != kSector)
        return false;
    std::memcpy(into, buffer.data + offset, kSector);
    return true;
}

// A chunk that failed whole, read again sector by sector, once each: the
// sectors that read go into `bytes` (the whole chunk), the others are holes
// and stay silent there. A scratch rarely covers a whole chunk, and every
// sector read is one the repair need not make.
void readSectorBySector(CDHandle handle, AudioReadBuffer& buffer, const Chunk& chunk,
                        std::vector<std::uint8_t>& bytes, Holes& holes) {
    bytes.assign(std::size_t{chunk.count} * accurate::kBytesPerSector, 0);
    for (std::int64_t sector = chunk.readFrom; sector < chunk.readTo; ++sector)
        if (!readSector(handle, buffer, sector, bytes.data() + (sector - chunk.sector) * kSector))
            holes.addSector(sector);
}

std::uint32_t crcOf(std::span<const std::uint8_t> bytes) {
    accurate::Crc32 crc;
    crc.update(bytes);
    return crc.value();
}

// The part of a chunk's bytes that belongs to the track.
std::span<const std::uint8_t> trackPart(const Chunk& chunk,
                                        const std::vector<std::uint8_t>& bytes) {
    return std::span<const std::uint8_t>(bytes).subspan(
        static_cast<std::size_t>(chunk.from - chunk.sector * kSector),
        static_cast<std::size_t>(chunk.to - chunk.from));
}

void printReadError(std::FILE* out, const Chunk& chunk) {
    const int error = GetAspiLibError();
    const int status = GetAspiLibAspiError();
    printFormatted(out, "Error at %d (%d:%d)\n", static_cast<int>(chunk.readFrom), error, status);
}

// The file that shows a later read's progress: its size goes from 0 to the
// track's bytes (sparse, nothing is written into it).
class LaterReadProgress {
  public:
    explicit LaterReadProgress(std::int64_t trackBytes) : trackBytes_(trackBytes) {
        fd_ = open(kTrackCheckFileName, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    ~LaterReadProgress() {
        if (fd_ >= 0) {
            close(fd_);
            std::remove(kTrackCheckFileName);
        }
    }
    LaterReadProgress(const LaterReadProgress&) = delete;
    LaterReadProgress& operator=(const LaterReadProgress&) = delete;

    // `done` of `total` parts of the read are done.
    void show(std::int64_t done, std::int64_t total) {
        if (fd_ >= 0 && total > 0 && ftruncate(fd_, trackBytes_ * done / total) != 0)
            return;
    }

  private:
    int fd_ = -1;
    std::int64_t trackBytes_;
};

// At most this many secure reads of a stretch; a stretch that none of them
// verifies leaves the track unread.
constexpr int kSecureReads = 4;

struct Suspect {
    std::size_t chunk = 0;
    std::optional<std::vector<std::uint8_t>> secondPass;     // its track part
    std::optional<std::vector<std::uint8_t>> lastSecureRead; // likewise
};

// The file's bytes of a chunk's track part, as pass one wrote them.
std::optional<std::vector<std::uint8_t>> firstPassPart(std::FILE* file, const Chunk& chunk,
                                                       std::int64_t first) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(chunk.to - chunk.from));
    const auto at = static_cast<off_t>(kWavHeaderBytes + (chunk.from - first));
    if (pread(fileno(file), bytes.data(), bytes.size(), at) != static_cast<ssize_t>(bytes.size()))
        return std::nullopt;
    return bytes;
}

bool writePart(std::FILE* file, const Chunk& chunk, std::int64_t first,
               std::span<const std::uint8_t> part) {
    const auto at = static_cast<off_t>(kWavHeaderBytes + (chunk.from - first));
    return pwrite(fileno(file), part.data(), part.size(), at) == static_cast<ssize_t>(part.size());
}

// The checksums of the track's audio as the file holds it now.
std::optional<accurate::TrackChecksumValues>
checksumsOfFile(std::FILE* file, const accurate::TrackPlace& place, std::int64_t bytes) {
    accurate::TrackChecksums checksums(place);
    std::vector<std::uint8_t> block(1 << 16);
    std::int64_t done = 0;
    while (done < bytes) {
        const auto n = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(block.size()), bytes - done));
        if (pread(fileno(file), block.data(), n, static_cast<off_t>(kWavHeaderBytes + done)) !=
            static_cast<ssize_t>(n))
            return std::nullopt;
        checksums.update(std::span<const std::uint8_t>(block).first(n));
        done += static_cast<std::int64_t>(n);
    }
    return checksums.values();
}

std::vector<std::uint32_t> samplesOf(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint32_t> samples(bytes.size() / accurate::kBytesPerSample);
    std::memcpy(samples.data(), bytes.data(), samples.size() * accurate::kBytesPerSample);
    return samples;
}

// Whether `again`, a later read of the bytes of `before` (which start at
// byte `from` of the stream), is the same audio displaced by some samples.
bool isDisplacedCopy(std::span<const std::uint8_t> before, std::span<const std::uint8_t> again,
                     std::int64_t from) {
    const std::int64_t start = from / accurate::kBytesPerSample;
    const AlignedRead a{start, samplesOf(before), std::nullopt, false};
    const AlignedRead b{start, samplesOf(again), std::nullopt, false};
    const auto rel = relativeShift(a, b);
    return rel && *rel != 0;
}

// A drive whose stream is not accurate, verified by aligned reads (see
// aligned_reads.h). The first pass is in the file; a second one is read
// past the drive's cache on a grid half a chunk away from the first, so that
// each read overlaps two of the other pass and every read can be aligned.
// The track is put together window by window, as the second pass goes on,
// so that only a window's reads are held. Stretches no two aligned reads
// prove are then read again, a few sectors of proven neighbourhood before
// and after each, past the drive's cache, until they are proven or the
// rounds run out; what is still unproven then is left as holes.
class AlignedVerification {
  public:
    AlignedVerification(CDHandle handle, AudioReadBuffer& buffer, const std::vector<Chunk>& chunks,
                        std::FILE* file, std::int64_t first, const TrackSpan& span, Holes& holes,
                        std::FILE* out)
        : handle_(handle), buffer_(buffer), chunks_(chunks), file_(file), first_(first),
          holes_(holes), out_(out), lowSector_(span.readableStart), highSector_(span.readableEnd) {
        for (const Chunk& chunk : chunks) {
            if (chunk.readFrom >= chunk.readTo)
                continue;
            trackSectorsFrom_ = std::min(trackSectorsFrom_, chunk.readFrom);
            trackSectorsTo_ = std::max(trackSectorsTo_, chunk.readTo);
        }
        const std::int64_t trackFrom = first / accurate::kBytesPerSample;
        const std::int64_t trackTo =
            chunks.empty() ? trackFrom : chunks.back().to / accurate::kBytesPerSample;
        from_ = std::max(trackFrom, lowSector_ * kSectorSamples);
        to_ = std::min(trackTo, highSector_ * kSectorSamples);
    }

    bool replaced() const { return replaced_; }

    std::optional<accurate::HowRead> run() {
        if (from_ >= to_ || trackSectorsFrom_ >= trackSectorsTo_)
            return accurate::HowRead{accurate::ReadProof::TwoReadsAgree, 0, std::nullopt};
        const std::int64_t trackBytes = chunks_.back().to - first_;
        LaterReadProgress progress(trackBytes);
        const std::int64_t passFrom = std::max(lowSector_, chunks_.front().sector - kMargin);
        const std::int64_t passTo =
            std::min(highSector_, chunks_.back().sector + chunks_.back().count + kMargin);
        if (ForgetCachedSectors(handle_, static_cast<std::uint32_t>(trackSectorsFrom_),
                                static_cast<std::uint32_t>(trackSectorsTo_ - trackSectorsFrom_)) !=
            AKRIP32_SUCCESS) {
            print(out_, "The drive's cache cannot be read around\n");
            holes_.spoil();
            return std::nullopt;
        }
        printFormatted(out_, "Reading %d sectors again to align\n",
                       static_cast<int>(passTo - passFrom));

        std::deque<AlignedRead> reads;
        std::size_t nextChunk = 0;
        std::int64_t windowFrom = from_;
        std::int64_t sector = passFrom;
        // The grid of the second pass: half a chunk off the first's.
        std::int64_t boundary = chunks_.front().sector + kMargin;
        while (boundary <= sector)
            boundary += AKRIP32_CHUNK_SECTORS;
        while (windowFrom < to_) {
            const std::int64_t windowTo =
                std::min(to_, windowFrom + kWindowSectors * kSectorSamples);
            // The second pass reads on until it is a margin past the window.
            while (sector < passTo &&
                   sector * kSectorSamples < windowTo + kMargin * kSectorSamples) {
                const std::int64_t count = std::min(boundary, passTo) - sector;
                if (auto read = readAt(sector, count))
                    reads.push_back(std::move(*read));
                sector += count;
                boundary += AKRIP32_CHUNK_SECTORS;
                progress.show(sector - passFrom, passTo - passFrom);
            }
            // The first pass's reads of the same stretch, from the file,
            // before the window's proven samples are written over them.
            while (nextChunk < chunks_.size() &&
                   chunks_[nextChunk].from / accurate::kBytesPerSample <
                       sector * kSectorSamples + kMargin * kSectorSamples) {
                const Chunk& chunk = chunks_[nextChunk++];
                if (!chunk.firstPassRead || chunk.from >= chunk.to)
                    continue;
                if (auto part = firstPassPart(file_, chunk, first_))
                    reads.push_back({chunk.from / accurate::kBytesPerSample, samplesOf(*part),
                                     std::nullopt, false});
            }
            if (!settle(reads, windowFrom, windowTo)) {
                holes_.spoil();
                return std::nullopt;
            }
            // Reads that end before the next window's margin are no longer
            // needed; those that reach into it keep their place.
            std::erase_if(reads, [&](const AlignedRead& read) {
                return read.end() + kMostDisplacement < windowTo - kMargin * kSectorSamples;
            });
            windowFrom = windowTo;
        }
        if (pending_.empty())
            return accurate::HowRead{accurate::ReadProof::TwoReadsAgree, 0, std::nullopt};

        std::uint32_t again = 0;
        SetReadMode(handle_, AKRIP32_READ_PLAIN_FRESH);
        for (int round = 0; round < kRounds && !pending_.empty(); ++round) {
            std::vector<Pending> left;
            progress.show(0, 1);
            for (std::size_t n = 0; n < pending_.size(); ++n) {
                Pending& pending = pending_[n];
                const std::int64_t lo = std::max(
                    lowSector_, floorDiv(pending.gaps.front().from, kSectorSamples) - kAnchor);
                const std::int64_t hi =
                    std::min(highSector_,
                             floorDiv(pending.gaps.back().to - 1, kSectorSamples) + 1 + kAnchor);
                // Reads of one round do not overlap, or each would wait for
                // the drive's cache to let the last go; the next round reads
                // on a grid half a chunk away, so that no stretch ends where
                // the last round's reads did.
                std::int64_t at = lo;
                std::int64_t next =
                    lo + (round % 2 == 0 ? std::int64_t{AKRIP32_CHUNK_SECTORS} : kMargin);
                while (at < hi) {
                    const std::int64_t count = std::min(next, hi) - at;
                    again += static_cast<std::uint32_t>(count);
                    auto read = readAt(at, count);
                    if (!read && lastReadHitCache()) {
                        holes_.spoil();
                        return std::nullopt;
                    }
                    if (read)
                        pending.reads.push_back(std::move(*read));
                    at += count;
                    next = at + AKRIP32_CHUNK_SECTORS;
                }
                establishShifts(pending.reads);
                // What is proven stays: only the gaps are voted again.
                std::vector<SampleStretch> gaps;
                for (const SampleStretch& gap : pending.gaps) {
                    const auto unproven = proveAndWrite(pending.reads, gap);
                    if (!unproven) {
                        holes_.spoil();
                        return std::nullopt;
                    }
                    gaps.insert(gaps.end(), unproven->begin(), unproven->end());
                }
                if (!gaps.empty()) {
                    for (AlignedRead& read : pending.reads)
                        read.fixed = read.shift.has_value();
                    pending.gaps = std::move(gaps);
                    left.push_back(std::move(pending));
                }
                progress.show(static_cast<std::int64_t>(n + 1),
                              static_cast<std::int64_t>(pending_.size()));
            }
            pending_ = std::move(left);
        }
        if (!pending_.empty()) {
            printFormatted(out_, "Could not prove %d stretches\n",
                           static_cast<int>(pending_.size()));
            for (const Pending& pending : pending_)
                for (const SampleStretch& gap : pending.gaps)
                    holes_.addStreamSamples(gap.from, gap.to);
            return std::nullopt;
        }
        return accurate::HowRead{accurate::ReadProof::SecureReads, again, std::nullopt};
    }

  private:
    // Sectors of margin around a window, and half a chunk: the second
    // pass's grid lies this far from the first's.
    static constexpr std::int64_t kMargin = AKRIP32_CHUNK_SECTORS / 2;
    static constexpr std::int64_t kSectorSamples = accurate::kSamplesPerSector;
    // How much of the track is put together at once.
    static constexpr std::int64_t kWindowSectors = 1024;
    // Proven sectors read before and after a stretch read again, to align
    // the new reads by.
    static constexpr std::int64_t kAnchor = 4;
    // Rounds of reading stretches again before the track is given up.
    static constexpr int kRounds = 8;

    struct Pending {
        std::vector<SampleStretch> gaps; // in order, close together
        std::vector<AlignedRead> reads;
    };

    static std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
        return a >= 0 ? a / b : -((-a + b - 1) / b);
    }

    std::optional<AlignedRead> readAt(std::int64_t sector, std::int64_t count) {
        if (count <= 0)
            return std::nullopt;
        buffer_.startSector = static_cast<std::uint32_t>(sector);
        buffer_.sectorCount = static_cast<std::uint32_t>(count);
        buffer_.bytesDelivered = 0;
        buffer_.dataOffset = 0;
        const bool read = ReadCDAudioLBA(handle_, &buffer_) == AKRIP32_SUCCESS;
        LifeSigns::touch();
        const std::uint32_t delivered = buffer_.bytesDelivered;
        const std::int64_t offset = buffer_.dataOffset;
        const auto wanted = static_cast<std::uint32_t>(count) * accurate::kBytesPerSector;
        if (!read || offset < 0 || offset + delivered > AKRIP32_DATA_CAPACITY ||
            delivered != wanted) {
            const int error = GetAspiLibError();
            const int status = GetAspiLibAspiError();
            printFormatted(out_, "Error at %d (%d:%d)\n", static_cast<int>(sector), error, status);
            return std::nullopt;
        }
        return AlignedRead{
            sector * kSectorSamples,
            samplesOf(std::span<const std::uint8_t>(buffer_.data + offset, delivered)),
            std::nullopt, false};
    }

    bool lastReadHitCache() {
        std::int32_t cacheError = 0;
        GetSectorsReadAgain(handle_, 0, 0, &cacheError);
        return cacheError == 1;
    }

    // Proves what the reads prove of `stretch` and writes it into the file;
    // the stretches still unproven, or nullopt when the file cannot be
    // written.
    std::optional<std::vector<SampleStretch>> proveAndWrite(const std::vector<AlignedRead>& reads,
                                                            SampleStretch stretch) {
        std::vector<std::uint32_t> proven(static_cast<std::size_t>(stretch.to - stretch.from));
        auto unproven = voteSamples(reads, stretch.from, stretch.to, proven);
        std::int64_t at = stretch.from;
        const auto writeUpTo = [&](std::int64_t until) {
            if (until <= at)
                return true;
            const auto bytes = static_cast<std::size_t>((until - at) * accurate::kBytesPerSample);
            const auto where =
                static_cast<off_t>(kWavHeaderBytes + (at * accurate::kBytesPerSample - first_));
            const std::uint8_t* data =
                reinterpret_cast<const std::uint8_t*>(proven.data() + (at - stretch.from));
            std::vector<std::uint8_t> before(bytes);
            if (pread(fileno(file_), before.data(), bytes, where) != static_cast<ssize_t>(bytes))
                return false;
            if (std::memcmp(before.data(), data, bytes) == 0)
                return true;
            replaced_ = true;
            return pwrite(fileno(file_), data, bytes, where) == static_cast<ssize_t>(bytes);
        };
        for (const SampleStretch& gap : unproven) {
            if (!writeUpTo(gap.from))
                return std::nullopt;
            at = gap.to;
        }
        if (!writeUpTo(stretch.to))
            return std::nullopt;
        return unproven;
    }

    // Puts the window [from, to) together from the reads; what they do not
    // prove is kept, with the reads around it, for the rounds of reading
    // again. False when the file cannot be written.
    bool settle(std::deque<AlignedRead>& reads, std::int64_t from, std::int64_t to) {
        std::vector<AlignedRead> window(std::make_move_iterator(reads.begin()),
                                        std::make_move_iterator(reads.end()));
        establishShifts(window);
        const auto unproven = proveAndWrite(window, {from, to});
        if (unproven) {
            // Gaps close together are read again as one stretch.
            std::vector<std::vector<SampleStretch>> groups;
            for (const SampleStretch& gap : *unproven) {
                if (!groups.empty() &&
                    gap.from - groups.back().back().to < (2 * kAnchor + 2) * kSectorSamples)
                    groups.back().push_back(gap);
                else
                    groups.push_back({gap});
            }
            const std::int64_t reach = (kAnchor + 1) * kSectorSamples;
            for (auto& gaps : groups) {
                const std::int64_t gapsFrom = gaps.front().from;
                const std::int64_t gapsTo = gaps.back().to;
                Pending pending{std::move(gaps), {}};
                for (const AlignedRead& read : window)
                    if (read.end() + reach > gapsFrom && read.start < gapsTo + reach) {
                        pending.reads.push_back(read);
                        pending.reads.back().fixed = read.shift.has_value();
                    }
                pending_.push_back(std::move(pending));
            }
        }
        // What this window established stays: the next one aligns by it.
        for (AlignedRead& read : window)
            read.fixed = read.shift.has_value();
        reads.assign(std::make_move_iterator(window.begin()),
                     std::make_move_iterator(window.end()));
        return unproven.has_value();
    }

    CDHandle handle_;
    AudioReadBuffer& buffer_;
    const std::vector<Chunk>& chunks_;
    std::FILE* file_;
    std::int64_t first_;
    Holes& holes_;
    std::FILE* out_;
    // The sectors the drive can give around the track, and the track's own.
    std::int64_t lowSector_ = 0;
    std::int64_t highSector_ = 0;
    std::int64_t trackSectorsFrom_ = INT64_MAX;
    std::int64_t trackSectorsTo_ = 0;
    std::int64_t from_ = 0; // the samples of the track the drive can give
    std::int64_t to_ = 0;
    std::vector<Pending> pending_;
    bool replaced_ = false;
};

// A chunk that a secure read could not read, read sector by sector plainly,
// twice, past the drive's cache between the two: a sector that both reads
// give alike is taken, as the two passes take a chunk, and written into the
// file; the others are holes. Plain reads, since paranoia would read far
// around each sector and retry the bad ones at length. False when the file
// cannot be written.
bool readAroundHoles(CDHandle handle, AudioReadBuffer& buffer, const Chunk& chunk, std::FILE* file,
                     std::int64_t first, Holes& holes) {
    SetReadMode(handle, AKRIP32_READ_PLAIN);
    const std::uint32_t sectors = chunk.readableSectors();
    std::vector<std::uint8_t> once(std::size_t{sectors} * kSector);
    std::vector<std::uint8_t> again(kSector);
    std::vector<bool> good(sectors);
    for (std::uint32_t i = 0; i < sectors; ++i)
        good[i] = readSector(handle, buffer, chunk.readFrom + i, once.data() + i * kSector);
    // Without room to read the drive's cache empty, a second read proves
    // nothing: the chunk stays a hole.
    const bool fresh = ForgetCachedSectors(handle, static_cast<std::uint32_t>(chunk.readFrom),
                                           sectors) == AKRIP32_SUCCESS;
    for (std::uint32_t i = 0; i < sectors; ++i) {
        const std::int64_t sector = chunk.readFrom + i;
        const std::uint8_t* bytes = once.data() + i * kSector;
        good[i] = good[i] && fresh && readSector(handle, buffer, sector, again.data()) &&
                  std::equal(again.begin(), again.end(), bytes);
        if (!good[i]) {
            holes.addSector(sector);
            continue;
        }
        const std::int64_t from = std::max(sector * kSector, chunk.from);
        const std::int64_t to = std::min((sector + 1) * kSector, chunk.to);
        if (from >= to)
            continue;
        const auto length = static_cast<std::size_t>(to - from);
        if (pwrite(fileno(file), bytes + (from - sector * kSector), length,
                   static_cast<off_t>(kWavHeaderBytes + (from - first))) !=
            static_cast<ssize_t>(length))
            return false;
    }
    return true;
}

// After a plain first pass that no database confirmed: the same chunks
// read again and compared; those that differ, or that the drive would not
// give, read securely until a secure read equals an earlier read of them,
// or two secure reads agree. A chunk that neither plain read gave takes
// the first secure read as it is. Gives how the track was verified, or nullopt
// when some stretch could not be.
//
// Once a secure read has failed, the track is damaged: that chunk, and every
// chunk still to be verified, is read sector by sector (readAroundHoles)
// instead, without paranoia's many retries, the sectors that do not read
// left as holes. A chunk that no read verifies becomes a hole as well.
std::optional<accurate::HowRead> verifyByReadingAgain(CDHandle handle, AudioReadBuffer& buffer,
                                                      std::vector<Chunk>& chunks, std::FILE* file,
                                                      std::int64_t first, bool& replaced,
                                                      bool& readsMove, Holes& holes,
                                                      std::FILE* out) {
    const std::int64_t trackBytes = chunks.empty() ? 0 : chunks.back().to - first;
    LaterReadProgress progress(trackBytes);
    std::vector<Suspect> suspects;
    std::vector<std::uint8_t> bytes;

    const auto readableFirst = std::find_if(chunks.begin(), chunks.end(),
                                            [](const Chunk& c) { return c.readFrom < c.readTo; });
    bool cacheCleared = true;
    if (readableFirst != chunks.end()) {
        const std::int64_t from = readableFirst->readFrom;
        std::int64_t to = from;
        for (const Chunk& chunk : chunks)
            to = std::max(to, chunk.readTo);
        cacheCleared =
            ForgetCachedSectors(handle, static_cast<std::uint32_t>(from),
                                static_cast<std::uint32_t>(to - from)) == AKRIP32_SUCCESS;
    }
    printFormatted(out, "Reading %d sectors again to compare\n",
                   static_cast<int>(std::accumulate(chunks.begin(), chunks.end(), std::uint32_t{0},
                                                    [](std::uint32_t sum, const Chunk& c) {
                                                        return sum + c.readableSectors();
                                                    })));
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        Chunk& chunk = chunks[i];
        Suspect suspect{i, std::nullopt, std::nullopt};
        if (!cacheCleared) {
            // A second read the drive's cache may answer proves nothing.
            suspects.push_back(std::move(suspect));
            continue;
        }
        const bool read = readChunk(handle, buffer, chunk, 1, bytes);
        if (!read) {
            chunk.failedOnce = true;
            printReadError(out, chunk);
        }
        if (read) {
            const auto part = trackPart(chunk, bytes);
            if (chunk.firstPassRead && crcOf(bytes) == chunk.firstPassCrc) {
                progress.show(chunk.to - first, trackBytes);
                continue;
            }
            // A drive that says its stream is accurate may still displace
            // a read: then no read of it can be compared as it stands.
            if (const auto firstPass =
                    chunk.firstPassRead ? firstPassPart(file, chunk, first) : std::nullopt;
                firstPass && isDisplacedCopy(*firstPass, part, chunk.from)) {
                readsMove = true;
                return std::nullopt;
            }
            suspect.secondPass.emplace(part.begin(), part.end());
        }
        suspects.push_back(std::move(suspect));
        progress.show(chunk.to - first, trackBytes);
    }
    if (suspects.empty())
        return accurate::HowRead{accurate::ReadProof::TwoReadsAgree, 0, std::nullopt};

    std::uint32_t secureSectors = 0;
    for (const Suspect& suspect : suspects)
        secureSectors += chunks[suspect.chunk].readableSectors();
    printFormatted(out, "Reading %d sectors securely\n", static_cast<int>(secureSectors));
    bool damaged = false;
    for (int round = 0; round < kSecureReads && !suspects.empty(); ++round) {
        // Each round verifies afresh, past whatever the drive still holds.
        SetReadMode(handle, AKRIP32_READ_SECURE);
        progress.show(0, 1);
        std::vector<Suspect> left;
        for (std::size_t n = 0; n < suspects.size(); ++n) {
            Suspect& suspect = suspects[n];
            Chunk& chunk = chunks[suspect.chunk];
            const bool read = !damaged && readChunk(handle, buffer, chunk, 1, bytes);
            // paranoia has made its retries: what it cannot read is not
            // going to be read. The sectors of the chunk that do read are
            // kept; from now on the chunks left are read sector by sector
            // at once, without paranoia's retries.
            if (!read) {
                if (!damaged)
                    printReadError(out, chunk);
                damaged = true;
                if (!readAroundHoles(handle, buffer, chunk, file, first, holes)) {
                    holes.spoil();
                    return std::nullopt;
                }
                progress.show(static_cast<std::int64_t>(n + 1),
                              static_cast<std::int64_t>(suspects.size()));
                continue;
            }
            progress.show(static_cast<std::int64_t>(n + 1),
                          static_cast<std::int64_t>(suspects.size()));
            const auto part = trackPart(chunk, bytes);
            const auto same = [&](const std::optional<std::vector<std::uint8_t>>& earlier) {
                return earlier &&
                       std::equal(part.begin(), part.end(), earlier->begin(), earlier->end());
            };
            const auto firstPass =
                chunk.firstPassRead ? firstPassPart(file, chunk, first) : std::nullopt;
            if (same(firstPass))
                continue;
            // paranoia verified what it gave by reads of its own that the
            // drive's cache did not answer; a chunk no plain read delivered
            // has nothing else to be held against, and another secure read
            // would only repeat that proof.
            const bool nothingEarlier =
                !firstPass && !suspect.secondPass && !suspect.lastSecureRead;
            if (nothingEarlier || same(suspect.secondPass) || same(suspect.lastSecureRead)) {
                if (!writePart(file, chunk, first, part)) {
                    holes.spoil();
                    return std::nullopt;
                }
                replaced = true;
                continue;
            }
            suspect.lastSecureRead.emplace(part.begin(), part.end());
            left.push_back(std::move(suspect));
        }
        suspects = std::move(left);
    }
    for (const Suspect& suspect : suspects)
        holes.addBytes(chunks[suspect.chunk].from, chunks[suspect.chunk].to);
    if (!holes.empty())
        return std::nullopt;
    return accurate::HowRead{accurate::ReadProof::SecureReads, secureSectors, std::nullopt};
}

// Writes silence over the track file's holes, where earlier reads that were
// not verified may have left their samples.
bool silenceHoles(std::FILE* file, const Holes& holes) {
    std::fflush(file);
    const std::vector<std::uint8_t> zeros(1 << 16, 0);
    for (const SampleStretch& hole : holes.stretches()) {
        std::int64_t at = hole.from * accurate::kBytesPerSample;
        const std::int64_t to = hole.to * accurate::kBytesPerSample;
        while (at < to) {
            const auto n = static_cast<std::size_t>(
                std::min<std::int64_t>(static_cast<std::int64_t>(zeros.size()), to - at));
            if (pwrite(fileno(file), zeros.data(), n, static_cast<off_t>(kWavHeaderBytes + at)) !=
                static_cast<ssize_t>(n))
                return false;
            at += static_cast<std::int64_t>(n);
        }
    }
    return true;
}

// The closed track file becomes track.part, with track.holes beside it;
// false when either cannot be made, and then neither stays.
bool leavePart(const Holes& holes) {
    std::string text;
    for (const SampleStretch& hole : holes.stretches())
        text += std::to_string(hole.from) + " " + std::to_string(hole.to - hole.from) + "\n";
    std::FILE* list = std::fopen(kTrackHolesFileName, "wb");
    if (!list)
        return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), list) == text.size();
    if (std::fclose(list) != 0 || !written ||
        std::rename(kTrackFileName, kTrackPartFileName) != 0) {
        std::remove(kTrackHolesFileName);
        return false;
    }
    return true;
}

void ripRange(CDHandle handle, const TrackSpan& span, std::FILE* out) {
    std::unique_ptr<AudioReadBuffer, FreeDeleter> buffer(
        static_cast<AudioReadBuffer*>(std::calloc(1, sizeof(AudioReadBuffer))));
    if (!buffer)
        return;
    buffer->capacity = AKRIP32_DATA_CAPACITY;

    std::remove(kTrackSumsFileName);
    std::remove(kTrackCheckFileName);
    std::FILE* file = std::fopen(kTrackFileName, "w+b");
    // A file that cannot be created is never written to; the rip still runs
    // so that the console shows what the drive gave.
    writeHeader(file, 0);
    if (file)
        std::fflush(file);

    const LifeSigns lifeSigns(file);

    printFormatted(out, "Beginning to rip %d sectors starting at sector %d\n",
                   static_cast<int>(span.count), static_cast<int>(span.start));

    // The track's bytes in the drive's stream, and the sectors that hold
    // them: with a correction that is no whole number of sectors one more
    // than the track has.
    const std::int64_t first =
        std::int64_t{span.start} * kSector + std::int64_t{span.offset} * accurate::kBytesPerSample;
    const std::int64_t end = first + std::int64_t{span.count} * kSector;
    std::vector<Chunk> chunks = chunksOf(span, first, end);
    const std::int64_t endSector = chunks.empty() ? 0 : chunks.back().sector + chunks.back().count;

    // A drive is read plainly first, straight through; an image's one read
    // is exact as it is.
    const bool exact = GetReadsExact(handle) == 1;
    // A drive that may displace a read is verified by aligning its reads.
    const bool steady = exact || GetStreamAccurate(handle) == 1;
    if (!exact)
        SetReadMode(handle, AKRIP32_READ_PLAIN);

    accurate::TrackChecksums checksums(span.place);
    std::vector<std::uint8_t> chunkBytes;
    std::uint32_t dataLength = 0;
    bool complete = true;
    bool anyUnread = false;
    Holes holes(first, end);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        Chunk& chunk = chunks[i];
        if (i % 5 == 0)
            printFormatted(out, "%d: %d\n", static_cast<int>(chunk.sector),
                           static_cast<int>(endSector - chunk.sector));
        // Silence where the drive cannot deliver, the drive's answer
        // between. An image gets its three tries, until one chunk has
        // failed them; a drive's failed chunk is read again later,
        // securely.
        chunk.firstPassRead =
            readChunk(handle, *buffer, chunk, exact && holes.empty() ? 3 : 1, chunkBytes);
        if (!chunk.firstPassRead) {
            printReadError(out, chunk);
            chunk.failedOnce = true;
            anyUnread = true;
            // On an image, a track with a gap is no copy of the track, and a
            // file is all the caller sees of success: such a track gets no
            // file at all. The rest is still read, so the console shows
            // every bad chunk, and what reads of this one is kept for
            // track.part.
            if (exact) {
                complete = false;
                readSectorBySector(handle, *buffer, chunk, chunkBytes, holes);
            }
        }
        chunk.firstPassCrc = crcOf(chunkBytes);

        // The part of this chunk that belongs to the track.
        if (chunk.from < chunk.to) {
            const auto piece = trackPart(chunk, chunkBytes);
            checksums.update(piece);
            // Each chunk goes out at once: the caller draws its progress bar
            // from the file's size. A short write (a full disk) leaves a
            // file that is not the track.
            if (file && (std::fwrite(piece.data(), 1, piece.size(), file) != piece.size() ||
                         std::fflush(file) != 0)) {
                complete = false;
                holes.spoil();
            }
            dataLength += static_cast<std::uint32_t>(piece.size());
        }
    }

    accurate::TrackChecksumValues values = checksums.values();
    if (!exact && complete && file) {
        const auto confirmed =
            anyUnread ? std::nullopt : accurate::confirmedBy(knownChecksums(span.number), values);
        if (confirmed) {
            values.howRead = accurate::HowRead{*confirmed, 0, std::nullopt};
        } else {
            bool replaced = false;
            bool readsMove = false;
            if (steady)
                values.howRead = verifyByReadingAgain(handle, *buffer, chunks, file, first,
                                                      replaced, readsMove, holes, out);
            if (!steady || readsMove) {
                if (readsMove)
                    print(out, "The drive displaces its reads\n");
                SetReadMode(handle, AKRIP32_READ_PLAIN);
                // What the comparison took for holes, the aligned reads
                // look at afresh.
                holes = Holes(first, end);
                AlignedVerification aligned(handle, *buffer, chunks, file, first, span, holes, out);
                values.howRead = aligned.run();
                replaced = aligned.replaced();
            }
            if (!values.howRead) {
                complete = false;
            } else if (replaced) {
                const auto again = checksumsOfFile(file, span.place, dataLength);
                const auto how = values.howRead;
                if (again) {
                    values = *again;
                    values.howRead = how;
                } else {
                    complete = false;
                    holes.spoil();
                }
            }
            // What the reads proved, a database may hold as well: the
            // report says both.
            if (values.howRead)
                values.howRead->confirmedBy =
                    accurate::confirmedBy(knownChecksums(span.number), values);
        }
    }

    if (!file)
        return;
    writeHeader(file, dataLength);
    if (!complete && holes.leavePart() && !silenceHoles(file, holes))
        holes.spoil();
    if (std::fclose(file) != 0) {
        complete = false;
        holes.spoil();
    }
    // A file that cannot be removed stays; nothing else is left to try.
    if (!complete) {
        if (!holes.leavePart() || !leavePart(holes))
            std::remove(kTrackFileName);
        return;
    }
    // How the drive gave the sectors the track was read from: those of a
    // plain read that failed, and those paranoia had to read again.
    std::uint32_t readAgain = 0;
    bool known = true;
    for (const Chunk& chunk : chunks) {
        if (chunk.readFrom >= chunk.readTo)
            continue;
        if (chunk.failedOnce) {
            readAgain += chunk.readableSectors();
            continue;
        }
        const std::int32_t again = GetSectorsReadAgain(
            handle, static_cast<std::uint32_t>(chunk.readFrom), chunk.readableSectors(), nullptr);
        if (again < 0)
            known = false;
        else
            readAgain += static_cast<std::uint32_t>(again);
    }
    if (known && std::any_of(chunks.begin(), chunks.end(),
                             [](const Chunk& c) { return c.readFrom < c.readTo; }))
        values.sectorsReadAgain = readAgain;
    writeSums(values);
}

} // namespace

std::array<std::uint8_t, kWavHeaderBytes> wavHeader(std::uint32_t dataLength) {
    std::array<std::uint8_t, kWavHeaderBytes> h{};
    std::memcpy(&h[0], "RIFF", 4);
    putLittleEndian(&h[4], dataLength + 36, 4);
    std::memcpy(&h[8], "WAVEfmt ", 8);
    putLittleEndian(&h[16], 16, 4);
    putLittleEndian(&h[20], 1, 2);
    putLittleEndian(&h[22], 2, 2);
    putLittleEndian(&h[24], 44100, 4);
    putLittleEndian(&h[28], 176400, 4);
    putLittleEndian(&h[32], 4, 2);
    putLittleEndian(&h[34], 16, 2);
    std::memcpy(&h[36], "data", 4);
    putLittleEndian(&h[40], dataLength, 4);
    return h;
}

void runExtractor(std::string_view commandLine, std::FILE* out) {
    // What an earlier track left unread is no part of this one.
    std::remove(kTrackPartFileName);
    std::remove(kTrackHolesFileName);
    CDHandle handle = 0;
    const CommandFields fields = splitCommandLine(commandLine);

    CDUnitList units;
    std::memset(&units, 0, sizeof units);
    GetCDList(&units);
    if (units.count != 0) {
        print(out, fields.unitField.c_str());
        print(out, fields.trackField.c_str());
        const auto unit = parseUnitIndex(fields.unitField);
        // An index the list does not hold has no unit behind it, rather than
        // whatever device sits at address 0:0:0.
        if (unit && *unit < units.count) {
            const CDUnitEntry& entry = units.units[*unit];
            CDHandleRequest request;
            std::memset(&request, 0, sizeof request);
            request.size = sizeof request;
            request.version = 1;
            request.adapter = entry.adapter;
            request.target = entry.target;
            request.lun = entry.lun;
            request.readMethod = 0;
            handle = GetCDHandle(&request);
        }
    }
    if (handle == 0) {
        print(out, "Could not get handle to CD\n");
        return;
    }

    TOCBuffer toc;
    std::memset(&toc, 0, sizeof toc);
    ModifyCDParms(handle, AKRIP32_PARM_TOC_ADDRESS_FORM, 0);
    const auto track = parseTrackIndex(fields.trackField);
    // A position that names no track of the disc would make the sector count
    // wrap around to billions of sectors.
    if (ReadTOC(handle, &toc) != AKRIP32_SUCCESS || !track || *track >= trackEntryCount(toc)) {
        print(out, "Error reading TOC\n");
        CloseCDHandle(handle);
        return;
    }

    const std::uint32_t start = readBigEndian32(toc.entries[*track].address);
    const std::uint32_t end = readBigEndian32(toc.entries[*track + 1].address);
    // A table whose next entry lies before the track's start (an image cut
    // short, a drive's garbled answer) would make the count wrap around to
    // billions of sectors: days of failing reads, each of which shows the
    // extraction stage that the extractor still works.
    if (end < start) {
        print(out, "Error reading TOC\n");
        CloseCDHandle(handle);
        return;
    }
    ripRange(handle, trackSpan(toc, *track, start, end), out);
    CloseCDHandle(handle);
}

} // namespace velunor::extractor
