/*
 * Parses the drive-list text into DriveConfig values and answers what each drive's timeline holds
 * at a given moment. parseDrives splits the text into items at ';'. parseDrive reads each item's
 * "srN=SHEET" head, and applyOption reads each comma-separated option after it. A malformed item
 * throws BadOption, which parseDrives catches, so that item becomes one error line and the other
 * items still parse. The timeline functions take milliseconds since the session's first open;
 * spinUpLeftMs builds on discPresence.
 */
#include "tests/simdrive/drive_config.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace velunor::simdrive {
namespace {

// Thrown and caught only within this file: parseDrives catches this type alone, so any other
// exception passes out of it.
struct BadOption : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Returns at least one part even for empty text. Empty fields are kept, so "a;;b" gives "a", "",
// "b". The views point into text's storage.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (true) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

// from_chars must consume the whole text, so "", "12x" and "+3" are rejected, as is a value out of
// range. For unsigned types, "-1" is not a number either.
template <typename Number> Number parseNumber(std::string_view text, std::string_view what) {
    Number value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        throw BadOption(std::string(what) + ": '" + std::string(text) + "' is not a number");
    return value;
}

// "FIRST-LAST" with FIRST <= LAST.
SectorRange parseRange(std::string_view text, std::string_view what) {
    // The search starts at 1, so "-5-3" gives -5..3. "3--2" splits into 3 and -2 and then fails as
    // an empty range.
    const auto dash = text.find('-', 1); // a leading '-' is a negative LSN
    if (dash == std::string_view::npos)
        throw BadOption(std::string(what) + ": '" + std::string(text) + "' is not FIRST-LAST");
    SectorRange range{parseNumber<std::int32_t>(text.substr(0, dash), what),
                      parseNumber<std::int32_t>(text.substr(dash + 1), what)};
    if (range.first > range.last)
        throw BadOption(std::string(what) + ": the range " + std::string(text) + " is empty");
    return range;
}

// "A:B" split at its last colon.
std::pair<std::string_view, std::string_view> splitPair(std::string_view text,
                                                        std::string_view what) {
    // The value's own range never holds a colon, so any extra colon ends up in the first part,
    // where parsing it fails.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos)
        throw BadOption(std::string(what) + ": '" + std::string(text) + "' lacks ':'");
    return {text.substr(0, colon), text.substr(colon + 1)};
}

// Only denied and claims-accurate-stream take no '='. "denied=1" falls through to the final else
// and is unknown. Scalar options overwrite an earlier setting, while range options append to their
// list.
void applyOption(DriveConfig& drive, std::string_view option) {
    const auto equals = option.find('=');
    const std::string_view key = option.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view{} : option.substr(equals + 1);
    if (key == "denied" && equals == std::string_view::npos) {
        drive.denied = true;
        return;
    }
    if (key == "claims-accurate-stream" && equals == std::string_view::npos) {
        drive.claimsAccurateStream = true;
        return;
    }
    if (equals == std::string_view::npos)
        throw BadOption("unknown option '" + std::string(option) + "'");
    if (key == "vendor") {
        drive.vendor = value;
    } else if (key == "model") {
        drive.model = value;
    } else if (key == "rev") {
        drive.revision = value;
    } else if (key == "speed") {
        // The negated test also rejects a NaN, which from_chars accepts as "nan".
        const double speed = parseNumber<double>(value, key);
        if (!(speed > 0))
            throw BadOption("speed must be above 0");
        drive.speed = speed;
    } else if (key == "spinup") {
        drive.spinupMs = parseNumber<std::uint32_t>(value, key);
    } else if (key == "slow") {
        const auto [range, ms] = splitPair(value, key);
        drive.slow.push_back({parseRange(range, key), parseNumber<std::uint32_t>(ms, key)});
    } else if (key == "flaky") {
        const auto [range, count] = splitPair(value, key);
        // Checked before the push, so the eighth range is accepted and the ninth is refused. This
        // matches the session file's fixed layout.
        if (drive.flaky.size() == kMaxFlakyRanges)
            throw BadOption("more than " + std::to_string(kMaxFlakyRanges) + " flaky ranges");
        drive.flaky.push_back({parseRange(range, key), parseNumber<std::uint32_t>(count, key)});
    } else if (key == "bad") {
        drive.bad.push_back(parseRange(value, key));
    } else if (key == "jitter") {
        const auto [seed, percent] = splitPair(value, key);
        Jitter jitter{parseNumber<std::uint64_t>(seed, key), parseNumber<double>(percent, key)};
        if (jitter.percent < 0 || jitter.percent > 100)
            throw BadOption("jitter: the share must be 0 to 100");
        drive.jitter = jitter;
    } else if (key == "hang") {
        drive.hang.push_back(parseRange(value, key));
    } else if (key == "stuck") {
        const auto [range, seconds] = splitPair(value, key);
        drive.stuck.push_back({parseRange(range, key), parseNumber<std::uint32_t>(seconds, key)});
    } else if (key == "corrupt") {
        const auto [range, seed] = splitPair(value, key);
        drive.corrupt.push_back({parseRange(range, key), parseNumber<std::uint64_t>(seed, key)});
    } else if (key == "misprint") {
        const auto [range, seed] = splitPair(value, key);
        drive.misprint.push_back({parseRange(range, key), parseNumber<std::uint64_t>(seed, key)});
    } else if (key == "cache") {
        drive.cacheSectors = parseNumber<std::uint32_t>(value, key);
    } else if (key == "offset") {
        drive.readOffset = parseNumber<std::int32_t>(value, key);
    } else if (key == "eject") {
        drive.ejectMs = parseNumber<std::uint32_t>(value, key);
    } else if (key == "insert") {
        drive.insertMs = parseNumber<std::uint32_t>(value, key);
    } else if (key == "host") {
        // Each of the four parts must be a non-negative integer. An empty part, as in "1::0:0",
        // fails in parseNumber.
        const auto parts = split(value, ':');
        if (parts.size() != 4)
            throw BadOption("host: '" + std::string(value) + "' is not H:C:T:L");
        std::array<int, 4> address{};
        for (std::size_t i = 0; i < 4; ++i) {
            address[i] = parseNumber<int>(parts[i], key);
            if (address[i] < 0)
                throw BadOption("host: '" + std::string(value) + "' has a negative part");
        }
        drive.host = address;
    } else if (key == "appear") {
        drive.appearMs = parseNumber<std::uint32_t>(value, key);
    } else if (key == "vanish") {
        drive.vanishMs = parseNumber<std::uint32_t>(value, key);
    } else {
        throw BadOption("unknown option '" + std::string(key) + "'");
    }
}

// The head must start with "sr", so an '=' in it sits at index 2 or later and equals - 2 cannot
// wrap. "sr=x" leaves an empty number and is rejected.
DriveConfig parseDrive(std::string_view item) {
    const auto parts = split(item, ',');
    const std::string_view head = parts.front();
    const auto equals = head.find('=');
    if (equals == std::string_view::npos || !head.starts_with("sr"))
        throw BadOption("'" + std::string(head) + "' is not srN=SHEET");
    DriveConfig drive;
    drive.index = parseNumber<int>(head.substr(2, equals - 2), "device number");
    if (drive.index < 0)
        throw BadOption("device numbers start at 0");
    // May be empty, which gives a drive without a disc.
    drive.sheet = head.substr(equals + 1);
    for (std::size_t i = 1; i < parts.size(); ++i)
        applyOption(drive, parts[i]);
    return drive;
}

} // namespace

