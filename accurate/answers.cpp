/*
 * Reads the raw answers of the two rip databases into checked structures and turns them into
 * per-track verdicts. parseAccurateRipAnswer walks fixed-size binary blocks, findDriveOffset scans
 * fixed drive records, and parseCtdbAnswer takes already-parsed XML elements and gets optional
 * repair data through parityOf. Each parser refuses a malformed answer as a whole by setting its
 * fault and emptying what it had read. The verdict functions and knownChecksums read only answers
 * with no fault, and they and frame450Checksums skip entries of zero confidence; verdictOver holds
 * the best-match rule the two verdicts share. findReadOffset compares windows of raw samples
 * against the frame-450 checksums so the tracks can vote on a drive's read offset.
 */
#include "accurate/answers.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace velunor::accurate {

namespace {

// Reads four bytes starting at `at` as a little-endian value; every caller has already checked
// that at + 4 lies within the span. Example: bytes 01 02 03 04 give 0x04030201.
std::uint32_t littleEndian32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
           std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
}

// A block header is one track-count byte followed by the three 32-bit disc IDs: 1 + 3 × 4 = 13
// bytes.
constexpr std::size_t kBlockHeaderBytes = 13;
// Each track entry is one confidence byte, then the 32-bit checksum and the 32-bit frame-450
// checksum: 1 + 4 + 4 = 9 bytes.
constexpr std::size_t kTrackEntryBytes = 9;

// Each drive record starts with a 16-bit little-endian offset, and its name field of
// kDriveNameBytes begins at byte 2; the remaining bytes are never read.
constexpr std::size_t kDriveRecordBytes = 69;
constexpr std::size_t kDriveNameBytes = 33;

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Lower case, blanks trimmed at the ends and runs of them inside made one.
std::string comparable(std::string_view text) {
    std::string result;
    bool pendingBlank = false;
    for (const char c : text) {
        if (isBlank(c)) {
            // A blank seen before any kept character leaves pendingBlank false, so leading blanks
            // vanish. A trailing run sets it, but nothing follows to flush it. Example: "
            // Foo\t\tBar " becomes "foo bar".
            pendingBlank = !result.empty();
            continue;
        }
        if (pendingBlank) {
            result += ' ';
            pendingBlank = false;
        }
        result += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return result;
}

// Parses unsigned decimal (base 10) or hexadecimal (base 16, either letter case) with no sign,
// prefix or blanks; empty text or any other character gives nullopt.
std::optional<std::uint32_t> parseNumber(std::string_view text, int base) {
    // The length cap of 8 hex or 10 decimal digits keeps the 64-bit accumulator from overflowing.
    // The check at the end still refuses decimals above 32 bits, such as "4294967296".
    if (text.empty() || text.size() > (base == 16 ? 8u : 10u)) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        }
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    }
    if (value > 0xFFFFFFFFu) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// Splits the text at runs of blanks and parses each word as hex. One bad word refuses the whole
// list, while text with no words gives an empty list rather than nullopt.
std::optional<std::vector<std::uint32_t>> parseHexList(std::string_view text) {
    std::vector<std::uint32_t> values;
    std::size_t at = 0;
    while (at < text.size()) {
        if (isBlank(text[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && !isBlank(text[end])) {
            ++end;
        }
        const auto value = parseNumber(text.substr(at, end - at), 16);
        if (!value) {
            return std::nullopt;
        }
        values.push_back(*value);
        at = end;
    }
    return values;
}

// Base64 as RFC 4648 writes it, padding and all; nullopt for anything else
// (other letters, blanks, padding inside, a length not a multiple of four).
std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text) {
    const auto valueOf = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t at = 0; at < text.size(); at += 4) {
        // Only the last group may carry padding. An '=' in any earlier group, or in the first two
        // places of the last group, reaches valueOf and fails.
        const bool last = at + 4 == text.size();
        std::size_t padding = 0;
        if (last)
            padding = text[at + 3] != '=' ? 0 : text[at + 2] != '=' ? 1 : 2;
        std::uint32_t group = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            // Padded places enter as zero bits, so the kept bytes still sit at the top of a full
            // 24-bit group.
            const int value = i < 4 - padding ? valueOf(text[at + i]) : 0;
            if (value < 0)
                return std::nullopt;
            group = group << 6 | static_cast<std::uint32_t>(value);
        }
        bytes.push_back(static_cast<std::uint8_t>(group >> 16));
        if (padding < 2)
            bytes.push_back(static_cast<std::uint8_t>(group >> 8));
        if (padding < 1)
            bytes.push_back(static_cast<std::uint8_t>(group));
    }
    return bytes;
}

