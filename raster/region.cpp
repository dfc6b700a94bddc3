// Copying a rectangle between images, and the visible rectangle of a view.
#include <algorithm>

#include "hooks.h"
#include "raster.h"

int _rvPadRectToRvx(rvx* src, CLRect& srcRect, rvx* dst, CLRect& dstRect) {
    long src_info = 0, dst_info = 0;
    rvGetBandsInfo(src, &src_info);
    rvGetBandsInfo(dst, &dst_info);
    if (srcRect.Width() > dstRect.Width()) srcRect.right -= srcRect.Width() - dstRect.Width();
    if (srcRect.Height() > dstRect.Height()) srcRect.bottom -= srcRect.Height() - dstRect.Height();
    const long dx = dstRect.left - srcRect.left;
    const long dy = dstRect.top - srcRect.top;
    long src_bands = 0, dst_bands = 0;
    rvGetBands(src, &src_bands);
    rvGetBands(dst, &dst_bands);

    if (src_info == dst_info) {
        const long n = std::min(src_bands, dst_bands);
        for (long line = srcRect.top; line < srcRect.bottom; ++line)
            for (long col = srcRect.left; col < srcRect.right; ++col)
                for (long band = 0; band < n; ++band)
                    rvSetCell(dst, 0, band, line + dy, col + dx, rvGetCell(src, 0, band, line, col));
        if (src_info == RVX_BANDS_LUT) rvCopyColorLutOfRvx(dst, src);
        return 1;
    }
    if (src_info == RVX_BANDS_LUT && dst_info == RVX_BANDS_RGB) {
        long list[3] = {0, 1, 2};
        unsigned char rgb[3];
        for (long line = srcRect.top; line < srcRect.bottom; ++line)
            for (long col = srcRect.left; col < srcRect.right; ++col) {
                _rvGetCellRGB(src, 0, list, RVX_BANDS_LUT, line, col, rgb, nullptr);
                _rvSetCellRGB(dst, line + dy, col + dx, rgb, list, 3);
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
    rect.top = lines - rect.top;
    rect.bottom = lines - rect.bottom;
    rect.left = std::clamp(rect.left, 0L, cells);
    rect.right = std::clamp(rect.right, 0L, cells);
    rect.top = std::clamp(rect.top, 0L, lines);
    rect.bottom = std::clamp(rect.bottom, 0L, lines);
    rect.NormalizeRect();
}
