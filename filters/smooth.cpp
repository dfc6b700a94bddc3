// Four- and eight-neighbour smoothing of one band.
//
// Plan:
//  1. Open the progress display (range 0 to the number of lines).
//  2. Copy the border cells: the first line, the last line, then the first
//     and the last column of the lines between.
//  3. Replace every inner cell by the mean of its neighbours, added in the
//     fixed order of the rule and divided by 4.0 or 8.0; step and test for
//     a stop after each inner line.
//  4. Smoothing into the source's own band goes cell by cell in reading
//     order, so that each mean sees the values already replaced above and to
//     the left (for 8-bit cells only the left neighbour is chained, the rest
//     of each sum is added beforehand). Otherwise whole lines go through row pointers: 8-bit cells
//     into 8-bit cells add as integers (the sums and the quotients by 4 or 8
//     are exact in double, so truncating the integer quotient gives the same
//     cell), any other pair of cell types through lines of doubles. Images
//     the row pointers do not cover go cell by cell through the store.
#include <cstdint>
#include <vector>

#include "filters.h"
#include "raster/job.h"
#include "raster/rows.h"
#include "raster/strips.h"

namespace rvprep {
namespace {

enum class Rule { four, eight };

inline double mean4(double above, double left, double below, double right) {
    return (((above + left) + below) + right) / 4.0;
}

inline double mean8(double ur, double a, double ul, double l, double r, double ll, double b, double lr) {
    return (((((((ur + a) + ul) + l) + r) + ll) + b) + lr) / 8.0;
}

template <Rule R>
void smooth_line_cells(rvx* src, long sb, rvx* out, long ob, long i, long cells) {
    auto at = [&](long line, long col) { return rvGetCell(src, 0, sb, line, col); };
    for (long j = 1; j < cells - 1; ++j) {
        double m;
        if constexpr (R == Rule::four) {
            m = mean4(at(i - 1, j), at(i, j - 1), at(i + 1, j), at(i, j + 1));
        } else {
            m = mean8(at(i - 1, j + 1), at(i - 1, j), at(i - 1, j - 1), at(i, j - 1), at(i, j + 1), at(i + 1, j - 1),
                      at(i + 1, j), at(i + 1, j + 1));
        }
        rvSetCell(out, 0, ob, i, j, m);
    }
}

// 8-bit cells (stride 1) into 8-bit cells (stride 1).
template <Rule R>
void smooth_line_bytes(const uint8_t* up, const uint8_t* mid, const uint8_t* dn, uint8_t* o, long cells) {
    for (long j = 1; j < cells - 1; ++j) {
        if constexpr (R == Rule::four) {
            const unsigned s = unsigned(up[j]) + mid[j - 1] + dn[j] + mid[j + 1];
            o[j] = static_cast<uint8_t>(s >> 2);
        } else {
            const unsigned s = unsigned(up[j + 1]) + up[j] + up[j - 1] + mid[j - 1] + mid[j + 1] + dn[j - 1] + dn[j] +
                               dn[j + 1];
            o[j] = static_cast<uint8_t>(s >> 3);
        }
    }
}

template <Rule R>
void smooth_line_doubles(const double* up, const double* mid, const double* dn, double* o, long cells) {
    for (long j = 1; j < cells - 1; ++j) {
        if constexpr (R == Rule::four) o[j] = mean4(up[j], mid[j - 1], dn[j], mid[j + 1]);
        else o[j] = mean8(up[j + 1], up[j], up[j - 1], mid[j - 1], mid[j + 1], dn[j - 1], dn[j], dn[j + 1]);
    }
}

// From another band: each output line depends on three source lines only,
// so the lines go through the strip driver.
template <Rule R>
int smooth_bytes(const RowAccess& in, const RowAccess& to, long lines, long cells) {
    return for_each_strip(1, lines - 1, [&](long i) {
        smooth_line_bytes<R>(in.row(0, i - 1), in.row(0, i), in.row(0, i + 1), to.row(0, i), cells);
    });
}

// Any pair of cell types: three source lines held as doubles (rotated, so
// each line of a strip is read once), the means computed into a line of
// doubles and stored with the store's own conversion.
template <Rule R, long S, long O>
int smooth_typed(const RowAccess& in, const RowAccess& to, long lines, long cells) {
    const size_t n = static_cast<size_t>(cells);
    struct Lines {
        std::vector<double> buf;
        double* rows[3];
        long next = -1;  // the line whose neighbours rows[0] and rows[1] hold
    };
    auto load = [&](long line, double* dst) {
        const unsigned char* p = in.row(0, line);
        for (long j = 0; j < cells; ++j) dst[j] = get_cell<S>(p, j);
    };
    return for_each_strip(
        1, lines - 1,
        [&] {
            Lines l;
            l.buf.resize(4 * n);
            return l;
        },
        [&](Lines& l, long i) {
            double** rows = l.rows;
            if (l.next != i) {
                for (int k = 0; k < 3; ++k) rows[k] = l.buf.data() + k * n;
                load(i - 1, rows[0]);
                load(i, rows[1]);
            }
            double* means = l.buf.data() + 3 * n;
            load(i + 1, rows[2]);
            smooth_line_doubles<R>(rows[0], rows[1], rows[2], means, cells);
            unsigned char* o = to.row(0, i);
            for (long j = 1; j < cells - 1; ++j) put_cell<O>(o, j, means[j]);
            double* first = rows[0];
            rows[0] = rows[1];
            rows[1] = rows[2];
            rows[2] = first;
            l.next = i + 1;
        });
}

// Into the source's own band: cell by cell in reading order through row
// pointers, each mean reading the cells as they stand at that moment (the
// ones above and to the left already replaced), as the store loop does.
template <Rule R, long T>
int smooth_in_place(const RowAccess& img, long lines, long cells) {
    return for_each_line(1, lines - 1, [&](long i) {
        const unsigned char* up = img.row(0, i - 1);
        unsigned char* mid = img.row(0, i);
        const unsigned char* dn = img.row(0, i + 1);
        for (long j = 1; j < cells - 1; ++j) {
            double m;
            if constexpr (R == Rule::four) {
                m = mean4(get_cell<T>(up, j), get_cell<T>(mid, j - 1), get_cell<T>(dn, j), get_cell<T>(mid, j + 1));
            } else {
                m = mean8(get_cell<T>(up, j + 1), get_cell<T>(up, j), get_cell<T>(up, j - 1), get_cell<T>(mid, j - 1),
                          get_cell<T>(mid, j + 1), get_cell<T>(dn, j - 1), get_cell<T>(dn, j), get_cell<T>(dn, j + 1));
            }
            put_cell<T>(mid, j, m);
        }
    });
}

// 8-bit cells into their own band: every neighbour but the left one is
// final before the line starts (the line above is done, the right and the
// lines below are untouched), so their sums are added first, and only the
// running left neighbour is chained. The sums are exact integers, so the
// order of addition does not change the quotient.
template <Rule R>
int smooth_in_place_bytes(const RowAccess& img, long lines, long cells) {
    std::vector<uint16_t> partial(static_cast<size_t>(cells > 0 ? cells : 0));
    return for_each_line(1, lines - 1, [&](long i) {
        const uint8_t* up = img.row(0, i - 1);
        uint8_t* mid = img.row(0, i);
        const uint8_t* dn = img.row(0, i + 1);
        uint16_t* p = partial.data();
        for (long j = 1; j < cells - 1; ++j) {
            if constexpr (R == Rule::four) p[j] = static_cast<uint16_t>(up[j] + dn[j] + mid[j + 1]);
            else
                p[j] = static_cast<uint16_t>(up[j + 1] + up[j] + up[j - 1] + mid[j + 1] + dn[j - 1] + dn[j] +
                                             dn[j + 1]);
        }
        unsigned left = cells > 0 ? mid[0] : 0;
        for (long j = 1; j < cells - 1; ++j) {
            left = (p[j] + left) >> (R == Rule::four ? 2 : 3);
            mid[j] = static_cast<uint8_t>(left);
        }
    });
}

template <Rule R>
int smooth(rvx* src, long sb, rvx* out, long ob, const char* title) {
    long lines = 0, cells = 0;
    rvGetLines(src, &lines);
    rvGetLineCells(src, &cells);
    _rvStartProgress(title, 0, static_cast<int>(lines));
    lines = lines_to_walk(lines, cells);
    CLRect all;
    all.SetRect(0, 0, cells, lines);
    copy_rect_border(src, sb, out, ob, all);

    const bool in_place = src == out && sb == ob;
    const RowAccess in(src, sb, all), to(out, ob, all);
    const bool rows_ok = in.direct() && to.direct();
    int done = -1;
    if (rows_ok && in_place && in.unit_bytes()) {
        done = smooth_in_place_bytes<R>(in, lines, cells);
    } else if (rows_ok && in_place) {
        in.dispatch([&](auto tag) { done = smooth_in_place<R, decltype(tag)::value>(in, lines, cells); });
    } else if (rows_ok && in.unit_bytes() && to.unit_bytes()) {
        done = smooth_bytes<R>(in, to, lines, cells);
    } else if (rows_ok) {
        in.dispatch([&](auto s_tag) {
            to.dispatch([&](auto o_tag) {
                done = smooth_typed<R, decltype(s_tag)::value, decltype(o_tag)::value>(in, to, lines, cells);
            });
        });
    }
    if (done >= 0 && lines > 2 && cells > 2) to.changed();
    if (done < 0)
        done = for_each_line(1, lines - 1, [&](long i) { smooth_line_cells<R>(src, sb, out, ob, i, cells); });
    if (!done) return 0;
    EndProgress();
    return 1;
}

}  // namespace
}  // namespace rvprep

int _rvAvg4Adjacent(rvx* src, long srcBand, rvx* out, long outBand) {
    return rvprep::smooth<rvprep::Rule::four>(src, srcBand, out, outBand, "四邻域图像平滑...");
}

int _rvAvg8Adjacent(rvx* src, long srcBand, rvx* out, long outBand) {
    return rvprep::smooth<rvprep::Rule::eight>(src, srcBand, out, outBand, "八邻域图像平滑...");
}
