// The colour census of a colour-table image.
//  1. Refuse an image without a colour table; take the rectangle; store the
//     table pointers and size in the record.
//  2. One pass over the rectangle with one counter per table entry; a cell
//     whose index lies outside the table is dropped.
//  3. Step the display after each line; a stop returns 0.
//  4. Compact the counters in ascending index order, keeping only entries
//     that occur, noting the peak; hand two new arrays to the caller.
// Byte cells inside the image are counted through row pointers into four
// interleaved tables; the sums are those of the cell-by-cell walk.
#include <memory>
#include <vector>
#include <new>

#include "histogram.h"
#include "histogram/outside.h"
#include "histogram/rows.h"
#include "raster/job.h"
#include "raster/strips.h"

int _rvStatColorInfo(rvx* img, long band, tagRVXCLRSINFO* info, CLRect* rect) {
    using namespace rvprep;
    long bandsInfo = 0;
    rvGetBandsInfo(img, &bandsInfo);
    if (bandsInfo != RVX_BANDS_LUT) return 0;
    const CLRect r = working_rect(img, rect);
    const RectSplit parts = split_at_image(img, r);
    const CLRect& in = parts.inside;
    long cellType = 0, entries = 0;
    rvGetCellType(img, &cellType);
    rvComputeColorLutNums(cellType, RVX_BANDS_LUT, &entries);
    rvGetColorLut(img, &info->lutRed, &info->lutGreen, &info->lutBlue);
    const size_t n = static_cast<size_t>(entries > 0 ? entries : 0);

    std::unique_ptr<uint32_t[]> counts(new (std::nothrow) uint32_t[n > 0 ? n : 1]());
    if (!counts) return 0;
    const int32_t area = area_field(r, 1);
    _rvStartProgress("颜色种类统计", 0, static_cast<int>(r.Height()));

    int ok;
    const RowAccess rows(img, band, in);
    if (byte_rows_inside(rows) && n >= 256) {
        // Counts are only read after the last line (a stop discards them),
        // so the four tables are summed once at the end.
        ok = count_byte_lines(rows, in, counts.get());
    } else {
        // Each thread counts into counters of its own (one thread: the
        // census's own), added up after the walk.
        const double limit = static_cast<double>(n);
        const int threads = strips::workers_for(in.top, in.bottom, static_cast<int>((1 << 24) / (n + 1) + 1));
        try {
            ok = count_in_strips(
                in.top, in.bottom, threads,
                [&] { return std::vector<uint32_t>(threads > 1 ? n : 0); },
                [&](std::vector<uint32_t>& own, long line) {
                    uint32_t* c = threads > 1 ? own.data() : counts.get();
                    for (long col = in.left; col < in.right; ++col) {
                        const double v = rvGetCell(img, 0, band, line, col);
                        if (v > -1.0 && v < limit) ++c[static_cast<size_t>(v)];
                    }
                },
                [&](const std::vector<uint32_t>& own) {
                    for (size_t i = 0; i < own.size(); ++i) counts[i] += own[i];
                });
        } catch (const std::bad_alloc&) {
            return 0;
        }
    }
    if (!ok) return 0;
    // Cells outside the image read as index 0 (every table has one).
    if (parts.any_outside && n > 0) counts[0] += parts.outside;
    EndProgress();

    // The occurring entries, ascending: count them, then hand the caller
    // arrays of exactly that length (zero-length arrays are allocations too,
    // so a record is released the same way whatever it holds).
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) k += counts[i] != 0;
    std::unique_ptr<int32_t[]> colorIndex(new (std::nothrow) int32_t[k]);
    std::unique_ptr<uint32_t[]> colorCells(new (std::nothrow) uint32_t[k]);
    if (!colorIndex || !colorCells) return 0;
    uint32_t peak = 0;
    for (size_t i = 0, j = 0; i < n; ++i) {
        if (counts[i] == 0) continue;
        colorIndex[j] = static_cast<int32_t>(i);
        colorCells[j] = counts[i];
        if (counts[i] >= peak) peak = counts[i];
        ++j;
    }
    info->peakCount = peak;
    info->area = area;
    info->colorCount = static_cast<int32_t>(k);
    info->lutSize = static_cast<int32_t>(entries);
    info->colorIndex = colorIndex.release();
    info->colorCells = colorCells.release();
    return 1;
}

void _rvFreeClrsInfo(tagRVXCLRSINFO* info) {
    if (!info) return;
    delete[] info->colorIndex;
    delete[] info->colorCells;
    info->colorIndex = nullptr;
    info->colorCells = nullptr;
    info->colorCount = 0;
}
