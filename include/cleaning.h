// Cleaning of binary and colour-table images: specks and pin holes, burrs
// along strokes, and isolated cells and one-cell lines of colour-table
// images.
//
// Conventions:
//  - Images (rvx*) and rectangles belong to the caller. A kernel works
//    between images the caller has opened; a file-level job creates its
//    output file itself and reports the outcome in a message box.
//  - Results are 1 when the whole rectangle was processed and 0 for a
//    refusal, a Cancel at the question, or a stop asked for through the
//    progress display (the kernel then returns at once, rows done stay
//    written; a job leaves no file behind).
//  - The rectangle is a copy of the caller's, or the whole source image when
//    none is given; the part of it that lies outside the source image is
//    dropped. A rectangle of zero width or height writes no cell and the
//    result is 1. Only cells inside the rectangle are read and written.
//  - The border of the rectangle (first and last row and column) is copied
//    unchanged; interior cells are decided by the rule of each operation.
//  - Binary kernels accept any band; a band whose bands-info code is not
//    RVX_BANDS_BINARY leads to an OK/Cancel question unless the caller
//    confirms. Their output may be the source image itself, even the same
//    band: the north, north-west and west neighbours are read back from the
//    output, everything else from the source.
//  - Cell values are truncated toward zero before use (a NaN counts as 0).
//    A binary cell is set when that integer is nonzero. Binary kernels write
//    0 for a removed cell, 255 for a filled one, otherwise the cell's own
//    truncated value (a set cell holding 1 stays 1).
//  - The colour kernel takes a colour-table source (RVX_BANDS_LUT) and reads
//    every cell from it (an output that is the source band itself is read
//    back as written, row by row). Its output is a colour-table image (it receives the
//    source's table and the indices) or any other image (it receives the R,
//    G, B of the source's table in three bands, whatever its bands-info
//    code; bands it lacks are skipped by the store). A source index outside the
//    table (negative, or not below the number of entries for the output's
//    cell type) is never counted: such a cell takes the most frequent index
//    of its neighbours that lie in the table, or keeps its own value when
//    none does. Its colour, where one is needed, is black.
#pragma once

#include "raster.h"

// Removes specks (set cells with fewer than 3 set neighbours) and fills pin
// holes (clear cells with at least 5 set neighbours) of a binary band.
RVPREP_API int _rvCleaning1bitImg(rvx* src, long srcBand, rvx* dst, long dstBand, int confirmed, CLRect* rect);
// Cleans a binary band into a new one-band binary image file.
RVPREP_API int _rvCleaning1bitImg(rvx* src, long srcBand, CString path);

// Removes set cells with at most one set edge neighbour (burrs, one-cell
// strokes) and fills clear cells lying in a half ring of five 255 cells.
RVPREP_API int _rvCleanBurr1bitImg(rvx* src, long srcBand, rvx* dst, long dstBand, int confirmed, CLRect* rect);
// Removes burrs from a binary band into a new one-band binary image file.
RVPREP_API int _rvCleanBurr1bitImg(rvx* src, long srcBand, CString path);

// A cell whose index occurs in at least four of its eight neighbours keeps
// it; any other takes its neighbours' most frequent index (the lowest on a
// tie). `bands` names the output bands (colour index in the first, or R, G,
// B in the first three); null means 0, 1, 2.
RVPREP_API int _rvCleaning8bitsImg(rvx* src, long srcBand, rvx* dst, long* bands, CLRect* rect);
// Cleans a colour-table band into a new one-band colour-table image file
// that carries the source's table.
RVPREP_API int _rvCleaning8bitsImg(CString path, rvx* src, long srcBand);

namespace rvprep {

// The file jobs above for a band the image does not mark as binary: instead
// of refusing it, the kernel asks its OK/Cancel question through the message
// box hook (Cancel writes nothing). For hosts that let the user clean a band
// that holds a binary layer the file does not mark, e.g. a one-band PNG.
RVPREP_API int clean_binary_job_asking(rvx* src, long srcBand, const CString& path);
RVPREP_API int deburr_job_asking(rvx* src, long srcBand, const CString& path);

}  // namespace rvprep
