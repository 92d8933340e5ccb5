// The integer arithmetic that turns file sizes into progress-bar values. Every
// division truncates and every product is taken before the division, in the
// order given, so the bar shows the same values as it always has.
#ifndef VELUNOR_PIPELINE_RIP_ARITHMETIC_H
#define VELUNOR_PIPELINE_RIP_ARITHMETIC_H

#include "base/formats.h"

#include <cstdint>
#include <string_view>

namespace velunor::pipeline {

using base::Format;

// E: one hundredth of the size track.wav is expected to reach, counted at
// 180760 bytes per second of audio.
std::int64_t expectedWavHundredth(std::int64_t seconds);

// The bar while extracting: size / E for WAV, size / (E * 3 / 2) for the
// formats that still have to be encoded (their extraction fills about two
// thirds of the bar).
int extractionBarValue(Format format, std::int64_t size, std::int64_t E);

// The bar while the extractor reads a track again: the same scale fed by
// track.check's size, which grows from 0 to the track's audio bytes, and
// never the far end, which would say the track is done.
int laterReadBarValue(Format format, std::int64_t size, std::int64_t E);

// d: 1411 / bit rate for MP3, 11 for AAC and MPC. Never below 1, so that a
// bit rate above 1411 cannot lead to a division by zero.
std::int64_t encoderDivisor(Format format, std::string_view bitRateText);

// EE: seconds * (184760 / d) / 100, one hundredth of the expected size of
// the encoder's output.
std::int64_t expectedOutputHundredth(std::int64_t seconds, std::int64_t d);

// EE of `format`'s encoder for a track of `seconds`: by d for MP3, AAC and
// Musepack as above; for FLAC 70 % of the WAV (lossless output of music
// takes 55 to 70 %, and the bar should rather end short of 100 than sit
// there while the encoder still works); for Opus the bit rate in bytes a
// second with 1 % for the Ogg pages. 0 for WAV.
std::int64_t expectedOutputHundredth(Format format, std::int64_t seconds,
                                     std::string_view bitRateText);

// p: size / (EE * 2) + 50, 50 while the output is missing or small.
int encoderBarValue(std::int64_t size, std::int64_t EE);

} // namespace velunor::pipeline

#endif
