// A disc's rip repaired from the CUETools database (CTDB): the audio a run
// kept of every track streamed in disc order into the disc's column
// syndromes, the rip's place in the database's grid found by the entry's
// column 0, the entry's syndromes fetched (8 per column, then 16 where the
// entry has them and 8 did not do), the damage planned with the stretches
// that could not be read as known erasures, and each damaged track written
// anew with its samples mended. A plan counts only when the mended disc's
// CRC is the entry's.
//
// Blocking for as long as the disc's audio takes to read twice, plus the
// fetch's limit: call it from a worker thread once the QApplication exists
// (the fetch speaks HTTP through Qt). A stop ends it soon, as a failure.
// Never throws; every failure is an end named in the outcome, and a
// mended file it could not write whole is removed.
#ifndef VELUNOR_PIPELINE_CTDB_REPAIR_H
#define VELUNOR_PIPELINE_CTDB_REPAIR_H

#include "accurate/answers.h"
#include "accurate/checksums.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace velunor::pipeline {

// One audio track as the run kept it.
struct KeptTrack {
    int number = 0;
    // A WAV file: a 44-byte header, then the track's samples (silence where
    // it could not be read).
    std::filesystem::path audio;
    // Its first sample on the disc, counted from track 1's INDEX 01.
    std::uint64_t firstSample = 0;
    accurate::TrackPlace place;
    // The stretches that could not be read: first sample in the track, and
    // how many.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> holes;
};

enum class RepairEnd {
    Repaired,       // the mended disc is the entry's
    Unreadable,     // the kept audio could not be read back whole
    TooShort,       // the disc is too short for the database's grid
    OffsetNotFound, // the rip lines up with the entry's disc nowhere
    NotFetched,     // no syndromes came
    BeyondCapacity, // more damage than the syndromes can mend
    Mismatch,       // mended, the disc is still not the entry's
    NotWritten,     // a mended track could not be written
    Stopped,        // the stop came first
};

// What the repair did to one track.
struct TrackMend {
    int number = 0;
    std::uint64_t samplesChanged = 0;
    std::uint64_t sectorsChanged = 0;
    // The track written anew (mended, or read in places and found to need
    // no change), and its checksums; empty for a track left as it was.
    std::filesystem::path mended;
    accurate::TrackChecksumValues checksums;
};

struct CtdbRepairOutcome {
    RepairEnd end = RepairEnd::Stopped;
    int npar = 0;                  // of the syndromes that mended it
    int offset = 0;                // the rip's place in the entry's grid, in samples
    std::vector<TrackMend> tracks; // every kept track, when Repaired
};

// `disc`: every audio track, in disc order, without a gap. The mended tracks
// go into `mendedFolder` as "NN" + base::kKeptMendedSuffix. `progress`, when
// given, goes from 0 to 100 as the disc's audio is read for its syndromes
// (for a progress bar on another thread).
CtdbRepairOutcome repairKeptAudio(const std::vector<KeptTrack>& disc,
                                  const accurate::CtdbEntry& entry, const std::string& parityBase,
                                  std::chrono::milliseconds fetchLimit,
                                  const std::filesystem::path& mendedFolder,
                                  std::stop_token stop = {}, std::atomic<int>* progress = nullptr);

} // namespace velunor::pipeline

#endif
