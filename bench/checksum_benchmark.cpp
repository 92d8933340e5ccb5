// velunor-checksum-benchmark: the CPU cost of what an accurate rip adds to
// the read, measured on real audio so that bench/checksums_vs_read.sh can set
// it against the time the extractor took to read the same track.
//
//   velunor-checksum-benchmark TRACK.wav DISC.bin LENGTHS OFFSET [ROUNDS]
//
// TRACK.wav is a track the extractor wrote; its audio is fed to
// TrackChecksums in the extractor's chunks, as the extractor feeds it while
// it reads. DISC.bin is the image the drive played, LENGTHS its tracks'
// sectors ("3000,1000,1000", the first track at sector 0): from it come, for
// the first three tracks long enough, the windows a drive whose read-offset
// correction is OFFSET would give around sector 450, and AccurateRip's
// frame-450 checksums of the true sectors; the read-offset search must find
// OFFSET in them. Each part runs ROUNDS times (default 20). Prints one line:
//
//   checksums=SECONDS search=SECONDS found=OFFSET state=BYTES samples=N
//
// with the mean seconds of one pass over the track and of one search over
// the disc, and the size of a track's checksum state.
//
//   velunor-checksum-benchmark --read-windows
//
// reads the search's windows (sector 450 of the first three tracks long
// enough, with five sectors either side) from the first CD drive as a run
// does, once, and prints "windows=N read=SECONDS", or fails when a read does.
#include "accurate/answers.h"
#include "accurate/checksums.h"
#include "cdda/akrip32.h"
#include "platform/cd/cd_audio.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace velunor;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kWavHeaderBytes = 44;
constexpr std::uint32_t kMostTracksSearched = 3;

std::vector<std::uint8_t> readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint32_t> parseLengths(const std::string& text) {
    std::vector<std::uint32_t> lengths;
    std::istringstream in(text);
    std::string field;
    while (std::getline(in, field, ','))
        lengths.push_back(static_cast<std::uint32_t>(std::stoul(field)));
    return lengths;
}

// The disc's sample at `index`, silence outside the image.
std::uint32_t discSample(std::span<const std::uint8_t> disc, std::int64_t index) {
    if (index < 0 || static_cast<std::uint64_t>(index) >= disc.size() / accurate::kBytesPerSample)
        return 0;
    return accurate::sampleAt(disc, static_cast<std::size_t>(index));
}

// What the search needs: the uncorrected bytes a drive with correction
// `offset` gives for each searched track's window, and the database's
// answer holding the true sectors' frame-450 checksums.
struct SearchInput {
    std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> windowBytes;
    accurate::AccurateRipAnswer answer;
};

SearchInput searchInput(std::span<const std::uint8_t> disc,
                        const std::vector<std::uint32_t>& lengths, int offset) {
    SearchInput input;
    input.answer.pressings.resize(1);
    input.answer.pressings[0].tracks.resize(lengths.size());
    std::int64_t start = 0;
    for (std::size_t track = 0; track < lengths.size(); ++track) {
        const std::int64_t trackSample = start * accurate::kSamplesPerSector;
        start += lengths[track];
        if (input.windowBytes.size() == kMostTracksSearched ||
            lengths[track] < accurate::kOffsetSearchFirstSector + accurate::kOffsetSearchSectors)
            continue;
        std::vector<std::uint32_t> sector(accurate::kSamplesPerSector);
        const std::int64_t sector450 =
            trackSample + std::int64_t{accurate::kFrame450Sector} * accurate::kSamplesPerSector;
        for (std::size_t i = 0; i < sector.size(); ++i)
            sector[i] = discSample(disc, sector450 + static_cast<std::int64_t>(i));
        auto& entry = input.answer.pressings[0].tracks[track];
        entry.confidence = 1;
        entry.frame450 = accurate::frame450Checksum(sector);

        // A drive with correction +N gives at sample p of its stream the
        // disc's sample p - N.
        std::vector<std::uint8_t> bytes;
        const std::int64_t first = sector450 - accurate::kOffsetSearchMargin;
        const std::size_t samples =
            std::size_t{accurate::kOffsetSearchSectors} * accurate::kSamplesPerSector;
        for (std::size_t i = 0; i < samples; ++i) {
            const std::uint32_t s = discSample(disc, first + static_cast<std::int64_t>(i) - offset);
            for (int b = 0; b < 4; ++b)
                bytes.push_back(static_cast<std::uint8_t>(s >> (8 * b)));
        }
        input.windowBytes.emplace_back(track, std::move(bytes));
    }
    return input;
}

