// The six output formats and every fact about each, in one table: the
// format box's text, the output file's extension, the name in a progress
// window's title, the file the job leaves in WorkDir, the encoder it runs,
// whether the bit-rate box applies and how big the encoder's output is
// expected to grow. Header only and free of any
// library, so that the extractor can take track.wav's name from here too.
#ifndef VELUNOR_BASE_FORMATS_H
#define VELUNOR_BASE_FORMATS_H

#include <array>
#include <cstddef>
#include <string_view>

namespace velunor::base {

// What the extractor writes into WorkDir, and what every encoder reads.
inline constexpr const char* kTrackWavName = "track.wav";
// What the extractor leaves beside a whole track.wav: its checksums, one
// line (accurate/checksums.h).
inline constexpr const char* kTrackSumsName = "track.sums";
// What the job driver leaves for the extractor: the drive's read-offset
// correction in samples, "+667".
inline constexpr const char* kReadOffsetName = "readoffset.txt";
// Also left for the extractor: the checksums the rip databases hold for
// each track of the disc, one line a track (accurate/checksums.h); a read
// that matches one needs no second read.
inline constexpr const char* kKnownSumsName = "known.sums";
// What the extractor shows while it reads a track again (a second pass,
// re-reads of single stretches): a file whose size grows from 0 to the
// track's audio bytes as that read goes on, present only meanwhile.
inline constexpr const char* kTrackCheckName = "track.check";
// What the extractor leaves of a track it could not read whole: the track
// as a WAV file of its full length, silence where it could not be read,
// and beside it the stretches it could not read, one "FIRST COUNT" line a
// stretch, in samples from the track's first sample, in order.
inline constexpr const char* kTrackPartName = "track.part";
inline constexpr const char* kTrackHolesName = "track.holes";
// The RIFF/WAVE header in front of the samples of track.wav and track.part.
inline constexpr std::size_t kTrackWavHeaderBytes = 44;

enum class Format { Wav, Mp3, Aac, Mpc, Flac, Opus };

// How the progress window estimates the final size of the encoder's output,
// which its bar counts towards.
enum class SizeEstimate {
    None,          // WAV: nothing is encoded
    WavOverD,      // 184760 / d bytes a second, d = 1411 / the bit rate (MP3)
    WavOverEleven, // 184760 / 11 bytes a second, whatever the bit rate (AAC, MPC)
    LosslessShare, // a share of the WAV: FLAC keeps 55 to 70 % of CD audio
    BitRate,       // the chosen bit rate, with the container's few pages (Opus)
};

struct FormatRow {
    Format format;
    const char* boxText;     // the format box's item, "MP3 - Mpeg Layer3"
    const char* extension;   // of the output file, ".mp3"
    const char* titleName;   // in the title: "Extracting...Track05.cda > MP3"
    const char* outputFile;  // what the job leaves in WorkDir, "track.mp3"
    const char* encoderFile; // the payload file that encodes, "lame.exe"; "" for WAV
    const char* commandName; // how conv.bat names the encoder, "lame"
    bool takesBitRate;       // whether the bit-rate box is enabled
    SizeEstimate sizeEstimate;
};

// In the format box's order. The box texts are the codecs' own names, which
// German leaves in English as it does "Advanced Audio Coding".
inline constexpr std::array<FormatRow, 6> kFormats = {{
    {Format::Aac, "AAC - Advanced Audio Coding", ".aac", "AAC", "track.aac", "faac.exe", "faac",
     false, SizeEstimate::WavOverEleven},
    {Format::Mp3, "MP3 - Mpeg Layer3", ".mp3", "MP3", "track.mp3", "lame.exe", "lame", true,
     SizeEstimate::WavOverD},
    {Format::Mpc, "MPC - Musepack", ".mpc", "MPC", "track.mpc", "mppenc.exe", "mppenc", false,
     SizeEstimate::WavOverEleven},
    {Format::Wav, "WAV - Wave", ".wav", "WAV", kTrackWavName, "", "", false, SizeEstimate::None},
    {Format::Flac, "FLAC - Free Lossless Audio Codec", ".flac", "FLAC", "track.flac", "flac.exe",
     "flac", false, SizeEstimate::LosslessShare},
    {Format::Opus, "OPUS - Opus Audio Codec", ".opus", "OPUS", "track.opus", "opusenc.exe",
     "opusenc", true, SizeEstimate::BitRate},
}};

inline constexpr const FormatRow& formatRow(Format format) {
    for (const FormatRow& row : kFormats)
        if (row.format == format)
            return row;
    // Every format has its row; WAV is what asks nothing of an encoder.
    return kFormats[3];
}

// The row whose box text is `boxText` exactly; nullptr for any other text.
inline constexpr const FormatRow* formatOfBoxText(std::string_view boxText) {
    for (const FormatRow& row : kFormats)
        if (boxText == row.boxText)
            return &row;
    return nullptr;
}

} // namespace velunor::base

#endif
