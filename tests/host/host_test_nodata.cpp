// Nodata cells for the hosts: which cells match (as the band stores the
// value), counts of rectangles that add up over strips, and statistics with
// the nodata cells taken out equal to statistics that never saw them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "nodata.h"

namespace host = rvprep::host;
using rvprep::store::Closer;
using rvprep::store::UniqueImage;

namespace {

// Follows nodata values from the bands to corrected statistics. rvSetBandNodataOfRvx records a
// value on a band, nodata_rule gathers those of the chosen bands, nodata_flags and count_nodata
// match cells against the rule, and remove_nodata takes the matched cells out of a finished
// histogram or census. The rule is built from what the bands hold at that moment, so the values
// are set first and the rule is built again after a change. Images come from make, which hands
// them over in an owning UniqueImage, and plain_count is the cell-by-cell reference for the
// library's counts.
UniqueImage make(long type, long lines, long cells, long bands, long info) {
    rvx* raw = nullptr;
    EXPECT_EQ(rvCreateNewRvxFileForReadWrite(nullptr, &raw, type, lines, cells, bands, info), RVX_OK);
    return UniqueImage(raw, Closer{true});
}

// Counts the cells of a rectangle, right and bottom exclusive, whose value matches in every band
// of the rule. NaN needs its own test because it never equals itself. An empty rule starts all at
// false, so it counts nothing instead of everything.
long long plain_count(rvx* img, const host::NodataRule& rule, long l, long t, long r, long b) {
    long long n = 0;
    for (long y = t; y < b; ++y)
        for (long x = l; x < r; ++x) {
            bool all = !rule.empty();
            for (size_t k = 0; k < rule.bands.size(); ++k) {
                const double v = rvGetCell(img, 0, rule.bands[k], y, x);
                all = all && (std::isnan(rule.values[k]) ? std::isnan(v) : v == rule.values[k]);
            }
            n += all;
        }
    return n;
}

}  // namespace

TEST(Nodata, AValueMatchesAsTheBandStoresIt) {
    struct Case {
        long type;
        double stored, nodata;
        bool match;
    } cases[] = {
        {5, -3.4e38, -3.4e38, true},   // a Float32 cell holds the value rounded to float
        {5, 0.1, 0.1, true},
        {6, 0.1, static_cast<float>(0.1), false},  // a Float64 cell is not rounded
        {6, std::nan(""), std::nan(""), true},
        {5, std::nan(""), std::nan(""), true},
        {5, 1.0, std::nan(""), false},
        {1, 2050, 2050.5, false},  // an Int16 band cannot hold 2050.5
        {1, -32768, -32768, true},
        {0, 300, 300, false},      // saturated to 255, which is not 300
        {0, 255, 255, true},
        {3, 65535, 65535, true},
        {4, -2147483648.0, -2147483648.0, true},
    };
    for (const Case& c : cases) {
        // Only the middle of the three cells is written; the outer two are expected to stay
        // unmatched, since the count below covers the whole row and must be 0 or 1. A new case
        // with nodata 0 could match those neighbours as well and upset the count.
        UniqueImage img = make(c.type, 1, 3, 1, 5);
        rvSetCell(img.get(), 0, 0, 0, 1, c.stored);
        // The store's writes turn NaN into 0; files read straight into the
        // cells keep it.
        unsigned char* cell = rvprep::store::row(img.get(), 0, 0) + rvCellTypeBytes(c.type);
        // The NaN is copied at the cell's own width, as a 4-byte float for type 5 and as an 8-byte
        // double otherwise; cell already points one cell into the row, at column 1.
        if (std::isnan(c.stored) && c.type == 5) {
            const float f = std::nanf("");
            std::memcpy(cell, &f, sizeof f);
        } else if (std::isnan(c.stored)) {
            std::memcpy(cell, &c.stored, sizeof c.stored);
        }
        rvSetBandNodataOfRvx(img.get(), 0, 1, c.nodata);
        const host::NodataRule rule = host::nodata_rule(img.get(), {0});
        // A value the band cannot hold still has to give a rule: 2050.5 on type 1 must show up as
        // no matching cell, not as no nodata value at all.
        ASSERT_FALSE(rule.empty());
        unsigned char flags[3];
        host::nodata_flags(img.get(), rule, 0, 0, 3, flags);
        EXPECT_EQ(flags[1], c.match) << "type " << c.type << " stored " << c.stored << " nodata " << c.nodata;
        EXPECT_EQ(host::count_nodata(img.get(), rule).nodata, c.match ? 1 : 0);
    }
}

