// Internal byte counters shared by the statistics and the census. They read
// through row pointers only where that gives exactly what rvGetCell gives:
// byte cells (cell types 0 and 2) of bands and lines inside the image.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "raster.h"
#include "raster/colour_rows.h"
#include "raster/rows.h"

namespace rvprep {

// True when the rectangle lies inside the image and `band` is a band of
// byte cells, so that the rows of `rows` give every cell of it.
inline bool byte_rows_inside(const RowAccess& rows) { return rows.bytes() && rows.direct(); }

// Counts byte values in eight interleaved tables, so that runs of one value
// do not wait on their own previous increment; bytes of a plain band are
// taken eight at a time. Each counter starts a cache line, so that the
// counters of two threads never share one.
class alignas(64) ByteCounter {
public:
    void clear() { std::memset(t_, 0, sizeof t_); }

    void add_row(const unsigned char* p, long n, long stride) {
        long i = 0;
        if (stride == 1) {
            for (; i + 8 <= n; i += 8) {
                uint64_t w;
                std::memcpy(&w, p + i, 8);
                ++t_[0][w & 0xFF];
                ++t_[1][(w >> 8) & 0xFF];
                ++t_[2][(w >> 16) & 0xFF];
                ++t_[3][(w >> 24) & 0xFF];
                ++t_[4][(w >> 32) & 0xFF];
                ++t_[5][(w >> 40) & 0xFF];
                ++t_[6][(w >> 48) & 0xFF];
                ++t_[7][w >> 56];
            }
        }
        for (; i < n; ++i) ++t_[i & 7][p[i * stride]];
    }

    // Adds n to the count of value v.
    void add(int v, uint32_t n) { t_[0][v] += n; }

    // fn(value, count) for every value counted at least once, ascending.
    template <class Fn>
    void for_each(Fn&& fn) const {
        for (int v = 0; v < 256; ++v) {
            uint32_t n = 0;
            for (int k = 0; k < 8; ++k) n += t_[k][v];
            if (n) fn(v, n);
        }
    }

private:
    uint32_t t_[8][256];
};

// Adds the byte values of lines r.top .. r.bottom - 1 (columns r.left ..
// r.right - 1) to totals[0 .. 255], in strips on the threads of the
// setting, stepping the display (open) once per line; 0 on a stop (the
// totals then hold part of the lines: callers that stop discard them).
int count_byte_lines(const RowAccess& rows, const CLRect& r, uint32_t* totals);

// The column walk of the array statistic over byte cells inside the image:
// counts columns r.left to r.right - 1 into counters, stepping the display
// (open) after each column. 0 on a stop, with exactly the columns up to the
// stopping one counted.
// `zeros_per_column` more zeros are counted with each column (the cells of
// the caller's rectangle above and below the image in that column).
int count_byte_columns(const RowAccess& rows, const CLRect& r, uint32_t* counters, long strip_width,
                       uint32_t zeros_per_column = 0);

}  // namespace rvprep
