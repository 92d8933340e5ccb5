// The reading side of the search for another pressing (accurate/pressing.h):
// the samples around a track's sector 450 and the whole track's checksums
// at the offsets found there, from the track's file in WorkDir and, beyond
// its ends, from the disc, corrected by the read offset the extractor used.
//
// A search holds a track's samples at the most; the file is read in pieces.
// Main thread, like the run that asks; blocking while the file and a few
// sectors of the disc are read. A failure (no file, a sector that cannot be
// read) finds nothing, so a track stays what its plain verdict says.
#ifndef VELUNOR_PIPELINE_PRESSING_SEARCH_H
#define VELUNOR_PIPELINE_PRESSING_SEARCH_H

#include "accurate/answers.h"
#include "accurate/checksums.h"
#include "platform/cd/cd_audio.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace velunor::pipeline {

// The disc's samples as the extractor delivers them: the drive read from
// `readOffset` samples later (its correction), silence before LSN 0 and
// from `leadOutLsn` on, where drives do not read.
class CorrectedDisc {
  public:
    CorrectedDisc(const platform::CdDevice& device, int readOffset, std::int32_t leadOutLsn);

    // The bytes of `count` samples from sample `first` on (LSN 0's first
    // sample is 0), 4 a sample; nullopt when a sector among them cannot be
    // read.
    std::optional<std::vector<std::uint8_t>> bytes(std::int64_t first, std::uint32_t count) const;

  private:
    const platform::CdDevice& device_;
    int readOffset_;
    std::int32_t leadOutLsn_;
};

// One audio track of the disc, as the search needs it.
struct PressingTrack {
    std::size_t audioIndex = 0; // 0-based among the audio tracks
    std::int32_t lsn = 0;       // its start (index 01)
    accurate::TrackPlace place;
};

struct PressingLook {
    // Offsets at which the track's sector 450 is AccurateRip's.
    std::vector<int> frame450At;
    // The whole track's checksums at each offset tried.
    std::vector<std::pair<int, accurate::TrackChecksumValues>> checksumsAt;
};

// The track's file (`trackWav`: a 44-byte header, then the track's samples)
// searched for another pressing: the offsets where its sector 450 matches,
// and beside them those in `alsoTry` (found on other tracks), each tried
// with the whole track's checksums. An empty look when the file is missing
// or not the track's length.
PressingLook lookForPressing(const CorrectedDisc& disc, const PressingTrack& track,
                             const std::filesystem::path& trackWav,
                             const accurate::AccurateRipAnswer& answer,
                             std::span<const int> alsoTry);

// The offsets at which a track's sector 450, read from the disc, is
// AccurateRip's: a witness for a track that was not ripped. Empty for a
// track too short to have a sector 450, or one that cannot be read.
std::vector<int> pressingWitness(const CorrectedDisc& disc, const PressingTrack& track,
                                 const accurate::AccurateRipAnswer& answer);

} // namespace velunor::pipeline

#endif
