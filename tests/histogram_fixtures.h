// Small in-memory images for the histogram tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <vector>

#include "histogram.h"

namespace hist_test {

using Image = rvprep::store::UniqueImage;

inline Image make_image(long lines, long cells, long bands, long bandsInfo, long cellType = 0) {
    rvx* img = nullptr;
    EXPECT_EQ(rvCreateNewRvxFileForReadWrite(nullptr, &img, cellType, lines, cells, bands, bandsInfo), RVX_OK);
    return Image(img);
}

// One band filled line by line from `values`.
inline Image band(long lines, long cells, std::initializer_list<double> values, long bandsInfo = RVX_BANDS_MULTI,
                  long cellType = 0) {
    Image img = make_image(lines, cells, 1, bandsInfo, cellType);
    long i = 0;
    for (double v : values) {
        rvSetCell(img.get(), 0, 0, i / cells, i % cells, v);
        ++i;
    }
    return img;
}

struct Rgb {
    unsigned char r, g, b;
};

// Three bands of bands-info code 2 filled line by line.
inline Image rgb_image(long lines, long cells, const std::vector<Rgb>& px, long cellType = 0) {
    Image img = make_image(lines, cells, 3, RVX_BANDS_RGB, cellType);
    for (long i = 0; i < static_cast<long>(px.size()); ++i) {
        rvSetCell(img.get(), 0, 0, i / cells, i % cells, px[i].r);
        rvSetCell(img.get(), 0, 1, i / cells, i % cells, px[i].g);
        rvSetCell(img.get(), 0, 2, i / cells, i % cells, px[i].b);
    }
    return img;
}

// Records set up for n channels, released when the set goes away.
struct Records {
    tagCLR_HISTOGRAM h[3] = {};
    int n = 0;
    Records() = default;
    Records(CLR_SPACE space, std::vector<double> ranges, std::vector<double> widths, int* background = nullptr)
        : n(static_cast<int>(widths.size())) {
        EXPECT_EQ(_rvResetClrHisto(h, space, ranges.data(), widths.data(), background, nullptr, n), 1);
    }
    ~Records() { _rvFreeClrHisto(h, 3); }
    Records(const Records&) = delete;
    Records& operator=(const Records&) = delete;
    tagCLR_HISTOGRAM& operator[](int k) { return h[k]; }
    std::vector<uint32_t> counts(int k) const { return {h[k].counts, h[k].counts + h[k].bins}; }
};

// Channel ranges of each space for byte input, from CLR_RGB to CLR_HLS.
struct Channel {
    double lo, hi;
};
inline constexpr Channel kRanges[10][3] = {
    {{0, 255}, {0, 255}, {0, 255}},        {{0, 255}, {-127.5, 127.5}, {-127.5, 127.5}},
    {{0, 360}, {0, 1}, {0, 255}},          {{0, 1}, {0, 1}, {0, 1}},
    {{0, 242.25}, {0, 255}, {0, 277.695}}, {{0, 0.64}, {0, 0.6}, {0, 255}},
    {{0, 255}, {0, 0.45}, {0, 0.561}},     {{-16, 100}, {-87.5, 178.1}, {-134, 104.7}},
    {{0, 360}, {0, 1}, {0, 255}},          {{0, 360}, {0, 255}, {0, 1}},
};

// The documented bin, by division, or -1 for a dropped value.
inline int rule_bin(const tagCLR_HISTOGRAM& h, double v) {
    const double q = std::trunc((v - h.minValue) / h.binWidth);
    if (!(q >= 0 && q < h.bins)) return -1;
    return static_cast<int>(q);
}

// Counts a value into its documented bin of a record (nothing for a
// dropped value or a record without bins), as a plain walk would.
inline void count_plain(tagCLR_HISTOGRAM& h, double v) {
    const int b = rule_bin(h, v);
    if (b < 0 || !h.counts) return;
    h.lowBin = std::min(h.lowBin, b);
    h.highBin = std::max(h.highBin, b);
    ++h.counts[b];
}

// The colour statistic's rule for one cell, plainly: a background cell is
// counted in `back`; any other is converted into the space and each
// channel counted into its record.
inline void count_plain_colour(rvx* img, long* bands, long bands_info, CLR_SPACE space, tagCLR_HISTOGRAM* plain,
                               long line, long col, int32_t& back) {
    unsigned char c[3];
    _rvGetCellRGB(img, 0, bands, bands_info, line, col, c, nullptr);
    if (_rvIsBackGround(c[0], c[1], c[2], plain[0].backColor)) {
        ++back;
        return;
    }
    double v[3];
    _rvRGB2ClrX(space, c, v);
    for (int k = 0; k < 3; ++k) count_plain(plain[k], v[k]);
}

}  // namespace hist_test
