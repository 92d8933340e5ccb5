/*
 * Turns a track's length and its files' sizes into progress-bar values with truncating integer
 * arithmetic: the expected sizes E and EE come first, and each bar value divides a current size by
 * one of them.
 */
#include "pipeline/rip_arithmetic.h"

#include "pipeline/conv_batch.h"

#include <algorithm>
#include <limits>

namespace velunor::pipeline {
namespace {

// A zero divisor only arises from a zero track length, which the job driver
// never passes; one keeps the bar at its far end instead of crashing.
std::int64_t atLeastOne(std::int64_t value) {
    return std::max<std::int64_t>(value, 1);
}

// Clamps only to int's range, not to 0..100, so a file past its expected size gives values above
// 100.
int toBarValue(std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

} // namespace

std::int64_t expectedWavHundredth(std::int64_t seconds) {
    // For 60 s: 60 * 180760 / 100 = 108456.
    return seconds * 180760 / 100;
}

int extractionBarValue(Format format, std::int64_t size, std::int64_t E) {
    if (format == Format::Wav)
        return toBarValue(size / atLeastOne(E));
    return toBarValue(size / atLeastOne(E * 3 / 2));
}

int laterReadBarValue(Format format, std::int64_t size, std::int64_t E) {
    // With E = 1000, size 90000 gives 90000 / 1500 = 60 for a compressed format.
    return std::min(extractionBarValue(format, size, E), 99);
}

std::int64_t encoderDivisor(Format format, std::string_view bitRateText) {
    if (format != Format::Mp3)
        return 11;
    const auto rate = bitRateValue(bitRateText);
    // 128 kbit/s gives 1411 / 128 = 11; 2000 gives 0, raised to 1; an unparsed rate gives 1411.
    return atLeastOne(1411 / atLeastOne(rate.value_or(1)));
}

std::int64_t expectedOutputHundredth(std::int64_t seconds, std::int64_t d) {
    // With d = 11: 184760 / 11 = 16796, so 60 s gives 10077.
    return seconds * (184760 / atLeastOne(d)) / 100;
}

std::int64_t expectedOutputHundredth(Format format, std::int64_t seconds,
                                     std::string_view bitRateText) {
    constexpr std::int64_t kWavBytesPerSecond = 176400;
    switch (base::formatRow(format).sizeEstimate) {
    case base::SizeEstimate::None:
        return 0;
    case base::SizeEstimate::WavOverD:
    case base::SizeEstimate::WavOverEleven:
        return expectedOutputHundredth(seconds, encoderDivisor(format, bitRateText));
    case base::SizeEstimate::LosslessShare:
        return seconds * (kWavBytesPerSecond * 70 / 100) / 100;
    case base::SizeEstimate::BitRate:
        // kbit/s * 1000 / 8 bytes a second, and 1 % more for the pages.
        return seconds * (bitRateValue(bitRateText).value_or(0) * 125 * 101 / 100) / 100;
    }
    return 0;
}

int encoderBarValue(std::int64_t size, std::int64_t EE) {
    // A missing output (size -1) truncates to 0, leaving 50; with EE = 1000, 100000 bytes reach
    // 100.
    return toBarValue(size / atLeastOne(EE * 2) + 50);
}

} // namespace velunor::pipeline
