/*
 * Computes the per-track checksums a rip is checked against, and writes and reads them as text
 * lines. TrackChecksums takes a track's audio in pieces of any size. It feeds every byte to a
 * running CRC, the bytes of the CTDB range to a second CRC, and each whole sample, rebuilt across
 * piece boundaries, to the two AccurateRip sums; values() reads them all at any point.
 * checksumRecord with parseChecksumRecord, and knownChecksumsLine with parseKnownChecksums, write
 * and strictly re-read a track's values and its database checksums, which confirmedBy compares.
 * frame450Checksum and findFrame450Offsets compute the sector-450 checksum, the latter at every
 * shift of a window by a rolling update.
 */
#include "accurate/checksums.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace velunor::accurate {

namespace {

// Each slot holds what eight right-shift steps make of its byte value, with the constant xored in
// whenever the low bit is set, so crcStep advances a whole byte with one lookup.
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

// Built at compile time, since makeCrcTable is constexpr.
constexpr std::array<std::uint32_t, 256> kCrcTable = makeCrcTable();

// The low byte of state xor input picks the table slot, while the rest of the state shifts down by
// eight bits.
std::uint32_t crcStep(std::uint32_t state, std::uint8_t byte) {
    return kCrcTable[(state ^ byte) & 0xFFu] ^ (state >> 8);
}

} // namespace

// Works on a local copy of state_ and writes it back. Because each byte is folded in turn, calls
// over consecutive pieces end in the same state as one call over all of them.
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
    // CTDB's range on a first track begins one sample after kCtdbEdgeSamples, whereas
    // AccurateRip's begins at kAccurateRipEdgeSamples itself. A track that is neither first nor
    // last counts every sample from 1 to n.
    ctdbFirst_ = place.firstAudioTrack ? kCtdbEdgeSamples + 1 : 1;
    ctdbLast_ = place.lastAudioTrack ? (n > kCtdbEdgeSamples ? n - kCtdbEdgeSamples : 0) : n;
}

void TrackChecksums::addSample(std::uint32_t sample) {
    // position_ advances before the range test, so it counts every sample fed, in range or not,
    // and m is the 1-based sample number.
    const std::uint64_t m = ++position_;
    if (m >= arFirst_ && m <= arLast_) {
        // The 64-bit product keeps the high half. v1 sums only its low 32 bits, while v2 also adds
        // the high 32 bits, and both wrap. Example: m = 3 and sample 0x80000000 give 0x180000000,
        // adding 0x80000000 to v1 and 0x80000001 to v2.
        const std::uint64_t product = m * sample;
        v1_ += static_cast<std::uint32_t>(product);
        v2_ += static_cast<std::uint32_t>(product) + static_cast<std::uint32_t>(product >> 32);
    }
}

void TrackChecksums::update(std::span<const std::uint8_t> bytes) {
    // fedBytes counts every byte taken so far: whole samples plus those waiting in partial_. Bytes
    // beyond the track's length are cut off, and once the track is full, further calls do nothing.
    const std::uint64_t totalBytes = place_.samples * kBytesPerSample;
    const std::uint64_t fedBytes = position_ * kBytesPerSample + partialBytes_;
    if (fedBytes >= totalBytes) {
        return;
    }
    bytes = bytes.first(
        static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), totalBytes - fedBytes)));

    // The plain CRC covers every byte of the track, edges included.
    crc_.update(bytes);
    // The database's checksum covers whole samples from ctdbFirst_ to
    // ctdbLast_: the bytes of this piece that fall there.
    const std::uint64_t from = (ctdbFirst_ - 1) * kBytesPerSample;
    const std::uint64_t to = ctdbLast_ * kBytesPerSample;
    // The piece spans fedBytes to fedBytes + size, and intersecting that with [from, to) gives the
    // slice to feed. Example: with from 100 and to past the piece, a 64-byte piece at fedBytes 80
    // feeds its bytes 20 to 63.
    const std::uint64_t pieceFrom = std::max(from, fedBytes);
    const std::uint64_t pieceTo = std::min(to, fedBytes + bytes.size());
    if (pieceFrom < pieceTo) {
        ctdb_.update(bytes.subspan(static_cast<std::size_t>(pieceFrom - fedBytes),
                                   static_cast<std::size_t>(pieceTo - pieceFrom)));
    }

    std::size_t at = 0;
    // A sample split across pieces is completed first, from the front of this piece. If the piece
    // is too short to complete it, the bytes wait for the next call.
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
    // Whole samples are read straight from the piece, and any remainder shorter than a sample is
    // copied into partial_ for the next call.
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

// Reads the current state without finishing anything, so it may be called mid-track. samplesSeen
// counts whole samples only, not bytes waiting in partial_.
TrackChecksumValues TrackChecksums::values() const {
    TrackChecksumValues values;
    values.crc32 = crc_.value();
    values.accurateRipV1 = v1_;
    values.accurateRipV2 = v2_;
    values.ctdb = ctdb_.value();
    values.samplesSeen = position_;
    return values;
}

