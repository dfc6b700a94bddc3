// Row access for the kernels' fast paths: which rows of which bands of an
// image can be reached directly over a rectangle, of which cell type and how
// far apart their cells lie, worked out once per call; and the one dispatch
// on cell type per call. Kernels read rows through these, never through the
// handle's fields, so that the store's layout can change in one place.
#pragma once

#include <cstddef>
#include <type_traits>

#include "raster.h"

namespace rvprep {

template <long CellType>
using CellTypeTag = std::integral_constant<long, CellType>;

// Bytes from one cell to the next within a band.
template <long CellType>
constexpr long cell_stride() {
    switch (CellType) {
        case 0: return 1;
        case 1: return 2;
        case 2: return 3;
        case 3: return 2;
        case 4: return 4;
        case 5: return 4;
        case 6: return 8;
        default: return 0;
    }
}

// Calls f(CellTypeTag<t>{}) for the store's cell type t; false (and no
// call) for a type the store does not know.
template <class F>
bool with_cell_type(long cellType, F&& f) {
    switch (cellType) {
        case 0: f(CellTypeTag<0>{}); return true;
        case 1: f(CellTypeTag<1>{}); return true;
        case 2: f(CellTypeTag<2>{}); return true;
        case 3: f(CellTypeTag<3>{}); return true;
        case 4: f(CellTypeTag<4>{}); return true;
        case 5: f(CellTypeTag<5>{}); return true;
        case 6: f(CellTypeTag<6>{}); return true;
        default: return false;
    }
}

// Cell `col` of a row of cell type CellType, read and written exactly as
// rvGetCell and rvSetCell read and write it.
template <long CellType>
inline double get_cell(const unsigned char* row, long col) {
    return store::read(row + col * cell_stride<CellType>(), CellType);
}

template <long CellType>
inline void put_cell(unsigned char* row, long col, double v) {
    store::write(row + col * cell_stride<CellType>(), CellType, v);
}

// The rows of bands[0 .. count - 1] (count at most 3) of an image over the
// columns r.left .. r.right - 1 and lines r.top .. r.bottom - 1.
class RowAccess {
public:
    static constexpr int kMaxBands = 3;

    RowAccess(rvx* img, const long* bands, int count, const CLRect& r)
        : img_(img), layout_(store::row_layout(img)), count_(count < kMaxBands ? count : kMaxBands), r_(r) {
        cols_inside_ = r.left >= 0 && r.right <= layout_.cells && r.left <= r.right;
        lines_inside_ = r.top >= 0 && r.bottom <= layout_.lines;
        line_bytes_ = static_cast<size_t>(layout_.cells) * static_cast<size_t>(layout_.step);
        all_bands_ = true;
        for (int k = 0; k < count_; ++k) {
            const bool has = bands[k] >= 0 && bands[k] < layout_.reachable;
            first_[k] = has ? layout_.base[bands[k]] + static_cast<size_t>(cols_inside_ ? r.left : 0) *
                                                           static_cast<size_t>(layout_.step)
                            : nullptr;
            all_bands_ = all_bands_ && has;
        }
    }
    RowAccess(rvx* img, long band, const CLRect& r) : RowAccess(img, &band, 1, r) {}

    // Every line of the rectangle of every band is reachable through row().
    bool direct() const { return all_bands_ && cols_inside_ && lines_inside_; }
    // Band k exists, so that row(k, line) reaches its cells on every line
    // for which reaches(line) holds.
    bool band(int k) const { return first_[k] != nullptr; }
    // The rectangle's columns and this line lie inside the image.
    bool reaches(long line) const { return cols_inside_ && line >= 0 && line < layout_.lines; }

    long cell_type() const { return layout_.cell_type; }
    bool bytes() const { return layout_.cell_type == 0 || layout_.cell_type == 2; }
    // Bytes from one cell to the next within a row.
    long step() const { return layout_.step; }
    // Cells one byte apart: 8-bit cells of a band of their own.
    bool unit_bytes() const { return layout_.cell_type == 0 && layout_.step == 1; }

    // Cell r.left of a line of band k (see band() and reaches()).
    unsigned char* row(int k, long line) const { return first_[k] + static_cast<size_t>(line) * line_bytes_; }

    // One dispatch on the cell type for the whole call: f(CellTypeTag<t>{}).
    template <class F>
    bool dispatch(F&& f) const {
        return with_cell_type(layout_.cell_type, f);
    }

    // Rows were written through row().
    void changed() const { store::mark_changed(img_); }
    rvx* image() const { return img_; }
    const CLRect& rect() const { return r_; }

private:
    rvx* img_;
    store::RowLayout layout_;
    int count_;
    CLRect r_;
    unsigned char* first_[kMaxBands] = {nullptr, nullptr, nullptr};
    size_t line_bytes_ = 0;
    bool cols_inside_ = false, lines_inside_ = false, all_bands_ = false;
};

}  // namespace rvprep
