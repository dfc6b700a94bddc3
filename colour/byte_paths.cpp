// The tables behind the byte paths of the colour conversion.
//
// Plan:
//  1. Quotients: n / d for every pair of bytes with n <= d, d not 0.
//  2. Lightness: for every key k the doubles k * 0.001 - 2 ... + 1 units in
//     the last place, each with its L* by the formula.
//  3. Both are built on first use (thread-safe static initialisation) and
//     are read-only afterwards.
#include "byte_paths.h"

#include <memory>

namespace rvprep::colour {

Quotients::Quotients() {
    values[0] = 0.0;
    for (unsigned d = 1; d < 256; ++d)
        for (unsigned n = 0; n <= d; ++n)
            values[d * (d + 1) / 2 + n] = static_cast<double>(n) / static_cast<double>(d);
}

const Quotients& quotients() {
    static const std::unique_ptr<const Quotients> t = std::make_unique<const Quotients>();
    return *t;
}

LightnessTable::LightnessTable() : values(new double[static_cast<size_t>(kKeys) * kSlots]) {
    l = values.get();
    for (long k = 0; k < kKeys; ++k) {
        const int64_t base = bits(static_cast<double>(k) * 0.001);
        for (int s = 0; s < kSlots; ++s) {
            const int64_t b = base + kLow + s;
            double y;
            std::memcpy(&y, &b, sizeof y);
            values[static_cast<size_t>(k * kSlots + s)] = lightness(y);
        }
    }
}

const LightnessTable& lightness_table() {
    static const LightnessTable t;
    return t;
}

}  // namespace rvprep::colour