// One search as a run makes it: the drive's bytes turned into samples, then
// the offset looked for over every window.
std::optional<int> search(const SearchInput& input) {
    std::vector<accurate::OffsetSearchWindow> windows;
    for (const auto& [track, bytes] : input.windowBytes) {
        accurate::OffsetSearchWindow window;
        window.track = track;
        for (std::size_t i = 0; i < bytes.size() / accurate::kBytesPerSample; ++i)
            window.samples.push_back(accurate::sampleAt(bytes, i));
        windows.push_back(std::move(window));
    }
    return accurate::findReadOffset(windows, input.answer);
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

int readWindows() {
    const std::vector<platform::OpticalDrive> drives = platform::listOpticalDrives();
    if (drives.empty()) {
        std::fputs("velunor-checksum-benchmark: no CD drive\n", stderr);
        return 1;
    }
    const platform::CdDevice device(drives.front());
    const std::optional<platform::DiscToc> toc = device.readToc();
    if (!toc) {
        std::fputs("velunor-checksum-benchmark: no disc\n", stderr);
        return 1;
    }
    std::size_t windows = 0;
    const auto start = Clock::now();
    for (std::size_t i = 0; i < toc->tracks.size() && windows < kMostTracksSearched; ++i) {
        const std::int32_t end =
            i + 1 < toc->tracks.size() ? toc->tracks[i + 1].lsn : toc->leadOutLsn;
        if (toc->tracks[i].format != platform::TrackFormat::Audio ||
            end - toc->tracks[i].lsn <
                static_cast<std::int32_t>(accurate::kOffsetSearchFirstSector +
                                          accurate::kOffsetSearchSectors))
            continue;
        if (!device.readAudioSectors(
                toc->tracks[i].lsn + static_cast<std::int32_t>(accurate::kOffsetSearchFirstSector),
                accurate::kOffsetSearchSectors)) {
            std::fputs("velunor-checksum-benchmark: a window could not be read\n", stderr);
            return 1;
        }
        ++windows;
    }
    std::printf("windows=%zu read=%.6f\n", windows, seconds(Clock::now() - start));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--read-windows")
        return readWindows();
    if (argc < 5) {
        std::fputs("usage: velunor-checksum-benchmark TRACK.wav DISC.bin LENGTHS OFFSET [ROUNDS]\n"
                   "       velunor-checksum-benchmark --read-windows\n",
                   stderr);
        return 2;
    }
    const std::vector<std::uint8_t> wav = readFile(argv[1]);
    const std::vector<std::uint8_t> disc = readFile(argv[2]);
    const std::vector<std::uint32_t> lengths = parseLengths(argv[3]);
    const int offset = std::atoi(argv[4]);
    const int rounds = argc > 5 ? std::max(1, std::atoi(argv[5])) : 20;
    if (wav.size() <= kWavHeaderBytes || disc.empty() || lengths.empty()) {
        std::fputs("velunor-checksum-benchmark: no track, or no disc\n", stderr);
        return 1;
    }
    const auto audio = std::span<const std::uint8_t>(wav).subspan(kWavHeaderBytes);

    // The track is the disc's first, as the extractor would number it.
    accurate::TrackPlace place;
    place.samples = audio.size() / accurate::kBytesPerSample;
    place.firstAudioTrack = true;
    place.lastAudioTrack = lengths.size() == 1;
    constexpr std::size_t kChunk = AKRIP32_CHUNK_SECTORS * accurate::kBytesPerSector;

    // The values are printed so that the work cannot be left out.
    std::uint32_t sink = 0;
    std::uint64_t samples = 0;
    const auto checksumStart = Clock::now();
    for (int round = 0; round < rounds; ++round) {
        accurate::TrackChecksums checksums(place);
        for (std::size_t at = 0; at < audio.size(); at += kChunk)
            checksums.update(audio.subspan(at, std::min(kChunk, audio.size() - at)));
        const accurate::TrackChecksumValues values = checksums.values();
        sink ^= values.crc32 ^ values.accurateRipV1 ^ values.accurateRipV2 ^ values.ctdb;
        samples = values.samplesSeen;
    }
    const double checksumSeconds = seconds(Clock::now() - checksumStart) / rounds;

    const SearchInput input = searchInput(disc, lengths, offset);
    std::optional<int> found;
    const auto searchStart = Clock::now();
    for (int round = 0; round < rounds; ++round)
        found = search(input);
    const double searchSeconds = seconds(Clock::now() - searchStart) / rounds;

    std::printf(
        "checksums=%.6f search=%.6f found=%s state=%zu samples=%llu windows=%zu sums=%08x\n",
        checksumSeconds, searchSeconds, found ? std::to_string(*found).c_str() : "none",
        sizeof(accurate::TrackChecksums), static_cast<unsigned long long>(samples),
        input.windowBytes.size(), sink);
    return 0;
}
