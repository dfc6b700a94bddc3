// The interior pass of the binary kernels on 8-bit bands, 64 cells a word.
//
// Plan:
//  1. At the start of a row, turn the source rows above, at and below it and
//     the output row above it into bit rows (bit i: column left + i is set),
//     noting whether each holds anything but 0 and 255. When the output is
//     the source band itself, the source row above is the output row above,
//     exactly what a cell-by-cell pass would read there.
//  2. Within a row a cell's result depends on its west neighbour's result
//     only through one bit, and never falls when that bit rises: the rule
//     gives per cell "set anyway" (generate) or "set when W is" (propagate),
//     and one addition carries W's bit along the word.
//  3. The results become bytes: 0, or the cell's own value when it was set,
//     or 255 when it was clear.
//  4. Rows the word rule does not describe (burr removal on rows holding
//     values other than 0 and 255) go cell by cell over the same bytes.
#include <cstring>
#include <utility>
#include <vector>

#include "binary_frame.h"
#include "raster/job.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rvprep::binary {
namespace {

// Bit rows: (cells + 63) / 64 words and one zero word for the shifted reads.
class BitRow {
public:
    explicit BitRow(long cells) : words_(static_cast<size_t>((cells + 63) / 64 + 1), 0) {}

    // Packs `n` bytes; records whether a set byte other than 255 occurs.
    void pack(const uint8_t* p, long n) {
        impure_ = false;
        uint64_t stray = 0;
        long i = 0;
        size_t w = 0;
        for (; i + 64 <= n; i += 64, ++w) {
            uint64_t set = 0, full = 0;
#if defined(__SSE2__)
            const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi8(-1);
            for (int q = 0; q < 4; ++q) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16 * q));
                set |= static_cast<uint64_t>(static_cast<uint16_t>(~_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))))
                       << (16 * q);
                full |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, ones))))
                        << (16 * q);
            }
#else
            for (int j = 0; j < 64; ++j) {
                set |= static_cast<uint64_t>(p[i + j] != 0) << j;
                full |= static_cast<uint64_t>(p[i + j] == 255) << j;
            }
#endif
            words_[w] = set;
            stray |= set & ~full;
        }
        if (i < n) {
            uint64_t set = 0, full = 0;
            for (int j = 0; i + j < n; ++j) {
                set |= static_cast<uint64_t>(p[i + j] != 0) << j;
                full |= static_cast<uint64_t>(p[i + j] == 255) << j;
            }
            words_[w++] = set;
            stray |= set & ~full;
        }
        for (; w < words_.size(); ++w) words_[w] = 0;
        impure_ = stray != 0;
    }

    // 64 bits starting at bit 64 k + off, off from 0 to 2.
    uint64_t at(size_t k, unsigned off) const {
        return off == 0 ? words_[k] : (words_[k] >> off) | (words_[k + 1] << (64 - off));
    }
    bool impure() const { return impure_; }

private:
    std::vector<uint64_t> words_;
    bool impure_ = false;
};

// Bytes 0x00 / 0xFF for each bit of a byte.
struct ByteMasks {
    uint64_t of[256];
    constexpr ByteMasks() : of() {
        for (int b = 0; b < 256; ++b)
            for (int j = 0; j < 8; ++j)
                if (b >> j & 1) of[b] |= uint64_t{0xFF} << (8 * j);
    }
};
constexpr ByteMasks kByteMasks;

// Writes `n` result cells (n <= 64): 0 where the bit is clear, else the
// source value, or 255 for a source value of 0.
void write_cells(uint64_t bits, const uint8_t* self, uint8_t* out, long n) {
    long j = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; j + 16 <= n; j += 16) {
        const uint64_t b = bits >> j;
        const __m128i m = _mm_set_epi64x(static_cast<long long>(kByteMasks.of[(b >> 8) & 0xFF]),
                                         static_cast<long long>(kByteMasks.of[b & 0xFF]));
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(self + j));
        const __m128i value = _mm_or_si128(v, _mm_cmpeq_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_and_si128(m, value));
    }
#endif
    for (; j < n; ++j) {
        const uint8_t v = self[j];
        out[j] = (bits >> j & 1) ? (v ? v : 255) : 0;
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
    const long width = r.Width();
    const long inner = width - 2;
    const size_t words = static_cast<size_t>((inner + 63) / 64);
    BitRow above(width), here(width), below(width), out_above(width);
    bool first = true;
    return for_each_line(r.top + 1, r.bottom - 1, [&](long y) {
        const uint8_t* sn = store::row(src, sb, y - 1);
        const uint8_t* sc = store::row(src, sb, y);
        const uint8_t* ss = store::row(src, sb, y + 1);
        const uint8_t* dn = store::row(dst, db, y - 1);
        uint8_t* dc = store::row(dst, db, y);
        const bool in_place = sc == dc;
        // The source row at y was packed as the row below y - 1, before any
        // of its cells was written; the row above is reused the same way
        // unless the output overwrote it.
        if (first) {
            above.pack(sn + r.left, width);
            here.pack(sc + r.left, width);
            first = false;
        } else {
            std::swap(above, here);
            std::swap(here, below);
        }
        below.pack(ss + r.left, width);
        out_above.pack(dn + r.left, width);
        const BitRow& src_above = in_place ? out_above : above;
        dst->changed = 1;

        if (rule.word_needs_pure_rows &&
            (src_above.impure() || here.impure() || below.impure() || out_above.impure())) {
            byte_row(rule, sn, sc, ss, dn, dc, r.left, r.right);
            return;
        }
        // Bit j of word k is column left + 1 + 64 k + j; its west, own and
        // east cells are bits j, j + 1 and j + 2 of the packed rows.
        uint64_t carry = dc[r.left] != 0;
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
            const long x0 = r.left + 1 + static_cast<long>(k) * 64;
            const long n = std::min<long>(64, r.right - 1 - x0);
            const uint64_t valid = n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
            uint64_t g, p;
            rule.word(m, g, p);
            g &= valid;
            p &= valid & ~g;
            // Adding g | p and g sends a carry out of every generating bit
            // and through every propagating one: the carry out of bit j is
            // the result of cell j, and the carry into bit j is W's result.
            const unsigned __int128 sum = static_cast<unsigned __int128>(g | p) + g + carry;
            const uint64_t carry_out = static_cast<uint64_t>(sum >> 64);
            const uint64_t result = ((static_cast<uint64_t>(sum) ^ p) >> 1) | (carry_out << 63);
            write_cells(result, sc + x0, dc + x0, n);
            carry = carry_out;
        }
    });
}

}  // namespace rvprep::binary
