// Checksums and disc IDs against the values the databases' own tools
// publish: CUETools' test audio (NextBytes of .NET's Random(2314)) and
// AccurateRip's example disc.
#include "accurate/checksums.h"
#include "accurate/disc_ids.h"
#include "tests/accurate/dotnet_random.h"

#include <gtest/gtest.h>

namespace velunor::accurate {
namespace {

// 136 sectors, 13 of them before track 1; tracks start at 13, 68 and 99.
constexpr std::uint32_t kSectors = 136;
// Each track's first sector, then `kSectors` as the lead-out, so track `t` runs from `kStarts[t]`
// up to `kStarts[t + 1]`. For example, track index 1 covers sectors 68 to 98, which is 31 sectors.
constexpr std::uint32_t kStarts[] = {13, 68, 99, kSectors};

// Generates the disc's audio on the first call only. Every later call returns the same vector, so
// each test works on identical bytes.
const std::vector<std::uint8_t>& testAudio() {
    static const std::vector<std::uint8_t> audio =
        testing::DotNetRandom(2314).nextBytes(std::size_t{kSectors} * kBytesPerSector);
    return audio;
}

// The track's samples read `offset` samples late (early when negative), as
// a drive with that read offset uncorrected gives them; past the disc's
// ends, silence.
std::vector<std::uint8_t> trackAt(int track, int offset) {
    const auto& audio = testAudio();
    // The first sample to read, counted from the disc's start. For track index 0 at offset -1,
    // that is one sample before sector 13. It falls in the 13 sectors before track 1, so it is
    // real audio, not silence.
    const std::int64_t first = std::int64_t{kStarts[track]} * kSamplesPerSector + offset;
    const std::int64_t count =
        std::int64_t{kStarts[track + 1] - kStarts[track]} * kSamplesPerSector;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count * kBytesPerSample), 0);
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t sample = first + i;
        // Samples before the disc or past its end are left zero. Track index 2 ends at `kSectors`,
        // so a positive offset, such as 55 in the shifted-read test, leaves its last 55 samples
        // silent.
        if (sample < 0 || sample >= std::int64_t{kSectors} * kSamplesPerSector) {
            continue;
        }
        std::copy_n(audio.begin() + sample * kBytesPerSample, kBytesPerSample,
                    bytes.begin() + i * kBytesPerSample);
    }
    return bytes;
}

// Feeds the track to `TrackChecksums` `piece` bytes at a time. The two flags are set only for the
// first and last of the three tracks.
TrackChecksumValues checksumsOf(int track, const std::vector<std::uint8_t>& bytes,
                                std::size_t piece) {
    TrackChecksums checksums({bytes.size() / kBytesPerSample, track == 0, track == 2});
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        // The last piece is shorter: with pieces of 7, it holds whatever remains of the track's
        // size after dividing by 7. Pieces of 7 or 1 byte cut samples in two, so `update` has to
        // carry a partial sample from one call to the next.
        checksums.update(std::span(bytes).subspan(at, std::min(piece, bytes.size() - at)));
    }
    return checksums.values();
}

// One CRC over all 136 sectors, including the 13 before track 1.
TEST(ChecksumsTest, WholeDiscCrcIsThePublishedOne) {
    Crc32 crc;
    crc.update(testAudio());
    EXPECT_EQ(crc.value(), 3791227907u);
}

TEST(ChecksumsTest, TracksGiveThePublishedChecksumsHoweverTheAudioIsCut) {
    struct Case {
        std::uint32_t crc32, v1, v2, ctdb;
    };
    const Case published[] = {
        {321342250u, 3727147246u, 3988391122u, 4209773141u},
        {37001035u, 2202235240u, 2284845104u, 37001035u},
        {516255430u, 3752629998u, 3841231027u, 1024656428u},
    };
    // Whole, in pieces that split samples, and one byte at a time.
    for (const std::size_t piece : {std::size_t{1} << 30, std::size_t{7}, std::size_t{1}}) {
        for (int track = 0; track < 3; ++track) {
            SCOPED_TRACE("track " + std::to_string(track + 1) + ", pieces of " +
                         std::to_string(piece));
            // Offset 0 reads each track exactly from its start sector to the next track's start.
            const TrackChecksumValues values = checksumsOf(track, trackAt(track, 0), piece);
            EXPECT_EQ(values.crc32, published[track].crc32);
            EXPECT_EQ(values.accurateRipV1, published[track].v1);
            EXPECT_EQ(values.accurateRipV2, published[track].v2);
            EXPECT_EQ(values.ctdb, published[track].ctdb);
        }
    }
}

