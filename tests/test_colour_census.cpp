// The colour census: occurring entries ascending with their counts, the odd
// area, the refusal of images without a table, stops, out-of-table cells,
// and the byte fast path against a plain walk.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "histogram_fixtures.h"
#include "test_doubles.h"

using hist_test::band;
using hist_test::Image;
using hist_test::make_image;
using rvprep::testing::RecordingProgress;
using rvprep::testing::ScopedHooks;

namespace {

// Owns one census record and releases its arrays at the end of the test. The record starts zeroed,
// so the destructor finds null pointers and not stray ones when a census returns before storing
// its arrays. index() and cells() copy colorCount entries out, so they give empty vectors after a
// release.
struct Census {
    tagRVXCLRSINFO info = {};
    ~Census() { _rvFreeClrsInfo(&info); }
    std::vector<int32_t> index() const { return {info.colorIndex, info.colorIndex + info.colorCount}; }
    std::vector<uint32_t> cells() const { return {info.colorCells, info.colorCells + info.colorCount}; }
};

// 5 x 7 cells: index 7 five times, 0 ten times, 5 twenty times.
Image example() {
    Image img = make_image(5, 7, 1, RVX_BANDS_LUT);
    for (long i = 0; i < 35; ++i) rvSetCell(img.get(), 0, 0, i / 7, i % 7, i < 5 ? 7 : i < 15 ? 0 : 5);
    return img;
}

TEST(ColourCensus, KeepsTheOccurringEntriesAscending) {
    Image img = example();
    Census c;
    ASSERT_EQ(_rvStatColorInfo(img.get(), 0, &c.info, nullptr), 1);
    EXPECT_EQ(c.info.colorCount, 3);
    EXPECT_EQ(c.index(), (std::vector<int32_t>{0, 5, 7}));
    EXPECT_EQ(c.cells(), (std::vector<uint32_t>{10, 20, 5}));
    EXPECT_EQ(c.info.peakCount, 20u);
    EXPECT_EQ(c.info.lutSize, 256);
    // The area is (lines - 1) * (cells - 1) = 24, not the 35 cells that the counts add up to.
    EXPECT_EQ(c.info.area, (5 - 1) * (7 - 1));
    unsigned char *r, *g, *b;
    rvGetColorLut(img.get(), &r, &g, &b);
    // Equal addresses show that the record points at the image's own table and holds no copy of
    // it.
    EXPECT_EQ(c.info.lutRed, r);
    EXPECT_EQ(c.info.lutGreen, g);
    EXPECT_EQ(c.info.lutBlue, b);
}

TEST(ColourCensus, AreaAndProgressOfTenByTwenty) {
    Image img = make_image(10, 20, 1, RVX_BANDS_LUT);
    Census c;
    RecordingProgress progress;
    // The hooks are declared after the recorder, so they are destroyed first and never outlive it.
    ScopedHooks hooks(&progress);
    ASSERT_EQ(_rvStatColorInfo(img.get(), 0, &c.info, nullptr), 1);
    EXPECT_EQ(c.info.area, 171);
    EXPECT_EQ(c.cells(), (std::vector<uint32_t>{200}));
    EXPECT_EQ(progress.calls[1], "SetMainProgressName 颜色种类统计");
    // The range is the number of lines, and the ten StepIt calls below match it, one for each
    // line.
    EXPECT_EQ(progress.calls[3], "SetRange 0 10");
    EXPECT_EQ(progress.count("StepIt"), 10);
    EXPECT_TRUE(progress.ended());
}

TEST(ColourCensus, CellValuesAreTruncatedAndOutOfTableCellsDropped) {
    // 32-bit float cells keep fractions and values beyond the 256 entries.
    Image img = band(2, 4, {3.9, 3.0, -0.5, -1.0, 256.0, 255.99, 1e9, -7}, RVX_BANDS_LUT, 5);
    Census c;
    ASSERT_EQ(_rvStatColorInfo(img.get(), 0, &c.info, nullptr), 1);
    // Truncation goes towards zero: 3.9 and 3.0 share index 3, -0.5 counts as 0 and 255.99 as 255.
    // The other four cells fall outside 0..255, so the counts add up to 4 of 8.
    EXPECT_EQ(c.index(), (std::vector<int32_t>{0, 3, 255}));
    EXPECT_EQ(c.cells(), (std::vector<uint32_t>{1, 2, 1}));
}

TEST(ColourCensus, SixteenBitImagesHaveTheLargeTable) {
    Image img = band(1, 3, {40000, 2, 40000}, RVX_BANDS_LUT, 3);
    Census c;
    ASSERT_EQ(_rvStatColorInfo(img.get(), 0, &c.info, nullptr), 1);
    EXPECT_EQ(c.info.lutSize, 65536);
    // Index 40000 would be dropped with 256 entries.
    EXPECT_EQ(c.index(), (std::vector<int32_t>{2, 40000}));
    EXPECT_EQ(c.info.peakCount, 2u);
}

TEST(ColourCensus, EmptyRectangleGivesZeroLengthArrays) {
    Image img = example();
    Census c;
    // Left and right are both 3, so the rectangle is 0 cells wide and 3 lines high. The census
    // still succeeds.
    CLRect empty(3, 2, 3, 5);
    ASSERT_EQ(_rvStatColorInfo(img.get(), 0, &c.info, &empty), 1);
    EXPECT_EQ(c.info.colorCount, 0);
    EXPECT_EQ(c.info.peakCount, 0u);
    EXPECT_NE(c.info.colorIndex, nullptr);
    EXPECT_NE(c.info.colorCells, nullptr);
    // The same formula gives 2 * -1 = -2 here, so the area has to be held as a signed number.
    EXPECT_EQ(c.info.area, (3 - 1) * (0 - 1));
}

TEST(ColourCensus, ImagesWithoutATableAreRefusedUntouched) {
    for (long info : {0L, 1L, 2L, 3L, 5L}) {
        SCOPED_TRACE(info);
        Image img = make_image(2, 2, info == 2 ? 3 : 1, info);
        tagRVXCLRSINFO rec;
        // The fill pattern makes a stray write visible. A plain record is used because the
        // destructor of Census would try to free the patterned pointers.
        std::memset(&rec, 0x5A, sizeof rec);
        tagRVXCLRSINFO before = rec;
        RecordingProgress progress;
        ScopedHooks hooks(&progress);
        EXPECT_EQ(_rvStatColorInfo(img.get(), 0, &rec, nullptr), 0);
        EXPECT_EQ(std::memcmp(&rec, &before, sizeof rec), 0);
        // The refusal comes before the first progress call.
        EXPECT_TRUE(progress.calls.empty());
    }
}

TEST(ColourCensus, StopStoresTheTableOnly) {
    Image img = example();
    tagRVXCLRSINFO rec;
    std::memset(&rec, 0x5A, sizeof rec);
    tagRVXCLRSINFO before = rec;
    RecordingProgress progress(2);
    ScopedHooks hooks(&progress);
    EXPECT_EQ(_rvStatColorInfo(img.get(), 0, &rec, nullptr), 0);
    EXPECT_FALSE(progress.ended());
    unsigned char *r, *g, *b;
    rvGetColorLut(img.get(), &r, &g, &b);
    EXPECT_EQ(rec.lutRed, r);
    EXPECT_EQ(rec.lutBlue, b);
    // With the three table pointers carried over, the comparison proves that every other field
    // kept its old bytes. After a stop the array pointers are therefore whatever the caller had in
    // them, and only a record zeroed beforehand can be released.
    before.lutRed = rec.lutRed, before.lutGreen = rec.lutGreen, before.lutBlue = rec.lutBlue;
    EXPECT_EQ(std::memcmp(&rec, &before, sizeof rec), 0);
}

TEST(ColourCensus, ReleaseEmptiesTheRecord) {
    Image img = example();
    tagRVXCLRSINFO rec = {};
    ASSERT_EQ(_rvStatColorInfo(img.get(), 0, &rec, nullptr), 1);
    _rvFreeClrsInfo(&rec);
    EXPECT_EQ(rec.colorIndex, nullptr);
    EXPECT_EQ(rec.colorCells, nullptr);
    EXPECT_EQ(rec.colorCount, 0);
    // Release clears the arrays and their count but leaves the table size.
    EXPECT_EQ(rec.lutSize, 256);
    // Releasing an emptied record again, or passing null, is accepted.
    _rvFreeClrsInfo(&rec);
    _rvFreeClrsInfo(nullptr);
}

TEST(ColourCensus, MatchesAPlainWalkOnRandomImages) {
    std::mt19937 rng(21);
    const long shapes[][2] = {{1, 1}, {1, 2}, {3, 1}, {2, 3}, {5, 7}, {9, 601}, {17, 31}};
    for (int round = 0; round < 60; ++round) {
        const long lines = shapes[round % 7][0], cells = shapes[round % 7][1];
        // Rounds 3, 7, 11 and so on use three bands and count a randomly chosen one.
        const long cellType = round % 4 == 3 ? 2 : 0;
        const long bandNo = cellType == 2 ? static_cast<long>(rng() % 3) : 0;
        SCOPED_TRACE(testing::Message() << "round " << round);
        Image img = make_image(lines, cells, 1, RVX_BANDS_LUT, cellType);
        // Even rounds draw from five values 51 apart (0, 51, 102, 153, 204), so entries repeat and
        // gaps must be skipped; odd rounds draw from all 256.
        const unsigned spread = round % 2 ? 256 : 5;
        for (long b = 0; b < (cellType == 2 ? 3 : 1); ++b)
            for (long y = 0; y < lines; ++y)
                for (long x = 0; x < cells; ++x) rvSetCell(img.get(), 0, b, y, x, (rng() % spread) * (256 / spread));
        // Draws 0..n inclusive, so an edge can lie on the image border. Left may exceed right, or
        // top bottom; the plain walk then counts nothing.
        auto pick = [&](long n) { return static_cast<long>(rng() % static_cast<unsigned>(n + 1)); };
        CLRect r(pick(cells), pick(lines), pick(cells), pick(lines));
        // In round 0 the image is 1 x 1 and the rectangle 2 cells by 3 lines, so five of the six
        // cells counted lie outside and go to index 0.
        if (round % 5 == 0) r = CLRect(0, 0, cells + 1, lines + 2);  // beyond: cells read 0
        // The map iterates in key order, which gives the ascending order expected of the census.
        std::map<int32_t, uint32_t> expected;
        for (long y = r.top; y < r.bottom; ++y)
            for (long x = r.left; x < r.right; ++x) ++expected[static_cast<int32_t>(rvGetCell(img.get(), 0, bandNo, y, x))];
        Census c;
        CLRect rect = r;
        ASSERT_EQ(_rvStatColorInfo(img.get(), bandNo, &c.info, &rect), 1);
        std::vector<int32_t> index;
        std::vector<uint32_t> counts;
        uint32_t peak = 0;
        for (auto [i, n] : expected) {
            index.push_back(i);
            counts.push_back(n);
            peak = std::max(peak, n);
        }
        EXPECT_EQ(c.index(), index);
        EXPECT_EQ(c.cells(), counts);
        EXPECT_EQ(c.info.peakCount, peak);
    }
}

}  // namespace
