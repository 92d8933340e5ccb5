// What the Start button does: works out the CD unit for the drive on show,
// asks once for an output folder, runs the per-track job of the chosen
// format for every selected track, and moves each result into the folder as
// Track01.mp3 (Track01[1].mp3 when that name is taken). A compressed result
// gets its tags (track number and count, and what the disc says about
// itself) in WorkDir before it moves.
//
// Main thread only; the main window's event loop stands still while a run
// goes on, and only the folder requester and the progress windows take
// events.
#ifndef VELUNOR_PIPELINE_JOB_DRIVER_H
#define VELUNOR_PIPELINE_JOB_DRIVER_H

#include "app/main_window.h"
#include "drives/cd_audio_service.h"
#include "pipeline/pipeline_state.h"
#include "platform/cd/cd_audio.h"
#include "tags/tags.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace velunor::pipeline {

class JobDriver {
  public:
    using FolderRequester = std::function<std::optional<std::filesystem::path>(
        std::string_view prompt, const std::filesystem::path& initialFolder)>;
    using MessageBox = std::function<void(std::string_view caption, std::string_view text)>;
    using DiscFactsReader =
        std::function<std::optional<platform::DiscFacts>(const drives::CdAudioService& cdAudio)>;
    using TagWriter = std::function<bool(const std::filesystem::path& file, base::Format format,
                                         const tags::TrackTags& tags)>;

    JobDriver();

    // The Start button's branch of the main window's loop.
    app::AfterStartRip StartRip(app::App& program, app::MainWindowState& window);

    // The values of the runs, kept from one run to the next.
    PipelineState state;
    // The folder requester and the no-disc message; tests put their own here.
    FolderRequester chooseFolder;
    MessageBox showMessage;
    // What the disc in the run's drive says about itself, asked once per run
    // when its first result is to be tagged; tests put a disc of their own
    // here.
    DiscFactsReader readDiscFacts;
    // Writes a result's tags in WorkDir; tests and the benchmark put their
    // own here.
    TagWriter writeTags;
};

} // namespace velunor::pipeline

#endif
