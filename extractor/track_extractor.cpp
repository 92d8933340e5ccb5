#include "extractor/track_extractor.h"

#include "accurate/checksums.h"
#include "cdda/akrip32.h"
#include "extractor/command_line.h"
#include "platform/text/byte_order.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <sys/stat.h>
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
    std::uint32_t start = 0; // the track's first sector
    std::uint32_t count = 0; // its sectors
    int offset = 0;          // the read-offset correction, in samples
    // Sectors at or past this one are not read but taken as silence: the
    // lead-out, or a data track after the audio.
    std::uint32_t readableEnd = 0;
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

void ripRange(CDHandle handle, const TrackSpan& span, std::FILE* out) {
    std::unique_ptr<AudioReadBuffer, FreeDeleter> buffer(
        static_cast<AudioReadBuffer*>(std::calloc(1, sizeof(AudioReadBuffer))));
    if (!buffer)
        return;
    buffer->capacity = AKRIP32_DATA_CAPACITY;

    std::remove(kTrackSumsFileName);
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
    constexpr std::int64_t kSector = accurate::kBytesPerSector;
    const std::int64_t first =
        std::int64_t{span.start} * kSector + std::int64_t{span.offset} * accurate::kBytesPerSample;
    const std::int64_t end = first + std::int64_t{span.count} * kSector;
    std::int64_t sector = first >= 0 ? first / kSector : -((-first + kSector - 1) / kSector);
    const std::int64_t endSector = (end + kSector - 1) / kSector;

    accurate::TrackChecksums checksums(span.place);
    std::vector<std::uint8_t> chunkBytes;
    std::uint32_t chunkCounter = 0;
    std::uint32_t dataLength = 0;
    bool complete = true;
    while (sector < endSector) {
        const std::uint32_t chunk = static_cast<std::uint32_t>(
            std::min<std::int64_t>(AKRIP32_CHUNK_SECTORS, endSector - sector));
        if (chunkCounter % 5 == 0)
            printFormatted(out, "%d: %d\n", static_cast<int>(sector),
                           static_cast<int>(endSector - sector));
        ++chunkCounter;

        // Silence where the drive cannot deliver, the drive's answer
        // between.
        chunkBytes.assign(std::size_t{chunk} * accurate::kBytesPerSector, 0);
        const std::int64_t readFrom = std::max<std::int64_t>(sector, 0);
        const std::int64_t readTo =
            std::min<std::int64_t>(sector + chunk, std::int64_t{span.readableEnd});
        if (readFrom < readTo) {
            const auto readCount = static_cast<std::uint32_t>(readTo - readFrom);
            bool read = false;
            for (int attempt = 0; attempt < 3 && !read; ++attempt) {
                buffer->startSector = static_cast<std::uint32_t>(readFrom);
                buffer->sectorCount = readCount;
                buffer->bytesDelivered = 0;
                buffer->dataOffset = 0;
                read = ReadCDAudioLBA(handle, buffer.get()) == AKRIP32_SUCCESS;
                LifeSigns::touch();
            }
            const std::uint32_t bytes = buffer->bytesDelivered;
            const std::int64_t offset = buffer->dataOffset;
            // Trust the library only as far as the data area reaches, and
            // only for the sectors asked.
            const bool inside = offset >= 0 && offset + bytes <= AKRIP32_DATA_CAPACITY &&
                                bytes == readCount * accurate::kBytesPerSector;
            if (read && inside) {
                std::memcpy(chunkBytes.data() + (readFrom - sector) * kSector,
                            buffer->data + offset, bytes);
            } else {
                const int error = GetAspiLibError();
                const int status = GetAspiLibAspiError();
                printFormatted(out, "Error at %d (%d:%d)\n", static_cast<int>(readFrom), error,
                               status);
                // A track with a gap is no copy of the track, and a file is
                // all the caller sees of success: such a track gets no file
                // at all. The rest is still read, so the console shows every
                // bad chunk.
                complete = false;
            }
        }

        // The part of this chunk that belongs to the track.
        const std::int64_t chunkFirst = sector * kSector;
        const std::int64_t from = std::max(first, chunkFirst);
        const std::int64_t to = std::min(end, chunkFirst + std::int64_t{chunk} * kSector);
        if (from < to) {
            const auto piece = std::span<const std::uint8_t>(chunkBytes)
                                   .subspan(static_cast<std::size_t>(from - chunkFirst),
                                            static_cast<std::size_t>(to - from));
            checksums.update(piece);
            // Each chunk goes out at once: the caller draws its progress bar
            // from the file's size. A short write (a full disk) leaves a
            // file that is not the track.
            if (file && (std::fwrite(piece.data(), 1, piece.size(), file) != piece.size() ||
                         std::fflush(file) != 0))
                complete = false;
            dataLength += static_cast<std::uint32_t>(piece.size());
        }
        sector += chunk;
    }

    if (!file)
        return;
    writeHeader(file, dataLength);
    if (std::fclose(file) != 0)
        complete = false;
    // A file that cannot be removed stays; nothing else is left to try.
    if (!complete) {
        std::remove(kTrackFileName);
        return;
    }
    accurate::TrackChecksumValues values = checksums.values();
    // How the drive gave the sectors the track was read from.
    const std::int64_t readFirst = std::max<std::int64_t>(first >= 0 ? first / kSector : 0, 0);
    const std::int64_t readEnd = std::min<std::int64_t>(endSector, span.readableEnd);
    if (readFirst < readEnd) {
        const std::int32_t again =
            GetSectorsReadAgain(handle, static_cast<std::uint32_t>(readFirst),
                                static_cast<std::uint32_t>(readEnd - readFirst), nullptr);
        if (again >= 0)
            values.sectorsReadAgain = static_cast<std::uint32_t>(again);
    }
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
