// Another pressing of a disc: an album is often pressed more than once, and
// a later pressing may hold the same audio displaced by some samples. A rip
// read right then matches AccurateRip's entries for that pressing at another
// offset only. AccurateRip stores beside each track's checksum the checksum
// of the track's sector 450, by which the offset is found cheaply; the whole
// track's checksums at that offset then prove the rip.
//
// Pressing offset P: the database's track is our track's samples from P
// samples after its start (P < 0: before it), as far on as the track is
// long; samples beyond the disc are silence.
//
// Pure functions, no library, no I/O; any thread may call.
#ifndef VELUNOR_ACCURATE_PRESSING_H
#define VELUNOR_ACCURATE_PRESSING_H

#include "accurate/answers.h"
#include "accurate/checksums.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velunor::accurate {

// Pressings are looked for within five sectors either way.
inline constexpr std::uint32_t kPressingSearchMargin = 5 * kSamplesPerSector;

// The samples a search needs around a track's sector 450: this many, from
// this sample of the track on (0-based, read offset corrected).
inline constexpr std::uint32_t kPressingWindowFirst =
    kFrame450Sector * kSamplesPerSector - kPressingSearchMargin;
inline constexpr std::uint32_t kPressingWindowSamples =
    kSamplesPerSector + 2 * kPressingSearchMargin;

// A sector 450 that matches at more offsets than this repeats itself
// (silence, a steady tone) and places the pressing nowhere.
inline constexpr std::size_t kMostPressingCandidates = 4;

// The pressing offsets, other than 0, at which a track's sector 450 matches
// a frame-450 checksum that AccurateRip holds for the track (`track` 0-based
// among the audio tracks) in an entry that counts a rip. `window` holds the
// track's samples from kPressingWindowFirst on, kPressingWindowSamples of
// them (a shorter one is searched as far as it reaches). Nearest to 0 first;
// empty when none matches or more than kMostPressingCandidates do.
std::vector<int> pressingCandidates(const AccurateRipAnswer& answer, std::size_t track,
                                    std::span<const std::uint32_t> window);

// What one track of a disc says about the pressing it was read from.
struct PressingEvidence {
    std::size_t track = 0;       // 0-based among the audio tracks
    std::vector<int> matchedAt;  // offsets at which its whole checksums are a database's
    std::vector<int> frame450At; // offsets at which its sector 450 is AccurateRip's
};

// The pressing offset at which a track's whole checksums (matching at each
// of `matchedAt`) prove its read: the one nearest 0 at which another track
// of `disc` matches too, whole or by its sector 450. One track alone at some
// offset proves nothing (checksums collide, v2 famously), so nullopt when no
// other track witnesses any of them; a disc of one track has no witness and
// is never proven at another pressing's offset.
std::optional<int> witnessedPressingOffset(std::span<const int> matchedAt, std::size_t track,
                                           std::span<const PressingEvidence> disc);

} // namespace velunor::accurate

#endif
