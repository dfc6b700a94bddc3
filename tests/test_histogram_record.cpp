// The histogram record: bin counts from ranges and widths, defaults of the
// set-up, release, where values land (and which are dropped), finishing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "histogram/record.h"
#include "histogram_fixtures.h"

using hist_test::Records;

namespace {

// The bins member is what the record must report after set-up, both for usable ranges and for
// those where set-up fails.
struct BinCase {
    double min, max, width;
    int bins;
};

TEST(HistogramRecord, BinCountIsTruncatedRangeOverWidthPlusOne) {
    // For 0..10 by 3, 10 / 3 = 3.33 truncates to 3, plus one gives 4. A range of one point, 5..5,
    // still has one bin. For -16..100 by 2 it is 58 + 1 = 59.
    const BinCase cases[] = {
        {0, 255, 1, 256}, {0, 360, 1, 361}, {0, 1, 0.01, 101}, {0, 10, 3, 4}, {-16, 100, 2, 59}, {5, 5, 1, 1},
    };
    for (const BinCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << " by " << c.width);
        Records r(CLR_HSV, {c.min, c.max}, {c.width});
        EXPECT_EQ(r[0].bins, c.bins);
        ASSERT_NE(r[0].counts, nullptr);
        for (int i = 0; i < c.bins; ++i) EXPECT_EQ(r[0].counts[i], 0u);
    }
}

TEST(HistogramRecord, SetUpFillsEveryRecordAndLeavesAreaAlone) {
    // The members are given odd values first, so the test can tell what set-up overwrites from
    // what it leaves: peakCount 7 must become 0, while area 1234 and backCells 99 must survive.
    tagCLR_HISTOGRAM h[3] = {};
    for (auto& rec : h) {
        rec.area = 1234;
        rec.backCells = 99;
        rec.peakCount = 7;
    }
    double ranges[] = {0, 360, 0, 1, 0, 255};
    double widths[] = {1, 0.25, 5};
    ASSERT_EQ(_rvResetClrHisto(h, CLR_HSV, ranges, widths, nullptr, nullptr, 3), 1);
    const int bins[] = {361, 5, 52};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(h[k].clrSpace, CLR_HSV);
        EXPECT_EQ(h[k].channel, k);
        for (int j = 0; j < 3; ++j) EXPECT_EQ(h[k].backColor[j], 255);
        EXPECT_EQ(h[k].bins, bins[k]);
        EXPECT_EQ(h[k].minValue, ranges[2 * k]);
        EXPECT_EQ(h[k].maxValue, ranges[2 * k + 1]);
        EXPECT_EQ(h[k].binWidth, widths[k]);
        // These starting bounds are crossed on purpose: any bin counted is below 32767 and above
        // -32768, so a plain minimum and maximum replace them. A low bound above the high one
        // therefore means that nothing was counted.
        EXPECT_EQ(h[k].lowBin, 32767);
        EXPECT_EQ(h[k].highBin, -32768);
        EXPECT_EQ(h[k].peakCount, 0u);
        EXPECT_EQ(h[k].area, 1234);
        EXPECT_EQ(h[k].backCells, 99);
    }
    _rvFreeClrHisto(h, 3);
}

TEST(HistogramRecord, BackgroundAndChannelsFromTheCaller) {
    tagCLR_HISTOGRAM h[3] = {};
    double ranges[] = {0, 255, 0, 255, 0, 255};
    double widths[] = {1, 1, 1};
    int background[] = {10, 20, 30};
    // Without a channel list record k takes channel k. With one, the given numbers are stored as
    // they are, while all records share the same three background components.
    int channels[] = {2, 0, 1};
    ASSERT_EQ(_rvResetClrHisto(h, CLR_RGB, ranges, widths, background, channels, 3), 1);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(h[k].channel, channels[k]);
        EXPECT_EQ(h[k].backColor[0], 10);
        EXPECT_EQ(h[k].backColor[1], 20);
        EXPECT_EQ(h[k].backColor[2], 30);
    }
    _rvFreeClrHisto(h, 3);
}

