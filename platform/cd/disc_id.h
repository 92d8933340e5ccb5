// The MusicBrainz disc ID of a table of contents, computed by libdiscid from
// the track positions alone: no drive is asked and nothing goes over the
// network. Pure function, callable from any thread.
//
// The positions are chosen as libdiscid chooses them when it reads a disc
// itself, so that the ID is the one MusicBrainz knows the disc by:
//   * The first track is the disc's first track, even a data track: releases
//     are expected to start at track 1 (mixed-mode discs).
//   * The last track is the last audio track. Data tracks after it (an
//     enhanced CD, whose data lies in a second session) are left out, and
//     the lead-out is then placed where the audio session's lead-out would
//     be: the first of those data tracks' start less 11400 frames (the
//     lead-out, lead-in and pregap between the sessions).
//   * Offsets count frames from the start of the lead-in: LSN + 150.
#ifndef VELUNOR_PLATFORM_CD_DISC_ID_H
#define VELUNOR_PLATFORM_CD_DISC_ID_H

#include "platform/cd/cd_audio.h"

#include <string>

namespace velunor::platform {

// The 28-character disc ID; "" when the table has no audio track, or when
// its positions give no valid table (tracks out of order, a lead-out not
// after the last audio track, as on a single-session disc whose data track
// follows its audio too closely).
std::string musicBrainzDiscId(const DiscToc& toc);

} // namespace velunor::platform

#endif
