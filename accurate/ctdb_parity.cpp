#include "accurate/ctdb_parity.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace velunor::accurate {

namespace {

constexpr std::uint32_t kFieldPolynomial = 0x1100Bu;
constexpr std::uint32_t kCrcPolynomial = 0xEDB88320u; // reflected
constexpr std::uint64_t kColumns = kCtdbColumns;

struct GfTables {
    // exp twice over, so that a sum of two logarithms needs no reduction.
    std::array<std::uint16_t, 2 * Gf16::kOrder> exp{};
    std::array<std::int32_t, 65536> log{};

    GfTables() {
        std::uint32_t x = 1;
        for (int i = 0; i < Gf16::kOrder; ++i) {
            exp[i] = static_cast<std::uint16_t>(x);
            exp[i + Gf16::kOrder] = static_cast<std::uint16_t>(x);
            log[x] = i;
            x <<= 1;
            if ((x & 0x10000u) != 0) {
                x ^= kFieldPolynomial;
            }
        }
        log[0] = -1;
    }
};

const GfTables& gf() {
    static const GfTables tables;
    return tables;
}

int reduceExponent(std::int64_t exponent) {
    const std::int64_t r = exponent % Gf16::kOrder;
    return static_cast<int>(r < 0 ? r + Gf16::kOrder : r);
}

// x times alpha^e, e in 0 ... kOrder - 1.
std::uint16_t mulAlpha(std::uint16_t x, int e) {
    if (x == 0) {
        return 0;
    }
    const GfTables& t = gf();
    return t.exp[t.log[x] + e];
}

// GF(2) polynomials modulo the CRC's, in its reflected bit order: the
// arithmetic by which CRCs of pieces combine and zero bytes are skipped.
std::uint32_t multiplyModCrc(std::uint32_t a, std::uint32_t b) {
    std::uint32_t product = 0;
    for (std::uint32_t m = 1u << 31; m != 0; m >>= 1) {
        if ((a & m) != 0) {
            product ^= b;
        }
        b = (b & 1u) != 0 ? (b >> 1) ^ kCrcPolynomial : b >> 1;
    }
    return product;
}

// x^(8 * bytes) modulo the CRC's polynomial.
std::uint32_t crcShiftFactor(std::uint64_t bytes) {
    static const std::array<std::uint32_t, 64> powers = [] {
        std::array<std::uint32_t, 64> p{};
        p[0] = 1u << 30; // x^1
        for (std::size_t k = 1; k < p.size(); ++k) {
            p[k] = multiplyModCrc(p[k - 1], p[k - 1]); // x^(2^k)
        }
        return p;
    }();
    std::uint32_t factor = 1u << 31; // x^0
    std::uint64_t bits = bytes * 8;
    for (std::size_t k = 0; bits != 0; ++k, bits >>= 1) {
        if ((bits & 1u) != 0) {
            factor = multiplyModCrc(powers[k], factor);
        }
    }
    return factor;
}

constexpr std::array<std::uint32_t, 256> makeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 1u) != 0 ? (c >> 1) ^ kCrcPolynomial : c >> 1;
        }
        table[i] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = makeCrcTable();

// One byte into a CRC register (before the final inversion).
std::uint32_t crcStep(std::uint32_t state, std::uint8_t byte) {
    return kCrcTable[(state ^ byte) & 0xFFu] ^ (state >> 8);
}

// A register after `bytes` zero bytes more: a few steps for a short run,
// arithmetic modulo the polynomial for a long one.
std::uint32_t skipZeros(std::uint32_t state, std::uint64_t bytes) {
    if (bytes > 64) {
        return multiplyModCrc(crcShiftFactor(bytes), state);
    }
    for (std::uint64_t k = 0; k < bytes; ++k) {
        state = crcStep(state, 0);
    }
    return state;
}

// Polynomials over GF(2^16), lowest coefficient first.
using Poly = std::vector<std::uint16_t>;

std::uint16_t evaluate(const Poly& p, std::uint16_t x) {
    std::uint16_t value = 0;
    for (std::size_t k = p.size(); k-- > 0;) {
        value = static_cast<std::uint16_t>(Gf16::multiply(value, x) ^ p[k]);
    }
    return value;
}

