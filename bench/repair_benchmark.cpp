// velunor-repair-benchmark: what a repair from CTDB costs at a run's end,
// against a plain pass over the same audio, on a disc of MINUTES minutes
// written to a file in FOLDER (as a run keeps its tracks in WorkDir):
//
//   velunor-repair-benchmark FOLDER [MINUTES] [ROUNDS]
//
// plain:     the file read once through a track's checksums (CRC-32,
//            AccurateRip v1 and v2, CTDB), as a rip computes them anyway;
// syndromes: the file read once into the disc's column syndromes, npar 8
//            and npar 16, as the repair's first step;
// repair:    with a burst of 30 wrong sectors in the middle, the offset
//            search, the plan (npar 8) and the mended copy written, the
//            steps after the syndromes.
//
// Each figure is the mean of ROUNDS runs (default 3); the page cache holds
// the file after the first, as it holds a run's freshly written tracks.
// Prints one line of seconds and the ratios to the plain pass:
//
//   plain=S syndromes8=S syndromes16=S repair=S ratio8=R ratio16=R repair_ratio=R
#include "accurate/checksums.h"
#include "accurate/ctdb_parity.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace velunor::accurate;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPieceBytes = 256 * std::size_t{kBytesPerSector};

// Feeds the file to `take` a piece at a time.
void readFile(const fs::path& file, const std::function<void(std::span<std::uint8_t>)>& take) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> piece(kPieceBytes);
    while (in) {
        in.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0)
            break;
        take(std::span<std::uint8_t>(piece.data(), got));
    }
}

double secondsOf(int rounds, const std::function<void()>& work) {
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i)
        work();
    return std::chrono::duration<double>(Clock::now() - start).count() / rounds;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: velunor-repair-benchmark FOLDER [MINUTES] [ROUNDS]\n");
        return 2;
    }
    const fs::path folder = argv[1];
    const double minutes = argc > 2 ? std::atof(argv[2]) : 10.0;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    const auto sectors = static_cast<std::uint64_t>(minutes * 60 * 75);
    const std::uint64_t samples = sectors * kSamplesPerSector;

    // The disc: noise, as music is to the syndromes, and a damaged copy.
    const fs::path disc = folder / "disc.raw";
    const fs::path damaged = folder / "damaged.raw";
    const fs::path mended = folder / "mended.raw";
    {
        std::vector<std::uint8_t> audio(samples * kBytesPerSample);
        std::uint64_t x = 88172645463325252ull;
        for (std::size_t i = 0; i < audio.size(); i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            for (std::size_t b = 0; b < 8 && i + b < audio.size(); ++b)
                audio[i + b] = static_cast<std::uint8_t>(x >> (8 * b));
        }
        std::ofstream(disc, std::ios::binary)
            .write(reinterpret_cast<const char*>(audio.data()),
                   static_cast<std::streamsize>(audio.size()));
        const std::uint64_t from = sectors / 2 * kBytesPerSector;
        for (std::uint64_t i = from; i < from + 30 * kBytesPerSector; ++i)
            audio[i] ^= 0x5A;
        std::ofstream(damaged, std::ios::binary)
            .write(reinterpret_cast<const char*>(audio.data()),
                   static_cast<std::streamsize>(audio.size()));
    }

    const double plain = secondsOf(rounds, [&] {
        TrackChecksums sums({samples, true, true});
        readFile(disc, [&](std::span<std::uint8_t> bytes) { sums.update(bytes); });
    });
    const auto syndromesOf = [&](const fs::path& file, int npar) {
        CtdbDiscSyndromes ours(samples, npar);
        readFile(file, [&](std::span<std::uint8_t> bytes) { ours.update(bytes); });
        return ours;
    };
    const double syndromes8 = secondsOf(rounds, [&] { syndromesOf(disc, 8); });
    const double syndromes16 = secondsOf(rounds, [&] { syndromesOf(disc, 16); });

    // The database's side: the original's syndromes and CRC.
    const CtdbDiscSyndromes original = syndromesOf(disc, 8);
    std::vector<std::uint16_t> entry(8 * kCtdbColumns);
    std::vector<std::uint16_t> column(8);
    for (std::uint32_t j = 0; j < kCtdbColumns; ++j) {
        original.columnSyndromes(0, j, column);
        for (int i = 0; i < 8; ++i)
            entry[i * kCtdbColumns + j] = column[i];
    }
    const CtdbDiscSyndromes ours = syndromesOf(damaged, 8);
    bool repaired = false;
    const double repair = secondsOf(rounds, [&] {
        std::vector<std::uint16_t> column0(8);
        for (int i = 0; i < 8; ++i)
            column0[i] = entry[i * kCtdbColumns];
        const auto match = findCtdbOffset(ours, column0);
        const CtdbRepairResult result =
            planCtdbRepair(ours, match ? match->offset : 0, {8, entry, original.crc()}, {});
        repaired = result.plan.has_value();
        if (!result.plan)
            return;
        std::ofstream out(mended, std::ios::binary);
        std::uint64_t at = 0;
        readFile(damaged, [&](std::span<std::uint8_t> bytes) {
            applyCtdbCorrections(bytes, at, result.plan->corrections);
            at += bytes.size() / kBytesPerSample;
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
        });
    });
    std::error_code ignored;
    fs::remove(disc, ignored);
    fs::remove(damaged, ignored);
    fs::remove(mended, ignored);
    if (!repaired) {
        std::fprintf(stderr, "the damaged copy was not repaired\n");
        return 1;
    }
    std::printf("plain=%.3f syndromes8=%.3f syndromes16=%.3f repair=%.3f ratio8=%.2f "
                "ratio16=%.2f repair_ratio=%.2f\n",
                plain, syndromes8, syndromes16, repair, syndromes8 / plain, syndromes16 / plain,
                repair / plain);
    return 0;
}