// Only AccurateRip v1 is checked for shifted reads. Each read is fed in pieces of 4096 bytes.
TEST(ChecksumsTest, AccurateRipV1OfAShiftedReadIsThePublishedOne) {
    struct Case {
        int track, offset;
        std::uint32_t v1;
    };
    const Case published[] = {
        {0, -1, 123722587u},  {0, 99, 1975220196u}, {1, -3, 1519928474u},
        {1, 11, 2114385036u}, {2, -4, 1521167728u}, {2, 55, 301435197u},
    };
    for (const Case& c : published) {
        SCOPED_TRACE("track " + std::to_string(c.track + 1) + " at " + std::to_string(c.offset));
        EXPECT_EQ(checksumsOf(c.track, trackAt(c.track, c.offset), 4096).accurateRipV1, c.v1);
    }
}

// The configured length caps what counts. The same bytes fed a second time change neither v1 nor
// `samplesSeen`, which stays at the track's length instead of doubling.
TEST(ChecksumsTest, FedBeyondItsLengthATrackKeepsItsChecksums) {
    const auto bytes = trackAt(1, 0);
    TrackChecksums checksums({bytes.size() / kBytesPerSample, false, false});
    checksums.update(bytes);
    checksums.update(bytes);
    EXPECT_EQ(checksums.values().accurateRipV1, 2202235240u);
    EXPECT_EQ(checksums.values().samplesSeen, bytes.size() / kBytesPerSample);
}

// Three sectors with both edge flags set leave the track shorter than the parts skipped at its
// ends. Both AccurateRip values then come out 0, and `update` must still run without failing.
TEST(ChecksumsTest, ATrackShorterThanItsEdgesCountsNothingAndDoesNotFail) {
    std::vector<std::uint8_t> bytes(3 * kBytesPerSector, 0x5A);
    TrackChecksums checksums({bytes.size() / kBytesPerSample, true, true});
    checksums.update(bytes);
    EXPECT_EQ(checksums.values().accurateRipV1, 0u);
    EXPECT_EQ(checksums.values().accurateRipV2, 0u);
}

// A long track of noise whose sector 450 is searched at the read offsets
// drives have, a margin of five sectors each side, as the extractor reads.
TEST(ChecksumsTest, TheFrame450SearchFindsTheOffsetAtWhichATrackWasRead) {
    constexpr std::uint32_t kMargin = 5 * kSamplesPerSector;
    // 460 sectors of noise, so sector 450 and the five-sector margin after it lie inside the
    // noise.
    const auto noise = testing::DotNetRandom(77).nextBytes(460 * std::size_t{kBytesPerSector});
    std::vector<std::uint32_t> samples(noise.size() / kBytesPerSample);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Packs each sample's bytes into one 32-bit value; the frame-450 functions work on these
        // values, not on bytes.
        samples[i] = sampleAt(noise, i);
    }
    const std::size_t sector450 = std::size_t{kFrame450Sector} * kSamplesPerSector;
    // The window starts `kMargin` samples before sector 450 and spans one sector plus both
    // margins, as the extractor reads it.
    const auto window =
        std::span(samples).subspan(sector450 - kMargin, kSamplesPerSector + 2 * kMargin);
    for (const int offset : {0, 6, 667, -472, 1776, -1164, 2940, -2940}) {
        SCOPED_TRACE(offset);
        // What the database holds: the checksum of the disc's sector 450,
        // which lies `offset` samples on in this drive's uncorrected read.
        const std::uint32_t stored = frame450Checksum(std::span(samples).subspan(
            static_cast<std::size_t>(std::int64_t(sector450) + offset), kSamplesPerSector));
        // A decoy that matches nothing comes first, so a non-matching entry in `wanted` must not
        // stop the search.
        const std::vector<std::uint32_t> wanted = {0xDEADBEEF, stored};
        const auto found = findFrame450Offsets(window, kMargin, wanted);
        ASSERT_FALSE(found.empty());
        // Only the first offset found is compared.
        EXPECT_EQ(found.front(), offset);
    }
    // A checksum found at no offset gives an empty result.
    EXPECT_TRUE(
        findFrame450Offsets(window, kMargin, std::vector<std::uint32_t>{0x12345678}).empty());
    // A window of only 100 samples, shorter than a sector plus its margins, also gives an empty
    // result instead of failing.
    EXPECT_TRUE(
        findFrame450Offsets(window.first(100), kMargin, std::vector<std::uint32_t>{0}).empty());
}

