// The vector body of the segmentation's masks (segmentation/
// colour_results_avx2.cpp). Declarations only: the file compiled for AVX2
// includes nothing another file could share.
#pragma once

#include <cstdint>

namespace rvprep::seg {

// rgb_masks<true> for the cells of the first whole eights of n cells, eight
// at a time in AVX2 lanes: the same masks and the same list of untested
// cells (their count through *count). Returns the cells done; the rest are
// the caller's. Only to be called where cpu::allows(Width::avx2).
long rgb_masks_avx2(const unsigned char* in_r, const unsigned char* in_g, const unsigned char* in_b, long n,
                    const unsigned char* table, unsigned char* mask, uint16_t* untested, long* count);

}  // namespace rvprep::seg
