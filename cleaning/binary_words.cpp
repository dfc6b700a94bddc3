// The interior pass of the binary kernels on 8-bit bands, 64 cells a word.
//
// Plan:
//  1. Keep bit rows (bit i: column left + i is set) of the source rows above,
//     at and below the current row and of the output row above it, noting
//     whether each holds anything but 0 and 255. The source rows are packed
//     once, before any of their cells is written; the output row above is
//     the previous row's result. When the output is the source band itself,
//     the source row above is that output row, exactly what a cell-by-cell
//     pass would read there.
//  2. Within a row a cell's result depends on its west neighbour's result
//     only through one bit, and never falls when that bit rises: the rule
//     gives per cell "set anyway" (generate) or "set when W is" (propagate),
//     and one addition carries W's bit along the word.
//  3. The results become bytes: 0, or the cell's own value when it was set,
//     or 255 when it was clear.
//  4. Rows the word rule does not describe (burr removal on rows holding
//     values other than 0 and 255) go cell by cell over the same bytes; the
//     row after such a row packs its output row above from the bytes.
#include <algorithm>
#include <utility>
#include <vector>

#include "binary_frame.h"
#include "binary_words_vec.h"
#include "cpu.h"
#include "raster/job.h"
#include "raster/rows.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define RVPREP_X86_64 1
#endif

namespace rvprep::binary {
namespace {

// Bits of (byte != 0) and (byte == 255) for 64 bytes.
struct Bits64 {
    uint64_t set, full;
};

inline Bits64 bits64_plain(const uint8_t* p, int n) {
    Bits64 b{0, 0};
    for (int j = 0; j < n; ++j) {
        b.set |= static_cast<uint64_t>(p[j] != 0) << j;
        b.full |= static_cast<uint64_t>(p[j] == 255) << j;
    }
    return b;
}

// One row of cells as bits: (cells + 63) / 64 words and a zero word for the
// shifted reads.
struct BitRow {
    explicit BitRow(long cells) : words(static_cast<size_t>((cells + 63) / 64 + 1), 0) {}

    // 64 bits starting at bit 64 k + off, off from 0 to 2.
    uint64_t at(size_t k, unsigned off) const {
        return off == 0 ? words[k] : (words[k] >> off) | (words[k + 1] << (64 - off));
    }

    std::vector<uint64_t> words;
    bool impure = false;  // a set cell other than 255 occurs
};

// One row of bytes as bits, 64 cells a word: whole words first by
// `words_done` (AVX2, from binary_words_avx2.cpp) or LOAD_BITS, the rest by
// the plain rule.
#define RVPREP_BINARY_ROW_HELPERS(SUFFIX, LOAD_BITS, WORDS)                                          \
    void pack_##SUFFIX(const uint8_t* p, long n, BitRow& out) {                                      \
        uint64_t stray = 0;                                                                           \
        long i = WORDS(p, n, out.words.data(), &stray);                                               \
        size_t w = static_cast<size_t>(i / 64);                                                       \
        for (; i + 64 <= n; i += 64, ++w) {                                                           \
            const Bits64 b = LOAD_BITS(p + i);                                                        \
            out.words[w] = b.set;                                                                     \
            stray |= b.set & ~b.full;                                                                 \
        }                                                                                             \
        if (i < n) {                                                                                  \
            const Bits64 b = bits64_plain(p + i, static_cast<int>(n - i));                            \
            out.words[w++] = b.set;                                                                   \
            stray |= b.set & ~b.full;                                                                 \
        }                                                                                             \
        std::fill(out.words.begin() + static_cast<std::ptrdiff_t>(w), out.words.end(), uint64_t{0}); \
        out.impure = stray != 0;                                                                      \
    }

inline long no_words(const uint8_t*, long, uint64_t*, uint64_t*) { return 0; }

#if defined(RVPREP_X86_64)
inline Bits64 bits64_sse2(const uint8_t* p) {
    Bits64 b{0, 0};
    const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi8(-1);
    for (int q = 0; q < 4; ++q) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * q));
        b.set |= static_cast<uint64_t>(static_cast<uint16_t>(~_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)))) << (16 * q);
        b.full |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, ones)))) << (16 * q);
    }
    return b;
}

