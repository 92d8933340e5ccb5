// Reads of a drive whose stream is not accurate, put together sample by
// sample. Such a drive may give a read displaced by a few samples, the whole
// read alike, differently from read to read. Two reads of the same sectors
// that agree byte for byte prove nothing there: both may be displaced by the
// same amount. What does hold is that overlapping reads can be aligned: the
// samples they share show by how much one is displaced against the other.
//
// So every read is aligned against the reads it overlaps; reads linked by
// such alignments form a group whose displacements are known up to one
// common amount, and that amount is where most reads of the group agree (a
// drive that displaces reads does so now and then, by differing amounts; a
// constant displacement is its read offset, which is corrected elsewhere). A
// group too small for a clear majority, or whose alignments contradict each
// other, establishes nothing. A read whose displacement has been established
// is fixed from then on, and later reads that overlap it take theirs from it.
//
// A sample is taken only where at least two reads, each put in its place,
// give the same value, at least twice as many as give any other one value.
// A drive's concealed errors differ from read to read, so reads that
// contradict the others at a sample rarely agree with each other: where
// they do, it takes more reads of the value they contradict. Digital
// silence aligns anywhere; a read that is silent over a stretch shows that
// the disc is silent there, wherever the read stood, except for as many
// samples at either end as a read can be displaced.
//
// Pure logic: no drive, no file. Not thread-safe.
#ifndef VELUNOR_EXTRACTOR_ALIGNED_READS_H
#define VELUNOR_EXTRACTOR_ALIGNED_READS_H

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velunor::extractor {

// How far a read may stand from where it was asked, in samples either way.
inline constexpr int kMostDisplacement = 64;

// One read as the drive gave it: samples[k] is meant to be the stream's
// sample start + k, and is the stream's start + k + shift.
struct AlignedRead {
    std::int64_t start = 0;
    std::vector<std::uint32_t> samples;
    std::optional<int> shift;
    // The shift was established earlier and is taken as it stands.
    bool fixed = false;
    std::int64_t end() const { return start + static_cast<std::int64_t>(samples.size()); }
};

// Samples [from, to) of the stream.
struct SampleStretch {
    std::int64_t from = 0;
    std::int64_t to = 0;
    bool operator==(const SampleStretch&) const = default;
};

// Establishes the shift of every read that is not fixed, where the reads
// allow (see above); reads whose shift cannot be established keep none.
// Reads that get one stay unfixed: the caller fixes them when it keeps them.
void establishShifts(std::vector<AlignedRead>& reads);

// Takes the samples [from, to) that the reads prove into `out` (to - from
// samples) and gives the stretches they do not prove, in order.
std::vector<SampleStretch> voteSamples(const std::vector<AlignedRead>& reads, std::int64_t from,
                                       std::int64_t to, std::span<std::uint32_t> out);

// By how much `b` is displaced against `a` (b.shift - a.shift), when their
// shared samples show it beyond doubt; nullopt when they share too few, no
// displacement fits, or more than one does (silence, a steady tone).
std::optional<int> relativeShift(const AlignedRead& a, const AlignedRead& b);

} // namespace velunor::extractor

#endif
