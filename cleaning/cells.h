// Pieces shared by the cleaning kernels: how a cell value becomes an
// integer, and the rectangle a kernel works on.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "raster.h"
#include "raster/job.h"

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
    r.left = std::max(r.left, 0L);
    r.top = std::max(r.top, 0L);
    r.right = std::max(std::min(r.right, cells), r.left);
    r.bottom = std::max(std::min(r.bottom, lines), r.top);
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