TEST(HistogramRecord, OneRecordTakesOneBackgroundComponentAndWhiteForTheRest) {
    tagCLR_HISTOGRAM h[1] = {};
    double ranges[] = {0, 255};
    double widths[] = {1};
    ASSERT_EQ(_rvResetClrHisto(h, CLR_GRAY, ranges, widths, nullptr, nullptr, 1), 1);
    EXPECT_EQ(h[0].backColor[0], 255);
    EXPECT_EQ(h[0].backColor[1], 255);
    EXPECT_EQ(h[0].backColor[2], 255);
    // The array has a single element because only as many components are read as there are
    // records. Reading three here would run past its end, which is why the other two fall back to
    // 255.
    int background[] = {7};
    ASSERT_EQ(_rvResetClrHisto(h, CLR_GRAY, ranges, widths, background, nullptr, 1), 1);
    EXPECT_EQ(h[0].backColor[0], 7);
    EXPECT_EQ(h[0].backColor[1], 255);
    EXPECT_EQ(h[0].backColor[2], 255);
    _rvFreeClrHisto(h, 1);
}

TEST(HistogramRecord, SetUpOfNoRecordsChangesNothing) {
    tagCLR_HISTOGRAM h[1];
    // The pattern makes counts a meaningless pointer, so any attempt to release it or write
    // through it would go wrong. The null ranges and widths must not be read either when the
    // record count is 0.
    std::memset(h, 0x5A, sizeof h);
    tagCLR_HISTOGRAM before[1];
    std::memcpy(before, h, sizeof h);
    EXPECT_EQ(_rvResetClrHisto(h, CLR_RGB, nullptr, nullptr, nullptr, nullptr, 0), 1);
    EXPECT_EQ(std::memcmp(before, h, sizeof h), 0);
}

TEST(HistogramRecord, SetUpAgainReleasesTheOldBinsAndStartsEmpty) {
    Records r(CLR_RGB, {0, 255}, {1});
    r[0].counts[3] = 9;
    r[0].lowBin = 3;
    double ranges[] = {0, 99};
    double widths[] = {1};
    ASSERT_EQ(_rvResetClrHisto(r.h, CLR_RGB, ranges, widths, nullptr, nullptr, 1), 1);  // the sanitizer sees a leak otherwise
    EXPECT_EQ(r[0].bins, 100);
    EXPECT_EQ(r[0].counts[3], 0u);
    EXPECT_EQ(r[0].lowBin, 32767);
}

TEST(HistogramRecord, ImpossibleBinCountFailsWithoutBins) {
    const BinCase cases[] = {
        {10, 0, 1, -9},                                              // maximum below minimum
        {0, 10, 0, 0},                                               // zero width: infinite count
        {0, std::numeric_limits<double>::quiet_NaN(), 1, 0},         // not a number
        {0, 1e300, 1e-300, 0},                                       // beyond 32 bits
    };
    for (const BinCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << " by " << c.width);
        tagCLR_HISTOGRAM h[2] = {};
        // Record 0 gets the sound range 0..9 and record 1 the failing one, so the test sees what a
        // failure part way through the array leaves behind.
        double ranges[] = {0, 9, c.min, c.max};
        double widths[] = {1, c.width};
        EXPECT_EQ(_rvResetClrHisto(h, CLR_RGB, ranges, widths, nullptr, nullptr, 2), 0);
        EXPECT_NE(h[0].counts, nullptr);  // the records before keep their bins
        EXPECT_EQ(h[1].counts, nullptr);
        // The count is stored even on failure: 10 down to 0 by 1 gives -10 + 1 = -9. A count that
        // does not fit the 32-bit member is stored as 0.
        EXPECT_EQ(h[1].bins, c.bins);
        // A failed set-up does not release the earlier records, so the caller must still free the
        // whole array. Record 1 has null bins, which the release accepts.
        _rvFreeClrHisto(h, 2);
    }
}

TEST(HistogramRecord, FreeReleasesOnlyTheBins) {
    Records r(CLR_RGB, {0, 255, 0, 255}, {1, 1});
    tagCLR_HISTOGRAM before[2];
    std::memcpy(before, r.h, sizeof before);
    _rvFreeClrHisto(r.h, 2);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(r[k].counts, nullptr);
        // Clearing the pointer in the copy removes the one difference expected, so the byte
        // comparison below proves that every other member kept its value.
        before[k].counts = nullptr;
    }
    EXPECT_EQ(std::memcmp(before, r.h, sizeof before), 0);
    _rvFreeClrHisto(r.h, 2);  // already released: nothing happens
    _rvFreeClrHisto(nullptr, 3);
}

