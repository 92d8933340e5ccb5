/*
 * Reads a track's audio for the other-pressing search: from the track's WAV in WorkDir, and
 * outside the track's bounds from the disc. CorrectedDisc turns disc sample positions into sector
 * reads shifted by the read offset, with zeros where the drive cannot read. TrackSamples joins
 * disc bytes before the track, file bytes within it and disc bytes after it into one buffer.
 * lookForPressing finds the offsets where the sector-450 window matches AccurateRip, adds offsets
 * found on other tracks, and checksums the whole track at each. pressingWitness makes only the
 * window check, straight from the disc.
 */
#include "pipeline/pressing_search.h"

#include "accurate/pressing.h"

#include <algorithm>
#include <fstream>

namespace velunor::pipeline {

namespace {

namespace fs = std::filesystem;
using accurate::kBytesPerSample;
using accurate::kSamplesPerSector;

// The extractor's WAV header, before the samples.
constexpr std::uint64_t kWavHeaderBytes = 44;

// The checksums at an offset are fed this many samples at a time.
constexpr std::int64_t kPieceSamples = 64 * kSamplesPerSector;

std::vector<std::uint32_t> samplesOf(std::span<const std::uint8_t> bytes) {
    // Integer division drops a trailing partial sample.
    std::vector<std::uint32_t> samples(bytes.size() / kBytesPerSample);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = accurate::sampleAt(bytes, i);
    return samples;
}

// A track's samples by their place in the track, whatever side of its ends:
// its own from the file, the others from the disc.
class TrackSamples {
  public:
    TrackSamples(const CorrectedDisc& disc, const PressingTrack& track, std::ifstream& file)
        : disc_(disc), track_(track), file_(file) {}

    // The bytes of samples [first, first + count); nullopt when a part
    // cannot be read.
    std::optional<std::vector<std::uint8_t>> bytes(std::int64_t first, std::uint32_t count) {
        // Splits [first, end) against the track's length into three parts: before 0 from the disc,
        // [0, length) from the file, and from length on from the disc. With length 1000, first -20
        // and count 1050, that is 20 disc samples, 1000 file samples, then 30 disc samples.
        const auto length = static_cast<std::int64_t>(track_.place.samples);
        const std::int64_t end = first + count;
        std::vector<std::uint8_t> out;
        out.reserve(std::size_t{count} * kBytesPerSample);
        if (first < 0 && !appendFromDisc(out, first, std::min<std::int64_t>(end, 0)))
            return std::nullopt;
        const std::int64_t inFirst = std::clamp<std::int64_t>(first, 0, length);
        const std::int64_t inEnd = std::clamp<std::int64_t>(end, 0, length);
        if (inFirst < inEnd) {
            const std::size_t at = out.size();
            out.resize(at + static_cast<std::size_t>(inEnd - inFirst) * kBytesPerSample);
            // Clears the failbit or eofbit left by an earlier read, which would otherwise make
            // this seek and read fail.
            file_.clear();
            // Skips the header: sample 10 starts at byte 44 + 40.
            file_.seekg(static_cast<std::streamoff>(kWavHeaderBytes + inFirst * kBytesPerSample));
            file_.read(reinterpret_cast<char*>(out.data() + at),
                       static_cast<std::streamsize>(out.size() - at));
            if (!file_)
                return std::nullopt;
        }
        if (end > length && !appendFromDisc(out, std::max(first, length), end))
            return std::nullopt;
        return out;
    }

  private:
    bool appendFromDisc(std::vector<std::uint8_t>& out, std::int64_t first, std::int64_t end) {
        // A track-relative sample becomes a disc sample measured from the track's LSN, so a
        // negative first reaches into the preceding audio.
        const auto read = disc_.bytes(std::int64_t{track_.lsn} * kSamplesPerSector + first,
                                      static_cast<std::uint32_t>(end - first));
        if (!read)
            return false;
        out.insert(out.end(), read->begin(), read->end());
        return true;
    }

