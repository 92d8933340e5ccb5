// Rips every track of a disc image to WAV and then to MP3 at 128 kbit/s
// (and, when named, to FLAC and to Opus at 160 kbit/s) the way Start does, with nobody at the
// screen: the main window offscreen, the folder requester answered at once. Prints, per format, the
// wall time, the program's own CPU time, the fixed pauses its jobs take and the time spent tagging
// the files (reading what the disc says and writing the tags).
//
// Usage: velunor-rip-benchmark IMAGE.cue|"" OUTPUT_FOLDER
//            [wav|mp3|mp3-untagged|flac|opus160]
//
// An empty IMAGE rips the first CD drive of the machine (a simulated one
// under the preloaded libvelunor-simdrive.so); a third argument rips in
// that format only, as does the variable VELUNOR_BENCH_FORMATS (blank-
// separated names). Without either, WAV and MP3 are ripped; "mp3-untagged",
// MP3 with the tagging step left out, "flac" and "opus160" only when named.
//
// The rip databases are asked at 127.0.0.1. VELUNOR_BENCH_DATABASE gives
// them a server of the benchmark's own there, which knows the first drive
// (AccurateRip's drive list: vendor VELUNOR, model SIMULATED DRIVE, the
// simulated drive's names, with a read offset of 0) and, when the variable
// names a disc image's cue sheet as velunor-disc-image writes it, that disc:
// every track in AccurateRip (one pressing, confidence 12) and in CTDB, with
// the checksums of the image's audio. "-" is a server that knows no disc.
// Without the variable nothing answers there.
#include "app/main_window.h"
#include "pipeline/job_driver.h"
#include "platform/gui/gui.h"
#include "tests/fixtures/disc_image.h"
#include "tests/pipeline/accurate_reckoning.h"
#include "tests/support/gui_testing.h"
#include "tests/support/http_server.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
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

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Whether `name` is one of the blank-separated words of `list`.
bool listed(std::string_view list, std::string_view name) {
    std::istringstream words{std::string(list)};
    for (std::string word; words >> word;)
        if (word == name)
            return true;
    return false;
}

// The tracks' INDEX 01 positions in a cue sheet of velunor-disc-image, its
// bin beside it with the same stem, and the disc's end at the bin's end.
fixtures::DiscImage readCueSheet(const fs::path& sheet) {
    fixtures::DiscImage image;
    image.sheet = sheet;
    image.bin = fs::path(sheet).replace_extension(".bin");
    std::ifstream in(sheet);
    const std::regex index01(R"(^\s*INDEX 01 (\d+):(\d+):(\d+)\s*$)");
    std::smatch time;
    for (std::string line; std::getline(in, line);)
        if (std::regex_match(line, time, index01))
            image.trackStart.push_back(static_cast<std::uint32_t>(
                (std::stoul(time[1]) * 60 + std::stoul(time[2])) * fixtures::kSectorsPerSecond +
                std::stoul(time[3])));
    image.pregapStart = image.trackStart;
    image.binSectors =
        static_cast<std::uint32_t>(fs::file_size(image.bin) / fixtures::kSectorBytes);
    image.leadOut = image.binSectors;
    return image;
}

