/*
 * Derives each database's name for a disc from its table of contents alone. The FreeDB ID packs
 * the digit sums of each track's start second, the playing time in seconds and the track count
 * into one word. The AccurateRip IDs sum the audio tracks' starts, plain and weighted by track
 * number, closing both sums with the lead-out. The text, path and CUETools TOC forms are formatted
 * from these values.
 */
#include "accurate/disc_ids.h"

#include <algorithm>
#include <cstdio>

namespace velunor::accurate {

namespace {

// FreeDB counts in whole seconds from the disc's very start, two seconds of
// lead-in before LSN 0.
std::uint32_t freedbSeconds(std::uint32_t lsn) {
    // LSN 0 lies 150 frames after the disc's start, at 75 frames a second: LSN 22365 gives 22515 /
    // 75 = 300 seconds, the fraction dropped.
    return (lsn + 150) / 75;
}

std::uint32_t digitSum(std::uint32_t value) {
    std::uint32_t sum = 0;
    for (; value > 0; value /= 10) {
        sum += value % 10;
    }
    return sum;
}

std::string hex8(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

} // namespace

std::uint32_t freedbDiscId(const DiscToc& toc) {
    if (toc.tracks.empty()) {
        return 0;
    }
    std::uint32_t n = 0;
    for (const TocTrack& track : toc.tracks) {
        n += digitSum(freedbSeconds(track.start));
    }
    const std::uint32_t length =
        freedbSeconds(toc.leadOut) - freedbSeconds(toc.tracks.front().start);
    // The digit sum is reduced modulo 255 to fit the top byte, the length is cut to 16 bits, and
    // the track count to its low byte.
    return (n % 0xFF) << 24 | (length & 0xFFFFu) << 8 |
           static_cast<std::uint32_t>(toc.tracks.size() & 0xFFu);
}

AccurateRipDiscId accurateRipDiscId(const DiscToc& toc) {
    AccurateRipDiscId id;
    std::uint32_t number = 0;
    for (const TocTrack& track : toc.tracks) {
        if (!track.audio) {
            continue;
        }
        ++number;
        id.id1 += track.start;
        // The first audio track at LSN 0 still counts, as 1 times its number, since the start is
        // raised to at least 1.
        id.id2 += std::max<std::uint32_t>(track.start, 1) * number;
    }
    id.audioTracks = static_cast<int>(number);
    id.id1 += toc.leadOut;
    // The lead-out is weighted as if it were one more track after the last audio one.
    id.id2 += toc.leadOut * (number + 1);
    id.id3 = freedbDiscId(toc);
    return id;
}

std::string accurateRipIdText(const AccurateRipDiscId& id) {
    char count[8];
    std::snprintf(count, sizeof count, "%03d", std::clamp(id.audioTracks, 0, 999));
    return std::string(count) + "-" + hex8(id.id1) + "-" + hex8(id.id2) + "-" + hex8(id.id3);
}

std::string accurateRipPath(const AccurateRipDiscId& id) {
    const std::string id1 = hex8(id.id1);
    std::string path;
    // The path's three directory names are the last three hex digits of id1, last first: 0000f21c
    // gives "c/1/2/".
    for (const int digit : {7, 6, 5}) {
        path += id1[static_cast<std::size_t>(digit)];
        path += '/';
    }
    return path + "dBAR-" + accurateRipIdText(id) + ".bin";
}

std::string ctdbToc(const DiscToc& toc) {
    std::string text;
    for (const TocTrack& track : toc.tracks) {
        if (!track.audio) {
            text += '-';
        }
        text += std::to_string(track.start);
        text += ':';
    }
    return text + std::to_string(toc.leadOut);
}

} // namespace velunor::accurate
