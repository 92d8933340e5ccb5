// The values of one program's rip runs. They belong to the main thread; the
// encoder runner only reads RunnerInput, which is written before it starts.
#ifndef VELUNOR_PIPELINE_PIPELINE_STATE_H
#define VELUNOR_PIPELINE_PIPELINE_STATE_H

#include <string>
#include <vector>

namespace velunor::pipeline {

struct PipelineState {
    // The CD unit every job of a run hands to the extractor; kept from run to
    // run when no entry names the drive on show.
    int UnitIndex = 0;
    // The run's folder, ending in a separator; empty when none was chosen.
    std::string OutputFolder;
    // ".mp3" while a run's jobs go on, empty otherwise.
    std::string OutputExtension;
    // The current row's track number, "01" to "100".
    std::string TrackNumberText;
    // 1 once a job was started in the current run.
    int JobStarted = 0;
    // WorkDir and the encoder's argument text, handed to the encoder runner.
    std::vector<std::string> RunnerInput;
    // The drives the extractor offers as CD units, as the program has them
    // when the run starts: device and image paths in letter order.
    std::vector<std::string> ExtractorUnits;
};

} // namespace velunor::pipeline

#endif
