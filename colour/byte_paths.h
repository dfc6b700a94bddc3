// Byte colours converted with tables, for the spaces whose formulas cost
// most. Every function here gives, bit for bit, the doubles of the formulas
// in formulas.h applied to the widened colour:
//  - quotients of small integers come from a table of n / d, which is the
//    same IEEE division the formulas perform;
//  - for byte input the integer-part tests of the hue and of the HLS
//    saturation reduce to comparisons of the integers themselves;
//  - L* of CLR_LUV depends on Y alone, and the Y of a byte colour lies
//    within a few units in the last place of k * 0.001, with
//    k = 222 R + 707 G + 71 B: a table holds L* for those neighbours of each
//    k, and any other Y is computed directly.
// The tables are built once, on first use, and never change.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "formulas.h"

namespace rvprep::colour {

// q[d][n] = n / d for d from 1 to 255 and n from 0 to 255 (row 0 unused).
struct Quotients {
    double q[256][256];
    Quotients();
};
const Quotients& quotients();

struct LightnessTable {
    static constexpr long kKeys = 255001;   // k from 0 to 222 * 255 + 707 * 255 + 71 * 255
    static constexpr int kLow = -2;         // neighbours held: kLow .. kLow + kSlots - 1
    static constexpr int kSlots = 4;
    std::unique_ptr<double[]> values;       // kKeys * kSlots values
    const double* l;
    LightnessTable();

    static int64_t bits(double v) {
        int64_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    }
    // L* of the luminance y of the byte colour with key k.
    double of(double y, long k) const {
        const int64_t off = bits(y) - bits(static_cast<double>(k) * 0.001) - kLow;
        if (static_cast<uint64_t>(off) < static_cast<uint64_t>(kSlots)) return l[k * kSlots + off];
        return lightness(y);
    }
};
const LightnessTable& lightness_table();

// The hue rule for byte colours with max mx, delta d > 0.
inline double hue_bytes(const double* qd, unsigned r, unsigned g, unsigned b, unsigned mx) {
    double h;
    if (r == mx) h = qd[mx - b] - qd[mx - g];
    else if (g == mx) h = 2.0 + qd[mx - r] - qd[mx - b];
    else h = 4.0 + qd[mx - g] - qd[mx - r];
    double deg = h * 60.0;
    if (deg < 0.0) deg = deg + 360.0;
    return deg;
}

inline unsigned max_of(unsigned r, unsigned g, unsigned b) {
    const unsigned m = r > g ? r : g;
    return m > b ? m : b;
}

inline unsigned min_of(unsigned r, unsigned g, unsigned b) {
    const unsigned m = r < g ? r : g;
    return m < b ? m : b;
}

inline void hsv_bytes(const Quotients& t, unsigned r, unsigned g, unsigned b, double* out) {
    const unsigned mx = max_of(r, g, b), d = mx - min_of(r, g, b);
    out[2] = static_cast<double>(mx);
    if (d == 0) {  // S = 0 (or black): below 1e-6
        out[1] = 0.0;
        out[0] = 0.0;
        return;
    }
    out[1] = t.q[mx][d];
    out[0] = hue_bytes(t.q[d], r, g, b, mx);
}

inline void hls_bytes(const Quotients& t, unsigned r, unsigned g, unsigned b, double* out) {
    const unsigned mx = max_of(r, g, b), mn = min_of(r, g, b), d = mx - mn;
    const unsigned sum = mx + mn;
    out[1] = static_cast<double>(sum) / 2.0;
    if (d == 0) {
        out[2] = 0.0;
        out[0] = 0.0;
        return;
    }
    // L / 255 > 0.5 exactly when max + min exceeds 255; below it max + min
    // lies in 1..255, so its low eight bits are never all 0.
    out[2] = sum > 255 ? t.q[510 - sum][d] : t.q[sum][d];
    out[0] = hue_bytes(t.q[d], r, g, b, mx);
}

inline void luv_bytes(const LightnessTable& t, unsigned r, unsigned g, unsigned b, double* out) {
    const double rd = r, gd = g, bd = b;
    const double y_ = cie_y(rd, gd, bd);
    double x = 0.0, y = 0.0, u = 0.0, v = 0.0;
    chromaticity(cie_x(rd, gd, bd), y_, cie_z(rd, gd, bd), x, y);
    uv_prime(x, y, u, v);
    luv_with(t.of(y_, static_cast<long>(222 * r + 707 * g + 71 * b)), u, v, out);
}

}  // namespace rvprep::colour
