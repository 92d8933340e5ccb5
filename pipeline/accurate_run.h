// What makes a run's rips accurate and provable: the disc's look-ups in the
// rip databases, started when the run starts; the drive's read-offset
// correction, decided before the first track is read and left in WorkDir
// for the extractor; each track's checksums, which the extractor leaves
// beside it, judged against the databases, and where they know the track at
// another pressing's offset, its file searched for that offset; and
// Velunor.log beside the tracks at the end.
//
// Main thread only, like the job driver that owns it. Nothing here can fail
// a rip: without a network, a database or an answer, the tracks are read
// and written as they would be without it, and the report says so.
#ifndef VELUNOR_PIPELINE_ACCURATE_RUN_H
#define VELUNOR_PIPELINE_ACCURATE_RUN_H

#include "accurate/checksums.h"
#include "accurate/disc_ids.h"
#include "accurate/pressing.h"
#include "pipeline/disc_lookups.h"
#include "pipeline/pressing_search.h"
#include "pipeline/rip_report.h"
#include "platform/cd/cd_audio.h"
#include "tags/musicbrainz.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace velunor::pipeline {

class AccurateRun {
  public:
    // Reads the disc's table of contents and starts the look-ups at once, so
    // that they run while the folder requester is shown. nullopt when the
    // table cannot be read.
    static std::unique_ptr<AccurateRun> begin(const platform::CdDevice& device);

    // Before the first track is read: takes the look-ups (waiting no longer
    // than their time limit), decides the read-offset correction and leaves
    // it in `workDir` for the extractor, beside the checksums the databases
    // hold for the tracks; an image gets neither.
    void prepareReads(const std::filesystem::path& workDir);

    // After a track's job, before its result moves: the checksums the
    // extractor left for it, if any. When AccurateRip or CTDB knows the
    // track and neither holds those checksums, its track.wav is searched
    // for another pressing's offset (pipeline/pressing_search.h). Musepack's
    // encoder takes track.wav with it (--deleteinput), so such a track is
    // judged as read, at the plain offset only.
    void trackRead(int track, const std::filesystem::path& workDir);
    // Where the track's result went (nullopt: it got no file), or that the
    // user cancelled it.
    void trackEnded(int track, const std::optional<std::filesystem::path>& file, bool cancelled);

    // The entry of the disc in CTDB that a damaged rip can be repaired
    // from: one with syndromes and a confidence, of this pressing where
    // one is, the most confident; nullptr when the database has none.
    const accurate::CtdbEntry* repairEntry() const;
    // After trackRead: whether the track's result is to wait for a repair
    // at the run's end rather than go out now. It waits when CTDB has an
    // entry to repair from and the track could not be read whole, or
    // neither database holds it as read.
    bool holdsForRepair(int track) const;
    // A held track's repair: the checksums of its mended audio, which the
    // verdicts then judge (its pressing search is forgotten: it was made on
    // the audio before the repair).
    void trackRepaired(int track, const accurate::TrackChecksumValues& values);
    // How the repair went for a held track, for the report.
    void repairEnded(int track, const ReportRepair& repair);
    // Where an audio track lies: its first sample counted from the first
    // audio track's first (nullopt for a data track or none), and its
    // length and place for the checksums.
    std::optional<std::uint64_t> firstSampleOf(int track) const;
    accurate::TrackPlace placeOf(int track) const;

    // The MusicBrainz release whose names the tags got, for the report:
    // how the look-up ended and the release chosen (nullptr: none).
    void releaseLooked(LookupEnd end, const tags::MusicBrainzRelease* release);

    const platform::DiscToc& toc() const { return toc_; }

    // At the end of a run that gave at least one file: Velunor.log into the
    // output folder, under a bracketed name when that one is taken. Written
    // in `workDir` first and moved, so that no half-written report is ever
    // seen there and none is ever replaced. A track that matched at another
    // pressing's offset with no other ripped track there to witness it has
    // sector 450 of a few tracks not ripped read from the disc for one.
    void writeReport(const std::filesystem::path& workDir,
                     const std::filesystem::path& outputFolder, int language);

  private:
    AccurateRun(platform::CdDevice device, platform::DiscToc toc);

    // The 0-based place of a track among the audio tracks; nullopt for a
    // data track or none.
    std::optional<std::size_t> audioIndexOf(int track) const;
    std::uint32_t sectorsOf(int track) const;
    void writeKnownChecksums(const std::filesystem::path& workDir,
                             const DiscLookups& lookups) const;
    PressingTrack pressingTrackOf(int track, std::size_t audioIndex) const;
    void searchPressing(int track, const std::filesystem::path& workDir);
    std::vector<accurate::PressingEvidence> pressingEvidence(const DiscLookups& lookups) const;
    void addPressingWitnesses(std::vector<accurate::PressingEvidence>& evidence,
                              const accurate::AccurateRipAnswer& answer);
    void judgePressings(std::vector<ReportTrack>& lines, const DiscLookups& lookups);

    platform::CdDevice device_;
    platform::DiscToc toc_;
    accurate::DiscToc accurateToc_;
    std::unique_ptr<DiscLookupsInFlight> lookups_;
    OffsetSource offsetSource_ = OffsetSource::Unknown;
    int offset_ = 0;
    std::map<int, ReportTrack> tracks_;     // by track number, in disc order
    std::map<int, PressingLook> pressings_; // by track number, tracks searched
    std::optional<ReportRelease> release_;
};

} // namespace velunor::pipeline

#endif