TEST(HistogramRecord, ValuesLandInTheTruncatedBin) {
    struct Case {
        double min, max, width, value;
        int bin;
    };
    // Truncation goes towards zero, so values less than one width below the minimum still land in
    // bin 0: -0.5 gives 0, not -1. For 99.5 from -16 it is 115.5, hence bin 115. The maximum has
    // its own bin: 1 / 0.25 = 4.
    const Case cases[] = {
        {0, 10, 3, 10, 3},      {0, 10, 3, 0, 0},       {0, 10, 3, 2.999, 0}, {0, 10, 3, 3, 1},
        {0, 255, 1, -0.5, 0},   {0, 255, 1, -0.999, 0}, {0, 255, 1, 255.9, 255},
        {-16, 100, 1, -16, 0},  {-16, 100, 1, 99.5, 115}, {0, 1, 0.25, 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " in " << c.min << ".." << c.max << " by " << c.width);
        Records r(CLR_RGB, {c.min, c.max}, {c.width});
        _rvAddToClrHisto(r.h, &c.value, 1);
        ASSERT_LT(c.bin, r[0].bins);
        EXPECT_EQ(r[0].counts[c.bin], 1u);
        EXPECT_EQ(r[0].lowBin, c.bin);
        EXPECT_EQ(r[0].highBin, c.bin);
    }
}

TEST(HistogramRecord, ValuesOutsideTheBinsAreDroppedAndMoveNoBounds) {
    const double inf = std::numeric_limits<double>::infinity();
    const double outside[] = {-3.0, -7, 12, 13.5, 1e300, -1e300, inf, -inf,
                              std::numeric_limits<double>::quiet_NaN()};
    Records r(CLR_RGB, {0, 10}, {3});  // bins 0..3 cover -3 < v < 12
    for (double v : outside) _rvAddToClrHisto(r.h, &v, 1);
    for (uint32_t c : r.counts(0)) EXPECT_EQ(c, 0u);
    EXPECT_EQ(r[0].lowBin, 32767);
    EXPECT_EQ(r[0].highBin, -32768);
    // 11.9 / 3 = 3.97 goes to bin 3 and 4 / 3 = 1.33 to bin 1. The bounds become 1 and 3, which
    // shows that the dropped values before them left no trace.
    const double inside[] = {11.9, 4};
    for (double v : inside) _rvAddToClrHisto(r.h, &v, 1);
    EXPECT_EQ(r.counts(0), (std::vector<uint32_t>{0, 1, 0, 1}));
    EXPECT_EQ(r[0].lowBin, 1);
    EXPECT_EQ(r[0].highBin, 3);
}

TEST(HistogramRecord, AddGoesValueKToRecordKAndPassesOverRecordsWithoutBins) {
    Records r(CLR_RGB, {0, 9, 0, 9, 0, 9}, {1, 1, 1});
    // Only the middle record loses its bins. Its value 5 must be ignored without shifting the
    // value 7 away from record 2.
    _rvFreeClrHisto(&r.h[1], 1);
    const double values[] = {2, 5, 7};
    _rvAddToClrHisto(r.h, values, 3);
    EXPECT_EQ(r[0].counts[2], 1u);
    EXPECT_EQ(r[2].counts[7], 1u);
    EXPECT_EQ(r[1].lowBin, 32767);
}

TEST(HistogramRecord, FinishStoresAreaAndBackgroundAndRaisesThePeak) {
    Records r(CLR_RGB, {0, 9, 0, 9, 0, 9}, {1, 1, 1});
    // Record 0 receives 1 three times, so its peak is 3. Record 2 receives 3, 4, 4, a peak of 2
    // that is lower than the 10 set below and so must not replace it.
    const double a[] = {1, 2, 3}, b[] = {1, 2, 4}, c[] = {1, 5, 4};
    for (const double* v : {a, b, c}) _rvAddToClrHisto(r.h, v, 3);
    r[2].peakCount = 10;  // only ever raised
    _rvFreeClrHisto(&r.h[1], 1);
    r[1].peakCount = 6;
    _rvFinishClrHisto(r.h, 3, 171, 12);
    EXPECT_EQ(r[0].peakCount, 3u);
    EXPECT_EQ(r[1].peakCount, 6u);  // no bins: passed over
    EXPECT_EQ(r[2].peakCount, 10u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(r[k].area, 171);
        EXPECT_EQ(r[k].backCells, 12);
    }
}

