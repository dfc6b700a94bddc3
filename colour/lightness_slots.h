// The layout of the table of L* by key (LightnessTable in byte_paths.h),
// shared with the line converter's AVX2 body. Its one function has internal
// linkage, so that each file keeps its own copy.
#pragma once

#include <cstdint>
#include <cstring>

namespace rvprep::colour {

namespace lightness_slots {

constexpr int kLow = -2;  // neighbours held: kLow .. kLow + kSlots - 1
constexpr int kSlots = 4;
// Each key takes 12 bytes, so that the keys a line of an image touches stay
// in the cache: the bits of L* of the middle neighbour (offset 0), then for
// each neighbour the difference of its L* bits from those, or kAbsent when
// it does not fit in a byte (L* is then computed).
constexpr long kEntry = 8 + kSlots;
constexpr signed char kAbsent = -128;

// L* for key k at off = bits(y) - bits(k * 0.001), when the table holds it.
static inline bool held(const unsigned char* entries, long k, int64_t off, double* l) {
    off -= kLow;
    if (static_cast<uint64_t>(off) >= static_cast<uint64_t>(kSlots)) return false;
    const unsigned char* e = entries + k * kEntry;
    const signed char delta = static_cast<signed char>(e[8 + off]);
    if (delta == kAbsent) return false;
    int64_t b;
    std::memcpy(&b, e, sizeof b);
    b += delta;
    std::memcpy(l, &b, sizeof *l);
    return true;
}

}  // namespace lightness_slots

// L* of a luminance by the formula (out of line, for the AVX2 body).
double lightness_computed(double y);

}  // namespace rvprep::colour
