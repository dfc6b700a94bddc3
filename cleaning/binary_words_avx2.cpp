// The binary kernels' row helpers in AVX2 lanes (compiled for AVX2; called
// only where platform/cpu.h allows it): bytes to bits 64 at a time, bits
// back to result bytes 32 at a time.
#include "binary_words_vec.h"

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace rvprep::binary {

#if defined(__AVX2__)
namespace {

inline uint64_t mask64(__m256i lo, __m256i hi) {
    // The casts to uint32_t stop sign extension: a match in byte 31 of `lo` makes the movemask
    // negative, and widening it directly would set all of `hi`'s bits.
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(lo))) |
           static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(hi))) << 32;
}

}  // namespace

long pack_words_avx2(const uint8_t* p, long n, uint64_t* words, uint64_t* stray) {
    const __m256i zero = _mm256_setzero_si256(), ones = _mm256_set1_epi8(-1);
    long i = 0;
    for (; i + 64 <= n; i += 64, ++words) {
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
        // Bytes 0, 7, 255 give set bits 0, 1, 1 and full bits 0, 0, 1, so only the 7 reaches
        // `stray`.
        const uint64_t set = ~mask64(_mm256_cmpeq_epi8(lo, zero), _mm256_cmpeq_epi8(hi, zero));
        const uint64_t full = mask64(_mm256_cmpeq_epi8(lo, ones), _mm256_cmpeq_epi8(hi, ones));
        *words = set;
        *stray |= set & ~full;
    }
    // A multiple of 64, from which the caller derives its next word index: n = 130 returns 128,
    // word 2.
    return i;
}

long write_cells_avx2(const uint64_t* bits, const uint8_t* self, uint8_t* out, long n) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i select = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
    // The shuffle indexes within each 128-bit lane, so indices 2 and 3 work in the upper lane only
    // because `b` is repeated in every 32-bit element.
    const __m256i spread_bytes = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2,
                                                  3, 3, 3, 3, 3, 3, 3, 3);
    long j = 0;
    for (; j + 32 <= n; j += 32) {
        // j % 64 is 0 or 32, so the 32 bits never straddle two words.
        const uint32_t b = static_cast<uint32_t>(bits[j / 64] >> (j % 64));
        const __m256i spread = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(b)), spread_bytes);
        const __m256i m = _mm256_cmpeq_epi8(_mm256_and_si256(spread, select), select);
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(self + j));
        // A zero byte compares equal and becomes 255; `v` is loaded before the store, so `out` may
        // equal `self`.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j),
                            _mm256_and_si256(m, _mm256_or_si256(v, _mm256_cmpeq_epi8(v, zero))));
    }
    return j;
}

#else

// Returning 0 leaves the whole row to the callers' own loops.
long pack_words_avx2(const uint8_t*, long, uint64_t*, uint64_t*) { return 0; }
long write_cells_avx2(const uint64_t*, const uint8_t*, uint8_t*, long) { return 0; }

#endif

}  // namespace rvprep::binary