// Compares through comparable, so letter case and blank runs are ignored on both sides; text
// shorter than the prefix never matches.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           comparable(text.substr(0, prefix.size())) == comparable(prefix);
}

// The syndromes file's address: an absolute http(s) one as it stands, a
// path on the database's own server under the address the look-up asked.
// Blanks and control characters make none: they are no address, and must
// never reach a request line.
std::optional<std::string> parityAddress(std::string_view given, std::string_view ctdbBase) {
    if (given.empty() || std::any_of(given.begin(), given.end(), [](char c) {
            return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F;
        })) {
        return std::nullopt;
    }
    // The database names its own syndromes server, or a path on the server
    // the look-up asked; an answer may not send the client to any other
    // host (nothing tells what a request there would reach).
    if (startsWithNoCase(given, "http://p.cuetools.net/") ||
        startsWithNoCase(given, "https://p.cuetools.net/"))
        return std::string(given);
    // A relative address must be a path with a single leading slash. "//" would begin a reference
    // that names another host, and with no base there is nothing to put the path under.
    if (given.front() != '/' || given.substr(0, 2) == "//" || ctdbBase.empty())
        return std::nullopt;
    // Trailing slashes come off the base, so joining it with a path that starts with '/' leaves
    // exactly one slash between them.
    while (!ctdbBase.empty() && ctdbBase.back() == '/')
        ctdbBase.remove_suffix(1);
    return std::string(ctdbBase) + std::string(given);
}

// What an entry offers for repair; nullopt unless all of it is there and
// fits: an address, the disc CRC, npar within bound, the grid's width, and
// column 0's syndromes, npar of them.
std::optional<CtdbParity> parityOf(const platform::XmlElement& element, std::string_view ctdbBase) {
    const auto text = [&](std::string_view name) { return element.attribute(name); };
    const auto hasParity = text("hasparity");
    const auto idText = text("id");
    const auto crcText = text("crc32");
    const auto nparText = text("npar");
    const auto syndromeText = text("syndrome");
    // The CRC must be exactly eight characters, so a shorter hex text such as "1a2b" is refused
    // even though parseNumber would accept it.
    if (!hasParity || !idText || !crcText || crcText->size() != 8 || !nparText || !syndromeText)
        return std::nullopt;
    // The stride attribute is optional, but when present it must be the decimal 5880, the width
    // that kCtdbStrideWords gives in 16-bit words.
    if (const auto stride = text("stride"); stride && parseNumber(*stride, 10) != 5880u)
        return std::nullopt;
    const auto id = parseNumber(*idText, 10);
    const auto crc = parseNumber(*crcText, 16);
    const auto npar = parseNumber(*nparText, 10);
    const auto address = parityAddress(*hasParity, ctdbBase);
    const auto bytes = decodeBase64(*syndromeText);
    // The syndrome text must decode to exactly two bytes per syndrome. With npar 8 that is 16
    // bytes, written as 24 Base64 characters.
    if (!id || !crc || !npar || *npar == 0 || *npar > kMaxCtdbNpar || !address || !bytes ||
        bytes->size() != 2 * std::size_t{*npar}) {
        return std::nullopt;
    }
    CtdbParity parity{*id, *crc, *npar, *address, {}};
    for (std::size_t at = 0; at < bytes->size(); at += 2)
        parity.syndrome.push_back(static_cast<std::uint16_t>((*bytes)[at] | (*bytes)[at + 1] << 8));
    return parity;
}

