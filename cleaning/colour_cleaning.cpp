// Colour image cleaning: a cell keeps its colour index when at least four of
// its eight neighbours share it, and otherwise takes their most frequent one.
//
// Plan:
//  1. Refuse a source that is not a colour-table image; take the rectangle
//     (limited to the source) and open the progress display.
//  2. A colour-table output receives the source's table; writing an index
//     then means writing it, for any other output writing its R, G, B from
//     the source's table into three bands.
//  3. Copy the border indices unchanged.
//  4. For each interior cell, count its own index among its neighbours (all
//     read from the source); below four, take the neighbours' most frequent
//     index, the lowest on a tie (a plain count over the eight values gives
//     exactly what a scan of a table of counters from index 0 up gives).
//  5. A source apart from the output is read through row pointers. On
//     8-bit sources 32 cells are decided at once: comparing the eight
//     neighbour vectors with the row counts the own index; only where some
//     cell falls short are the neighbours' counts and their most frequent
//     index worked out, still 32 cells at a time.
//  6. Step the progress display after every interior row, stop at once when
//     asked; otherwise close the display and return 1.
#include <utility>
#include <vector>

#include "cells.h"
#include "cleaning.h"
#include "colour_rows.h"
#include "colour_rows_vec.h"
#include "cpu.h"
#include "raster/job.h"
#include "raster/rows.h"
#include "raster/strips.h"


namespace rvprep::colour_cleaning {
namespace {

using cleaning::truncated;

// The neighbours of (y, x) in reading order: NE, N, NW, W, E, SW, S, SE.
constexpr int kDy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
constexpr int kDx[8] = {1, 0, -1, -1, 1, -1, 0, 1};

// The rule for one cell. Indices outside 0 .. entries - 1 are never counted;
// such a cell takes the most frequent counted index, or keeps its own value
// when none of its neighbours has one.
template <class T>
T decide(const T nb[8], T self, double entries) {
    auto in_table = [entries](T v) { return v >= 0 && static_cast<double>(v) < entries; };
    if (in_table(self)) {
        int own = 0;
        for (int i = 0; i < 8; ++i) own += nb[i] == self;
        if (own >= 4) return self;
    }
    int best_count = 0;
    T best = self;
    for (int i = 0; i < 8; ++i) {
        if (!in_table(nb[i])) continue;
        int c = 0;
        for (int j = 0; j < 8; ++j) c += nb[j] == nb[i];
        if (c > best_count || (c == best_count && nb[i] < best)) {
            best_count = c;
            best = nb[i];
        }
    }
    return best;
}

// Where and how indices are written.
class Writer {
public:
    Writer(rvx* src, rvx* dst, const long* bands) : dst_(dst) {
        long out_type = 0, src_type = 0, out_info = 0;
        rvGetCellType(dst, &out_type);
        rvComputeColorLutNums(out_type, RVX_BANDS_LUT, &entries_);
        rvGetCellType(src, &src_type);
        rvComputeColorLutNums(src_type, RVX_BANDS_LUT, &src_entries_);
        rvGetColorLut(src, &red_, &green_, &blue_);
        if (!red_) src_entries_ = 0;
        rvGetBandsInfo(dst, &out_info);
        lut_out_ = out_info == RVX_BANDS_LUT;
        if (lut_out_) rvCopyColorLutOfRvx(dst, src);
        // A colour-table output names one band: the caller's list may hold
        // just that one, so no more of it is read.
        for (int i = 0; i < 3; ++i) bands_[i] = bands && (i == 0 || !lut_out_) ? bands[i] : i;
    }

    double entries() const { return static_cast<double>(entries_); }
    bool lut_out() const { return lut_out_; }
    const long* bands() const { return bands_; }

    // An index outside the source's table has no colour: it is written black.
    void rgb(double v, unsigned char out[3]) const {
        if (v >= 0 && v < static_cast<double>(src_entries_)) {
            const size_t i = static_cast<size_t>(v);
            out[0] = red_[i];
            out[1] = green_[i];
            out[2] = blue_[i];
        } else {
            out[0] = out[1] = out[2] = 0;
        }
    }

