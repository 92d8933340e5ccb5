#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace velunor::encoders {

// Raised when a WAV file cannot be opened, is malformed, or holds something other than 16-bit
// integer PCM. The message names the file, so it can be shown as it is.
class WavReadError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct PcmWavFormat {
    int channels = 0;
    int sampleRate = 0;
    // Speaker positions from a WAVE_FORMAT_EXTENSIBLE header; 0 when the file does not name them.
    std::uint32_t channelMask = 0;
};

// Streams the samples of a 16-bit PCM WAV file a block at a time, so that a whole CD track never
// has to sit in memory.
class PcmWavReader {
  public:
    explicit PcmWavReader(const std::filesystem::path& path);

    const PcmWavFormat& format() const { return m_format; }
    std::uint64_t frameCount() const { return m_frameCount; }

    // Fills `samples` with interleaved native-endian samples, at most samples.size() / channels
    // frames of them, and returns how many frames it read; 0 once the data is exhausted.
    std::size_t readFrames(std::span<std::int16_t> samples);

  private:
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    bool readExactly(unsigned char* buffer, std::size_t size);
    void skipBytes(std::uint64_t count);
    [[noreturn]] void fail(const std::string& reason) const;

    std::filesystem::path m_path;
    std::unique_ptr<std::FILE, FileCloser> m_file;
    PcmWavFormat m_format;
    std::uint64_t m_frameCount = 0;
    std::uint64_t m_framesLeft = 0;
    std::size_t m_bytesPerFrame = 0;
    std::vector<unsigned char> m_rawBlock;
};

} // namespace velunor::encoders
