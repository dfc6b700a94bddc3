// Gray conversion of three-band and colour-table images.
//
// Plan:
//  1. Refuse a source whose colour cannot be read (three-band form) or that
//     has no colour table (table form), before anything is opened.
//  2. The table form weights every colour-table entry once into a gray
//     table; a cell then costs one look-up.
//  3. Open the progress display and convert line by line, stepping and
//     testing for a stop after each line.
//  4. Lines of byte cells go through row pointers: three 8-bit bands into
//     an 8-bit band in integer arithmetic (gray_rows.cpp), other byte cells
//     through 256-entry tables of the three products (which add up to the
//     same doubles as the products themselves), colour-table bytes through a
//     table of pairs. Any other image goes cell by cell through the store.
//     Every path gives the same values.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "filters.h"
#include "gray_rows.h"
#include "raster/job.h"
#include "raster/rows.h"
#include "raster/strips.h"

namespace rvprep {
namespace {

// Truncated toward zero; the weights are added in this order.
inline long gray_value(double r, double g, double b) { return static_cast<long>((r * 0.3 + g * 0.59) + b * 0.11); }

// The three products for every byte value: (tr[r] + tg[g]) + tb[b] is the
// same double as (r * 0.3 + g * 0.59) + b * 0.11.
struct WeightTables {
    double r[256], g[256], b[256];
    WeightTables() {
        for (int v = 0; v < 256; ++v) {
            r[v] = v * 0.3;
            g[v] = v * 0.59;
            b[v] = v * 0.11;
        }
    }
};

void rgb_gray_line_cells(rvx* src, long* bandList, long bandsInfo, rvx* out, long outBand, long line,
                         long cells) {
    for (long col = 0; col < cells; ++col) {
        unsigned char rgb[3] = {0, 0, 0};
        _rvGetCellRGB(src, 0, bandList, bandsInfo, line, col, rgb, nullptr);
        rvSetCell(out, 0, outBand, line, col, static_cast<double>(gray_value(rgb[0], rgb[1], rgb[2])));
    }
}

template <long SrcType, long OutType>
void rgb_gray_line_bytes(const WeightTables& w, const unsigned char* r, const unsigned char* g,
                         const unsigned char* b, unsigned char* o, long cells) {
    constexpr long s = cell_stride<SrcType>();
    for (long col = 0; col < cells; ++col) {
        const double v = (w.r[r[col * s]] + w.g[g[col * s]]) + w.b[b[col * s]];
        const long gray = static_cast<long>(v);
        if constexpr (OutType == 0 || OutType == 2) {
            o[col * cell_stride<OutType>()] = static_cast<unsigned char>(gray);
        } else {
            put_cell<OutType>(o, col, static_cast<double>(gray));
        }
    }
}

// Three bands of byte cells into an output that holds every cell: row
// pointers. Returns -1 when the images do not qualify.
int rgb_gray_bytes(rvx* src, long* bandList, long bandsInfo, rvx* out, long outBand, long lines, long cells) {
    if (bandsInfo != RVX_BANDS_MULTI && bandsInfo != RVX_BANDS_RGB) return -1;
    const CLRect whole(0, 0, cells, lines);
    const RowAccess in(src, bandList, 3, whole), to(out, outBand, whole);
    if (!in.bytes() || !in.direct() || !to.direct()) return -1;
    if (lines > 0 && cells > 0) to.changed();
    // Planes of bytes into bytes: integer lines.
    if (in.unit_bytes() && to.unit_bytes())
        return for_each_strip(0, lines, [&](long line) {
            gray_bytes_planar(in.row(0, line), in.row(1, line), in.row(2, line), to.row(0, line), cells);
        });
    const WeightTables w;
    int result = -1;
    auto run = [&](auto src_tag, auto out_tag) {
        constexpr long S = decltype(src_tag)::value, O = decltype(out_tag)::value;
        result = for_each_strip(0, lines, [&](long line) {
            rgb_gray_line_bytes<S, O>(w, in.row(0, line), in.row(1, line), in.row(2, line), to.row(0, line), cells);
        });
    };
    to.dispatch([&](auto out_tag) {
        if (in.cell_type() == 0) run(CellTypeTag<0>{}, out_tag);
        else run(CellTypeTag<2>{}, out_tag);
    });
    return result;
}

// The gray table of a colour table: one value per entry; all black when the
// image has no table.
std::vector<long> gray_table(rvx* src, long cellType, long bandsInfo) {
    long entries = 0;
    rvComputeColorLutNums(cellType, bandsInfo, &entries);
    unsigned char *r = nullptr, *g = nullptr, *b = nullptr;
    rvGetColorLut(src, &r, &g, &b);
    std::vector<long> table(static_cast<size_t>(entries > 0 ? entries : 0), 0);
    if (r && g && b)
        for (size_t k = 0; k < table.size(); ++k) table[k] = gray_value(r[k], g[k], b[k]);
    return table;
}

// An index outside the table (or NaN) gives the gray of black.
inline long look_up(const std::vector<long>& table, double v) {
    const bool inside = v > -1.0 && v < static_cast<double>(table.size());
    return inside ? table[static_cast<size_t>(v)] : 0;
}

template <long SrcType, long OutType>
void lut_gray_line(const long* table, const unsigned char* gray8, long entries, const unsigned char* s,
                   unsigned char* o, long cells) {
    for (long col = 0; col < cells; ++col) {
        if constexpr (SrcType == 0 && (OutType == 0 || OutType == 2)) {
            o[col * cell_stride<OutType>()] = gray8[s[col]];
        } else {
            const double v = get_cell<SrcType>(s, col);
            const bool inside = v > -1.0 && v < static_cast<double>(entries);
            put_cell<OutType>(o, col, static_cast<double>(inside ? table[static_cast<long>(v)] : 0));
        }
    }
}

// Byte indices into byte cells, eight at a time: a table of pairs (65,536
// entries of two gray bytes, built from the byte table) halves the look-ups.
// Each group of cells is read before it is written, so the output may be
// the source band itself.
struct PairTable {
    std::vector<uint16_t> pairs;
    explicit PairTable(const unsigned char* gray8) : pairs(65536) {
        for (unsigned a = 0; a < 256; ++a)
            for (unsigned b = 0; b < 256; ++b) {
                const unsigned char idx[2] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b)};
                const unsigned char val[2] = {gray8[a], gray8[b]};
                uint16_t i, v;
                std::memcpy(&i, idx, 2);
                std::memcpy(&v, val, 2);
                pairs[i] = v;
            }
    }
};