    void write(long y, long x, double v) const {
        if (lut_out_) {
            rvSetCell(dst_, 0, bands_[0], y, x, v);
            return;
        }
        unsigned char c[3];
        rgb(v, c);
        for (int i = 0; i < 3; ++i) rvSetCell(dst_, 0, bands_[i], y, x, c[i]);
    }

private:
    rvx* dst_;
    long entries_ = 0, src_entries_ = 0;
    unsigned char *red_ = nullptr, *green_ = nullptr, *blue_ = nullptr;
    bool lut_out_ = false;
    long bands_[3];
};

void store_row(rvx* src, long sb, const Writer& out, long y, long left, long right) {
    for (long x = left + 1; x < right - 1; ++x) {
        double nb[8];
        for (int i = 0; i < 8; ++i) nb[i] = truncated(rvGetCell(src, 0, sb, y + kDy[i], x + kDx[i]));
        const double self = truncated(rvGetCell(src, 0, sb, y, x));
        out.write(y, x, decide(nb, self, out.entries()));
    }
}

// New indices of the interior cells x0 .. x1 - 1 of a row of bytes, whose
// rows above and below are `n` and `s`; every byte lies in the table.
inline uint8_t byte_cell(const uint8_t* n, const uint8_t* c, const uint8_t* s, long x) {
    const int nb[8] = {n[x + 1], n[x], n[x - 1], c[x - 1], c[x + 1], s[x - 1], s[x], s[x + 1]};
    return static_cast<uint8_t>(decide<int>(nb, c[x], 256.0));
}

void byte_row_scalar(const uint8_t* n, const uint8_t* c, const uint8_t* s, long x0, long x1, uint8_t* out) {
    for (long x = x0; x < x1; ++x) out[x - x0] = byte_cell(n, c, s, x);
}

// The AVX2 body (colour_cleaning_avx2.cpp), then the plain rule for the
// rest of the row.
void byte_row_avx2(const uint8_t* n, const uint8_t* c, const uint8_t* s, long x0, long x1, uint8_t* out) {
    const long x = byte_row_cells_avx2(n, c, s, x0, x1, out);
    byte_row_scalar(n, c, s, x, x1, out + (x - x0));
}

}  // namespace

ByteRow byte_row_for() {
    if (cpu::allows(cpu::Width::avx2)) return byte_row_avx2;
    return byte_row_scalar;
}

namespace {

// The interior through row pointers for any cell types: a source that is
// not also the output, and output bands that hold the whole rectangle. The
// output depends on the source alone, so the lines go in strips; each
// worker keeps its three source lines as doubles, rotated down a strip.
template <long S, long D>
int row_pass(const RowAccess& in, const RowAccess& to, const Writer& out, const CLRect& r) {
    const long width = r.Width();
    const int planes = out.lut_out() ? 1 : 3;
    struct Lines {
        std::vector<double> above, here, below;
        long next = -1;  // the line whose neighbours `above` and `here` hold
    };
    auto make = [&] {
        Lines l;
        l.above.resize(static_cast<size_t>(width));
        l.here = l.above;
        l.below = l.above;
        return l;
    };
    return for_each_strip(r.top + 1, r.bottom - 1, make, [&](Lines& l, long y) {
        if (l.next != y) {
            cleaning::read_truncated<S>(in.row(0, y - 1), l.above);
            cleaning::read_truncated<S>(in.row(0, y), l.here);
        } else {
            std::swap(l.above, l.here);
            std::swap(l.here, l.below);
        }
        cleaning::read_truncated<S>(in.row(0, y + 1), l.below);
        l.next = y + 1;
        const std::vector<double>&above = l.above, &here = l.here, &below = l.below;
        unsigned char* p[3] = {};
        for (int plane = 0; plane < planes; ++plane) p[plane] = to.row(plane, y);
        for (long x = 1; x + 1 < width; ++x) {
            const size_t i = static_cast<size_t>(x);
            const double nb[8] = {above[i + 1], above[i],     above[i - 1], here[i - 1],
                                  here[i + 1],  below[i - 1], below[i],     below[i + 1]};
            const double v = decide(nb, here[i], out.entries());
            if (out.lut_out()) {
                put_cell<D>(p[0], x, v);
            } else {
                unsigned char c[3];
                out.rgb(v, c);
                for (int plane = 0; plane < 3; ++plane) put_cell<D>(p[plane], x, c[plane]);
            }
        }
    });
}

// The interior through row pointers: an 8-bit source that is not also the
// output, and output bands that hold the whole rectangle. Each worker has
// its own line of new indices.
template <long D>
int byte_pass(const RowAccess& in, const RowAccess& to, const Writer& out, const CLRect& r) {
    const ByteRow row_rule = byte_row_for();
    const long width = r.Width();
    const int planes = out.lut_out() ? 1 : 3;
    const bool copy_bytes = out.lut_out() && D == 0;
    unsigned char rgb[256][3];
    if (!out.lut_out())
        for (int v = 0; v < 256; ++v) out.rgb(v, rgb[v]);
    auto make = [&] { return std::vector<uint8_t>(static_cast<size_t>(width - 2)); };
    return for_each_strip(r.top + 1, r.bottom - 1, make, [&](std::vector<uint8_t>& idx, long y) {
        // Columns counted from the rectangle's left edge: cells 1 .. width - 2.
        const uint8_t *n = in.row(0, y - 1), *c = in.row(0, y), *s = in.row(0, y + 1);
        if (copy_bytes) {
            row_rule(n, c, s, 1, width - 1, to.row(0, y) + 1);
            return;
        }
        row_rule(n, c, s, 1, width - 1, idx.data());
        for (int plane = 0; plane < planes; ++plane) {
            unsigned char* p = to.row(plane, y);
            for (size_t i = 0; i < idx.size(); ++i) {
                const double v = out.lut_out() ? idx[i] : rgb[idx[i]][plane];
                put_cell<D>(p, static_cast<long>(i) + 1, v);
            }
        }
    });
}

}  // namespace
}  // namespace rvprep::colour_cleaning

