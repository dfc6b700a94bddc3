// The histogram record: set-up, release, adding values and finishing.
//  1. Set-up releases the old bins, fills the fields of each record and
//     allocates its zeroed counters, stopping at the first failure.
//  2. A value is counted in the bin its truncated offset names; values
//     outside the bins are dropped so no counter outside the array is ever
//     written, and lowBin/highBin only ever name real bins.
//  3. Finishing stores area and background count and raises the peak over
//     the counters, passing over records without bins.
#include <algorithm>
#include <new>

#include "histogram/record.h"

int _rvResetClrHisto(tagCLR_HISTOGRAM* records, CLR_SPACE space, double* ranges, double* widths, int* background,
                     int* channels, int n) {
    if (n <= 0) return 1;
    _rvFreeClrHisto(records, n);
    // Components from n on are not given by the caller: white, the usual
    // paper colour, is the background there as well.
    int32_t back[3] = {255, 255, 255};
    for (int k = 0; k < n && k < 3; ++k)
        if (background) back[k] = background[k];
    for (int k = 0; k < n; ++k) {
        tagCLR_HISTOGRAM& h = records[k];
        h.binWidth = widths[k];
        std::copy(back, back + 3, h.backColor);
        h.channel = channels ? channels[k] : k;
        h.peakCount = 0;
        h.clrSpace = space;
        h.minValue = ranges[2 * k];
        h.maxValue = ranges[2 * k + 1];
        h.lowBin = 32767;
        h.highBin = -32768;
        const long long bins = rvprep::bins_for(h.minValue, h.maxValue, h.binWidth);
        h.bins = bins == rvprep::kNoBinCount ? 0 : static_cast<int32_t>(bins);
        // A negative or unrepresentable bin count cannot be allocated.
        if (bins < 0) return 0;
        h.counts = new (std::nothrow) uint32_t[static_cast<size_t>(bins)];
        if (!h.counts) return 0;
        std::fill(h.counts, h.counts + bins, 0u);
    }
    return 1;
}

void _rvFreeClrHisto(tagCLR_HISTOGRAM* records, int n) {
    if (!records) return;
    for (int k = 0; k < n; ++k) {
        delete[] records[k].counts;
        records[k].counts = nullptr;
    }
}

void _rvAddToClrHisto(tagCLR_HISTOGRAM* records, const double* values, int n) {
    for (int k = 0; k < n; ++k) {
        tagCLR_HISTOGRAM& h = records[k];
        if (!h.counts) continue;
        rvprep::add_bin(h, rvprep::bin_of(h, values[k]));
    }
}

void _rvGetPeakCount(const uint32_t* counters, int number, uint32_t* peak) {
    for (int i = 0; i < number; ++i)
        if (counters[i] >= *peak) *peak = counters[i];
}

void _rvFinishClrHisto(tagCLR_HISTOGRAM* records, int n, int32_t area, int32_t backCells) {
    for (int k = 0; k < n; ++k) {
        tagCLR_HISTOGRAM& h = records[k];
        h.backCells = backCells;
        h.area = area;
        if (!h.counts) continue;
        // The counter number is recomputed from the range; it never exceeds
        // what set-up allocated, even when the caller changed the range.
        const long long number = std::min<long long>(rvprep::bins_for(h.minValue, h.maxValue, h.binWidth), h.bins);
        if (number > 0) _rvGetPeakCount(h.counts, static_cast<int>(number), &h.peakCount);
    }
}