ParsedDrives parseDrives(std::string_view text) {
    ParsedDrives parsed;
    for (const std::string_view item : split(text, ';')) {
        // Skips blank items, such as the one after a trailing ';'.
        if (item.empty())
            continue;
        try {
            DriveConfig drive = parseDrive(item);
            // The first item with a given index wins, and each later item with that index becomes
            // an error. The limit is checked after this, so a duplicate is reported as a duplicate
            // even when the list is full.
            const bool taken =
                std::any_of(parsed.drives.begin(), parsed.drives.end(),
                            [&](const DriveConfig& other) { return other.index == drive.index; });
            if (taken)
                throw BadOption(drive.deviceName() + " is described twice");
            if (parsed.drives.size() == kMaxDrives)
                throw BadOption("more than " + std::to_string(kMaxDrives) + " drives");
            parsed.drives.push_back(std::move(drive));
        } catch (const BadOption& error) {
            parsed.errors.push_back(std::string(item) + ": " + error.what());
        }
    }
    return parsed;
}

std::string withAbsoluteSheets(std::string_view text, const std::string& folder) {
    std::string result;
    bool first = true;
    // Empty items and their separators are kept, so the item count does not change.
    for (const std::string_view item : split(text, ';')) {
        if (!first)
            result += ';';
        first = false;
        const auto equals = item.find('=');
        const auto sheetEnd = item.find(',');
        // The sheet is relative when it is non-empty and does not start with '/'. With folder
        // "/t", "sr0=a.cue,speed=4" becomes "sr0=/t/a.cue,speed=4". Items without '=' pass through
        // unchanged.
        const bool relative = equals != std::string_view::npos && equals + 1 < item.size() &&
                              equals + 1 != sheetEnd && item[equals + 1] != '/';
        if (!relative) {
            result += item;
            continue;
        }
        result += item.substr(0, equals + 1);
        result += folder;
        result += '/';
        result += item.substr(equals + 1);
    }
    return result;
}