// An AccurateRip entry stores one checksum that may be either version, so it matches when it
// equals either of the track's two values.
bool matches(std::uint32_t stored, const TrackChecksumValues& values) {
    return stored == values.accurateRipV1 || stored == values.accurateRipV2;
}

// What one pressing or entry of an answer says of a track.
struct EntryLook {
    bool matches = false;
    std::uint32_t confidence = 0;
};

// The verdict over every pressing or entry: `look` gives nullopt for one
// that holds nothing for the track. The best matching confidence wins.
template <typename Entries, typename Look>
TrackVerdict verdictOver(const Entries& entries, TrackRead read, Look look) {
    bool known = false;
    std::optional<std::uint32_t> best;
    for (const auto& entry : entries) {
        const std::optional<EntryLook> seen = look(entry);
        // An entry that no rip confirms is no entry: it proves nothing,
        // however well it matches (AccurateRip also writes "no entry" as
        // confidence 0 with checksum 0).
        if (!seen || seen->confidence == 0) {
            continue;
        }
        known = true;
        // An Incomplete read never sets best, so a track the database knows comes out NotAccurate
        // however its checksum compares.
        if (read == TrackRead::Whole && seen->matches) {
            // Example: pressings of confidence 3 and 7 that both match give Accurate with
            // confidence 7.
            best = std::max(best.value_or(0), seen->confidence);
        }
    }
    if (best) {
        return {Verdict::Accurate, *best};
    }
    // A known track with no match is NotAccurate. When no entry of nonzero confidence exists,
    // including an empty answer, the track is NotInDatabase.
    return {known ? Verdict::NotAccurate : Verdict::NotInDatabase, 0};
}

} // namespace

// Empty bytes leave the loop at once and give no pressings and no fault, which the verdicts turn
// into NotInDatabase.
AccurateRipAnswer parseAccurateRipAnswer(std::span<const std::uint8_t> bytes,
                                         const AccurateRipDiscId& disc) {
    AccurateRipAnswer answer;
    if (bytes.size() > kMaxAnswerBytes) {
        answer.fault = AnswerFault::TooLarge;
        return answer;
    }
    std::size_t at = 0;
    while (at < bytes.size()) {
        // Each block must at least hold its header, so a tail shorter than 13 bytes means the
        // answer was cut.
        if (bytes.size() - at < kBlockHeaderBytes) {
            answer.fault = AnswerFault::CutShort;
            break;
        }
        const std::size_t count = bytes[at];
        // Every block must repeat this disc's track count and all three IDs. A single block for
        // another disc refuses the whole answer.
        if (static_cast<int>(count) != disc.audioTracks ||
            littleEndian32(bytes, at + 1) != disc.id1 ||
            littleEndian32(bytes, at + 5) != disc.id2 ||
            littleEndian32(bytes, at + 9) != disc.id3) {
            answer.fault = AnswerFault::OtherDisc;
            break;
        }
        at += kBlockHeaderBytes;
        // count is at most 255, so count × 9 cannot overflow, and the check keeps every track read
        // inside the span.
        if (bytes.size() - at < count * kTrackEntryBytes) {
            answer.fault = AnswerFault::CutShort;
            break;
        }
        AccurateRipPressing pressing;
        for (std::size_t track = 0; track < count; ++track, at += kTrackEntryBytes) {
            pressing.tracks.push_back(
                {bytes[at], littleEndian32(bytes, at + 1), littleEndian32(bytes, at + 5)});
        }
        answer.pressings.push_back(std::move(pressing));
    }
    // On any fault, the blocks read before it are dropped, so a partly valid answer can never
    // yield a verdict.
    if (answer.fault != AnswerFault::None) {
        answer.pressings.clear();
    }
    return answer;
}

// The length must be a whole number of records within the size bound; an empty list is refused
// too.
bool isDriveList(std::span<const std::uint8_t> driveList) {
    return !driveList.empty() && driveList.size() <= kMaxAnswerBytes &&
           driveList.size() % kDriveRecordBytes == 0;
}

