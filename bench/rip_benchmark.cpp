// Rips every track of a disc image to WAV and then to MP3 at 128 kbit/s the
// way Start does, with nobody at the screen: the main window offscreen, the
// folder requester answered at once. Prints, per format, the wall time, the
// program's own CPU time and the fixed pauses its jobs take.
//
// Usage: velunor-rip-benchmark IMAGE.cue|"" OUTPUT_FOLDER [wav|mp3]
//
// An empty IMAGE rips the first CD drive of the machine (a simulated one
// under the preloaded libvelunor-simdrive.so); a third argument rips in
// that format only, as does the variable VELUNOR_BENCH_FORMATS ("wav",
// "mp3" or both, blank-separated).
#include "app/main_window.h"
#include "pipeline/job_driver.h"
#include "platform/gui.h"
#include "platform/gui_testing.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/resource.h>

namespace {

namespace fs = std::filesystem;
namespace gui = velunor::platform::gui;
using namespace velunor;

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s IMAGE.cue|\"\" OUTPUT_FOLDER [wav|mp3]\n", argv[0]);
        return 2;
    }
    if (*argv[1] != '\0')
        setenv("VELUNOR_CD_IMAGES", argv[1], 1);
    else
        unsetenv("VELUNOR_CD_IMAGES");
    const std::string only = argc == 4 ? argv[3] : "";
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const fs::path out = argv[2];

    app::App program;
    program.startUp();
    app::MainWindow window(program);
    pipeline::JobDriver driver;
    driver.chooseFolder = [&](std::string_view, const fs::path&) {
        return std::optional<fs::path>(out);
    };

    struct Run {
        const char* format;
        const char* name;
        double pausesPerTrack; // the jobs' fixed waits, in seconds
    };
    // Every track: two 100 ms waits around the length probe; the compressed
    // formats also wait 300 ms after starting the extractor and 100 ms at
    // the end of encoding.
    const Run runs[] = {{"WAV - Wave", "wav", 0.2}, {"MP3 - Mpeg Layer3", "mp3", 0.6}};
    const char* formats = std::getenv("VELUNOR_BENCH_FORMATS");
    for (const auto& run : runs) {
        if (!only.empty() && only != run.name)
            continue;
        if (formats && std::string_view(formats).find(run.name) == std::string_view::npos)
            continue;
        if (app::BuildMainWindow(window) != app::BuildResult::Opened)
            return 1;
        platform::gui_testing::chooseDropDownItem(app::kMainWindow, app::kFormatBox, run.format);
        platform::gui_testing::chooseDropDownItem(app::kMainWindow, app::kBitRateBox, "128");
        const int rows = gui::listRowCount(app::kMainWindow, app::kTrackList);
        std::vector<int> all(static_cast<std::size_t>(rows));
        for (int r = 0; r < rows; ++r)
            all[static_cast<std::size_t>(r)] = r;
        platform::gui_testing::selectListRows(app::kMainWindow, app::kTrackList, all);
        gui::fetchEvent();

        const double cpuBefore = cpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        driver.StartRip(program, window.state);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = cpuSeconds() - cpuBefore;
        std::printf("%s tracks=%d wall=%.3f cpu=%.3f pauses=%.3f\n", run.name, rows, wall, cpu,
                    run.pausesPerTrack * rows);
    }
    gui::closeAllWindows();
    return program.shutDown();
}