Poly generatorPolynomial(int npar) {
    Poly g{1};
    for (int i = 0; i < npar; ++i) {
        // g *= (X + alpha^i)
        const std::uint16_t root = Gf16::alphaPower(i);
        Poly next(g.size() + 1, 0);
        for (std::size_t k = 0; k < g.size(); ++k) {
            next[k + 1] ^= g[k];
            next[k] ^= Gf16::multiply(g[k], root);
        }
        g = std::move(next);
    }
    return g;
}

} // namespace

std::uint16_t Gf16::multiply(std::uint16_t a, std::uint16_t b) {
    if (a == 0 || b == 0) {
        return 0;
    }
    const GfTables& t = gf();
    return t.exp[t.log[a] + t.log[b]];
}

std::uint16_t Gf16::divide(std::uint16_t a, std::uint16_t b) {
    if (a == 0) {
        return 0;
    }
    const GfTables& t = gf();
    return t.exp[t.log[a] - t.log[b] + kOrder];
}

std::uint16_t Gf16::alphaPower(std::int64_t exponent) {
    return gf().exp[reduceExponent(exponent)];
}

int Gf16::logarithm(std::uint16_t a) {
    return gf().log[a];
}

std::uint32_t combineCrc32(std::uint32_t crcA, std::uint32_t crcB, std::uint64_t lengthB) {
    return multiplyModCrc(crcShiftFactor(lengthB), crcA) ^ crcB;
}

// ---------------------------------------------------------------------------
// The syndromes of a disc.

CtdbDiscSyndromes::CtdbDiscSyndromes(std::uint64_t totalSamples, int npar)
    : totalWords_(totalSamples * 2), npar_(std::clamp(npar, 1, kCtdbMaxNpar)) {
    const std::uint64_t wholeRows = totalWords_ / kColumns;
    if (wholeRows < 4 || wholeRows - 2 + static_cast<std::uint64_t>(npar_) > Gf16::kOrder) {
        return;
    }
    rows_ = static_cast<std::uint32_t>(wholeRows - 2);
    usable_ = true;
    columns_.assign(kColumns * npar_, 0);
    edgeRows_.assign(4 * kColumns, 0);
    // Multiplying the generator's coefficients by a word is linear in the
    // word's bits, so two tables of 256 multiples each serve every word.
    const Poly g = generatorPolynomial(npar_);
    generatorTimesByte_.assign(512 * static_cast<std::size_t>(npar_), 0);
    for (std::uint32_t b = 0; b < 256; ++b) {
        for (int k = 0; k < npar_; ++k) {
            generatorTimesByte_[b * npar_ + k] =
                Gf16::multiply(static_cast<std::uint16_t>(b), g[k]);
            generatorTimesByte_[(256 + b) * npar_ + k] =
                Gf16::multiply(static_cast<std::uint16_t>(b << 8), g[k]);
        }
    }
}

void CtdbDiscSyndromes::update(std::span<const std::uint8_t> bytes) {
    if (!usable_ || wordsSeen_ == totalWords_) {
        return;
    }
    if (pendingByte_ && !bytes.empty()) {
        const std::uint8_t pair[2] = {*pendingByte_, bytes[0]};
        pendingByte_.reset();
        feedWords(pair);
        bytes = bytes.subspan(1);
    }
    while (bytes.size() >= 2 && wordsSeen_ < totalWords_) {
        // A run of words within one row, and not past the disc's end.
        const auto column = static_cast<std::size_t>(wordsSeen_ % kColumns);
        const std::uint64_t words = std::min<std::uint64_t>(
            {bytes.size() / 2, kColumns - column, totalWords_ - wordsSeen_});
        feedWords(bytes.first(static_cast<std::size_t>(words) * 2));
        bytes = bytes.subspan(static_cast<std::size_t>(words) * 2);
    }
    if (bytes.size() == 1 && wordsSeen_ < totalWords_) {
        pendingByte_ = bytes[0];
    }
    if (wordsSeen_ == totalWords_) {
        finish();
    }
}

