// Copying a rectangle between images, and the visible rectangle of a view.
#include <algorithm>
#include <climits>

#include "hooks.h"
#include "raster.h"

namespace {

using i128 = __int128;

long clamp_to_long(i128 v) {
    if (v > LONG_MAX) return LONG_MAX;
    if (v < LONG_MIN) return LONG_MIN;
    return static_cast<long>(v);
}

// One side of the source rectangle, limited to the positions whose target
// (position + offset) lies inside the target image, 0 to `size`: only there
// does a copy change anything (outside the target a write is ignored). An
// empty result has first == last.
void limit_to_target(long first, long last, i128 offset, long size, long* from, long* to) {
    const i128 lo = std::max<i128>(first, -offset), hi = std::min<i128>(last, i128(size) - offset);
    *from = clamp_to_long(lo);
    *to = hi > lo ? clamp_to_long(hi) : *from;
}

}  // namespace

int _rvPadRectToRvx(rvx* src, CLRect& srcRect, rvx* dst, CLRect& dstRect) {
    long src_info = 0, dst_info = 0;
    rvGetBandsInfo(src, &src_info);
    rvGetBandsInfo(dst, &dst_info);
    // Sizes and offsets in a wider type: the corners may be any longs.
    const i128 src_w = i128(srcRect.right) - srcRect.left, dst_w = i128(dstRect.right) - dstRect.left;
    const i128 src_h = i128(srcRect.bottom) - srcRect.top, dst_h = i128(dstRect.bottom) - dstRect.top;
    if (src_w > dst_w) srcRect.right = clamp_to_long(i128(srcRect.right) - (src_w - dst_w));
    if (src_h > dst_h) srcRect.bottom = clamp_to_long(i128(srcRect.bottom) - (src_h - dst_h));
    const i128 dx = i128(dstRect.left) - srcRect.left;
    const i128 dy = i128(dstRect.top) - srcRect.top;
    long src_bands = 0, dst_bands = 0, dst_lines = 0, dst_cells = 0;
    rvGetBands(src, &src_bands);
    rvGetBands(dst, &dst_bands);
    rvGetLines(dst, &dst_lines);
    rvGetLineCells(dst, &dst_cells);
    long top = 0, bottom = 0, left = 0, right = 0;
    limit_to_target(srcRect.top, srcRect.bottom, dy, dst_lines, &top, &bottom);
    limit_to_target(srcRect.left, srcRect.right, dx, dst_cells, &left, &right);
    if (left == right) bottom = top;  // no cell: no line to walk
    // Inside those limits every moved position lies in the target image.
    const auto moved = [](long v, i128 offset) { return static_cast<long>(v + offset); };

    if (src_info == dst_info) {
        const long n = std::min(src_bands, dst_bands);
        for (long line = top; line < bottom; ++line)
            for (long col = left; col < right; ++col)
                for (long band = 0; band < n; ++band)
                    rvSetCell(dst, 0, band, moved(line, dy), moved(col, dx), rvGetCell(src, 0, band, line, col));
        if (src_info == RVX_BANDS_LUT) rvCopyColorLutOfRvx(dst, src);
        return 1;
    }
    if (src_info == RVX_BANDS_LUT && dst_info == RVX_BANDS_RGB) {
        long list[3] = {0, 1, 2};
        unsigned char rgb[3];
        for (long line = top; line < bottom; ++line)
            for (long col = left; col < right; ++col) {
                _rvGetCellRGB(src, 0, list, RVX_BANDS_LUT, line, col, rgb, nullptr);
                _rvSetCellRGB(dst, moved(line, dy), moved(col, dx), rgb, list, 3);
            }
        return 1;
    }
    return 0;
}

void _rvGetRvxViewRect(HWND window, rvx* img, CLRect& rect, long dx, long dy, int visible) {
    long lines = 0, cells = 0;
    rvGetLines(img, &lines);
    rvGetLineCells(img, &cells);
    if (!visible) {
        rect.SetRect(0, 0, cells, lines);
        return;
    }
    D_RECT area;
    rvprep::view_area(window, area);
    rect.SetRect(area);
    rect.InflateRect(dx, dy);
    rect.top = rvprep::saturating_difference(lines, rect.top);
    rect.bottom = rvprep::saturating_difference(lines, rect.bottom);
    rect.left = std::clamp(rect.left, 0L, cells);
    rect.right = std::clamp(rect.right, 0L, cells);
    rect.top = std::clamp(rect.top, 0L, lines);
    rect.bottom = std::clamp(rect.bottom, 0L, lines);
    rect.NormalizeRect();
}
