// Typed access to the cells of one line of a band, for kernels that walk
// whole lines: the cell type is resolved once per call (a compile-time
// constant below), and each value is read and written exactly as
// rvGetCell and rvSetCell would read and write it.
#pragma once

#include <type_traits>

#include "rvxbase.h"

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

template <long CellType>
inline double get_cell(const unsigned char* line, long col) {
    return store::read(line + col * cell_stride<CellType>(), CellType);
}

template <long CellType>
inline void put_cell(unsigned char* line, long col, double v) {
    store::write(line + col * cell_stride<CellType>(), CellType, v);
}

}  // namespace rvprep
