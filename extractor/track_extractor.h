// The track extractor: opens one CD unit through akrip32.dll, reads the
// table of contents and writes one track to track.wav in the working
// directory, behind a 44-byte RIFF/WAVE header. Its only report to the
// caller is that file, and a track that cannot be read in whole leaves none;
// what it prints is for a person reading the console.
#ifndef VELUNOR_EXTRACTOR_TRACK_EXTRACTOR_H
#define VELUNOR_EXTRACTOR_TRACK_EXTRACTOR_H

#include "base/formats.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace velunor::extractor {

inline constexpr const char* kTrackFileName = base::kTrackWavName;
inline constexpr std::size_t kWavHeaderBytes = 44;

// The canonical header of 44100 Hz, 16-bit stereo PCM with `dataLength`
// bytes of samples.
std::array<std::uint8_t, kWavHeaderBytes> wavHeader(std::uint32_t dataLength);

// Runs the whole extraction for `commandLine` (the raw text, program path
// included) and prints its messages to `out`, flushing after each one so a
// caller draining the pipe sees them at once.
void runExtractor(std::string_view commandLine, std::FILE* out);

} // namespace velunor::extractor

#endif
