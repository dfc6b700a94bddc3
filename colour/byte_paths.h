// Byte colours converted with tables, for the spaces whose formulas cost
// most. Every function here gives, bit for bit, the doubles of the formulas
// in formulas.h applied to the widened colour:
//  - quotients of small integers come from a table of n / d, which is the
//    same IEEE division the formulas perform;
//  - for byte input the integer-part tests of the hue and of the HLS
//    saturation reduce to comparisons of the integers themselves;
//  - the hue of CLR_HSI depends on the differences R - G and R - B alone,
//    which a table of 511 x 511 hues covers;
//  - the length of CLR_NRGB depends on the integer R^2 + G^2 + B^2 alone;
//  - L* of CLR_LUV depends on Y alone, and the Y of a byte colour lies
//    within a few units in the last place of k * 0.001, with
//    k = 222 R + 707 G + 71 B: a table holds L* for those neighbours of each
//    k, and any other Y is computed directly.
// The tables are built once (the quotients by the compiler, the others on
// first use) and never change.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "formulas.h"
#include "lightness_slots.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rvprep::colour {

// n / d for 0 <= n <= d <= 255, the only quotients the byte paths need
// (every numerator is a difference bounded by its denominator). Row d holds
// d + 1 values; row 0 holds the single +0 that a zero delta reads.
// The table is computed by the compiler: IEEE division is exactly rounded,
// so it holds the same doubles as a division at run time.
struct Quotients {
    double values[256 * 257 / 2];
    constexpr const double* row(unsigned d) const { return values + d * (d + 1) / 2; }
    constexpr Quotients() : values() {
        for (unsigned d = 1; d < 256; ++d)
            for (unsigned n = 0; n <= d; ++n)
                values[d * (d + 1) / 2 + n] = static_cast<double>(n) / static_cast<double>(d);
    }
};
inline constexpr Quotients kQuotients{};
inline const Quotients& quotients() { return kQuotients; }

struct LightnessTable {
    static constexpr long kKeys = 255001;   // k from 0 to 222 * 255 + 707 * 255 + 71 * 255
    static constexpr int kLow = lightness_slots::kLow;
    static constexpr int kSlots = lightness_slots::kSlots;
    static constexpr long kEntry = lightness_slots::kEntry;  // layout in lightness_slots.h
    static constexpr signed char kAbsent = lightness_slots::kAbsent;
    std::unique_ptr<unsigned char[]> entries;
    LightnessTable();

    static int64_t bits(double v) {
        int64_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    }
    // L* of the luminance y of the byte colour with key k.
    double of(double y, long k) const { return held(y, k, bits(y) - bits(static_cast<double>(k) * 0.001)); }
    // The same, given off = bits(y) - bits(k * 0.001).
    double held(double y, long k, int64_t off) const {
        double l;
        return lightness_slots::held(entries.get(), k, off, &l) ? l : lightness(y);
    }
};
const LightnessTable& lightness_table();

// The HSI hue of every byte colour that is not gray, by its differences
// R - G and R - B (G - B is their difference): 511 x 511 entries, 0 for
// the gray colours.
struct HsiHues {
    std::unique_ptr<double[]> values;
    HsiHues();
    double of(int d_rg, int d_rb) const { return values[static_cast<size_t>((d_rg + 255) * 511 + (d_rb + 255))]; }
};
const HsiHues& hsi_hues();

// The hue rule for byte colours, with the quotients qd of delta. The
// branch (R, then G, then B holding the maximum) only chooses integers and a
// table entry, so nothing jumps on the colour:
//   R: (0 + bc) - gc    G: (2 + rc) - bc    B: (4 + gc) - rc
// where 0 + bc is bc itself (bc is never -0), and adding 0 to a degree that
// is not negative leaves it unchanged (it is never -0 either). A zero delta
// reads row 0 of the table (+0) and comes out as hue 0.
inline double hue_bytes(const double* qd, unsigned r, unsigned g, unsigned b, unsigned mx) {
    static constexpr double kOffset[3] = {0.0, 2.0, 4.0};
    const unsigned branch = r == mx ? 0u : (g == mx ? 1u : 2u);
    const unsigned first = branch == 0 ? b : (branch == 1 ? r : g);
    const unsigned second = branch == 0 ? g : (branch == 1 ? b : r);
    const double h = (kOffset[branch] + qd[mx - first]) - qd[mx - second];
    const double deg = h * 60.0;
    const double wrap = deg < 0.0 ? 360.0 : 0.0;
    return deg + wrap;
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
    // S is d / max, or 0 for black (the unused row 0); S below 1e-6 means
    // d = 0, whose hue comes out as 0.
    out[2] = static_cast<double>(mx);
    out[1] = t.row(mx)[d];
    out[0] = hue_bytes(t.row(d), r, g, b, mx);
}