// Both sides are compared through comparable. Each stored name is split at its first " - " into
// vendor and model, and the first record whose two halves both match wins.
std::optional<int> findDriveOffset(std::span<const std::uint8_t> driveList, std::string_view vendor,
                                   std::string_view model) {
    if (!isDriveList(driveList)) {
        return std::nullopt;
    }
    const std::string wantedVendor = comparable(vendor);
    const std::string wantedModel = comparable(model);
    for (std::size_t at = 0; at < driveList.size(); at += kDriveRecordBytes) {
        const auto field = driveList.subspan(at + 2, kDriveNameBytes);
        // The name ends at its first NUL, or fills all 33 bytes when the field has none.
        const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
        const std::string name(field.begin(), end);
        const std::size_t dash = name.find(" - ");
        if (dash == std::string::npos) {
            continue;
        }
        if (comparable(std::string_view(name).substr(0, dash)) == wantedVendor &&
            comparable(std::string_view(name).substr(dash + 3)) == wantedModel) {
            // The offset is a signed 16-bit little-endian value: bytes 0xFA, 0xFF give 0xFFFA,
            // which is -6.
            const auto raw = static_cast<std::uint16_t>(driveList[at] | driveList[at + 1] << 8);
            return static_cast<std::int16_t>(raw);
        }
    }
    return std::nullopt;
}

// Any depth-1 entry with a missing or unparsable confidence or trackcrcs refuses the whole answer.
// Bad parity data only leaves that one entry's parity empty.
CtdbAnswer parseCtdbAnswer(const std::optional<std::vector<platform::XmlElement>>& document,
                           int audioTracks, std::string_view ctdbBase) {
    CtdbAnswer answer;
    if (!document || document->front().name != "ctdb") {
        answer.fault = AnswerFault::NotTheFormat;
        return answer;
    }
    for (const platform::XmlElement& element : *document) {
        // Only direct children of the root count; an entry nested deeper, or any other element, is
        // passed over.
        if (element.depth != 1 || element.name != "entry")
            continue;
        const auto confidenceText = element.attribute("confidence");
        const auto crcsText = element.attribute("trackcrcs");
        const auto confidence = confidenceText ? parseNumber(*confidenceText, 10) : std::nullopt;
        const auto crcs = crcsText ? parseHexList(*crcsText) : std::nullopt;
        if (!confidence || !crcs) {
            answer.fault = AnswerFault::NotTheFormat;
            answer.entries.clear();
            return answer;
        }
        // A fuzzy look-up also answers discs of other track counts.
        if (static_cast<int>(crcs->size()) == audioTracks)
            answer.entries.push_back({*confidence, *crcs, parityOf(element, ctdbBase),
                                      element.attribute("toc").value_or(std::string())});
    }
    return answer;
}

// The answer must carry no fault. A track index past a pressing's track list means that pressing
// holds nothing for the track.
TrackVerdict accurateRipVerdict(const AccurateRipAnswer* answer, std::size_t track,
                                const TrackChecksumValues& values, TrackRead read) {
    if (answer == nullptr || answer->fault != AnswerFault::None) {
        return {Verdict::NotReached, 0};
    }
    return verdictOver(answer->pressings, read,
                       [&](const AccurateRipPressing& pressing) -> std::optional<EntryLook> {
                           if (track >= pressing.tracks.size()) {
                               return std::nullopt;
                           }
                           const AccurateRipTrackEntry& entry = pressing.tracks[track];
                           return EntryLook{matches(entry.checksum, values), entry.confidence};
                       });
}

