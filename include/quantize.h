// Colour quantization: the colour tree and the mapping of cells to its palette.
//
// Conventions:
//  - Images belong to the caller. The kernel writes the palette into the
//    output's colour table and a palette index into band 0 of every output
//    cell; the output must not be the source (the palette replaces the
//    output's table before the source's table is read), must have the
//    source's lines and cells per line and a colour table of at least
//    2^bits entries. An output without such a table is refused with 0 and
//    left untouched.
//  - Results are 1 when the palette was built and every cell mapped, 0 when
//    bits lies outside 3 to 8 (no message), the source's kind is refused
//    (warning "对不起,不支持输入图像类型."), the user stopped, or memory ran
//    out. A stop while the palette is built, and a lack of memory, leave the
//    output untouched; a stop while the cells are mapped leaves them partly
//    written.
//  - Accepted sources: colour-table images (RVX_BANDS_LUT, band 0), and
//    RVX_BANDS_MULTI with the second or third band -1 (a colour-table image
//    on the first band); RVX_BANDS_RGB, and RVX_BANDS_MULTI with three
//    bands, read as R, G, B from the three bands.
//  - Colour-table sources: an index outside the source's table (negative,
//    not below its size, NaN, or an image without a table) counts as black.
//  - Progress: two runs, "生成调色板..." while the palette is built and
//    "颜色量化..." while the cells are mapped, each over the source's lines,
//    with a stop asked after every line.
//  - The file-level job creates a one-band RVX_BANDS_LUT image of 8-bit
//    cells; it reports "创建文件失败!" when the file cannot be created,
//    "颜色量化失败!\n\n用户中断或写文件错误!" after a failure (no output is written),
//    and "颜色量化完毕，输出文件为：\n\t<path>" on success.
#pragma once

#include "raster.h"

// Quantizes `src` into `out` with a palette of at most 2^bits colours.
// `band0` is the band read for R (or the band of indices of a colour-table
// source), `band1` and `band2` those read for G and B.
RVPREP_API int _rvClrQuantize(rvx* src, rvx* out, int bits, long band0, long band1, long band2);
// The file-level job: creates `path`, quantizes into it and tells the user.
RVPREP_API int _rvClrQuantize(rvx* src, const char* path, int bits, long band0, long band1, long band2);