inline void hls_bytes(const Quotients& t, unsigned r, unsigned g, unsigned b, double* out) {
    const unsigned mx = max_of(r, g, b), mn = min_of(r, g, b), d = mx - mn;
    const unsigned sum = mx + mn;
    out[1] = static_cast<double>(sum) / 2.0;
    // L / 255 > 0.5 exactly when max + min exceeds 255. Below it, with d > 0,
    // max + min lies in 1..255, so its low eight bits are never all 0; with
    // d = 0 every quotient is +0, as the rule's S = 0.
    out[2] = t.row(sum > 255 ? 510 - sum : sum)[d];
    out[0] = hue_bytes(t.row(d), r, g, b, mx);
}

// The length of every byte colour by its squared length N = R^2 + G^2 +
// B^2 (0 to 195,075), as the power 0.5 gives it (not the square root, which
// differs in the last bit for some N).
struct Lengths {
    static constexpr long kCount = 3 * 255 * 255 + 1;
    std::unique_ptr<double[]> values;
    Lengths();
};
const Lengths& lengths();

// R, G, B over the length, the first two in one vector division.
inline void nrgb_bytes(const Lengths& t, unsigned r, unsigned g, unsigned b, double* out) {
    const double d = t.values[r * r + g * g + b * b];
    if (d < 1e-6) {
        out[0] = out[1] = out[2] = 0.0;
        return;
    }
#if defined(__SSE2__)
    _mm_storeu_pd(out, _mm_div_pd(_mm_set_pd(static_cast<double>(g), static_cast<double>(r)), _mm_set1_pd(d)));
#else
    out[0] = static_cast<double>(r) / d;
    out[1] = static_cast<double>(g) / d;
#endif
    out[2] = static_cast<double>(b) / d;
}

// I = sum / 3.0, S = 1 - min / I once the integer part of I is not 0
// (sum of at least 3), and the hue from the table.
inline void hsi_bytes(const HsiHues& t, unsigned r, unsigned g, unsigned b, double* out) {
    const unsigned sum = r + g + b;
    const double i = static_cast<double>(sum) / 3.0;
    out[2] = i;
    out[1] = sum >= 3 ? 1.0 - static_cast<double>(min_of(r, g, b)) / i : 0.0;
    out[0] = t.of(static_cast<int>(r) - static_cast<int>(g), static_cast<int>(r) - static_cast<int>(b));
}

// The two divisions of each step (x and y by X + Y + Z, then u' and v' by
// their denominator) go in one vector division: the same IEEE quotients,
// half the chain of waiting.
inline void luv_bytes(const LightnessTable& t, unsigned r, unsigned g, unsigned b, double* out) {
    const double rd = r, gd = g, bd = b;
    const double y_ = cie_y(rd, gd, bd);
    double x = 0.0, y = 0.0, u = 0.0, v = 0.0;
#if defined(__SSE2__)
    const double x_ = cie_x(rd, gd, bd);
    const double sum = x_ + y_ + cie_z(rd, gd, bd);
    if (sum > 1e-6) {
        const __m128d q = _mm_div_pd(_mm_set_pd(y_, x_), _mm_set1_pd(sum));
        x = _mm_cvtsd_f64(q);
        y = _mm_cvtsd_f64(_mm_unpackhi_pd(q, q));
    }
    const double d = 6.0 * y - x + 1.5;
    if (std::fabs(d) > 1e-8) {
        const __m128d q = _mm_div_pd(_mm_set_pd(4.5 * y, 2.0 * x), _mm_set1_pd(d));
        u = _mm_cvtsd_f64(q);
        v = _mm_cvtsd_f64(_mm_unpackhi_pd(q, q));
    }
#else
    chromaticity(cie_x(rd, gd, bd), y_, cie_z(rd, gd, bd), x, y);
    uv_prime(x, y, u, v);
#endif
    luv_with(t.of(y_, static_cast<long>(222 * r + 707 * g + 71 * b)), u, v, out);
}

}  // namespace rvprep::colour
