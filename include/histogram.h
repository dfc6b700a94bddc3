// Histograms: the histogram record, statistics over image rectangles, the
// colour census and histogram drawing.
//
// Conventions:
//  - Ownership. Images, rectangles, histogram records and census records
//    belong to the caller. Two kinds of memory outlive a call:
//      the bins of a histogram record (`counts`), allocated by
//        _rvResetClrHisto and released by _rvFreeClrHisto, by the next
//        _rvResetClrHisto, or by a record statistic the user stopped;
//      the two arrays of a census record (`colorIndex`, `colorCells`), which
//        the caller releases with _rvFreeClrsInfo.
//    A record must start zero-filled (null `counts`, null census arrays).
//  - Nothing here writes to an image: the statistics and the census only
//    read cells, through the store and the cell colour access.
//  - Results: 1 for success, 0 for a refusal, an allocation failure or a
//    stop by the user. Nothing is thrown; only the array statistic shows a
//    message ("不支持当前图像格式").
//  - Progress: the statistics and the census open the store's progress
//    display, step it after every line (the array statistic: after every
//    column) and stop with 0 at once when asked, without closing it. On a
//    stop the record statistics release their bins (drawn as the no-data
//    text), the array statistic keeps the columns counted so far, and the
//    census hands out nothing.
//  - Counters are 32-bit unsigned and wrap; area and background counts are
//    the 32-bit signed fields of the records.
//  - Bins. With minimum m and width w, a value v belongs to bin
//    integer part of ((v - m) / w), truncated toward zero, so bin 0 also
//    takes the values from just above m - w up to m. A value whose bin
//    falls outside 0 to bins - 1 (or that is not a number) is dropped: it
//    is not counted and does not move `lowBin`/`highBin`, which therefore
//    always name real bins once anything was counted.
//  - Rectangles are the caller's CLRect (corners ordered, never changed) or
//    the whole image for null; they are not clipped to the image.
//  - Accepted images: the colour statistic reads images of bands-info code
//    1, 2 (three bands) or 4 (colour table); the band statistic any band;
//    the array statistic only cell type 0; the census only bands-info
//    code 4.
//  - Drawing goes through the HDC stand-in (MoveToEx, LineTo, TextOutA);
//    see dc_svg.h for rendering what was drawn.
#pragma once

#include <cstddef>
#include <cstdint>

#include "colour.h"
#include "raster.h"

// The histogram of one channel (or of one band).
struct tagCLR_HISTOGRAM {
    CLR_SPACE clrSpace;    // stored for the caller
    int32_t channel;       // stored for the caller
    int32_t backColor[3];  // background R, G, B (the band statistic uses [0])
    int32_t bins;          // number of bins
    double minValue;       // lower edge of bin 0
    double maxValue;       // upper value of the range (sizes the bins)
    double binWidth;       // width of one bin
    int32_t lowBin;        // lowest bin counted; 32767 after set-up
    int32_t highBin;       // highest bin counted; -32768 after set-up
    uint32_t peakCount;    // largest counter, computed when a statistic ends
    int32_t area;          // rectangle size as the last statistic stored it
    int32_t backCells;     // cells the last statistic skipped as background
    uint32_t* counts;      // `bins` counters, bin 0 first; null without bins
};

// Sets up n (0 to 3) records: releases their old bins, then for record k
// stores the colour space, the channel (channels[k], or k when null), the
// background (the same triple in every record: background[j] for j < n,
// 255 for null and for the components from n on), the range
// ranges[2k]..ranges[2k+1], the width widths[k], and allocates
// bins = integer part of ((max - min) / width + 1.0) zeroed counters.
// Returns 0 when an allocation fails (that record is left without bins, the
// records after it untouched); a bin count that is negative or not
// representable counts as a failed allocation.
RVPREP_API int _rvResetClrHisto(tagCLR_HISTOGRAM* records, CLR_SPACE space, double* ranges, double* widths,
                                int* background, int* channels, int n);
// Releases the bins of the first n records (null `counts` afterwards). A
// null array, or records already released, are left alone.
RVPREP_API void _rvFreeClrHisto(tagCLR_HISTOGRAM* records, int n);

// 1 when (r, g, b) equals the low bytes of background[0..2], or white when
// background is null; else 0.
RVPREP_API int _rvIsBackGround(unsigned char r, unsigned char g, unsigned char b, int* background);

