// Gray values of lines of byte colours, for the gray kernels.
#pragma once

#include <cstdint>

namespace rvprep {

// out[k] = trunc((r[k] * 0.3 + g[k] * 0.59) + b[k] * 0.11) for k < n, the
// double formula, computed in integers. Each cell is read before it is
// written, so out may be one of the inputs.
void gray_bytes_planar(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* out, long n);

}  // namespace rvprep
