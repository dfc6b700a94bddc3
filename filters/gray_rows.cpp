// Gray values of lines of byte colours in integer arithmetic.
//
// Plan:
//  1. With n = 30 R + 59 G + 11 B the double formula differs from n / 100
//     by far less than 1e-12, so its integer part is n / 100 (integer
//     division) unless n is a multiple of 100; then it is n / 100 or one
//     less, depending on how the three products round.
//  2. For each (R, G) at most three B (100 apart) make n a multiple of 100:
//     a table of 65,536 bytes, built once from the double formula itself,
//     holds one bit per such B telling whether to subtract 1.
//  3. Sixteen cells at a time: n and n / 100 in 16-bit lanes (n / 100 as a
//     multiply-high by 41944 and a shift by 6, exact for n below 65,536);
//     the rare lanes with a zero remainder are corrected from the table.
#include "gray_rows.h"

#include <cstring>

#include "cpu.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rvprep {
namespace {

struct GrayCorrection {
    uint8_t bits[65536];
    GrayCorrection() {
        std::memset(bits, 0, sizeof bits);
        for (unsigned r = 0; r < 256; ++r)
            for (unsigned g = 0; g < 256; ++g) {
                // 11 * 91 = 1001, so B = 91 * (100 - (30 R + 59 G) % 100) mod 100
                // is the smallest B that completes a multiple of 100.
                const unsigned m = (30 * r + 59 * g) % 100;
                for (unsigned b = (91 * (100 - m)) % 100; b < 256; b += 100) {
                    const double d = (r * 0.3 + g * 0.59) + b * 0.11;
                    const unsigned q = (30 * r + 59 * g + 11 * b) / 100;
                    if (static_cast<unsigned>(static_cast<long>(d)) != q)
                        bits[(r << 8) | g] = static_cast<uint8_t>(bits[(r << 8) | g] | (1u << (b / 100)));
                }
            }
    }
    unsigned correction(unsigned r, unsigned g, unsigned b) const { return (bits[(r << 8) | g] >> (b / 100)) & 1u; }
};

const GrayCorrection& correction_table() {
    static const GrayCorrection table;
    return table;
}

inline uint8_t gray_one(const GrayCorrection& t, unsigned r, unsigned g, unsigned b) {
    const unsigned n = 30 * r + 59 * g + 11 * b;
    const unsigned q = n / 100;
    return static_cast<uint8_t>(n - q * 100 == 0 ? q - t.correction(r, g, b) : q);
}

}  // namespace

void gray_bytes_planar(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* out, long n) {
    const GrayCorrection& t = correction_table();
    long n16 = n;  // the cells the SSE2 body may take
    long j = 0;
#if defined(__SSE2__)
    if (!cpu::allows(cpu::Width::sse2)) n16 = 0;
    const __m128i zero = _mm_setzero_si128();
    const __m128i c30 = _mm_set1_epi16(30), c59 = _mm_set1_epi16(59), c11 = _mm_set1_epi16(11);
    const __m128i c100 = _mm_set1_epi16(100), magic = _mm_set1_epi16(static_cast<short>(41944));
    for (; j + 16 <= n16; j += 16) {
        const __m128i vr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + j));
        const __m128i vg = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + j));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + j));
        auto half = [&](__m128i x, __m128i y, __m128i z, __m128i& q, __m128i& is_multiple) {
            const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(x, c30), _mm_mullo_epi16(y, c59)),
                                              _mm_mullo_epi16(z, c11));
            q = _mm_srli_epi16(_mm_mulhi_epu16(sum, magic), 6);
            is_multiple = _mm_cmpeq_epi16(_mm_sub_epi16(sum, _mm_mullo_epi16(q, c100)), zero);
        };
        __m128i q_lo, q_hi, z_lo, z_hi;
        half(_mm_unpacklo_epi8(vr, zero), _mm_unpacklo_epi8(vg, zero), _mm_unpacklo_epi8(vb, zero), q_lo, z_lo);
        half(_mm_unpackhi_epi8(vr, zero), _mm_unpackhi_epi8(vg, zero), _mm_unpackhi_epi8(vb, zero), q_hi, z_hi);
        const __m128i q = _mm_packus_epi16(q_lo, q_hi);
        int mask = _mm_movemask_epi8(_mm_packs_epi16(z_lo, z_hi));
        if (mask == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), q);
            continue;
        }
        // Correct in a copy: the inputs are still unwritten while the
        // corrections read them.
        alignas(16) uint8_t v[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(v), q);
        while (mask) {
            const int k = __builtin_ctz(static_cast<unsigned>(mask));
            mask &= mask - 1;
            v[k] = static_cast<uint8_t>(v[k] - t.correction(r[j + k], g[j + k], b[j + k]));
        }
        std::memcpy(out + j, v, 16);
    }
#endif
    for (; j < n; ++j) out[j] = gray_one(t, r[j], g[j], b[j]);
}

}  // namespace rvprep