namespace {

// One step per word of dividing each column's codeword by the generator:
// shift the remainder up a power, bring in the word, and take away what the
// power that left carried times the generator. Fixed sizes for the npar the
// database uses let the compiler keep a remainder in vector registers.
template <int Npar>
void divideRow(std::uint16_t* remainders, const std::uint16_t* generatorTimesByte,
               std::span<const std::uint8_t> bytes, int npar) {
    const int count = Npar > 0 ? Npar : npar;
    const std::size_t words = bytes.size() / 2;
    for (std::size_t w = 0; w < words; ++w) {
        std::uint16_t* r = remainders + w * count;
        const auto word = static_cast<std::uint16_t>(bytes[2 * w] | bytes[2 * w + 1] << 8);
        const std::uint16_t top = r[count - 1];
        const std::uint16_t* lo = generatorTimesByte + (top & 0xFFu) * count;
        const std::uint16_t* hi = generatorTimesByte + (256u + (top >> 8)) * count;
        for (int k = count - 1; k > 0; --k) {
            r[k] = static_cast<std::uint16_t>(r[k - 1] ^ lo[k] ^ hi[k]);
        }
        r[0] = static_cast<std::uint16_t>(word ^ lo[0] ^ hi[0]);
    }
}

} // namespace

void CtdbDiscSyndromes::feedWords(std::span<const std::uint8_t> bytes) {
    const std::uint64_t row = wordsSeen_ / kColumns;
    const auto column = static_cast<std::size_t>(wordsSeen_ % kColumns);
    wordsSeen_ += bytes.size() / 2;
    if (row <= 1 || row == rows_ || row == rows_ + 1) {
        const std::uint64_t slot = row <= 1 ? row : row - rows_ + 2;
        const auto words = ctdbWords(bytes);
        std::copy(words.begin(), words.end(), edgeRows_.begin() + slot * kColumns + column);
    } else if (row < rows_) {
        coreCrc_.update(bytes);
    }
    if (row < 1 || row > rows_) {
        return;
    }
    std::uint16_t* remainders = &columns_[column * npar_];
    switch (npar_) {
    case 4:
        divideRow<4>(remainders, generatorTimesByte_.data(), bytes, npar_);
        break;
    case 8:
        divideRow<8>(remainders, generatorTimesByte_.data(), bytes, npar_);
        break;
    case 16:
        divideRow<16>(remainders, generatorTimesByte_.data(), bytes, npar_);
        break;
    default:
        divideRow<0>(remainders, generatorTimesByte_.data(), bytes, npar_);
        break;
    }
}

void CtdbDiscSyndromes::finish() {
    // The generator vanishes at alpha^0 ... alpha^(npar-1), so the codeword
    // and its remainder have the same values there: S_i = sum of
    // r_k alpha^(i k).
    const GfTables& t = gf();
    std::vector<std::uint16_t> remainder(npar_);
    for (std::size_t column = 0; column < kColumns; ++column) {
        std::uint16_t* r = &columns_[column * npar_];
        std::copy_n(r, npar_, remainder.begin());
        std::fill_n(r, npar_, 0);
        for (int k = 0; k < npar_; ++k) {
            if (remainder[k] == 0) {
                continue;
            }
            const int log = t.log[remainder[k]];
            for (int i = 0; i < npar_; ++i) {
                r[i] ^= t.exp[log + i * k]; // below 2 * kOrder
            }
        }
    }
}

// A word of our audio in rows 0 and 1 or in the last protected row and the
// one after it.
std::uint16_t CtdbDiscSyndromes::edgeWord(std::int64_t word) const {
    const std::int64_t row = word / static_cast<std::int64_t>(kColumns);
    const std::int64_t column = word % static_cast<std::int64_t>(kColumns);
    const std::int64_t slot = row <= 1 ? row : row - rows_ + 2;
    return edgeRows_[static_cast<std::size_t>(slot * kColumns + column)];
}

std::uint32_t CtdbDiscSyndromes::edgeCrc(std::int64_t first, std::int64_t end) const {
    std::uint32_t state = 0xFFFFFFFFu;
    for (std::int64_t w = first; w < end; ++w) {
        const std::uint16_t word = edgeWord(w);
        state = crcStep(crcStep(state, static_cast<std::uint8_t>(word)),
                        static_cast<std::uint8_t>(word >> 8));
    }
    return ~state;
}

