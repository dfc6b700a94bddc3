// The AVX2 bodies of the binary kernels' row helpers (cleaning/
// binary_words_avx2.cpp). Declarations only: the file compiled for AVX2
// includes nothing another file could share. Only to be called where
// cpu::allows(Width::avx2); each returns the cells it did, the rest being
// the caller's.
#pragma once

#include <cstdint>

namespace rvprep::binary {

// Packs the whole 64-cell words of n bytes: word k gets bit j set where
// byte 64 k + j is not 0; `stray` collects the bits of set bytes other
// than 255.
long pack_words_avx2(const uint8_t* p, long n, uint64_t* words, uint64_t* stray);

// Writes result cells 32 at a time: 0 where the bit is clear, else the
// source value, or 255 for a source value of 0.
long write_cells_avx2(const uint64_t* bits, const uint8_t* self, uint8_t* out, long n);

}  // namespace rvprep::binary
