// The database's Reed-Solomon arithmetic against CUETools' published values
// (GF(2^16) products, a 4-word parity, the syndromes and CRC of its test
// disc from .NET's Random(2423)), and repairs of that disc damaged in every
// way a column can still decode, and in one it cannot.
#include "accurate/ctdb_parity.h"
#include "tests/accurate/dotnet_random.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <string>

namespace velunor::accurate {
namespace {

// CUETools' test disc: one track of 9801 sectors, whose audio is .NET's
// Random(2423) stream from its 32 * 588th sample on.
constexpr std::uint64_t kDiscSamples = 9801ull * 588;
constexpr std::uint64_t kDiscStart = 32ull * 588;
constexpr std::uint32_t kDiscCrc = 377539636u;
constexpr int kPublishedOffset = 48;

const std::vector<std::uint8_t>& randomStream() {
    static const std::vector<std::uint8_t> stream =
        testing::DotNetRandom(2423).nextBytes((kDiscStart + kDiscSamples + kCtdbMaxOffset) * 4);
    return stream;
}

// The disc, or a shorter one of `samples` cut from the same stream, as a
// drive reads it `offset` samples late (early when negative).
std::vector<std::uint8_t> discRead(int offset, std::uint64_t samples = kDiscSamples) {
    const auto& stream = randomStream();
    const auto first = static_cast<std::ptrdiff_t>((kDiscStart + offset) * 4);
    return {stream.begin() + first,
            stream.begin() + first + static_cast<std::ptrdiff_t>(samples * 4)};
}

// What needs no published value runs on a disc of 2000 sectors cut from
// the same stream, 198 protected rows: the same arithmetic as on the long
// one, in a fifth of the time.
constexpr std::uint64_t kRepairSamples = 2000ull * 588;

CtdbDiscSyndromes syndromesOf(std::span<const std::uint8_t> audio) {
    CtdbDiscSyndromes syndromes(audio.size() / 4);
    syndromes.update(audio);
    return syndromes;
}

const CtdbDiscSyndromes& original(std::uint64_t samples = kDiscSamples) {
    static std::map<std::uint64_t, CtdbDiscSyndromes> discs;
    auto it = discs.find(samples);
    if (it == discs.end()) {
        it = discs.emplace(samples, syndromesOf(discRead(0, samples))).first;
    }
    return it->second;
}

// The database's syndromes file for the original disc, npar 16, laid out
// as the database serves it; a prefix of it is the file for a smaller npar.
const std::vector<std::uint16_t>& databaseSyndromes(std::uint64_t samples = kDiscSamples) {
    static std::map<std::uint64_t, std::vector<std::uint16_t>> files;
    auto& file = files[samples];
    if (file.empty()) {
        file.resize(std::size_t{kCtdbMaxNpar} * kCtdbColumns);
        std::vector<std::uint16_t> column(kCtdbMaxNpar);
        for (std::uint32_t j = 0; j < kCtdbColumns; ++j) {
            original(samples).columnSyndromes(0, j, column);
            for (int i = 0; i < kCtdbMaxNpar; ++i) {
                file[std::size_t(i) * kCtdbColumns + j] = column[i];
            }
        }
    }
    return file;
}

CtdbParityEntry databaseEntry(int npar, std::uint64_t samples = kDiscSamples) {
    return {npar, std::span(databaseSyndromes(samples)).first(std::size_t(npar) * kCtdbColumns),
            original(samples).crc(0)};
}

std::vector<std::uint16_t> column0(int npar) {
    std::vector<std::uint16_t> words(npar);
    for (int i = 0; i < npar; ++i) {
        words[i] = databaseSyndromes()[std::size_t(i) * kCtdbColumns];
    }
    return words;
}

// The first four columns' syndromes, syndrome-major, as bytes: the form of
// CUETools' published values.
std::vector<std::uint8_t> firstColumnsBytes(const CtdbDiscSyndromes& syndromes, int offset,
                                            int npar) {
    std::vector<std::uint8_t> bytes(std::size_t(npar) * 4 * 2);
    std::vector<std::uint16_t> column(npar);
    for (std::uint32_t j = 0; j < 4; ++j) {
        syndromes.columnSyndromes(offset, j, column);
        for (int i = 0; i < npar; ++i) {
            bytes[(i * 4 + j) * 2] = static_cast<std::uint8_t>(column[i]);
            bytes[(i * 4 + j) * 2 + 1] = static_cast<std::uint8_t>(column[i] >> 8);
        }
    }
    return bytes;
}

std::vector<std::uint8_t> base64(std::string_view text) {
    const auto bytes = decodeBase64(text);
    EXPECT_TRUE(bytes.has_value()) << text;
    return bytes.value_or(std::vector<std::uint8_t>{});
}

TEST(CtdbParityTest, FieldProductsAreThePublishedOnes) {
    // Polynomials with coefficients in logarithm form, -1 for zero.
    const auto multiply = [](std::vector<int> a, std::vector<int> b) {
        std::vector<std::uint16_t> product(a.size() + b.size() - 1, 0);
        for (std::size_t i = 0; i < a.size(); ++i) {
            for (std::size_t j = 0; j < b.size(); ++j) {
                const auto x = a[i] < 0 ? std::uint16_t{0} : Gf16::alphaPower(a[i]);
                const auto y = b[j] < 0 ? std::uint16_t{0} : Gf16::alphaPower(b[j]);
                product[i + j] ^= Gf16::multiply(x, y);
            }
        }
        std::vector<int> logs;
        for (const auto c : product) {
            logs.push_back(c == 0 ? -1 : Gf16::logarithm(c));
        }
        return logs;
    };
    EXPECT_EQ(multiply({1, 2, 3}, {4, 3, 2}), (std::vector<int>{5, 33657, 33184, 33657, 5}));
    EXPECT_EQ(multiply({1, 2, 3}, {4, -1, 2}), (std::vector<int>{5, 6, 1774, 4, 5}));
    // The field's polynomial: alpha^16 = x^12 + x^3 + x + 1, and alpha's
    // order is the whole group.
    EXPECT_EQ(Gf16::alphaPower(16), 0x100Bu);
    EXPECT_EQ(Gf16::alphaPower(Gf16::kOrder), 1u);
    EXPECT_EQ(Gf16::alphaPower(-1), Gf16::divide(1, 2));
    EXPECT_EQ(Gf16::multiply(Gf16::divide(12345, 678), 678), 12345u);
}

TEST(CtdbParityTest, FourParityWordsOfRandom2314AreThePublishedOnes) {
    // A systematic encoder over the generator with roots alpha^0 ... alpha^3,
    // its register highest power first, as CUETools publishes its parity.
    constexpr int kNpar = 4;
    std::vector<std::uint16_t> g{1};
    for (int i = 0; i < kNpar; ++i) {
        std::vector<std::uint16_t> next(g.size() + 1, 0);
        for (std::size_t k = 0; k < g.size(); ++k) {
            next[k + 1] ^= g[k];
            next[k] ^= Gf16::multiply(g[k], Gf16::alphaPower(i));
        }
        g = next;
    }
    const auto data = testing::DotNetRandom(2314).nextBytes(1024);
    const auto words = ctdbWords(data);
    std::vector<std::uint16_t> r(kNpar, 0); // r[k]: the coefficient of x^k
    for (const auto word : words) {
        const auto feedback = static_cast<std::uint16_t>(word ^ r[kNpar - 1]);
        for (int k = kNpar - 1; k > 0; --k) {
            r[k] = static_cast<std::uint16_t>(r[k - 1] ^ Gf16::multiply(feedback, g[k]));
        }
        r[0] = Gf16::multiply(feedback, g[0]);
    }
    std::vector<std::uint8_t> parity;
    for (int k = kNpar - 1; k >= 0; --k) {
        parity.push_back(static_cast<std::uint8_t>(r[k]));
        parity.push_back(static_cast<std::uint8_t>(r[k] >> 8));
    }
    EXPECT_EQ(parity, (std::vector<std::uint8_t>{193, 3, 222, 151, 9, 2, 128, 246}));
}

TEST(CtdbParityTest, TestDiscHasThePublishedCrcAndSyndromes) {
    EXPECT_EQ(original().protectedRows(), 978u);
    EXPECT_EQ(original().crc(0), kDiscCrc);
    const auto published = base64(
        "DP5e7sS+kHjtAEb/o599As2tA3puoW+wuWA5hT1cZxCBRs0bU7Ow3jyLb97/pW1Yjt6H3pph7zKa+hFsT6Wct1r7"
        "IciaQ8QUhvzxCof3sJEnJZERL/LnLGrfbjkmdw6wZ0PJjSD5cmwGKFvLpslT/OYwc5M3fbmmFmVDJWRvQdE=");
    EXPECT_EQ(firstColumnsBytes(original(), 0, kCtdbMaxNpar), published);

    // Fed in pieces of odd sizes, as files and chunks cut it, the same.
    const auto audio = discRead(0);
    CtdbDiscSyndromes pieces(kDiscSamples);
    std::mt19937 random(7);
    for (std::size_t at = 0; at < audio.size();) {
        const std::size_t size = std::min<std::size_t>(audio.size() - at, random() % 40000 + 1);
        EXPECT_FALSE(pieces.complete());
        pieces.update(std::span(audio).subspan(at, size));
        at += size;
    }
    ASSERT_TRUE(pieces.complete());
    EXPECT_EQ(pieces.crc(0), kDiscCrc);
    std::vector<std::uint16_t> a(kCtdbMaxNpar);
    std::vector<std::uint16_t> b(kCtdbMaxNpar);
    for (std::uint32_t j = 0; j < kCtdbColumns; j += 37) {
        pieces.columnSyndromes(0, j, a);
        original().columnSyndromes(0, j, b);
        ASSERT_EQ(a, b) << "column " << j;
    }
}

TEST(CtdbParityTest, ReadsLateAndEarlyHaveThePublishedSyndromesAndFindTheirOffsets) {
    struct Case {
        int offset;
        const char* syndromes; // the first four columns of the read at offset 0
    };
    const Case cases[] = {
        {kPublishedOffset,
         "x5gK5qlKM0HjrEEWOVHQX5VRqD0FtDWGqO/JP2ArcdR0yxE04pdR6B06J3iXbKv9CghrqvNiq+AlMAVWr/"
         "pm7bp5s3s+"
         "v5Bo3oYpQymmtd0FDKaZ4GQhi9yDu0Vm22j0Cllf5fLPFixhRMCBN/3S3t8IeHtVfmo5Vw0icN7OTHo="},
        {-kPublishedOffset,
         "wDLTEG5XPVhGlH8fuucGl8St2G/"
         "jGLyN3dByVGzOWeZ0CzI1M9jJq4DLj8A3XsMh8u80yvCq36SHXU+iO5cpVcfyiu08"
         "pqO1PjPUynqQa/aOcjbFhwjaEZePD42rQCBVdhViBeBEYzMhCTKroorw/Tt0AFC+NlRCMOsUmzSlsRU="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        const auto read = syndromesOf(discRead(c.offset));
        const auto published = base64(c.syndromes);
        EXPECT_EQ(firstColumnsBytes(read, 0, kCtdbMaxNpar), published);
        // The original's grid shifted the other way is the same grid.
        EXPECT_EQ(firstColumnsBytes(original(), -c.offset, kCtdbMaxNpar), published);
        EXPECT_EQ(read.crc(c.offset), kDiscCrc);
        EXPECT_NE(read.crc(0), kDiscCrc);
        for (const int npar : {4, 8, 16}) {
            EXPECT_EQ(findCtdbOffset(read, column0(npar)), (CtdbOffsetMatch{c.offset, 0}))
                << "npar " << npar;
        }
    }
    EXPECT_EQ(findCtdbOffset(original(), column0(8)), (CtdbOffsetMatch{0, 0}));

    // Every offset in the range, both edges included, shifts consistently:
    // the read's grid at its offset is the original's at 0.
    std::vector<std::uint16_t> ours(8);
    std::vector<std::uint16_t> theirs(8);
    for (const int offset : {kCtdbMaxOffset, -kCtdbMaxOffset, 1, -1, 2940}) {
        SCOPED_TRACE(offset);
        const auto read = syndromesOf(discRead(offset, kRepairSamples));
        EXPECT_EQ(read.crc(offset), original(kRepairSamples).crc(0));
        for (const std::uint32_t column : {0u, 1u, 5879u, 11758u, 11759u}) {
            read.columnSyndromes(offset, column, ours);
            original(kRepairSamples).columnSyndromes(0, column, theirs);
            EXPECT_EQ(ours, theirs) << "column " << column;
        }
    }
}

TEST(CtdbParityTest, OffsetIsFoundDespiteErrorsInColumn0AndNotForAnotherDisc) {
    auto audio = discRead(kPublishedOffset);
    // Two words of the original's column 0, rows 100 and 300, are wrong.
    for (const std::uint64_t row : {100u, 300u}) {
        audio[(row * kCtdbColumns - 2 * kPublishedOffset) * 2] ^= 0x5A;
    }
    EXPECT_EQ(findCtdbOffset(syndromesOf(audio), column0(16)),
              (CtdbOffsetMatch{kPublishedOffset, 2}));

    const auto other = testing::DotNetRandom(1).nextBytes(kDiscSamples * 4);
    EXPECT_EQ(findCtdbOffset(syndromesOf(other), column0(8)), std::nullopt);
}

enum class Damage {
    RandomErrors,   // random words, up to npar/2 in a column
    Burst,          // (npar/2) * 5880 consecutive samples garbled
    ErasedBurst,    // npar * 5880 consecutive samples unreadable, left silent
    ErasuresErrors, // unreadable samples and unknown errors, 2t + e = npar
    BeyondCapacity, // npar/2 + 1 errors in some columns
};

struct Damaged {
    std::vector<std::uint8_t> audio;
    std::vector<std::uint64_t> erased; // samples
};

// Damages the read at `offset` in the original's protected rows.
Damaged damage(Damage kind, int npar, int offset, std::uint32_t seed) {
    Damaged d{discRead(offset, kRepairSamples), {}};
    std::mt19937 random(seed);
    const std::uint64_t rows = original(kRepairSamples).protectedRows();
    const auto ourWord = [&](std::uint64_t row, std::uint64_t column) {
        return row * kCtdbColumns + column - 2 * offset;
    };
    const auto garble = [&](std::uint64_t word) {
        const auto value = static_cast<std::uint16_t>(random() % 65535 + 1);
        d.audio[word * 2] ^= static_cast<std::uint8_t>(value);
        d.audio[word * 2 + 1] ^= static_cast<std::uint8_t>(value >> 8);
    };
    // `count` distinct rows of a column, avoiding `taken`.
    const auto garbleColumn = [&](std::uint64_t column, int count,
                                  const std::vector<std::uint64_t>& taken) {
        std::vector<std::uint64_t> used = taken;
        while (count > 0) {
            const std::uint64_t row = 1 + random() % rows;
            if (std::find(used.begin(), used.end(), row) != used.end()) {
                continue;
            }
            used.push_back(row);
            garble(ourWord(row, column));
            --count;
        }
    };
    const auto eraseRun = [&](std::uint64_t samples) {
        const std::uint64_t first =
            (ourWord(1, 0) / 2) + random() % (rows * kCtdbStrideSamples - samples);
        for (std::uint64_t s = first; s < first + samples; ++s) {
            std::fill_n(d.audio.begin() + static_cast<std::ptrdiff_t>(s * 4), 4, 0);
            d.erased.push_back(s);
        }
        return first;
    };
    switch (kind) {
    case Damage::RandomErrors:
        for (std::uint64_t column = 0; column < kCtdbColumns; ++column) {
            garbleColumn(column, static_cast<int>(random() % (npar / 2 + 1)), {});
        }
        break;
    case Damage::Burst: {
        const std::uint64_t words = std::uint64_t(npar / 2) * kCtdbColumns;
        const std::uint64_t first = ourWord(1, 0) + random() % (rows * kCtdbColumns - words);
        for (std::uint64_t w = first; w < first + words; ++w) {
            garble(w);
        }
        break;
    }
    case Damage::ErasedBurst:
        eraseRun(std::uint64_t(npar) * kCtdbStrideSamples);
        break;
    case Damage::ErasuresErrors: {
        // Half the capacity to erasures (whole rows of every column), the
        // rest to errors in a few hundred columns, away from the erasures.
        const int erasures = npar / 2;
        const std::uint64_t first = eraseRun(std::uint64_t(erasures) * kCtdbStrideSamples);
        std::vector<std::uint64_t> columns(kCtdbColumns);
        std::iota(columns.begin(), columns.end(), 0);
        std::shuffle(columns.begin(), columns.end(), random);
        for (const std::uint64_t column : std::span(columns).first(300)) {
            std::vector<std::uint64_t> taken;
            for (std::uint64_t row = 1; row <= rows; ++row) {
                const std::uint64_t sample = ourWord(row, column) / 2;
                if (sample >= first && sample < first + erasures * kCtdbStrideSamples) {
                    taken.push_back(row);
                }
            }
            garbleColumn(column, (npar - erasures) / 2, taken);
        }
        break;
    }
    case Damage::BeyondCapacity:
        for (int k = 0; k < 5; ++k) {
            garbleColumn(random() % kCtdbColumns, npar / 2 + 1, {});
        }
        break;
    }
    std::sort(d.erased.begin(), d.erased.end());
    return d;
}

struct RepairCase {
    Damage kind;
    int npar;
    int offset;
    int worstUse; // the busiest column's use of its npar syndromes
};

class CtdbRepairTest : public ::testing::TestWithParam<RepairCase> {};

TEST_P(CtdbRepairTest, RecoversTheExactAudioAndCrc) {
    const RepairCase c = GetParam();
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        auto damaged = damage(c.kind, c.npar, c.offset, seed);
        const auto read = syndromesOf(damaged.audio);
        const auto result =
            planCtdbRepair(read, c.offset, databaseEntry(c.npar, kRepairSamples), damaged.erased);
        ASSERT_EQ(result.failure, CtdbRepairFailure::None) << "column " << result.failedColumn;
        ASSERT_TRUE(result.plan.has_value());
        const auto& plan = *result.plan;
        EXPECT_EQ(plan.correctedCrc, original(kRepairSamples).crc(0));
        EXPECT_EQ(plan.worstColumnUse, c.worstUse);
        // Patched piece by piece, as files and chunks cut the disc.
        for (std::size_t at = 0; at < damaged.audio.size();) {
            const std::size_t size =
                std::min<std::size_t>(damaged.audio.size() - at, 4 * (25001 + seed * 1979));
            applyCtdbCorrections(std::span(damaged.audio).subspan(at, size), at / 4,
                                 plan.corrections);
            at += size;
        }
        const auto expected = discRead(c.offset, kRepairSamples);
        std::set<std::uint64_t> samples;
        std::set<std::uint64_t> sectors;
        ASSERT_TRUE(damaged.audio == expected) << "the patched read is not the disc";
        for (const auto& correction : plan.corrections) {
            samples.insert(correction.word / 2);
            sectors.insert(correction.word / 2 / 588);
        }
        EXPECT_EQ(plan.samplesChanged, samples.size());
        EXPECT_EQ(plan.sectorsChanged, sectors.size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Damages, CtdbRepairTest,
    ::testing::Values(RepairCase{Damage::RandomErrors, 16, 0, 16},
                      RepairCase{Damage::RandomErrors, 8, kPublishedOffset, 8},
                      RepairCase{Damage::RandomErrors, 4, -kPublishedOffset, 4},
                      RepairCase{Damage::Burst, 8, 0, 8},
                      RepairCase{Damage::Burst, 16, -kPublishedOffset, 16},
                      RepairCase{Damage::ErasedBurst, 8, kPublishedOffset, 8},
                      RepairCase{Damage::ErasedBurst, 16, 0, 16},
                      RepairCase{Damage::ErasuresErrors, 8, -kPublishedOffset, 8},
                      RepairCase{Damage::ErasuresErrors, 16, kPublishedOffset, 16}));

TEST(CtdbParityTest, RepairsThatCannotBeProvedAreRefused) {
    const int npar = 8;
    {
        SCOPED_TRACE("more errors in some columns than they can decode");
        for (std::uint32_t seed = 1; seed <= 5; ++seed) {
            const auto damaged = damage(Damage::BeyondCapacity, npar, kPublishedOffset, seed);
            const auto result = planCtdbRepair(syndromesOf(damaged.audio), kPublishedOffset,
                                               databaseEntry(npar, kRepairSamples));
            EXPECT_FALSE(result.plan.has_value());
            EXPECT_TRUE(result.failure == CtdbRepairFailure::UncorrectableColumn ||
                        result.failure == CtdbRepairFailure::CrcMismatch);
        }
    }
    const auto damaged = damage(Damage::ErasedBurst, npar, 0, 1);
    const auto read = syndromesOf(damaged.audio);
    {
        SCOPED_TRACE("a repair that decodes but does not give the entry's CRC");
        auto entry = databaseEntry(npar, kRepairSamples);
        entry.crc32 ^= 1;
        const auto result = planCtdbRepair(read, 0, entry, damaged.erased);
        EXPECT_FALSE(result.plan.has_value());
        EXPECT_EQ(result.failure, CtdbRepairFailure::CrcMismatch);
    }
    {
        SCOPED_TRACE("one erasure more than a column can take");
        auto erased = damaged.erased;
        erased.push_back(erased.back() + 1);
        const auto result = planCtdbRepair(read, 0, databaseEntry(npar, kRepairSamples), erased);
        EXPECT_EQ(result.failure, CtdbRepairFailure::TooManyErasures);
    }
    {
        SCOPED_TRACE("an unreadable sample in the first row, which nothing protects");
        const std::uint64_t erased[] = {100};
        const auto result = planCtdbRepair(original(), 0, databaseEntry(npar), erased);
        EXPECT_EQ(result.failure, CtdbRepairFailure::UnprotectedErasure);
    }
    {
        SCOPED_TRACE("an entry with fewer syndromes than it claims");
        auto entry = databaseEntry(npar);
        entry.syndromes = entry.syndromes.first(100);
        EXPECT_EQ(planCtdbRepair(original(), 0, entry).failure, CtdbRepairFailure::BadEntry);
    }
    {
        SCOPED_TRACE("a disc not yet read to its end, and one too short for a protected area");
        const auto audio = discRead(0, kRepairSamples);
        CtdbDiscSyndromes partial(kRepairSamples);
        partial.update(std::span(audio).first(audio.size() - 1));
        EXPECT_FALSE(partial.complete());
        EXPECT_EQ(planCtdbRepair(partial, 0, databaseEntry(npar, kRepairSamples)).failure,
                  CtdbRepairFailure::NotComplete);
        EXPECT_EQ(findCtdbOffset(partial, column0(npar)), std::nullopt);
        CtdbDiscSyndromes tiny(3 * kCtdbStrideSamples + 100);
        tiny.update(std::span(audio).first((3 * kCtdbStrideSamples + 100) * 4));
        EXPECT_FALSE(tiny.usable());
        EXPECT_FALSE(tiny.complete());
    }
    {
        SCOPED_TRACE("a disc that is whole needs nothing");
        const auto result = planCtdbRepair(original(), 0, databaseEntry(16));
        ASSERT_TRUE(result.plan.has_value());
        EXPECT_TRUE(result.plan->corrections.empty());
        EXPECT_EQ(result.plan->worstColumnUse, 0);
    }
}

TEST(CtdbParityTest, CorrectedCrcFollowsFromTheChangesAlone) {
    // The CRC worked out from the corrections is that of the audio with
    // them applied, corrections at the protected area's first and last word
    // and outside it included.
    const int offset = -kPublishedOffset;
    auto audio = discRead(offset, kRepairSamples);
    const auto read = syndromesOf(audio);
    const std::uint64_t first = kCtdbColumns - 2 * offset;
    const std::uint64_t end = (read.protectedRows() + 1) * kCtdbColumns - 2 * offset;
    const std::vector<CtdbCorrection> corrections = {{3, 0x1234},         {first, 0xFFFF},
                                                     {first + 1, 0x0001}, {end / 2, 0x8000},
                                                     {end - 1, 0x00FF},   {end, 0x4321}};
    const auto predicted = ctdbCorrectedCrc(read.crc(offset), read, offset, corrections);
    EXPECT_EQ(applyCtdbCorrections(audio, 0, corrections), corrections.size());
    EXPECT_EQ(syndromesOf(audio).crc(offset), predicted);
    EXPECT_NE(predicted, read.crc(offset));

    // A piece that ends in the middle of a word changes its half.
    std::vector<std::uint8_t> piece = {1, 2, 3};
    const CtdbCorrection inPiece[] = {{11, 0xA0B0}};
    EXPECT_EQ(applyCtdbCorrections(piece, 5, inPiece), 1u); // words 10 and 11
    EXPECT_EQ(piece, (std::vector<std::uint8_t>{1, 2, 3 ^ 0xB0}));
}

TEST(CtdbParityTest, Base64ReadsTheEntrysFormOnly) {
    EXPECT_EQ(decodeBase64("AQID"), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(decodeBase64("AQI="), (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(decodeBase64("AQ==\n"), (std::vector<std::uint8_t>{1}));
    EXPECT_EQ(decodeBase64(""), (std::vector<std::uint8_t>{}));
    for (const char* bad : {"A", "AQ=I", "A*ID", "AR=="}) {
        EXPECT_EQ(decodeBase64(bad), std::nullopt) << bad;
    }
}

} // namespace
} // namespace velunor::accurate
