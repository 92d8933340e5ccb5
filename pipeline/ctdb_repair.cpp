/*
 * Repairs a disc's kept audio from a CTDB entry. repairKeptAudio reads every track once through
 * readTrack, in disc order, to build the disc's syndromes. It then finds the rip's place from
 * column 0, turns the unread stretches into erasures, and fetches syndromes: 8 first, then the
 * entry's full count, all within one deadline. A plan counts only if its corrected CRC is the
 * entry's. A second pass gives each track the corrections in its word range, and writeMended
 * writes it anew with a fresh header and checksums. If any track fails to write, the files already
 * written are removed.
 */
#include "pipeline/ctdb_repair.h"

#include "accurate/ctdb_parity.h"
#include "base/formats.h"
#include "pipeline/ctdb_parity_fetch.h"
#include "platform/text/byte_order.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>

namespace velunor::pipeline {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The audio is read and written a piece at a time: 256 sectors.
constexpr std::size_t kPieceBytes = 256 * std::size_t{accurate::kBytesPerSector};

// The syndromes asked for first; the database keeps 8 for every entry.
constexpr int kFirstNpar = 8;

// Gives File its deleter, so every early return in readTrack and writeMended closes the stream.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Feeds the track's samples, a piece at a time, to `take`; false when the
// file is shorter than the track, cannot be read, or the stop came.
template <typename Take>
bool readTrack(const KeptTrack& track, const std::stop_token& stop, Take take) {
    // The file must begin with exactly kTrackWavHeaderBytes of header, which are skipped by count
    // rather than parsed.
    const File file(std::fopen(track.audio.c_str(), "rb"));
    if (!file || std::fseek(file.get(), static_cast<long>(base::kTrackWavHeaderBytes), SEEK_SET))
        return false;
    std::vector<std::uint8_t> piece(kPieceBytes);
    // The length comes from the track's place, not the file's size: bytes past the track are
    // ignored, and a shorter file fails at fread.
    std::uint64_t left = track.place.samples * accurate::kBytesPerSample;
    std::uint64_t sample = track.firstSample;
    while (left > 0) {
        if (stop.stop_requested())
            return false;
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, kPieceBytes));
        if (std::fread(piece.data(), 1, want, file.get()) != want)
            return false;
        // The second argument is the piece's first sample counted on the whole disc, so a caller
        // can place corrections by it.
        take(std::span<std::uint8_t>(piece.data(), want), sample);
        left -= want;
        // The division is exact, because left starts as whole samples and pieces are whole
        // sectors.
        sample += want / accurate::kBytesPerSample;
    }
    return true;
}

std::array<std::uint8_t, base::kTrackWavHeaderBytes> wavHeader(std::uint64_t samples) {
    // The RIFF size at offset 4 counts everything after its own first 8 bytes: the remaining 36
    // header bytes plus the data.
    const auto data = static_cast<std::uint32_t>(samples * accurate::kBytesPerSample);
    std::array<std::uint8_t, base::kTrackWavHeaderBytes> h{};
    const auto put = [&h](std::size_t at, std::uint32_t value, int bytes) {
        platform::putLittleEndian(&h[at], value, bytes);
    };
    // copy_n takes the four letters and leaves out the literal's terminator.
    std::copy_n("RIFF", 4, h.begin());
    put(4, data + 36, 4);
    std::copy_n("WAVEfmt ", 8, h.begin() + 8);
    put(16, 16, 4);
    put(20, 1, 2);     // PCM
    put(22, 2, 2);     // stereo
    put(24, 44100, 4); // samples a second
    put(28, 44100 * accurate::kBytesPerSample, 4);
    put(32, accurate::kBytesPerSample, 2);
    put(34, 16, 2); // bits a sample
    std::copy_n("data", 4, h.begin() + 36);
    put(40, data, 4);
    return h;
}

