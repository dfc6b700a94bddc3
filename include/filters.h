// Gray conversion and neighbourhood smoothing.
//
// Conventions:
//  - Kernels between images the caller has opened: the source is read, one
//    band of the output is written at the same line and column (lead 0).
//    Nothing here creates, checks, resizes or closes an image; the output
//    must have at least the source's lines and cells per line (cells beyond
//    it are not written).
//  - Results: 1 when done; 0 when the source is refused (nothing written,
//    no progress display opened) or the user stopped the work (the lines
//    done so far stay written and the display is left open).
//  - Progress: one step per line converted or per inner line smoothed, with
//    a stop test after each step. No function here shows a message.
//  - Gray value of a colour: (R * 0.3 + G * 0.59) + B * 0.11 in double,
//    truncated toward zero (so 1, 1, 1 gives 0 and 255, 255, 255 gives 255).
//  - The output may be the source. For the gray kernels each cell is read
//    before it is written. For smoothing into the source's own band the
//    cells are replaced in reading order, so the neighbours above and to the
//    left of a cell already hold their new (stored) values when it is
//    averaged.
//  - Nothing allocated here outlives a call.
#pragma once

#include "raster.h"

// Writes the gray value of every cell of a colour image into `outBand` of
// `out`. The colour is read with _rvGetCellRGB from the bands
// bandList[0..2] (bands-info codes 1 and 2) or through the colour table
// (code 4). Progress title "灰 度 化...".
// Notes:
//  1. A source of bands-info code 0, 3 or 5 has no readable colour: it is
//     refused with 0 before anything is written.
RVPREP_API int _rvRGB2Gray(rvx* src, long* const bandList, rvx* out, long outBand);

// Writes the gray value of the colour-table entry of every cell (band 0 of
// the source, truncated toward zero to an index) into `outBand` of `out`.
// Progress title "灰度化...".
// Notes:
//  1. A source without a colour table (bands-info code other than 4) is
//     refused with 0.
//  2. A cell whose index lies outside the table (negative, not below the
//     table size, or NaN) is given the gray value of black, 0, just as the
//     cell colour reader reports such a cell as black.
RVPREP_API int _rvLutRGB2Gray(rvx* src, rvx* out, long outBand);

// Border cells (first and last line, first and last column) are copied;
// every inner cell becomes the mean of its four edge neighbours, added as
// above + left + below + right and divided by 4.0, unrounded (the store
// converts it to the output's cell type). Progress title
// "四邻域图像平滑...", range 0 to the number of lines, one step per inner
// line.
RVPREP_API int _rvAvg4Adjacent(rvx* src, long srcBand, rvx* out, long outBand);

// As _rvAvg4Adjacent with the mean of the eight neighbours, added as
// upper right, above, upper left, left, right, lower left, below, lower
// right and divided by 8.0. Progress title "八邻域图像平滑...".
RVPREP_API int _rvAvg8Adjacent(rvx* src, long srcBand, rvx* out, long outBand);

namespace rvprep {

// Extension beside the two smoothing kernels above, for bands with a nodata
// value (elevation models, masked scenes); the kernels above stay as they
// are and mix every value in. Border cells are copied as above. An inner
// cell that is nodata stays nodata; any other inner cell becomes the mean of
// those of its 4 or 8 neighbours (`neighbours`) that are not nodata, added
// in the order above and divided by their count, unrounded; with no such
// neighbour the cell keeps its own value. A NaN nodata value matches NaN
// cells. Progress title "Smoothing without nodata...", one step per inner
// line; 1 when done, 0 when stopped or `neighbours` is not 4 or 8.
RVPREP_API int avg_adjacent_without_nodata(rvx* src, long srcBand, rvx* out, long outBand, int neighbours,
                                           double nodata);

}  // namespace rvprep
