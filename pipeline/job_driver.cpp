#include "pipeline/job_driver.h"

#include "base/blanks.h"
#include "base/formats.h"
#include "base/texts.h"
#include "drives/drive_discovery.h"
#include "pipeline/accurate_run.h"
#include "pipeline/output_naming.h"
#include "pipeline/release_lookup.h"
#include "pipeline/rip_jobs.h"
#include "pipeline/track_tags.h"
#include "pipeline/unit_index.h"
#include "platform/cd/disc_id.h"
#include "platform/cd/drive_roots.h"
#include "platform/gui/gui.h"
#include "platform/gui/message_box.h"
#include "platform/os/system.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

namespace velunor::pipeline {
namespace {

namespace fs = std::filesystem;
namespace gui = platform::gui;
using namespace std::chrono_literals;

// The selected file rows are the ones Start acts on.
constexpr int kSelectedFile = gui::kListRowFile | gui::kListRowSelected;
constexpr auto kProbeSettle = 100ms;

// A track length for the bar before any probe of this process has worked.
constexpr int kUnknownTrackSeconds = 1;

std::string boxText(gui::ControlNumber control) {
    return gui::controlText(app::kMainWindow, control);
}

void saveCarriedValues(app::MainWindowState& window) {
    window.LastBitRate = boxText(app::kBitRateBox);
    window.LastDrive = boxText(app::kDriveBox) + "\\";
    window.LastFormat = boxText(app::kFormatBox);
}

bool isSelectedFile(int row) {
    return gui::listRowState(app::kMainWindow, app::kTrackList, row) == kSelectedFile;
}

// Asked once, when the list has a selected row: the main window goes and the
// folder requester comes. OutputFolder stays empty when none was chosen.
void askForOutputFolder(PipelineState& state, const JobDriver::FolderRequester& chooseFolder,
                        int uiLanguage, int count) {
    state.OutputFolder.clear();
    for (int r = 0; r < count; ++r) {
        if (!isSelectedFile(r))
            continue;
        gui::hideWindow(app::kMainWindow);
        const auto folder = chooseFolder(base::text(base::TextId::FolderPrompt, uiLanguage),
                                         platform::documentsFolder());
        if (folder && !folder->empty()) {
            state.OutputFolder = folder->string();
            if (state.OutputFolder.back() != '/')
                state.OutputFolder += '/';
        }
        break;
    }
}

// What a selected row gave: the track its entry names, and the format whose
// job ran (nullptr when the format box names none).
struct RowResult {
    int track = 0;
    const base::FormatRow* format = nullptr;
};

// One selected row: the drive in the box selected, the track's length
// probed for the bar, and the job of the chosen format run into WorkDir.
RowResult ripRow(app::App& program, JobContext& context, PipelineState& state, int r) {
    drives::DrivesState& drives = program.drives();
    const fs::path workDir = program.state().WorkDir;
    const int index =
        driveIndexOfBox(boxText(app::kDriveBox), base::withoutBlanks(program.state().DriveList));
    // The extractor counts TOC entries from 0; on a disc whose first track
    // holds data the first row is track 2, TOC entry 1.
    const int track = trackOfRow(gui::listRowText(app::kMainWindow, app::kTrackList, r, 0), r);
    const int tocEntry = track - 1;
    drives.cdAudio.SelectDrive(index);
    drives::ProbeTrackLength(drives, index, track);
    std::this_thread::sleep_for(kProbeSettle);
    const int seconds = drives.ProbedTrackLength.value_or(kUnknownTrackSeconds);
    std::this_thread::sleep_for(kProbeSettle);

    const base::FormatRow* format = base::formatOfBoxText(boxText(app::kFormatBox));
    if (!format)
        return {track, nullptr};
    state.OutputExtension = format->extension;
    state.JobStarted = 1;
    switch (format->format) {
    case Format::Aac:
        RipTrackAac(context, workDir, state.UnitIndex, tocEntry, seconds);
        break;
    case Format::Wav:
        RipTrackWav(context, workDir, state.UnitIndex, tocEntry, seconds);
        break;
    case Format::Mp3:
        RipTrackMp3(context, workDir, state.UnitIndex, tocEntry, seconds,
                    boxText(app::kBitRateBox));
        break;
    case Format::Mpc:
        RipTrackMpc(context, workDir, state.UnitIndex, tocEntry, seconds);
        break;
    case Format::Flac:
        RipTrackFlac(context, workDir, state.UnitIndex, tocEntry, seconds);
        break;
    case Format::Opus:
        RipTrackOpus(context, workDir, state.UnitIndex, tocEntry, seconds,
                     boxText(app::kBitRateBox));
        break;
    }
    return {track, format};
}

// What the disc of a run says about itself, read from the run's drive at
// most once, when the first result is to be tagged; and then the release
// MusicBrainz knows it as, if the run asked.
struct RunFacts {
    bool read = false;
    std::optional<platform::DiscFacts> facts;
    int tocTrackCount = 0;
    ReleaseNames names;
};

// MusicBrainz is asked for compressed files only: WAV carries no tags.
std::unique_ptr<ReleaseLookupInFlight> startReleaseLookup(const AccurateRun* accurate) {
    const base::FormatRow* format = base::formatOfBoxText(boxText(app::kFormatBox));
    if (!accurate || !format || format->format == Format::Wav)
        return nullptr;
    const platform::DiscToc& toc = accurate->toc();
    const auto audioTracks = std::count_if(toc.tracks.begin(), toc.tracks.end(), [](const auto& t) {
        return t.format == platform::TrackFormat::Audio;
    });
    return std::make_unique<ReleaseLookupInFlight>(platform::musicBrainzDiscId(toc),
                                                   static_cast<int>(audioTracks));
}

// The release for the disc among what MusicBrainz answered: the one that
// bears the disc's own album title, if any; told to the report.
ReleaseNames chooseNames(ReleaseLookupInFlight& lookup,
                         const std::optional<platform::DiscFacts>& facts, AccurateRun* accurate) {
    const ReleaseLookup& found = lookup.take();
    ReleaseNames names;
    names.release = tags::chooseRelease(found.releases, facts ? facts->album.title : std::string());
    if (names.release) {
        if (const auto cover = found.covers.find(names.release->id); cover != found.covers.end())
            names.cover = &cover->second;
    }
    if (accurate)
        accurate->releaseLooked(found.end, names.release);
    return names;
}

// The job's result tagged in WorkDir before it moves. WAV stays as the
// extractor wrote it. A tag that cannot be written leaves the file as the
// encoder made it, and the rip goes on without a word, like after any
// other failure of a track.
void tagResult(const JobDriver& driver, RunFacts& run, const drives::CdAudioService& cdAudio,
               const fs::path& workDir, const RowResult& row, ReleaseLookupInFlight* names,
               AccurateRun* accurate) {
    if (!row.format || row.format->format == Format::Wav || workDir.empty())
        return;
    const fs::path result = workDir / row.format->outputFile;
    if (!fs::exists(result))
        return;
    if (!run.read) {
        run.read = true;
        run.facts = driver.readDiscFacts(cdAudio);
        if (!run.facts)
            run.tocTrackCount = cdAudio.TrackCount();
        if (names)
            run.names = chooseNames(*names, run.facts, accurate);
    }
    driver.writeTags(result, row.format->format,
                     trackTagsOf(run.facts, run.tocTrackCount, row.track, run.names));
}

// The track's result moved into the output folder under its track name,
// and whatever track.wav, track.sums and track.check are left in WorkDir
// deleted. Gives where the result went; nullopt when it got no file.
std::optional<fs::path> moveResult(PipelineState& state, const fs::path& workDir, int track) {
    state.TrackNumberText = trackNumberText(track);
    if (workDir.empty())
        return std::nullopt;
    // A failed move is silent: the track just has no file.
    const fs::path result = workDir / ("track" + state.OutputExtension);
    std::optional<fs::path> moved;
    std::error_code ignored;
    if (fs::exists(result, ignored))
        moved = moveToOutputName(result, state.OutputFolder, state.TrackNumberText,
                                 state.OutputExtension);
    fs::remove(workDir / base::kTrackWavName, ignored);
    fs::remove(workDir / base::kTrackSumsName, ignored);
    fs::remove(workDir / base::kTrackCheckName, ignored);
    return moved;
}

bool anyRowSelected(int count) {
    for (int r = 0; r < count; ++r) {
        if (isSelectedFile(r))
            return true;
    }
    return false;
}

} // namespace

JobDriver::JobDriver()
    : chooseFolder([](std::string_view prompt, const fs::path& initial) {
          return gui::chooseFolder(prompt, initial);
      }),
      showMessage([](std::string_view caption, std::string_view text) {
          platform::showErrorMessage(caption, text);
      }),
      readDiscFacts([](const drives::CdAudioService& cdAudio) { return cdAudio.ReadDiscFacts(); }),
      writeTags(tags::WriteTags) {}

app::AfterStartRip JobDriver::StartRip(app::App& program, app::MainWindowState& window) {
    const int uiLanguage = program.state().UiLanguage;
    drives::DrivesState& drives = program.drives();

    updateUnitIndex(state.UnitIndex, drives.UnitMap, drives.UnitOverrides, window.CurrentDriveRoot);
    state.ExtractorUnits = drives.cdAudio.DrivePaths();

    auto showNoDisc = [&] {
        showMessage(base::text(base::TextId::ErrorCaption, uiLanguage),
                    base::noAudioCdMessage(uiLanguage, window.CurrentDriveRoot));
    };
    if (window.NoDiscState == 1) {
        showNoDisc();
        return app::AfterStartRip::SameWindow;
    }
    const std::string firstEntry =
        window.CurrentDriveRoot + "\\" + gui::listRowText(app::kMainWindow, app::kTrackList, 0, 0);
    if (!platform::readDriveFile(firstEntry, drives.cdAudio.driveSources())) {
        showNoDisc();
        return app::AfterStartRip::SameWindow;
    }

    const int count = gui::listRowCount(app::kMainWindow, app::kTrackList);
    // The rip databases and MusicBrainz are asked while the folder
    // requester is shown.
    std::unique_ptr<AccurateRun> accurate;
    std::unique_ptr<ReleaseLookupInFlight> names;
    if (anyRowSelected(count)) {
        drives.cdAudio.SelectDrive(driveIndexOfBox(boxText(app::kDriveBox),
                                                   base::withoutBlanks(program.state().DriveList)));
        if (const auto device = drives.cdAudio.SelectedDevice())
            accurate = AccurateRun::begin(*device);
        names = startReleaseLookup(accurate.get());
    }
    askForOutputFolder(state, chooseFolder, uiLanguage, count);
    const fs::path workDir = program.state().WorkDir;
    if (accurate && !state.OutputFolder.empty())
        accurate->prepareReads(workDir);
    // The report and the read offset are done with when the run ends, as
    // it ends.
    const auto endAccurateRun = [&] {
        if (!accurate)
            return;
        accurate->writeReport(workDir, state.OutputFolder, uiLanguage);
        std::error_code ignored;
        fs::remove(workDir / base::kReadOffsetName, ignored);
        fs::remove(workDir / base::kKnownSumsName, ignored);
    };

    // A disc can leave during a run (ejected, or a drive that gave up); the
    // window built after the run then shows the no-disc picture, as after
    // Refresh, rather than a list of tracks that are gone.
    const auto recheckAfterRun = [&] {
        drives.RecheckDriveIndex = driveIndexOfBox(boxText(app::kDriveBox),
                                                   base::withoutBlanks(program.state().DriveList));
        drives::RecheckDrive(drives);
        drives::RediscoverDrives(drives);
        program.state().DriveList = drives.DriveList.value_or(std::string());
    };

    JobContext context{uiLanguage, program.state().LookMode, window.AbortFlag, state};
    RunFacts facts;
    for (int r = 0; r < count && !state.OutputFolder.empty(); ++r) {
        // The list may have filled itself again during the run, which drops
        // its selection: the rows after that are passed over.
        if (!isSelectedFile(r))
            continue;
        const RowResult row = ripRow(program, context, state, r);

        if (window.AbortFlag == 1) {
            if (accurate)
                accurate->trackEnded(row.track, std::nullopt, true);
            endAccurateRun();
            window.AbortFlag = 0;
            state.JobStarted = 0;
            recheckAfterRun();
            saveCarriedValues(window);
            gui::showWindow(app::kMainWindow);
            state.OutputExtension.clear();
            return app::AfterStartRip::Rebuild;
        }

        tagResult(*this, facts, drives.cdAudio, workDir, row, names.get(), accurate.get());
        if (accurate)
            accurate->trackRead(row.track, workDir);
        const auto moved = moveResult(state, workDir, row.track);
        if (accurate)
            accurate->trackEnded(row.track, moved, false);
    }
    endAccurateRun();

    state.OutputExtension.clear();
    if (state.JobStarted == 1) {
        state.JobStarted = 0;
        recheckAfterRun();
        saveCarriedValues(window);
        return app::AfterStartRip::Rebuild;
    }
    gui::showWindow(app::kMainWindow);
    return app::AfterStartRip::SameWindow;
}

} // namespace velunor::pipeline
