// The vector bodies of the line converter (colour/convert_row_avx2.cpp).
// Declarations only: the file compiled for AVX2 includes nothing another
// file could share. Each converts the first colours of n, four at a time,
// and returns how many it did; the rest are the caller's. Only to be called
// where cpu::allows(Width::avx2).
#pragma once

namespace rvprep::colour {

// `entries` are LightnessTable::entries.
long luv_row_avx2(const unsigned char* entries, const unsigned char* rgb, long n, double* out);
// `quotients` are Quotients::values.
long hsv_row_avx2(const double* quotients, const unsigned char* rgb, long n, double* out);
long hls_row_avx2(const double* quotients, const unsigned char* rgb, long n, double* out);

}  // namespace rvprep::colour
