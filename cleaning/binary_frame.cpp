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
//     cell itself from the source; the rule gives the value written. Bands
//     of 8-bit cells go 64 cells a word, other bands that hold the rectangle
//     through row pointers, anything else cell by cell through the store.
//  5. Step the progress display after every interior row and stop at once
//     when asked; otherwise close the display and return 1.
// The walk stays on the calling thread whatever rvprep::set_threads says:
// each row reads the row above as written (N, NW) and its own cells as
// written (W), so no row can start before the one above it is done up to
// its column. The exact parallel form is a wavefront: each thread takes the
// next row and trails the row above by a few words of its result bits
// (kept in a ring of bit rows, one published word count per row). Built
// and measured on a 16384 x 16384 sheet it was slower than this pass on
// one thread (135 ms against 172 ms on 2 threads, seconds on 15): a row
// costs a few microseconds, so the waits cost as much as the work, and a
// thread the system takes off its core stalls every row below it.
#include "binary_frame.h"

#include <utility>
#include <vector>

#include "cells.h"
#include "hooks.h"
#include "raster/job.h"
#include "raster/rows.h"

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

// One interior row after another through row pointers, for bands of any
// cell types that hold the rectangle (one instance per pair of types). The
// three source rows and the output row above are read before the row is
// written (in place, the source row above is that output row); W is the
// value just written, read back.
template <long S, long D>
int row_pass(const Rule& rule, const RowAccess& in, const RowAccess& to, const CLRect& r) {
    const long width = r.Width();
    std::vector<double> above(static_cast<size_t>(width)), here(above), below(above), out_above(above);
    bool first = true;
    return for_each_line(r.top + 1, r.bottom - 1, [&](long y) {
        unsigned char* out = to.row(0, y);
        const bool in_place = in.row(0, y) == out;
        if (first || in_place) {
            cleaning::read_truncated<S>(in.row(0, y - 1), above);
            cleaning::read_truncated<S>(in.row(0, y), here);
            first = false;
        } else {
            std::swap(above, here);
            std::swap(here, below);
        }
        cleaning::read_truncated<S>(in.row(0, y + 1), below);
        cleaning::read_truncated<D>(to.row(0, y - 1), out_above);
        double west = truncated(get_cell<D>(out, 0));
        for (long x = 1; x + 1 < width; ++x) {
            const size_t i = static_cast<size_t>(x);
            const double ring[8] = {above[i + 1], out_above[i], out_above[i - 1], west,
                                    below[i - 1], below[i],     below[i + 1],     here[i + 1]};
            put_cell<D>(out, x, rule.cell(ring, here[i]));
            west = truncated(get_cell<D>(out, x));
        }
    });
}

}  // namespace

bool binary_band_confirmed(rvx* src, int confirmed) {
    long bands_info = 0;
    rvGetBandsInfo(src, &bands_info);
    return confirmed || bands_info == RVX_BANDS_BINARY ||
           message_box(kNotBinaryQuestion, MB_OKCANCEL | MB_ICONWARNING, 0) == IDOK;
}

int run_kernel(const Rule& rule, rvx* src, long src_band, rvx* dst, long dst_band, int confirmed, CLRect* rect) {
    if (!binary_band_confirmed(src, confirmed)) return 0;

    const CLRect r = cleaning::clipped_rect(src, rect);
    _rvStartProgress(rule.progress_text, 0, static_cast<int>(r.Height()));
    copy_rect_border(src, src_band, dst, dst_band, r);

    const RowAccess in(src, src_band, r), to(dst, dst_band, r);
    const bool rows = r.Width() > 2 && r.Height() > 2 && in.direct() && to.direct();
    int done;
    if (rows && in.unit_bytes() && to.unit_bytes()) {
        done = word_pass(rule, src, src_band, dst, dst_band, r);
    } else if (rows) {
        to.changed();
        done = 0;
        in.dispatch([&](auto s_tag) {
            to.dispatch([&](auto d_tag) {
                done = row_pass<decltype(s_tag)::value, decltype(d_tag)::value>(rule, in, to, r);
            });
        });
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

namespace {

// The job frame around the kernel; `confirmed` 0 lets the kernel ask its
// question.
int run_binary_job(const Rule& rule, rvx* src, long src_band, const CString& path, int confirmed) {
    JobSpec job;
    job.out_bands = 1;
    job.out_bands_info = RVX_BANDS_BINARY;
    job.out_cell_type = 0;
    job.failure_text = rule.failure_text;
    job.success_text = CString("文件保存到：\n\n  ") + path;
    return run_job(src, path, job,
                   [&](rvx* out) { return run_kernel(rule, src, src_band, out, 0, confirmed, nullptr); });
}

}  // namespace

int run_file_job(const Rule& rule, rvx* src, long src_band, const CString& path) {
    long bands_info = 0;
    rvGetBandsInfo(src, &bands_info);
    if (bands_info != RVX_BANDS_BINARY) return 0;
    return run_binary_job(rule, src, src_band, path, 1);
}

int run_file_job_asking(const Rule& rule, rvx* src, long src_band, const CString& path) {
    return run_binary_job(rule, src, src_band, path, 0);
}

}  // namespace rvprep::binary
