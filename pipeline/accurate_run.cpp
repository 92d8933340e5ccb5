/*
 * Verifies a disc's rips against AccurateRip and CTDB. AccurateRun is built from a device's TOC
 * and starts the database lookups at once. prepareReads then leaves the read offset and the known
 * checksums in the working directory for the extractor. After each extraction, trackRead takes in
 * track.sums and searches another pressing's offsets while track.wav is still there, and
 * trackEnded records the file kept. The optional repair steps update the same per-track entries,
 * and writeReport, called last, turns the tracks_ map, the offset and the lookups into the
 * verdicts and the log.
 */
#include "pipeline/accurate_run.h"

#include "base/formats.h"
#include "pipeline/output_naming.h"
#include "platform/os/files.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <sstream>

namespace velunor::pipeline {

namespace {

namespace fs = std::filesystem;

// The offset search reads this many tracks at the most: two that agree
// settle it, a third breaks a tie with a track of silence.
constexpr std::size_t kMostTracksSearched = 3;

// A track matched at another pressing's offset is witnessed by the sector
// 450 of this many tracks not ripped at the most: one that agrees is
// enough, the others stand in for tracks of silence.
constexpr std::size_t kMostWitnessesRead = 3;

// Whether a database holds the track's checksums at an offset.
bool matchesSomewhere(const DiscLookups& lookups, std::size_t index,
                      const accurate::TrackChecksumValues& values) {
    // Either database is enough: the values match when AccurateRip or CTDB calls them Accurate as
    // a whole read, at whatever offset that verdict allows.
    const auto whole = accurate::TrackRead::Whole;
    return accurate::accurateRipVerdict(lookups.accurateRipAnswer(), index, values, whole)
                   .verdict == accurate::Verdict::Accurate ||
           accurate::ctdbVerdict(lookups.ctdbAnswer(), index, values, whole).verdict ==
               accurate::Verdict::Accurate;
}

// Data tracks stay in with their audio flag false, so the track count and positions match the
// disc. Negative LSNs are clamped to 0 before the cast to unsigned, so -150 becomes 0 rather than
// wrapping to a value near 2^32.
accurate::DiscToc accurateTocOf(const platform::DiscToc& toc) {
    accurate::DiscToc result;
    for (const platform::TocTrack& track : toc.tracks) {
        result.tracks.push_back({static_cast<std::uint32_t>(std::max(track.lsn, 0)),
                                 track.format == platform::TrackFormat::Audio});
    }
    result.leadOut = static_cast<std::uint32_t>(std::max(toc.leadOutLsn, 0));
    return result;
}

// localtime_r fills the caller's own struct instead of shared static storage. The 32-byte buffer
// holds the 16 characters of "year-month-day hours:minutes".
std::string localDateTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

// Yields nullopt only when the file cannot be opened; an empty file gives an empty string, which
// the caller's parser must reject itself.
std::optional<std::string> readSmallFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

// Returns null when the TOC cannot be read or lists no tracks, so every later member may assume
// toc_.tracks is not empty.
std::unique_ptr<AccurateRun> AccurateRun::begin(const platform::CdDevice& device) {
    auto toc = device.readToc();
    if (!toc || toc->tracks.empty())
        return nullptr;
    return std::unique_ptr<AccurateRun>(new AccurateRun(device, std::move(*toc)));
}

// accurateToc_ is computed from the member toc_, not the moved-from parameter, which needs toc_ to
// be declared before accurateToc_ in the class.
AccurateRun::AccurateRun(platform::CdDevice device, platform::DiscToc toc)
    : device_(std::move(device)), toc_(std::move(toc)), accurateToc_(accurateTocOf(toc_)) {
    // Only a physical drive is named for the lookups; an image gets no drive name and so no listed
    // offset.
    std::optional<DriveName> drive;
    if (device_.drive().kind == platform::OpticalKind::Device)
        drive = DriveName{device_.drive().vendor, device_.drive().product};
    lookups_ = std::make_unique<DiscLookupsInFlight>(accurateToc_, drive);
}

// The index counts audio tracks only: with a data track 1 and audio tracks 2 and 3, track 3 gets
// index 1. A data track's own number gives nullopt because the number test comes after the format
// test.
std::optional<std::size_t> AccurateRun::audioIndexOf(int track) const {
    std::size_t index = 0;
    for (const platform::TocTrack& entry : toc_.tracks) {
        if (entry.format != platform::TrackFormat::Audio)
            continue;
        if (entry.number == track)
            return index;
        ++index;
    }
    return std::nullopt;
}

// The length runs to the next TOC entry's start, or to the lead-out for the last entry: LSN 0
// followed by 15000 gives 15000 sectors. A negative span becomes 0, and an unknown number gives 0.
std::uint32_t AccurateRun::sectorsOf(int track) const {
    for (std::size_t i = 0; i < toc_.tracks.size(); ++i) {
        if (toc_.tracks[i].number != track)
            continue;
        const std::int32_t end =
            i + 1 < toc_.tracks.size() ? toc_.tracks[i + 1].lsn : toc_.leadOutLsn;
        return static_cast<std::uint32_t>(std::max(end - toc_.tracks[i].lsn, 0));
    }
    return 0;
}

// Both files are removed first, so a previous disc's offset or checksums never reach this run's
// extractor when this run decides to write none.
void AccurateRun::prepareReads(const fs::path& workDir) {
    std::error_code ignored;
    fs::remove(workDir / base::kReadOffsetName, ignored);
    fs::remove(workDir / base::kKnownSumsName, ignored);
    const DiscLookups& lookups = lookups_->take();
    // An image is read exactly, so it gets neither an offset file nor known.sums.
    if (device_.drive().kind == platform::OpticalKind::Image) {
        offsetSource_ = OffsetSource::Image;
        return;
    }
    writeKnownChecksums(workDir, lookups);
    // An offset from the drive list is preferred; the search on the disc runs only when the drive
    // is not listed.
    if (lookups.listedOffset) {
        offsetSource_ = OffsetSource::DriveList;
        offset_ = *lookups.listedOffset;
    } else if (const auto* answer = lookups.accurateRipAnswer();
               answer && !answer->pressings.empty()) {
        // The drive is not in the list: read each long track's sector 450
        // with its neighbours, uncorrected, and see where AccurateRip's
        // entries match.
        std::vector<accurate::OffsetSearchWindow> windows;
        for (const platform::TocTrack& track : toc_.tracks) {
            const auto index = audioIndexOf(track.number);
            // At most kMostTracksSearched windows are gathered. A track is skipped when it is not
            // audio, is too short to hold the whole window, or has no sector-450 entries in
            // AccurateRip. A failed read skips just that track.
            if (!index || windows.size() == kMostTracksSearched ||
                sectorsOf(track.number) <
                    accurate::kOffsetSearchFirstSector + accurate::kOffsetSearchSectors ||
                accurate::frame450Checksums(*answer, *index).empty())
                continue;
            const auto bytes = device_.readAudioSectors(
                track.lsn + static_cast<std::int32_t>(accurate::kOffsetSearchFirstSector),
                accurate::kOffsetSearchSectors);
            if (!bytes)
                continue;
            accurate::OffsetSearchWindow window;
            window.track = *index;
            // Integer division drops any trailing partial sample from the bytes read.
            for (std::size_t i = 0; i < bytes->size() / accurate::kBytesPerSample; ++i)
                window.samples.push_back(accurate::sampleAt(*bytes, i));
            windows.push_back(std::move(window));
        }
        // When no offset is found, offsetSource_ keeps its earlier value and offset_ is left
        // unchanged.
        if (const auto found = accurate::findReadOffset(windows, *answer)) {
            offsetSource_ = OffsetSource::FoundOnDisc;
            offset_ = *found;
        }
    }
    // A zero offset writes no file, which the extractor treats the same as no shift.
    if (offsetSource_ == OffsetSource::Unknown || offset_ == 0)
        return;
    // Gives, for example, "+667\n" or "-12\n"; to_string supplies the minus sign itself.
    const std::string text = (offset_ > 0 ? "+" : "") + std::to_string(offset_) + "\n";
    // Without the file the extractor reads uncorrected; the report then
    // says the offset is unknown.
    if (platform::writeWholeFile(workDir / base::kReadOffsetName,
                                 {reinterpret_cast<const unsigned char*>(text.data()), text.size()},
                                 fs::perms::owner_read | fs::perms::owner_write) !=
        platform::WriteResult::Written) {
        // The source and offset are reset so the report matches what the extractor actually read:
        // uncorrected.
        offsetSource_ = OffsetSource::Unknown;
        offset_ = 0;
    }
}

// What the databases hold for each audio track, for the extractor: a read
// that matches needs no second one. Without the file every track is read
// twice, which is slower but no less sure.
void AccurateRun::writeKnownChecksums(const fs::path& workDir, const DiscLookups& lookups) const {
    // One line goes out for each audio track that either database knows; tracks neither knows are
    // left out. No file is written when no track is known, and a failed write is ignored.
    std::string text;
    for (const platform::TocTrack& track : toc_.tracks) {
        const auto index = audioIndexOf(track.number);
        if (!index)
            continue;
        const accurate::KnownChecksums known =
            accurate::knownChecksums(lookups.accurateRipAnswer(), lookups.ctdbAnswer(), *index);
        if (!known.accurateRip.empty() || !known.ctdb.empty())
            text += accurate::knownChecksumsLine(track.number, known);
    }
    if (text.empty())
        return;
    platform::writeWholeFile(workDir / base::kKnownSumsName,
                             {reinterpret_cast<const unsigned char*>(text.data()), text.size()},
                             fs::perms::owner_read | fs::perms::owner_write);
}

// Must run after the extractor's attempt at this track and before track.wav leaves the working
// directory, because searchPressing reads that file. Earlier checksums are dropped first, so a
// missing or unparsable track.sums leaves none.
void AccurateRun::trackRead(int track, const fs::path& workDir) {
    ReportTrack& entry = tracks_[track];
    entry.number = track;
    entry.sectors = sectorsOf(track);
    entry.checksums.reset();
    const auto record = readSmallFile(workDir / base::kTrackSumsName);
    if (record)
        entry.checksums = accurate::parseChecksumRecord(*record);
    // Checksums of less than the whole track are no checksums of it.
    if (entry.checksums &&
        entry.checksums->samplesSeen != std::uint64_t{entry.sectors} * accurate::kSamplesPerSector)
        entry.checksums.reset();
    // How the track was read is copied out of the checksums, so trackRepaired can later restore it
    // after it replaces them.
    entry.sectorsReread.reset();
    if (entry.checksums && entry.checksums->sectorsReadAgain)
        entry.sectorsReread = *entry.checksums->sectorsReadAgain;
    entry.howRead.reset();
    if (entry.checksums)
        entry.howRead = entry.checksums->howRead;
    searchPressing(track, workDir);
}

// Counting the audio tracks marks the last one. lsn keeps its default when the number is not in
// the TOC.
PressingTrack AccurateRun::pressingTrackOf(int track, std::size_t audioIndex) const {
    std::size_t audioTracks = 0;
    for (const platform::TocTrack& entry : toc_.tracks)
        audioTracks += entry.format == platform::TrackFormat::Audio;
    PressingTrack result;
    result.audioIndex = audioIndex;
    if (const platform::TocTrack* entry = toc_.findTrack(track))
        result.lsn = entry->lsn;
    result.place.samples = std::uint64_t{sectorsOf(track)} * accurate::kSamplesPerSector;
    result.place.firstAudioTrack = audioIndex == 0;
    result.place.lastAudioTrack = audioIndex + 1 == audioTracks;
    return result;
}

// A track read whole that a database knows, with checksums it does not hold,
// may be another pressing's: its file is searched while it is still in
// WorkDir. Whether an offset found counts is settled with the report, when
// every track that could witness it has been read.
void AccurateRun::searchPressing(int track, const fs::path& workDir) {
    // Erasing first means a repeated trackRead never keeps an earlier search's result.
    pressings_.erase(track);
    const ReportTrack& entry = tracks_[track];
    const auto index = audioIndexOf(track);
    const DiscLookups& lookups = lookups_->take();
    const accurate::AccurateRipAnswer* answer = lookups.accurateRipAnswer();
    if (!index || !entry.checksums || !answer)
        return;
    const auto whole = accurate::TrackRead::Whole;
    // The search runs only when at least one database judges the whole read NotAccurate; any other
    // verdict from both skips it.
    if (accurate::accurateRipVerdict(answer, *index, *entry.checksums, whole).verdict !=
            accurate::Verdict::NotAccurate &&
        accurate::ctdbVerdict(lookups.ctdbAnswer(), *index, *entry.checksums, whole).verdict !=
            accurate::Verdict::NotAccurate)
        return;
    // The offsets other tracks matched at are tried too: a track too short
    // to have a sector 450 is found by them.
    std::vector<int> seen;
    // Offsets that earlier searched tracks matched at are gathered, duplicates included, for
    // lookForPressing to try as well.
    for (const accurate::PressingEvidence& other : pressingEvidence(lookups))
        seen.insert(seen.end(), other.matchedAt.begin(), other.matchedAt.end());
    // The search reads the disc through the current read-offset correction.
    const CorrectedDisc disc(device_, offset_, toc_.leadOutLsn);
    pressings_[track] = lookForPressing(disc, pressingTrackOf(track, *index),
                                        workDir / base::kTrackWavName, *answer, seen);
}

// For each searched track: the offsets at which its recomputed checksums match a database, plus
// what its sector 450 showed.
std::vector<accurate::PressingEvidence>
AccurateRun::pressingEvidence(const DiscLookups& lookups) const {
    std::vector<accurate::PressingEvidence> evidence;
    for (const auto& [number, look] : pressings_) {
        const auto index = audioIndexOf(number);
        if (!index)
            continue;
        accurate::PressingEvidence track{*index, {}, look.frame450At};
        for (const auto& [offset, values] : look.checksumsAt) {
            if (matchesSomewhere(lookups, *index, values))
                track.matchedAt.push_back(offset);
        }
        evidence.push_back(std::move(track));
    }
    return evidence;
}

void AccurateRun::addPressingWitnesses(std::vector<accurate::PressingEvidence>& evidence,
                                       const accurate::AccurateRipAnswer& answer) {
    const CorrectedDisc disc(device_, offset_, toc_.leadOutLsn);
    // Reads sector 450 of at most kMostWitnessesRead audio tracks that were not ripped, that are
    // longer than kFrame450Sector sectors and that have sector-450 entries.
    std::size_t read = 0;
    for (const platform::TocTrack& track : toc_.tracks) {
        const auto index = audioIndexOf(track.number);
        if (read == kMostWitnessesRead)
            break;
        if (!index || tracks_.contains(track.number) ||
            sectorsOf(track.number) <= accurate::kFrame450Sector ||
            accurate::frame450Checksums(answer, *index).empty())
            continue;
        ++read;
        evidence.push_back(
            {*index, {}, pressingWitness(disc, pressingTrackOf(track.number, *index), answer)});
    }
}

// Each track that a database holds at another pressing's offset, and at no
// other, is accurate there when another track of the disc witnesses that
// offset. The witnesses among the tracks ripped come first; the disc is read
// only when they do not suffice.
void AccurateRun::judgePressings(std::vector<ReportTrack>& lines, const DiscLookups& lookups) {
    const accurate::AccurateRipAnswer* answer = lookups.accurateRipAnswer();
    if (!answer || pressings_.empty())
        return;
    struct Claim {
        ReportTrack* line;
        std::size_t index;
        const PressingLook* look;
        std::vector<int> accurateRipAt;
        std::vector<int> ctdbAt;
    };
    const auto whole = accurate::TrackRead::Whole;
    std::vector<Claim> claims;
    // A claim keeps only offsets for a database whose plain verdict is NotAccurate, so a track
    // already Accurate is never re-judged.
    for (ReportTrack& line : lines) {
        const auto look = pressings_.find(line.number);
        const auto index = audioIndexOf(line.number);
        if (!line.checksums || look == pressings_.end() || !index)
            continue;
        Claim claim{&line, *index, &look->second, {}, {}};
        for (const auto& [offset, values] : look->second.checksumsAt) {
            if (line.accurateRip.verdict == accurate::Verdict::NotAccurate &&
                accurate::accurateRipVerdict(answer, *index, values, whole).verdict ==
                    accurate::Verdict::Accurate)
                claim.accurateRipAt.push_back(offset);
            if (line.ctdb.verdict == accurate::Verdict::NotAccurate &&
                accurate::ctdbVerdict(lookups.ctdbAnswer(), *index, values, whole).verdict ==
                    accurate::Verdict::Accurate)
                claim.ctdbAt.push_back(offset);
        }
        if (!claim.accurateRipAt.empty() || !claim.ctdbAt.empty())
            claims.push_back(std::move(claim));
    }
    std::vector<accurate::PressingEvidence> evidence = pressingEvidence(lookups);
    // An empty list needs no witness; a non-empty one is unwitnessed when no evidence confirms any
    // of its offsets.
    const auto unwitnessed = [&evidence](const std::vector<int>& offsets, std::size_t index) {
        return !offsets.empty() && !accurate::witnessedPressingOffset(offsets, index, evidence);
    };
    // The disc is read for more witnesses only when some claim finds none among the ripped tracks;
    // the new evidence is appended to the same vector used below.
    if (std::any_of(claims.begin(), claims.end(), [&](const Claim& claim) {
            return unwitnessed(claim.accurateRipAt, claim.index) ||
                   unwitnessed(claim.ctdbAt, claim.index);
        }))
        addPressingWitnesses(evidence, *answer);

    // The match is dereferenced without an end check, so offset must be one of look's tried
    // offsets, as the claim's offsets all are.
    const auto valuesAt = [](const PressingLook& look, int offset) {
        return std::find_if(look.checksumsAt.begin(), look.checksumsAt.end(),
                            [offset](const auto& tried) { return tried.first == offset; })
            ->second;
    };
    for (Claim& claim : claims) {
        if (const auto offset =
                accurate::witnessedPressingOffset(claim.accurateRipAt, claim.index, evidence)) {
            // The verdict is recomputed with the values found at the witnessed offset, and that
            // offset is recorded so the report can show it.
            claim.line->accurateRip = accurate::accurateRipVerdict(
                answer, claim.index, valuesAt(*claim.look, *offset), whole);
            claim.line->accurateRip.pressingOffset = offset;
        }
        if (const auto offset =
                accurate::witnessedPressingOffset(claim.ctdbAt, claim.index, evidence)) {
            claim.line->ctdb = accurate::ctdbVerdict(lookups.ctdbAnswer(), claim.index,
                                                     valuesAt(*claim.look, *offset), whole);
            claim.line->ctdb.pressingOffset = offset;
        }
    }
}

// Among CTDB entries that have parity and a positive confidence, those whose TOC is empty or
// equals ours come first, then higher confidence. With A (other TOC, confidence 10) and B (our
// TOC, confidence 2), B wins. On a tie the earlier entry stays. Null when there is no answer or no
// such entry.
const accurate::CtdbEntry* AccurateRun::repairEntry() const {
    const accurate::CtdbAnswer* answer = lookups_->take().ctdbAnswer();
    if (!answer)
        return nullptr;
    const std::string& ourToc = lookups_->take().ctdbToc;
    const accurate::CtdbEntry* best = nullptr;
    const auto better = [&ourToc](const accurate::CtdbEntry& a, const accurate::CtdbEntry& b) {
        const bool aOurs = a.toc.empty() || a.toc == ourToc;
        const bool bOurs = b.toc.empty() || b.toc == ourToc;
        return aOurs != bOurs ? aOurs : a.confidence > b.confidence;
    };
    for (const accurate::CtdbEntry& entry : answer->entries) {
        if (entry.parity && entry.confidence > 0 && (!best || better(entry, *best)))
            best = &entry;
    }
    return best;
}

// Holds the track for repair when a repair entry exists and the track is an audio track already
// seen. That is, when it has no checksums (an incomplete read) or neither database calls its whole
// read Accurate.
bool AccurateRun::holdsForRepair(int track) const {
    const auto entry = tracks_.find(track);
    const auto index = audioIndexOf(track);
    if (!repairEntry() || entry == tracks_.end() || !index)
        return false;
    if (!entry->second.checksums)
        return true;
    const DiscLookups& lookups = lookups_->take();
    const auto whole = accurate::TrackRead::Whole;
    return accurate::accurateRipVerdict(lookups.accurateRipAnswer(), *index,
                                        *entry->second.checksums, whole)
                   .verdict != accurate::Verdict::Accurate &&
           accurate::ctdbVerdict(lookups.ctdbAnswer(), *index, *entry->second.checksums, whole)
                   .verdict != accurate::Verdict::Accurate;
}

// readInPlaces is set only when the track had no checksums before, meaning the repair made a whole
// track from a partial one. Its pressing search is dropped, since the values it was made from no
// longer hold.
void AccurateRun::trackRepaired(int track, const accurate::TrackChecksumValues& values) {
    ReportTrack& entry = tracks_[track];
    entry.readInPlaces = !entry.checksums;
    entry.checksums = values;
    if (!entry.readInPlaces) {
        // How it was read stays true of the reads.
        entry.checksums->howRead = entry.howRead;
        entry.checksums->sectorsReadAgain = entry.sectorsReread;
    }
    pressings_.erase(track);
}

void AccurateRun::repairEnded(int track, const ReportRepair& repair) {
    tracks_[track].repair = repair;
}

// The count starts at the first audio track: with that track at LSN 150 and this one at 20150, the
// result is 20000 × kSamplesPerSector. A data track or an unknown number gives nullopt.
std::optional<std::uint64_t> AccurateRun::firstSampleOf(int track) const {
    const platform::TocTrack* first = nullptr;
    for (const platform::TocTrack& entry : toc_.tracks) {
        if (entry.format != platform::TrackFormat::Audio)
            continue;
        if (!first)
            first = &entry;
        if (entry.number == track)
            return std::uint64_t(std::max(entry.lsn - first->lsn, 0)) * accurate::kSamplesPerSector;
    }
    return std::nullopt;
}

accurate::TrackPlace AccurateRun::placeOf(int track) const {
    // An unknown track falls back to audio index 0, that is, to the first track's place.
    return pressingTrackOf(track, audioIndexOf(track).value_or(0)).place;
}

void AccurateRun::trackEnded(int track, const std::optional<fs::path>& file, bool cancelled) {
    ReportTrack& entry = tracks_[track];
    entry.number = track;
    entry.sectors = sectorsOf(track);
    entry.fileName = file ? file->filename().string() : std::string();
    entry.cancelled = cancelled;
    // Without a file the checksums are dropped, so the report judges the track as an incomplete
    // read.
    if (!file) {
        entry.checksums.reset();
        entry.readInPlaces = false;
    }
}

// Without a release, only the end state is kept and the id, title and artist are empty.
void AccurateRun::releaseLooked(LookupEnd end, const tags::MusicBrainzRelease* release) {
    release_ = ReportRelease{end, {}, {}, {}};
    if (release)
        release_ = ReportRelease{end, release->id, release->title, release->artist};
}

void AccurateRun::writeReport(const fs::path& workDir, const fs::path& outputFolder, int language) {
    bool anyFile = false;
    for (const auto& [number, track] : tracks_)
        anyFile = anyFile || !track.fileName.empty();
    // Writes no report unless at least one track kept a file and both paths are given.
    if (!anyFile || workDir.empty() || outputFolder.empty())
        return;

    const DiscLookups& lookups = lookups_->take();
    ReportFacts facts;
    facts.version = VELUNOR_VERSION;
    facts.date = localDateTime();
    facts.image = device_.drive().kind == platform::OpticalKind::Image;
    facts.drive =
        facts.image ? device_.drive().path : device_.drive().vendor + " " + device_.drive().product;
    facts.offsetSource = offsetSource_;
    facts.offset = offset_;
    facts.accurateRipId = accurate::accurateRipIdText(lookups.discId);
    facts.ctdbToc = lookups.ctdbToc;
    facts.accurateRipEnd = lookups.accurateRipEnd;
    facts.ctdbEnd = lookups.ctdbEnd;
    facts.musicBrainz = release_;
    for (const auto& [number, track] : tracks_) {
        ReportTrack line = track;
        const auto index = audioIndexOf(number);
        // A track without checksums is judged as an incomplete read with all-default values.
        const accurate::TrackRead read =
            line.checksums ? accurate::TrackRead::Whole : accurate::TrackRead::Incomplete;
        const accurate::TrackChecksumValues values =
            line.checksums.value_or(accurate::TrackChecksumValues{});
        line.accurateRip = accurate::accurateRipVerdict(lookups.accurateRipAnswer(),
                                                        index.value_or(0), values, read);
        line.ctdb = accurate::ctdbVerdict(lookups.ctdbAnswer(), index.value_or(0), values, read);
        facts.tracks.push_back(std::move(line));
    }
    // Must follow the plain verdicts, since judgePressings only upgrades those that are
    // NotAccurate.
    judgePressings(facts.tracks, lookups);

    const std::string text = reportText(facts, language);
    // The log is drafted in the working directory, then moved under a free name in the output
    // folder.
    const fs::path draft = workDir / "report.log";
    // A report that cannot be written or moved is left out, silently, like
    // a track whose move fails: the tracks are what the run is for.
    if (platform::writeWholeFile(
            draft, {reinterpret_cast<const unsigned char*>(text.data()), text.size()},
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read) == platform::WriteResult::Written)
        moveToFreeName(draft, outputFolder, "Velunor", ".log");
    // The draft is removed in every case, so neither a failed write nor a failed move leaves it
    // behind.
    std::error_code ignored;
    fs::remove(draft, ignored);
}

} // namespace velunor::pipeline