namespace {

// TwoReadsAgree maps to "twice". SecureReads, and any value not listed in the switch, falls
// through to "secure".
std::string proofName(ReadProof proof) {
    switch (proof) {
    case ReadProof::AccurateRip:
        return "accuraterip";
    case ReadProof::Ctdb:
        return "ctdb";
    case ReadProof::TwoReadsAgree:
        return "twice";
    case ReadProof::SecureReads:
        break;
    }
    return "secure";
}

// "accuraterip", "ctdb", "twice" or "secure:N", the last two followed by
// "+accuraterip" or "+ctdb" when a database holds what the reads gave.
std::string howReadText(const HowRead& how) {
    std::string text = proofName(how.proof);
    if (how.proof == ReadProof::SecureReads)
        text += ":" + std::to_string(how.sectorsReadSecurely);
    if (how.confirmedBy)
        text += "+" + proofName(*how.confirmedBy);
    return text;
}

// A whole decimal number that fits 32 bits, digits only.
std::optional<std::uint32_t> parseCount(std::string_view text) {
    // The ten-digit limit keeps stoull within 64 bits, so the later comparison is what refuses
    // values such as 4294967296.
    if (text.empty() || text.size() > 10 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const unsigned long long value = std::stoull(std::string(text));
    if (value > 0xFFFFFFFFull)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// Splits at the first '+'. The left side must be twice or secure with no confirmation of its own,
// and the right side a plain accuraterip or ctdb. Example: "secure:12+ctdb" gives SecureReads with
// 12 sectors, confirmed by Ctdb; "accuraterip+ctdb" and "twice+ctdb+ctdb" are refused.
std::optional<HowRead> parseHowRead(std::string_view text) {
    if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
        auto how = parseHowRead(text.substr(0, plus));
        const auto by = parseHowRead(text.substr(plus + 1));
        if (!how || !by || how->confirmedBy || by->confirmedBy ||
            (how->proof != ReadProof::TwoReadsAgree && how->proof != ReadProof::SecureReads) ||
            (by->proof != ReadProof::AccurateRip && by->proof != ReadProof::Ctdb))
            return std::nullopt;
        how->confirmedBy = by->proof;
        return how;
    }
    if (text == "accuraterip")
        return HowRead{ReadProof::AccurateRip, 0, std::nullopt};
    if (text == "ctdb")
        return HowRead{ReadProof::Ctdb, 0, std::nullopt};
    if (text == "twice")
        return HowRead{ReadProof::TwoReadsAgree, 0, std::nullopt};
    constexpr std::string_view kSecure = "secure:";
    // "secure:" followed by anything parseCount refuses, "secure:" alone included, falls through
    // to nullopt.
    if (text.starts_with(kSecure))
        if (const auto count = parseCount(text.substr(kSecure.size())))
            return HowRead{ReadProof::SecureReads, *count, std::nullopt};
    return std::nullopt;
}

// Hexadecimal numbers separated by commas, each of at most eight digits.
std::optional<std::vector<std::uint32_t>> parseHexList(std::string_view text) {
    std::vector<std::uint32_t> values;
    // Empty text gives an empty list, which matches what hexList writes for no values. An empty
    // item or a trailing comma is refused.
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        if (item.empty() || item.size() > 8 || !std::all_of(item.begin(), item.end(), [](char c) {
                return std::isxdigit(static_cast<unsigned char>(c));
            }))
            return std::nullopt;
        values.push_back(static_cast<std::uint32_t>(std::stoul(std::string(item), nullptr, 16)));
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
        if (text.empty())
            return std::nullopt;
    }
    return values;
}

// Each value is written as eight lowercase hex digits, separated by commas with none before the
// first. The 16-byte buffer holds a comma, eight digits and the terminator.
std::string hexList(const std::vector<std::uint32_t>& values) {
    std::string text;
    for (const std::uint32_t value : values) {
        char item[16];
        std::snprintf(item, sizeof item, "%s%08x", text.empty() ? "" : ",", value);
        text += item;
    }
    return text;
}

} // namespace

// The five fixed fields come first in a set order, then reread and read only when present. The
// record always ends in one newline, which is the shape parseChecksumRecord demands.
std::string checksumRecord(const TrackChecksumValues& values) {
    char text[160];
    std::snprintf(text, sizeof text, "crc32=%08x v1=%08x v2=%08x ctdb=%08x samples=%llu",
                  values.crc32, values.accurateRipV1, values.accurateRipV2, values.ctdb,
                  static_cast<unsigned long long>(values.samplesSeen));
    std::string record = text;
    if (values.sectorsReadAgain) {
        record += " reread=" + std::to_string(*values.sectorsReadAgain);
    }
    if (values.howRead) {
        record += " read=" + howReadText(*values.howRead);
    }
    return record + "\n";
}

