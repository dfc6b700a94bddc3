// The tables behind the byte paths of the colour conversion.
//
// Plan:
//  1. Lightness: for every key k the doubles k * 0.001 - 2 ... + 1 units in
//     the last place, each with its L* by the formula, held as the bits of
//     the middle one and byte differences.
//  2. HSI hues: for every pair of differences R - G and R - B of bytes the
//     hue by the formula (0 when both are 0, the gray colours).
//  3. Lengths: the power 0.5 of every squared length of a byte colour.
//  4. All are built on first use (thread-safe static initialisation) and
//     are read-only afterwards.
#include "byte_paths.h"

#include <cmath>
#include <memory>

namespace rvprep::colour {

LightnessTable::LightnessTable() : entries(new unsigned char[static_cast<size_t>(kKeys * kEntry)]) {
    for (long k = 0; k < kKeys; ++k) {
        const int64_t base = bits(static_cast<double>(k) * 0.001);
        int64_t l_bits[kSlots];
        for (int s = 0; s < kSlots; ++s) {
            const int64_t b = base + kLow + s;
            double y;
            std::memcpy(&y, &b, sizeof y);
            l_bits[s] = bits(lightness(y));
        }
        unsigned char* e = entries.get() + k * kEntry;
        const int64_t middle = l_bits[-kLow];
        std::memcpy(e, &middle, sizeof middle);
        for (int s = 0; s < kSlots; ++s) {
            const int64_t delta = l_bits[s] - middle;
            const bool fits = delta > kAbsent && delta <= 127;
            e[8 + s] = static_cast<unsigned char>(static_cast<signed char>(fits ? delta : kAbsent));
        }
    }
}

double lightness_computed(double y) { return lightness(y); }

const LightnessTable& lightness_table() {
    static const LightnessTable t;
    return t;
}

HsiHues::HsiHues() : values(new double[511 * 511]) {
    for (int d_rg = -255; d_rg <= 255; ++d_rg)
        for (int d_rb = -255; d_rb <= 255; ++d_rb) {
            const int d_gb = d_rb - d_rg;
            const size_t at = static_cast<size_t>((d_rg + 255) * 511 + (d_rb + 255));
            values[at] = (d_rg == 0 && d_rb == 0) ? 0.0 : hsi_hue(d_gb, d_rb, d_rg, d_gb < 0);
        }
}

const HsiHues& hsi_hues() {
    static const HsiHues t;
    return t;
}

Lengths::Lengths() : values(new double[kCount]) {
    for (long n = 0; n < kCount; ++n) values[static_cast<size_t>(n)] = std::pow(static_cast<double>(n), 0.5);
}

const Lengths& lengths() {
    static const Lengths t;
    return t;
}

}  // namespace rvprep::colour
