// The byte stream of .NET Framework's legacy System.Random (Knuth's
// subtractive generator) for a seed: the audio of CUETools' published
// checksum examples is NextBytes of Random(2314).
#ifndef VELUNOR_TESTS_ACCURATE_DOTNET_RANDOM_H
#define VELUNOR_TESTS_ACCURATE_DOTNET_RANDOM_H

#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace velunor::accurate::testing {

class DotNetRandom {
  public:
    explicit DotNetRandom(std::int32_t seed) {
        constexpr std::int32_t kSeed = 161803398;
        const std::int32_t subtraction = seed == INT32_MIN ? INT32_MAX : std::abs(seed);
        std::int32_t mj = kSeed - subtraction;
        seeds_[55] = mj;
        std::int32_t mk = 1;
        for (int i = 1; i < 55; ++i) {
            const int ii = (21 * i) % 55;
            seeds_[ii] = mk;
            mk = mj - mk;
            if (mk < 0) {
                mk += INT32_MAX;
            }
            mj = seeds_[ii];
        }
        for (int k = 1; k < 5; ++k) {
            for (int i = 1; i < 56; ++i) {
                seeds_[i] -= seeds_[1 + (i + 30) % 55];
                if (seeds_[i] < 0) {
                    seeds_[i] += INT32_MAX;
                }
            }
        }
    }

    std::vector<std::uint8_t> nextBytes(std::size_t count) {
        std::vector<std::uint8_t> bytes(count);
        for (auto& byte : bytes) {
            byte = static_cast<std::uint8_t>(sample() % 256);
        }
        return bytes;
    }

  private:
    std::int32_t sample() {
        if (++next_ >= 56) {
            next_ = 1;
        }
        if (++nextP_ >= 56) {
            nextP_ = 1;
        }
        std::int32_t value = seeds_[next_] - seeds_[nextP_];
        if (value == INT32_MAX) {
            --value;
        }
        if (value < 0) {
            value += INT32_MAX;
        }
        seeds_[next_] = value;
        return value;
    }

    std::array<std::int32_t, 56> seeds_{};
    int next_ = 0;
    int nextP_ = 21;
};

} // namespace velunor::accurate::testing

#endif