TEST(Nodata, AColourIsNodataWhenEveryBandHoldsItsValue) {
    UniqueImage img = make(0, 1, 4, 3, RVX_BANDS_RGB);
    // Cells 0 and 3 are 0 in all three bands and make the count of 2. Cells 1 and 2 hold 0 in some
    // bands only, so the rectangle over just those two must find none among its 2 cells.
    const unsigned char cells[4][3] = {{0, 0, 0}, {0, 5, 0}, {7, 0, 9}, {0, 0, 0}};
    for (long x = 0; x < 4; ++x)
        for (long b = 0; b < 3; ++b) rvSetCell(img.get(), 0, b, 0, x, cells[x][b]);
    for (long b = 0; b < 3; ++b) rvSetBandNodataOfRvx(img.get(), b, 1, 0);
    const host::NodataRule rule = host::nodata_rule(img.get(), {0, 1, 2});
    EXPECT_EQ(host::count_nodata(img.get(), rule).nodata, 2);
    CLRect middle;
    middle.SetRect(1, 0, 3, 1);
    EXPECT_EQ(host::count_nodata(img.get(), rule, &middle).nodata, 0);
    EXPECT_EQ(host::count_nodata(img.get(), rule, &middle).cells, 2);
    // A band read without a nodata value: no cell is nodata.
    rvSetBandNodataOfRvx(img.get(), 2, 0, 0);
    // One band without a value empties the rule for the whole set, while bands 0 and 1 alone still
    // give one.
    EXPECT_TRUE(host::nodata_rule(img.get(), {0, 1, 2}).empty());
    EXPECT_FALSE(host::nodata_rule(img.get(), {0, 1}).empty());
}

TEST(Nodata, StripsAddUpToTheWholeAndToAPlainCount) {
    std::mt19937 rng(7);
    for (long type : {0L, 1L, 5L, 6L})
        for (long cells : {1L, 2L, 3L, 37L}) {
            UniqueImage img = make(type, 23, cells, 2, RVX_BANDS_MULTI);
            // Values are 0, 1 or 2 and the rule wants 1 in band 0 together with 2 in band 1, so
            // about one cell in nine matches and many match in one band only.
            for (long b = 0; b < 2; ++b)
                for (long y = 0; y < 23; ++y)
                    for (long x = 0; x < cells; ++x) rvSetCell(img.get(), 0, b, y, x, double(rng() % 3));
            rvSetBandNodataOfRvx(img.get(), 0, 1, 1);
            rvSetBandNodataOfRvx(img.get(), 1, 1, 2);
            const host::NodataRule rule = host::nodata_rule(img.get(), {0, 1});
            const host::NodataCount whole = host::count_nodata(img.get(), rule);
            EXPECT_EQ(whole.nodata, plain_count(img.get(), rule, 0, 0, cells, 23));
            EXPECT_EQ(whole.cells, 23 * cells);
            for (long strip : {1L, 7L}) {
                host::NodataCount sum;
                for (long y = 0; y < 23; y += strip) {
                    CLRect r;
                    // The last strip is cut at the image's end: strips of 7 over 23 lines have 7,
                    // 7, 7 and 2 lines.
                    r.SetRect(0, y, cells, std::min(y + strip, 23L));
                    sum += host::count_nodata(img.get(), rule, &r);
                }
                EXPECT_EQ(sum.nodata, whole.nodata);
                EXPECT_EQ(sum.cells, whole.cells);
            }
            CLRect inner;
            // Leaves out the last column, so that a row of the rectangle is shorter than a row of
            // the image; at a width of 1 the max keeps the one column instead of an empty
            // rectangle.
            inner.SetRect(0, 3, std::max(cells - 1, 1L), 20);
            EXPECT_EQ(host::count_nodata(img.get(), rule, &inner).nodata,
                      plain_count(img.get(), rule, 0, 3, std::max(cells - 1, 1L), 20));
        }
}

