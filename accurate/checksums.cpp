#include "accurate/checksums.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

namespace velunor::accurate {

namespace {

constexpr std::array<std::uint32_t, 256> makeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        table[i] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = makeCrcTable();

std::uint32_t crcStep(std::uint32_t state, std::uint8_t byte) {
    return kCrcTable[(state ^ byte) & 0xFFu] ^ (state >> 8);
}

} // namespace

void Crc32::update(std::span<const std::uint8_t> bytes) {
    std::uint32_t state = state_;
    for (const std::uint8_t byte : bytes) {
        state = crcStep(state, byte);
    }
    state_ = state;
}

TrackChecksums::TrackChecksums(TrackPlace place) : place_(place) {
    const std::uint64_t n = place.samples;
    // Sample numbers are 1-based. An edge longer than the track leaves an
    // empty range (first > last), which counts nothing.
    arFirst_ = place.firstAudioTrack ? kAccurateRipEdgeSamples : 1;
    arLast_ =
        place.lastAudioTrack ? (n > kAccurateRipEdgeSamples ? n - kAccurateRipEdgeSamples : 0) : n;
    ctdbFirst_ = place.firstAudioTrack ? kCtdbEdgeSamples + 1 : 1;
    ctdbLast_ = place.lastAudioTrack ? (n > kCtdbEdgeSamples ? n - kCtdbEdgeSamples : 0) : n;
}

void TrackChecksums::addSample(std::uint32_t sample) {
    const std::uint64_t m = ++position_;
    if (m >= arFirst_ && m <= arLast_) {
        const std::uint64_t product = m * sample;
        v1_ += static_cast<std::uint32_t>(product);
        v2_ += static_cast<std::uint32_t>(product) + static_cast<std::uint32_t>(product >> 32);
    }
}

void TrackChecksums::update(std::span<const std::uint8_t> bytes) {
    const std::uint64_t totalBytes = place_.samples * kBytesPerSample;
    const std::uint64_t fedBytes = position_ * kBytesPerSample + partialBytes_;
    if (fedBytes >= totalBytes) {
        return;
    }
    bytes = bytes.first(
        static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), totalBytes - fedBytes)));

    crc_.update(bytes);
    // The database's checksum covers whole samples from ctdbFirst_ to
    // ctdbLast_: the bytes of this piece that fall there.
    const std::uint64_t from = (ctdbFirst_ - 1) * kBytesPerSample;
    const std::uint64_t to = ctdbLast_ * kBytesPerSample;
    const std::uint64_t pieceFrom = std::max(from, fedBytes);
    const std::uint64_t pieceTo = std::min(to, fedBytes + bytes.size());
    if (pieceFrom < pieceTo) {
        ctdb_.update(bytes.subspan(static_cast<std::size_t>(pieceFrom - fedBytes),
                                   static_cast<std::size_t>(pieceTo - pieceFrom)));
    }

    std::size_t at = 0;
    if (partialBytes_ > 0) {
        while (partialBytes_ < kBytesPerSample && at < bytes.size()) {
            partial_[partialBytes_++] = bytes[at++];
        }
        if (partialBytes_ < kBytesPerSample) {
            return;
        }
        addSample(sampleAt(partial_, 0));
        partialBytes_ = 0;
    }
    const std::size_t whole = (bytes.size() - at) / kBytesPerSample;
    const auto samples = bytes.subspan(at);
    for (std::size_t i = 0; i < whole; ++i) {
        addSample(sampleAt(samples, i));
    }
    at += whole * kBytesPerSample;
    while (at < bytes.size()) {
        partial_[partialBytes_++] = bytes[at++];
    }
}

TrackChecksumValues TrackChecksums::values() const {
    TrackChecksumValues values;
    values.crc32 = crc_.value();
    values.accurateRipV1 = v1_;
    values.accurateRipV2 = v2_;
    values.ctdb = ctdb_.value();
    values.samplesSeen = position_;
    return values;
}

std::string checksumRecord(const TrackChecksumValues& values) {
    char text[160];
    std::snprintf(text, sizeof text, "crc32=%08x v1=%08x v2=%08x ctdb=%08x samples=%llu",
                  values.crc32, values.accurateRipV1, values.accurateRipV2, values.ctdb,
                  static_cast<unsigned long long>(values.samplesSeen));
    std::string record = text;
    if (values.sectorsReadAgain) {
        record += " reread=" + std::to_string(*values.sectorsReadAgain);
    }
    return record + "\n";
}

std::optional<TrackChecksumValues> parseChecksumRecord(std::string_view text) {
    TrackChecksumValues values;
    unsigned long long samples = 0;
    char rest = 0;
    const std::string line(text);
    // Exactly the five fields, perhaps the count of sectors read again, and
    // a line end, nothing else.
    int used = 0;
    if (std::sscanf(line.c_str(), "crc32=%8x v1=%8x v2=%8x ctdb=%8x samples=%llu%n", &values.crc32,
                    &values.accurateRipV1, &values.accurateRipV2, &values.ctdb, &samples,
                    &used) != 5 ||
        used <= 0 || line.find('\n') + 1 != line.size()) {
        return std::nullopt;
    }
    values.samplesSeen = samples;
    const std::string tail = line.substr(static_cast<std::size_t>(used));
    if (tail == "\n") {
        return values;
    }
    unsigned long reread = 0;
    int tailUsed = 0;
    if (std::sscanf(tail.c_str(), " reread=%lu%c%n", &reread, &rest, &tailUsed) != 2 ||
        rest != '\n' || static_cast<std::size_t>(tailUsed) != tail.size() || tail[1] != 'r' ||
        reread > 0xFFFFFFFFul) {
        return std::nullopt;
    }
    values.sectorsReadAgain = static_cast<std::uint32_t>(reread);
    return values;
}

std::uint32_t frame450Checksum(std::span<const std::uint32_t> sector) {
    std::uint32_t sum = 0;
    const std::size_t n = std::min<std::size_t>(sector.size(), kSamplesPerSector);
    for (std::size_t j = 0; j < n; ++j) {
        sum += static_cast<std::uint32_t>(j + 1) * sector[j];
    }
    return sum;
}

std::vector<int> findFrame450Offsets(std::span<const std::uint32_t> window, std::uint32_t margin,
                                     std::span<const std::uint32_t> wanted) {
    std::vector<int> found;
    if (window.size() < kSamplesPerSector || wanted.empty()) {
        return found;
    }
    // The checksum at one offset follows from the one before in a step:
    // moving the sector by a sample drops the weight of every sample by one
    // (less their plain sum) and adds the new last sample with weight 588.
    const std::size_t last = window.size() - kSamplesPerSector; // the last start searched
    std::uint32_t weighted = frame450Checksum(window.first(kSamplesPerSector));
    std::uint32_t plain = 0;
    for (std::size_t j = 0; j < kSamplesPerSector; ++j) {
        plain += window[j];
    }
    for (std::size_t start = 0;; ++start) {
        if (std::find(wanted.begin(), wanted.end(), weighted) != wanted.end()) {
            found.push_back(static_cast<int>(start) - static_cast<int>(margin));
        }
        if (start == last) {
            break;
        }
        const std::uint32_t incoming = window[start + kSamplesPerSector];
        weighted = weighted - plain + kSamplesPerSector * incoming;
        plain = plain - window[start] + incoming;
    }
    std::stable_sort(found.begin(), found.end(),
                     [](int a, int b) { return std::abs(a) < std::abs(b); });
    return found;
}

} // namespace velunor::accurate
