// The rip databases' checksums and disc IDs reckoned the plain way, written
// apart from the program's code, so that a test's server can answer what
// the databases would hold for a disc image's audio.
#ifndef VELUNOR_TESTS_PIPELINE_ACCURATE_RECKONING_H
#define VELUNOR_TESTS_PIPELINE_ACCURATE_RECKONING_H

#include "tests/fixtures/disc_image.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace velunor::pipeline::accurate_reckoning {

// What the databases hold for one track, reckoned the plain way: every
// sample weighed by its 1-based place, five sectors (less one sample at the
// start) left out at the disc's ends.
struct Reference {
    std::uint32_t v1 = 0;
    std::uint32_t v2 = 0;
    std::uint32_t ctdb = 0;
    std::uint32_t frame450 = 0;
};

inline std::uint32_t plainCrc32(const std::uint8_t* bytes, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The frame-450 checksum of a track's audio: its sector 450, each sample
// weighed by its 1-based place in the sector.
inline std::uint32_t frame450Of(const std::vector<std::uint8_t>& audio) {
    std::uint32_t sum = 0;
    const std::size_t from = 450 * 588;
    for (std::size_t j = 0; j < 588 && (from + j + 1) * 4 <= audio.size(); ++j) {
        const std::size_t at = (from + j) * 4;
        const std::uint32_t x = audio[at] | audio[at + 1] << 8 | audio[at + 2] << 16 |
                                static_cast<std::uint32_t>(audio[at + 3]) << 24;
        sum += static_cast<std::uint32_t>(j + 1) * x;
    }
    return sum;
}

inline Reference referenceOf(const std::vector<std::uint8_t>& audio, bool first, bool last) {
    const std::size_t n = audio.size() / 4;
    Reference reference;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t m = i + 1;
        if ((first && m < 2940) || (last && m > n - 2940))
            continue;
        const std::uint64_t x = audio[4 * i] | audio[4 * i + 1] << 8 | audio[4 * i + 2] << 16 |
                                std::uint64_t{audio[4 * i + 3]} << 24;
        const std::uint64_t product = m * x;
        reference.v1 += static_cast<std::uint32_t>(product);
        reference.v2 +=
            static_cast<std::uint32_t>(product) + static_cast<std::uint32_t>(product >> 32);
    }
    const std::size_t from = first ? 2940 * 4 : 0;
    const std::size_t to = last ? (n - 2940) * 4 : n * 4;
    reference.ctdb = plainCrc32(audio.data() + from, to - from);
    reference.frame450 = frame450Of(audio);
    return reference;
}

inline std::string le32(std::uint32_t value) {
    std::string bytes;
    for (int shift = 0; shift < 32; shift += 8)
        bytes += static_cast<char>((value >> shift) & 0xFF);
    return bytes;
}

inline std::string hex8(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

// The disc's names in both databases, from its track starts and lead-out.
struct DiscNames {
    std::string dbarPath;
    std::string dbarHeader; // count and the three IDs, as a block begins
    std::string ctdbPath;
};

inline DiscNames namesOf(const fixtures::DiscImage& image) {
    const std::uint32_t tracks = static_cast<std::uint32_t>(image.trackStart.size());
    std::uint32_t id1 = image.leadOut;
    std::uint32_t id2 = image.leadOut * (tracks + 1);
    std::uint32_t digits = 0;
    std::string toc;
    for (std::uint32_t t = 0; t < tracks; ++t) {
        id1 += image.trackStart[t];
        id2 += std::max<std::uint32_t>(image.trackStart[t], 1) * (t + 1);
        for (std::uint32_t s = (image.trackStart[t] + 150) / 75; s > 0; s /= 10)
            digits += s % 10;
        toc += std::to_string(image.trackStart[t]) + ":";
    }
    const std::uint32_t seconds = (image.leadOut + 150) / 75 - (image.trackStart[0] + 150) / 75;
    const std::uint32_t id3 = (digits % 255) << 24 | seconds << 8 | tracks;
    const std::string id1Text = hex8(id1);
    char count[4];
    std::snprintf(count, sizeof count, "%03u", tracks);
    return {std::string("/ar/") + id1Text[7] + "/" + id1Text[6] + "/" + id1Text[5] + "/dBAR-" +
                count + "-" + id1Text + "-" + hex8(id2) + "-" + hex8(id3) + ".bin",
            static_cast<char>(tracks) + le32(id1) + le32(id2) + le32(id3),
            "/ctdb/lookup2.php?version=3&ctdb=1&fuzzy=1&metadata=none&toc=" + toc +
                std::to_string(image.leadOut)};
}

// One record of AccurateRip's drive list: the offset as a little-endian
// 16-bit number, the name "VENDOR - MODEL" in 33 bytes, 34 bytes unused.
inline std::string driveOffsetRecord(const std::string& name, int offset) {
    std::string record;
    record += static_cast<char>(offset & 0xFF);
    record += static_cast<char>((offset >> 8) & 0xFF);
    std::string padded = name.substr(0, 33);
    padded.resize(33, '\0');
    return record + padded + std::string(34, '\0');
}

// Each track's reference, from the image's audio, a track running to the
// next one's start.
inline std::vector<Reference> referencesOf(const fixtures::DiscImage& image) {
    const auto audio = fixtures::readBinSectors(image, 0, image.leadOut);
    const std::size_t tracks = image.trackStart.size();
    std::vector<Reference> references;
    for (std::size_t t = 0; t < tracks; ++t) {
        const std::uint32_t end = t + 1 < tracks ? image.trackStart[t + 1] : image.leadOut;
        references.push_back(
            referenceOf(std::vector<std::uint8_t>(audio.begin() + image.trackStart[t] * 2352,
                                                  audio.begin() + end * 2352),
                        t == 0, t + 1 == tracks));
    }
    return references;
}

// A dBAR file of one pressing that knows every track by its v1 checksum
// with this confidence, and its frame-450 checksum.
inline std::string dbarKnowing(const DiscNames& names, const std::vector<Reference>& references,
                               std::uint8_t confidence) {
    std::string body = names.dbarHeader;
    for (const Reference& r : references)
        body += static_cast<char>(confidence) + le32(r.v1) + le32(r.frame450);
    return body;
}

} // namespace velunor::pipeline::accurate_reckoning

#endif
