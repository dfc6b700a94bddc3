// Histogram drawing: scales, the lines of full and used-span drawings,
// sub-ranges, value ranges, clipping, the no-data text and the guards.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "histogram/record.h"
#include "histogram_fixtures.h"

using hist_test::Records;

namespace {

using Op = DrawingContext::Op;

// y_from is where the pen is set down and y_to is where the line ends. Equality covers all three
// members, so the vector comparisons in the tests check order, position and length of the bars
// together.
struct Bar {
    int x, y_from, y_to;
    bool operator==(const Bar& o) const { return x == o.x && y_from == o.y_from && y_to == o.y_to; }
};

std::ostream& operator<<(std::ostream& os, const Bar& b) {
    return os << "(" << b.x << ": " << b.y_from << " -> " << b.y_to << ")";
}

// The drawing as bars; every MoveToEx must be followed by one LineTo at the
// same x, and no text may appear.
std::vector<Bar> bars(const DrawingContext& dc) {
    std::vector<Bar> out;
    EXPECT_EQ(dc.calls.size() % 2, 0u);
    // The parity check above does not stop the function, so the bound i + 1 < size keeps an
    // unpaired last call from being read past the end.
    for (size_t i = 0; i + 1 < dc.calls.size(); i += 2) {
        const auto& m = dc.calls[i];
        const auto& l = dc.calls[i + 1];
        EXPECT_EQ(m.op, Op::MoveTo);
        EXPECT_EQ(l.op, Op::LineTo);
        EXPECT_EQ(m.x, l.x);
        out.push_back({m.x, m.y, l.y});
    }
    return out;
}

// A 256-bin record over 0..255 filled with the given bins, as a statistic
// leaves it.
struct Filled : Records {
    // Width 1 from 0 makes the bin index equal to the value. The counters are assigned, not added,
    // so a bin listed twice keeps its last count. A fresh record has lowBin 32767 and highBin
    // -32768, so the first bin listed replaces both.
    Filled(std::initializer_list<std::pair<int, uint32_t>> bins) : Records(CLR_GRAY, {0, 255}, {1}) {
        for (auto [b, n] : bins) {
            h[0].counts[b] = n;
            h[0].lowBin = std::min(h[0].lowBin, b);
            h[0].highBin = std::max(h[0].highBin, b);
        }
        // Finishing takes peakCount from the counters. Without it the peak would stay 0 and the
        // drawing would issue no calls at all, as ZeroPeakWithCountsDrawsNothing shows.
        _rvFinishClrHisto(h, 1, 0, 0);
    }
};

TEST(HistogramDrawing, FullDrawingSpreadsAllBinsAcrossTheWidth) {
    Filled r({{10, 25}, {200, 50}});
    CRect rect(0, 0, 256, 100);
    double xs = 0, ys = 0;
    // The last argument 1 scales over all bins: 256 units / 256 bins = 1.0 across, and 100 units /
    // peak 50 = 2.0 upwards.
    _rvGetHistogramScale(&rect, &r[0], &xs, &ys, 1);
    EXPECT_EQ(xs, 1.0);
    EXPECT_EQ(ys, 2.0);
    DrawingContext dc;
    _rvDrawHistogramInRng(&rect, &r[0], &dc, 1, nullptr);
    // The default range is lowBin..highBin; each bar rises from the bottom.
    EXPECT_EQ(bars(dc), (std::vector<Bar>{{10, 100, 50}, {200, 100, 0}}));
}

TEST(HistogramDrawing, UsedSpanDrawingStartsAtTheLowBin) {
    // The used span is 163 - 100 + 1 = 64 bins. Bin 110 is drawn at (110 - 100) x 4 = 40 and rises
    // 20 x 2.5 = 50, so its line ends at 100 - 50 = 50.
    Filled r({{100, 10}, {110, 20}, {163, 40}});
    CRect rect(0, 0, 256, 100);
    double xs = 0, ys = 0;
    _rvGetHistogramScale(&rect, &r[0], &xs, &ys, 0);
    EXPECT_EQ(xs, 4.0);  // 256 / 64
    EXPECT_EQ(ys, 2.5);
    DrawingContext dc;
    _rvDrawHistogramInRng(&rect, &r[0], &dc, 0, nullptr);
    EXPECT_EQ(bars(dc), (std::vector<Bar>{{0, 100, 75}, {40, 100, 50}, {252, 100, 0}}));
}

TEST(HistogramDrawing, OffsetRectangleAndTruncatedPositions) {
    // Bin 2 lies at 2 x 10 / 256 = 0.078, which also truncates to 0, so both bars share column 5.
    // The peak 7 over a height of 7 gives a y scale of 1.
    Filled r({{1, 3}, {2, 7}});
    CRect rect(5, 20, 15, 27);  // 10 wide, 7 high; 256 bins: x scale 10 / 256
    DrawingContext dc;
    _rvDrawHistogramInRng(&rect, &r[0], &dc, 1, nullptr);
    // bin 1: 5 + trunc(0.039) = 5; height trunc(3 x 1) = 3.
    EXPECT_EQ(bars(dc), (std::vector<Bar>{{5, 27, 24}, {5, 27, 20}}));
}

TEST(HistogramDrawing, ShortBarsHaveLengthZero) {
    Filled r({{3, 1}, {4, 1000}});
    CRect rect(0, 0, 256, 100);  // y scale 0.1: one cell is 0.1 of a unit
    DrawingContext dc;
    _rvDrawHistogramInRng(&rect, &r[0], &dc, 1, nullptr);
    // Bin 3 has height 1 x 0.1, truncated to 0. It is still issued as a pair of calls from 100 to
    // 100, not skipped.
    EXPECT_EQ(bars(dc), (std::vector<Bar>{{3, 100, 100}, {4, 100, 0}}));
}

TEST(HistogramDrawing, SubRangeIsNotStretched) {
    Filled r({{10, 5}, {20, 10}, {30, 10}});
    CRect rect(0, 0, 256, 100);
    // An int range holds bin numbers, first included and last excluded. Positions and scale still
    // come from the whole record: bin 20 stays at x 20 rather than moving to the left edge.
    int range[] = {15, 31};
    DrawingContext dc;
    _rvDrawHistogramInRng(&rect, &r[0], &dc, 1, range);
    EXPECT_EQ(bars(dc), (std::vector<Bar>{{20, 100, 0}, {30, 100, 0}}));
    range[1] = 30;  // the end bin is not drawn
    dc.calls.clear();
    _rvDrawHistogramInRng(&rect, &r[0], &dc, 1, range);
    EXPECT_EQ(bars(dc), (std::vector<Bar>{{20, 100, 0}}));
}

TEST(HistogramDrawing, ValueRangeIncludesTheBinOfTheHighestValue) {
    Records r(CLR_GRAY, {0, 255}, {1});
    for (int b = 0; b < 256; ++b) r[0].counts[b] = 1;
    r[0].lowBin = 0, r[0].highBin = 255, r[0].peakCount = 1;
    CRect rect(0, 0, 256, 100);
    // A double range holds values and includes the bin of its upper end, so 10 to 20 gives 11
    // bars, where the int range {10, 20} would stop at bin 19.
    double values[] = {10.0, 20.0};
    DrawingContext dc;
    _rvDrawHistogramInRng(&rect, &r[0], &dc, 1, values);
    const std::vector<Bar> drawn = bars(dc);
    ASSERT_EQ(drawn.size(), 11u);
    EXPECT_EQ(drawn.front().x, 10);
    EXPECT_EQ(drawn.back().x, 20);
}

TEST(HistogramDrawing, RangesBeyondTheRecordAreClipped) {
    Filled r({{0, 4}, {255, 8}});
    CRect rect(0, 0, 256, 80);
    // The peak 8 over a height of 80 gives 10 units per cell, so the count 4 ends at 80 - 40 = 40.
    const std::vector<Bar> both = {{0, 80, 40}, {255, 80, 0}};
    int wide[] = {-1000, 100000};
    DrawingContext dc;
    _rvDrawHistogramInRng(&rect, &r[0], &dc, 1, wide);
    EXPECT_EQ(bars(dc), both);
    // Converting an infinite or oversized double to int is undefined in C++, so such ends have to
    // be limited to the record before they become bin numbers.
    const double inf = std::numeric_limits<double>::infinity();
    for (auto v : {std::pair<double, double>{-1e12, 1e12}, {-inf, inf}, {-5.5, 300}}) {
        double values[] = {v.first, v.second};
        dc.calls.clear();
        _rvDrawHistogramInRng(&rect, &r[0], &dc, 1, values);
        EXPECT_EQ(bars(dc), both);
    }
    int outside[] = {300, 400};
    dc.calls.clear();
    _rvDrawHistogramInRng(&rect, &r[0], &dc, 1, outside);
    EXPECT_TRUE(dc.calls.empty());
    // A lower end that is not a number acts as the start of the record, so bins 0 to 3 are covered
    // and only bin 0 holds a count.
    double nan_values[] = {std::numeric_limits<double>::quiet_NaN(), 3};
    _rvDrawHistogramInRng(&rect, &r[0], &dc, 1, nan_values);
    EXPECT_EQ(bars(dc), (std::vector<Bar>{{0, 80, 40}}));
}

TEST(HistogramDrawing, RecordWithoutBinsShowsTheTwoTexts) {
    tagCLR_HISTOGRAM h = {};
    CRect rect(10, 20, 300, 200);
    int range[] = {0, 5};
    double values[] = {0, 5};
    for (int form = 0; form < 3; ++form) {
        DrawingContext dc;
        if (form == 0) _rvDrawHistogramInRng(&rect, &h, &dc, 1, nullptr);
        if (form == 1) _rvDrawHistogramInRng(&rect, &h, &dc, 0, range);
        if (form == 2) _rvDrawHistogramInRng(&rect, &h, &dc, 1, values);
        ASSERT_EQ(dc.calls.size(), 2u);
        EXPECT_EQ(dc.calls[0].op, Op::Text);
        EXPECT_EQ(dc.calls[0].x, 25);
        EXPECT_EQ(dc.calls[0].y, 35);
        EXPECT_EQ(dc.calls[0].text, "没有可显示的直方图数据,");
        EXPECT_EQ(dc.calls[1].x, 40);
        EXPECT_EQ(dc.calls[1].y, 65);
        EXPECT_EQ(dc.calls[1].text, "统计失败或用户中断!");
    }
}

TEST(HistogramDrawing, NothingCountedDrawsNothing) {
    Records r(CLR_GRAY, {0, 255}, {1});  // set up, never filled
    CRect rect(0, 0, 256, 100);
    DrawingContext dc;
    _rvDrawHistogramInRng(&rect, &r[0], &dc, 0, nullptr);
    _rvDrawHistogramInRng(&rect, &r[0], &dc, 1, nullptr);
    int all[] = {0, 256};
    _rvDrawHistogramInRng(&rect, &r[0], &dc, 1, all);
    EXPECT_TRUE(dc.calls.empty());
    // Starting from -1 shows that the zeros were written by the call and not simply left in place.
    double xs = -1, ys = -1;
    _rvGetHistogramScale(&rect, &r[0], &xs, &ys, 0);  // span 32767 > -32768: empty
    EXPECT_EQ(xs, 0.0);
    EXPECT_EQ(ys, 0.0);
}

TEST(HistogramDrawing, ZeroPeakWithCountsDrawsNothing) {
    Records r(CLR_GRAY, {0, 255}, {1});
    r[0].counts[5] = 3;  // counted but never finished
    r[0].lowBin = r[0].highBin = 5;
    CRect rect(0, 0, 256, 100);
    DrawingContext dc;
    _rvDrawHistogramInRng(&rect, &r[0], &dc, 1, nullptr);
    EXPECT_TRUE(dc.calls.empty());
}

TEST(HistogramDrawing, CountsAboveThePeakStayInsideTheIntRange) {
    Filled r({{7, 1}});
    r[0].counts[7] = 0xFFFFFFFFu;  // the caller changed a counter after finishing
    // The peak is still 1, so one cell is 2000000000 units high. The changed counter asks for
    // about 8.6e18 units, far below the smallest int, and the end of the line must stop at that
    // limit.
    CRect rect(0, 0, 256, 2000000000);
    DrawingContext dc;
    _rvDrawHistogramInRng(&rect, &r[0], &dc, 1, nullptr);
    ASSERT_EQ(dc.calls.size(), 2u);
    EXPECT_EQ(dc.calls[1].y, std::numeric_limits<int>::min());
}

}  // namespace