int _rvCleaning8bitsImg(rvx* src, long srcBand, rvx* dst, long* bands, CLRect* rect) {
    using namespace rvprep;
    using namespace rvprep::colour_cleaning;
    long bands_info = 0;
    rvGetBandsInfo(src, &bands_info);
    if (bands_info != RVX_BANDS_LUT) return 0;

    const CLRect r = cleaning::clipped_rect(src, rect);
    _rvStartProgress("彩色图像净化", static_cast<int>(r.top), static_cast<int>(r.bottom));
    // The table goes to a colour-table output whatever the rectangle; a
    // rectangle of zero width or height writes no cell.
    const Writer out(src, dst, bands);
    for_each_border_cell(
        r, [&](long y, long x) { out.write(y, x, truncated(rvGetCell(src, 0, srcBand, y, x))); });

    // Row pointers need a source apart from the output (all reads are of the
    // source as it was) and bands holding the rectangle.
    const RowAccess in(src, srcBand, r), to(dst, out.bands(), out.lut_out() ? 1 : 3, r);
    const bool rows = src != dst && r.Width() > 2 && r.Height() > 2 && in.direct() && to.direct();
    int done = 0;
    if (rows) {
        to.changed();
        to.dispatch([&](auto out_tag) {
            constexpr long D = decltype(out_tag)::value;
            if (in.unit_bytes()) done = byte_pass<D>(in, to, out, r);
            else in.dispatch([&](auto src_tag) { done = row_pass<decltype(src_tag)::value, D>(in, to, out, r); });
        });
    } else {
        done = for_each_line(r.top + 1, r.bottom - 1, [&](long y) { store_row(src, srcBand, out, y, r.left, r.right); });
    }
    if (!done) return 0;
    EndProgress();
    return 1;
}

int _rvCleaning8bitsImg(CString path, rvx* src, long srcBand) {
    long bands_info = 0;
    rvGetBandsInfo(src, &bands_info);
    if (bands_info != RVX_BANDS_LUT) return 0;
    rvprep::JobSpec job;
    job.out_bands = 1;
    job.out_bands_info = RVX_BANDS_LUT;
    job.out_cell_type = 0;
    job.failure_text = "彩色图像净化失败!\n\n用户中断或写文件错误!";
    job.success_text = CString("文件保存到：\n\n  ") + path;
    return rvprep::run_job(src, path, job,
                           [&](rvx* out) { return _rvCleaning8bitsImg(src, srcBand, out, nullptr, nullptr); });
}
