#include "pipeline/job_driver.h"

#include "base/blanks.h"
#include "base/formats.h"
#include "base/texts.h"
#include "drives/drive_discovery.h"
#include "pipeline/accurate_run.h"
#include "pipeline/ctdb_repair.h"
#include "pipeline/disc_lookups.h"
#include "pipeline/kept_audio.h"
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
#include <set>
#include <thread>
#include <variant>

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
    int seconds = kUnknownTrackSeconds; // for the bar
};

// One selected row: the drive in the box selected, the track's length
// probed for the bar, and the job of the chosen format run into WorkDir.
RowResult ripRow(app::App& program, JobContext& context, PipelineState& state, int r,
                 KeptAudio* kept) {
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
        return {track, nullptr, seconds};
    state.OutputExtension = format->extension;
    context.AfterExtraction = nullptr;
    if (kept)
        context.AfterExtraction = [kept, track] { kept->keepRead(track); };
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
    context.AfterExtraction = nullptr;
    return {track, format, seconds};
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

// What the extractor leaves beside a track's result, of no use once the
// result is where it goes (a failed track's part is kept by then).
void removeLeftovers(const fs::path& workDir) {
    std::error_code ignored;
    for (const char* name : {base::kTrackWavName, base::kTrackSumsName, base::kTrackCheckName,
                             base::kTrackPartName, base::kTrackHolesName})
        fs::remove(workDir / name, ignored);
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
    removeLeftovers(workDir);
    return moved;
}

// A track whose result waits in the kept folder for the run's end.
struct HeldTrack {
    int track = 0;
    int seconds = kUnknownTrackSeconds;
};

// A held track gets what it would have got without a repair: its result as
// read, or none.
void releaseAsRead(PipelineState& state, const fs::path& workDir, KeptAudio& kept,
                   AccurateRun& accurate, int track, RepairReason reason,
                   std::uint32_t confidence) {
    kept.release(track, workDir / ("track" + state.OutputExtension));
    const auto moved = moveResult(state, workDir, track);
    accurate.trackEnded(track, moved, false);
    accurate.repairEnded(track, {reason, 0, 0, confidence});
}

void releaseAllAsRead(PipelineState& state, const fs::path& workDir, KeptAudio& kept,
                      AccurateRun* accurate, std::vector<HeldTrack>& held, RepairReason reason) {
    if (accurate) {
        for (const HeldTrack& h : held)
            releaseAsRead(state, workDir, kept, *accurate, h.track, reason, 0);
    }
    held.clear();
}

RepairReason reasonOf(RepairEnd end) {
    switch (end) {
    case RepairEnd::Repaired:
        return RepairReason::Repaired;
    case RepairEnd::Unreadable:
        return RepairReason::KeptAudioLost;
    case RepairEnd::TooShort:
        return RepairReason::TooShort;
    case RepairEnd::OffsetNotFound:
        return RepairReason::OffsetNotFound;
    case RepairEnd::NotFetched:
        return RepairReason::NotFetched;
    case RepairEnd::BeyondCapacity:
        return RepairReason::BeyondCapacity;
    case RepairEnd::Mismatch:
        return RepairReason::Mismatch;
    case RepairEnd::NotWritten:
        return RepairReason::NotWritten;
    case RepairEnd::Stopped:
        break;
    }
    return RepairReason::Cancelled;
}

// The disc as the run kept it, when every audio track of an all-audio disc
// was kept; else why not.
std::variant<std::vector<KeptTrack>, RepairReason>
keptDisc(const AccurateRun& accurate, const KeptAudio& kept, const std::set<int>& ripped) {
    const platform::DiscToc& toc = accurate.toc();
    std::vector<KeptTrack> disc;
    for (const platform::TocTrack& entry : toc.tracks) {
        if (entry.format != platform::TrackFormat::Audio)
            return RepairReason::NotAllAudio;
        if (!ripped.contains(entry.number))
            return RepairReason::NotEveryTrack;
        const auto read = kept.readOf(entry.number);
        if (!read)
            return RepairReason::TrackNotRead;
        disc.push_back({entry.number, read->audio, accurate.firstSampleOf(entry.number).value_or(0),
                        accurate.placeOf(entry.number), read->holes});
    }
    return disc;
}

// At the run's end: the held tracks repaired from CTDB where the disc's
// rip can be, each then given its file. The repair runs on a worker in the
// first held track's progress window; its close box, or that of a track's
// encoding, cancels the run, and every held track not yet done gets its
// result as read.
void repairHeldTracks(JobContext& context, PipelineState& state, const fs::path& workDir,
                      KeptAudio& kept, AccurateRun& accurate, std::vector<HeldTrack>& held,
                      const std::set<int>& ripped, const base::FormatRow& format,
                      const std::string& bitRate, const std::function<void(int track)>& tag) {
    const accurate::CtdbEntry* entry = accurate.repairEntry();
    if (held.empty() || !entry)
        return;
    const std::uint32_t confidence = entry->confidence;
    auto disc = keptDisc(accurate, kept, ripped);
    if (const auto* reason = std::get_if<RepairReason>(&disc)) {
        releaseAllAsRead(state, workDir, kept, &accurate, held, *reason);
        return;
    }
    CtdbRepairOutcome outcome;
    std::atomic<int> progress{0};
    const std::string parityBase = addressFrom(kCtdbParityUrlVariable, kDefaultCtdbParityUrl);
    const bool ran = RunInProgressWindow(
        context, held.front().track - 1, format.format,
        [&](std::stop_token stop) {
            outcome = repairKeptAudio(std::get<std::vector<KeptTrack>>(disc), *entry, parityBase,
                                      kLookupTimeLimit, kept.folder(), stop, &progress);
        },
        progress);
    if (!ran) {
        releaseAllAsRead(state, workDir, kept, &accurate, held, RepairReason::Cancelled);
        return;
    }
    for (const HeldTrack& h : held) {
        const auto mend = std::find_if(outcome.tracks.begin(), outcome.tracks.end(),
                                       [&h](const TrackMend& m) { return m.number == h.track; });
        if (context.AbortFlag == 1 || outcome.end != RepairEnd::Repaired ||
            mend == outcome.tracks.end()) {
            releaseAsRead(state, workDir, kept, accurate, h.track,
                          context.AbortFlag == 1               ? RepairReason::Cancelled
                          : outcome.end != RepairEnd::Repaired ? reasonOf(outcome.end)
                                                               : RepairReason::KeptAudioLost,
                          confidence);
            continue;
        }
        if (mend->mended.empty()) {
            releaseAsRead(state, workDir, kept, accurate, h.track, RepairReason::NotNeeded,
                          confidence);
            continue;
        }
        // The mended audio takes track.wav's place and goes the way a read
        // track goes: encoded, tagged, moved.
        std::error_code error;
        fs::rename(mend->mended, workDir / base::kTrackWavName, error);
        if (!error)
            EncodeTrackWav(context, workDir, h.track - 1, h.seconds, format.format, bitRate);
        const fs::path result = workDir / ("track" + state.OutputExtension);
        if (error || context.AbortFlag == 1 || !fs::exists(result, error)) {
            removeLeftovers(workDir);
            releaseAsRead(state, workDir, kept, accurate, h.track,
                          context.AbortFlag == 1 ? RepairReason::Cancelled
                                                 : RepairReason::NotWritten,
                          confidence);
            continue;
        }
        tag(h.track);
        accurate.trackRepaired(h.track, mend->checksums);
        const auto moved = moveResult(state, workDir, h.track);
        accurate.trackEnded(h.track, moved, false);
        accurate.repairEnded(h.track, {RepairReason::Repaired, mend->samplesChanged,
                                       mend->sectorsChanged, confidence});
        // The result as read is not wanted any more.
        const fs::path asRead = kept.folder() / "superseded";
        if (kept.release(h.track, asRead))
            fs::remove(asRead, error);
    }
    held.clear();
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
    // What was read of each track is kept until the run ends, for a repair
    // from CTDB; tracks that may need one wait for it there.
    std::unique_ptr<KeptAudio> kept;
    if (accurate && !state.OutputFolder.empty() && accurate->repairEntry())
        kept = std::make_unique<KeptAudio>(workDir);
    std::vector<HeldTrack> held;
    std::set<int> ripped;
    const base::FormatRow* runFormat = nullptr;
    for (int r = 0; r < count && !state.OutputFolder.empty(); ++r) {
        // The list may have filled itself again during the run, which drops
        // its selection: the rows after that are passed over.
        if (!isSelectedFile(r))
            continue;
        const RowResult row = ripRow(program, context, state, r, kept.get());
        ripped.insert(row.track);

        if (window.AbortFlag == 1) {
            if (accurate)
                accurate->trackEnded(row.track, std::nullopt, true);
            if (kept)
                releaseAllAsRead(state, workDir, *kept, accurate.get(), held,
                                 RepairReason::Cancelled);
            kept.reset();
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
        if (kept && row.format && accurate->holdsForRepair(row.track) &&
            kept->hold(row.track, workDir / ("track" + state.OutputExtension))) {
            removeLeftovers(workDir);
            held.push_back({row.track, row.seconds});
            runFormat = row.format;
            continue;
        }
        const auto moved = moveResult(state, workDir, row.track);
        if (accurate)
            accurate->trackEnded(row.track, moved, false);
    }
    if (kept && runFormat) {
        repairHeldTracks(context, state, workDir, *kept, *accurate, held, ripped, *runFormat,
                         boxText(app::kBitRateBox), [&](int track) {
                             tagResult(*this, facts, drives.cdAudio, workDir,
                                       {track, runFormat, kUnknownTrackSeconds}, names.get(),
                                       accurate.get());
                         });
    }
    kept.reset();
    if (window.AbortFlag == 1) {
        // Cancelled while the held tracks were repaired: each got its file
        // as read, and the run ends as after any cancel.
        endAccurateRun();
        window.AbortFlag = 0;
        state.JobStarted = 0;
        recheckAfterRun();
        saveCarriedValues(window);
        gui::showWindow(app::kMainWindow);
        state.OutputExtension.clear();
        return app::AfterStartRip::Rebuild;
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
