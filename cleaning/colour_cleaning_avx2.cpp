// The interior row rule of colour cleaning on 8-bit indices, 32 cells at a
// time in AVX2 lanes (compiled for AVX2; called only where platform/cpu.h
// allows it): AVX2 compares of the eight neighbours decide the cells kept at
// four, the rest take the most frequent neighbour by a count of pairs,
// which equals the count table's lowest-index rule.
#include "colour_rows_vec.h"

#if defined(__AVX2__)
#include <immintrin.h>
#define RVPREP_LOAD32(p) _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))
#endif

namespace rvprep::colour_cleaning {

#if defined(__AVX2__)
namespace {

// For 32 cells: the new index when fewer than four neighbours share the
// cell's own, i.e. the most frequent neighbour index, the lowest on a tie.
// Each neighbour's count is how many of the others equal it (the 28 pairs
// compared once); the running best moves to a neighbour with a higher
// count, or the same count and a lower index.
inline __m256i most_frequent_avx2(const __m256i v[8]) {
    __m256i count[8];
    for (int i = 0; i < 8; ++i) count[i] = _mm256_setzero_si256();
    for (int i = 0; i < 8; ++i)
        for (int j = i + 1; j < 8; ++j) {
            const __m256i eq = _mm256_cmpeq_epi8(v[i], v[j]);
            count[i] = _mm256_sub_epi8(count[i], eq);
            count[j] = _mm256_sub_epi8(count[j], eq);
        }
    __m256i best = v[0], best_count = count[0];
    for (int i = 1; i < 8; ++i) {
        const __m256i higher = _mm256_cmpgt_epi8(count[i], best_count);
        const __m256i same = _mm256_cmpeq_epi8(count[i], best_count);
        const __m256i not_lower = _mm256_cmpeq_epi8(_mm256_max_epu8(v[i], best), v[i]);
        const __m256i take = _mm256_or_si256(higher, _mm256_andnot_si256(not_lower, same));
        best = _mm256_blendv_epi8(best, v[i], take);
        best_count = _mm256_blendv_epi8(best_count, count[i], take);
    }
    return best;
}

}  // namespace

long byte_row_cells_avx2(const uint8_t* n, const uint8_t* c, const uint8_t* s, long x0, long x1, uint8_t* out) {
    const __m256i three = _mm256_set1_epi8(3);
    if (x1 - x0 < 32) return x0;
    // The last 32 cells go as one more block that overlaps the one before
    // it: each cell's index depends on the source rows alone, so the cells
    // done twice come out the same, and no cell is left to the plain rule.
    long x = x0;
    for (bool last = false; !last; x += 32) {
        if (x + 32 > x1) x = x1 - 32;
        last = x + 32 >= x1;
        const __m256i self = RVPREP_LOAD32(c + x);
        // Neighbours in reading order: NE, N, NW, W, E, SW, S, SE.
        const __m256i v[8] = {RVPREP_LOAD32(n + x + 1), RVPREP_LOAD32(n + x),     RVPREP_LOAD32(n + x - 1),
                              RVPREP_LOAD32(c + x - 1), RVPREP_LOAD32(c + x + 1), RVPREP_LOAD32(s + x - 1),
                              RVPREP_LOAD32(s + x),     RVPREP_LOAD32(s + x + 1)};
        // Each equal neighbour adds 1 (a compare gives -1 where equal).
        __m256i own = _mm256_setzero_si256();
        for (int i = 0; i < 8; ++i) own = _mm256_sub_epi8(own, _mm256_cmpeq_epi8(v[i], self));
        const __m256i keep = _mm256_cmpgt_epi8(own, three);
        __m256i result = self;
        if (_mm256_movemask_epi8(keep) != -1) {
            // Where N holds five or more of the eight neighbours it is the
            // most frequent outright; that settles most cells of a map.
            __m256i north = _mm256_setzero_si256();
            for (int i = 0; i < 8; ++i)
                if (i != 1) north = _mm256_sub_epi8(north, _mm256_cmpeq_epi8(v[i], v[1]));
            const __m256i settled = _mm256_or_si256(keep, _mm256_cmpgt_epi8(north, three));
            const __m256i other = _mm256_movemask_epi8(settled) == -1 ? v[1] : most_frequent_avx2(v);
            result = _mm256_blendv_epi8(other, self, keep);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + (x - x0)), result);
    }
    return x1;
}


#else

long byte_row_cells_avx2(const uint8_t*, const uint8_t*, const uint8_t*, long x0, long, uint8_t*) { return x0; }

#endif

}  // namespace rvprep::colour_cleaning
