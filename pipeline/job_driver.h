// What the Start button does: works out the CD unit for the drive on show,
// asks once for an output folder, runs the per-track job of the chosen
// format for every selected track, and moves each result into the folder as
// Track01.mp3 (Track01[1].mp3 when that name is taken).
//
// Main thread only; the main window's event loop stands still while a run
// goes on, and only the folder requester and the progress windows take
// events.
#ifndef VELUNOR_PIPELINE_JOB_DRIVER_H
#define VELUNOR_PIPELINE_JOB_DRIVER_H

#include "app/main_window.h"
#include "pipeline/pipeline_state.h"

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

    JobDriver();

    // The Start button's branch of the main window's loop.
    app::AfterStartRip StartRip(app::App& program, app::MainWindowState& window);

    // The values of the runs, kept from one run to the next.
    PipelineState state;
    // The folder requester and the no-disc message; tests put their own here.
    FolderRequester chooseFolder;
    MessageBox showMessage;
};

} // namespace velunor::pipeline

#endif