void lut_gray_line_pairs(const uint16_t* pairs, const unsigned char* gray8, const unsigned char* s, unsigned char* o,
                         long cells) {
    long j = 0;
    for (; j + 8 <= cells; j += 8) {
        uint16_t in[4], out[4];
        std::memcpy(in, s + j, 8);
        out[0] = pairs[in[0]];
        out[1] = pairs[in[1]];
        out[2] = pairs[in[2]];
        out[3] = pairs[in[3]];
        std::memcpy(o + j, out, 8);
    }
    for (; j < cells; ++j) o[j] = gray8[s[j]];
}

// Band 0 of byte or 16-bit cells into an output that holds every cell:
// row pointers. Returns -1 when the images do not qualify.
int lut_gray_rows(rvx* src, const std::vector<long>& table, rvx* out, long outBand, long lines, long cells) {
    const CLRect whole(0, 0, cells, lines);
    const RowAccess in(src, 0, whole), to(out, outBand, whole);
    const long st = in.cell_type();
    if (st != 0 && st != 1 && st != 3) return -1;
    if (!in.direct() || !to.direct()) return -1;
    if (lines > 0 && cells > 0) to.changed();
    // Byte cells index a table of 256 entries of 0..255: a table of bytes.
    unsigned char gray8[256] = {};
    if (st == 0)
        for (size_t k = 0; k < 256 && k < table.size(); ++k) gray8[k] = static_cast<unsigned char>(table[k]);
    const long entries = static_cast<long>(table.size());
    // Large images of byte cells into byte cells: the table of pairs pays
    // for its building. (The pairs read each group of cells before writing
    // it, so the output may be the source band itself.)
    if (st == 0 && to.cell_type() == 0 && static_cast<double>(lines) * static_cast<double>(cells) >= 262144.0) {
        const PairTable pt(gray8);
        return for_each_strip(0, lines, [&](long line) {
            lut_gray_line_pairs(pt.pairs.data(), gray8, in.row(0, line), to.row(0, line), cells);
        });
    }
    int result = -1;
    auto run = [&](auto src_tag, auto out_tag) {
        constexpr long S = decltype(src_tag)::value, O = decltype(out_tag)::value;
        result = for_each_strip(0, lines, [&](long line) {
            lut_gray_line<S, O>(table.data(), gray8, entries, in.row(0, line), to.row(0, line), cells);
        });
    };
    to.dispatch([&](auto out_tag) {
        if (st == 0) run(CellTypeTag<0>{}, out_tag);
        else if (st == 1) run(CellTypeTag<1>{}, out_tag);
        else run(CellTypeTag<3>{}, out_tag);
    });
    return result;
}

}  // namespace
}  // namespace rvprep

