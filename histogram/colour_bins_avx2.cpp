// The colour statistic's bins in AVX2 lanes (compiled for AVX2; called only
// where platform/cpu.h allows it): the range of a line's slots, BinRule
// four values at a time, and the table positions of the hue spaces eight
// cells at a time.
#include "histogram/colour_bins_vec.h"

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace rvprep {

#if defined(__AVX2__)
namespace {

// Reads exactly eight bytes, so the last block of a row does not read past its end. The bytes are
// zero-extended, so 255 stays 255 in its lane.
inline __m256i widen(const unsigned char* p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// KeyLanes and PlaneLanes offer the same keys8, so positions() is written once for both kinds of
// input.
struct KeyLanes {
    const uint32_t* keys;
    __m256i keys8(long i) const { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keys + i)); }
};

struct PlaneLanes {
    const unsigned char *r, *g, *b;
    // The shifted bytes do not overlap, so OR joins them: r = 1, g = 2, b = 3 gives 0x010203, the
    // layout KeyLanes reads ready-made.
    __m256i keys8(long i) const {
        return _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(widen(r + i), 16), _mm256_slli_epi32(widen(g + i), 8)),
                               widen(b + i));
    }
};

// The integer steps of hue_space_cells (colour_bins.cpp) in eight 32-bit
// lanes.
template <bool Hls, class Source>
long positions(const Source& cells, long n, uint32_t back, uint32_t sat_size, uint32_t* hi, uint32_t* si) {
    const __m256i byte_mask = _mm256_set1_epi32(0xFF);
    const __m256i backs = _mm256_set1_epi32(static_cast<int>(back));
    const __m256i one = _mm256_set1_epi32(1), two = _mm256_set1_epi32(2);
    // Branches run from 0 to 2, so real hue positions end at 0x2FFFF and 3 << 16 is the first
    // position past them.
    const __m256i hue_spare = _mm256_set1_epi32(3 << 16), sat_spare = _mm256_set1_epi32(static_cast<int>(sat_size));
    long kept = 0;
    // Cells after the last whole eight are neither written nor counted in the result, hence the
    // need for n to be a multiple of 8.
    for (long j = 0; j + 8 <= n; j += 8) {
        const __m256i key = cells.keys8(j);
        const __m256i r = _mm256_and_si256(_mm256_srli_epi32(key, 16), byte_mask);
        const __m256i g = _mm256_and_si256(_mm256_srli_epi32(key, 8), byte_mask);
        const __m256i b = _mm256_and_si256(key, byte_mask);
        const __m256i mx = _mm256_max_epi32(_mm256_max_epi32(r, g), b);
        const __m256i mn = _mm256_min_epi32(_mm256_min_epi32(r, g), b);
        const __m256i is_r = _mm256_cmpeq_epi32(r, mx);
        // On equal maxima red wins over green and green over blue. A grey cell therefore takes the
        // red branch with both differences 0, which is hue position 0.
        const __m256i is_g = _mm256_andnot_si256(is_r, _mm256_cmpeq_epi32(g, mx));
        const __m256i first = _mm256_blendv_epi8(_mm256_blendv_epi8(g, r, is_g), b, is_r);
        const __m256i second = _mm256_blendv_epi8(_mm256_blendv_epi8(r, b, is_g), g, is_r);
        const __m256i branch = _mm256_andnot_si256(is_r, _mm256_blendv_epi8(two, one, is_g));
        // Branch, mx - first and mx - second are packed into one index. For (10, 20, 5) green is
        // the maximum, first is red and second is blue: 1 << 16 | 10 << 8 | 15 = 68111.
        const __m256i hue_index =
            _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(branch, 16),
                                            _mm256_slli_epi32(_mm256_sub_epi32(mx, first), 8)),
                            _mm256_sub_epi32(mx, second));
        // The HLS level is the sum mx + mn, up to 510, so its table has about twice the rows of
        // the HSV one. For (10, 20, 5) the positions are 25 * 256 + 15 = 6415 and 20 * 256 + 15 =
        // 5135.
        const __m256i lk = Hls ? _mm256_add_epi32(mx, mn) : mx;
        const __m256i sat_index = _mm256_or_si256(_mm256_slli_epi32(lk, 8), _mm256_sub_epi32(mx, mn));
        // Background cells read the spare entries (0) at the ends of the
        // tables.
        const __m256i is_back = _mm256_cmpeq_epi32(key, backs);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(hi + j), _mm256_blendv_epi8(hue_index, hue_spare, is_back));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(si + j), _mm256_blendv_epi8(sat_index, sat_spare, is_back));
        // A background lane is all ones, so its sign bit gives one mask bit; eight less those bits
        // is the number of cells kept.
        kept += 8 - _mm_popcnt_u32(static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(is_back))));
    }
    return kept;
}

}  // namespace

