// Smoothing that keeps nodata cells out of every mean (an extension beside
// the four- and eight-neighbour smoothing, which mix every value in).
//
// Plan:
//  1. Open the progress display and copy the border cells, as the plain
//     smoothing does.
//  2. For each inner cell: a nodata cell is written back as it is; any other
//     cell gets the mean of its neighbours that are not nodata, added in the
//     plain smoothing's order and divided by their count; a cell whose
//     neighbours are all nodata keeps its own value.
//  3. Step and test for a stop after each inner line. The source is read
//     cell by cell through the store, so any pair of cell types works.
#include <cmath>

#include "filters.h"
#include "raster/job.h"

namespace rvprep {

int avg_adjacent_without_nodata(rvx* src, long sb, rvx* out, long ob, int neighbours, double nodata) {
    if (neighbours != 4 && neighbours != 8) return 0;
    long lines = 0, cells = 0;
    rvGetLines(src, &lines);
    rvGetLineCells(src, &cells);
    _rvStartProgress("Smoothing without nodata...", 0, static_cast<int>(lines));
    CLRect all;
    all.SetRect(0, 0, cells, lines);
    copy_rect_border(src, sb, out, ob, all);
    const bool nan = std::isnan(nodata);
    auto is_nodata = [&](double v) { return nan ? std::isnan(v) : v == nodata; };
    // The neighbours in the plain smoothing's order of addition.
    static const int four[4][2] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}};
    static const int eight[8][2] = {{-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};
    const int (*offsets)[2] = neighbours == 4 ? four : eight;
    const int done = for_each_line(1, lines - 1, [&](long i) {
        for (long j = 1; j < cells - 1; ++j) {
            const double self = rvGetCell(src, 0, sb, i, j);
            if (is_nodata(self)) {
                rvSetCell(out, 0, ob, i, j, self);
                continue;
            }
            double sum = 0;
            int n = 0;
            for (int k = 0; k < neighbours; ++k) {
                const double v = rvGetCell(src, 0, sb, i + offsets[k][0], j + offsets[k][1]);
                if (is_nodata(v)) continue;
                sum += v;
                ++n;
            }
            rvSetCell(out, 0, ob, i, j, n ? sum / n : self);
        }
    });
    if (!done) return 0;
    EndProgress();
    return 1;
}

}  // namespace rvprep
