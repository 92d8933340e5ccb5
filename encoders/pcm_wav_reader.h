// Reading 16-bit PCM WAV files a block at a time for the AAC encoder. One
// reader belongs to one thread; a malformed or unreadable file throws
// WavReadError, whose message names the file.
#ifndef VELUNOR_ENCODERS_PCM_WAV_READER_H
#define VELUNOR_ENCODERS_PCM_WAV_READER_H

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

    const PcmWavFormat& format() const { return format_; }
    std::uint64_t frameCount() const { return frameCount_; }

    // Fills `samples` with interleaved native-endian samples, at most samples.size() / channels
    // frames of them, and returns how many frames it read; 0 once the data is exhausted.
    std::size_t readFrames(std::span<std::int16_t> samples);

  private:
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    // The pieces of the constructor: the file opened, the RIFF/WAVE header
    // checked; a format chunk read (returning its block size); the data
    // chunk's frames counted from where the file stands.
    void openFile();
    std::uint16_t readFormatChunk(std::uint32_t chunkSize, std::uint64_t paddedSize);
    void startDataChunk(std::uint32_t chunkSize, std::uint16_t blockAlign);

    bool readExactly(unsigned char* buffer, std::size_t size);
    void skipBytes(std::uint64_t count);
    [[noreturn]] void fail(const std::string& reason) const;

    std::filesystem::path path_;
    std::unique_ptr<std::FILE, FileCloser> file_;
    PcmWavFormat format_;
    std::uint64_t frameCount_ = 0;
    std::uint64_t framesLeft_ = 0;
    std::size_t bytesPerFrame_ = 0;
    std::vector<unsigned char> rawBlock_;
};

} // namespace velunor::encoders

#endif