int _rvRGB2Gray(rvx* src, long* const bandList, rvx* out, long outBand) {
    long bandsInfo = 0, lines = 0, cells = 0;
    rvGetBandsInfo(src, &bandsInfo);
    // Codes 0, 3 and 5 carry no colour the cell reader can give: refuse
    // rather than weight an undefined triple.
    if (bandsInfo != RVX_BANDS_MULTI && bandsInfo != RVX_BANDS_RGB && bandsInfo != RVX_BANDS_LUT) return 0;
    rvGetLines(src, &lines);
    rvGetLineCells(src, &cells);
    _rvStartProgress("灰 度 化...", 0, static_cast<int>(lines));
    lines = rvprep::lines_to_walk(lines, cells);
    int done = rvprep::rgb_gray_bytes(src, bandList, bandsInfo, out, outBand, lines, cells);
    const CLRect whole(0, 0, cells, lines);
    const rvprep::RowAccess to(out, outBand, whole);
    if (done < 0 && to.direct()) {
        // Colours through the cell reader (wider cells, other codes), each
        // line into its own row of the output: in strips.
        if (lines > 0 && cells > 0) to.changed();
        to.dispatch([&](auto out_tag) {
            constexpr long O = decltype(out_tag)::value;
            done = rvprep::for_each_strip(0, lines, [&](long line) {
                unsigned char* o = to.row(0, line);
                for (long col = 0; col < cells; ++col) {
                    unsigned char rgb[3] = {0, 0, 0};
                    _rvGetCellRGB(src, 0, bandList, bandsInfo, line, col, rgb, nullptr);
                    rvprep::put_cell<O>(o, col, static_cast<double>(rvprep::gray_value(rgb[0], rgb[1], rgb[2])));
                }
            });
        });
    }
    if (done < 0)
        done = rvprep::for_each_line(0, lines, [&](long line) {
            rvprep::rgb_gray_line_cells(src, bandList, bandsInfo, out, outBand, line, cells);
        });
    if (!done) return 0;
    EndProgress();
    return 1;
}

int _rvLutRGB2Gray(rvx* src, rvx* out, long outBand) {
    long bandsInfo = 0, lines = 0, cells = 0, cellType = 0;
    rvGetBandsInfo(src, &bandsInfo);
    if (bandsInfo != RVX_BANDS_LUT) return 0;
    rvGetLines(src, &lines);
    rvGetLineCells(src, &cells);
    rvGetCellType(src, &cellType);
    const std::vector<long> table = rvprep::gray_table(src, cellType, bandsInfo);
    _rvStartProgress("灰度化...", 0, static_cast<int>(lines));
    lines = rvprep::lines_to_walk(lines, cells);
    int done = rvprep::lut_gray_rows(src, table, out, outBand, lines, cells);
    if (done < 0)
        done = rvprep::for_each_line(0, lines, [&](long line) {
            for (long col = 0; col < cells; ++col)
                rvSetCell(out, 0, outBand, line, col,
                          static_cast<double>(rvprep::look_up(table, rvGetCell(src, 0, 0, line, col))));
        });
    if (!done) return 0;
    EndProgress();
    return 1;
}
