// What the rip databases answer, read without trusting it, and the verdict
// on a track from its checksums and an answer.
//
// AccurateRip answers a disc with a binary file of blocks, one per pressing;
// its drive list is a file of fixed records; the CUETools database (CTDB)
// answers XML, which platform/net/xml_elements.h reads into elements. Any
// of them may come back as an HTML page, cut short, padded, for another
// disc, or huge: each such answer is refused as a whole with the fault
// named, so that nothing doubtful ever makes a track "accurate". An entry
// of confidence 0 counts no rip: it is no evidence either way.
// Pure functions, no library, no I/O; any thread may call.
#ifndef VELUNOR_ACCURATE_ANSWERS_H
#define VELUNOR_ACCURATE_ANSWERS_H

#include "accurate/checksums.h"
#include "accurate/disc_ids.h"
#include "platform/net/xml_elements.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velunor::accurate {

// No answer is read beyond this: a real one is a few kilobytes (a drive list
// some hundred), and a fetch stops here.
inline constexpr std::size_t kMaxAnswerBytes = 4 * 1024 * 1024;

enum class AnswerFault {
    None,
    TooLarge,     // more than kMaxAnswerBytes
    NotTheFormat, // an HTML page, malformed XML, a record cut in two
    CutShort,     // a block ends before its tracks do
    OtherDisc,    // the IDs in a block, or its track count, are another disc's
};

struct AccurateRipTrackEntry {
    std::uint32_t confidence = 0;
    std::uint32_t checksum = 0; // a v1 or a v2 checksum
    std::uint32_t frame450 = 0;
};

struct AccurateRipPressing {
    std::vector<AccurateRipTrackEntry> tracks; // one per audio track
};

struct AccurateRipAnswer {
    AnswerFault fault = AnswerFault::None;
    std::vector<AccurateRipPressing> pressings; // empty on a fault
};

// An empty answer is a disc the database does not know.
AccurateRipAnswer parseAccurateRipAnswer(std::span<const std::uint8_t> bytes,
                                         const AccurateRipDiscId& disc);

// The read-offset correction AccurateRip's drive list (DriveOffsets.bin)
// gives for a drive by its inquiry vendor and model (blanks at the ends and
// runs of blanks inside do not count, nor letter case); nullopt when the
// drive is not listed or the list is not one.
std::optional<int> findDriveOffset(std::span<const std::uint8_t> driveList, std::string_view vendor,
                                   std::string_view model);

// Whether the bytes can be a drive list at all: whole records, within the
// size bound. An HTML page or a cut file is not.
bool isDriveList(std::span<const std::uint8_t> driveList);

// What an entry holds for repairing a rip: the Reed-Solomon syndromes of
// the original's audio, column 0's inline in the answer and the whole grid's
// in a file of their own (pipeline/ctdb_parity_fetch.h fetches it).
struct CtdbParity {
    std::uint32_t id = 0;    // the entry's number in the database
    std::uint32_t crc32 = 0; // the disc CRC over the protected rows
    std::uint32_t npar = 0;  // syndromes per column the database holds
    // The syndromes file, as an absolute http(s) address.
    std::string address;
    // Column 0's npar syndromes, to tell the file for this entry from any
    // other.
    std::vector<std::uint16_t> syndrome;
};

// Syndromes per column an entry is taken with at the most: the database
// holds 8, or 16 for discs many have submitted.
inline constexpr std::uint32_t kMaxCtdbNpar = 64;
// The grid's width in 16-bit words: 5880 stereo samples.
inline constexpr std::size_t kCtdbStrideWords = 11760;

struct CtdbEntry {
    std::uint32_t confidence = 0;
    std::vector<std::uint32_t> trackCrcs; // one per audio track
    // nullopt when the entry offers no syndromes, or offers them in a form
    // that cannot be used; the entry still counts for the verdicts.
    std::optional<CtdbParity> parity{};
    // The TOC of the pressing the entry was submitted from, as the database
    // writes it; empty when the answer gave none.
    std::string toc{};
};

