// The cells of a line inserted into the colour tree with the means in AVX
// lanes (compiled for AVX2; called only where platform/cpu.h allows it).
//
// For lines where cells often fall into the previous cell's leaf: a run of
// updates to one leaf would otherwise wait, at every cell, for the means
// just stored to come back from memory. Here the previous leaf's newest
// means stay in a register and reach memory one cell late: each cell loads
// its leaf's means, then stores the previous leaf's, then takes the
// register instead of the load when its leaf is the previous one, chosen
// by a mask since such runs follow no pattern a branch predictor could
// learn. The three channels go through one four-wide division (the fourth
// lane idle); every lane makes the same IEEE operations in the same order
// as fold_colour. No merge happens within a line and finding a leaf never
// reads the means, so the late store is never missed.
#include "line_fold_vec.h"

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace rvprep::quantize {

#if defined(__AVX2__)

long insert_line_carried_avx2(LeafTables& finder, const uint32_t* key_r, const uint32_t* key_g, const uint32_t* key_b,
                              const unsigned char* r, const unsigned char* g, const unsigned char* b, long cells) {
    const __m256d offset = _mm256_set1_pd(128.0);
    tagCLR_TREENODE scratch{};
    tagCLR_TREENODE* previous = &scratch;
    __m256d held = _mm256_setzero_pd();
    uint32_t held_count = 0;
    long repeats = 0;
    for (long col = 0; col < cells; ++col) {
        tagCLR_TREENODE* leaf = find_leaf(finder, key_r[r[col]] | key_g[g[col]] | key_b[b[col]]);
        if (!leaf) {
            repeats = -1;
            break;
        }
        const __m256d stored =
            _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(&leaf->meanR)), _mm_load_sd(&leaf->meanB), 1);
        const uint32_t stored_count = leaf->count;
        _mm_storeu_pd(&previous->meanR, _mm256_castpd256_pd128(held));
        _mm_store_sd(&previous->meanB, _mm256_extractf128_pd(held, 1));
        previous->count = held_count;

        const __m128i same = _mm_cmpeq_epi64(_mm_cvtsi64_si128(reinterpret_cast<long long>(leaf)),
                                             _mm_cvtsi64_si128(reinterpret_cast<long long>(previous)));
        const __m128d same2 = _mm_castsi128_pd(_mm_unpacklo_epi64(same, same));
        const __m256d take_held = _mm256_insertf128_pd(_mm256_castpd128_pd256(same2), same2, 1);
        // Written out, since the compiler would turn the intrinsic back
        // into a branch per lane.
        __m256d mean;
        asm("vblendvpd %3, %2, %1, %0" : "=x"(mean) : "x"(stored), "x"(held), "x"(take_held));
        uint32_t pick = static_cast<uint32_t>(_mm_cvtsi128_si32(same));
        asm("" : "+r"(pick));
        const uint32_t n = ((held_count & pick) | (stored_count & ~pick)) + 1;
        repeats += pick & 1u;

        const __m256d before = _mm256_set1_pd(static_cast<double>(n - 1));
        const __m256d count = _mm256_set1_pd(static_cast<double>(n));
        const __m256d value = _mm256_cvtepi32_pd(
            _mm_set_epi32(0, static_cast<int>(b[col]), static_cast<int>(g[col]), static_cast<int>(r[col])));
        held = _mm256_div_pd(_mm256_sub_pd(_mm256_add_pd(_mm256_mul_pd(before, mean), value), offset), count);
        held_count = n;
        previous = leaf;
    }
    _mm_storeu_pd(&previous->meanR, _mm256_castpd256_pd128(held));
    _mm_store_sd(&previous->meanB, _mm256_extractf128_pd(held, 1));
    previous->count = held_count;
    return repeats;
}

#else

long insert_line_carried_avx2(LeafTables&, const uint32_t*, const uint32_t*, const uint32_t*, const unsigned char*,
                              const unsigned char*, const unsigned char*, long) {
    return 0;
}

#endif

}  // namespace rvprep::quantize
