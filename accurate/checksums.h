// Checksums of ripped audio, computed while the audio streams past: the
// CRC-32 of a track's bytes, the two AccurateRip checksums (v1 and v2), the
// CUETools database's track checksum, and the frame-450 checksum by which a
// drive's read offset is found.
//
// Audio is 16-bit stereo, little-endian, one sample = one stereo pair = 4
// bytes, 588 samples to a sector. Nothing here allocates per sample or
// holds a track: a track of any length costs a few words. Pure code, no
// library, no I/O; an object is used by one thread at a time.
#ifndef VELUNOR_ACCURATE_CHECKSUMS_H
#define VELUNOR_ACCURATE_CHECKSUMS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velunor::accurate {

inline constexpr std::uint32_t kSamplesPerSector = 588;
inline constexpr std::uint32_t kBytesPerSample = 4;
inline constexpr std::uint32_t kBytesPerSector = kSamplesPerSector * kBytesPerSample;

// AccurateRip leaves out the first five sectors less one sample of a disc's
// first audio track and the last five sectors of its last one: drives
// differ most there, and many cannot read into the lead-in or lead-out.
inline constexpr std::uint32_t kAccurateRipEdgeSamples = 5 * kSamplesPerSector;

// The CUETools database's track checksums leave out five whole sectors at
// each end of the disc (its published track checksums are those).
inline constexpr std::uint32_t kCtdbEdgeSamples = 5 * kSamplesPerSector;

// The sector of a track whose checksum AccurateRip stores beside the
// track's: by it, a rip at another read offset can be matched cheaply.
inline constexpr std::uint32_t kFrame450Sector = 450;

// The plain CRC-32 (as zlib computes it) of bytes given in pieces.
class Crc32 {
  public:
    void update(std::span<const std::uint8_t> bytes);
    std::uint32_t value() const { return ~state_; }

  private:
    std::uint32_t state_ = 0xFFFFFFFFu;
};

// Where a track lies on its disc, as the checksums need it.
struct TrackPlace {
    std::uint64_t samples = 0; // the track's length in samples
    bool firstAudioTrack = false;
    bool lastAudioTrack = false;
};

// What a drive's reader took as proof that a track was read right: one read
// whose checksums a rip database holds, two whole reads that agree, or
// secure re-reads of the stretches where they did not.
enum class ReadProof { AccurateRip, Ctdb, TwoReadsAgree, SecureReads };

struct HowRead {
    ReadProof proof = ReadProof::TwoReadsAgree;
    std::uint32_t sectorsReadSecurely = 0; // for SecureReads
    // For reads that proved themselves (TwoReadsAgree, SecureReads): the
    // database (AccurateRip or Ctdb) that holds what they gave as well.
    std::optional<ReadProof> confirmedBy;
    bool operator==(const HowRead&) const = default;
};

struct TrackChecksumValues {
    std::uint32_t crc32 = 0;         // all of the track's bytes
    std::uint32_t accurateRipV1 = 0; // with AccurateRip's edges left out
    std::uint32_t accurateRipV2 = 0; // likewise
    std::uint32_t ctdb = 0;          // CRC-32 with the database's edges left out
    std::uint64_t samplesSeen = 0;   // how many samples were fed
    // Not a checksum but how the track was read, where the reader knows:
    // how many of its sectors the drive gave only at a further read.
    std::optional<std::uint32_t> sectorsReadAgain;
    // And what made the reader trust what it read.
    std::optional<HowRead> howRead;
};

// Feeds a track's audio in order, in pieces of any size (a piece may end in
// the middle of a sample). The values are final once `place.samples`
// samples have been fed; feeding more is ignored, and values() before that
// are those of a shorter track and say so in samplesSeen.
class TrackChecksums {
  public:
    explicit TrackChecksums(TrackPlace place);

    void update(std::span<const std::uint8_t> bytes);
    TrackChecksumValues values() const;

  private:
    void addSample(std::uint32_t sample);

    TrackPlace place_;
    std::uint64_t arFirst_; // 1-based sample numbers AccurateRip counts
    std::uint64_t arLast_;
    std::uint64_t ctdbFirst_; // likewise for the database's checksum
    std::uint64_t ctdbLast_;
    std::uint64_t position_ = 0; // samples fed so far
    std::uint32_t v1_ = 0;
    std::uint32_t v2_ = 0;
    Crc32 crc_;
    Crc32 ctdb_;
    std::uint8_t partial_[kBytesPerSample] = {};
    std::size_t partialBytes_ = 0;
};

// The values as one line of text, "crc32=1a2b3c4d v1=... v2=... ctdb=...
// samples=...", then " reread=N" where sectorsReadAgain is known and
// " read=accuraterip", " read=ctdb", " read=twice" or " read=secure:N"
// where howRead is, as the extractor leaves them beside the track it wrote,
// and back (a record without one of them reads as one that does not know
// it); nullopt for a line that is not such a record.
std::string checksumRecord(const TrackChecksumValues& values);
std::optional<TrackChecksumValues> parseChecksumRecord(std::string_view text);

// The checksums the rip databases hold for one track, which a read of it
// may match: AccurateRip's (v1 or v2, of any pressing that counts at least
// one rip) and the CUETools database's.
struct KnownChecksums {
    std::vector<std::uint32_t> accurateRip;
    std::vector<std::uint32_t> ctdb;
    bool operator==(const KnownChecksums&) const = default;
};

// One line per track, "3 ar=1a2b3c4d,... ctdb=...", and the checksums of
// one track (by its number on the disc) read back from such lines; a track
// without a line, or lines that are not such, know none.
std::string knownChecksumsLine(int trackNumber, const KnownChecksums& known);
KnownChecksums parseKnownChecksums(std::string_view text, int trackNumber);

// Which database holds the checksums of the values, AccurateRip first;
// nullopt when neither does.
std::optional<ReadProof> confirmedBy(const KnownChecksums& known,
                                     const TrackChecksumValues& values);

// A sample as AccurateRip reads it: four little-endian bytes, the left
// channel in the low half.
inline std::uint32_t sampleAt(std::span<const std::uint8_t> bytes, std::size_t sample) {
    const std::uint8_t* p = bytes.data() + sample * kBytesPerSample;
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// The frame-450 checksum of one sector's 588 samples.
std::uint32_t frame450Checksum(std::span<const std::uint32_t> sector);

// Read offsets at which a track's frame-450 checksum equals one of
// `wanted`. `window` holds the track's samples from sample number
// 450 * 588 - `margin` on, for 588 + 2 * `margin` samples (short windows
// are searched as far as they reach); an offset o means the sector starts
// o samples later in the window than it would with no offset, so the
// offsets searched run from -margin to +margin. Each match is returned
// once, nearest to 0 first.
std::vector<int> findFrame450Offsets(std::span<const std::uint32_t> window, std::uint32_t margin,
                                     std::span<const std::uint32_t> wanted);

} // namespace velunor::accurate

#endif
