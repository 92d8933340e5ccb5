// The per-track jobs. Each opens progress window 10, runs the track extractor
// hidden in WorkDir and follows track.wav's growth on the bar; the compressed
// formats then encode it through conv.bat on the encoder runner thread. The
// close box of the window cancels: the job stops what runs, deletes its files
// and sets AbortFlag.
//
// Main thread only; each call returns when its track is done or cancelled.
// Failures are silent: a track that could not be made simply has no result
// file in WorkDir ("track" + the format's extension).
#ifndef VELUNOR_PIPELINE_RIP_JOBS_H
#define VELUNOR_PIPELINE_RIP_JOBS_H

#include "base/formats.h"
#include "pipeline/pipeline_state.h"
#include "pipeline/rip_arithmetic.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string_view>

namespace velunor::pipeline {

inline constexpr int kProgressWindow = 10;
inline constexpr int kProgressFrame = 11;
inline constexpr int kProgressBar = 12;
inline constexpr int kProgressWindowWidth = 260;
inline constexpr int kProgressWindowHeight = 85;
inline constexpr int kProgressWindowXpHeight = 75;

inline constexpr const char* kExtractorFileName = "akrip32.exe";

// What a job reads and writes besides its arguments.
struct JobContext {
    int UiLanguage = 2;
    int LookMode = 1;
    int& AbortFlag;
    PipelineState& pipeline;
    // Called once the extractor has ended, before an encoder takes
    // track.wav: the run keeps what was read (pipeline/kept_audio.h).
    std::function<void()> AfterExtraction{};
};

void RipTrackWav(JobContext& context, const std::filesystem::path& workDir, int unit, int row,
                 int seconds);
void RipTrackMp3(JobContext& context, const std::filesystem::path& workDir, int unit, int row,
                 int seconds, std::string_view bitRateText);
void RipTrackAac(JobContext& context, const std::filesystem::path& workDir, int unit, int row,
                 int seconds);
void RipTrackMpc(JobContext& context, const std::filesystem::path& workDir, int unit, int row,
                 int seconds);
void RipTrackFlac(JobContext& context, const std::filesystem::path& workDir, int unit, int row,
                  int seconds);
void RipTrackOpus(JobContext& context, const std::filesystem::path& workDir, int unit, int row,
                  int seconds, std::string_view bitRateText);

// A repaired track: track.wav already in WorkDir encoded as the job of
// `format` encodes it after its extraction, in a progress window of its own
// (WAV: track.wav is the result). The close box cancels as in any job.
void EncodeTrackWav(JobContext& context, const std::filesystem::path& workDir, int row, int seconds,
                    base::Format format, std::string_view bitRateText);

// Runs `work` on a worker thread while progress window 10 (titled for
// track row + 1 in `format`) stays live, its bar at `progress` (0 to 100,
// written by the worker). The close box asks the worker to stop, waits for
// it, sets AbortFlag and gives false. Without a thread to be had the work
// is not done, which its caller sees in what the work leaves.
bool RunInProgressWindow(JobContext& context, int row, base::Format format,
                         const std::function<void(std::stop_token)>& work,
                         const std::atomic<int>& progress);

} // namespace velunor::pipeline

#endif