// The server VELUNOR_BENCH_DATABASE asks for (see above), the program's
// look-ups pointed at it; none without the variable.
std::unique_ptr<test_support::HttpServer> serveDatabases() {
    const char* disc = std::getenv("VELUNOR_BENCH_DATABASE");
    if (!disc)
        return nullptr;
    namespace reckoning = pipeline::accurate_reckoning;
    using test_support::HttpReply;
    auto server = std::make_unique<test_support::HttpServer>();
    server->answer("/ar/DriveOffsets.bin", HttpReply::withBody(reckoning::driveOffsetRecord(
                                               "VELUNOR - SIMULATED DRIVE", 0)));
    if (std::string_view(disc) != "-") {
        const fixtures::DiscImage image = readCueSheet(disc);
        const auto references = reckoning::referencesOf(image);
        const auto names = reckoning::namesOf(image);
        server->answer(names.dbarPath,
                       HttpReply::withBody(reckoning::dbarKnowing(names, references, 12)));
        std::string crcs;
        for (const auto& reference : references)
            crcs += (crcs.empty() ? "" : " ") + reckoning::hex8(reference.ctdb);
        server->answer(names.ctdbPath,
                       HttpReply::withBody(R"(<ctdb xmlns="http://db.cuetools.net/ns/mmd-1.0#">)"
                                           R"(<entry confidence="20" trackcrcs=")" +
                                           crcs + R"("/></ctdb>)"));
    }
    setenv("VELUNOR_ACCURATERIP_URL", (server->baseUrl() + "/ar").c_str(), 1);
    setenv("VELUNOR_CTDB_URL", (server->baseUrl() + "/ctdb").c_str(), 1);
    setenv("VELUNOR_CTDB_PARITY_URL", (server->baseUrl() + "/parity").c_str(), 1);
    return server;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr,
                     "usage: %s IMAGE.cue|\"\" OUTPUT_FOLDER [wav|mp3|mp3-untagged|flac|opus160]\n",
                     argv[0]);
        return 2;
    }
    if (*argv[1] != '\0')
        setenv("VELUNOR_CD_IMAGES", argv[1], 1);
    else
        unsetenv("VELUNOR_CD_IMAGES");
    const std::string only = argc == 4 ? argv[3] : "";
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const fs::path out = argv[2];
    const auto databases = serveDatabases();

    app::App program;
    program.startUp();
    app::MainWindow window(program);
    pipeline::JobDriver driver;
    driver.chooseFolder = [&](std::string_view, const fs::path&) {
        return std::optional<fs::path>(out);
    };

    // The job driver's own tagging step, timed: what the disc says, read
    // once per run, and the tags written into each file.
    const pipeline::JobDriver::DiscFactsReader readFacts = driver.readDiscFacts;
    const pipeline::JobDriver::TagWriter writeTags = driver.writeTags;
    double tagging = 0;
    const auto timedTagging = [&] {
        driver.readDiscFacts = [&](const drives::CdAudioService& cdAudio) {
            const auto start = std::chrono::steady_clock::now();
            auto facts = readFacts(cdAudio);
            tagging += secondsSince(start);
            return facts;
        };
        driver.writeTags = [&](const fs::path& file, base::Format format,
                               const tags::TrackTags& tags) {
            const auto start = std::chrono::steady_clock::now();
            const bool written = writeTags(file, format, tags);
            tagging += secondsSince(start);
            return written;
        };
    };
    const auto noTagging = [&] {
        driver.readDiscFacts = [](const drives::CdAudioService&) { return std::nullopt; };
        driver.writeTags = [](const fs::path&, base::Format, const tags::TrackTags&) {
            return false;
        };
    };

    struct Run {
        const char* format;
        const char* name;
        double pausesPerTrack; // the jobs' fixed waits, in seconds
        bool tagged;
        bool byDefault;
        const char* bitRate = "128";
    };
    // Every track: two 100 ms waits around the length probe; the compressed
    // formats also wait 300 ms after starting the extractor and 100 ms at
    // the end of encoding.
    const Run runs[] = {{"WAV - Wave", "wav", 0.2, true, true},
                        {"MP3 - Mpeg Layer3", "mp3", 0.6, true, true},
                        {"MP3 - Mpeg Layer3", "mp3-untagged", 0.6, false, false},
                        {"FLAC - Free Lossless Audio Codec", "flac", 0.6, true, false},
                        {"OPUS - Opus Audio Codec", "opus160", 0.6, true, false, "160"}};
    const char* formats = std::getenv("VELUNOR_BENCH_FORMATS");
    for (const auto& run : runs) {
        const bool chosen = !only.empty() ? only == run.name
                            : formats     ? listed(formats, run.name)
                                          : run.byDefault;
        if (!chosen)
            continue;
        tagging = 0;
        if (run.tagged)
            timedTagging();
        else
            noTagging();
        if (app::BuildMainWindow(window) != app::BuildResult::Opened)
            return 1;
        // The bit rate first: the box takes no choice while the format
        // leaves it disabled.
        test_support::gui_testing::chooseDropDownItem(app::kMainWindow, app::kFormatBox,
                                                      "MP3 - Mpeg Layer3");
        test_support::gui_testing::chooseDropDownItem(app::kMainWindow, app::kBitRateBox,
                                                      run.bitRate);
        test_support::gui_testing::chooseDropDownItem(app::kMainWindow, app::kFormatBox,
                                                      run.format);
        const int rows = gui::listRowCount(app::kMainWindow, app::kTrackList);
        std::vector<int> all(static_cast<std::size_t>(rows));
        for (int r = 0; r < rows; ++r)
            all[static_cast<std::size_t>(r)] = r;
        test_support::gui_testing::selectListRows(app::kMainWindow, app::kTrackList, all);
        gui::fetchEvent();

        const double cpuBefore = cpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        driver.StartRip(program, window.state);
        const double wall = secondsSince(start);
        const double cpu = cpuSeconds() - cpuBefore;
        std::printf("%s tracks=%d wall=%.3f cpu=%.3f pauses=%.3f tagging=%.3f\n", run.name, rows,
                    wall, cpu, run.pausesPerTrack * rows, tagging);
    }
    gui::closeAllWindows();
    return program.shutDown();
}