DiscPresence discPresence(const DriveConfig& drive, std::optional<std::int64_t> elapsedMs) {
    // With no sheet, eject= and insert= are ignored.
    if (drive.sheet.empty())
        return {};
    // A drive that is to receive its disc starts empty unless the disc is
    // to leave first.
    DiscPresence presence{!drive.insertMs || (drive.ejectMs && *drive.ejectMs < *drive.insertMs),
                          0};
    if (!elapsedMs)
        return presence;
    struct Event {
        std::uint32_t at;
        bool present;
    };
    std::vector<Event> events;
    if (drive.ejectMs)
        events.push_back({*drive.ejectMs, false});
    if (drive.insertMs)
        events.push_back({*drive.insertMs, true});
    // Events apply in time order, and one that falls exactly at elapsedMs counts. With eject=1000
    // and insert=3000 the disc starts present: at 1500 it is absent with 1 event, and at 3000 it
    // is present with 2 events.
    std::sort(events.begin(), events.end(),
              [](const Event& a, const Event& b) { return a.at < b.at; });
    for (const Event& event : events) {
        // The list is sorted, so no later event can be due either.
        if (*elapsedMs < static_cast<std::int64_t>(event.at))
            break;
        presence.present = event.present;
        ++presence.events;
    }
    return presence;
}

bool driveAttached(const DriveConfig& drive, std::optional<std::int64_t> elapsedMs) {
    // Before any open, only a drive without appear= is plugged in; vanish= is not consulted then.
    if (!elapsedMs)
        return !drive.appearMs;
    // With appear=500 and vanish=2000, the drive is attached from 500 through 1999.
    const bool appeared =
        !drive.appearMs || *elapsedMs >= static_cast<std::int64_t>(*drive.appearMs);
    const bool vanished =
        drive.vanishMs && *elapsedMs >= static_cast<std::int64_t>(*drive.vanishMs);
    return appeared && !vanished;
}

std::int64_t spinUpLeftMs(const DriveConfig& drive, std::optional<std::int64_t> elapsedMs) {
    if (drive.spinupMs == 0 || !elapsedMs)
        return 0;
    const DiscPresence presence = discPresence(drive, elapsedMs);
    if (!presence.present)
        return 0;
    // A disc in after an event came with the insert; one in without any
    // event has been there since the first open.
    const std::int64_t arrival = presence.events > 0 && drive.insertMs ? *drive.insertMs : 0;
    // Clamped so that a disc that has finished spinning up gives 0, not a negative time.
    return std::max<std::int64_t>(0, arrival + drive.spinupMs - *elapsedMs);
}

RetriedWait srDriverRetries(std::int64_t leftMs) {
    RetriedWait wait;
    // Adds one 2 s wait per try while the waits so far fall short of leftMs. For leftMs 4500 it
    // waits 6000 and is ready. For 25000 all ten tries give 20000, and it is not ready. For leftMs
    // 0 or less it waits 0 and is ready.
    for (int retry = 0; retry < kBecomingReadyRetries && leftMs > wait.waitMs; ++retry)
        wait.waitMs += kBecomingReadyRetryMs;
    wait.ready = leftMs <= wait.waitMs;
    return wait;
}

} // namespace velunor::simdrive
