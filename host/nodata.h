// Nodata cells for the hosts: which cells of an image are nodata, how many a
// rectangle holds, taking them back out of what the library's statistics
// counted, and marking them in the outputs of gray conversion,
// segmentation and quantization. The library's kernels know nothing of
// nodata and stay exact; everything here runs around them.
//
// Conventions:
//  - A cell is nodata when every band read holds its band's nodata value
//    (GDAL's rule for several bands, as its NODATA_VALUES has it), so all
//    nodata cells of a call hold the same values. When one of the bands read
//    has no nodata value, no cell is nodata. The values are those the call
//    honours (band_nodata in file_options.h: --nodata, --no-nodata).
//  - A value matches as the band stores it: a Float32 band compares with
//    the value rounded to float, an integer band never matches a value it
//    cannot hold, and a NaN value matches NaN cells.
//  - Counting works on any rectangle of any image, so a streamed statistic
//    counts each strip with the same function and adds the counts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "histogram.h"
#include "rvprep.h"

namespace rvprep::host {

class Context;

struct NodataRule {
    std::vector<long> bands;     // the bands read
    std::vector<double> values;  // each band's nodata value
    bool empty() const { return bands.empty(); }
};

// The rule for a call that reads `bands` of `img`; empty when one of them
// has no nodata value the call honours (or the list is empty).
NodataRule nodata_rule(rvx* img, const std::vector<long>& bands);

// flags[x - left] = 1 for each nodata cell of `line` from `left` to
// `right` - 1, else 0. The span must lie inside the image.
void nodata_flags(rvx* img, const NodataRule& rule, long line, long left, long right, unsigned char* flags);

// Calls f(value) for every cell of `band` that the rule does not make
// nodata and that is not NaN, line by line.
template <class F>
void for_each_value(rvx* img, long band, const NodataRule& rule, F f) {
    long lines = 0, cells = 0;
    rvGetLines(img, &lines);
    rvGetLineCells(img, &cells);
    std::vector<unsigned char> flags(static_cast<size_t>(cells));
    for (long y = 0; y < rvprep::lines_to_walk(lines, cells); ++y) {
        nodata_flags(img, rule, y, 0, cells, flags.data());
        for (long x = 0; x < cells; ++x) {
            if (flags[static_cast<size_t>(x)]) continue;
            const double v = rvGetCell(img, 0, band, y, x);
            if (v == v) f(v);
        }
    }
}

struct NodataCount {
    long long cells = 0;   // cells of the rectangle inside the image
    long long nodata = 0;  // of them, nodata
    NodataCount& operator+=(const NodataCount& other) {
        cells += other.cells;
        nodata += other.nodata;
        return *this;
    }
};

// Counts the nodata cells of the part of `rect` (null: the whole image)
// that lies inside the image.
NodataCount count_nodata(rvx* img, const NodataRule& rule, const CLRect* rect = nullptr);

// Takes `nodata` cells back out of n records that one of the library's
// record statistics (_rvStatGrayHistoInRect for n = 1, band bands[0];
// _rvStatClrxHistoInRect for n = 3) counted over `img`: the same statistic
// is run on a single cell holding the nodata values, and what it counted
// there, bins or background, is subtracted `nodata` times; lowBin, highBin
// and peakCount are then those of the remaining counts. `like` only lends
// its cell type, kind and colour table. False when the single-cell image
// cannot be made.
bool remove_nodata(tagCLR_HISTOGRAM* records, int n, rvx* like, const NodataRule& rule, CLR_SPACE space,
                   long long nodata);

// Takes `nodata` cells of the rule's index out of a census of `img`'s band
// (the entry drops out when no cell is left to it; peakCount follows).
void remove_nodata(tagRVXCLRSINFO& census, const NodataRule& rule, long long nodata);

// What a marking did, for the status line.
struct NodataMark {
    long long cells = 0;    // output cells made nodata
    std::string note;       // the value chosen and why
};

// The outputs of a source's nodata cells become nodata, and the output's
// bands get their nodata value. `out` has the source's grid.
//  - mark_gray: one 8-bit band. The value is the first of the source's own
//    nodata value (when it fits a byte), 0, 255, 1, 2, ... that no other
//    output cell holds; when every byte value is a result the note says so
//    and 0 is used.
//  - mark_rgb: three 8-bit bands (segmentation into RGB). The same value in
//    every band (GeoTIFF keeps one for all bands): the first of the
//    source's value, 0, 1, ... that no other cell holds in any band, else
//    the first whose gray colour (v, v, v) no other cell has.
//  - mark_table: a colour-table band that keeps the source's classes
//    (segmentation into a colour table): the source's nodata index.
NodataMark mark_gray(rvx* src, const NodataRule& rule, rvx* out);
NodataMark mark_rgb(rvx* src, const NodataRule& rule, rvx* out);
NodataMark mark_table(rvx* src, const NodataRule& rule, rvx* out);

// Quantization that leaves nodata out of the palette: the cells that are
// not nodata, in raster order, are packed into lines as long as the
// source's (the last line filled up by repeating its own cells) and
// quantized by the library's kernel; their indices go back to their places,
// and the nodata cells get an entry of their own: 2^bits for bits below 8,
// else the first entry no cell uses, else the entry of the closer of the two
// nearest palette colours is joined to the other to free one (said in the
// note). `out`: one 8-bit colour-table band of the source's grid. Returns
// the kernel's result.
// `colours` is the image the colours are read from: the source, or its
// scaled copy (scale.h).
int quantize_without_nodata(rvx* src, const NodataRule& rule, rvx* colours, rvx* out, int bits, const long bands[3],
                            NodataMark& mark);

// A binary output (segmentation's mask) clears the source's nodata cells:
// they are not kept. A binary band holds 0 and 255 only, so it gets no
// nodata value (0 as nodata would hide every clear cell in a GIS).
NodataMark clear_nodata(rvx* src, const NodataRule& rule, rvx* out);

// Says a marking's note in the status line of `operation` ("note: ...")
// when it marked any cell.
void report_mark(Context& ctx, const std::string& operation, const NodataMark& mark);

// "value 2050 (2 bands)" for messages.
std::string describe_rule(const NodataRule& rule);

}  // namespace rvprep::host
