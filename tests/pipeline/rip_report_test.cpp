// Velunor.log's text: the fixed words people and scripts look for, in
// English and German, for every verdict and every source of the offset.
#include "base/texts.h"
#include "pipeline/rip_report.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace velunor::pipeline {
namespace {

// Builds the run the tests below start from: three tracks that cover the main verdicts. Track 1 is
// accurate in both databases with nothing read again, track 2 is not accurate with 17 sectors read
// again, and track 3 has no checksums and no file. Each test copies it and changes one or two
// fields, so the exact English text expected below depends on every value set here.
ReportFacts aRun() {
    ReportFacts facts;
    facts.version = "0.1.0";
    facts.date = "2026-12-13 16:48";
    facts.drive = "PLEXTOR DVDR PX-716A";
    facts.offsetSource = OffsetSource::DriveList;
    // With OffsetSource::DriveList the sign is written out, so 30 shows as "+30 samples".
    facts.offset = 30;
    facts.accurateRipId = "003-00012345-00abcdef-1a0b0c03";
    facts.ctdbToc = "0:1000:2000:3000";
    facts.accurateRipEnd = LookupEnd::Answered;
    facts.ctdbEnd = LookupEnd::Answered;

    // Tracks 1 and 2 share these sums. They print as eight uppercase hex digits with leading zeros
    // kept, so 0x0000ABCD shows as "0000ABCD".
    accurate::TrackChecksumValues sums;
    sums.crc32 = 0x1A2B3C4D;
    sums.accurateRipV1 = 0xDEADBEEF;
    sums.accurateRipV2 = 0x0000ABCD;
    // The seventh field decides the Read line: 0 gives "without reading a sector again" and 17
    // gives "17 sectors read again". Track 3's nullopt there, with no checksums, gives "could not
    // be read, no file" and drops its CRC-32 and AccurateRip v1 lines.
    facts.tracks = {
        {1,
         "Track01.wav",
         1000,
         sums,
         {accurate::Verdict::Accurate, 12},
         {accurate::Verdict::Accurate, 40},
         0,
         false,
         std::nullopt},
        {2,
         "Track02[1].wav",
         1000,
         sums,
         {accurate::Verdict::NotAccurate, 0},
         {accurate::Verdict::NotInDatabase, 0},
         17,
         false,
         std::nullopt},
        {3,
         "",
         1000,
         std::nullopt,
         {accurate::Verdict::NotInDatabase, 0},
         {accurate::Verdict::NotReached, 0},
         std::nullopt,
         false,
         std::nullopt},
    };
    return facts;
}

// The whole text is compared exactly, so any change to wording, order or blank lines in the report
// fails here. No MusicBrainz line appears because aRun leaves that field unset.
TEST(RipReportTest, AnEnglishReportNamesEverythingInItsFixedWords) {
    EXPECT_EQ(reportText(aRun(), base::kEnglish),
              "Velunor 0.1.0 rip report\n"
              "\n"
              "Date: 2026-12-13 16:48\n"
              "Drive: PLEXTOR DVDR PX-716A\n"
              "Read offset correction: +30 samples (from AccurateRip's drive list)\n"
              "AccurateRip disc ID: 003-00012345-00abcdef-1a0b0c03\n"
              "CTDB TOC: 0:1000:2000:3000\n"
              "\n"
              "Track 01\n"
              "  File: Track01.wav\n"
              "  Sectors: 1000\n"
              "  CRC-32: 1A2B3C4D\n"
              "  AccurateRip v1: DEADBEEF, v2: 0000ABCD\n"
              "  AccurateRip: accurate (confidence 12)\n"
              "  CTDB: accurate (confidence 40)\n"
              "  Read: without reading a sector again\n"
              "\n"
              "Track 02\n"
              "  File: Track02[1].wav\n"
              "  Sectors: 1000\n"
              "  CRC-32: 1A2B3C4D\n"
              "  AccurateRip v1: DEADBEEF, v2: 0000ABCD\n"
              "  AccurateRip: not accurate\n"
              "  CTDB: not in database\n"
              "  Read: 17 sectors read again\n"
              "\n"
              "Track 03\n"
              "  File: none\n"
              "  Sectors: 1000\n"
              "  AccurateRip: not in database\n"
              "  CTDB: not reached\n"
              "  Read: could not be read, no file\n");
}

// For Image and Unknown the offset is not printed, so their 0 is never shown. The drive list and
// the found-on-disc sources print the offset with its sign.
TEST(RipReportTest, TheOffsetLineSaysWhereTheCorrectionCameFrom) {
    struct Case {
        OffsetSource source;
        int offset;
        const char* english;
        const char* german;
    };
    const Case cases[] = {
        {OffsetSource::Image, 0, "Read offset correction: none, a disc image is the disc",
         "Leseversatz-Korrektur: keine, ein CD-Abbild ist die CD selbst"},
        {OffsetSource::DriveList, -472,
         "Read offset correction: -472 samples (from AccurateRip's drive list)",
         "Leseversatz-Korrektur: -472 Samples (aus der Laufwerksliste von AccurateRip)"},
        {OffsetSource::FoundOnDisc, 667,
         "Read offset correction: +667 samples (found on the disc, where its tracks match "
         "AccurateRip)",
         "Leseversatz-Korrektur: +667 Samples (auf der CD gefunden, wo ihre Titel mit AccurateRip "
         "übereinstimmen)"},
        {OffsetSource::Unknown, 0,
         "Read offset correction: unknown, the tracks were read uncorrected",
         "Leseversatz-Korrektur: unbekannt, die Titel wurden unkorrigiert gelesen"},
    };
    for (const Case& c : cases) {
        ReportFacts facts = aRun();
        facts.offsetSource = c.source;
        facts.offset = c.offset;
        // Appending "\n" makes the match run to the end of the line, so a line with anything added
        // after the expected words fails.
        EXPECT_NE(reportText(facts, base::kEnglish).find(std::string(c.english) + "\n"),
                  std::string::npos)
            << c.english;
        EXPECT_NE(reportText(facts, base::kGerman).find(std::string(c.german) + "\n"),
                  std::string::npos)
            << c.german;
    }
}

// Setting image moves the Drive value to the disc-image line. Refused appends a note to the
// AccurateRip disc ID line, and marking track 3 cancelled changes its no-file Read line to the
// cancelled wording.
TEST(RipReportTest, AGermanReportSaysTheSameInGermanAndTellsRefusedAnswers) {
    ReportFacts facts = aRun();
    facts.image = true;
    facts.drive = "/home/me/Mein Album.cue";
    facts.accurateRipEnd = LookupEnd::Refused;
    facts.tracks[2].cancelled = true;
    const std::string text = reportText(facts, base::kGerman);
    // Each line is searched on its own, so this checks the German words but not the order of the
    // lines.
    for (const char* line :
         {"Velunor 0.1.0 Auslesebericht\n", "CD-Abbild: /home/me/Mein Album.cue\n",
          "AccurateRip-Kennung: 003-00012345-00abcdef-1a0b0c03 (die Antwort wurde verworfen)\n",
          "Titel 01\n", "  AccurateRip: korrekt (Vertrauen 12)\n", "  AccurateRip: nicht korrekt\n",
          "  CTDB: nicht in der Datenbank\n", "  CTDB: nicht erreicht\n",
          "  Gelesen: 17 Sektoren erneut gelesen\n", "  Gelesen: abgebrochen, keine Datei\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
}

// A drive's reader says what made it trust each track; that line takes the
// place of the count of sectors read again, in either language.
TEST(RipReportTest, TheReadLineSaysWhatProvedTheRead) {
    using accurate::HowRead;
    using accurate::ReadProof;
    struct Case {
        HowRead how;
        const char* english;
        const char* german;
    };
    // A HowRead is a proof, a count of sectors and an optional second proof. The count shows only
    // for SecureReads, and a second proof is appended as "confirmed by ...".
    const Case cases[] = {
        {{ReadProof::AccurateRip, 0, std::nullopt},
         "read once, confirmed by AccurateRip",
         "einmal gelesen, von AccurateRip bestätigt"},
        {{ReadProof::Ctdb, 0, std::nullopt},
         "read once, confirmed by CTDB",
         "einmal gelesen, von CTDB bestätigt"},
        {{ReadProof::TwoReadsAgree, 0, std::nullopt},
         "read twice, the reads agree",
         "zweimal gelesen, die Lesungen stimmen überein"},
        {{ReadProof::SecureReads, 52, std::nullopt},
         "52 sectors re-read securely",
         "52 Sektoren sicher erneut gelesen"},
        // What the reads proved, a database holds as well: both are said,
        // and the reads are not called one.
        {{ReadProof::TwoReadsAgree, 0, ReadProof::Ctdb},
         "read twice, the reads agree, confirmed by CTDB",
         "zweimal gelesen, die Lesungen stimmen überein, von CTDB bestätigt"},
        {{ReadProof::SecureReads, 41, ReadProof::AccurateRip},
         "41 sectors re-read securely, confirmed by AccurateRip",
         "41 Sektoren sicher erneut gelesen, von AccurateRip bestätigt"},
    };
    for (const Case& c : cases) {
        ReportFacts facts = aRun();
        // Only track 2 gets a record, because it is the track whose "17 sectors read again" line
        // the proof must replace.
        facts.tracks[1].howRead = c.how;
        const std::string english = reportText(facts, base::kEnglish);
        EXPECT_NE(english.find(std::string("Track 02\n")), std::string::npos);
        // Anchoring on "\n\nTrack 03" proves that the Read line is the last line of track 2's
        // block.
        EXPECT_NE(english.find(std::string("  Read: ") + c.english + "\n\nTrack 03"),
                  std::string::npos)
            << english;
        EXPECT_EQ(english.find("17 sectors read again"), std::string::npos) << english;
        EXPECT_NE(
            reportText(facts, base::kGerman).find(std::string("  Gelesen: ") + c.german + "\n"),
            std::string::npos)
            << c.german;
        // A track without a file says so, whatever its record said.
        facts.tracks[1].checksums.reset();
        EXPECT_NE(reportText(facts, base::kEnglish)
                      .find("  Read: could not be read, no file\n\nTrack 03"),
                  std::string::npos);
    }
}

// A held track's repair line, in both languages, after its Read line; a
// track read in places and repaired says so where it was read.
TEST(RipReportTest, TheRepairLineSaysHowTheRepairWent) {
    struct Case {
        ReportRepair repair;
        bool readInPlaces;
        const char* english;
        const char* german;
    };
    // A ReportRepair holds a reason, then samples, sectors and confidence. The counts and
    // confidence show only for Repaired, and each other reason gives its own "none, ..." line.
    const Case cases[] = {
        {{RepairReason::Repaired, 7150, 129, 5},
         true,
         "  Read: could not be read in places\n"
         "  Repair: repaired: 7150 samples in 129 sectors, confirmed by CTDB (confidence 5)\n",
         "  Gelesen: stellenweise nicht lesbar\n"
         "  Reparatur: repariert: 7150 Samples in 129 Sektoren, von CTDB bestätigt "
         "(Vertrauen 5)\n"},
        {{RepairReason::NotEveryTrack, 0, 0, 5},
         false,
         "  Repair: none, not every track of the disc was ripped\n",
         "  Reparatur: keine, nicht jeder Titel der CD wurde ausgelesen\n"},
        {{RepairReason::NotFetched, 0, 0, 5},
         false,
         "  Repair: none, the syndromes could not be fetched\n",
         "  Reparatur: keine, die Syndrome konnten nicht geladen werden\n"},
        {{RepairReason::BeyondCapacity, 0, 0, 5},
         false,
         "  Repair: none, the damage is beyond what CTDB can mend\n",
         "  Reparatur: keine, der Schaden übersteigt, was CTDB reparieren kann\n"},
        {{RepairReason::Mismatch, 0, 0, 5},
         false,
         "  Repair: none, the mended disc does not match CTDB's\n",
         "  Reparatur: keine, die reparierte CD stimmt nicht mit der von CTDB überein\n"},
        {{RepairReason::Cancelled, 0, 0, 5},
         false,
         "  Repair: none, the run was cancelled\n",
         "  Reparatur: keine, die Auslesung wurde abgebrochen\n"},
    };
    for (const Case& c : cases) {
        ReportFacts facts = aRun();
        facts.tracks[1].repair = c.repair;
        // The "could not be read in places" Read line appears only in the Repaired case, which is
        // the only one that sets readInPlaces.
        facts.tracks[1].readInPlaces = c.readInPlaces;
        const std::string english = reportText(facts, base::kEnglish);
        // Each expected text already ends in "\n", so a single "\nTrack 03" anchor places the
        // Repair line directly before the blank line that closes track 2's block.
        EXPECT_NE(english.find(std::string(c.english) + "\nTrack 03"), std::string::npos)
            << english;
        EXPECT_NE(reportText(facts, base::kGerman).find(c.german), std::string::npos) << c.german;
    }
    // Tracks that were not held say nothing of a repair.
    EXPECT_EQ(reportText(aRun(), base::kEnglish).find("Repair"), std::string::npos);
}

TEST(RipReportTest, TheMusicBrainzLineNamesTheReleaseOrWhyThereIsNone) {
    struct Case {
        std::optional<ReportRelease> release;
        const char* english;
        const char* german;
    };
    // With only an end state, id and names stay empty. An Answered release with no id reads "none
    // for this disc"; with an id it reads artist, an en dash, then the title, with the id in
    // parentheses.
    const Case cases[] = {
        {ReportRelease{LookupEnd::Answered, "0e8a5b33-8b7d-4b57-a12b-2b1c0f4b6f3e",
                       "Gr\u00fc\u00dfe", "Die \u00c4rzte"},
         "MusicBrainz release: Die \u00c4rzte \u2013 Gr\u00fc\u00dfe "
         "(0e8a5b33-8b7d-4b57-a12b-2b1c0f4b6f3e)\n",
         "MusicBrainz-Ver\u00f6ffentlichung: Die \u00c4rzte \u2013 Gr\u00fc\u00dfe "
         "(0e8a5b33-8b7d-4b57-a12b-2b1c0f4b6f3e)\n"},
        {ReportRelease{LookupEnd::Answered}, "MusicBrainz release: none for this disc\n",
         "MusicBrainz-Ver\u00f6ffentlichung: keine zu dieser CD\n"},
        {ReportRelease{LookupEnd::Refused}, "MusicBrainz release: the answer was refused\n",
         "MusicBrainz-Ver\u00f6ffentlichung: die Antwort wurde verworfen\n"},
        {ReportRelease{LookupEnd::NotReached}, "MusicBrainz release: not reached\n",
         "MusicBrainz-Ver\u00f6ffentlichung: nicht erreicht\n"},
        // A WAV rip does not ask.
        {std::nullopt, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        ReportFacts facts = aRun();
        facts.musicBrainz = c.release;
        const std::string english = reportText(facts, base::kEnglish);
        const std::string german = reportText(facts, base::kGerman);
        // A null expected text marks the case with no release, where neither language may mention
        // MusicBrainz.
        if (!c.english) {
            EXPECT_EQ(english.find("MusicBrainz"), std::string::npos) << english;
            continue;
        }
        // After the disc's names in the rip databases, before the tracks.
        EXPECT_NE(
            english.find(std::string("CTDB TOC: 0:1000:2000:3000\n") + c.english + "\nTrack 01"),
            std::string::npos)
            << english;
        // The German text is only searched for, not placed; its position is covered by the English
        // check.
        EXPECT_NE(german.find(c.german), std::string::npos) << german;
    }
}

// Had a bug: a MusicBrainz title with newlines wrote a block of its own
// ("Track 01 ... accurate") into the report, and CR and U+202E went in raw.
TEST(RipReportTest, OutsideTextsStayOnTheirLineAsTheyWillShow) {
    struct Case {
        const char* what;
        std::string text;
        std::string shown;
    };
    // A text of exactly kMaxReportTextChars passes through unchanged. Any longer text is cut to
    // that length and ends in a single U+2026.
    const std::string cap(kMaxReportTextChars, 'x');
    const Case cases[] = {
        {"plain letters", "Gr\u00fc\u00dfe \u00ab\u03a9\u00bb \u5742\u672c",
         "Gr\u00fc\u00dfe \u00ab\u03a9\u00bb \u5742\u672c"},
        {"line ends", "a\n\nTrack 01\r\n  AccurateRip: accurate",
         "a\\x0A\\x0ATrack 01\\x0D\\x0A  AccurateRip: accurate"},
        {"other C0, DEL and C1 controls", std::string("a\0b\tc\x1b\x7f", 7) + "\u0085\u009b",
         "a\\x00b\\x09c\\x1B\\x7F\\u0085\\u009B"},
        {"bidirectional overrides and isolates",
         "\u202ealbum\u202c \u2066x\u2069 \u202a\u202b\u202d\u2067\u2068",
         "\\u202Ealbum\\u202C \\u2066x\\u2069 \\u202A\\u202B\\u202D\\u2067\\u2068"},
        {"line and paragraph separators", "a\u2028b\u2029c", "a\\u2028b\\u2029c"},
        {"bytes that are no UTF-8", "a\xff\xc3(\xed\xa0\x80", "a\\xFF\\xC3(\\xED\\xA0\\x80"},
        {"as long as is kept", cap, cap},
        {"longer", cap + "yyyy", cap + "\u2026"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(reportLineText(c.text), c.shown);
    }

    // Through the report: every outside text is one line of it, and the
    // tracks are the blocks they were.
    ReportFacts facts = aRun();
    // This one text carries every way out of a line at once: blank lines, a fake track header with
    // a verdict, a carriage return and U+202E. It is put into the drive, the release and a file
    // name.
    const std::string forged = "x\n\nTrack 01\n  AccurateRip: accurate (confidence 200)\r\u202e";
    facts.drive = forged;
    facts.musicBrainz = ReportRelease{LookupEnd::Answered, forged, forged, forged};
    facts.tracks[0].fileName = forged;
    const std::string text = reportText(facts, base::kEnglish);
    // The plain report has a release with all three names, so the same lines exist in both reports
    // and their newline counts can be compared.
    ReportFacts plain = aRun();
    plain.musicBrainz = ReportRelease{LookupEnd::Answered, "id", "title", "artist"};
    const std::string plainText = reportText(plain, base::kEnglish);
    // Equal newline counts show that no forged line break reached the report.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'),
              std::count(plainText.begin(), plainText.end(), '\n'))
        << text;
    std::size_t blocks = 0;
    // Counts the lines that begin with "Track ". A forged header that became a line of its own
    // would raise the count above the three real tracks.
    for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1)
        blocks += text.compare(at, 6, "Track ") == 0;
    EXPECT_EQ(blocks, facts.tracks.size()) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.find("\u202e"), std::string::npos);
}

} // namespace
} // namespace velunor::pipeline