// Follows the same rules as accurateRipVerdict, but compares the track's single CTDB checksum with
// each entry's CRC for the track.
TrackVerdict ctdbVerdict(const CtdbAnswer* answer, std::size_t track,
                         const TrackChecksumValues& values, TrackRead read) {
    if (answer == nullptr || answer->fault != AnswerFault::None) {
        return {Verdict::NotReached, 0};
    }
    return verdictOver(
        answer->entries, read, [&](const CtdbEntry& entry) -> std::optional<EntryLook> {
            if (track >= entry.trackCrcs.size()) {
                return std::nullopt;
            }
            return EntryLook{entry.trackCrcs[track] == values.ctdb, entry.confidence};
        });
}

// Uses the same filters as the verdicts: only answers with no fault, and only entries that cover
// the track with nonzero confidence.
KnownChecksums knownChecksums(const AccurateRipAnswer* accurateRip, const CtdbAnswer* ctdb,
                              std::size_t track) {
    KnownChecksums known;
    if (accurateRip && accurateRip->fault == AnswerFault::None) {
        for (const AccurateRipPressing& pressing : accurateRip->pressings) {
            if (track < pressing.tracks.size() && pressing.tracks[track].confidence > 0) {
                known.accurateRip.push_back(pressing.tracks[track].checksum);
            }
        }
    }
    if (ctdb && ctdb->fault == AnswerFault::None) {
        for (const CtdbEntry& entry : ctdb->entries) {
            if (track < entry.trackCrcs.size() && entry.confidence > 0) {
                known.ctdb.push_back(entry.trackCrcs[track]);
            }
        }
    }
    return known;
}

// Reads no fault field. It gathers the frame-450 value of each pressing whose entry for the track
// counts at least one rip.
std::vector<std::uint32_t> frame450Checksums(const AccurateRipAnswer& answer, std::size_t track) {
    std::vector<std::uint32_t> checksums;
    for (const AccurateRipPressing& pressing : answer.pressings) {
        if (track < pressing.tracks.size() && pressing.tracks[track].confidence > 0) {
            checksums.push_back(pressing.tracks[track].frame450);
        }
    }
    return checksums;
}

std::optional<int> findReadOffset(const std::vector<OffsetSearchWindow>& windows,
                                  const AccurateRipAnswer& answer) {
    // How many tracks each offset matches on; a track counts once per
    // offset even where several pressings agree.
    std::vector<std::pair<int, int>> counts;
    // Counts only the windows whose track has frame-450 checksums at all. Windows for tracks the
    // answer lacks neither vote nor raise the number of matches needed.
    std::size_t searched = 0;
    for (const OffsetSearchWindow& window : windows) {
        const std::vector<std::uint32_t> wanted = frame450Checksums(answer, window.track);
        if (wanted.empty()) {
            continue;
        }
        ++searched;
        std::vector<int> offsets = findFrame450Offsets(window.samples, kOffsetSearchMargin, wanted);
        std::sort(offsets.begin(), offsets.end());
        // Sorting and removing duplicates means an offset found twice in one window, for instance
        // by two pressings' checksums, still counts once for that track.
        offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
        for (const int offset : offsets) {
            // A linear search finds the offset's tally, or adds the offset with a first count of
            // 1.
            auto it = std::find_if(counts.begin(), counts.end(),
                                   [offset](const auto& c) { return c.first == offset; });
            if (it == counts.end()) {
                counts.emplace_back(offset, 1);
            } else {
                ++it->second;
            }
        }
    }
    std::optional<int> best;
    int bestCount = 0;
    bool tied = false;
    // A larger count resets tied, and a later offset equal to the current best sets it. Example:
    // tallies 6→2, 0→1, −3→2 end tied, so nothing is returned; 6→2 and 0→1 alone give 6.
    for (const auto& [offset, count] : counts) {
        if (count > bestCount) {
            best = offset;
            bestCount = count;
            tied = false;
        } else if (count == bestCount) {
            tied = true;
        }
    }
    // With two or more searched tracks, the winner must match on at least two, so one chance match
    // in one window cannot decide. With a single searched track, one match is enough.
    const int needed = searched >= 2 ? 2 : 1;
    if (!best || tied || bestCount < needed) {
        return std::nullopt;
    }
    return best;
}

} // namespace velunor::accurate