TEST(HistogramRecord, FinishNeverReadsBeyondTheBinsSetUp) {
    Records r(CLR_RGB, {0, 9}, {1});
    r[0].counts[9] = 4;
    // Working the count out again from this range would give 1000001 bins, while only 10 were
    // allocated. Finishing has to use the stored bin count, which still covers the last bin, 9.
    r[0].maxValue = 1e6;  // a caller changed the range after set-up
    _rvFinishClrHisto(r.h, 1, 0, 0);
    EXPECT_EQ(r[0].peakCount, 4u);
}

TEST(HistogramRecord, BinRuleAgreesWithTheDivisionAtEveryEdge) {
    std::mt19937_64 rng(5);
    const double widths[] = {0.01, 0.1, 0.3, 1.0 / 3, 7.2, 360.0 / 361, 1, 0.25, 4, 1e-7, 123.456};
    // Edges whose candidates fall in different bins: only there can the two
    // ways of finding a bin disagree, so they must be most edges.
    long edges = 0, split = 0;
    for (double w : widths) {
        for (double min : {0.0, -16.0, -127.5, 0.1, 1e-3}) {
            // The range spans 300 widths, giving about 301 bins. The loop below starts three edges
            // before the first bin and goes past the last, so the dropping of values is compared
            // as well as the bin numbers.
            Records r(CLR_RGB, {min, min + 300 * w}, {w});
            const rvprep::BinRule rule(r[0]);
            for (int k = -3; k <= r[0].bins + 2; ++k) {
                // Values at, just below and just above each edge, reached in
                // several ways that round differently.
                const double edge = min + k * w;
                const double candidates[] = {edge, std::nextafter(edge, -1e300), std::nextafter(edge, 1e300),
                                             min + static_cast<double>(k) * w * (1 + 1e-16), k * w + min,
                                             edge + (static_cast<double>(rng() % 1000) - 500) * 1e-13 * w};
                int32_t lowest = INT32_MAX, highest = INT32_MIN;
                for (double v : candidates) {
                    // Both ways of finding the bin must agree exactly, since a value one rounding
                    // step from an edge would otherwise be counted in the neighbouring bin. The
                    // assertion ends the test at the first difference.
                    ASSERT_EQ(rule(v), rvprep::bin_of(r[0], v)) << "width " << w << " min " << min << " v " << v;
                    lowest = std::min(lowest, rule(v));
                    highest = std::max(highest, rule(v));
                }
                ++edges;
                // An edge counts as split when its candidates reached more than one bin. Not every
                // edge can: around k = 0 truncation towards zero puts both sides in bin 0.
                split += lowest != highest;
            }
            // Ordinary values between the edges, with ten widths of room on either side of the
            // range so that some of them are dropped.
            std::uniform_real_distribution<double> any(min - 10 * w, min + 310 * w);
            for (int i = 0; i < 2000; ++i) {
                const double v = any(rng);
                ASSERT_EQ(rule(v), rvprep::bin_of(r[0], v)) << "width " << w << " v " << v;
            }
        }
    }
    EXPECT_GT(split, edges / 2) << split << " of " << edges;
    Records r(CLR_RGB, {0, 10}, {1});
    const rvprep::BinRule rule(r[0]);
    for (double v : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -1e308})
        EXPECT_EQ(rule(v), -1);
}

TEST(HistogramRecord, PeakRaisesTheRunningMaximum) {
    // Read as a signed number 0xFFFFFFF0 would be -16 and would lose against 5. The calls with 0
    // and 1 counters show that the running peak is kept when nothing higher is found.
    const uint32_t counters[] = {3, 0xFFFFFFF0u, 7};
    uint32_t peak = 5;
    _rvGetPeakCount(counters, 0, &peak);
    EXPECT_EQ(peak, 5u);
    _rvGetPeakCount(counters, 1, &peak);
    EXPECT_EQ(peak, 5u);
    _rvGetPeakCount(counters, 3, &peak);
    EXPECT_EQ(peak, 0xFFFFFFF0u);  // unsigned comparison
}

}  // namespace
