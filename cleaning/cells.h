// Pieces shared by the cleaning kernels: how a cell value becomes an
// integer, and the rectangle a kernel works on.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "raster.h"
#include "raster/job.h"
#include "raster/rows.h"

namespace rvprep::cleaning {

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

// Reads out.size() cells of a row of cell type T, truncated, exactly as
// rvGetCell would give them.
template <long T>
inline void read_truncated(const unsigned char* row, std::vector<double>& out) {
    for (size_t i = 0; i < out.size(); ++i) out[i] = truncated(get_cell<T>(row, static_cast<long>(i)));
}

}  // namespace rvprep::cleaning