TEST(ChecksumsTest, ARecordReadsBackAndNothingElseReadsAsOne) {
    TrackChecksumValues values;
    values.crc32 = 0x1A2B3C4D;
    values.accurateRipV1 = 0xFFFFFFFF;
    values.accurateRipV2 = 7;
    values.ctdb = 0x80000000;
    // Above 32 bits, so the record must keep `samplesSeen` at its full width.
    values.samplesSeen = 12345678901ull;
    const std::string record = checksumRecord(values);
    const auto back = parseChecksumRecord(record);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->crc32, values.crc32);
    EXPECT_EQ(back->accurateRipV1, values.accurateRipV1);
    EXPECT_EQ(back->accurateRipV2, values.accurateRipV2);
    EXPECT_EQ(back->ctdb, values.ctdb);
    EXPECT_EQ(back->samplesSeen, values.samplesSeen);
    EXPECT_FALSE(back->sectorsReadAgain) << "a record without the count does not know it";
    // The count of sectors read again rides along where the reader knows it.
    for (const std::uint32_t again : {0u, 17u, 0xFFFFFFFFu}) {
        values.sectorsReadAgain = again;
        const std::string withCount = checksumRecord(values);
        // The reread field is written last, as " reread=N" just before the newline.
        EXPECT_NE(withCount.find(" reread=" + std::to_string(again) + "\n"), std::string::npos);
        const auto counted = parseChecksumRecord(withCount);
        ASSERT_TRUE(counted.has_value()) << withCount;
        EXPECT_EQ(counted->sectorsReadAgain, again);
        EXPECT_EQ(counted->crc32, values.crc32);
    }
    // The record without its newline, the base for the malformed variants below.
    const std::string line = record.substr(0, record.size() - 1);
    // Each of these is rejected: the empty string, a missing newline, a truncated line, extra text
    // after the line, a non-numeric CRC, an empty or non-numeric reread, text after the reread, a
    // value of 2^32 that does not fit 32 bits, a field with no space before it, and an unknown
    // field name.
    for (const std::string& bad :
         {std::string(), record.substr(0, record.size() - 1), record.substr(0, 20) + "\n",
          record + "more\n", std::string("crc32=xyz v1=1 v2=2 ctdb=3 samples=4\n"),
          line + " reread=\n", line + " reread=x\n", line + " reread=3 more\n",
          line + " reread=4294967296\n", line + "reread=3\n", line + " again=3\n"}) {
        EXPECT_FALSE(parseChecksumRecord(bad).has_value()) << bad;
    }
}

// How the track was read rides along too, beside or without the count; a
// record without it (one written before there was such a field) still reads.
TEST(ChecksumsTest, HowATrackWasReadRidesAlongInTheRecord) {
    TrackChecksumValues values;
    values.crc32 = 0x1A2B3C4D;
    values.samplesSeen = 588;
    const std::string line = checksumRecord(values).substr(0, checksumRecord(values).size() - 1);
    struct Case {
        HowRead how;
        const char* field;
    };
    // Each case gives the proof, a count that is only written for secure reads, and an optional
    // second proof written after a "+".
    const Case cases[] = {
        {{ReadProof::AccurateRip, 0, std::nullopt}, " read=accuraterip"},
        {{ReadProof::Ctdb, 0, std::nullopt}, " read=ctdb"},
        {{ReadProof::TwoReadsAgree, 0, std::nullopt}, " read=twice"},
        {{ReadProof::SecureReads, 0, std::nullopt}, " read=secure:0"},
        {{ReadProof::SecureReads, 4294967295u, std::nullopt}, " read=secure:4294967295"},
        {{ReadProof::TwoReadsAgree, 0, ReadProof::Ctdb}, " read=twice+ctdb"},
        {{ReadProof::SecureReads, 41, ReadProof::AccurateRip}, " read=secure:41+accuraterip"},
    };
    for (const Case& c : cases) {
        // Each case runs with and without a reread count. The read field must still end the line,
        // so it is written after reread.
        for (const std::optional<std::uint32_t> again :
             {std::optional<std::uint32_t>(), std::optional<std::uint32_t>(3)}) {
            values.sectorsReadAgain = again;
            values.howRead = c.how;
            const std::string record = checksumRecord(values);
            EXPECT_NE(record.find(std::string(c.field) + "\n"), std::string::npos) << record;
            const auto back = parseChecksumRecord(record);
            ASSERT_TRUE(back.has_value()) << record;
            EXPECT_EQ(back->howRead, c.how) << record;
            EXPECT_EQ(back->sectorsReadAgain, again) << record;
        }
    }
    // A record without a read field still parses, with `howRead` empty.
    EXPECT_FALSE(parseChecksumRecord(line + "\n")->howRead);
    // Each of these is rejected: an empty or unknown proof, a secure count that is missing,
    // non-numeric or above 32 bits, a repeated field, a double space, a trailing space, a repeated
    // reread, second proofs in the combinations shown (accuraterip+ctdb, secure:3+twice), a
    // dangling "+", and three proofs.
    for (const std::string& bad :
         {line + " read=\n", line + " read=thrice\n", line + " read=secure:\n",
          line + " read=secure:x\n", line + " read=secure:4294967296\n",
          line + " read=twice read=twice\n", line + "  read=twice\n", line + " read=twice \n",
          line + " read=ctdb reread=1 reread=2\n", line + " read=accuraterip+ctdb\n",
          line + " read=secure:3+twice\n", line + " read=twice+\n",
          line + " read=twice+ctdb+accuraterip\n"}) {
        EXPECT_FALSE(parseChecksumRecord(bad).has_value()) << bad;
    }
}

