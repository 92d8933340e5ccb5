#include "pipeline/rip_report.h"

#include "base/texts.h"
#include "platform/text/text_encoding.h"

#include <algorithm>
#include <cstdio>

namespace velunor::pipeline {

namespace {

// The report's words in one language. Sources are UTF-8, as the report is.
struct Words {
    const char* title;
    const char* date;
    const char* drive;
    const char* image;
    const char* offset;
    const char* samples;
    const char* fromImage;
    const char* fromDriveList;
    const char* foundOnDisc;
    const char* unknown;
    const char* discId;
    const char* ctdbToc;
    const char* refused;
    const char* release;
    const char* noRelease;
    const char* track;
    const char* file;
    const char* noFile;
    const char* sectors;
    const char* accurate;
    const char* confidence;
    const char* atPressingOffset;
    const char* notAccurate;
    const char* notInDatabase;
    const char* notReached;
    const char* read;
    const char* readAgain;
    const char* readStraight;
    const char* unreadable;
    const char* cancelled;
    const char* onceAccurateRip;
    const char* onceCtdb;
    const char* twiceAgree;
    const char* readSecurely;
    const char* laterAccurateRip;
    const char* laterCtdb;
    const char* readInPlaces;
    const char* repair;
    const char* repaired;
    const char* samplesIn;
    const char* sectorsConfirmed;
    const char* repairNone;
    const char* reasons[13]; // by RepairReason, Repaired's unused
};

static_assert(static_cast<std::size_t>(RepairReason::Cancelled) + 1 == std::size(Words{}.reasons));

constexpr Words kEnglishWords = {
    "rip report",
    "Date",
    "Drive",
    "Disc image",
    "Read offset correction",
    "samples",
    "none, a disc image is the disc",
    "from AccurateRip's drive list",
    "found on the disc, where its tracks match AccurateRip",
    "unknown, the tracks were read uncorrected",
    "AccurateRip disc ID",
    "CTDB TOC",
    "the answer was refused",
    "MusicBrainz release",
    "none for this disc",
    "Track",
    "File",
    "none",
    "Sectors",
    "accurate",
    "confidence",
    "at pressing offset",
    "not accurate",
    "not in database",
    "not reached",
    "Read",
    "sectors read again",
    "without reading a sector again",
    "could not be read, no file",
    "cancelled, no file",
    "read once, confirmed by AccurateRip",
    "read once, confirmed by CTDB",
    "read twice, the reads agree",
    "sectors re-read securely",
    "confirmed by AccurateRip",
    "confirmed by CTDB",
    "could not be read in places",
    "Repair",
    "repaired",
    "samples in",
    "sectors, confirmed by CTDB",
    "none",
    {
        "",
        "the track needed no mending",
        "not every track of the disc was ripped",
        "the disc holds data besides its audio",
        "what was read could not be read back",
        "the disc is too short to be mended",
        "the rip lines up nowhere with CTDB's disc",
        "the syndromes could not be fetched",
        "the damage is beyond what CTDB can mend",
        "the mended disc does not match CTDB's",
        "the mended track could not be written",
        "a track of the disc could not be read at all",
        "the run was cancelled",
    },
};

constexpr Words kGermanWords = {
    "Auslesebericht",
    "Datum",
    "Laufwerk",
    "CD-Abbild",
    "Leseversatz-Korrektur",
    "Samples",
    "keine, ein CD-Abbild ist die CD selbst",
    "aus der Laufwerksliste von AccurateRip",
    "auf der CD gefunden, wo ihre Titel mit AccurateRip übereinstimmen",
    "unbekannt, die Titel wurden unkorrigiert gelesen",
    "AccurateRip-Kennung",
    "CTDB-Inhaltsverzeichnis",
    "die Antwort wurde verworfen",
    "MusicBrainz-Veröffentlichung",
    "keine zu dieser CD",
    "Titel",
    "Datei",
    "keine",
    "Sektoren",
    "korrekt",
    "Vertrauen",
    "bei Pressungsversatz",
    "nicht korrekt",
    "nicht in der Datenbank",
    "nicht erreicht",
    "Gelesen",
    "Sektoren erneut gelesen",
    "ohne einen Sektor erneut zu lesen",
    "nicht lesbar, keine Datei",
    "abgebrochen, keine Datei",
    "einmal gelesen, von AccurateRip bestätigt",
    "einmal gelesen, von CTDB bestätigt",
    "zweimal gelesen, die Lesungen stimmen überein",
    "Sektoren sicher erneut gelesen",
    "von AccurateRip bestätigt",
    "von CTDB bestätigt",
    "stellenweise nicht lesbar",
    "Reparatur",
    "repariert",
    "Samples in",
    "Sektoren, von CTDB bestätigt",
    "keine",
    {
        "",
        "der Titel musste nicht repariert werden",
        "nicht jeder Titel der CD wurde ausgelesen",
        "die CD enthält außer Audio auch Daten",
        "das Gelesene konnte nicht wieder gelesen werden",
        "die CD ist zu kurz für eine Reparatur",
        "die Auslesung passt an keiner Stelle zur CD von CTDB",
        "die Syndrome konnten nicht geladen werden",
        "der Schaden übersteigt, was CTDB reparieren kann",
        "die reparierte CD stimmt nicht mit der von CTDB überein",
        "der reparierte Titel konnte nicht geschrieben werden",
        "ein Titel der CD konnte gar nicht gelesen werden",
        "die Auslesung wurde abgebrochen",
    },
};

std::string hex8(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

std::string twoDigits(int number) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", number);
    return text;
}

std::string signedSamples(int samples) {
    return (samples > 0 ? "+" : "") + std::to_string(samples);
}

std::string verdictText(const Words& words, const accurate::TrackVerdict& verdict) {
    switch (verdict.verdict) {
    case accurate::Verdict::Accurate: {
        std::string text = std::string(words.accurate) + " (" + words.confidence + " " +
                           std::to_string(verdict.confidence) + ")";
        // Another pressing's offset is never 0; its sign is always shown.
        if (verdict.pressingOffset)
            text += std::string(" ") + words.atPressingOffset + " " +
                    (*verdict.pressingOffset > 0 ? "+" : "") +
                    std::to_string(*verdict.pressingOffset);
        return text;
    }
    case accurate::Verdict::NotAccurate:
        return words.notAccurate;
    case accurate::Verdict::NotInDatabase:
        return words.notInDatabase;
    case accurate::Verdict::NotReached:
        break;
    }
    return words.notReached;
}

std::string offsetText(const Words& words, const ReportFacts& facts) {
    const std::string amount = signedSamples(facts.offset) + " " + words.samples;
    switch (facts.offsetSource) {
    case OffsetSource::Image:
        return words.fromImage;
    case OffsetSource::DriveList:
        return amount + " (" + words.fromDriveList + ")";
    case OffsetSource::FoundOnDisc:
        return amount + " (" + words.foundOnDisc + ")";
    case OffsetSource::Unknown:
        break;
    }
    return words.unknown;
}

std::string proofText(const Words& words, const accurate::HowRead& how) {
    switch (how.proof) {
    case accurate::ReadProof::AccurateRip:
        return words.onceAccurateRip;
    case accurate::ReadProof::Ctdb:
        return words.onceCtdb;
    case accurate::ReadProof::TwoReadsAgree:
    case accurate::ReadProof::SecureReads:
        break;
    }
    std::string text = how.proof == accurate::ReadProof::TwoReadsAgree
                           ? std::string(words.twiceAgree)
                           : std::to_string(how.sectorsReadSecurely) + " " + words.readSecurely;
    if (how.confirmedBy)
        text += std::string(", ") + (*how.confirmedBy == accurate::ReadProof::Ctdb
                                         ? words.laterCtdb
                                         : words.laterAccurateRip);
    return text;
}

std::string repairText(const Words& words, const ReportRepair& repair) {
    if (repair.reason == RepairReason::Repaired)
        return std::string(words.repaired) + ": " + std::to_string(repair.samples) + " " +
               words.samplesIn + " " + std::to_string(repair.sectors) + " " +
               words.sectorsConfirmed + " (" + words.confidence + " " +
               std::to_string(repair.confidence) + ")";
    return std::string(words.repairNone) + ", " +
           words.reasons[static_cast<std::size_t>(repair.reason)];
}

std::string releaseText(const Words& words, const ReportRelease& release) {
    switch (release.end) {
    case LookupEnd::Answered:
        if (release.id.empty())
            return words.noRelease;
        return reportLineText(release.artist) + " \u2013 " + reportLineText(release.title) + " (" +
               reportLineText(release.id) + ")";
    case LookupEnd::Refused:
        return words.refused;
    case LookupEnd::NotReached:
        break;
    }
    return words.notReached;
}

// Characters that break a line or reorder one on screen.
bool breaksTheLine(char32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

std::string reportLineText(std::string_view text) {
    std::string line;
    const auto escape = [&line](const char* form, unsigned value) {
        char escaped[16];
        std::snprintf(escaped, sizeof escaped, form, value);
        line += escaped;
    };
    for (std::size_t kept = 0; !text.empty(); ++kept) {
        if (kept == kMaxReportTextChars) {
            line += "\u2026";
            break;
        }
        const platform::Utf8Character at = platform::decodeUtf8Character(text);
        if (at.length == 0)
            escape("\\x%02X", static_cast<unsigned char>(text[0]));
        else if (!breaksTheLine(at.character))
            line += text.substr(0, at.length);
        else
            escape(at.character < 0x80 ? "\\x%02X" : "\\u%04X",
                   static_cast<unsigned>(at.character));
        text.remove_prefix(std::max<std::size_t>(at.length, 1));
    }
    return line;
}

std::string reportText(const ReportFacts& facts, int language) {
    const Words& words = language == base::kGerman ? kGermanWords : kEnglishWords;
    std::string text = "Velunor " + facts.version + " " + words.title + "\n\n";
    text += std::string(words.date) + ": " + facts.date + "\n";
    text += std::string(facts.image ? words.image : words.drive) + ": " +
            reportLineText(facts.drive) + "\n";
    text += std::string(words.offset) + ": " + offsetText(words, facts) + "\n";
    text += std::string(words.discId) + ": " + facts.accurateRipId;
    if (facts.accurateRipEnd == LookupEnd::Refused) {
        text += std::string(" (") + words.refused + ")";
    }
    text += "\n";
    text += std::string(words.ctdbToc) + ": " + facts.ctdbToc;
    if (facts.ctdbEnd == LookupEnd::Refused) {
        text += std::string(" (") + words.refused + ")";
    }
    text += "\n";
    if (facts.musicBrainz)
        text += std::string(words.release) + ": " + releaseText(words, *facts.musicBrainz) + "\n";

    for (const ReportTrack& track : facts.tracks) {
        text += std::string("\n") + words.track + " " + twoDigits(track.number) + "\n";
        text += std::string("  ") + words.file + ": " +
                (track.fileName.empty() ? words.noFile : reportLineText(track.fileName)) + "\n";
        text += std::string("  ") + words.sectors + ": " + std::to_string(track.sectors) + "\n";
        if (track.checksums) {
            text += "  CRC-32: " + hex8(track.checksums->crc32) + "\n";
            text += "  AccurateRip v1: " + hex8(track.checksums->accurateRipV1) +
                    ", v2: " + hex8(track.checksums->accurateRipV2) + "\n";
        }
        text += "  AccurateRip: " + verdictText(words, track.accurateRip) + "\n";
        text += "  CTDB: " + verdictText(words, track.ctdb) + "\n";
        std::string how;
        if (track.cancelled) {
            how = words.cancelled;
        } else if (track.readInPlaces && track.checksums) {
            how = words.readInPlaces;
        } else if (!track.checksums) {
            how = words.unreadable;
        } else if (track.howRead) {
            how = proofText(words, *track.howRead);
        } else if (track.sectorsReread && *track.sectorsReread > 0) {
            how = std::to_string(*track.sectorsReread) + " " + words.readAgain;
        } else if (track.sectorsReread) {
            how = words.readStraight;
        }
        if (!how.empty()) {
            text += std::string("  ") + words.read + ": " + how + "\n";
        }
        if (track.repair)
            text +=
                std::string("  ") + words.repair + ": " + repairText(words, *track.repair) + "\n";
    }
    return text;
}

} // namespace velunor::pipeline
