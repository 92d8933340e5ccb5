#include "extractor/aligned_reads.h"

#include <algorithm>
#include <map>
#include <numeric>

namespace velunor::extractor {
namespace {

// Two reads are aligned on at least a sector's worth of shared samples.
constexpr std::int64_t kLeastOverlap = 588;

// Samples looked at for each displacement tried: enough that a wrong one,
// on anything but silence or a steady tone, matches at a handful at most.
constexpr int kProbes = 128;
// A displacement is worth the full comparison when this many probes match
// (concealed errors spoil a few percent of a read's samples) ...
constexpr int kProbesToFit = 96;
// ... and makes the alignment ambiguous when this many do.
constexpr int kProbesToDoubt = 32;
// Of the shared samples, at most one in eight may differ where two reads
// fit: what a drive's concealment spoils in both.
constexpr std::int64_t kMismatchShare = 8;

// A group's common displacement is where most of its reads stand, by this
// many reads more than at any other: a drive displaces by differing
// amounts, so a run of reads alike at a wrong one is rare, and four more
// makes it about a million times rarer than the right one.
constexpr int kMajorityMargin = 4;

// The shared part of `a`'s indexes when `b` is displaced by `rel` against
// it: a.samples[k] and b.samples[k - d - rel] are the same sample of the
// disc, d = b.start - a.start.
struct Shared {
    std::int64_t from = 0;
    std::int64_t to = 0;
};

Shared sharedPart(const AlignedRead& a, const AlignedRead& b, int rel) {
    const std::int64_t d = b.start - a.start;
    const auto la = static_cast<std::int64_t>(a.samples.size());
    const auto lb = static_cast<std::int64_t>(b.samples.size());
    return {std::max<std::int64_t>(0, d + rel), std::min(la, lb + d + rel)};
}

} // namespace

std::optional<int> relativeShift(const AlignedRead& a, const AlignedRead& b) {
    const std::int64_t d = b.start - a.start;
    std::optional<int> fitting;
    int doubtful = 0;
    for (int rel = -2 * kMostDisplacement; rel <= 2 * kMostDisplacement; ++rel) {
        const Shared shared = sharedPart(a, b, rel);
        const std::int64_t n = shared.to - shared.from;
        if (n < kLeastOverlap)
            continue;
        int matches = 0;
        for (int p = 0; p < kProbes; ++p) {
            const std::int64_t k = shared.from + (n * (2 * p + 1)) / (2 * kProbes);
            matches += a.samples[static_cast<std::size_t>(k)] ==
                       b.samples[static_cast<std::size_t>(k - d - rel)];
        }
        if (matches < kProbesToDoubt)
            continue;
        if (++doubtful > 1)
            return std::nullopt;
        if (matches < kProbesToFit)
            continue;
        std::int64_t mismatches = 0;
        const std::int64_t allowed = n / kMismatchShare;
        for (std::int64_t k = shared.from; k < shared.to && mismatches <= allowed; ++k)
            mismatches += a.samples[static_cast<std::size_t>(k)] !=
                          b.samples[static_cast<std::size_t>(k - d - rel)];
        if (mismatches <= allowed)
            fitting = rel;
    }
    return fitting;
}

void establishShifts(std::vector<AlignedRead>& reads) {
    const std::size_t count = reads.size();
    for (AlignedRead& read : reads)
        if (!read.fixed)
            read.shift.reset();

    // Which reads overlap, and by how much each stands against the other.
    struct Edge {
        std::size_t to;
        int rel; // reads[to].shift - reads[from].shift
    };
    std::vector<std::vector<Edge>> edges(count);
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(),
              [&](std::size_t x, std::size_t y) { return reads[x].start < reads[y].start; });
    for (std::size_t i = 0; i < count; ++i) {
        const AlignedRead& a = reads[order[i]];
        for (std::size_t j = i + 1; j < count; ++j) {
            const AlignedRead& b = reads[order[j]];
            if (b.start >= a.end() + 2 * kMostDisplacement)
                break;
            if (a.fixed && b.fixed)
                continue;
            if (const auto rel = relativeShift(a, b)) {
                edges[order[i]].push_back({order[j], *rel});
                edges[order[j]].push_back({order[i], -*rel});
            }
        }
    }

