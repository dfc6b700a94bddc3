// Conversion of a line of byte colours, for kernels that convert many cells:
// the same doubles as _rvRGB2ClrX cell by cell, with the dispatch on the
// space made once per line.
#pragma once

#include "colour.h"

namespace rvprep::colour {

// rgb holds n colours as R, G, B bytes; out receives three doubles per
// colour (out[3k .. 3k + 2] for colour k), written exactly as _rvRGB2ClrX
// writes them: CLR_GRAY writes out[3k] alone, a value outside the
// enumeration writes nothing. The vector width is platform/cpu.h's.
RVPREP_API void rgb_bytes_to_space(CLR_SPACE space, const unsigned char* rgb, long n, double* out);

}  // namespace rvprep::colour