// The databases' checksums for the extractor: one line a track, read back
// for the track asked; a read is confirmed by AccurateRip (v1 or v2) before
// CTDB, and by neither when nothing matches.
TEST(ChecksumsTest, KnownChecksumsConfirmAReadThatMatchesOne) {
    // Each `KnownChecksums` holds the AccurateRip values first, then the CTDB values. Either list
    // may be empty.
    const KnownChecksums three{{0x11111111, 0xABCDEF01}, {0x22222222}};
    const KnownChecksums five{{}, {0x55555555, 0x66666666}};
    const std::string text = knownChecksumsLine(3, three) + knownChecksumsLine(5, five) +
                             knownChecksumsLine(13, KnownChecksums{{0x13131313}, {}});
    // The line format: the track number, then lowercase eight-digit hex values joined by commas
    // after "ar=" and after "ctdb=".
    EXPECT_EQ(knownChecksumsLine(3, three), "3 ar=11111111,abcdef01 ctdb=22222222\n");
    EXPECT_EQ(parseKnownChecksums(text, 3), three);
    EXPECT_EQ(parseKnownChecksums(text, 5), five);
    // A track with no line in the text gives empty lists.
    EXPECT_EQ(parseKnownChecksums(text, 1), KnownChecksums{}) << "a track of none";
    EXPECT_EQ(parseKnownChecksums(text, 13).accurateRip, std::vector<std::uint32_t>{0x13131313});
    // A malformed line does not raise an error; it reads as empty lists. The cases cover an empty
    // item, nine hex digits, non-hex text, a trailing comma and a missing ctdb field.
    for (const char* bad : {"3 ar=1,,2 ctdb=\n", "3 ar=123456789 ctdb=\n", "3 ar=xyz ctdb=\n",
                            "3 ar=1 ctdb=2,\n", "3 ar=1\n"})
        EXPECT_EQ(parseKnownChecksums(bad, 3), KnownChecksums{}) << bad;

    struct Case {
        std::uint32_t v1, v2, ctdb;
        std::optional<ReadProof> proof;
    };
    // A v1 match wins even though the CTDB value also matches. A v2 match alone also counts as
    // AccurateRip, a CTDB match alone gives Ctdb, and values that only appear in the other
    // database's list confirm nothing.
    const Case cases[] = {
        {0xABCDEF01, 0, 0x22222222, ReadProof::AccurateRip},
        {0, 0x11111111, 0, ReadProof::AccurateRip},
        {1, 2, 0x22222222, ReadProof::Ctdb},
        {0x22222222, 0x22222222, 0x11111111, std::nullopt},
    };
    for (const Case& c : cases) {
        TrackChecksumValues values;
        values.accurateRipV1 = c.v1;
        values.accurateRipV2 = c.v2;
        values.ctdb = c.ctdb;
        EXPECT_EQ(confirmedBy(three, values), c.proof) << std::hex << c.v1 << " " << c.ctdb;
    }
    // Empty lists confirm nothing, even against values that are all zero.
    EXPECT_EQ(confirmedBy(KnownChecksums{}, TrackChecksumValues{}), std::nullopt);
}

// A `DiscToc` lists tracks as {start sector, audio flag} followed by the lead-out sector.
// `ctdbToc` joins the starts and the lead-out with colons and writes a data track's start as
// negative.
TEST(DiscIdsTest, TheDiscsOfTheDatabasesAreNamedAsTheyNameThem) {
    struct Case {
        const char* what;
        DiscToc toc;
        const char* path;
        const char* ctdb;
    };
    const Case cases[] = {
        {"AccurateRip's published example",
         {{{0, true}, {22365, true}}, 39615},
         "c/1/2/dBAR-002-0000f21c-00027ef8-05021002.bin",
         "0:22365:39615"},
        // Enhanced CD: the data track's start counts only in the FreeDB
        // ID, and the lead-out is the disc's own.
        {"an Enhanced CD",
         {{{0, true}, {22365, true}, {50000, false}}, 60000},
         "d/b/1/dBAR-002-000141bd-00036ddb-19032003.bin",
         "0:22365:-50000:60000"},
        {"a disc of one track",
         {{{32, true}}, 1000},
         "8/0/4/dBAR-001-00000408-000007f0-02000d01.bin",
         "32:1000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(accurateRipPath(accurateRipDiscId(c.toc)), c.path);
        EXPECT_EQ(ctdbToc(c.toc), c.ctdb);
    }
}

} // namespace
} // namespace velunor::accurate
