// The interior row rule of colour cleaning on 8-bit indices, for the tests
// that check each vector width against a plain loop.
#pragma once

#include <cstdint>

#include "cells.h"

namespace rvprep::colour_cleaning {

// New indices of the cells x0 .. x1 - 1 of row `c`, whose rows above and
// below are `n` and `s` (cells x0 - 1 .. x1 of all three are read).
using ByteRow = void (*)(const uint8_t* n, const uint8_t* c, const uint8_t* s, long x0, long x1, uint8_t* out);

// The widest body platform/cpu.h allows.
ByteRow byte_row_for();

}  // namespace rvprep::colour_cleaning