void CtdbDiscSyndromes::columnSyndromes(int offset, std::uint32_t column,
                                        std::span<std::uint16_t> out) const {
    // The original's column lies in our column `shifted`, one row earlier
    // when that falls before our column 0 (a late read), one row later when
    // it falls past our last column (an early read).
    const std::int64_t shifted = std::int64_t{column} - 2 * std::int64_t{offset};
    const auto n = static_cast<std::int64_t>(rows_);
    const auto count = std::min<std::size_t>(out.size(), static_cast<std::size_t>(npar_));
    if (shifted >= 0 && shifted < static_cast<std::int64_t>(kColumns)) {
        std::copy_n(&columns_[static_cast<std::size_t>(shifted) * npar_], count, out.begin());
        return;
    }
    const std::int64_t ours = shifted < 0 ? shifted + kColumns : shifted - kColumns;
    const std::uint16_t* s = &columns_[static_cast<std::size_t>(ours) * npar_];
    for (std::size_t i = 0; i < count; ++i) {
        const int e = static_cast<int>(i);
        if (shifted < 0) {
            // Rows 0 ... n-1: drop row n, raise no power, add row 0 on top.
            const std::uint16_t row0 = edgeWord(ours);
            const std::uint16_t rowN = edgeWord(n * kColumns + ours);
            out[i] = static_cast<std::uint16_t>(
                Gf16::multiply(static_cast<std::uint16_t>(s[i] ^ rowN), Gf16::alphaPower(-e)) ^
                Gf16::multiply(row0, Gf16::alphaPower(std::int64_t{e} * (n - 1))));
        } else {
            // Rows 2 ... n+1: drop row 1, lower every power, add row n+1.
            const std::uint16_t row1 = edgeWord(kColumns + ours);
            const std::uint16_t rowAfter = edgeWord((n + 1) * kColumns + ours);
            const std::uint16_t rest = static_cast<std::uint16_t>(
                s[i] ^ Gf16::multiply(row1, Gf16::alphaPower(std::int64_t{e} * (n - 1))));
            out[i] = static_cast<std::uint16_t>(mulAlpha(rest, e) ^ rowAfter);
        }
    }
}

std::uint32_t CtdbDiscSyndromes::crc(int offset) const {
    // The original's protected words [11760, 11760 (n+1)) are our words
    // shifted by 2 * offset: the part in our rows 0 and 1, our rows 2 ...
    // n-1 as fed, and the part in our rows n and n+1.
    const auto columns = static_cast<std::int64_t>(kColumns);
    const auto n = static_cast<std::int64_t>(rows_);
    const std::int64_t first = columns - 2 * std::int64_t{offset};
    const std::int64_t end = (n + 1) * columns - 2 * std::int64_t{offset};
    const std::uint32_t head = edgeCrc(first, 2 * columns);
    const std::uint32_t core = coreCrc_.value();
    const std::uint32_t tail = edgeCrc(n * columns, end);
    const auto coreBytes = static_cast<std::uint64_t>((n - 2) * columns * 2);
    return combineCrc32(combineCrc32(head, core, coreBytes), tail,
                        static_cast<std::uint64_t>(end - n * columns) * 2);
}

// ---------------------------------------------------------------------------
// Finding the offset.

