// The track extractor: opens one CD unit through akrip32.dll, reads the
// table of contents and writes one track to track.wav in the working
// directory, behind a 44-byte RIFF/WAVE header. Its report to the caller is
// that file, and a track that cannot be read in whole leaves none; beside a
// whole track it leaves the track's checksums in track.sums. What it prints
// is for a person reading the console.
//
// The caller may leave a read-offset correction in readoffset.txt in the
// working directory (a signed number of samples, "+667"): the track's audio
// then starts that many samples later in the drive's stream, and what the
// drive cannot deliver (before the disc's first sector, past its last audio
// sector) is silence. Without the file nothing is shifted.
//
// A drive is read plainly, straight through, once. The caller may leave the
// checksums the rip databases hold for the disc's tracks in known.sums; a
// track whose read matches one is done. Otherwise it is read a second time
// past the drive's cache and compared chunk by chunk, and the chunks on
// which the reads disagree, or that the drive would not give, are read
// securely (paranoia) until a secure read equals an earlier read, or two
// secure reads agree; a chunk that no such read verifies leaves the track
// without a file. Meanwhile track.check's size shows how far the later
// read has come. An image is read once: its reads are exact.
//
// A track that cannot be read whole gets no track.wav, but what could be
// read of it stays in track.part (the track's full length, silence where
// it could not be read, the same header) and the stretches that could not
// be read in track.holes: a line "FIRST COUNT" each, in samples from the
// track's first sample as written (after the read-offset correction), in
// order. On an image a chunk that fails is read again sector by sector; on
// a drive, once a chunk has failed even its secure reads, it and every
// chunk still to be verified are read sector by sector, plainly, twice,
// without paranoia's many retries, a sector taken where both reads agree.
// A hole is then the samples of the sectors that do not read; on a drive
// that displaces its reads, those that the aligned reads around them cannot
// prove. A track that failed for another reason as well (a full disk)
// leaves neither file.
#ifndef VELUNOR_EXTRACTOR_TRACK_EXTRACTOR_H
#define VELUNOR_EXTRACTOR_TRACK_EXTRACTOR_H

#include "base/formats.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace velunor::extractor {

inline constexpr const char* kTrackFileName = base::kTrackWavName;
inline constexpr const char* kTrackSumsFileName = base::kTrackSumsName;
inline constexpr const char* kReadOffsetFileName = base::kReadOffsetName;
inline constexpr const char* kKnownSumsFileName = base::kKnownSumsName;
inline constexpr const char* kTrackCheckFileName = base::kTrackCheckName;
inline constexpr const char* kTrackPartFileName = base::kTrackPartName;
inline constexpr const char* kTrackHolesFileName = base::kTrackHolesName;
inline constexpr std::size_t kWavHeaderBytes = base::kTrackWavHeaderBytes;

// The canonical header of 44100 Hz, 16-bit stereo PCM with `dataLength`
// bytes of samples.
std::array<std::uint8_t, kWavHeaderBytes> wavHeader(std::uint32_t dataLength);

// Runs the whole extraction for `commandLine` (the raw text, program path
// included) and prints its messages to `out`, flushing after each one so a
// caller draining the pipe sees them at once.
void runExtractor(std::string_view commandLine, std::FILE* out);

} // namespace velunor::extractor

#endif
