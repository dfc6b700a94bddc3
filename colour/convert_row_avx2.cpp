// Lines of byte colours into HSV, HLS and LUV, four colours at a time in
// AVX lanes (compiled for AVX2; called only where platform/cpu.h allows
// it). The vector operations are the same IEEE operations in the same order
// as the formulas, no fused multiply-add is enabled, and the guards become
// masks, so every lane gives the same doubles; the colours past the last
// whole four are the caller's.
#include "convert_row_vec.h"

#include "lightness_slots.h"

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace rvprep::colour {

#if defined(__AVX2__)
namespace {

// L* of the luminance y of the byte colour with key k, given
// off = bits(y) - bits(k * 0.001): from the table when it holds it.
inline double held(const unsigned char* entries, double y, long k, int64_t off) {
    double l;
    return lightness_slots::held(entries, k, off, &l) ? l : lightness_computed(y);
}

// Four colours at a time in AVX lanes: the same operations as the SSE2
// lines (no fused multiply-add is enabled here), twice as wide, which
// doubles the divisions per cycle. Returns the number of colours done.
// (AVX implies the SSSE3 and SSE4.1 byte shuffles and 32-bit products.)
inline __m256d set(double v) { return _mm256_set1_pd(v); }

inline __m256d dot(__m256d r, __m256d g, __m256d b, double cr, double cg, double cb) {
    return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(set(cr), r), _mm256_mul_pd(set(cg), g)),
                         _mm256_mul_pd(set(cb), b));
}

long luv_row_lanes(const unsigned char* entries, const unsigned char* rgb, long n, double* out) {
    const __m256d one = set(1.0), sign = set(-0.0);
    // R, G, B of four colours from 16 bytes, each into a 32-bit lane.
    const __m128i pick_r = _mm_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1);
    const __m128i pick_g = _mm_setr_epi8(1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1);
    const __m128i pick_b = _mm_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
    long k = 0;
    // The 16-byte load reaches 3 k + 15, inside the line while k + 6 <= n.
    for (; k + 6 <= n; k += 4) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 3 * k));
        const __m128i ri = _mm_shuffle_epi8(bytes, pick_r);
        const __m128i gi = _mm_shuffle_epi8(bytes, pick_g);
        const __m128i bi = _mm_shuffle_epi8(bytes, pick_b);
        const __m256d r = _mm256_cvtepi32_pd(ri), g = _mm256_cvtepi32_pd(gi), b = _mm256_cvtepi32_pd(bi);
        const __m256d cx = dot(r, g, b, 0.43, 0.342, 0.178);
        const __m256d cy = dot(r, g, b, 0.222, 0.707, 0.071);
        const __m256d cz = dot(r, g, b, 0.02, 0.13, 0.939);
        const __m256d sum = _mm256_add_pd(_mm256_add_pd(cx, cy), cz);
        const __m256d has_t = _mm256_cmp_pd(sum, set(1e-6), _CMP_GT_OS);
        const __m256d tt = _mm256_or_pd(_mm256_and_pd(has_t, sum), _mm256_andnot_pd(has_t, one));
        const __m256d x = _mm256_and_pd(has_t, _mm256_div_pd(cx, tt));
        const __m256d y = _mm256_and_pd(has_t, _mm256_div_pd(cy, tt));
        const __m256d d = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(set(6.0), y), x), set(1.5));
        const __m256d has_d = _mm256_cmp_pd(_mm256_andnot_pd(sign, d), set(1e-8), _CMP_GT_OS);
        const __m256d dd = _mm256_or_pd(_mm256_and_pd(has_d, d), _mm256_andnot_pd(has_d, one));
        const __m256d u = _mm256_and_pd(has_d, _mm256_div_pd(_mm256_mul_pd(set(2.0), x), dd));
        const __m256d v = _mm256_and_pd(has_d, _mm256_div_pd(_mm256_mul_pd(set(4.5), y), dd));
        // The keys 222 R + 707 G + 71 B and the distance, in units in the
        // last place, of each Y from k * 0.001.
        const __m128i key = _mm_add_epi32(_mm_add_epi32(_mm_mullo_epi32(ri, _mm_set1_epi32(222)),
                                                        _mm_mullo_epi32(gi, _mm_set1_epi32(707))),
                                          _mm_mullo_epi32(bi, _mm_set1_epi32(71)));
        const __m256d kd = _mm256_mul_pd(_mm256_cvtepi32_pd(key), set(0.001));
        const __m256i yb = _mm256_castpd_si256(cy), kb = _mm256_castpd_si256(kd);
        const __m128i off_lo = _mm_sub_epi64(_mm256_castsi256_si128(yb), _mm256_castsi256_si128(kb));
        const __m128i off_hi = _mm_sub_epi64(_mm256_extractf128_si256(yb, 1), _mm256_extractf128_si256(kb, 1));
        alignas(32) double ys[4];
        _mm256_store_pd(ys, cy);
        const double l0 = held(entries, ys[0], _mm_cvtsi128_si32(key), _mm_cvtsi128_si64(off_lo));
        const double l1 = held(entries, ys[1], _mm_extract_epi32(key, 1), _mm_extract_epi64(off_lo, 1));
        const double l2 = held(entries, ys[2], _mm_extract_epi32(key, 2), _mm_cvtsi128_si64(off_hi));
        const double l3 = held(entries, ys[3], _mm_extract_epi32(key, 3), _mm_extract_epi64(off_hi, 1));
        const __m256d l = _mm256_set_pd(l3, l2, l1, l0);
        const __m256d l13 = _mm256_mul_pd(set(13.0), l);
        const __m256d us = _mm256_mul_pd(l13, _mm256_sub_pd(u, set(0.19774)));
        const __m256d vs = _mm256_mul_pd(l13, _mm256_sub_pd(v, set(0.46904)));
        // Interleave L*, u*, v* of the four colours: two pairs as in the
        // SSE2 lines.
        double* o = out + 3 * k;
        for (int half = 0; half < 2; ++half) {
            const __m128d lh = half ? _mm256_extractf128_pd(l, 1) : _mm256_castpd256_pd128(l);
            const __m128d uh = half ? _mm256_extractf128_pd(us, 1) : _mm256_castpd256_pd128(us);
            const __m128d vh = half ? _mm256_extractf128_pd(vs, 1) : _mm256_castpd256_pd128(vs);
            _mm_storeu_pd(o + 6 * half, _mm_unpacklo_pd(lh, uh));
            _mm_storeu_pd(o + 6 * half + 2, _mm_shuffle_pd(vh, lh, 2));
            _mm_storeu_pd(o + 6 * half + 4, _mm_unpackhi_pd(uh, vh));
        }
    }
    return k;
}