namespace {

bool wordBefore(const CtdbCorrection& a, const CtdbCorrection& b) {
    return a.word < b.word;
}

struct Decoded {
    std::vector<int> powers; // the codeword powers in error
    std::vector<std::uint16_t> values;
};

// Decodes one column: its error syndromes S_i = sum of e_k X_k^i for
// i = 0 ... npar-1 (X_k = alpha^power), with the powers known to be erased.
// Berlekamp-Massey started from the erasures' locator finds the locator of
// erasures and errors together, a Chien search over the column's `length`
// powers finds its roots, and Forney's formula the values. nullopt when the
// syndromes fit no pattern within the column's capacity.
std::optional<Decoded> decodeColumn(std::span<const std::uint16_t> syndromes,
                                    std::span<const int> erasedPowers, int length, int maxErrors) {
    const int npar = static_cast<int>(syndromes.size());
    const int erasures = static_cast<int>(erasedPowers.size());
    if (erasures > npar) {
        return std::nullopt;
    }
    Poly locator{1};
    for (const int power : erasedPowers) {
        // locator *= (1 + X x)
        const std::uint16_t x = Gf16::alphaPower(power);
        locator.push_back(0);
        for (std::size_t k = locator.size() - 1; k > 0; --k) {
            locator[k] ^= Gf16::multiply(locator[k - 1], x);
        }
    }
    Poly previous = locator;
    int degree = erasures;
    for (int r = erasures; r < npar; ++r) {
        std::uint16_t discrepancy = 0;
        for (int j = 0; j <= r && j < static_cast<int>(locator.size()); ++j) {
            discrepancy ^= Gf16::multiply(locator[j], syndromes[r - j]);
        }
        previous.insert(previous.begin(), 0); // times x
        if (discrepancy == 0) {
            continue;
        }
        Poly next = locator;
        if (next.size() < previous.size()) {
            next.resize(previous.size(), 0);
        }
        for (std::size_t k = 0; k < previous.size(); ++k) {
            next[k] ^= Gf16::multiply(discrepancy, previous[k]);
        }
        if (2 * degree <= r + erasures) {
            previous = locator;
            for (auto& c : previous) {
                c = Gf16::divide(c, discrepancy);
            }
            degree = r + 1 + erasures - degree;
        }
        locator = std::move(next);
    }
    while (locator.size() > 1 && locator.back() == 0) {
        locator.pop_back();
    }
    const int errors = degree - erasures;
    if (static_cast<int>(locator.size()) - 1 != degree || 2 * errors + erasures > npar ||
        errors > maxErrors) {
        return std::nullopt;
    }
    Decoded decoded;
    if (degree == 0) {
        return decoded;
    }
    // Chien search: the locator's roots are X^-1 = alpha^-power.
    std::vector<int> termLogs;
    std::vector<int> termSteps;
    std::uint16_t constant = locator[0];
    for (int k = 1; k <= degree; ++k) {
        if (locator[k] != 0) {
            termLogs.push_back(Gf16::logarithm(locator[k]));
            termSteps.push_back(Gf16::kOrder - k);
        }
    }
    const GfTables& t = gf();
    for (int power = 0; power < length && static_cast<int>(decoded.powers.size()) < degree;
         ++power) {
        std::uint16_t value = constant;
        for (std::size_t k = 0; k < termLogs.size(); ++k) {
            value ^= t.exp[termLogs[k]];
            termLogs[k] += termSteps[k];
            if (termLogs[k] >= Gf16::kOrder) {
                termLogs[k] -= Gf16::kOrder;
            }
        }
        if (value == 0) {
            decoded.powers.push_back(power);
        }
    }
    if (static_cast<int>(decoded.powers.size()) != degree) {
        return std::nullopt;
    }
    // Forney, for syndromes that start at alpha^0: e = X Omega(X^-1) /
    // Lambda'(X^-1), Omega = S(x) Lambda(x) mod x^npar.
    Poly omega(npar, 0);
    for (int i = 0; i < npar; ++i) {
        for (int k = 0; k <= degree && k <= i; ++k) {
            omega[i] ^= Gf16::multiply(syndromes[i - k], locator[k]);
        }
    }
    Poly derivative(degree, 0);
    for (int k = 1; k <= degree; k += 2) {
        derivative[k - 1] = locator[k]; // odd powers survive in characteristic 2
    }
    for (const int power : decoded.powers) {
        const std::uint16_t x = Gf16::alphaPower(power);
        const std::uint16_t xInverse = Gf16::alphaPower(-power);
        const std::uint16_t denominator = evaluate(derivative, xInverse);
        if (denominator == 0) {
            return std::nullopt;
        }
        decoded.values.push_back(
            Gf16::divide(Gf16::multiply(x, evaluate(omega, xInverse)), denominator));
    }
    return decoded;
}

} // namespace

std::optional<CtdbOffsetMatch> findCtdbOffset(const CtdbDiscSyndromes& ours,
                                              std::span<const std::uint16_t> column0) {
    const int npar = static_cast<int>(column0.size());
    if (!ours.complete() || npar < 1 || npar > ours.npar()) {
        return std::nullopt;
    }
    std::vector<std::uint16_t> difference(npar);
    std::optional<CtdbOffsetMatch> best;
    for (int distance = 0; distance <= kCtdbMaxOffset; ++distance) {
        for (const int sign : {1, -1}) {
            if (distance == 0 && sign < 0) {
                continue;
            }
            const int offset = sign * distance;
            ours.columnSyndromes(offset, 0, difference);
            bool zero = true;
            for (int i = 0; i < npar; ++i) {
                difference[i] ^= column0[i];
                zero = zero && difference[i] == 0;
            }
            if (zero) {
                return CtdbOffsetMatch{offset, 0};
            }
            // Random syndromes take a locator of full degree npar/2; one of
            // fewer errors whose roots all lie in the column is a near match.
            const int most = best ? best->column0Errors - 1 : (npar - 1) / 2;
            const auto decoded =
                decodeColumn(difference, {}, static_cast<int>(ours.protectedRows()), most);
            if (decoded && !decoded->powers.empty()) {
                best = CtdbOffsetMatch{offset, static_cast<int>(decoded->powers.size())};
            }
        }
    }
    return best;
}

