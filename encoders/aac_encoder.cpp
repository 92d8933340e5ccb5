#include "encoders/aac_encoder.h"

#include "encoders/pcm_wav_reader.h"

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace velunor::encoders {

namespace {

constexpr int kDefaultBitRatePerChannel = 64000;

class EncodeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

std::mutex codecLogMutex;
std::string lastCodecLogError;

void keepCodecLogError(void*, int level, const char* format, va_list arguments) {
    if (level > AV_LOG_ERROR) {
        return;
    }
    char line[512];
    std::vsnprintf(line, sizeof line, format, arguments);
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    if (!text.empty()) {
        std::lock_guard lock(codecLogMutex);
        lastCodecLogError = std::move(text);
    }
}

std::string takeCodecLogError() {
    std::lock_guard lock(codecLogMutex);
    return std::exchange(lastCodecLogError, {});
}

// The one place where a libav* error code becomes text. A detail the library logged just before
// failing says more than the bare code, so it is preferred when captureCodecLibraryLog() is on.
std::string describeAvError(int code) {
    std::string detail = takeCodecLogError();
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return detail.empty() ? std::string(text) : detail + " (" + text + ")";
}

void check(int result, const std::string& context) {
    if (result < 0) {
        throw EncodeError(context + ": " + describeAvError(result));
    }
}

struct CodecContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

// Layouts to offer the encoder, best first. A WAV file without a channel mask has its channels in
// the standard speaker order (the lowest bits of the mask), except that a single channel is centre.
// For such files the order beyond stereo is only a convention, so FFmpeg's usual layout for the
// channel count is tried as well in case the encoder does not take the WAV one.
std::vector<AVChannelLayout> candidateLayouts(const PcmWavFormat& format) {
    std::vector<AVChannelLayout> layouts;
    AVChannelLayout layout{};
    if (format.channelMask != 0 && std::popcount(format.channelMask) == format.channels) {
        av_channel_layout_from_mask(&layout, format.channelMask);
        layouts.push_back(layout);
        return layouts;
    }
    if (format.channels == 1) {
        av_channel_layout_from_mask(&layout, AV_CH_LAYOUT_MONO);
        layouts.push_back(layout);
        return layouts;
    }
    if (format.channels <= 18) {
        av_channel_layout_from_mask(&layout, (std::uint64_t{1} << format.channels) - 1);
        layouts.push_back(layout);
    }
    AVChannelLayout usual{};
    av_channel_layout_default(&usual, format.channels);
    if (layouts.empty() || av_channel_layout_compare(&usual, &layouts.front()) != 0) {
        layouts.push_back(usual);
    }
    return layouts;
}

CodecContextPtr openEncoder(const std::filesystem::path& input, const PcmWavFormat& format,
                            const AacSettings& settings) {
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (codec == nullptr) {
        throw EncodeError("libavcodec was built without its AAC encoder");
    }
    if (codec->supported_samplerates != nullptr) {
        bool supported = false;
        for (const int* rate = codec->supported_samplerates; *rate != 0; ++rate) {
            supported = supported || *rate == format.sampleRate;
        }
        if (!supported) {
            throw EncodeError(input.string() + ": sample rate " +
                              std::to_string(format.sampleRate) +
                              " Hz is not supported by the AAC encoder");
        }
    }

    const std::int64_t bitRate = settings.bitRateKbps > 0
                                     ? std::int64_t{settings.bitRateKbps} * 1000
                                     : std::int64_t{kDefaultBitRatePerChannel} * format.channels;
    int lastResult = 0;
    for (AVChannelLayout& layout : candidateLayouts(format)) {
        CodecContextPtr context(avcodec_alloc_context3(codec));
        if (!context) {
            throw EncodeError("out of memory");
        }
        context->sample_fmt = AV_SAMPLE_FMT_FLTP;
        context->sample_rate = format.sampleRate;
        context->time_base = AVRational{1, format.sampleRate};
        context->bit_rate = bitRate;
        context->profile = FF_PROFILE_AAC_LOW;
        // The ADTS muxer builds every frame header from the decoder configuration that the
        // encoder exports as extradata; without it the muxer writes bare AAC frames.
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check(av_channel_layout_copy(&context->ch_layout, &layout), "channel layout");
        lastResult = avcodec_open2(context.get(), codec, nullptr);
        if (lastResult >= 0) {
            return context;
        }
    }
    throw EncodeError(input.string() + ": the AAC encoder cannot take " +
                      std::to_string(format.channels) +
                      " channels: " + describeAvError(lastResult));
}

struct OutputContextDeleter {
    void operator()(AVFormatContext* context) const {
        avio_closep(&context->pb);
        avformat_free_context(context);
    }
};
using OutputContextPtr = std::unique_ptr<AVFormatContext, OutputContextDeleter>;

// Deletes a half-written output unless told the file is complete.
class UnfinishedFileRemover {
  public:
    explicit UnfinishedFileRemover(std::filesystem::path path) : path_(std::move(path)) {}
    UnfinishedFileRemover(const UnfinishedFileRemover&) = delete;
    UnfinishedFileRemover& operator=(const UnfinishedFileRemover&) = delete;
    ~UnfinishedFileRemover() {
        if (armed_) {
            std::error_code ignored;
            std::filesystem::remove(path_, ignored);
        }
    }

    void arm() { armed_ = true; }
    void disarm() { armed_ = false; }

  private:
    std::filesystem::path path_;
    bool armed_ = false;
};

// An ADTS file that is written while it is encoded and removed again unless it is finished.
class AdtsOutput {
  public:
    AdtsOutput(const std::filesystem::path& path, const AVCodecContext& encoder)
        : path_(path), remover_(path) {
        AVFormatContext* context = nullptr;
        check(avformat_alloc_output_context2(&context, nullptr, "adts", nullptr), "ADTS muxer");
        format_.reset(context);
        stream_ = avformat_new_stream(context, nullptr);
        if (stream_ == nullptr) {
            throw EncodeError("out of memory");
        }
        check(avcodec_parameters_from_context(stream_->codecpar, &encoder), "ADTS muxer");
        stream_->time_base = encoder.time_base;

        // Only a regular file of ours may be deleted on failure: when asked to write into
        // something like /dev/null or a pipe, that node must stay.
        std::error_code statusError;
        const auto status = std::filesystem::status(path, statusError);
        const bool removable =
            !std::filesystem::exists(status) || std::filesystem::is_regular_file(status);
        // The "file:" prefix keeps a colon in a track title from being read as a protocol name.
        // The default I/O buffer is small enough that the file grows steadily while encoding.
        const std::string url = "file:" + path.string();
        check(avio_open(&context->pb, url.c_str(), AVIO_FLAG_WRITE),
              path.string() + ": cannot create");
        if (removable) {
            remover_.arm();
        }
        check(avformat_write_header(context, nullptr), path.string());
    }

    void writePacket(AVPacket& packet, AVRational packetTimeBase) {
        av_packet_rescale_ts(&packet, packetTimeBase, stream_->time_base);
        packet.stream_index = stream_->index;
        // av_write_frame() hands the packet straight to the muxer, whereas the interleaving
        // variant may hold packets back.
        const int result = av_write_frame(format_.get(), &packet);
        av_packet_unref(&packet);
        check(result, path_.string() + ": write failed");
    }

    void finish() {
        check(av_write_trailer(format_.get()), path_.string() + ": write failed");
        // A full disk may only show once the last buffered bytes go out, and avio_closep() does
        // not report every write error it meets, so the flush is checked on its own.
        avio_flush(format_->pb);
        check(format_->pb->error, path_.string() + ": write failed");
        check(avio_closep(&format_->pb), path_.string() + ": write failed");
        remover_.disarm();
    }

  private:
    std::filesystem::path path_;
    // Declared before the muxer so that, also when the constructor throws, the file is closed
    // before it is removed.
    UnfinishedFileRemover remover_;
    OutputContextPtr format_;
    AVStream* stream_ = nullptr;
};

void sendToEncoder(AVCodecContext& encoder, const AVFrame* frame, AVPacket& packet,
                   AdtsOutput& output) {
    check(avcodec_send_frame(&encoder, frame), "AAC encoder");
    for (;;) {
        const int result = avcodec_receive_packet(&encoder, &packet);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
            return;
        }
        check(result, "AAC encoder");
        output.writePacket(packet, encoder.time_base);
    }
}

void encode(const std::filesystem::path& input, const std::filesystem::path& output,
            const AacSettings& settings) {
    PcmWavReader reader(input);
    const PcmWavFormat& format = reader.format();

    std::error_code sameFileError;
    if (std::filesystem::equivalent(input, output, sameFileError)) {
        throw EncodeError(output.string() + ": output would overwrite the input");
    }

    CodecContextPtr encoder = openEncoder(input, format, settings);
    const int frameSize = encoder->frame_size;
    const bool takesShortLastFrame =
        (encoder->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;

    FramePtr frame(av_frame_alloc());
    PacketPtr packet(av_packet_alloc());
    if (!frame || !packet) {
        throw EncodeError("out of memory");
    }
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = format.sampleRate;
    frame->nb_samples = frameSize;
    check(av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout), "channel layout");
    check(av_frame_get_buffer(frame.get(), 0), "sample buffer");

    AdtsOutput adts(output, *encoder);

    const auto channels = static_cast<std::size_t>(format.channels);
    std::vector<std::int16_t> block(static_cast<std::size_t>(frameSize) * channels);
    std::int64_t nextPts = 0;
    for (;;) {
        const std::size_t frames = reader.readFrames(block);
        if (frames == 0) {
            break;
        }
        // The encoder may still hold a reference to the previous frame's buffers.
        check(av_frame_make_writable(frame.get()), "sample buffer");
        const std::size_t framesToSend =
            takesShortLastFrame ? frames : static_cast<std::size_t>(frameSize);
        for (std::size_t channel = 0; channel < channels; ++channel) {
            auto* planar = reinterpret_cast<float*>(frame->extended_data[channel]);
            for (std::size_t i = 0; i < frames; ++i) {
                planar[i] = static_cast<float>(block[i * channels + channel]) / 32768.0f;
            }
            std::fill(planar + frames, planar + framesToSend, 0.0f);
        }
        frame->nb_samples = static_cast<int>(framesToSend);
        frame->pts = nextPts;
        nextPts += static_cast<std::int64_t>(framesToSend);
        sendToEncoder(*encoder, frame.get(), *packet, adts);
    }
    // A null frame drains the packets the encoder still holds back for its look-ahead.
    sendToEncoder(*encoder, nullptr, *packet, adts);
    adts.finish();
}

} // namespace

std::optional<std::string> encodeWavToAac(const std::filesystem::path& input,
                                          const std::filesystem::path& output,
                                          const AacSettings& settings) {
    try {
        encode(input, output, settings);
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
    return std::nullopt;
}

void captureCodecLibraryLog() {
    av_log_set_callback(keepCodecLogError);
}

} // namespace velunor::encoders
