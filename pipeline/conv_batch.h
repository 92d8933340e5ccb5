// The encoders and the three-line batch file conv.bat that runs one of them:
// its first line runs the encoder on track.wav in WorkDir, its second deletes
// the encoder's output when the encoder reported failure, its third leaves
// the marker end.tmp once the encoder has exited, whatever it did.
#ifndef VELUNOR_PIPELINE_CONV_BATCH_H
#define VELUNOR_PIPELINE_CONV_BATCH_H

#include "pipeline/rip_arithmetic.h"

#include <optional>
#include <string>
#include <string_view>

namespace velunor::pipeline {

inline constexpr const char* kBatchFileName = "conv.bat";
inline constexpr const char* kMarkerFileName = "end.tmp";
using base::kTrackWavName;

struct EncoderCommand {
    std::string_view encoderFile; // the payload file, "lame.exe"
    std::string_view commandName; // how conv.bat names it, "lame"
    std::string argumentText;     // what follows the name and its blank
    std::string_view outputFile;  // "track.mp3"
};

// The bit rate as a number, when the text is decimal digits only (at most
// four, which is plenty for any MP3 rate). Anything else never reaches a
// batch file.
std::optional<int> bitRateValue(std::string_view bitRateText);

// The encoder of a compressed format; nullopt for WAV, and for MP3 and Opus
// when the bit-rate text is no plain number.
std::optional<EncoderCommand> encoderCommand(Format format, std::string_view bitRateText);

// conv.bat for `commandName` + " " + `argumentText`: the encoder's line, a
// line that deletes `outputFile` when the encoder failed, and the line that
// leaves the marker, each ended by CR LF. An encoder that stops half way
// (a full disk, a crash) leaves a file that would pass for the track; the
// caller takes what is there once the marker appears.
std::string convBatContent(std::string_view commandName, std::string_view argumentText,
                           std::string_view outputFile);

} // namespace velunor::pipeline

#endif