long slot_range_avx2(const uint32_t* slots, long n, uint32_t* low, uint32_t* high) {
    const __m256i one = _mm256_set1_epi32(1);
    // Starting from the caller's bounds means they can only widen, also over several calls.
    __m256i lo = _mm256_set1_epi32(static_cast<int>(*low)), hi = _mm256_set1_epi32(static_cast<int>(*high));
    long i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(slots + i));
        // A dropped value's slot 0 wraps to 0xFFFFFFFF, which the unsigned minimum ignores. Slots
        // 0, 3, 7 give low 2 (a bin) but high 7 (a slot, one above its bin).
        lo = _mm256_min_epu32(lo, _mm256_sub_epi32(s, one));
        hi = _mm256_max_epu32(hi, s);
    }
    alignas(32) uint32_t l[8], h[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(l), lo);
    _mm256_store_si256(reinterpret_cast<__m256i*>(h), hi);
    for (int k = 0; k < 8; ++k) {
        if (l[k] < *low) *low = l[k];
        if (h[k] > *high) *high = h[k];
    }
    return i;
}

// The product with the reciprocal, its truncation and distance from it, and
// the range test are the IEEE operations of BinRule in the same order (no
// fused multiply-add is enabled here); a lane whose product lies too near
// an integer takes exact_slot, as BinRule takes bin_of.
long rule_slots_avx2(const BinLanes& rule, const double* values, int k, long n, uint32_t* slot) {
    const __m256d minimum = _mm256_set1_pd(rule.minimum), inv = _mm256_set1_pd(rule.reciprocal);
    const __m256d limit = _mm256_set1_pd(rule.limit), minus_one = _mm256_set1_pd(-1.0);
    const __m256d one = _mm256_set1_pd(1.0), tiny = _mm256_set1_pd(1e-12), sign = _mm256_set1_pd(-0.0);
    // The comparisons give 64-bit masks while bins are 32-bit; the even halves bring the four
    // masks down to that width.
    const __m256i evens = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    const bool exact = rule.exact;
    long i = 0;
    for (; i + 4 <= n; i += 4) {
        const double* v = values + 3 * i + k;
        const __m256d value = _mm256_set_pd(v[9], v[6], v[3], v[0]);
        const __m256d q = _mm256_mul_pd(_mm256_sub_pd(value, minimum), inv);
        // Ordered comparisons are false for NaN, so such a lane is dropped. The bound is -1
        // because truncation takes -0.5 to bin 0.
        const __m256d inside =
            _mm256_and_pd(_mm256_cmp_pd(q, minus_one, _CMP_GT_OQ), _mm256_cmp_pd(q, limit, _CMP_LT_OQ));
        const __m128i bins = _mm256_cvttpd_epi32(q);
        const __m128i in32 = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(inside), evens));
        // One is added before masking, so a dropped lane ends as 0 whatever its conversion gave.
        const __m128i slots = _mm_and_si128(_mm_add_epi32(bins, _mm_set1_epi32(1)), in32);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(slot + i), slots);
        if (!exact) {
            const __m256d t = _mm256_round_pd(q, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
            const __m256d f = _mm256_andnot_pd(sign, _mm256_sub_pd(q, t));
            const __m256d margin = _mm256_mul_pd(_mm256_andnot_pd(sign, q), tiny);
            // The margin grows with q, so a very large or NaN quotient is not clear and goes to
            // the division.
            const __m256d clear = _mm256_and_pd(_mm256_cmp_pd(f, margin, _CMP_GT_OQ),
                                                _mm256_cmp_pd(f, _mm256_sub_pd(one, margin), _CMP_LT_OQ));
            const int near = ~_mm256_movemask_pd(clear) & 0xF;
            for (int lane = 0; lane < 4; ++lane)
                if (near >> lane & 1) slot[i + lane] = exact_slot(*rule.record, v[3 * lane]);
        }
    }
    return i;
}

long hue_positions_keys_avx2(bool hls, const uint32_t* keys, long n, uint32_t back, uint32_t sat_size,
                             uint32_t* hue_at, uint32_t* sat_at) {
    // The space is chosen once per call, outside the loop over the cells.
    const KeyLanes cells{keys};
    return hls ? positions<true>(cells, n, back, sat_size, hue_at, sat_at)
               : positions<false>(cells, n, back, sat_size, hue_at, sat_at);
}

long hue_positions_planes_avx2(bool hls, const unsigned char* r, const unsigned char* g, const unsigned char* b,
                               long n, uint32_t back, uint32_t sat_size, uint32_t* hue_at, uint32_t* sat_at) {
    const PlaneLanes cells{r, g, b};
    return hls ? positions<true>(cells, n, back, sat_size, hue_at, sat_at)
               : positions<false>(cells, n, back, sat_size, hue_at, sat_at);
}

#else

// Zero cells done and the bounds untouched: the whole line is left to the caller.
long slot_range_avx2(const uint32_t*, long, uint32_t*, uint32_t*) { return 0; }
long rule_slots_avx2(const BinLanes&, const double*, int, long, uint32_t*) { return 0; }
// Here 0 is the count of kept cells, not of cells done, and no position is written.
long hue_positions_keys_avx2(bool, const uint32_t*, long, uint32_t, uint32_t, uint32_t*, uint32_t*) { return 0; }
long hue_positions_planes_avx2(bool, const unsigned char*, const unsigned char*, const unsigned char*, long, uint32_t,
                               uint32_t, uint32_t*, uint32_t*) {
    return 0;
}

#endif

}  // namespace rvprep