// The statistic with the nodata cells taken out equals the statistic of the
// same image whose nodata cells were background all along (then skipped by
// the library itself), but for the background count.
TEST(Nodata, TakenOutOfAStatisticAsIfNeverCounted) {
    std::mt19937 rng(11);
    const long lines = 19, cells = 23;
    for (const bool colour : {false, true}) {
        const long type = colour ? 0 : 1;
        UniqueImage img = make(type, lines, cells, 3, colour ? RVX_BANDS_RGB : RVX_BANDS_MULTI);
        UniqueImage skipped = make(type, lines, cells, 3, colour ? RVX_BANDS_RGB : RVX_BANDS_MULTI);
        long long nodata = 0;
        for (long y = 0; y < lines; ++y)
            for (long x = 0; x < cells; ++x) {
                const bool hole = rng() % 4 == 0;
                nodata += hole;
                for (long b = 0; b < 3; ++b) {
                    // Real cells start at 1, up to 250 in colour and 600 in gray, so none can be
                    // mistaken for a hole, which is 0 or -9999.
                    const double v = hole ? (colour ? 0 : -9999) : double(rng() % (colour ? 250 : 600)) + 1;
                    rvSetCell(img.get(), 0, b, y, x, v);
                    // In this image 255 is kept for the holes. A real gray value of 255 is
                    // therefore moved to 254, and the same is done in img below, so that both
                    // images hold the same real values.
                    rvSetCell(skipped.get(), 0, b, y, x, hole ? 255 : v == 255 ? 254 : v);
                    if (v == 255) rvSetCell(img.get(), 0, b, y, x, 254);
                }
            }
        for (long b = 0; b < 3; ++b) rvSetBandNodataOfRvx(img.get(), b, 1, colour ? 0 : -9999);
        // The gray statistic reads band 0 alone, so its rule must name only that band.
        const host::NodataRule rule = host::nodata_rule(img.get(), colour ? std::vector<long>{0, 1, 2} : std::vector<long>{0});
        ASSERT_EQ(host::count_nodata(img.get(), rule).nodata, nodata);
        const int n = colour ? 3 : 1;
        const CLR_SPACE space = colour ? CLR_HSV : CLR_GRAY;
        // The gray range starts at -10000 so that the holes really are counted before they are
        // taken out: with width 1, -9999 falls in bin 1. A range starting at 0 would drop them and
        // leave nothing to remove.
        double ranges[6] = {-10000, 700, 0, 1, 0, 255}, widths[3] = {1, 0.01, 1};
        if (colour) ranges[0] = 0, ranges[1] = 360;
        tagCLR_HISTOGRAM a[3] = {}, b[3] = {};
        ASSERT_TRUE(_rvResetClrHisto(a, space, ranges, widths, nullptr, nullptr, n));
        ASSERT_TRUE(_rvResetClrHisto(b, space, ranges, widths, nullptr, nullptr, n));
        long bands[3] = {0, 1, 2};
        if (colour) {
            ASSERT_TRUE(_rvStatClrxHistoInRect(img.get(), space, a, bands, 0, nullptr));
            ASSERT_TRUE(_rvStatClrxHistoInRect(skipped.get(), space, b, bands, 0, nullptr));
        } else {
            ASSERT_TRUE(_rvStatGrayHistoInRect(img.get(), 0, 0, a, nullptr));
            ASSERT_TRUE(_rvStatGrayHistoInRect(skipped.get(), 0, 0, b, nullptr));
        }
        // Runs on the finished statistic, with the count of holes made while filling. Besides the
        // bins it has to correct lowBin, highBin and peakCount, which the removed cells may have
        // set.
        ASSERT_TRUE(host::remove_nodata(a, n, img.get(), rule, space, nodata));
        for (int k = 0; k < n; ++k) {
            // Stops on unequal bin counts, because the loop below indexes both records by the size
            // of a.
            ASSERT_EQ(a[k].bins, b[k].bins);
            for (int i = 0; i < a[k].bins; ++i) ASSERT_EQ(a[k].counts[i], b[k].counts[i]) << "bin " << i;
            EXPECT_EQ(a[k].lowBin, b[k].lowBin);
            EXPECT_EQ(a[k].highBin, b[k].highBin);
            EXPECT_EQ(a[k].peakCount, b[k].peakCount);
            // The holes were background in skipped but ordinary values in img, so the two
            // background counts differ by exactly that number.
            EXPECT_EQ(a[k].backCells, b[k].backCells - nodata);
        }
        _rvFreeClrHisto(a, n);
        _rvFreeClrHisto(b, n);
    }
}

TEST(Nodata, TakenOutOfACensus) {
    UniqueImage img = make(0, 2, 3, 1, RVX_BANDS_LUT);
    // The census before removal is one cell of 2, three of 4 and two of 9. Taking out 4 has to
    // close the gap in the list, leaving 2 and 9, and lower the peak from 3 to 2.
    const double cells[6] = {4, 4, 9, 4, 2, 9};
    for (long i = 0; i < 6; ++i) rvSetCell(img.get(), 0, 0, i / 3, i % 3, cells[i]);
    rvSetBandNodataOfRvx(img.get(), 0, 1, 4);
    const host::NodataRule rule = host::nodata_rule(img.get(), {0});
    tagRVXCLRSINFO c{};
    ASSERT_TRUE(_rvStatColorInfo(img.get(), 0, &c, nullptr));
    ASSERT_EQ(c.colorCount, 3);
    host::remove_nodata(c, rule, host::count_nodata(img.get(), rule).nodata);
    ASSERT_EQ(c.colorCount, 2);
    EXPECT_EQ(c.colorIndex[0], 2);
    EXPECT_EQ(c.colorCells[0], 1u);
    EXPECT_EQ(c.colorIndex[1], 9);
    EXPECT_EQ(c.colorCells[1], 2u);
    EXPECT_EQ(c.peakCount, 2u);
    _rvFreeClrsInfo(&c);
}