    const CorrectedDisc& disc_;
    const PressingTrack& track_;
    std::ifstream& file_;
};

bool holdsSector450(const PressingTrack& track) {
    return track.place.samples >= std::uint64_t{accurate::kFrame450Sector + 1} * kSamplesPerSector;
}

} // namespace

CorrectedDisc::CorrectedDisc(const platform::CdDevice& device, int readOffset,
                             std::int32_t leadOutLsn)
    : device_(device), readOffset_(readOffset), leadOutLsn_(leadOutLsn) {}

std::optional<std::vector<std::uint8_t>> CorrectedDisc::bytes(std::int64_t first,
                                                              std::uint32_t count) const {
    // Samples outside the readable range stay zero.
    std::vector<std::uint8_t> out(std::size_t{count} * kBytesPerSample, 0);
    // The drive gives disc sample x at its own position x + readOffset; it
    // reads neither before the disc nor into the lead-out.
    const std::int64_t discEnd = std::int64_t{std::max(leadOutLsn_, 0)} * kSamplesPerSector;
    // from and to clip the request to the disc and to where the shifted read stays between LSN 0
    // and the lead-out. With readOffset 6, disc sample 0 needs drive sample 6, and the range ends
    // 6 samples before the lead-out.
    const std::int64_t from = std::max<std::int64_t>({first, 0, -readOffset_});
    const std::int64_t to = std::min<std::int64_t>({first + count, discEnd, discEnd - readOffset_});
    if (from >= to)
        return out;
    const std::int64_t firstSector = (from + readOffset_) / kSamplesPerSector;
    // Sectors are rounded outward. skip then drops the samples of the first sector that lie before
    // `from`; in the example it is 6.
    const std::int64_t endSector = (to + readOffset_ + kSamplesPerSector - 1) / kSamplesPerSector;
    const auto read = device_.readAudioSectors(static_cast<std::int32_t>(firstSector),
                                               static_cast<std::uint32_t>(endSector - firstSector));
    if (!read)
        return std::nullopt;
    const std::int64_t skip = from + readOffset_ - firstSector * kSamplesPerSector;
    std::copy_n(read->begin() + skip * kBytesPerSample, (to - from) * kBytesPerSample,
                out.begin() + (from - first) * kBytesPerSample);
    return out;
}

PressingLook lookForPressing(const CorrectedDisc& disc, const PressingTrack& track,
                             const fs::path& trackWav, const accurate::AccurateRipAnswer& answer,
                             std::span<const int> alsoTry) {
    PressingLook look;
    std::error_code error;
    const std::uint64_t size = fs::file_size(trackWav, error);
    // A file whose size is not header plus the track's samples is not this track's.
    if (error || size != kWavHeaderBytes + track.place.samples * kBytesPerSample)
        return look;
    std::ifstream file(trackWav, std::ios::binary);
    if (!file)
        return look;
    TrackSamples samples(disc, track, file);

    // Only a track long enough to contain sector 450 gets the window check. Shorter tracks still
    // try the offsets in alsoTry.
    if (holdsSector450(track)) {
        if (const auto window =
                samples.bytes(accurate::kPressingWindowFirst, accurate::kPressingWindowSamples))
            look.frame450At =
                accurate::pressingCandidates(answer, track.audioIndex, samplesOf(*window));
    }

    std::vector<int> tries = look.frame450At;
    for (const int offset : alsoTry) {
        // Nonzero offsets within the search margin that are not yet present are added, so each
        // offset is checksummed once.
        if (offset != 0 && std::abs(offset) <= static_cast<int>(accurate::kPressingSearchMargin) &&
            std::find(tries.begin(), tries.end(), offset) == tries.end())
            tries.push_back(offset);
    }
    const auto length = static_cast<std::int64_t>(track.place.samples);
    for (const int offset : tries) {
        accurate::TrackChecksums sums(track.place);
        bool whole = true;
        // Reads [offset, offset + length) in pieces, the last one shorter. One unreadable piece
        // drops that offset, and nothing is recorded for it.
        for (std::int64_t at = offset; whole && at < offset + length; at += kPieceSamples) {
            const auto count =
                static_cast<std::uint32_t>(std::min(kPieceSamples, offset + length - at));
            const auto piece = samples.bytes(at, count);
            if (piece)
                sums.update(*piece);
            whole = piece.has_value();
        }
        if (whole)
            look.checksumsAt.emplace_back(offset, sums.values());
    }
    return look;
}

std::vector<int> pressingWitness(const CorrectedDisc& disc, const PressingTrack& track,
                                 const accurate::AccurateRipAnswer& answer) {
    if (!holdsSector450(track))
        return {};
    // The window is read from disc positions at the track's start, without any track file.
    const auto window =
        disc.bytes(std::int64_t{track.lsn} * kSamplesPerSector + accurate::kPressingWindowFirst,
                   accurate::kPressingWindowSamples);
    if (!window)
        return {};
    return accurate::pressingCandidates(answer, track.audioIndex, samplesOf(*window));
}

} // namespace velunor::pipeline
