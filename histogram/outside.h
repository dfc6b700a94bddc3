// Rectangles reaching outside the image. The statistics and the census
// count every cell of their rectangle, those outside the image too, which
// read as 0 (as a colour: what _rvGetCellRGB gives there). Walking such
// cells one by one would take centuries for a rectangle of far-apart long
// corners, so the kernels walk only the part inside the image and count the
// rest at once. Counters wrap at 32 bits, so adding the outside count modulo
// 2^32 leaves them, and lowBin / highBin, as the walk over every cell would.
#pragma once

#include <algorithm>
#include <cstdint>

#include "raster.h"

namespace rvprep {

struct RectSplit {
    CLRect inside;             // the rectangle clipped to the image; no line when it holds no cell
    bool any_outside = false;  // some cell of the rectangle lies outside the image
    uint32_t outside = 0;      // how many, modulo 2^32
};

// `r` has ordered corners (working_rect).
inline RectSplit split_at_image(const rvx* img, const CLRect& r) {
    RectSplit s;
    const long left = std::clamp(r.left, 0L, img->cells), right = std::clamp(r.right, 0L, img->cells);
    const long top = std::clamp(r.top, 0L, img->lines), bottom = std::clamp(r.bottom, 0L, img->lines);
    if (left < right && top < bottom) s.inside.SetRect(left, top, right, bottom);
    else s.inside.SetRect(left, top, left, top);
    // Exact sizes: each side is below 2^64, so the product is below 2^128.
    using u128 = unsigned __int128;
    const u128 all = u128(uint64_t(r.right) - uint64_t(r.left)) * u128(uint64_t(r.bottom) - uint64_t(r.top));
    const u128 in = u128(uint64_t(s.inside.right - s.inside.left)) * u128(uint64_t(s.inside.bottom - s.inside.top));
    s.any_outside = all != in;
    s.outside = static_cast<uint32_t>(all - in);
    return s;
}

// How a line walk over the part inside counts the cells outside, so that
// after every line walked the counts are those of a walk over every line:
// those of the lines above the image before the walk, those left and right
// of the image with each line walked, those of the lines below after it.
// All modulo 2^32; with no cell inside, everything comes before.
struct OutsideByLines {
    uint32_t before = 0, per_line = 0, after = 0;
};

inline OutsideByLines by_lines(const CLRect& r, const RectSplit& s) {
    OutsideByLines o;
    const CLRect& in = s.inside;
    if (in.Width() == 0) {
        o.before = s.outside;
        return o;
    }
    const uint32_t width = static_cast<uint32_t>(uint64_t(r.right) - uint64_t(r.left));
    o.before = static_cast<uint32_t>(uint64_t(in.top) - uint64_t(r.top)) * width;
    o.per_line = width - static_cast<uint32_t>(in.Width());
    o.after = s.outside - o.before - o.per_line * static_cast<uint32_t>(in.Height());
    return o;
}

// (Height - less) x (Width - less) of a rectangle with ordered corners, as
// its 32-bit signed field keeps it: the low 32 bits of the exact product.
inline int32_t area_field(const CLRect& r, uint64_t less) {
    const uint64_t h = uint64_t(r.bottom) - uint64_t(r.top) - less, w = uint64_t(r.right) - uint64_t(r.left) - less;
    return static_cast<int32_t>(static_cast<uint32_t>(h * w));
}

}  // namespace rvprep
