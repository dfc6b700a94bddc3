// The AVX2 body of colour cleaning's row rule (cleaning/
// colour_cleaning_avx2.cpp). Declarations only: the file compiled for AVX2
// includes nothing another file could share.
#pragma once

#include <cstdint>

namespace rvprep::colour_cleaning {

// The row rule (colour_rows.h) for cells x0 .. x1 - 1, 32 at a time (the
// last 32 overlapping the block before them); returns the first cell it
// left to the caller: x1, or x0 for rows of fewer than 32 cells. The output
// must not be one of the rows read. Only to be called where
// cpu::allows(Width::avx2).
long byte_row_cells_avx2(const uint8_t* n, const uint8_t* c, const uint8_t* s, long x0, long x1, uint8_t* out);

}  // namespace rvprep::colour_cleaning
