// The frame of the binary kernels and of their file-level jobs.
//
// Plan:
//  1. Unless the caller vouches for the band, a band not marked binary leads
//     to an OK/Cancel question; Cancel ends the kernel before anything else.
//  2. Take the rectangle (limited to the source image) and open the progress
//     display over its height.
//  3. Copy the rectangle's border unchanged.
//  4. Walk the interior in raster order: the north, north-west and west
//     neighbours come back from the output (already final), the rest and the
//     cell itself from the source; the rule gives the value written.
//  5. Step the progress display after every interior row and stop at once
//     when asked; otherwise close the display and return 1.
#include "binary_frame.h"

#include "cells.h"
#include "hooks.h"
#include "raster/job.h"

namespace rvprep::binary {
namespace {

constexpr const char* kNotBinaryQuestion =
    "波段信息指示该图像不是二值图."
    "\n\n请选择:\n\n    确认: 该波段确已二值化"
    "\n\n    取消: 中止任务";

using cleaning::truncated;

// One interior row, cell by cell through the store.
void store_row(const Rule& rule, rvx* src, long sb, rvx* dst, long db, long y, long left, long right) {
    for (long x = left + 1; x < right - 1; ++x) {
        double ring[8];
        ring[kNE] = truncated(rvGetCell(src, 0, sb, y - 1, x + 1));
        ring[kN] = truncated(rvGetCell(dst, 0, db, y - 1, x));
        ring[kNW] = truncated(rvGetCell(dst, 0, db, y - 1, x - 1));
        ring[kW] = truncated(rvGetCell(dst, 0, db, y, x - 1));
        ring[kSW] = truncated(rvGetCell(src, 0, sb, y + 1, x - 1));
        ring[kS] = truncated(rvGetCell(src, 0, sb, y + 1, x));
        ring[kSE] = truncated(rvGetCell(src, 0, sb, y + 1, x + 1));
        ring[kE] = truncated(rvGetCell(src, 0, sb, y, x + 1));
        const double self = truncated(rvGetCell(src, 0, sb, y, x));
        rvSetCell(dst, 0, db, y, x, rule.cell(ring, self));
    }
}

// The word pass needs both bands as plain bytes covering the rectangle.
bool bytes_cover(rvx* img, long band, const CLRect& r) {
    return img->cellType == 0 && img->stride == 1 && store::row(img, band, 0) != nullptr && r.right <= img->cells &&
           r.bottom <= img->lines;
}

}  // namespace

int run_kernel(const Rule& rule, rvx* src, long src_band, rvx* dst, long dst_band, int confirmed, CLRect* rect) {
    long bands_info = 0;
    rvGetBandsInfo(src, &bands_info);
    if (!confirmed && bands_info != RVX_BANDS_BINARY &&
        message_box(kNotBinaryQuestion, MB_OKCANCEL | MB_ICONWARNING, 0) != IDOK)
        return 0;

    const CLRect r = cleaning::clipped_rect(src, rect);
    _rvStartProgress(rule.progress_text, 0, static_cast<int>(r.Height()));
    copy_rect_border(src, src_band, dst, dst_band, r);

    int done;
    if (r.Width() > 2 && r.Height() > 2 && bytes_cover(src, src_band, r) && bytes_cover(dst, dst_band, r)) {
        done = word_pass(rule, src, src_band, dst, dst_band, r);
    } else {
        // Rows without interior columns still count as rows of the pass.
        done = for_each_line(r.top + 1, r.bottom - 1, [&](long y) {
            store_row(rule, src, src_band, dst, dst_band, y, r.left, r.right);
        });
    }
    if (!done) return 0;
    EndProgress();
    return 1;
}

int run_file_job(const Rule& rule, rvx* src, long src_band, const CString& path) {
    long bands_info = 0;
    rvGetBandsInfo(src, &bands_info);
    if (bands_info != RVX_BANDS_BINARY) return 0;
    JobSpec spec;
    spec.out_bands = 1;
    spec.out_bands_info = RVX_BANDS_BINARY;
    spec.out_cell_type = 0;
    spec.failure_text = rule.failure_text;
    spec.success_text = CString("文件保存到：\n\n  ") + path;
    return run_job(src, path, spec,
                   [&](rvx* out) { return run_kernel(rule, src, src_band, out, 0, 1, nullptr); });
}

}  // namespace rvprep::binary
