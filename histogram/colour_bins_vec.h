// The AVX2 bodies of the colour statistic's bins (histogram/
// colour_bins_avx2.cpp). Declarations only: the file compiled for AVX2
// includes nothing another file could share. Only to be called where
// cpu::allows(Width::avx2); each returns the cells it did (whole eights or
// fours), the rest being the caller's.
#pragma once

#include <cstdint>

struct tagCLR_HISTOGRAM;

namespace rvprep {

// What BinRule (histogram/record.h) keeps of its record, for the lanes.
struct BinLanes {
    const tagCLR_HISTOGRAM* record;
    double minimum, reciprocal, limit;
    bool exact;
};

// The slot (bin + 1, 0 for dropped) of what BinRule gives for one value,
// out of line for the lanes that lie too near an integer.
uint32_t exact_slot(const tagCLR_HISTOGRAM& record, double v);

// Slots of channel k of the first cells of n (three values each), four at
// a time.
long rule_slots_avx2(const BinLanes& rule, const double* values, int k, long n, uint32_t* slot);

// Lowers *low to the least slot - 1 and raises *high to the greatest slot
// of the first whole eights of slots[0 .. n - 1].
long slot_range_avx2(const uint32_t* slots, long n, uint32_t* low, uint32_t* high);

// The positions in HueSpaceBins' tables of n cells (a multiple of 8) of
// keys (R << 16 | G << 8 | B) or of three byte rows: hue_at[i] in the hue
// table, sat_at[i] in the saturation-and-level table, the spare entries
// (3 << 16 and sat_size) for cells whose key is `back`. Returns the cells
// that are not `back`.
long hue_positions_keys_avx2(bool hls, const uint32_t* keys, long n, uint32_t back, uint32_t sat_size,
                             uint32_t* hue_at, uint32_t* sat_at);
long hue_positions_planes_avx2(bool hls, const unsigned char* r, const unsigned char* g, const unsigned char* b,
                               long n, uint32_t back, uint32_t sat_size, uint32_t* hue_at, uint32_t* sat_at);

}  // namespace rvprep
