// Small in-memory images for the gray and smoothing tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <random>
#include <vector>

#include "rvprep.h"
#include "test_support.h"

namespace filters_test {

// An in-memory image, closed when it goes out of scope.
struct Image : rvprep::testing::Image {
    using rvprep::testing::Image::Image;

    void fill(long band, double v) {
        rvx* p = get();
        for (long i = 0; i < p->lines; ++i)
            for (long j = 0; j < p->cells; ++j) rvSetCell(p, 0, band, i, j, v);
    }
    // Every band's values, line by line, as read through the store.
    std::vector<double> cells() const {
        std::vector<double> v;
        for (long b = 0; b < get()->reachable; ++b) {
            const std::vector<double> band = rvprep::testing::cells_of(get(), b);
            v.insert(v.end(), band.begin(), band.end());
        }
        return v;
    }
    // Copies every cell of every band from another image of the same shape.
    void copy_from(const Image& o) {
        rvx* p = get();
        for (long b = 0; b < p->reachable; ++b)
            for (long i = 0; i < p->lines; ++i)
                for (long j = 0; j < p->cells; ++j) rvSetCell(p, 0, b, i, j, rvGetCell(o, 0, b, i, j));
    }
};

// Bitwise equality of two lists of doubles (so that -0 and 0, and NaNs,
// are told apart too).
inline bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// A random value that a cell of the type can hold, with fractions and
// negatives for the real types.
inline double random_cell(std::mt19937& rng, long cellType) {
    switch (cellType) {
        case 0:
        case 2: return std::uniform_int_distribution<int>(0, 255)(rng);
        case 1: return std::uniform_int_distribution<int>(-32768, 32767)(rng);
        case 3: return std::uniform_int_distribution<int>(0, 65535)(rng);
        case 4: return std::uniform_int_distribution<int32_t>(INT32_MIN, INT32_MAX)(rng);
        case 5: return static_cast<float>(std::uniform_real_distribution<double>(-300, 300)(rng));
        default: return std::uniform_real_distribution<double>(-1e4, 1e4)(rng);
    }
}

inline void randomize(Image& img, std::mt19937& rng) {
    rvx* p = img.get();
    for (long b = 0; b < p->reachable; ++b)
        for (long i = 0; i < p->lines; ++i)
            for (long j = 0; j < p->cells; ++j) rvSetCell(p, 0, b, i, j, random_cell(rng, p->cellType));
}

}  // namespace filters_test
