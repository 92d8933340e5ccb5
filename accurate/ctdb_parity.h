// Repair from the CUETools database (CTDB): the Reed-Solomon arithmetic that
// finds and mends the samples in which a rip differs from the disc the
// database knows.
//
// The database sees a disc's audio, from track 1's INDEX 01 on, as 16-bit
// little-endian words (left and right interleaved) laid out in rows of
// 11760 words (5880 samples): word w sits in column w mod 11760 and row
// w div 11760. Row 0 and the last 11760 + (W mod 11760) words of the W words
// are left out; the rows between form one codeword per column over
// GF(2^16) whose npar syndromes (evaluated at alpha^0 ... alpha^(npar-1),
// the first protected row the highest power) the database keeps. Our
// syndromes XOR the database's are those of our errors alone, which a
// column decodes when they are few enough: npar/2 unknown errors, or npar
// samples known to be unreadable. The disc CRC, a CRC-32 of exactly the
// protected rows' bytes, proves a repair.
//
// Pure code, no library, no I/O; an object is used by one thread at a time,
// the free functions from any thread. Nothing here holds a disc's audio:
// the syndromes of a whole disc cost npar * 11760 words plus four rows.
#ifndef VELUNOR_ACCURATE_CTDB_PARITY_H
#define VELUNOR_ACCURATE_CTDB_PARITY_H

#include "accurate/checksums.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace velunor::accurate {

// Samples and words in one row of the database's grid.
inline constexpr std::uint32_t kCtdbStrideSamples = 5880;
inline constexpr std::uint32_t kCtdbColumns = 2 * kCtdbStrideSamples;

// The most syndromes per column the database keeps, and so the most our
// side computes: fewer are a prefix of more.
inline constexpr int kCtdbMaxNpar = 16;

// A rip's read offset is searched this far either way, in samples: one
// row less one sample, the most that a shift by one row can account for.
inline constexpr int kCtdbMaxOffset = static_cast<int>(kCtdbStrideSamples) - 1;

// Arithmetic in GF(2^16) with the field polynomial x^16 + x^12 + x^3 + x + 1
// (0x1100B) and alpha = 2. The tables are built once, on first use, safely
// from any thread.
class Gf16 {
  public:
    static constexpr int kOrder = 65535; // the multiplicative group's

    static std::uint16_t multiply(std::uint16_t a, std::uint16_t b);
    // b must not be 0.
    static std::uint16_t divide(std::uint16_t a, std::uint16_t b);
    // alpha to any power, negative ones included.
    static std::uint16_t alphaPower(std::int64_t exponent);
    // The power of alpha that gives a, 0 ... 65534; a must not be 0.
    static int logarithm(std::uint16_t a);
};

// The syndromes of every column of a disc's audio, and its disc CRC,
// computed in one pass over the audio fed in disc order in pieces of any
// size (a piece may end in the middle of a word). The disc's length is
// known up front, so the protected rows are known as they pass.
//
// Beside the syndromes it keeps the two rows at each edge of the protected
// area (rows 0 and 1, and the last protected row and the one after it): by
// them the syndromes and CRC of the grid shifted by any read offset within
// +-kCtdbMaxOffset follow without a second pass over the audio.
//
// Read offsets: an offset d means that our sample k holds the original's
// sample k + d, as a drive that reads d samples late (or -d early) gives it.
class CtdbDiscSyndromes {
  public:
    // totalSamples: the disc's audio from track 1's INDEX 01 to the end of
    // its last audio track. npar: 1 ... kCtdbMaxNpar, how many syndromes to
    // compute per column.
    explicit CtdbDiscSyndromes(std::uint64_t totalSamples, int npar = kCtdbMaxNpar);

    // Whether the disc has a protected area to speak of: at least two
    // protected rows (every real CD has dozens) and no more than a column
    // codeword may hold. When not, update() ignores the audio and complete()
    // stays false.
    bool usable() const { return usable_; }

    void update(std::span<const std::uint8_t> bytes);

    // All the disc's audio has been fed; the values below are final.
    bool complete() const { return usable_ && wordsSeen_ == totalWords_; }

    int npar() const { return npar_; }
    std::uint64_t totalSamples() const { return totalWords_ / 2; }
    // How many rows each column's codeword has.
    std::uint32_t protectedRows() const { return rows_; }

    // The first `out.size()` (<= npar) syndromes of one column of the
    // original's grid, as our audio gives them at read offset `offset`.
    // Only once complete().
    void columnSyndromes(int offset, std::uint32_t column, std::span<std::uint16_t> out) const;

    // The disc CRC of the original's protected rows as our audio gives them
    // at read offset `offset`. Only once complete().
    std::uint32_t crc(int offset = 0) const;

  private:
    void feedWords(std::span<const std::uint8_t> bytes); // within one row
    void finish();
    std::uint16_t edgeWord(std::int64_t word) const;
    std::uint32_t edgeCrc(std::int64_t first, std::int64_t end) const;

