/*
 * Finds the offsets at which a track's sector 450 matches AccurateRip's frame-450 checksums, and
 * picks the pressing offset that another track of the disc confirms.
 */
#include "accurate/pressing.h"

#include <algorithm>
#include <cstdlib>

namespace velunor::accurate {

std::vector<int> pressingCandidates(const AccurateRipAnswer& answer, std::size_t track,
                                    std::span<const std::uint32_t> window) {
    const std::vector<std::uint32_t> wanted = frame450Checksums(answer, track);
    if (wanted.empty())
        return {};
    std::vector<int> found = findFrame450Offsets(window, kPressingSearchMargin, wanted);
    // Offset 0 is the read as it is, which the plain verdict has judged.
    std::erase(found, 0);
    // More matches than the limit means a repeating sector, so no candidate is kept rather than a
    // guess.
    if (found.size() > kMostPressingCandidates)
        return {};
    return found;
}

std::optional<int> witnessedPressingOffset(std::span<const int> matchedAt, std::size_t track,
                                           std::span<const PressingEvidence> disc) {
    const auto holds = [](const std::vector<int>& offsets, int offset) {
        return std::find(offsets.begin(), offsets.end(), offset) != offsets.end();
    };
    std::optional<int> best;
    for (const int offset : matchedAt) {
        // Only an offset strictly nearer 0 than the current best is tried; of +3 and -3, the one
        // listed first wins.
        if (offset == 0 || (best && std::abs(*best) <= std::abs(offset)))
            continue;
        const bool witnessed =
            std::any_of(disc.begin(), disc.end(), [&](const PressingEvidence& other) {
                // A track never witnesses itself; another track's whole or sector-450 match at the
                // same offset does.
                return other.track != track &&
                       (holds(other.matchedAt, offset) || holds(other.frame450At, offset));
            });
        if (witnessed)
            best = offset;
    }
    return best;
}

} // namespace velunor::accurate