// Counts the three channels of `space` for every cell of the rectangle whose
// colour is not the first record's background into records[0..2] (set up
// with n = 3). Stores area (Height - 1) x (Width - 1) and the background
// count. The counters are added to, never cleared.
// Notes:
//  1. `unused` is not used.
//  2. CLR_GRAY, or a space outside -1 to 9, has no three channels: the call
//     returns 0 before opening the progress display or reading any cell.
//  3. An image whose bands-info code is not 1, 2 or 4 has no colour to read:
//     refused the same way.
//  4. When records[0] has no bins the call returns 0 at the first cell
//     (after opening the display, which stays open). Records 1 and 2
//     without bins are passed over.
//  5. A stop releases the bins of the three records.
//  6. When memory for the call's colour table runs out, 0 with nothing
//     counted (the display stays open, as after a stop).
RVPREP_API int _rvStatClrxHistoInRect(rvx* img, CLR_SPACE space, tagCLR_HISTOGRAM* records, long* bandList,
                                      int unused, CLRect* rect);
// Counts the values of one band (cells whose integer part equals
// backColor[0] are background) into one record set up with n = 1, adding
// the value itself. Stores area Height x Width and the background count.
// A record without bins is refused with 0 before anything is read or the
// display is opened. A stop releases the record's bins.
RVPREP_API int _rvStatGrayHistoInRect(rvx* img, long lead, long band, tagCLR_HISTOGRAM* record, CLRect* rect);
// Counts the values of one band of an image of cell type 0 into 256
// counters (cleared first), column by column. Another cell type shows
// "不支持当前图像格式" and returns 0 with the counters untouched. Cells
// beyond the image read as 0 and are counted there; a value outside 0 to
// 255 would be dropped. A stop leaves the columns counted so far.
RVPREP_API int _rvStatGrayHistogramInRect(rvx* img, long band, uint32_t* counters, CLRect* rect);

// The result of the colour census.
struct tagRVXCLRSINFO {
    unsigned char* lutRed;    // the image's own colour table: valid while the
    unsigned char* lutGreen;  // image is open, never freed by the caller
    unsigned char* lutBlue;
    int32_t lutSize;          // entries of the table
    int32_t colorCount;       // entries that occur in the rectangle
    int32_t* colorIndex;      // colorCount table indices, ascending
    int32_t area;             // (Height - 1) x (Width - 1) of the rectangle
    uint32_t peakCount;       // the largest of colorCells
    uint32_t* colorCells;     // colorCells[k]: cells holding colorIndex[k]
};

// Counts, for an image of bands-info code 4, how many cells of the
// rectangle hold each table index, and keeps the indices that occur.
// Notes:
//  1. Another bands-info code returns 0 with the record untouched.
//  2. The previous contents of the record are not looked at: release its
//     arrays with _rvFreeClrsInfo before reusing it.
//  3. A cell whose integer part lies outside the table is dropped.
//  4. A stop, or memory running out, returns 0 after the table pointers
//     were stored; the other fields are then left as they were.
//  5. An empty rectangle gives colorCount 0 and two zero-length arrays
//     (still to be released).
RVPREP_API int _rvStatColorInfo(rvx* img, long band, tagRVXCLRSINFO* info, CLRect* rect);
// Releases the census arrays of a record and makes them null (colorCount
// 0). The table pointers and other fields stay. A null record does nothing.
RVPREP_API void _rvFreeClrsInfo(tagRVXCLRSINFO* info);

// Horizontal scale = Width / n with n = bins (full != 0) or
// highBin - lowBin + 1; vertical scale = Height / peakCount. A scale whose
// divisor is not positive comes out as 0.
RVPREP_API void _rvGetHistogramScale(CRect* rect, tagCLR_HISTOGRAM* record, double* xScale, double* yScale,
                                     int full);
// Draws one vertical line per non-empty bin of [range[0], range[1]) (null:
// lowBin to highBin) rising from the rectangle's bottom edge; a record
// without bins shows two lines of text instead. The range is clipped to the
// record's bins; a zero peak or an empty span draws nothing.
RVPREP_API void _rvDrawHistogramInRng(CRect* rect, tagCLR_HISTOGRAM* record, HDC dc, int full, int* range);
// The same with a value range: the bins of values[0] to values[1], both
// included. A null value range draws lowBin to highBin.
RVPREP_API void _rvDrawHistogramInRng(CRect* rect, tagCLR_HISTOGRAM* record, HDC dc, int full, double* values);
// Lets `nullptr` pick the bin-range form instead of being ambiguous.
inline void _rvDrawHistogramInRng(CRect* rect, tagCLR_HISTOGRAM* record, HDC dc, int full, std::nullptr_t) {
    _rvDrawHistogramInRng(rect, record, dc, full, static_cast<int*>(nullptr));
}
