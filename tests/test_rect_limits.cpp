// Every exported function that takes a rectangle, fed corners anywhere in
// the range of long (reversed too): nothing overflows (the sanitizer build
// checks), nothing walks the cells outside the image one by one, and where
// cells outside the image count, they count exactly as a walk over every
// cell would count them.
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "cleaning.h"
#include "histogram.h"
#include "jobframe.h"
#include "raster.h"
#include "segmentation.h"
#include "test_doubles.h"
#include "test_support.h"

namespace {

using rvprep::testing::Image;

// Feeds the corner sets of kHostile to the statistic, cleaning, segmentation, padding and drawing
// functions, mostly on a 6 by 5 image. A test copies a corner set into a fresh rectangle, calls
// the function and looks at the return value and the results. Where cells are counted, the
// expected number comes by arithmetic from ordered() and cells_mod32(), since a walk over nearly
// 2^64 columns would not end. Histograms go through reset, count and free in that order. The view
// and saturation tests use values of their own.
struct Corners {
    long left, top, right, bottom;
};

// Fields set as they stand (no ordering): kernels take their own ordered
// copy, _rvPadRectToRvx uses them as given.
CLRect raw(const Corners& c) {
    CLRect r;
    r.left = c.left;
    r.top = c.top;
    r.right = c.right;
    r.bottom = c.bottom;
    return r;
}

// The first entry must stay first and keep covering the whole image: the cleaning test compares
// kHostile[0] with a call that passes no rectangle. The second is the same with its corners
// reversed, {-5, -4, 9, 11} hangs a little over each side, and the last two are empty.
const Corners kHostile[] = {
    {LONG_MIN, LONG_MIN, LONG_MAX, LONG_MAX}, {LONG_MAX, LONG_MAX, LONG_MIN, LONG_MIN},
    {0, 0, LONG_MAX, LONG_MAX},               {LONG_MIN, LONG_MIN, 0, 0},
    {LONG_MAX - 1, 0, LONG_MAX, 5},           {LONG_MIN, 2, LONG_MAX, 3},
    {-5, -4, 9, 11},                          {3, LONG_MIN, 4, LONG_MAX},
    {LONG_MAX, LONG_MAX, LONG_MAX, LONG_MAX}, {LONG_MIN, LONG_MIN, LONG_MIN, LONG_MIN},
};

// The cells of a rectangle with ordered corners, modulo 2^32.
uint32_t cells_mod32(const CLRect& r) {
    // Unsigned subtraction gives the true side even where right - left does not fit a long. The
    // product wraps modulo 2^64, which leaves its low 32 bits exact: {-5, -4, 9, 11} gives 14 * 15
    // = 210, and the full range of a 64-bit long gives (-1) * (-1) = 1.
    return static_cast<uint32_t>((uint64_t(r.right) - uint64_t(r.left)) * (uint64_t(r.bottom) - uint64_t(r.top)));
}

CLRect ordered(const Corners& c) {
    CLRect r;
    // The expected counts use corners that went through SetRect, while the function under test
    // gets them from raw() and has to order them itself.
    r.SetRect(c.left, c.top, c.right, c.bottom);
    return r;
}

// A 6 x 5 image of values 0 to 29 in `bands` bands (a colour table too).
Image sample(long bands, long bands_info) {
    Image img(0, 6, 5, bands, bands_info);
    // Band 0 is given 1 at (0, 0) up to 30 at (5, 4), so no cell inside is set to 0, the value
    // read outside.
    for (long b = 0; b < bands; ++b)
        for (long y = 0; y < 6; ++y)
            for (long x = 0; x < 5; ++x) rvSetCell(img, 0, b, y, x, static_cast<double>(y * 5 + x + 1 + b));
    if (bands_info == RVX_BANDS_LUT) {
        unsigned char *r, *g, *b;
        rvGetColorLut(img, &r, &g, &b);
        // An inverted grey ramp: index 0 maps to 255 and index 255 to 0. No index maps to itself,
        // so a result taken from the index instead of the table differs.
        for (int i = 0; i < 256; ++i) r[i] = g[i] = b[i] = static_cast<unsigned char>(255 - i);
    }
    return img;
}

uint32_t sum(const uint32_t* c, size_t n) {
    // Wraps modulo 2^32 just as cells_mod32 does, so the two can be compared even when the true
    // count is far larger.
    uint32_t s = 0;
    for (size_t i = 0; i < n; ++i) s += c[i];
    return s;
}

TEST(RectLimits, BandStatisticCountsEveryCellOfAnyRectangle) {
    Image img = sample(1, 5);
    for (const Corners& c : kHostile) {
        // Cells outside read 0, so background 0 sends their huge number to backCells, while
        // background 7 sends it to a bin.
        for (int back : {0, 7}) {
            tagCLR_HISTOGRAM h{};
            double range[2] = {0, 255}, width[1] = {1};
            int background[3] = {back, back, back};
            ASSERT_EQ(_rvResetClrHisto(&h, CLR_GRAY, range, width, background, nullptr, 1), 1);
            CLRect r = raw(c);
            ASSERT_EQ(_rvStatGrayHistoInRect(img, 0, 0, &h, &r), 1);
            const CLRect o = ordered(c);
            // Background cells are kept out of the bins, so both parts are needed for the total.
            // For {-5, -4, 9, 11}, 30 of 210 cells lie inside: background 0 gives 180 + 30,
            // background 7 gives 1 + 209.
            EXPECT_EQ(sum(h.counts, static_cast<size_t>(h.bins)) + static_cast<uint32_t>(h.backCells), cells_mod32(o));
            EXPECT_EQ(h.area, static_cast<int32_t>(cells_mod32(o)));
            EXPECT_EQ(r.left, c.left);  // the caller's rectangle is left alone
            _rvFreeClrHisto(&h, 1);
        }
    }
}

TEST(RectLimits, ColourStatisticAndCensusCountEveryCellOfAnyRectangle) {
    // The colours come either straight from three bands or from one band through its colour table.
    for (long info : {long{RVX_BANDS_RGB}, long{RVX_BANDS_LUT}}) {
        Image img = sample(info == RVX_BANDS_LUT ? 1 : 3, info);
        for (const Corners& c : kHostile) {
            const CLRect o = ordered(c);
            tagCLR_HISTOGRAM h[3] = {};
            double ranges[6] = {0, 255, 0, 255, 0, 255}, widths[3] = {1, 1, 1};
            ASSERT_EQ(_rvResetClrHisto(h, CLR_RGB, ranges, widths, nullptr, nullptr, 3), 1);
            long bands[3] = {0, 1, 2};
            CLRect r = raw(c);
            ASSERT_EQ(_rvStatClrxHistoInRect(img, CLR_RGB, h, bands, 0, &r), 1);
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(sum(h[k].counts, static_cast<size_t>(h[k].bins)) + static_cast<uint32_t>(h[k].backCells),
                          cells_mod32(o));
            _rvFreeClrHisto(h, 3);

            if (info != RVX_BANDS_LUT) continue;
            tagRVXCLRSINFO census{};
            // A fresh copy, so that the census starts from the raw corners whatever the call
            // before did to r.
            r = raw(c);
            ASSERT_EQ(_rvStatColorInfo(img, 0, &census, &r), 1);
            EXPECT_EQ(sum(census.colorCells, static_cast<size_t>(census.colorCount)), cells_mod32(o));
            _rvFreeClrsInfo(&census);
        }
    }
}

TEST(RectLimits, ArrayStatisticCountsEveryCellOfAnyRectangle) {
    Image img = sample(1, 5);
    for (const Corners& c : kHostile) {
        // Left uninitialised: the total can match only if the call sets the counters itself
        // instead of adding to what it finds.
        uint32_t counters[256];
        CLRect r = raw(c);
        ASSERT_EQ(_rvStatGrayHistogramInRect(img, 0, counters, &r), 1);
        EXPECT_EQ(sum(counters, 256), cells_mod32(ordered(c)));
    }
}

// A rectangle a little past the image on every side gives what a walk over
// each of its cells gives: the cells outside read 0.
TEST(RectLimits, CellsOutsideTheImageCountAsTheWalkCountsThem) {
    Image img = sample(1, 5);
    // 11 columns by 11 lines make 121 cells. 30 lie inside, so counter 0 must reach 91 and
    // counters 1 to 30 must be 1 each.
    CLRect r(-3, -2, 8, 9);
    std::vector<uint32_t> expected(256, 0);
    for (long y = r.top; y < r.bottom; ++y)
        for (long x = r.left; x < r.right; ++x) ++expected[static_cast<size_t>(rvGetCell(img, 0, 0, y, x))];
    std::vector<uint32_t> counters(256);
    ASSERT_EQ(_rvStatGrayHistogramInRect(img, 0, counters.data(), &r), 1);
    EXPECT_EQ(counters, expected);

    tagCLR_HISTOGRAM h{};
    double range[2] = {0, 255}, width[1] = {1};
    int background[3] = {29, 29, 29};
    ASSERT_EQ(_rvResetClrHisto(&h, CLR_GRAY, range, width, background, nullptr, 1), 1);
    ASSERT_EQ(_rvStatGrayHistoInRect(img, 0, 0, &h, &r), 1);
    // The value 29 sits in one cell, (5, 3). As background it leaves its bin and turns up in
    // backCells instead.
    expected[29] = 0;
    EXPECT_EQ(std::vector<uint32_t>(h.counts, h.counts + 256), expected);
    EXPECT_EQ(h.backCells, 1);
    // The smallest value inside is 1, so bin 0 is the lowest only because the cells outside were
    // counted.
    EXPECT_EQ(h.lowBin, 0);
    _rvFreeClrHisto(&h, 1);
}

TEST(RectLimits, CleaningKernelsWorkOnThePartInsideTheImage) {
    Image src = sample(1, 0), lut = sample(1, RVX_BANDS_LUT);
    for (const Corners& c : kHostile) {
        Image out(0, 6, 5, 1, 0), out8(0, 6, 5, 1, RVX_BANDS_LUT);
        CLRect r = raw(c);
        EXPECT_EQ(_rvCleaning1bitImg(src, 0, out, 0, 1, &r), 1);
        r = raw(c);
        EXPECT_EQ(_rvCleanBurr1bitImg(src, 0, out, 0, 1, &r), 1);
        long bands[3] = {0, 1, 2};
        r = raw(c);
        EXPECT_EQ(_rvCleaning8bitsImg(lut, 0, out8, bands, &r), 1);
    }
    // Rectangles covering the image give the whole-image result.
    Image whole(0, 6, 5, 1, 0), huge(0, 6, 5, 1, 0);
    // A null rectangle means the whole image, which makes this the reference for the huge
    // rectangle below.
    ASSERT_EQ(_rvCleaning1bitImg(src, 0, whole, 0, 1, nullptr), 1);
    CLRect r = raw(kHostile[0]);
    ASSERT_EQ(_rvCleaning1bitImg(src, 0, huge, 0, 1, &r), 1);
    for (long y = 0; y < 6; ++y)
        for (long x = 0; x < 5; ++x) EXPECT_EQ(rvGetCell(whole, 0, 0, y, x), rvGetCell(huge, 0, 0, y, x));
}

TEST(RectLimits, SegmentationWorksOnThePartInsideTheOutput) {
    Image src = sample(3, RVX_BANDS_RGB);
    CTypedPtrList<CPtrList, CSegLayInfo*> layers;
    // The layer and its operation are made with new and used for all the corner sets, so the list
    // is freed only after the loop.
    auto* layer = new CSegLayInfo;
    layer->m_SegOperLst.AddTail(new CSegOper(CLR_RGB, 0, 0, 10, 255));
    layers.AddTail(layer);
    long bands[3] = {0, 1, 2};
    for (const Corners& c : kHostile) {
        Image out(0, 6, 5, 3, RVX_BANDS_RGB);
        CLRect r = raw(c);
        EXPECT_EQ(_rvHistoBasedClrSeg(src, out, &layers, 0, bands, 0, &r, 1), 1);
    }
    _rvFreeSegLayInfoLst(&layers);
}

TEST(RectLimits, PaddingCopiesOnlyWhatLandsInTheTarget) {
    Image src = sample(1, 5);
    // Pairs every source with every target, 100 in all. The distance between two left edges can be
    // LONG_MAX - LONG_MIN, which does not fit a long.
    for (const Corners& a : kHostile)
        for (const Corners& b : kHostile) {
            Image dst(0, 6, 5, 1, 5);
            CLRect s = raw(a), d = raw(b);
            EXPECT_EQ(_rvPadRectToRvx(src, s, dst, d), 1);
        }
    // Corners at the far ends of long still move the source's cell (2, 3)
    // onto the target's cell (1, 4).
    Image dst(0, 6, 5, 1, 5);
    CLRect s(LONG_MIN + 1, LONG_MIN + 1, LONG_MAX, LONG_MAX), d(0, 0, LONG_MAX, LONG_MAX);
    s.left = 3 - 4;
    s.top = 2 - 1;
    EXPECT_EQ(_rvPadRectToRvx(src, s, dst, d), 1);
    EXPECT_EQ(rvGetCell(dst, 0, 0, 1, 4), rvGetCell(src, 0, 0, 2, 3));
}

// Reports whatever area the test has stored as the visible one, so no window is needed and the
// null HWND is never looked at.
class HugeView : public rvprep::ViewAreaHook {
public:
    void visible_area(HWND, D_RECT& a) override { a = area; }
    D_RECT area{};
};

TEST(RectLimits, ViewRectangleStaysInsideTheImageForAnyView) {
    Image img = sample(1, 5);
    HugeView view;
    // view is declared before hooks and so outlives it.
    rvprep::testing::ScopedHooks hooks(nullptr, nullptr, nullptr, nullptr, &view);
    const double inf = INFINITY;
    // NaN makes every ordered comparison false, and 9.3e18 is just above the largest 64-bit long
    // (about 9.22e18), where a plain cast from double is undefined.
    const D_RECT areas[] = {{-1e300, -1e300, 1e300, 1e300}, {NAN, NAN, NAN, NAN}, {-inf, inf, inf, -inf},
                            {9.3e18, 9.3e18, 9.4e18, 9.4e18}};
    for (const D_RECT& a : areas)
        for (long margin : {0L, LONG_MAX, LONG_MIN}) {
            view.area = a;
            CLRect r;
            _rvGetRvxViewRect(nullptr, img, r, margin, margin, 1);
            // An empty result with left equal to right is accepted; what counts is the order and
            // the range 0 to 5.
            EXPECT_TRUE(r.left >= 0 && r.left <= r.right && r.right <= 5) << r.left << " " << r.right;
            EXPECT_TRUE(r.top >= 0 && r.top <= r.bottom && r.bottom <= 6) << r.top << " " << r.bottom;
        }
}

TEST(RectLimits, RectangleArithmeticSaturates) {
    const CLRect r(LONG_MIN, LONG_MIN, LONG_MAX, LONG_MAX);
    EXPECT_EQ(r.Width(), LONG_MAX);
    EXPECT_EQ(r.Height(), LONG_MAX);
    EXPECT_EQ(r.IsRectEmpty(), 0);
    CLRect g(0, 0, 5, 5);
    // The left side, 0 - LONG_MAX, still fits and is exact; the right side, 5 + LONG_MAX, does not
    // and stops at LONG_MAX.
    g.InflateRect(LONG_MAX, LONG_MIN);
    EXPECT_EQ(g.left, -LONG_MAX);
    EXPECT_EQ(g.right, LONG_MAX);
    // 1e30 and -1e30 stop at the ends of long and are then put in order, so left becomes LONG_MIN.
    // NaN becomes 0, and 2.9 loses its fraction.
    D_RECT d{1e30, NAN, -1e30, 2.9};
    CLRect f;
    f.SetRect(d);
    EXPECT_EQ(f.left, LONG_MIN);
    EXPECT_EQ(f.right, LONG_MAX);
    EXPECT_EQ(f.top, 0);
    EXPECT_EQ(f.bottom, 2);
}

TEST(RectLimits, DrawingKeepsPositionsInsideInt) {
    tagCLR_HISTOGRAM h{};
    double range[2] = {0, 9}, width[1] = {1};
    ASSERT_EQ(_rvResetClrHisto(&h, CLR_GRAY, range, width, nullptr, nullptr, 1), 1);
    // No statistic call fills this histogram, so lowBin, highBin and peakCount are set by hand to
    // agree with the single filled bin.
    h.counts[3] = 5;
    h.lowBin = h.highBin = 3;
    h.peakCount = 5;
    for (const Corners& c : kHostile) {
        CRect rect(c.left, c.top, c.right, c.bottom);
        double x = 0, y = 0;
        _rvGetHistogramScale(&rect, &h, &x, &y, 1);
        EXPECT_TRUE(std::isfinite(x) && std::isfinite(y));
        DrawingContext dc;
        _rvDrawHistogramInRng(&rect, &h, &dc, 1, nullptr);
        double values[2] = {0, 9};
        _rvDrawHistogramInRng(&rect, &h, &dc, 0, values);
        // A histogram that was never reset has zero bins, and drawing it must still return.
        tagCLR_HISTOGRAM none{};
        _rvDrawHistogramInRng(&rect, &none, &dc, 1, nullptr);
    }
    _rvFreeClrHisto(&h, 1);
}

}  // namespace