// The track written anew into `to` with the corrections that fall into it;
// its checksums, or nullopt (and no file) when it could not be written.
std::optional<accurate::TrackChecksumValues>
writeMended(const KeptTrack& track, std::span<const accurate::CtdbCorrection> corrections,
            const fs::path& to, const std::stop_token& stop) {
    // The sums are updated after the corrections are applied, so the checksums describe the mended
    // audio that is written.
    accurate::TrackChecksums sums(track.place);
    bool written = false;
    {
        // The inner block closes the file before the removal below, so a failed file is removed
        // while closed.
        const File file(std::fopen(to.c_str(), "wb"));
        if (file) {
            const auto header = wavHeader(track.place.samples);
            bool piecesWritten = true;
            const bool headerWritten =
                std::fwrite(header.data(), 1, header.size(), file.get()) == header.size();
            const bool read =
                readTrack(track, stop, [&](std::span<std::uint8_t> bytes, std::uint64_t at) {
                    accurate::applyCtdbCorrections(bytes, at, corrections);
                    sums.update(bytes);
                    // Once a write fails, the && skips later writes, but reading and summing go on
                    // to the end.
                    piecesWritten = piecesWritten && std::fwrite(bytes.data(), 1, bytes.size(),
                                                                 file.get()) == bytes.size();
                });
            written = headerWritten && read && piecesWritten && std::fflush(file.get()) == 0;
        }
    }
    if (!written) {
        std::error_code ignored;
        fs::remove(to, ignored);
        return std::nullopt;
    }
    return sums.values();
}

// Only the three capacity failures become BeyondCapacity. Every other failure, even None, is
// reported as Mismatch.
RepairEnd endOfFailure(accurate::CtdbRepairFailure failure) {
    switch (failure) {
    case accurate::CtdbRepairFailure::UnprotectedErasure:
    case accurate::CtdbRepairFailure::TooManyErasures:
    case accurate::CtdbRepairFailure::UncorrectableColumn:
        return RepairEnd::BeyondCapacity;
    case accurate::CtdbRepairFailure::None:
    case accurate::CtdbRepairFailure::NotComplete:
    case accurate::CtdbRepairFailure::BadEntry:
    case accurate::CtdbRepairFailure::CrcMismatch:
        break;
    }
    return RepairEnd::Mismatch;
}

// Track 3 gives "03" and track 12 gives "12".
std::string twoDigits(int number) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", number);
    return text;
}

} // namespace

