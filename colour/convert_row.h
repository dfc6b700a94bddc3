// The line converter of byte colours, rvprep::colour::rgb_bytes_to_space,
// is declared with the colour formulas in the public colour.h (hosts use
// it too); the kernels include this header for it.
#pragma once

#include "colour.h"
