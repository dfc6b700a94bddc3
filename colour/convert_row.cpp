// Lines of byte colours into a colour space.
//
// Plan:
//  1. Dispatch on the space once; each space runs its own loop over the line.
//  2. HSV and HLS take their quotients from the table of byte quotients
//     (byte_paths.h); HSI, NRGB and LUV their hues, lengths and L* from their
//     tables; the other spaces evaluate their formulas on the widened colour.
//  3. Where platform/cpu.h allows AVX2 (asked once per line), HSV, HLS and
//     LUV run four colours at a time in vector lanes (convert_row_avx2.cpp),
//     and the rest of a line cell by cell (LUV two at a time in SSE2 lanes
//     where SSE2 is allowed). The vector operations are the same IEEE
//     operations in the same order, no fused multiply-add is enabled, and
//     the guards become masks, so every width gives the same doubles.
#include "convert_row.h"

#include "byte_paths.h"
#include "convert_row_vec.h"
#include "cpu.h"
#include "formulas.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rvprep::colour {
namespace {

template <class F>
void each(const unsigned char* rgb, long n, double* out, F&& f) {
    for (long k = 0; k < n; ++k) f(rgb[3 * k], rgb[3 * k + 1], rgb[3 * k + 2], out + 3 * k);
}

// HSV and HLS, cell by cell with hsv_bytes / hls_bytes; pairs of cells
// leave as three 16-byte stores instead of six 8-byte ones (the stores are
// what limits these loops).
template <class F>
void each_pair(const unsigned char* rgb, long n, double* out, F&& f) {
    long k = 0;
#if defined(__SSE2__)
    for (; k + 2 <= n; k += 2) {
        double a[3], b[3];
        f(rgb[3 * k], rgb[3 * k + 1], rgb[3 * k + 2], a);
        f(rgb[3 * k + 3], rgb[3 * k + 4], rgb[3 * k + 5], b);
        double* o = out + 3 * k;
        _mm_storeu_pd(o, _mm_set_pd(a[1], a[0]));
        _mm_storeu_pd(o + 2, _mm_set_pd(b[0], a[2]));
        _mm_storeu_pd(o + 4, _mm_set_pd(b[2], b[1]));
    }
#endif
    each(rgb + 3 * k, n - k, out + 3 * k, f);
}

void hsv_row(const unsigned char* rgb, long n, double* out) {
    const Quotients& t = quotients();
    each_pair(rgb, n, out, [&](unsigned r, unsigned g, unsigned b, double* o) { hsv_bytes(t, r, g, b, o); });
}

void hls_row(const unsigned char* rgb, long n, double* out) {
    const Quotients& t = quotients();
    each_pair(rgb, n, out, [&](unsigned r, unsigned g, unsigned b, double* o) { hls_bytes(t, r, g, b, o); });
}

// Two colours at a time in SSE2 lanes, whose operations are the same IEEE
// operations as the scalar formulas; the guards become masks (a guarded-off
// lane divides by 1 and is then cleared to +0, the formulas' 0).
void luv_row_sse2(const unsigned char* rgb, long n, double* out) {
    const LightnessTable& t = lightness_table();
    long k = 0;
#if defined(__SSE2__)
    auto set = [](double v) { return _mm_set1_pd(v); };
    auto dot = [&](__m128d r, __m128d g, __m128d b, double cr, double cg, double cb) {
        return _mm_add_pd(_mm_add_pd(_mm_mul_pd(set(cr), r), _mm_mul_pd(set(cg), g)), _mm_mul_pd(set(cb), b));
    };
    const __m128d one = set(1.0), sign = set(-0.0);
    for (; k + 2 <= n; k += 2) {
        const unsigned char* p = rgb + 3 * k;
        const __m128d r = _mm_set_pd(p[3], p[0]), g = _mm_set_pd(p[4], p[1]), b = _mm_set_pd(p[5], p[2]);
        const __m128d cx = dot(r, g, b, 0.43, 0.342, 0.178);
        const __m128d cy = dot(r, g, b, 0.222, 0.707, 0.071);
        const __m128d cz = dot(r, g, b, 0.02, 0.13, 0.939);
        const __m128d sum = _mm_add_pd(_mm_add_pd(cx, cy), cz);
        const __m128d has_t = _mm_cmpgt_pd(sum, set(1e-6));
        const __m128d tt = _mm_or_pd(_mm_and_pd(has_t, sum), _mm_andnot_pd(has_t, one));
        const __m128d x = _mm_and_pd(has_t, _mm_div_pd(cx, tt));
        const __m128d y = _mm_and_pd(has_t, _mm_div_pd(cy, tt));
        const __m128d d = _mm_add_pd(_mm_sub_pd(_mm_mul_pd(set(6.0), y), x), set(1.5));
        const __m128d has_d = _mm_cmpgt_pd(_mm_andnot_pd(sign, d), set(1e-8));
        const __m128d dd = _mm_or_pd(_mm_and_pd(has_d, d), _mm_andnot_pd(has_d, one));
        const __m128d u = _mm_and_pd(has_d, _mm_div_pd(_mm_mul_pd(set(2.0), x), dd));
        const __m128d v = _mm_and_pd(has_d, _mm_div_pd(_mm_mul_pd(set(4.5), y), dd));
        alignas(16) double ys[2];
        _mm_store_pd(ys, cy);
        const double l0 = t.of(ys[0], static_cast<long>(222u * p[0] + 707u * p[1] + 71u * p[2]));
        const double l1 = t.of(ys[1], static_cast<long>(222u * p[3] + 707u * p[4] + 71u * p[5]));
        const __m128d l = _mm_set_pd(l1, l0);
        const __m128d l13 = _mm_mul_pd(set(13.0), l);
        const __m128d us = _mm_mul_pd(l13, _mm_sub_pd(u, set(0.19774)));
        const __m128d vs = _mm_mul_pd(l13, _mm_sub_pd(v, set(0.46904)));
        double* o = out + 3 * k;
        _mm_storeu_pd(o, _mm_unpacklo_pd(l, us));       // L0 u0
        _mm_storeu_pd(o + 2, _mm_shuffle_pd(vs, l, 2));  // v0 L1
        _mm_storeu_pd(o + 4, _mm_unpackhi_pd(us, vs));   // u1 v1
    }
#endif
    each(rgb + 3 * k, n - k, out + 3 * k, [&](unsigned r, unsigned g, unsigned b, double* o) { luv_bytes(t, r, g, b, o); });
}

template <bool Hls>
void hue_space_row(const unsigned char* rgb, long n, double* out, bool wide) {
    long done = 0;
    if (wide) done = (Hls ? hls_row_avx2 : hsv_row_avx2)(quotients().values, rgb, n, out);
    if (Hls) hls_row(rgb + 3 * done, n - done, out + 3 * done);
    else hsv_row(rgb + 3 * done, n - done, out + 3 * done);
}

void luv_row(const unsigned char* rgb, long n, double* out, cpu::Width width) {
    const LightnessTable& t = lightness_table();
    long done = 0;
    if (width == cpu::Width::avx2) done = luv_row_avx2(t.entries.get(), rgb, n, out);
    if (width != cpu::Width::plain) {
        luv_row_sse2(rgb + 3 * done, n - done, out + 3 * done);
        return;
    }
    each(rgb + 3 * done, n - done, out + 3 * done,
         [&](unsigned r, unsigned g, unsigned b, double* o) { luv_bytes(t, r, g, b, o); });
}

void convert(CLR_SPACE space, const unsigned char* rgb, long n, double* out, cpu::Width width) {
    const bool wide = width == cpu::Width::avx2;
    auto formula = [&](auto&& f) {
        each(rgb, n, out, [&](unsigned r, unsigned g, unsigned b, double* o) {
            f(static_cast<double>(r), static_cast<double>(g), static_cast<double>(b), o);
        });
    };
    switch (space) {
        case CLR_GRAY: formula([](double r, double g, double b, double* o) { gray(r, g, b, o); }); break;
        case CLR_RGB:
            formula([](double r, double g, double b, double* o) {
                o[0] = r;
                o[1] = g;
                o[2] = b;
            });
            break;
        case CLR_I1I2I3: formula([](double r, double g, double b, double* o) { i1i2i3(r, g, b, o); }); break;
        case CLR_HSI: {
            const HsiHues& t = hsi_hues();
            each(rgb, n, out, [&](unsigned r, unsigned g, unsigned b, double* o) { hsi_bytes(t, r, g, b, o); });
            break;
        } break;
        case CLR_NRGB: {
            const Lengths& t = lengths();
            each(rgb, n, out, [&](unsigned r, unsigned g, unsigned b, double* o) { nrgb_bytes(t, r, g, b, o); });
            break;
        }
        case CLR_XYZ: formula([](double r, double g, double b, double* o) { xyz(r, g, b, o); }); break;
        case CLR_XYY: formula([](double r, double g, double b, double* o) { xyy(r, g, b, o); }); break;
        case CLR_UCS: formula([](double r, double g, double b, double* o) { ucs(r, g, b, o); }); break;
        case CLR_LUV: luv_row(rgb, n, out, width); break;
        case CLR_HSV: hue_space_row<false>(rgb, n, out, wide); break;
        case CLR_HLS: hue_space_row<true>(rgb, n, out, wide); break;
        default: break;
    }
}

}  // namespace

void rgb_bytes_to_space(CLR_SPACE space, const unsigned char* rgb, long n, double* out) {
    convert(space, rgb, n, out, cpu::width());
}

}  // namespace rvprep::colour
