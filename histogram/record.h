// Internal pieces of the histogram record shared by the statistics.
#pragma once

#include <cstdint>

#include "histogram.h"

// Adds values[k] to record k for k < n. Records without bins are passed
// over; a value whose bin falls outside the record is dropped.
void _rvAddToClrHisto(tagCLR_HISTOGRAM* records, const double* values, int n);
// Stores area and background cells in the first n records and raises each
// record's peakCount to its largest counter (records without bins keep
// their peak).
void _rvFinishClrHisto(tagCLR_HISTOGRAM* records, int n, int32_t area, int32_t backCells);
// Raises *peak to the largest of the first `number` counters.
void _rvGetPeakCount(const uint32_t* counters, int number, uint32_t* peak);

namespace rvprep {

// The bin of a value, or -1 when it falls outside 0 to bins - 1 (NaN
// included). Truncation toward zero: -0.5 with minimum 0 and width 1 is
// bin 0.
inline int32_t bin_of(const tagCLR_HISTOGRAM& h, double v) {
    const double q = (v - h.minValue) / h.binWidth;
    if (!(q > -1.0 && q < static_cast<double>(h.bins))) return -1;
    return static_cast<int32_t>(q);
}

// Counts one bin that bin_of gave, moving lowBin and highBin.
inline void add_bin(tagCLR_HISTOGRAM& h, int32_t bin, uint32_t times = 1) {
    if (bin < 0) return;
    if (bin < h.lowBin) h.lowBin = bin;
    if (bin > h.highBin) h.highBin = bin;
    h.counts[bin] += times;
}

constexpr long long kNoBinCount = -(1LL << 40);

// integer part of ((max - min) / width + 1.0), or kNoBinCount when that is
// not a number or lies beyond the 32-bit range.
inline long long bins_for(double minValue, double maxValue, double binWidth) {
    const double q = (maxValue - minValue) / binWidth + 1.0;
    if (!(q > -2147483649.0 && q < 2147483648.0)) return kNoBinCount;
    return static_cast<long long>(q);
}

}  // namespace rvprep