// HSV and HLS, four colours at a time: the integer work (maximum, minimum,
// the hue branch, the positions in the table of quotients) in 32-bit lanes,
// the three quotients read per lane, and the double operations of hue_bytes
// in the same order. Returns the number of colours done.
template <bool Hls>
long hue_space_row_lanes(const double* q, const unsigned char* rgb, long n, double* out) {
    const __m128i pick_r = _mm_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1);
    const __m128i pick_g = _mm_setr_epi8(1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1);
    const __m128i pick_b = _mm_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
    const __m128i one = _mm_set1_epi32(1);
    // d (d + 1) / 2: where row d of the quotients starts.
    auto row_start = [one](__m128i d) { return _mm_srli_epi32(_mm_mullo_epi32(d, _mm_add_epi32(d, one)), 1); };
    long k = 0;
    for (; k + 6 <= n; k += 4) {  // the 16-byte load stays inside the line
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 3 * k));
        const __m128i r = _mm_shuffle_epi8(bytes, pick_r);
        const __m128i g = _mm_shuffle_epi8(bytes, pick_g);
        const __m128i b = _mm_shuffle_epi8(bytes, pick_b);
        const __m128i mx = _mm_max_epi32(_mm_max_epi32(r, g), b);
        const __m128i mn = _mm_min_epi32(_mm_min_epi32(r, g), b);
        const __m128i d = _mm_sub_epi32(mx, mn);
        const __m128i is_r = _mm_cmpeq_epi32(r, mx);
        const __m128i is_g = _mm_andnot_si128(is_r, _mm_cmpeq_epi32(g, mx));
        // R: (b, g); G: (r, b); B: (g, r).
        const __m128i first = _mm_blendv_epi8(_mm_blendv_epi8(g, r, is_g), b, is_r);
        const __m128i second = _mm_blendv_epi8(_mm_blendv_epi8(r, b, is_g), g, is_r);
        // 2 x branch: 0 for R, 2 for G, 4 for B.
        const __m128i offset2 = _mm_andnot_si128(is_r, _mm_blendv_epi8(_mm_set1_epi32(4), _mm_set1_epi32(2), is_g));
        const __m128i rd = row_start(d);
        alignas(16) int32_t ia[4], ic[4], is[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(ia), _mm_add_epi32(rd, _mm_sub_epi32(mx, first)));
        _mm_store_si128(reinterpret_cast<__m128i*>(ic), _mm_add_epi32(rd, _mm_sub_epi32(mx, second)));
        __m128i level;
        if constexpr (Hls) {
            const __m128i sum = _mm_add_epi32(mx, mn);
            const __m128i high = _mm_cmpgt_epi32(sum, _mm_set1_epi32(255));
            const __m128i den = _mm_blendv_epi8(sum, _mm_sub_epi32(_mm_set1_epi32(510), sum), high);
            _mm_store_si128(reinterpret_cast<__m128i*>(is), _mm_add_epi32(row_start(den), d));
            level = sum;
        } else {
            _mm_store_si128(reinterpret_cast<__m128i*>(is), _mm_add_epi32(row_start(mx), d));
            level = mx;
        }
        const __m256d qa = _mm256_set_pd(q[ia[3]], q[ia[2]], q[ia[1]], q[ia[0]]);
        const __m256d qc = _mm256_set_pd(q[ic[3]], q[ic[2]], q[ic[1]], q[ic[0]]);
        const __m256d qs = _mm256_set_pd(q[is[3]], q[is[2]], q[is[1]], q[is[0]]);
        const __m256d h = _mm256_sub_pd(_mm256_add_pd(_mm256_cvtepi32_pd(offset2), qa), qc);
        const __m256d deg = _mm256_mul_pd(h, set(60.0));
        const __m256d wrap = _mm256_and_pd(_mm256_cmp_pd(deg, _mm256_setzero_pd(), _CMP_LT_OS), set(360.0));
        const __m256d hue = _mm256_add_pd(deg, wrap);
        const __m256d lv = _mm256_cvtepi32_pd(level);
        // Channels 1 and 2: S and V for HSV, L (= (max + min) / 2, exact
        // as a product by 0.5) and S for HLS.
        const __m256d c1 = Hls ? _mm256_mul_pd(lv, set(0.5)) : qs;
        const __m256d c2 = Hls ? qs : lv;
        double* o = out + 3 * k;
        for (int half = 0; half < 2; ++half) {
            const __m128d a = half ? _mm256_extractf128_pd(hue, 1) : _mm256_castpd256_pd128(hue);
            const __m128d m = half ? _mm256_extractf128_pd(c1, 1) : _mm256_castpd256_pd128(c1);
            const __m128d z = half ? _mm256_extractf128_pd(c2, 1) : _mm256_castpd256_pd128(c2);
            _mm_storeu_pd(o + 6 * half, _mm_unpacklo_pd(a, m));
            _mm_storeu_pd(o + 6 * half + 2, _mm_shuffle_pd(z, a, 2));
            _mm_storeu_pd(o + 6 * half + 4, _mm_unpackhi_pd(m, z));
        }
    }
    return k;
}

}  // namespace

long luv_row_avx2(const unsigned char* entries, const unsigned char* rgb, long n, double* out) {
    return luv_row_lanes(entries, rgb, n, out);
}
long hsv_row_avx2(const double* quotients, const unsigned char* rgb, long n, double* out) {
    return hue_space_row_lanes<false>(quotients, rgb, n, out);
}
long hls_row_avx2(const double* quotients, const unsigned char* rgb, long n, double* out) {
    return hue_space_row_lanes<true>(quotients, rgb, n, out);
}

#else

long luv_row_avx2(const unsigned char*, const unsigned char*, long, double*) { return 0; }
long hsv_row_avx2(const double*, const unsigned char*, long, double*) { return 0; }
long hls_row_avx2(const double*, const unsigned char*, long, double*) { return 0; }

#endif

}  // namespace rvprep::colour
