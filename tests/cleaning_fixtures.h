// Small inline images for the cleaning tests, and the plain reference loops
// the kernels are checked against.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "rvprep.h"
#include "test_support.h"

namespace cleaning_test {

using Image = rvprep::testing::Image;

inline Image blank(long lines, long cells, long bands_info, long cell_type = 0, long bands = 1) {
    return Image(cell_type, lines, cells, bands, bands_info);
}

// Grids: '.' is 0, '#' is 255, a digit is its value.
inline double cell_of(char c) {
    if (c == '.') return 0;
    if (c == '#') return 255;
    return c - '0';
}

inline Image grid(const std::vector<std::string>& rows, long bands_info = RVX_BANDS_BINARY, long cell_type = 0) {
    const long lines = static_cast<long>(rows.size()), cells = static_cast<long>(rows[0].size());
    Image img = blank(lines, cells, bands_info, cell_type);
    for (long y = 0; y < lines; ++y)
        for (long x = 0; x < cells; ++x) rvSetCell(img, 0, 0, y, x, cell_of(rows[y][x]));
    return img;
}

// How a grid shows a cell: as a mark ('.' for 0, '#' for 255, the digits 1
// to 9 for themselves) or as a digit (0 to 9); any other value as '?'.
enum class Legend { marks, digits };

inline char shown(double v, Legend legend) {
    if (legend == Legend::marks && v == 0) return '.';
    if (legend == Legend::marks && v == 255) return '#';
    const double lowest = legend == Legend::marks ? 1 : 0;
    return (v >= lowest && v <= 9) ? static_cast<char>('0' + v) : '?';
}

// The band as a grid.
inline std::vector<std::string> rows_of(rvx* img, long band = 0, Legend legend = Legend::marks) {
    long lines = 0, cells = 0;
    rvGetLines(img, &lines);
    rvGetLineCells(img, &cells);
    std::vector<std::string> rows;
    for (long y = 0; y < lines; ++y) {
        std::string row;
        for (long x = 0; x < cells; ++x) row += shown(rvGetCell(img, 0, band, y, x), legend);
        rows.push_back(row);
    }
    return rows;
}

// A rule on a grid: the grid before and after.
struct RuleCase {
    const char* name;
    std::vector<std::string> in, out;
};

inline void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

// A random rectangle of at least one cell inside an image of lines x
// cells: left, top, right, bottom (right and bottom exclusive).
inline std::tuple<long, long, long, long> random_box(std::mt19937& rng, long lines, long cells) {
    std::uniform_int_distribution<long> cx(0, cells - 1), cy(0, lines - 1);
    const long left = cx(rng);
    const long right = std::min(cells, left + 1 + cx(rng));
    const long top = cy(rng);
    const long bottom = std::min(lines, top + 1 + cy(rng));
    return {left, top, right, bottom};
}

inline void fill(rvx* img, long band, double v) {
    long lines = 0, cells = 0;
    rvGetLines(img, &lines);
    rvGetLineCells(img, &cells);
    for (long y = 0; y < lines; ++y)
        for (long x = 0; x < cells; ++x) rvSetCell(img, 0, band, y, x, v);
}

using rvprep::testing::cells_of;
using rvprep::testing::file_exists;

// An .rvx file's path in the test's temporary folder.
inline std::string temp_path(const std::string& name) { return rvprep::testing::temp_path("cleaning_" + name + ".rvx"); }

// --- plain reference loops, one store read per neighbour ------------------

inline long trunc_of(double v) { return static_cast<long>(v); }

// Binary cleaning and burr removal over a rectangle lying inside both images,
// cell by cell in raster order, in the reading order of the rule.
inline void reference_binary(bool burr, rvx* src, long sb, rvx* dst, long db, long left, long top, long right,
                             long bottom) {
    if (right <= left || bottom <= top) return;
    for (long x = left + 1; x <= right - 2; ++x) {
        rvSetCell(dst, 0, db, top, x, rvGetCell(src, 0, sb, top, x));
        if (bottom - 1 > top) rvSetCell(dst, 0, db, bottom - 1, x, rvGetCell(src, 0, sb, bottom - 1, x));
    }
    for (long y = top; y < bottom; ++y) {
        rvSetCell(dst, 0, db, y, left, rvGetCell(src, 0, sb, y, left));
        if (right - 1 > left) rvSetCell(dst, 0, db, y, right - 1, rvGetCell(src, 0, sb, y, right - 1));
    }
    for (long y = top + 1; y <= bottom - 2; ++y)
        for (long x = left + 1; x <= right - 2; ++x) {
            // NE, N, NW, W, SW, S, SE, E.
            long v[8];
            v[0] = trunc_of(rvGetCell(src, 0, sb, y - 1, x + 1));
            v[1] = trunc_of(rvGetCell(dst, 0, db, y - 1, x));
            v[2] = trunc_of(rvGetCell(dst, 0, db, y - 1, x - 1));
            v[3] = trunc_of(rvGetCell(dst, 0, db, y, x - 1));
            v[4] = trunc_of(rvGetCell(src, 0, sb, y + 1, x - 1));
            v[5] = trunc_of(rvGetCell(src, 0, sb, y + 1, x));
            v[6] = trunc_of(rvGetCell(src, 0, sb, y + 1, x + 1));
            v[7] = trunc_of(rvGetCell(src, 0, sb, y, x + 1));
            const long self = trunc_of(rvGetCell(src, 0, sb, y, x));
            long out = self;
            if (!burr) {
                int set = 0;
                for (long n : v) set += n != 0;
                if (self != 0 && set < 3) out = 0;
                if (self == 0 && 8 - set < 4) out = 255;
            } else if (self != 0) {
                const long n = v[1], w = v[3], s = v[5], e = v[7];
                if ((n != 0) + (w != 0) + (s != 0) + (e != 0) <= 1) out = 0;
            } else {
                const bool half[4] = {
                    v[1] == 255 && v[2] == 255 && v[3] == 255 && v[4] == 255 && v[5] == 255,
                    v[3] == 255 && v[4] == 255 && v[5] == 255 && v[6] == 255 && v[7] == 255,
                    v[5] == 255 && v[6] == 255 && v[7] == 255 && v[0] == 255 && v[1] == 255,
                    v[7] == 255 && v[0] == 255 && v[1] == 255 && v[2] == 255 && v[3] == 255,
                };
                if (half[0] || half[1] || half[2] || half[3]) out = 255;
            }
            rvSetCell(dst, 0, db, y, x, static_cast<double>(out));
        }
}

}  // namespace cleaning_test

