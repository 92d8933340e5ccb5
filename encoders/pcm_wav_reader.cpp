#include "encoders/pcm_wav_reader.h"

#include "platform/text/byte_order.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace velunor::encoders {

namespace {

constexpr std::uint16_t kFormatPcm = 0x0001;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

// Everything after the leading format code of KSDATAFORMAT_SUBTYPE_PCM
// (00000001-0000-0010-8000-00aa00389b71) as it is laid out on disk.
constexpr std::array<unsigned char, 12> kSubformatGuidTail = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                                              0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// A WAVE_FORMAT_EXTENSIBLE fmt chunk is 40 bytes; anything past that is of no use to us.
constexpr std::size_t kLongestFormatChunk = 40;

constexpr auto readLe16 = platform::readLittleEndian16;
constexpr auto readLe32 = platform::readLittleEndian32;

bool hasChunkId(const unsigned char* bytes, const char (&id)[5]) {
    return std::memcmp(bytes, id, 4) == 0;
}

std::string describeFormatCode(std::uint32_t code) {
    switch (code) {
    case 0x0001:
        return "integer PCM";
    case 0x0002:
        return "ADPCM";
    case 0x0003:
        return "IEEE float";
    case 0x0006:
        return "A-law";
    case 0x0007:
        return "mu-law";
    case 0x0055:
        return "MPEG layer 3";
    default: {
        char text[32];
        std::snprintf(text, sizeof text, "format code 0x%04X", static_cast<unsigned>(code));
        return text;
    }
    }
}

} // namespace

PcmWavReader::PcmWavReader(const std::filesystem::path& path) : path_(path) {
    openFile();
    bool haveFormat = false;
    std::uint16_t blockAlign = 0;
    for (;;) {
        unsigned char chunkHeader[8];
        if (!readExactly(chunkHeader, sizeof chunkHeader)) {
            fail(haveFormat ? "malformed WAV file: no data chunk"
                            : "malformed WAV file: no format chunk");
        }
        const std::uint32_t chunkSize = readLe32(chunkHeader + 4);
        // RIFF chunks start on even offsets, so an odd-sized chunk is followed by a pad byte.
        const std::uint64_t paddedSize = chunkSize + (chunkSize & 1u);

        if (hasChunkId(chunkHeader, "fmt ")) {
            blockAlign = readFormatChunk(chunkSize, paddedSize);
            haveFormat = true;
        } else if (hasChunkId(chunkHeader, "data")) {
            if (!haveFormat) {
                fail("malformed WAV file: data chunk comes before the format chunk");
            }
            startDataChunk(chunkSize, blockAlign);
            return;
        } else {
            skipBytes(paddedSize);
        }
    }
}

void PcmWavReader::openFile() {
    // fopen() happily opens a directory and only fails on the first read, which would be reported
    // as a confusing "not a WAV file".
    std::error_code statusError;
    if (std::filesystem::is_directory(path_, statusError)) {
        fail(std::make_error_code(std::errc::is_a_directory).message());
    }
    file_.reset(std::fopen(path_.c_str(), "rb"));
    if (!file_) {
        fail(std::strerror(errno));
    }

    unsigned char riffHeader[12];
    if (!readExactly(riffHeader, sizeof riffHeader) || !hasChunkId(riffHeader, "RIFF") ||
        !hasChunkId(riffHeader + 8, "WAVE")) {
        fail("not a WAV file");
    }
    // The RIFF size is deliberately ignored: an unfinished header carries a placeholder there, and
    // the chunks themselves say everything we need.
}

