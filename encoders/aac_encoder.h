// Our AAC encoder: a 16-bit PCM WAV file in, an ADTS stream of AAC-LC out,
// through libavcodec. One encode per call, on any thread; a failure comes
// back as a one-line reason.
#ifndef VELUNOR_ENCODERS_AAC_ENCODER_H
#define VELUNOR_ENCODERS_AAC_ENCODER_H

#include <filesystem>
#include <optional>
#include <string>

namespace velunor::encoders {

struct AacSettings {
    // Bit rate of the whole stream. 0 picks 64 kbit/s per channel, which gives the usual
    // 128 kbit/s for CD audio.
    int bitRateKbps = 0;
};

// Encodes a 16-bit PCM WAV file to AAC-LC in an ADTS stream. The output is written as packets come
// out of the encoder, so its size tracks progress. The input is validated before the output is
// created, and on any failure the output is removed again. Returns nothing on success, otherwise a
// one-line reason that starts with the path it concerns.
[[nodiscard]] std::optional<std::string> encodeWavToAac(const std::filesystem::path& input,
                                                        const std::filesystem::path& output,
                                                        const AacSettings& settings = {});

// Stops the codec libraries from printing to standard error. The last error they log is kept
// instead and folded into the reason encodeWavToAac() returns, so a failure is still one line.
void captureCodecLibraryLog();

} // namespace velunor::encoders

#endif