std::optional<TrackChecksumValues> parseChecksumRecord(std::string_view text) {
    TrackChecksumValues values;
    unsigned long long samples = 0;
    const std::string line(text);
    // Exactly the five fields, perhaps how the track was read, and a line
    // end, nothing else.
    int used = 0;
    // %8x caps each field at eight hex digits, and %n records where the fixed part ends. The
    // newline test requires the first newline to be the last character, which also refuses text
    // that has none.
    if (std::sscanf(line.c_str(), "crc32=%8x v1=%8x v2=%8x ctdb=%8x samples=%llu%n", &values.crc32,
                    &values.accurateRipV1, &values.accurateRipV2, &values.ctdb, &samples,
                    &used) != 5 ||
        used <= 0 || line.find('\n') + 1 != line.size()) {
        return std::nullopt;
    }
    values.samplesSeen = samples;
    // The optional fields, each once, each after a single blank.
    std::string_view tail(line);
    // tail is whatever follows the fixed fields, without the closing newline.
    tail = tail.substr(static_cast<std::size_t>(used), tail.size() - used - 1);
    while (!tail.empty()) {
        // Each optional field needs exactly one blank before it and must not start with a blank. A
        // double blank, a lone trailing blank or a repeated field name refuses the record.
        if (tail.front() != ' ' || tail.size() < 2 || tail[1] == ' ') {
            return std::nullopt;
        }
        tail.remove_prefix(1);
        const std::size_t blank = tail.find(' ');
        const std::string_view field = tail.substr(0, blank);
        tail = blank == std::string_view::npos ? std::string_view() : tail.substr(blank);
        if (field.starts_with("reread=") && !values.sectorsReadAgain) {
            values.sectorsReadAgain = parseCount(field.substr(7));
            if (!values.sectorsReadAgain) {
                return std::nullopt;
            }
        } else if (field.starts_with("read=") && !values.howRead) {
            values.howRead = parseHowRead(field.substr(5));
            if (!values.howRead) {
                return std::nullopt;
            }
        } else {
            return std::nullopt;
        }
    }
    return values;
}

// Example: track 3 with AccurateRip checksums 0x1a and 0x2b and no CTDB ones gives "3
// ar=0000001a,0000002b ctdb=" and a newline.
std::string knownChecksumsLine(int trackNumber, const KnownChecksums& known) {
    return std::to_string(trackNumber) + " ar=" + hexList(known.accurateRip) +
           " ctdb=" + hexList(known.ctdb) + "\n";
}

// Takes the first line that starts with the track's prefix; "1 ar=" does not match a line for
// track 11, whose second character is a digit. A malformed matching line, or no matching line,
// gives empty lists without looking further.
KnownChecksums parseKnownChecksums(std::string_view text, int trackNumber) {
    const std::string prefix = std::to_string(trackNumber) + " ar=";
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.starts_with(prefix)) {
            continue;
        }
        const std::string_view rest = line.substr(prefix.size());
        const std::size_t ctdbAt = rest.find(" ctdb=");
        if (ctdbAt == std::string_view::npos) {
            return {};
        }
        const auto accurateRip = parseHexList(rest.substr(0, ctdbAt));
        const auto ctdb = parseHexList(rest.substr(ctdbAt + 6));
        if (!accurateRip || !ctdb) {
            return {};
        }
        return {*accurateRip, *ctdb};
    }
    return {};
}

// AccurateRip is checked first, so when both databases hold the read, the result is AccurateRip.
std::optional<ReadProof> confirmedBy(const KnownChecksums& known,
                                     const TrackChecksumValues& values) {
    for (const std::uint32_t stored : known.accurateRip) {
        if (stored == values.accurateRipV1 || stored == values.accurateRipV2) {
            return ReadProof::AccurateRip;
        }
    }
    for (const std::uint32_t stored : known.ctdb) {
        if (stored == values.ctdb) {
            return ReadProof::Ctdb;
        }
    }
    return std::nullopt;
}

// Weights sample j by j + 1 and wraps at 32 bits. A sector shorter than kSamplesPerSector sums
// only what it has, and longer input is cut at that length.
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
    // A window shorter than one sector has no start to test.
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
            // Start s corresponds to offset s − margin, so the start at s = margin is offset 0.
            found.push_back(static_cast<int>(start) - static_cast<int>(margin));
        }
        if (start == last) {
            break;
        }
        const std::uint32_t incoming = window[start + kSamplesPerSector];
        // Unsigned wraparound in these steps matches the wrapping in frame450Checksum, so each
        // rolled value equals a fresh computation at that start.
        weighted = weighted - plain + kSamplesPerSector * incoming;
        plain = plain - window[start] + incoming;
    }
    // The stable sort orders offsets by distance from zero and keeps equal distances, such as −3
    // and 3, in the order the window gave them.
    std::stable_sort(found.begin(), found.end(),
                     [](int a, int b) { return std::abs(a) < std::abs(b); });
    return found;
}

} // namespace velunor::accurate
