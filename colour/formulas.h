// The formulas of each colour space, one inline function per space, shared
// by the exported conversion and the row converters so that every path
// computes the same doubles in the same order.
#pragma once

#include <cmath>

#include "colour.h"

namespace rvprep::colour {

inline double max3(double r, double g, double b) {
    double m = r;
    if (g > m) m = g;
    if (b > m) m = b;
    return m;
}

inline double min3(double r, double g, double b) {
    double m = r;
    if (g < m) m = g;
    if (b < m) m = b;
    return m;
}

// Low eight bits of the integer part (truncation toward zero), in two's
// complement for negative values. Magnitudes from 9.2e18 on (beyond 2^62)
// are whole multiples of 2^10, so their low bits are 0; NaN also gives 0.
inline unsigned low8(double v) {
    if (!(std::fabs(v) < 9.2e18)) return 0;
    return static_cast<unsigned>(static_cast<unsigned long long>(static_cast<long long>(v)) & 0xFFu);
}

inline void gray(double r, double g, double b, double* out) { out[0] = 0.3 * r + 0.59 * g + 0.11 * b; }

inline void i1i2i3(double r, double g, double b, double* out) {
    out[0] = (r + g + b) / 3.0;
    out[1] = (r - b) / 2.0;
    out[2] = ((r - b) + (r - g)) / 4.0;
}

// 57.295827908797776 is 180 / 3.14159, not 180 / pi: saved hue ranges are
// set against the values it gives (pure green at 120.000101). The hue of a
// colour that is not gray, from its differences G - B, R - B, R - G.
inline double hsi_hue(double d_gb, double d_rb, double d_rg, bool g_below_b) {
    const double s = std::sqrt(d_gb * d_rb + d_rg * d_rg);
    const double h = std::acos(((d_rg + d_rb) / 2.0) / s) * 57.295827908797776;
    return g_below_b ? 360.0 - h : h;
}

inline void hsi(double r, double g, double b, double* out) {
    const double i = (b + g + r) / 3.0;
    out[2] = i;
    out[1] = 0.0;
    if (std::trunc(i) != 0.0) {
        const double mn = min3(r, g, b);
        out[1] = 1.0 - mn / i;
    }
    if (g == b && b == r) {
        out[0] = 0.0;
        return;
    }
    out[0] = hsi_hue(g - b, r - b, r - g, g < b);
}

inline void nrgb(double r, double g, double b, double* out) {
    const double d = std::pow(r * r + g * g + b * b, 0.5);
    if (d < 1e-6) {
        out[0] = out[1] = out[2] = 0.0;
        return;
    }
    out[0] = r / d;
    out[1] = g / d;
    out[2] = b / d;
}

inline double cie_x(double r, double g, double b) { return 0.43 * r + 0.342 * g + 0.178 * b; }
inline double cie_y(double r, double g, double b) { return 0.222 * r + 0.707 * g + 0.071 * b; }
inline double cie_z(double r, double g, double b) { return 0.02 * r + 0.13 * g + 0.939 * b; }

inline void xyz(double r, double g, double b, double* out) {
    out[0] = cie_x(r, g, b);
    out[1] = cie_y(r, g, b);
    out[2] = cie_z(r, g, b);
}

// Chromaticity x, y of a colour; both 0 when X + Y + Z is (nearly) 0.
inline void chromaticity(double x_, double y_, double z_, double& x, double& y) {
    const double t = x_ + y_ + z_;
    if (t > 1e-6) {
        x = x_ / t;
        y = y_ / t;
    } else {
        x = 0.0;
        y = 0.0;
    }
}

inline void xyy(double r, double g, double b, double* out) {
    const double y_ = cie_y(r, g, b);
    chromaticity(cie_x(r, g, b), y_, cie_z(r, g, b), out[0], out[1]);
    out[2] = y_;
}

// CIE 1976 u', v' from chromaticity x, y; both 0 when the denominator
// vanishes.
inline void uv_prime(double x, double y, double& u, double& v) {
    const double d = 6.0 * y - x + 1.5;
    if (std::fabs(d) > 1e-8) {
        u = 2.0 * x / d;
        v = 4.5 * y / d;
    } else {
        u = 0.0;
        v = 0.0;
    }
}

inline void ucs(double r, double g, double b, double* out) {
    const double y_ = cie_y(r, g, b);
    double x = 0.0, y = 0.0;
    chromaticity(cie_x(r, g, b), y_, cie_z(r, g, b), x, y);
    uv_prime(x, y, out[1], out[2]);
    out[0] = y_;
}

// L* has no linear segment for dark colours, and the white point
// (0.19774, 0.46904) is not the matrix's own white.
inline double lightness(double y_) { return std::pow(y_ / 255.0, 0.3333333333333333) * 116.0 - 16.0; }

inline void luv_with(double l, double u, double v, double* out) {
    out[0] = l;
    out[1] = 13.0 * l * (u - 0.19774);
    out[2] = 13.0 * l * (v - 0.46904);
}

inline void luv(double r, double g, double b, double* out) {
    const double y_ = cie_y(r, g, b);
    double x = 0.0, y = 0.0, u = 0.0, v = 0.0;
    chromaticity(cie_x(r, g, b), y_, cie_z(r, g, b), x, y);
    uv_prime(x, y, u, v);
    luv_with(lightness(y_), u, v, out);
}

// The hue shared by HSV and HLS, in degrees. The channel holding the maximum
// is found by the low eight bits of integer parts, R first, then G, then B;
// when none matches (possible only for NaN input) the hue is 0.
inline double hue(double r, double g, double b, double mx, double delta) {
    const double rc = (mx - r) / delta;
    const double gc = (mx - g) / delta;
    const double bc = (mx - b) / delta;
    const unsigned m = low8(mx);
    double h = 0.0;
    if (low8(r) == m) h = bc - gc;
    else if (low8(g) == m) h = 2.0 + rc - bc;
    else if (low8(b) == m) h = 4.0 + gc - rc;
    double deg = h * 60.0;
    if (deg < 0.0) deg = deg + 360.0;
    return deg;
}

inline void hsv(double r, double g, double b, double* out) {
    const double mx = max3(r, g, b), mn = min3(r, g, b);
    const double delta = mx - mn;
    out[2] = mx;
    const double s = mx > 1e-6 ? delta / mx : 0.0;
    out[1] = s;
    if (s < 1e-6) {
        out[0] = 0.0;
        return;
    }
    out[0] = hue(r, g, b, mx, delta);
}

inline void hls(double r, double g, double b, double* out) {
    const double mx = max3(r, g, b), mn = min3(r, g, b);
    const double delta = mx - mn;
    const double l = (mx + mn) / 2.0;
    out[1] = l;
    if (std::fabs(delta) < 1e-6) {
        out[2] = 0.0;
        out[0] = 0.0;
        return;
    }
    double s;
    if (l / 255.0 > 0.5) s = delta / (510.0 - mx - mn);
    else s = low8(mx + mn) == 0 ? 0.0 : delta / (mx + mn);
    out[2] = s;
    out[0] = hue(r, g, b, mx, delta);
}

inline void convert(CLR_SPACE space, double r, double g, double b, double* out) {
    switch (space) {
        case CLR_GRAY: gray(r, g, b, out); break;
        case CLR_RGB:
            out[0] = r;
            out[1] = g;
            out[2] = b;
            break;
        case CLR_I1I2I3: i1i2i3(r, g, b, out); break;
        case CLR_HSI: hsi(r, g, b, out); break;
        case CLR_NRGB: nrgb(r, g, b, out); break;
        case CLR_XYZ: xyz(r, g, b, out); break;
        case CLR_XYY: xyy(r, g, b, out); break;
        case CLR_UCS: ucs(r, g, b, out); break;
        case CLR_LUV: luv(r, g, b, out); break;
        case CLR_HSV: hsv(r, g, b, out); break;
        case CLR_HLS: hls(r, g, b, out); break;
        default: break;
    }
}

}  // namespace rvprep::colour
