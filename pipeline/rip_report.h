// Velunor.log, the report a run leaves beside its tracks: which program
// read which disc in which drive, the read-offset correction and where it
// came from, the disc's names in the rip databases, the MusicBrainz release
// whose names the tags got, and for every track its
// file, length, checksums and the databases' verdicts, in plain UTF-8 text
// in the interface language.
//
// The words that people and scripts look for are fixed ("Track 03",
// "AccurateRip: accurate (confidence 12)", "AccurateRip: accurate
// (confidence 12) at pressing offset -1234", "CTDB: not reached", "Read
// offset correction:"); a German interface writes German words of the same
// meaning. Nothing from outside changes the report's lines: every text it
// takes from a disc, a drive or a server goes through reportLineText.
// Pure text: writing the file is the job driver's. Any thread.
#ifndef VELUNOR_PIPELINE_RIP_REPORT_H
#define VELUNOR_PIPELINE_RIP_REPORT_H

#include "accurate/answers.h"
#include "pipeline/disc_lookups.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velunor::pipeline {

inline constexpr const char* kReportFileName = "Velunor.log";

enum class OffsetSource {
    Image,       // an image is the disc: no correction applies
    DriveList,   // AccurateRip's drive list knows the drive
    FoundOnDisc, // the tracks matched AccurateRip at this offset
    Unknown,     // neither: read uncorrected
};

// How the repair from CTDB went for a track that was held back for one.
enum class RepairReason {
    Repaired,       // mended, and the disc then matched the database's
    NotNeeded,      // the disc matched once mended elsewhere; this track was right
    NotEveryTrack,  // the run did not rip every track of the disc
    NotAllAudio,    // the disc holds data too
    KeptAudioLost,  // what was read could not be read back
    TooShort,       // the disc is too short for the database's grid
    OffsetNotFound, // the rip lines up nowhere with the database's disc
    NotFetched,     // the syndromes did not come
    BeyondCapacity, // more damage than the syndromes mend
    Mismatch,       // mended, the disc still differs from the database's
    NotWritten,     // the mended track could not be written
    TrackNotRead,   // a track ripped in the run left nothing it read
    Cancelled,      // the run was cancelled first
};

struct ReportRepair {
    RepairReason reason = RepairReason::Cancelled;
    std::uint64_t samples = 0;    // mended, for Repaired
    std::uint64_t sectors = 0;    // that hold them
    std::uint32_t confidence = 0; // of the database's entry
};

struct ReportTrack {
    int number = 0;       // on the disc
    std::string fileName; // in the output folder; empty when it got none
    std::uint32_t sectors = 0;
    // The track's checksums; none when it could not be read.
    std::optional<accurate::TrackChecksumValues> checksums;
    accurate::TrackVerdict accurateRip;
    accurate::TrackVerdict ctdb;
    // Sectors the reader had to read again, when it says.
    std::optional<std::uint64_t> sectorsReread;
    bool cancelled = false; // the user cancelled it
    // What the reader took as proof of its read, when it says.
    std::optional<accurate::HowRead> howRead;
    // Whether the reader could not read the track whole (its checksums are
    // then those of the repaired track, if any).
    bool readInPlaces = false;
    // For a track held back for a repair from CTDB: how that went.
    std::optional<ReportRepair> repair{};
};

struct ReportRelease {
    LookupEnd end = LookupEnd::NotReached;
    std::string id{}; // empty when MusicBrainz knew no release for the disc
    std::string title{};
    std::string artist{};
};

struct ReportFacts {
    std::string version; // "0.1.0"
    std::string date;    // "2026-12-13 16:48"
    std::string drive;   // "VENDOR MODEL", or the image's path
    bool image = false;
    OffsetSource offsetSource = OffsetSource::Unknown;
    int offset = 0; // samples, the correction applied
    std::string accurateRipId;
    std::string ctdbToc;
    LookupEnd accurateRipEnd = LookupEnd::NotReached;
    LookupEnd ctdbEnd = LookupEnd::NotReached;
    // The MusicBrainz release whose names went into the tags; no line when
    // MusicBrainz was not asked (a WAV rip).
    std::optional<ReportRelease> musicBrainz;
    std::vector<ReportTrack> tracks;
};

// Characters of an outside text the report keeps; what is cut is marked
// with "…". A title or a drive's name is far shorter.
inline constexpr std::size_t kMaxReportTextChars = 300;

// An outside text (a server's names, a drive's, a path) as it goes into the
// report: one line that reads as it will show. Control characters (C0, DEL,
// C1), the line and paragraph separators and the bidirectional embeddings,
// overrides and isolates (U+202A to U+202E, U+2066 to U+2069), which could
// begin a line of their own or turn one around, are written as "\x0A" or
// "\u202E"; a byte that is not UTF-8 as "\xFF". At most
// kMaxReportTextChars characters are kept.
std::string reportLineText(std::string_view text);

// `language` is the interface language (base::kGerman or base::kEnglish).
std::string reportText(const ReportFacts& facts, int language);

} // namespace velunor::pipeline

#endif