CtdbRepairOutcome repairKeptAudio(const std::vector<KeptTrack>& disc,
                                  const accurate::CtdbEntry& entry, const std::string& parityBase,
                                  std::chrono::milliseconds fetchLimit,
                                  const fs::path& mendedFolder, std::stop_token stop,
                                  std::atomic<int>* progress) {
    CtdbRepairOutcome outcome;
    // Without syndromes on the entry, or without tracks, nothing is read.
    if (!entry.parity || disc.empty()) {
        outcome.end = RepairEnd::NotFetched;
        return outcome;
    }
    const accurate::CtdbParity& parity = *entry.parity;
    std::uint64_t total = 0;
    for (const KeptTrack& track : disc)
        total += track.place.samples;

    // Our syndromes, as many as the entry has (at most what we compute).
    const int ourNpar = std::min(static_cast<int>(parity.npar), accurate::kCtdbMaxNpar);
    // The grid is sized for the whole disc's samples; a disc too short for it ends as TooShort
    // before anything is fetched.
    accurate::CtdbDiscSyndromes ours(total, ourNpar);
    if (!ours.usable()) {
        outcome.end = RepairEnd::TooShort;
        return outcome;
    }
    std::uint64_t fed = 0;
    for (const KeptTrack& track : disc) {
        if (!readTrack(track, stop, [&](std::span<std::uint8_t> bytes, std::uint64_t) {
                ours.update(bytes);
                fed += bytes.size() / accurate::kBytesPerSample;
                // For example, 300000 samples fed of 1200000 shows 25.
                if (progress)
                    *progress = static_cast<int>(fed * 100 / total);
            })) {
            // readTrack fails both on a stop and on a short or unreadable file; the stop token
            // tells the two apart.
            outcome.end = stop.stop_requested() ? RepairEnd::Stopped : RepairEnd::Unreadable;
            return outcome;
        }
    }
    // Column 0 is cut to as many syndromes as are computed here, so it matches ours in length.
    const std::vector<std::uint16_t> column0(
        parity.syndrome.begin(),
        parity.syndrome.begin() + std::min<std::size_t>(parity.syndrome.size(), ourNpar));
    // Column 0 finds the rip's place unless it holds half its syndromes'
    // worth of damage itself; then the place the drive's correction gave
    // is tried, which the disc CRC proves or refutes like any plan.
    const auto match = accurate::findCtdbOffset(ours, column0);
    // With no match, offset 0 stands for the place the drive's read-offset correction gave.
    const int offset = match ? match->offset : 0;

    // Holes become disc-wide sample indices, clipped to the track. A track at sample 1000 with
    // hole (10, 3) adds 1010, 1011 and 1012.
    std::vector<std::uint64_t> erased;
    for (const KeptTrack& track : disc) {
        for (const auto& [first, count] : track.holes) {
            for (std::uint64_t s = first; s < first + count && s < track.place.samples; ++s)
                erased.push_back(track.firstSample + s);
        }
    }

    // 8 syndromes mend what most damage needs; 16, where the entry has
    // them, twice as much. Both fetches share one limit.
    std::vector<int> tries{std::min(kFirstNpar, ourNpar)};
    // A second fetch is tried only when the entry offers more than 8 syndromes.
    if (ourNpar > kFirstNpar)
        tries.push_back(ourNpar);
    const auto deadline = Clock::now() + fetchLimit;
    std::optional<accurate::CtdbRepairPlan> plan;
    RepairEnd failed = RepairEnd::NotFetched;
    for (const int npar : tries) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // When time runs out between tries, no further fetch is made; a fetch that fails moves on
        // to the next count.
        if (left.count() <= 0 || stop.stop_requested())
            break;
        const CtdbParityFetch fetched =
            fetchCtdbParity(entry, static_cast<std::uint32_t>(npar), parityBase, left, stop);
        if (fetched.end != CtdbParityEnd::Fetched)
            continue;
        // The erasures go into the plan, which reports failure when it cannot meet the entry's
        // CRC.
        const accurate::CtdbRepairResult result =
            accurate::planCtdbRepair(ours, offset, {npar, fetched.syndromes, parity.crc32}, erased);
        if (result.plan && result.plan->correctedCrc == parity.crc32) {
            plan = result.plan;
            break;
        }
        // Only the last planned try's failure is kept; if no fetch succeeded, it stays NotFetched.
        failed = endOfFailure(result.failure);
        // Where the place was guessed, a CRC that does not come out says
        // more of the guess than of the disc.
        if (!match && failed == RepairEnd::Mismatch)
            failed = RepairEnd::OffsetNotFound;
    }
    // A stop outranks any plan or failure found before it.
    if (stop.stop_requested()) {
        outcome.end = RepairEnd::Stopped;
        return outcome;
    }
    if (!plan) {
        outcome.end = failed;
        return outcome;
    }
    outcome.npar = plan->npar;
    outcome.offset = plan->offset;

    for (const KeptTrack& track : disc) {
        TrackMend mend;
        mend.number = track.number;
        // Corrections are addressed in 16-bit words, two to a sample. A track at sample 1000 with
        // 500 samples owns words 2000 to 2999. Both lower_bound searches need the plan's
        // corrections sorted by word.
        const std::uint64_t firstWord = 2 * track.firstSample;
        const std::uint64_t endWord = firstWord + 2 * track.place.samples;
        const auto from = std::lower_bound(
            plan->corrections.begin(), plan->corrections.end(), firstWord,
            [](const accurate::CtdbCorrection& c, std::uint64_t word) { return c.word < word; });
        const auto to = std::lower_bound(
            from, plan->corrections.end(), endWord,
            [](const accurate::CtdbCorrection& c, std::uint64_t word) { return c.word < word; });
        // The sets count each sample and each sector once, however many of its words were
        // corrected.
        std::set<std::uint64_t> samples;
        std::set<std::uint64_t> sectors;
        for (auto c = from; c != to; ++c) {
            samples.insert(c->word / 2);
            sectors.insert(c->word / 2 / accurate::kSamplesPerSector);
        }
        mend.samplesChanged = samples.size();
        mend.sectorsChanged = sectors.size();
        // A track with holes is rewritten even with no corrections, so its checksums come from the
        // audio as the repair read it.
        if (from != to || !track.holes.empty()) {
            mend.mended = mendedFolder / (twoDigits(track.number) + base::kKeptMendedSuffix);
            const auto sums = writeMended(
                track, std::span<const accurate::CtdbCorrection>(from, to), mend.mended, stop);
            if (!sums) {
                // All or nothing: a track that fails to write undoes every mended file written
                // before it.
                for (const TrackMend& done : outcome.tracks) {
                    std::error_code ignored;
                    if (!done.mended.empty())
                        fs::remove(done.mended, ignored);
                }
                outcome.tracks.clear();
                outcome.end = stop.stop_requested() ? RepairEnd::Stopped : RepairEnd::NotWritten;
                return outcome;
            }
            mend.checksums = *sums;
        }
        outcome.tracks.push_back(std::move(mend));
    }
    outcome.end = RepairEnd::Repaired;
    return outcome;
}

} // namespace velunor::pipeline