struct CtdbAnswer {
    AnswerFault fault = AnswerFault::None;
    std::vector<CtdbEntry> entries; // only those for this disc's track count
};

// Elements of a CTDB answer taken at the most: a real one has one per
// pressing, a few dozen at the most.
inline constexpr std::size_t kMaxCtdbElements = 10000;

// The `<entry>` elements directly under a `<ctdb>` root, as the XML reader
// gave them; nullopt (a document the reader refused) is NotTheFormat. A
// relative syndromes address ("/parity/<id>") is taken under `ctdbBase`,
// the address the look-up asked.
CtdbAnswer parseCtdbAnswer(const std::optional<std::vector<platform::XmlElement>>& document,
                           int audioTracks, std::string_view ctdbBase = {});

enum class Verdict {
    Accurate,      // a stored checksum equals the track's
    NotAccurate,   // the database knows the track, and none equals it
    NotInDatabase, // the database does not know the track (or the disc); an
                   // entry of confidence 0 is no entry
    NotReached,    // no usable answer: not fetched, or refused
};

struct TrackVerdict {
    Verdict verdict = Verdict::NotReached;
    std::uint32_t confidence = 0; // of the best matching entry, when Accurate
    // Accurate at another pressing's offset, in samples (accurate/pressing.h).
    std::optional<int> pressingOffset{};
};

// How the track came off the disc: a track that could not be read whole is
// never accurate, whatever the database holds (the checksum of too little
// audio can match an entry by chance, or an empty one).
enum class TrackRead { Whole, Incomplete };

// `track` is the 0-based place among the disc's audio tracks; a null answer
// is one that never came.
TrackVerdict accurateRipVerdict(const AccurateRipAnswer* answer, std::size_t track,
                                const TrackChecksumValues& values, TrackRead read);
TrackVerdict ctdbVerdict(const CtdbAnswer* answer, std::size_t track,
                         const TrackChecksumValues& values, TrackRead read);

// The checksums that confirm a read of a track: AccurateRip's of every
// pressing whose entry counts at least one rip, and every CTDB entry's;
// null answers (and refused ones) give none.
KnownChecksums knownChecksums(const AccurateRipAnswer* accurateRip, const CtdbAnswer* ctdb,
                              std::size_t track);

// The frame-450 checksums AccurateRip holds for a track, over every
// pressing, for the offset search.
std::vector<std::uint32_t> frame450Checksums(const AccurateRipAnswer& answer, std::size_t track);

// The samples a drive gave, uncorrected, around one track's sector 450:
// from kOffsetSearchMargin samples before that sector to as many after it.
struct OffsetSearchWindow {
    std::size_t track = 0; // 0-based among the disc's audio tracks
    std::vector<std::uint32_t> samples;
};

// Offsets are searched within five sectors either way, as far as the
// databases' drive offsets reach with room to spare.
inline constexpr std::uint32_t kOffsetSearchMargin = 5 * kSamplesPerSector;

// The sector of a track from which its offset-search window is read, and
// how many sectors it takes.
inline constexpr std::uint32_t kOffsetSearchFirstSector =
    kFrame450Sector - kOffsetSearchMargin / kSamplesPerSector;
inline constexpr std::uint32_t kOffsetSearchSectors =
    2 * (kOffsetSearchMargin / kSamplesPerSector) + 1;

// The drive's read-offset correction, found where the windows' sector 450
// matches AccurateRip's frame-450 checksums: the offset that matches on the
// most tracks, and on at least two where two windows were given; nullopt
// when none does, or when two offsets match equally often.
std::optional<int> findReadOffset(const std::vector<OffsetSearchWindow>& windows,
                                  const AccurateRipAnswer& answer);

} // namespace velunor::accurate

#endif
