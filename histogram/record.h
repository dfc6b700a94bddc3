// Internal pieces of the histogram record shared by the statistics.
#pragma once

#include <cmath>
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

// bin_of for one record, mostly without a division: the quotient is taken
// as a product with the reciprocal width, which lies within 3 units in the
// last place of the divided quotient. When the product is further than
// 1e-12 of itself from every integer, both lie between the same two
// integers, so truncation and the range test agree; otherwise the division
// decides. For a width that is a power of two the product is the quotient.
class BinRule {
public:
    explicit BinRule(const tagCLR_HISTOGRAM& h)
        : h_(h), inv_(1.0 / h.binWidth), exact_(is_power_of_two(h.binWidth)), limit_(h.bins) {}

    int32_t operator()(double v) const {
        const double q = (v - h_.minValue) * inv_;
        if (!exact_) {
            const double t = std::trunc(q);
            const double f = std::fabs(q - t);
            const double margin = std::fabs(q) * 1e-12;
            if (!(f > margin && f < 1.0 - margin)) return bin_of(h_, v);
        }
        if (!(q > -1.0 && q < limit_)) return -1;
        return static_cast<int32_t>(q);
    }

    // The parts of the rule, for kernels that apply it in vector lanes.
    const tagCLR_HISTOGRAM& record() const { return h_; }
    double reciprocal() const { return inv_; }
    bool exact() const { return exact_; }
    double limit() const { return limit_; }

private:
    // A width of 2^k has the exact reciprocal 2^-k, and multiplying by it is
    // exact (barring underflow, which the range of k excludes).
    static bool is_power_of_two(double w) {
        int e = 0;
        return w > 0 && std::frexp(w, &e) == 0.5 && e > -1000 && e < 1000;
    }
    const tagCLR_HISTOGRAM& h_;
    double inv_;
    bool exact_;
    double limit_;
};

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
