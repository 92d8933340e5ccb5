// One open disc of one CD unit, read through libcdio. This is the only place
// of the CD-DA library that talks to libcdio.
//
// Not thread-safe: the library serialises all calls.
#ifndef VELUNOR_CDDA_DISC_READER_H
#define VELUNOR_CDDA_DISC_READER_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velunor::cdda {

inline constexpr std::uint32_t kSectorBytes = 2352;

// How audio sectors are read. Real drives go through libcdio-paranoia (overlap
// and jitter checks, scratch repair); an image holds exactly what it holds,
// so it is read directly unless a caller asks for the paranoia path.
enum class ReadPath { Direct, Paranoia };

// Called whenever a drive answers one of paranoia's reads, failed ones
// included: a sign that a long read is still at work. Process-wide; nullptr
// removes it.
void setReadActivityHandler(void (*handler)());

// How a drive's audio is read: verified (paranoia, past the drive's cache,
// with retries) or plainly, one read command for each request, as the drive
// gives the sectors; PlainFresh reads plainly too, but never lets the
// drive's cache answer. An image reads alike in all.
enum class ReadMode { Secure, Plain, PlainFresh };

struct TocTrack {
    int number = 0;
    std::int32_t lsn = 0;     // logical sector number; track 1 usually starts at 0
    std::uint8_t control = 0; // the Q sub-channel control nibble
};

struct DiscToc {
    int firstTrack = 0;
    int lastTrack = 0;
    std::vector<TocTrack> tracks;
    std::int32_t leadOut = 0;
    std::uint8_t leadOutControl = 0;
};

class DiscReader {
  public:
    // Opens the disc in a drive or image; nullptr when there is no disc or
    // it cannot be read (a missing image, an unreadable sheet).
    static std::unique_ptr<DiscReader> open(const std::string& source, ReadPath path);

    ~DiscReader();
    DiscReader(const DiscReader&) = delete;
    DiscReader& operator=(const DiscReader&) = delete;

    const DiscToc& toc() const { return toc_; }

    // Reads `count` audio sectors from `lsn` into `out` (count * 2352 bytes).
    // False when any of them cannot be read; `out` is then undefined.
    bool readAudio(std::int32_t lsn, std::uint32_t count, std::uint8_t* out);

    // Why the last failed read failed.
    enum class Failure {
        None,
        // The drive gave no sector, or reads that never agreed.
        Unreadable,
        // The reads could not be verified because the drive may have answered
        // them from its cache: paranoia saw a re-read come back too fast, or
        // the drive's cache is larger than the disc leaves room to read
        // around.
        DriveCache,
    };
    Failure lastFailure() const { return lastFailure_; }

    // How many of the sectors [lsn, lsn + count) paranoia had to read again
    // because a read of the drive failed there; 0 when not read through
    // paranoia.
    std::uint32_t sectorsReadAgain(std::int32_t lsn, std::uint32_t count) const;

    // The drive's cache of audio sectors as measured before the first
    // secure read, in sectors; 0 when it keeps none, before that read, and
    // for images.
    std::int32_t driveCacheSectors() const;

    // Secure by default. Each call starts paranoia afresh, so that a secure
    // read after it verifies anew what it reads.
    void setReadMode(ReadMode mode);
    // Whether every read gives exactly what the disc holds: an image read
    // directly.
    bool readsExact() const { return path_ == ReadPath::Direct; }
    // Whether a read starts exactly where it was asked to: an image, or a
    // drive whose capabilities page (2Ah) says its CD-DA stream is accurate.
    // A drive that does not say so may displace a read by some samples.
    bool streamAccurate() const { return streamAccurate_; }
    // Makes sure the drive's cache no longer holds [lsn, lsn + count), read
    // just before in that order, so that reading them again in that order
    // goes to the disc; false when the disc leaves no room to read enough
    // other sectors.
    bool forgetCachedSectors(std::int32_t lsn, std::int32_t count);

  private:
    struct Handles;
    DiscReader(std::unique_ptr<Handles> handles, DiscToc toc, ReadPath path);

    bool readDirect(std::int32_t lsn, std::uint32_t count, std::uint8_t* out);
    bool readParanoia(std::int32_t lsn, std::uint32_t count, std::uint8_t* out);
    bool readPlain(std::int32_t lsn, std::uint32_t count, std::uint8_t* out);
    void restartParanoia();
    bool isAudioRange(std::int32_t lsn, std::uint32_t count) const;
    std::int32_t lastSectorOfAudioRun(std::int32_t lsn) const;
    bool confirmByAgreement(std::int32_t lsn, std::uint8_t* sector);

    std::unique_ptr<Handles> handles_;
    DiscToc toc_;
    ReadPath path_;
    ReadMode mode_ = ReadMode::Secure;
    std::optional<std::int32_t> paranoiaPosition_;
    bool streamAccurate_ = true;
    Failure lastFailure_ = Failure::None;
};

} // namespace velunor::cdda

#endif