std::uint16_t PcmWavReader::readFormatChunk(std::uint32_t chunkSize, std::uint64_t paddedSize) {
    if (chunkSize < 16) {
        fail("malformed WAV file: format chunk too short");
    }
    unsigned char fmt[kLongestFormatChunk] = {};
    const std::size_t fmtBytes = std::min<std::size_t>(chunkSize, sizeof fmt);
    if (!readExactly(fmt, fmtBytes)) {
        fail("malformed WAV file: format chunk cut short");
    }
    skipBytes(paddedSize - fmtBytes);

    std::uint32_t formatCode = readLe16(fmt);
    const std::uint16_t channels = readLe16(fmt + 2);
    const std::uint32_t sampleRate = readLe32(fmt + 4);
    const std::uint16_t blockAlign = readLe16(fmt + 12);
    const std::uint16_t bitsPerSample = readLe16(fmt + 14);
    std::uint16_t validBits = bitsPerSample;
    if (formatCode == kFormatExtensible) {
        if (fmtBytes < kLongestFormatChunk || readLe16(fmt + 16) < 22) {
            fail("malformed WAV file: extensible format chunk too short");
        }
        // Some writers leave the valid-bits field at 0, meaning "all of them".
        if (readLe16(fmt + 18) != 0) {
            validBits = readLe16(fmt + 18);
        }
        format_.channelMask = readLe32(fmt + 20);
        const bool knownGuid =
            std::equal(kSubformatGuidTail.begin(), kSubformatGuidTail.end(), fmt + 28);
        formatCode = knownGuid ? readLe32(fmt + 24) : 0xFFFFFFFFu;
    }
    if (formatCode != kFormatPcm || bitsPerSample != 16 || validBits != 16) {
        const std::string kind =
            formatCode == 0xFFFFFFFFu ? "unknown subformat" : describeFormatCode(formatCode);
        fail("not a 16-bit PCM WAV file (" + kind + ", " + std::to_string(validBits) +
             " bits per sample)");
    }
    if (channels == 0 || sampleRate == 0 || sampleRate > 0x7FFFFFFFu) {
        fail("malformed WAV file: no channels or no sample rate");
    }
    if (blockAlign != channels * 2u) {
        fail("malformed WAV file: block size does not match the channel count");
    }
    format_.channels = channels;
    format_.sampleRate = static_cast<int>(sampleRate);
    return blockAlign;
}

void PcmWavReader::startDataChunk(std::uint32_t chunkSize, std::uint16_t blockAlign) {
    const auto dataStart = ftello(file_.get());
    std::error_code sizeError;
    const std::uintmax_t fileSize = std::filesystem::file_size(path_, sizeError);
    if (dataStart < 0 || sizeError) {
        fail("cannot determine the file size");
    }
    const std::uint64_t bytesInFile = fileSize > static_cast<std::uintmax_t>(dataStart)
                                          ? fileSize - static_cast<std::uintmax_t>(dataStart)
                                          : 0;
    // Our track extractor writes the header before the audio and fills in the data length
    // only when the track is complete, so while it runs, and in whatever a killed
    // extractor leaves behind, the length reads 0. A length larger than the file means the
    // same kind of cut-short write. In both cases the audio is taken to run to the end of
    // the file, trimmed to whole sample frames. A genuinely empty data chunk at the end of
    // a file still comes out as zero frames.
    std::uint64_t dataBytes = chunkSize;
    if (dataBytes == 0 || dataBytes > bytesInFile) {
        dataBytes = bytesInFile;
    }
    bytesPerFrame_ = blockAlign;
    frameCount_ = dataBytes / bytesPerFrame_;
    framesLeft_ = frameCount_;
}

std::size_t PcmWavReader::readFrames(std::span<std::int16_t> samples) {
    const auto channels = static_cast<std::size_t>(format_.channels);
    const std::size_t frames =
        static_cast<std::size_t>(std::min<std::uint64_t>(samples.size() / channels, framesLeft_));
    if (frames == 0) {
        return 0;
    }
    rawBlock_.resize(frames * bytesPerFrame_);
    if (!readExactly(rawBlock_.data(), rawBlock_.size())) {
        fail("file ended early (was it truncated while being read?)");
    }
    const std::size_t sampleCount = frames * channels;
    for (std::size_t i = 0; i < sampleCount; ++i) {
        samples[i] = static_cast<std::int16_t>(readLe16(&rawBlock_[2 * i]));
    }
    framesLeft_ -= frames;
    return frames;
}

bool PcmWavReader::readExactly(unsigned char* buffer, std::size_t size) {
    if (std::fread(buffer, 1, size, file_.get()) == size) {
        return true;
    }
    if (std::ferror(file_.get())) {
        fail(std::string("read error: ") + std::strerror(errno));
    }
    return false;
}

void PcmWavReader::skipBytes(std::uint64_t count) {
    // Seeking past the end is allowed; the next read then reports the file as cut short.
    if (count > 0 && fseeko(file_.get(), static_cast<off_t>(count), SEEK_CUR) != 0) {
        fail(std::string("seek error: ") + std::strerror(errno));
    }
}

void PcmWavReader::fail(const std::string& reason) const {
    throw WavReadError(path_.string() + ": " + reason);
}

} // namespace velunor::encoders