RVPREP_BINARY_ROW_HELPERS(sse2, bits64_sse2, no_words)
RVPREP_BINARY_ROW_HELPERS(avx2, bits64_sse2, pack_words_avx2)
#endif
inline Bits64 bits64_any(const uint8_t* p) { return bits64_plain(p, 64); }
RVPREP_BINARY_ROW_HELPERS(plain, bits64_any, no_words)

// Writes `n` result cells: 0 where the bit is clear, else the source value,
// or 255 for a source value of 0.
inline void write_plain(const uint64_t* bits, const uint8_t* self, uint8_t* out, long from, long n) {
    for (long j = from; j < n; ++j) {
        const uint8_t v = self[j];
        out[j] = (bits[j / 64] >> (j % 64) & 1) ? (v ? v : 255) : 0;
    }
}

#if defined(RVPREP_X86_64)
void write_sse2(const uint64_t* bits, const uint8_t* self, uint8_t* out, long n) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i select = _mm_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
    long j = 0;
    for (; j + 16 <= n; j += 16) {
        const uint32_t b = static_cast<uint32_t>(bits[j / 64] >> (j % 64)) & 0xFFFF;
        // Byte i of the mask is bit i of b.
        const __m128i spread = _mm_set_epi8(static_cast<char>(b >> 8), static_cast<char>(b >> 8), static_cast<char>(b >> 8),
                                            static_cast<char>(b >> 8), static_cast<char>(b >> 8), static_cast<char>(b >> 8),
                                            static_cast<char>(b >> 8), static_cast<char>(b >> 8), static_cast<char>(b),
                                            static_cast<char>(b), static_cast<char>(b), static_cast<char>(b),
                                            static_cast<char>(b), static_cast<char>(b), static_cast<char>(b),
                                            static_cast<char>(b));
        const __m128i m = _mm_cmpeq_epi8(_mm_and_si128(spread, select), select);
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(self + j));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_and_si128(m, _mm_or_si128(v, _mm_cmpeq_epi8(v, zero))));
    }
    write_plain(bits, self, out, j, n);
}

#endif
void write_avx2(const uint64_t* bits, const uint8_t* self, uint8_t* out, long n) {
    write_plain(bits, self, out, write_cells_avx2(bits, self, out, n), n);
}
void write_any(const uint64_t* bits, const uint8_t* self, uint8_t* out, long n) { write_plain(bits, self, out, 0, n); }

struct RowHelpers {
    void (*pack)(const uint8_t*, long, BitRow&);
    void (*write)(const uint64_t*, const uint8_t*, uint8_t*, long);
};

RowHelpers helpers_for(cpu::Width width) {
    switch (width) {
#if defined(RVPREP_X86_64)
        case cpu::Width::avx2: return {pack_avx2, write_avx2};
        case cpu::Width::sse2: return {pack_sse2, write_sse2};
#endif
        default: return {pack_plain, write_any};
    }
}

// One interior row cell by cell, over bytes (same reads as the store loop).
void byte_row(const Rule& rule, const uint8_t* sn, const uint8_t* sc, const uint8_t* ss, const uint8_t* dn,
              uint8_t* dc, long left, long right) {
    for (long x = left + 1; x < right - 1; ++x) {
        double ring[8];
        ring[kNE] = sn[x + 1];
        ring[kN] = dn[x];
        ring[kNW] = dn[x - 1];
        ring[kW] = dc[x - 1];
        ring[kSW] = ss[x - 1];
        ring[kS] = ss[x];
        ring[kSE] = ss[x + 1];
        ring[kE] = sc[x + 1];
        dc[x] = static_cast<uint8_t>(rule.cell(ring, sc[x]));
    }
}

}  // namespace