    std::uint64_t totalWords_;
    int npar_;
    std::uint32_t rows_ = 0;
    bool usable_ = false;
    std::uint64_t wordsSeen_ = 0;
    std::optional<std::uint8_t> pendingByte_;
    // Per column, npar words: while fed, the remainder of the column's
    // codeword divided by the generator polynomial; once complete, its
    // syndromes.
    std::vector<std::uint16_t> columns_;
    std::vector<std::uint16_t> generatorTimesByte_; // [256 low + 256 high][npar]
    std::vector<std::uint16_t> edgeRows_;           // rows 0, 1, last, after last
    Crc32 coreCrc_;                                 // rows 2 ... last - 1
};

// Where our audio's column 0 matches the database's: the read offset and
// how many of column 0's words differ there (0 for an exact match).
struct CtdbOffsetMatch {
    int offset = 0;
    int column0Errors = 0;
    bool operator==(const CtdbOffsetMatch&) const = default;
};

// Searches read offsets -kCtdbMaxOffset ... +kCtdbMaxOffset for the one at
// which our column 0 has the database's syndromes `column0` (the entry's
// inline `syndrome`, npar words, npar <= ours.npar()). An exact match
// nearest to offset 0 wins; failing one, the offset at which column 0
// decodes with the fewest errors, fewer than npar/2 (a rip with an error in
// column 0 still finds its offset). nullopt when neither, or when `ours` is
// not complete.
std::optional<CtdbOffsetMatch> findCtdbOffset(const CtdbDiscSyndromes& ours,
                                              std::span<const std::uint16_t> column0);

// The syndromes the database keeps for a disc: the words of its syndromes
// file (little-endian, word i * 11760 + j is syndrome i of column j) and
// the entry's crc32.
struct CtdbParityEntry {
    int npar = 0;
    std::span<const std::uint16_t> syndromes; // npar * kCtdbColumns words
    std::uint32_t crc32 = 0;
};

// One word of the disc (counted from track 1's INDEX 01, two to a sample,
// left first) and what to XOR it with.
struct CtdbCorrection {
    std::uint64_t word = 0;
    std::uint16_t xorValue = 0;
    bool operator==(const CtdbCorrection&) const = default;
};

struct CtdbRepairPlan {
    int offset = 0;
    std::vector<CtdbCorrection> corrections; // ascending by word
    std::uint64_t samplesChanged = 0;
    std::uint64_t sectorsChanged = 0; // of 588 samples, counted from INDEX 01
    // The busiest column's use of its capacity, in syndromes: an unknown
    // error costs two, a known unreadable word one, and a column has npar.
    // "4 of its 4 correctable errors" with npar 8 is 8 of 8.
    int worstColumnUse = 0;
    int npar = 0;
    // The disc CRC the corrected audio has at the offset: the entry's.
    std::uint32_t correctedCrc = 0;
};

enum class CtdbRepairFailure {
    None,
    NotComplete,         // our syndromes are not whole, or the disc unusable
    BadEntry,            // npar out of range, too few syndromes
    UnprotectedErasure,  // an unreadable sample outside the protected rows
    TooManyErasures,     // more than npar unreadable words in a column
    UncorrectableColumn, // a column's errors exceed what it can decode
    CrcMismatch,         // decoded, but the result is not the disc
};

struct CtdbRepairResult {
    std::optional<CtdbRepairPlan> plan;
    CtdbRepairFailure failure = CtdbRepairFailure::None;
    std::uint32_t failedColumn = 0; // for TooManyErasures, UncorrectableColumn
};

// Decodes every column of our audio at read offset `offset` against the
// entry's syndromes, with the samples that could not be read (disc sample
// numbers, in any order) as known erasures, and plans the corrections.
// The plan is given only when every column decodes and the corrected
// audio's disc CRC is the entry's crc32: errors-only decoding can
// miscorrect, and the CRC is what catches it.
CtdbRepairResult planCtdbRepair(const CtdbDiscSyndromes& ours, int offset,
                                const CtdbParityEntry& entry,
                                std::span<const std::uint64_t> erasedSamples = {});

// Applies the corrections that fall into `bytes`, a piece of the disc's
// audio whose first byte is byte 4 * firstSample of the disc (so a caller
// patches a disc file by file, or chunk by chunk); returns how many words
// it changed.
std::size_t applyCtdbCorrections(std::span<std::uint8_t> bytes, std::uint64_t firstSample,
                                 std::span<const CtdbCorrection> corrections);

// The disc CRC that audio whose disc CRC at `offset` is `crc` has once
// `corrections` are applied, worked out by the CRC's linearity without
// touching the audio (planCtdbRepair gives it as correctedCrc). The
// corrections name distinct words, in any order.
std::uint32_t ctdbCorrectedCrc(std::uint32_t crc, const CtdbDiscSyndromes& ours, int offset,
                               std::span<const CtdbCorrection> corrections);

// The CRC-32 of A followed by B from the CRC-32s of each and B's length.
std::uint32_t combineCrc32(std::uint32_t crcA, std::uint32_t crcB, std::uint64_t lengthB);

// Little-endian words from bytes (an odd last byte is dropped), as the
// syndromes file and the entry's inline syndrome hold them.
std::vector<std::uint16_t> ctdbWords(std::span<const std::uint8_t> bytes);

// Standard base64 (with or without padding, whitespace ignored), as the
// entry's inline `syndrome` is given; nullopt for anything else.
std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text);

} // namespace velunor::accurate

#endif
