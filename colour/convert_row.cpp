// Lines of byte colours into a colour space.
//
// Plan:
//  1. Dispatch on the space once; each space runs its own loop over the line.
//  2. HSV and HLS take their quotients from the table of byte quotients and
//     choose the hue branch without jumps (every candidate is computed, the
//     one the rule names is kept), since the channel holding the maximum
//     changes unpredictably from cell to cell in real images.
//  3. LUV takes L* from the lightness table; the other spaces evaluate
//     their formulas on the widened colour.
#include "convert_row.h"

#include "byte_paths.h"
#include "formulas.h"

namespace rvprep::colour {
namespace {

template <class F>
void each(const unsigned char* rgb, long n, double* out, F&& f) {
    for (long k = 0; k < n; ++k) f(rgb[3 * k], rgb[3 * k + 1], rgb[3 * k + 2], out + 3 * k);
}

// The hue rule for byte colours, branch-free; the quotients of a zero delta
// are all 0 (row 0 of the table), and the caller replaces that hue by 0.
inline double hue_select(const double* qd, unsigned r, unsigned g, unsigned b, unsigned mx) {
    const double rc = qd[mx - r], gc = qd[mx - g], bc = qd[mx - b];
    const double h_r = bc - gc, h_g = 2.0 + rc - bc, h_b = 4.0 + gc - rc;
    const double h = r == mx ? h_r : (g == mx ? h_g : h_b);
    const double deg = h * 60.0;
    return deg < 0.0 ? deg + 360.0 : deg;
}

void hsv_row(const unsigned char* rgb, long n, double* out) {
    const Quotients& t = quotients();
    each(rgb, n, out, [&](unsigned r, unsigned g, unsigned b, double* o) {
        const unsigned mx = max_of(r, g, b), d = mx - min_of(r, g, b);
        const double h = hue_select(t.q[d], r, g, b, mx);
        o[0] = d == 0 ? 0.0 : h;
        o[1] = t.q[mx][d];  // 0 / mx and the unused row 0 both give +0
        o[2] = static_cast<double>(mx);
    });
}

void hls_row(const unsigned char* rgb, long n, double* out) {
    const Quotients& t = quotients();
    each(rgb, n, out, [&](unsigned r, unsigned g, unsigned b, double* o) {
        const unsigned mx = max_of(r, g, b), mn = min_of(r, g, b), d = mx - mn, sum = mx + mn;
        const double h = hue_select(t.q[d], r, g, b, mx);
        o[0] = d == 0 ? 0.0 : h;
        o[1] = static_cast<double>(sum) / 2.0;
        o[2] = t.q[sum > 255 ? 510 - sum : sum][d];  // +0 when d is 0
    });
}

void luv_row(const unsigned char* rgb, long n, double* out) {
    const LightnessTable& t = lightness_table();
    each(rgb, n, out, [&](unsigned r, unsigned g, unsigned b, double* o) { luv_bytes(t, r, g, b, o); });
}

}  // namespace

void rgb_bytes_to_space(CLR_SPACE space, const unsigned char* rgb, long n, double* out) {
    auto formula = [&](auto&& f) {
        each(rgb, n, out, [&](unsigned r, unsigned g, unsigned b, double* o) {
            f(static_cast<double>(r), static_cast<double>(g), static_cast<double>(b), o);
        });
    };
    switch (space) {
        case CLR_GRAY: formula(gray); break;
        case CLR_RGB:
            formula([](double r, double g, double b, double* o) {
                o[0] = r;
                o[1] = g;
                o[2] = b;
            });
            break;
        case CLR_I1I2I3: formula(i1i2i3); break;
        case CLR_HSI: formula(hsi); break;
        case CLR_NRGB: formula(nrgb); break;
        case CLR_XYZ: formula(xyz); break;
        case CLR_XYY: formula(xyy); break;
        case CLR_UCS: formula(ucs); break;
        case CLR_LUV: luv_row(rgb, n, out); break;
        case CLR_HSV: hsv_row(rgb, n, out); break;
        case CLR_HLS: hls_row(rgb, n, out); break;
        default: break;
    }
}

}  // namespace rvprep::colour