// ---------------------------------------------------------------------------
// Planning and applying a repair.

CtdbRepairResult planCtdbRepair(const CtdbDiscSyndromes& ours, int offset,
                                const CtdbParityEntry& entry,
                                std::span<const std::uint64_t> erasedSamples) {
    CtdbRepairResult result;
    if (!ours.complete() || offset < -kCtdbMaxOffset || offset > kCtdbMaxOffset) {
        result.failure = CtdbRepairFailure::NotComplete;
        return result;
    }
    const int npar = entry.npar;
    if (npar < 1 || npar > ours.npar() || entry.syndromes.size() < npar * kColumns) {
        result.failure = CtdbRepairFailure::BadEntry;
        return result;
    }
    const auto n = static_cast<std::int64_t>(ours.protectedRows());
    const auto columns = static_cast<std::int64_t>(kColumns);
    const std::int64_t shift = 2 * std::int64_t{offset};

    // Erased words, as powers per column of the original's grid.
    std::vector<std::vector<int>> erased(kColumns);
    for (const std::uint64_t sample : erasedSamples) {
        for (std::uint64_t w = 2 * sample; w < 2 * sample + 2; ++w) {
            const std::int64_t original = static_cast<std::int64_t>(w) + shift;
            const std::int64_t row = original / columns;
            if (original < 0 || row < 1 || row > n) {
                result.failure = CtdbRepairFailure::UnprotectedErasure;
                return result;
            }
            auto& powers = erased[static_cast<std::size_t>(original % columns)];
            const int power = static_cast<int>(n - row);
            if (std::find(powers.begin(), powers.end(), power) == powers.end()) {
                powers.push_back(power);
            }
        }
    }

    CtdbRepairPlan plan;
    plan.offset = offset;
    plan.npar = npar;
    std::vector<std::uint16_t> syndromes(npar);
    for (std::uint32_t column = 0; column < kColumns; ++column) {
        const auto& erasures = erased[column];
        if (static_cast<int>(erasures.size()) > npar) {
            result.failure = CtdbRepairFailure::TooManyErasures;
            result.failedColumn = column;
            return result;
        }
        ours.columnSyndromes(offset, column, syndromes);
        bool zero = true;
        for (int i = 0; i < npar; ++i) {
            syndromes[i] ^= entry.syndromes[static_cast<std::size_t>(i) * kColumns + column];
            zero = zero && syndromes[i] == 0;
        }
        if (zero) {
            // Nothing wrong here, the erased words included: they were read
            // as they are, or the read left them as the disc has them.
            continue;
        }
        const auto decoded = decodeColumn(syndromes, erasures, static_cast<int>(n), npar);
        if (!decoded) {
            result.failure = CtdbRepairFailure::UncorrectableColumn;
            result.failedColumn = column;
            return result;
        }
        const int errors = static_cast<int>(decoded->powers.size() - erasures.size());
        plan.worstColumnUse =
            std::max(plan.worstColumnUse, 2 * errors + static_cast<int>(erasures.size()));
        for (std::size_t k = 0; k < decoded->powers.size(); ++k) {
            if (decoded->values[k] == 0) {
                continue;
            }
            const std::int64_t row = n - decoded->powers[k];
            const std::int64_t word = row * columns + column - shift;
            plan.corrections.push_back({static_cast<std::uint64_t>(word), decoded->values[k]});
        }
    }
    std::sort(plan.corrections.begin(), plan.corrections.end(), wordBefore);
    std::uint64_t lastSample = UINT64_MAX;
    std::uint64_t lastSector = UINT64_MAX;
    for (const auto& correction : plan.corrections) {
        const std::uint64_t sample = correction.word / 2;
        if (sample != lastSample) {
            ++plan.samplesChanged;
            lastSample = sample;
        }
        if (sample / 588 != lastSector) {
            ++plan.sectorsChanged;
            lastSector = sample / 588;
        }
    }
    plan.correctedCrc = ctdbCorrectedCrc(ours.crc(offset), ours, offset, plan.corrections);
    if (plan.correctedCrc != entry.crc32) {
        result.failure = CtdbRepairFailure::CrcMismatch;
        return result;
    }
    result.plan = std::move(plan);
    return result;
}