int word_pass(const Rule& rule, rvx* src, long sb, rvx* dst, long db, const CLRect& r) {
    const RowHelpers helpers = helpers_for(cpu::width());
    const long width = r.Width();
    const long inner = width - 2;
    const size_t words = static_cast<size_t>((inner + 63) / 64);
    BitRow above(width), here(width), below(width), out_above(width), result(width);
    std::vector<uint64_t> inner_bits(words + 1, 0);
    bool first = true, out_above_known = false;
    const RowAccess in(src, sb, r), to(dst, db, r);
    if (r.Height() > 2) to.changed();
    // Rows from the rectangle's left edge: the interior is columns 1 to
    // width - 2.
    return for_each_line(r.top + 1, r.bottom - 1, [&](long y) {
        const uint8_t* sn = in.row(0, y - 1);
        const uint8_t* sc = in.row(0, y);
        const uint8_t* ss = in.row(0, y + 1);
        const uint8_t* dn = to.row(0, y - 1);
        uint8_t* dc = to.row(0, y);
        const bool in_place = sc == dc;
        if (first) {
            helpers.pack(sn, width, above);
            helpers.pack(sc, width, here);
            first = false;
        } else {
            std::swap(above, here);
            std::swap(here, below);
        }
        helpers.pack(ss, width, below);
        if (out_above_known) std::swap(out_above, result);
        else helpers.pack(dn, width, out_above);
        const BitRow& src_above = in_place ? out_above : above;

        if (rule.word_needs_pure_rows && (src_above.impure || here.impure || below.impure || out_above.impure)) {
            byte_row(rule, sn, sc, ss, dn, dc, 0, width);
            out_above_known = false;
            return;
        }
        // Bit j of word k is column left + 1 + 64 k + j; its west, own and
        // east cells are bits j, j + 1 and j + 2 of the bit rows.
        uint64_t carry = dc[0] != 0;
        uint64_t spill = carry;  // bit 0 of the result row: the west border
        for (size_t k = 0; k < words; ++k) {
            Masks m;
            m.ring[kNE] = src_above.at(k, 2);
            m.ring[kN] = out_above.at(k, 1);
            m.ring[kNW] = out_above.at(k, 0);
            m.ring[kW] = 0;
            m.ring[kSW] = below.at(k, 0);
            m.ring[kS] = below.at(k, 1);
            m.ring[kSE] = below.at(k, 2);
            m.ring[kE] = here.at(k, 2);
            m.self = here.at(k, 1);
            const long n = std::min<long>(64, inner - static_cast<long>(k) * 64);
            const uint64_t valid = n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
            uint64_t g, p;
            rule.word(m, g, p);
            g &= valid;
            p &= valid & ~g;
            // Adding g | p and g sends a carry out of every generating bit
            // and through every propagating one: the carry out of bit j is
            // the result of cell j, and the carry into bit j is W's result.
            // (A 65-bit sum: the carry out of either addition is its top bit.)
            const uint64_t half = (g | p) + g;
            const uint64_t sum = half + carry;
            const uint64_t carry_out = static_cast<uint64_t>(half < g) | static_cast<uint64_t>(sum < half);
            const uint64_t bits = ((sum ^ p) >> 1) | (carry_out << 63);
            inner_bits[k] = bits;
            result.words[k] = spill | bits << 1;
            spill = bits >> 63;
            carry = carry_out;
        }
        // The result row, as the next row's output row above: the two border
        // cells of this row (copied from the source) around the results.
        result.words[words] = spill;
        for (size_t k = words + 1; k < result.words.size(); ++k) result.words[k] = 0;
        const long east = width - 1;
        result.words[static_cast<size_t>(east / 64)] |= static_cast<uint64_t>(dc[east] != 0) << (east % 64);
        result.impure = false;  // a row of 0 and 255 gives a row of 0 and 255
        out_above_known = true;
        helpers.write(inner_bits.data(), sc + 1, dc + 1, inner);
    });
}

}  // namespace rvprep::binary
