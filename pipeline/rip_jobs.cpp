#include "pipeline/rip_jobs.h"

#include "base/startup_choices.h"
#include "base/texts.h"
#include "pipeline/conv_batch.h"
#include "pipeline/output_naming.h"
#include "platform/cd/cd_devices.h"
#include "platform/gui/gui.h"
#include "platform/gui/shell.h"
#include "platform/os/process.h"
#include "platform/os/process_lookup.h"
#include "platform/os/threads.h"
#include "platform/text/byte_order.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace velunor::pipeline {
namespace {

namespace fs = std::filesystem;
namespace gui = platform::gui;
using namespace std::chrono_literals;

constexpr auto kExtractionPoll = 5ms;
constexpr auto kEncoderPoll = 2ms;
constexpr auto kRunnerPoll = 10ms;
constexpr auto kExtractorStartPause = 300ms;
constexpr auto kEndPause = 100ms;
// An extractor that has shown no sign of life for this long is stuck. A
// working read on a real drive can be silent for many seconds (a drive
// spinning up, paranoia re-reading a scratch), but the extractor touches
// track.wav after every read attempt; 30 s is a drive's own command time-out,
// after which even a drive that gives up would have reported back.
constexpr auto kSilenceLimit = 30s;

// A job's format: its title name and the output file it deletes before the
// extraction (for the compressed formats).
using Member = base::FormatRow;

// Deleting a job's own files: a file that is not there is what we want.
void deleteQuietly(const fs::path& file) {
    std::error_code ignored;
    fs::remove(file, ignored);
}

std::int64_t fileSize(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    return ec ? -1 : static_cast<std::int64_t>(size);
}

// What the stage sees of track.wav: its size (-1 when absent) and the time
// it was last written or touched. The extractor shows that it works by
// changing either.
struct FileMark {
    std::int64_t size = -1;
    std::int64_t modifiedNs = 0;
    bool operator==(const FileMark&) const = default;
};

FileMark fileMark(const fs::path& file) {
    struct stat info {};
    if (stat(file.c_str(), &info) != 0)
        return {};
    return {static_cast<std::int64_t>(info.st_size),
            std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// The extractor writes track.wav's 44-byte header last, once every chunk is
// in; before that the header counts nothing. An extractor that died on the
// way (killed, crashed) leaves such a file, which is not the track; nor is
// a header alone, since every track has at least one sector. No file at all
// is not an unfinished one.
bool isUnfinishedWav(const fs::path& file) {
    const std::int64_t size = fileSize(file);
    if (size < 0)
        return false;
    unsigned char header[44] = {};
    std::FILE* stream = std::fopen(file.c_str(), "rb");
    if (!stream)
        return true;
    const bool whole = std::fread(header, 1, sizeof header, stream) == sizeof header;
    std::fclose(stream);
    if (!whole)
        return true;
    const auto littleEndian32 = [&](std::size_t at) {
        return std::int64_t{platform::readLittleEndian32(header + at)};
    };
    return size == sizeof header || littleEndian32(4) != size - 8 ||
           littleEndian32(40) != size - 44;
}

// Takes one pending event of the program's windows; true when it was the
// close request of the progress window. Every other event is dropped.
bool takeEventIsCloseRequest() {
    const gui::Event event = gui::fetchEvent();
    return event.kind == gui::EventKind::WindowClosed && event.window == kProgressWindow;
}

void openProgressWindow(const JobContext& context, int row, const Member& member) {
    const std::string title = base::progressTitle(context.UiLanguage, row + 1, member.titleName);
    const int height =
        base::windowHeight(context.LookMode, {kProgressWindowHeight, kProgressWindowXpHeight});
    // Without a window the job still runs; it just cannot be cancelled.
    if (!gui::openWindow(kProgressWindow, kProgressWindowWidth, height, title))
        return;
    gui::setToolWindowStyle(kProgressWindow);
    gui::showWindow(kProgressWindow);
    gui::createGroupBox(kProgressWindow, kProgressFrame, {10, 5, 240, 66},
                        base::text(base::TextId::ProgressFrame, context.UiLanguage));
    gui::createProgressBar(kProgressWindow, kProgressBar, {30, 30, 200, 20}, 0, 100);
    // A screen reader names the bar after its frame's caption.
    gui::setAccessibleName(kProgressWindow, kProgressBar,
                           base::text(base::TextId::ProgressFrame, context.UiLanguage));
}

platform::ChildProgram extractorProgram(const fs::path& workDir, int unit, int row,
                                        const std::vector<std::string>& units) {
    platform::ChildProgram program;
    program.executable = workDir / kExtractorFileName;
    // The extractor finds its unit number after the first blank of
    // "\"argv[0]\" unit row", so argv[0] must hold no blank.
    const std::string path = program.executable.string();
    program.argv0 = path.find(' ') == std::string::npos ? path : kExtractorFileName;
    program.arguments = {std::to_string(unit), std::to_string(row)};
    program.workingDirectory = workDir;
    // The unit number names a drive of this list, the program's own, so
    // that it reads the drive the window shows whatever the kernel's
    // numbering; only the child's environment carries it.
    program.environment = {std::string(platform::kCdUnitsVariable) + "=" +
                           platform::cdUnitList(units)};
    return program;
}

enum class ExtractionEnd { Finished, Cancelled };

// The extraction stage. The bar follows track.wav, and track.check while the
// extractor reads a drive's track again; the stage ends when the
// extractor has exited, or when track.wav has neither grown nor been touched
// for kSilenceLimit while the extractor lives on. Such a stuck extractor is
// ended and its partial track.wav deleted, so the track has no output rather
// than one that looks complete but is cut short; so is the file of an
// extractor that died before it finished.
//
// Ending an extractor never waits for it: one that a drive's command holds
// in the kernel dies only when the command times out, maybe a minute later,
// and is reaped in the background then. Until then it keeps its old
// track.wav open, but being killed it runs none of its own code any more:
// it neither writes nor touches a file again, so the next job's extractor,
// which makes track.wav anew, is the only one writing there.
ExtractionEnd extract(JobContext& context, const fs::path& workDir, int unit, int row, int seconds,
                      const Member& member) {
    const fs::path trackWav = workDir / kTrackWavName;
    const fs::path trackCheck = workDir / base::kTrackCheckName;
    // What an extractor of an earlier run left when it was killed.
    deleteQuietly(trackCheck);
    if (member.format != Format::Wav) {
        deleteQuietly(trackWav);
        deleteQuietly(workDir / member.outputFile);
    }
    openProgressWindow(context, row, member);

    platform::ChildProcess extractor;
    // An extractor that cannot be started counts as one that has exited at
    // once without a file.
    extractor.start(extractorProgram(workDir, unit, row, context.pipeline.ExtractorUnits));
    if (member.format != Format::Wav)
        std::this_thread::sleep_for(kExtractorStartPause);

    // E: one hundredth of track.wav's expected size.
    const std::int64_t E = expectedWavHundredth(seconds);
    FileMark previous{0, 0};
    auto lastLife = std::chrono::steady_clock::now();
    for (;;) {
        if (takeEventIsCloseRequest()) {
            extractor.terminate();
            extractor.release();
            gui::closeWindow(kProgressWindow);
            deleteQuietly(trackWav);
            deleteQuietly(trackCheck);
            context.AbortFlag = 1;
            return ExtractionEnd::Cancelled;
        }
        const FileMark mark = fileMark(trackWav);
        const std::int64_t size = mark.size;
        // A drive's track read again (to compare, or stretches of it
        // securely) starts the bar again from the left, fed by track.check.
        const std::int64_t checked = fileSize(trackCheck);
        if (checked >= 0)
            gui::setProgress(kProgressWindow, kProgressBar,
                             laterReadBarValue(member.format, checked, E));
        else if (size > 0)
            gui::setProgress(kProgressWindow, kProgressBar,
                             extractionBarValue(member.format, size, E));
        if (!extractor.isRunning()) {
            extractor.release();
            if (isUnfinishedWav(trackWav))
                deleteQuietly(trackWav);
            deleteQuietly(trackCheck);
            return ExtractionEnd::Finished;
        }
        // Measured on the clock, not in polls: a busy machine stretches the
        // pauses, and a poll's count would then say nothing about the drive.
        const auto now = std::chrono::steady_clock::now();
        if (!(mark == previous))
            lastLife = now;
        if (now - lastLife > kSilenceLimit) {
            if (member.format == Format::Wav)
                gui::setProgress(kProgressWindow, kProgressBar, 100);
            std::this_thread::sleep_for(kEndPause);
            // The event is taken and ignored, even a close request.
            takeEventIsCloseRequest();
            extractor.terminate();
            extractor.release();
            deleteQuietly(trackWav);
            deleteQuietly(trackCheck);
            return ExtractionEnd::Finished;
        }
        previous = mark;
        std::this_thread::sleep_for(kExtractionPoll);
    }
}

void closeProgressWindow() {
    gui::closeWindow(kProgressWindow);
}

// The encoder runner: writes conv.bat, has the shell open it, and waits for
// the marker the batch file's last line leaves; then removes both files. A
// stop request ends it at its next 10 ms step.
void runEncoder(const std::stop_token& stop, std::string commandName,
                std::vector<std::string> input, std::string outputFile) {
    if (input.size() < 2)
        return;
    const fs::path folder = input[0];
    const fs::path batch = folder / kBatchFileName;
    const fs::path marker = folder / kMarkerFileName;
    const std::string content = convBatContent(commandName, input[1], outputFile);
    // A WorkDir that takes no new file (read-only, full) takes no marker
    // either: the encoder cannot run, and waiting for its marker would hold
    // the run until the user closes the window. The track then simply gets
    // no file.
    std::FILE* file = std::fopen(batch.c_str(), "wb");
    if (!file)
        return;
    const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    if (std::fclose(file) != 0 || !written) {
        deleteQuietly(batch);
        return;
    }
    // A marker left by a cancelled encoding would end this runner at once,
    // while its own encoder is still at work.
    deleteQuietly(marker);
    platform::shellOpen(batch, folder);
    while (platform::pauseUnlessStopped(stop, kRunnerPoll)) {
        const int fd = open(marker.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        close(fd);
        deleteQuietly(marker);
        deleteQuietly(batch);
        return;
    }
}

// The encoder stage, in the progress window the extraction left open.
void encode(JobContext& context, const fs::path& workDir, int seconds, const Member& member,
            std::string_view bitRateText) {
    const auto command = encoderCommand(member.format, bitRateText);
    if (!command) {
        // A bit rate that is no plain number never reaches a batch file; the
        // track ends without output.
        deleteQuietly(workDir / kTrackWavName);
        gui::setProgress(kProgressWindow, kProgressBar, 100);
        closeProgressWindow();
        return;
    }
    context.pipeline.RunnerInput.clear();
    context.pipeline.RunnerInput.push_back(workDir.string());
    context.pipeline.RunnerInput.push_back(command->argumentText);

    platform::StoppableThread runner;
    runner.start([name = std::string(command->commandName), input = context.pipeline.RunnerInput,
                  outputFile = std::string(command->outputFile)](std::stop_token stop) {
        runEncoder(stop, name, input, outputFile);
    });

    // EE: one hundredth of the encoder output's expected size.
    const std::int64_t EE = expectedOutputHundredth(member.format, seconds, bitRateText);
    const int startValue = gui::progressValue(kProgressWindow, kProgressBar);
    const fs::path output = workDir / command->outputFile;
    for (;;) {
        const bool closeRequested = takeEventIsCloseRequest();
        // p: the bar's value for the output's size so far.
        const int p = encoderBarValue(fileSize(output), EE);
        if (p > startValue)
            gui::setProgress(kProgressWindow, kProgressBar, p);
        if (closeRequested) {
            runner.stop();
            platform::KillProcessById(platform::FindProcessByName(command->encoderFile, workDir));
            deleteQuietly(workDir / kTrackWavName);
            // The interpreter may have started the encoder just after that
            // look-up. One that had opened track.wav before it went is found
            // now; one that starts later finds no input and stops.
            platform::KillProcessById(platform::FindProcessByName(command->encoderFile, workDir));
            deleteQuietly(output);
            context.AbortFlag = 1;
            closeProgressWindow();
            return;
        }
        if (runner.isRunning()) {
            std::this_thread::sleep_for(kEncoderPoll);
            continue;
        }
        gui::setProgress(kProgressWindow, kProgressBar, 100);
        std::this_thread::sleep_for(kEndPause);
        takeEventIsCloseRequest();
        closeProgressWindow();
        return;
    }
}

void runJob(JobContext& context, const fs::path& workDir, int unit, int row, int seconds,
            const Member& member, std::string_view bitRateText = {}) {
    // Without a working directory there is nothing to run and nowhere to put
    // a result; the track simply gets no file.
    if (workDir.empty())
        return;
    if (extract(context, workDir, unit, row, seconds, member) == ExtractionEnd::Cancelled)
        return;
    if (context.AfterExtraction)
        context.AfterExtraction();
    if (member.format == Format::Wav) {
        closeProgressWindow();
        return;
    }
    encode(context, workDir, seconds, member, bitRateText);
}

} // namespace

void EncodeTrackWav(JobContext& context, const fs::path& workDir, int row, int seconds,
                    Format format, std::string_view bitRateText) {
    const Member& member = base::formatRow(format);
    if (workDir.empty() || format == Format::Wav)
        return;
    deleteQuietly(workDir / member.outputFile);
    openProgressWindow(context, row, member);
    encode(context, workDir, seconds, member, bitRateText);
}

bool RunInProgressWindow(JobContext& context, int row, Format format,
                         const std::function<void(std::stop_token)>& work,
                         const std::atomic<int>& progress) {
    openProgressWindow(context, row, base::formatRow(format));
    platform::StoppableThread worker;
    worker.start(work);
    while (worker.isRunning()) {
        if (takeEventIsCloseRequest()) {
            worker.stop();
            closeProgressWindow();
            context.AbortFlag = 1;
            return false;
        }
        gui::setProgress(kProgressWindow, kProgressBar, progress.load());
        std::this_thread::sleep_for(kEncoderPoll);
    }
    gui::setProgress(kProgressWindow, kProgressBar, 100);
    closeProgressWindow();
    return true;
}

void RipTrackWav(JobContext& context, const fs::path& workDir, int unit, int row, int seconds) {
    runJob(context, workDir, unit, row, seconds, base::formatRow(Format::Wav));
}

void RipTrackMp3(JobContext& context, const fs::path& workDir, int unit, int row, int seconds,
                 std::string_view bitRateText) {
    runJob(context, workDir, unit, row, seconds, base::formatRow(Format::Mp3), bitRateText);
}

void RipTrackAac(JobContext& context, const fs::path& workDir, int unit, int row, int seconds) {
    runJob(context, workDir, unit, row, seconds, base::formatRow(Format::Aac));
}

void RipTrackMpc(JobContext& context, const fs::path& workDir, int unit, int row, int seconds) {
    runJob(context, workDir, unit, row, seconds, base::formatRow(Format::Mpc));
}

void RipTrackFlac(JobContext& context, const fs::path& workDir, int unit, int row, int seconds) {
    runJob(context, workDir, unit, row, seconds, base::formatRow(Format::Flac));
}

void RipTrackOpus(JobContext& context, const fs::path& workDir, int unit, int row, int seconds,
                  std::string_view bitRateText) {
    runJob(context, workDir, unit, row, seconds, base::formatRow(Format::Opus), bitRateText);
}

} // namespace velunor::pipeline
