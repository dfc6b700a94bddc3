// The masks of a block of cells, eight at a time in AVX2 lanes (compiled
// for AVX2; called only where platform/cpu.h allows it).
//
// Plan:
//  1. Widen eight R, G and B bytes to 32-bit lanes and form each colour's
//     byte in the results table from its nibbles, as ColourResults::key.
//  2. Gather the 4 bytes from each (the table's 4 spare bytes keep the last
//     inside) and shift the colour's two bits down.
//  3. The mask is 0 minus the rejected bit, its low byte packed to eight
//     bytes; the untested lanes' cell numbers are written eight slots at a
//     time from a table of lane lists, and the count grows by their number.
//  4. The cells past the last full eight are the caller's (rgb_masks).
#include "colour_masks.h"

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace rvprep::seg {

#if defined(__AVX2__)
namespace {

// For each set of 8 lanes (bit k for lane k), the numbers of its lanes in
// increasing order, then zeros.
struct LaneLists {
    uint16_t of[256][8];
    constexpr LaneLists() : of() {
        for (unsigned set = 0; set < 256; ++set) {
            unsigned n = 0;
            for (unsigned k = 0; k < 8; ++k)
                if (set >> k & 1u) of[set][n++] = static_cast<uint16_t>(k);
        }
    }
};
constexpr LaneLists kLanes{};

inline __m256i widen_eight(const unsigned char* p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

}  // namespace

long rgb_masks_avx2(const unsigned char* in_r, const unsigned char* in_g, const unsigned char* in_b, long n,
                    const unsigned char* table, unsigned char* mask, uint16_t* untested, long* count_out) {
    const __m256i low = _mm256_set1_epi32(0x0F), high = _mm256_set1_epi32(0xF0), three = _mm256_set1_epi32(3);
    // The low byte of each 32-bit lane to the first four bytes of its half,
    // then both halves' four bytes together.
    const __m256i first_bytes = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8,
                                                 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i halves = _mm256_setr_epi32(0, 4, 1, 1, 1, 1, 1, 1);
    long i = 0, count = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i r = widen_eight(in_r + i), g = widen_eight(in_g + i), b = widen_eight(in_b + i);
        // key >> 2, as ColourResults::key lays the nibbles out.
        const __m256i byte_at = _mm256_or_si256(
            _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(r, high), 14),
                                            _mm256_slli_epi32(_mm256_and_si256(g, high), 10)),
                            _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(b, high), 6),
                                            _mm256_slli_epi32(_mm256_and_si256(r, low), 6))),
            _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(g, low), 2),
                            _mm256_srli_epi32(_mm256_and_si256(b, low), 2)));
        const __m256i words = _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), byte_at, 1);
        const __m256i shift = _mm256_slli_epi32(_mm256_and_si256(b, three), 1);
        const __m256i state = _mm256_and_si256(_mm256_srlv_epi32(words, shift), three);
        const __m256i m = _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_srli_epi32(state, 1));
        const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(m, first_bytes), halves);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(mask + i), _mm256_castsi256_si128(packed));
        const unsigned fresh = static_cast<unsigned>(
            _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(state, _mm256_setzero_si256()))));
        const __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLanes.of[fresh]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(untested + count),
                         _mm_add_epi16(lanes, _mm_set1_epi16(static_cast<short>(i))));
        count += _mm_popcnt_u32(fresh);
    }
    *count_out = count;
    return i;
}

#else

long rgb_masks_avx2(const unsigned char*, const unsigned char*, const unsigned char*, long, const unsigned char*,
                    unsigned char*, uint16_t*, long* count_out) {
    *count_out = 0;
    return 0;
}

#endif

}  // namespace rvprep::seg