std::size_t applyCtdbCorrections(std::span<std::uint8_t> bytes, std::uint64_t firstSample,
                                 std::span<const CtdbCorrection> corrections) {
    const std::uint64_t firstByte = firstSample * 4;
    const std::uint64_t endByte = firstByte + bytes.size();
    auto it =
        std::lower_bound(corrections.begin(), corrections.end(), firstByte / 2,
                         [](const CtdbCorrection& c, std::uint64_t word) { return c.word < word; });
    std::size_t changed = 0;
    for (; it != corrections.end() && 2 * it->word < endByte; ++it) {
        const std::uint64_t low = 2 * it->word;
        // A piece may begin or end in the middle of a word.
        if (low >= firstByte) {
            bytes[low - firstByte] ^= static_cast<std::uint8_t>(it->xorValue);
        }
        if (low + 1 >= firstByte && low + 1 < endByte) {
            bytes[low + 1 - firstByte] ^= static_cast<std::uint8_t>(it->xorValue >> 8);
        }
        ++changed;
    }
    return changed;
}

std::uint32_t ctdbCorrectedCrc(std::uint32_t crc, const CtdbDiscSyndromes& ours, int offset,
                               std::span<const CtdbCorrection> corrections) {
    // A CRC-32 is affine in its message: changing bytes XORs the CRC with
    // the CRC of the change alone (zeros elsewhere) taken from a zero
    // register without the final inversion. That CRC is run over the
    // changes in order, skipping the zeros between them.
    std::vector<CtdbCorrection> sorted;
    if (!std::is_sorted(corrections.begin(), corrections.end(), wordBefore)) {
        sorted.assign(corrections.begin(), corrections.end());
        std::sort(sorted.begin(), sorted.end(), wordBefore);
        corrections = sorted;
    }
    const auto columns = static_cast<std::int64_t>(kColumns);
    const auto n = static_cast<std::int64_t>(ours.protectedRows());
    const std::int64_t first = columns - 2 * std::int64_t{offset};
    const std::int64_t end = (n + 1) * columns - 2 * std::int64_t{offset};
    std::uint32_t change = 0;
    std::int64_t at = first; // the word the change's CRC has reached
    for (const auto& correction : corrections) {
        const auto word = static_cast<std::int64_t>(correction.word);
        if (word < at || word >= end) {
            continue; // before the protected words, past them, or repeated
        }
        change = skipZeros(change, static_cast<std::uint64_t>(word - at) * 2);
        change = crcStep(crcStep(change, static_cast<std::uint8_t>(correction.xorValue)),
                         static_cast<std::uint8_t>(correction.xorValue >> 8));
        at = word + 1;
    }
    return crc ^ skipZeros(change, static_cast<std::uint64_t>(end - at) * 2);
}

std::vector<std::uint16_t> ctdbWords(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint16_t> words(bytes.size() / 2);
    for (std::size_t i = 0; i < words.size(); ++i) {
        words[i] = static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    return words;
}

std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    std::uint32_t bits = 0;
    int bitCount = 0;
    std::size_t padding = 0;
    for (const char c : text) {
        int value = -1;
        if (c >= 'A' && c <= 'Z') {
            value = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            value = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            value = c - '0' + 52;
        } else if (c == '+') {
            value = 62;
        } else if (c == '/') {
            value = 63;
        } else if (c == '=') {
            ++padding;
            continue;
        } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            continue;
        } else {
            return std::nullopt;
        }
        if (padding != 0) {
            return std::nullopt; // data after padding
        }
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            bytes.push_back(static_cast<std::uint8_t>(bits >> bitCount));
        }
    }
    if (bitCount >= 6 || padding > 2 || (bits & ((1u << bitCount) - 1)) != 0) {
        return std::nullopt;
    }
    return bytes;
}

} // namespace velunor::accurate
