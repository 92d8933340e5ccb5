#include "extractor/aligned_reads.h"

#include <algorithm>
#include <map>
#include <numeric>

namespace velunor::extractor {
namespace {

// Two reads are aligned on at least a sector's worth of shared samples that
// are not silence: silence matches itself at any displacement.
constexpr std::int64_t kLeastSound = 588;

// Samples looked at for each displacement tried: enough that a wrong one,
// on anything but a steady tone, matches at a handful at most.
constexpr std::size_t kProbes = 128;
// A displacement is worth the full comparison when this many probes match
// (concealed errors spoil a few percent of a read's samples) ...
constexpr int kProbesToFit = 96;
// ... and makes the alignment ambiguous when this many do.
constexpr int kProbesToDoubt = 32;
// Of the shared samples that are not silence, at most one in eight may
// differ where two reads fit: what a drive's concealment spoils in both.
constexpr std::int64_t kMismatchShare = 8;

// A group's common displacement is where most of its reads stand, by this
// many reads more than at any other: a drive displaces by differing
// amounts, so a run of reads alike at a wrong one is rare, and four more
// makes it about a million times rarer than the right one.
constexpr int kMajorityMargin = 4;

} // namespace

std::optional<int> relativeShift(const AlignedRead& a, const AlignedRead& b) {
    // a.samples[k] and b.samples[k - d - rel] are the same sample of the
    // disc when b stands rel samples further than a. The part of a shared
    // at every displacement tried is compared.
    const std::int64_t d = b.start - a.start;
    const std::int64_t reach = 2 * kMostDisplacement;
    const auto la = static_cast<std::int64_t>(a.samples.size());
    const auto lb = static_cast<std::int64_t>(b.samples.size());
    const std::int64_t from = std::max<std::int64_t>(0, d + reach);
    const std::int64_t to = std::min(la, lb + d - reach);
    std::vector<std::int64_t> sound;
    for (std::int64_t k = from; k < to; ++k)
        if (a.samples[static_cast<std::size_t>(k)] != 0)
            sound.push_back(k);
    if (static_cast<std::int64_t>(sound.size()) < kLeastSound)
        return std::nullopt;
    std::vector<std::int64_t> probes(kProbes);
    for (std::size_t p = 0; p < kProbes; ++p)
        probes[p] = sound[(sound.size() * (2 * p + 1)) / (2 * kProbes)];

    const auto at = [](const AlignedRead& read, std::int64_t k) {
        return read.samples[static_cast<std::size_t>(k)];
    };
    std::optional<int> fitting;
    int doubtful = 0;
    for (int rel = static_cast<int>(-reach); rel <= reach; ++rel) {
        int matches = 0;
        for (const std::int64_t k : probes)
            matches += at(a, k) == at(b, k - d - rel);
        if (matches < kProbesToDoubt)
            continue;
        if (++doubtful > 1)
            return std::nullopt;
        if (matches < kProbesToFit)
            continue;
        std::int64_t compared = 0;
        std::int64_t mismatches = 0;
        for (std::int64_t k = from; k < to; ++k) {
            const std::uint32_t x = at(a, k);
            const std::uint32_t y = at(b, k - d - rel);
            if (x == 0 && y == 0)
                continue;
            ++compared;
            mismatches += x != y;
        }
        if (mismatches * kMismatchShare <= compared)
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
            sources.push_back(
                {read.start + shift, read.end() + shift, read.samples.data(), read.start + shift});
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
        for (const Source* source : active) {
            const std::uint32_t value = source->at ? source->at[x - source->base] : 0;
            const auto it = std::find_if(tally.begin(), tally.end(),
                                         [&](const auto& entry) { return entry.first == value; });
            if (it == tally.end())
                tally.emplace_back(value, 1);
            else
                ++it->second;
        }
        // The value most reads give, and the count of the next one.
        int best = -1;
        int runnerUp = 0;
        for (std::size_t i = 0; i < tally.size(); ++i) {
            if (best < 0 || tally[i].second > tally[static_cast<std::size_t>(best)].second) {
                if (best >= 0)
                    runnerUp = tally[static_cast<std::size_t>(best)].second;
                best = static_cast<int>(i);
            } else {
                runnerUp = std::max(runnerUp, tally[i].second);
            }
        }
        const int bestCount = best < 0 ? 0 : tally[static_cast<std::size_t>(best)].second;
        const bool proven = bestCount >= 2 && bestCount >= 2 * runnerUp;
        if (proven) {
            out[static_cast<std::size_t>(x - from)] = tally[static_cast<std::size_t>(best)].first;
        } else if (!unproven.empty() && unproven.back().to == x) {
            unproven.back().to = x + 1;
        } else {
            unproven.push_back({x, x + 1});
        }
    }
    return unproven;
}

} // namespace velunor::extractor