namespace cleaning_test {

// Colour cleaning over a rectangle inside both images, with a table of
// `entries` counters cleared before each cell and scanned from index 0.
// Indices outside the table are not counted; such a cell takes the best
// counted index, or keeps its own value when no neighbour was counted.
inline void reference_colour(rvx* src, long sb, rvx* dst, const long bands[3], long left, long top, long right,
                             long bottom) {
    long out_type = 0, entries = 0, src_type = 0, src_entries = 0, out_info = 0;
    rvGetCellType(dst, &out_type);
    rvComputeColorLutNums(out_type, RVX_BANDS_LUT, &entries);
    rvGetCellType(src, &src_type);
    rvComputeColorLutNums(src_type, RVX_BANDS_LUT, &src_entries);
    rvGetBandsInfo(dst, &out_info);
    unsigned char *r = nullptr, *g = nullptr, *b = nullptr;
    rvGetColorLut(src, &r, &g, &b);
    auto put = [&](long y, long x, long v) {
        if (out_info == RVX_BANDS_LUT) {
            rvSetCell(dst, 0, bands[0], y, x, static_cast<double>(v));
        } else {
            const bool in = v >= 0 && v < src_entries;
            rvSetCell(dst, 0, bands[0], y, x, in ? r[v] : 0);
            rvSetCell(dst, 0, bands[1], y, x, in ? g[v] : 0);
            rvSetCell(dst, 0, bands[2], y, x, in ? b[v] : 0);
        }
    };
    if (right <= left || bottom <= top) return;
    for (long y = top; y < bottom; ++y)
        for (long x = left; x < right; ++x)
            if (y == top || y == bottom - 1 || x == left || x == right - 1)
                put(y, x, trunc_of(rvGetCell(src, 0, sb, y, x)));
    std::vector<uint32_t> count(static_cast<size_t>(entries));
    const int dy[8] = {-1, -1, -1, 0, 0, 1, 1, 1}, dx[8] = {1, 0, -1, -1, 1, -1, 0, 1};
    for (long y = top + 1; y <= bottom - 2; ++y)
        for (long x = left + 1; x <= right - 2; ++x) {
            std::fill(count.begin(), count.end(), 0u);
            bool any = false;
            for (int i = 0; i < 8; ++i) {
                const long v = trunc_of(rvGetCell(src, 0, sb, y + dy[i], x + dx[i]));
                if (v >= 0 && v < entries) {
                    ++count[static_cast<size_t>(v)];
                    any = true;
                }
            }
            const long k = trunc_of(rvGetCell(src, 0, sb, y, x));
            long best = k;
            if (!(k >= 0 && k < entries && count[static_cast<size_t>(k)] >= 4) && any) {
                uint32_t best_count = 0;
                for (long i = 0; i < entries; ++i)
                    if (count[static_cast<size_t>(i)] > best_count) {
                        best_count = count[static_cast<size_t>(i)];
                        best = i;
                    }
            }
            put(y, x, best);
        }
}

}  // namespace cleaning_test