    // Each group of linked reads, with each read's displacement against the
    // group's first.
    std::vector<bool> seen(count, false);
    std::vector<int> rel(count, 0);
    for (std::size_t root = 0; root < count; ++root) {
        if (seen[root])
            continue;
        std::vector<std::size_t> group{root};
        seen[root] = true;
        bool consistent = true;
        for (std::size_t next = 0; next < group.size(); ++next) {
            const std::size_t from = group[next];
            for (const Edge& edge : edges[from]) {
                if (!seen[edge.to]) {
                    seen[edge.to] = true;
                    rel[edge.to] = rel[from] + edge.rel;
                    group.push_back(edge.to);
                } else if (rel[edge.to] != rel[from] + edge.rel) {
                    consistent = false;
                }
            }
        }
        if (!consistent)
            continue;
        std::optional<int> base; // the group's first read's displacement
        bool agreed = true;
        for (const std::size_t member : group) {
            if (!reads[member].fixed || !reads[member].shift)
                continue;
            const int candidate = *reads[member].shift - rel[member];
            agreed = agreed && (!base || *base == candidate);
            base = candidate;
        }
        if (!agreed)
            continue;
        if (!base) {
            std::map<int, int> tally;
            for (const std::size_t member : group)
                ++tally[rel[member]];
            int best = 0;
            int bestCount = 0;
            int runnerUp = 0;
            for (const auto& [at, n] : tally) {
                if (n > bestCount) {
                    runnerUp = bestCount;
                    best = at;
                    bestCount = n;
                } else {
                    runnerUp = std::max(runnerUp, n);
                }
            }
            if (bestCount - runnerUp < kMajorityMargin)
                continue;
            base = -best;
        }
        for (const std::size_t member : group)
            if (!reads[member].fixed)
                reads[member].shift = rel[member] + *base;
    }
}

std::vector<SampleStretch> voteSamples(const std::vector<AlignedRead>& reads, std::int64_t from,
                                       std::int64_t to, std::span<std::uint32_t> out) {
    // What each read says, in the disc's places: an aligned read its
    // samples; a read that could not be aligned only the inner part of each
    // silent run.
    struct Source {
        std::int64_t from = 0;
        std::int64_t to = 0;
        const std::uint32_t* at = nullptr; // nullptr: silence
        std::int64_t base = 0;             // at[x - base] is sample x
    };
    std::vector<Source> sources;
    for (const AlignedRead& read : reads) {
        if (read.shift) {
            const std::int64_t shift = *read.shift;
            sources.push_back({read.start + shift, read.end() + shift, read.samples.data(),
                               read.start + shift});
            continue;
        }
        const auto n = static_cast<std::int64_t>(read.samples.size());
        for (std::int64_t k = 0; k < n;) {
            if (read.samples[static_cast<std::size_t>(k)] != 0) {
                ++k;
                continue;
            }
            std::int64_t runEnd = k;
            while (runEnd < n && read.samples[static_cast<std::size_t>(runEnd)] == 0)
                ++runEnd;
            const std::int64_t inFrom = read.start + k + kMostDisplacement;
            const std::int64_t inTo = read.start + runEnd - kMostDisplacement;
            if (inFrom < inTo)
                sources.push_back({inFrom, inTo, nullptr, 0});
            k = runEnd;
        }
    }
    std::sort(sources.begin(), sources.end(),
              [](const Source& a, const Source& b) { return a.from < b.from; });

    std::vector<SampleStretch> unproven;
    std::vector<const Source*> active;
    std::size_t nextSource = 0;
    std::vector<std::pair<std::uint32_t, int>> tally;
    for (std::int64_t x = from; x < to; ++x) {
        while (nextSource < sources.size() && sources[nextSource].from <= x)
            active.push_back(&sources[nextSource++]);
        std::erase_if(active, [&](const Source* s) { return s->to <= x; });
        tally.clear();
        int votes = 0;
        for (const Source* source : active) {
            const std::uint32_t value = source->at ? source->at[x - source->base] : 0;
            ++votes;
            const auto it = std::find_if(tally.begin(), tally.end(),
                                         [&](const auto& entry) { return entry.first == value; });
            if (it == tally.end())
                tally.emplace_back(value, 1);
            else
                ++it->second;
        }
        const auto best = std::max_element(
            tally.begin(), tally.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
        const bool proven =
            best != tally.end() && best->second >= 2 && best->second >= 2 * (votes - best->second);
        if (proven) {
            out[static_cast<std::size_t>(x - from)] = best->first;
        } else if (!unproven.empty() && unproven.back().to == x) {
            unproven.back().to = x + 1;
        } else {
            unproven.push_back({x, x + 1});
        }
    }
    return unproven;
}

} // namespace velunor::extractor
