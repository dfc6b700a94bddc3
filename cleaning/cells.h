// Pieces shared by the cleaning kernels: how a cell value becomes an
// integer, and the rectangle a kernel works on.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "raster.h"
#include "raster/job.h"

namespace rvprep::cleaning {

// Vector instruction sets the row loops come in. `best` is the widest the
// processor runs; tests name the others to check each against the reference.
enum class Simd { plain, sse2, avx2, best };

inline Simd resolve(Simd wanted) {
#if defined(__x86_64__)
    const Simd top = __builtin_cpu_supports("avx2") ? Simd::avx2 : Simd::sse2;
#else
    const Simd top = Simd::plain;
#endif
    if (wanted == Simd::best || static_cast<int>(wanted) > static_cast<int>(top)) return top;
    return wanted;
}

// A cell value truncated toward zero. It stays a double so that values of
// the wide cell types never overflow an integer; a NaN counts as 0. (Doubles
// of magnitude 2^52 and more are integers already; below that a round trip
// through a 64-bit integer truncates without a library call.)
inline double truncated(double v) {
    if (!(v == v)) return 0.0;
    constexpr double kWhole = 4503599627370496.0;  // 2^52
    if (v > -kWhole && v < kWhole) return static_cast<double>(static_cast<int64_t>(v));
    return v;
}

// The caller's rectangle (or the whole image) limited to the source image:
// a rectangle reaching outside the image works on the part inside it, as if
// the caller had passed that part, and one wholly outside it becomes one of
// zero width or height. (The copy is ordered, as every CLRect SetRect is.)
inline CLRect clipped_rect(rvx* src, const CLRect* rect) {
    CLRect r = working_rect(src, rect);
    long lines = 0, cells = 0;
    rvGetLines(src, &lines);
    rvGetLineCells(src, &cells);
    // Every corner is brought inside the image, so that no coordinate
    // arithmetic of the kernels can leave the range of long; a rectangle
    // holding no cell has no line either, and no line is walked for it.
    r.left = std::clamp(r.left, 0L, cells);
    r.top = std::clamp(r.top, 0L, lines);
    r.right = std::clamp(r.right, r.left, cells);
    r.bottom = std::clamp(r.bottom, r.top, lines);
    if (r.left == r.right || r.top == r.bottom) {
        r.right = r.left;
        r.bottom = r.top;
    }
    return r;
}

}  // namespace rvprep::cleaning

namespace rvprep::cleaning {

// True when the band exists and holds the whole (clipped, non-empty)
// rectangle, so that its rows can be reached through row pointers instead of
// cell by cell.
inline bool rows_cover(rvx* img, long band, const CLRect& r) {
    return r.bottom > 0 && store::holds(img, band, r.bottom, r.right);
}

// Reads cells left .. left + out.size() - 1 of a line, truncated, exactly as
// rvGetCell would give them.
inline void read_truncated(rvx* img, long band, long line, long left, std::vector<double>& out) {
    const unsigned char* p = store::row(img, band, line) + left * img->stride;
    for (double& v : out) {
        v = truncated(store::read(p, img->cellType));
        p += img->stride;
    }
}

}  // namespace rvprep::cleaning

