// Histogram drawing into a device context.
//  1. A record without bins shows two lines of text and nothing else.
//  2. The scales come from the whole drawing: the width over all bins (full)
//     or over lowBin to highBin, the height over the peak count.
//  3. The requested bin range is clipped to the record's bins; each
//     non-empty bin in it is one vertical line from the bottom edge, at the
//     bin's offset from the base bin times the horizontal scale.
//  4. The value-range form turns its two values into bins (both included)
//     and draws that bin range.
// Positions are truncated toward zero; a result beyond the int range is
// held at its end, so no conversion overflows.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "histogram.h"

namespace {

int to_int(double v) {
    if (!(v == v)) return 0;
    if (v <= -2147483648.0) return INT32_MIN;
    if (v >= 2147483647.0) return INT32_MAX;
    return static_cast<int>(v);
}

long long span_of(const tagCLR_HISTOGRAM& h, int full) {
    return full ? static_cast<long long>(h.bins) : static_cast<long long>(h.highBin) - h.lowBin + 1;
}

}  // namespace

void _rvGetHistogramScale(CRect* rect, tagCLR_HISTOGRAM* record, double* xScale, double* yScale, int full) {
    const long long n = span_of(*record, full);
    *xScale = n > 0 ? static_cast<double>(rect->Width()) / static_cast<double>(n) : 0.0;
    *yScale = record->peakCount > 0 ? static_cast<double>(rect->Height()) / static_cast<double>(record->peakCount)
                                    : 0.0;
}

void _rvDrawHistogramInRng(CRect* rect, tagCLR_HISTOGRAM* record, HDC dc, int full, int* range) {
    const tagCLR_HISTOGRAM& h = *record;
    if (!h.counts) {
        static const char kNoData[] = "没有可显示的直方图数据,";
        static const char kFailed[] = "统计失败或用户中断!";
        const double left = static_cast<double>(rect->left), top = static_cast<double>(rect->top);
        TextOutA(dc, to_int(left + 15), to_int(top + 15), kNoData, static_cast<int>(std::strlen(kNoData)));
        TextOutA(dc, to_int(left + 30), to_int(top + 45), kFailed, static_cast<int>(std::strlen(kFailed)));
        return;
    }
    const long long base = full ? 0 : h.lowBin;
    double xScale = 0, yScale = 0;
    _rvGetHistogramScale(rect, record, &xScale, &yScale, full);
    // Nothing to scale against: no cell counted, or an empty span.
    if (h.peakCount == 0 || span_of(h, full) <= 0) return;

    long long first = range ? range[0] : h.lowBin;
    long long end = range ? range[1] : static_cast<long long>(h.highBin) + 1;
    // Bins outside the record have no counters to read.
    first = std::max<long long>(first, 0);
    end = std::min<long long>(end, h.bins);
    const int bottom = to_int(static_cast<double>(rect->bottom));
    for (long long b = first; b < end; ++b) {
        const uint32_t c = h.counts[b];
        if (c == 0) continue;
        const int x = to_int(static_cast<double>(rect->left) + std::trunc(static_cast<double>(b - base) * xScale));
        MoveToEx(dc, x, bottom, nullptr);
        LineTo(dc, x, to_int(static_cast<double>(bottom) - std::trunc(static_cast<double>(c) * yScale)));
    }
}

void _rvDrawHistogramInRng(CRect* rect, tagCLR_HISTOGRAM* record, HDC dc, int full, double* values) {
    if (!values) {
        _rvDrawHistogramInRng(rect, record, dc, full, static_cast<int*>(nullptr));
        return;
    }
    const double first = std::trunc((values[0] - record->minValue) / record->binWidth);
    const double last = std::trunc((values[1] - record->minValue) / record->binWidth);
    // Clip in double first: the int form clips again to the record's bins.
    int range[2] = {to_int(first), to_int(std::min(last, 2147483646.0) + 1.0)};
    _rvDrawHistogramInRng(rect, record, dc, full, range);
}
