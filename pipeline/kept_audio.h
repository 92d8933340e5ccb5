// What a run keeps in WorkDir until it ends, for a repair from the CUETools
// database: the audio the extractor read of each track (track.wav, or
// track.part with track.holes for a track it could not read whole), linked
// into a folder of its own before any encoder takes track.wav away, and the
// results of the tracks held back for the repair.
//
// The folder (base::kKeptAudioFolderName) is made when the object is and
// removed with everything in it when it goes, however the run ends; one
// left by a run that never ended (the program killed) is removed first.
// Main thread only. A file that cannot be kept is left out without a word:
// the track then simply cannot take part in a repair, and a result that
// cannot be held goes out at once, as it would without repair.
#ifndef VELUNOR_PIPELINE_KEPT_AUDIO_H
#define VELUNOR_PIPELINE_KEPT_AUDIO_H

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velunor::pipeline {

class KeptAudio {
  public:
    explicit KeptAudio(std::filesystem::path workDir);
    ~KeptAudio();
    KeptAudio(const KeptAudio&) = delete;
    KeptAudio& operator=(const KeptAudio&) = delete;

    const std::filesystem::path& folder() const { return folder_; }

    // Right after the track's extractor ended: what it left, kept.
    void keepRead(int track);

    // What was kept of a track: its audio as a WAV file, and the stretches
    // that could not be read (first sample, count); nullopt when nothing.
    struct Read {
        std::filesystem::path audio;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> holes;
    };
    std::optional<Read> readOf(int track) const;

    // Moves the track's result out of WorkDir to wait in the folder (a track
    // without a result waits too); false when it could not be moved, and
    // the result is then where it was.
    bool hold(int track, const std::filesystem::path& result);
    // Moves a held result back to `result` in WorkDir; false when the track
    // had none (or it could not be moved).
    bool release(int track, const std::filesystem::path& result);

  private:
    std::filesystem::path workDir_;
    std::filesystem::path folder_;
    std::map<int, std::filesystem::path> held_; // by track: the held result, or empty
};

} // namespace velunor::pipeline

#endif
