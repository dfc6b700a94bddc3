// Histogram statistics: the background test, the colour statistic, the band
// statistic and the 256-counter array form: areas, background rules,
// progress, stops, refusals, and every fast path against a plain walk.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "histogram/record.h"
#include "histogram/rows.h"
#include "histogram_fixtures.h"
#include "progress_record.h"
#include "test_doubles.h"
#include "test_support.h"

using hist_test::band;
using hist_test::Channel;
using hist_test::count_plain;
using hist_test::count_plain_colour;
using hist_test::Image;
using hist_test::kRanges;
using hist_test::make_image;
using hist_test::Records;
using hist_test::Rgb;
using hist_test::rgb_image;
using rvprep::testing::RecordingProgress;
using rvprep::testing::ScopedHooks;
using rvprep::testing::ScriptedMessageBox;

namespace {

// Component k of a cell comes from band k, which fits the three-band images built by rgb_image.
long kRgbBands[] = {0, 1, 2};

// --- background test ------------------------------------------------------

TEST(IsBackGround, NullMeansWhiteOnly) {
    EXPECT_EQ(_rvIsBackGround(255, 255, 255, nullptr), 1);
    EXPECT_EQ(_rvIsBackGround(255, 255, 254, nullptr), 0);
    EXPECT_EQ(_rvIsBackGround(254, 255, 255, nullptr), 0);
    EXPECT_EQ(_rvIsBackGround(0, 0, 0, nullptr), 0);
}

TEST(IsBackGround, ComparesTheLowBytesExactly) {
    int back[] = {10, 20, 30};
    EXPECT_EQ(_rvIsBackGround(10, 20, 30, back), 1);
    EXPECT_EQ(_rvIsBackGround(10, 20, 31, back), 0);
    EXPECT_EQ(_rvIsBackGround(11, 20, 30, back), 0);
    // Only the low byte of each component matters: 256 + 10 leaves 10, 512 + 20 leaves 20, and
    // -226 is 30 modulo 256.
    int high[] = {256 + 10, 512 + 20, -256 + 30};
    EXPECT_EQ(_rvIsBackGround(10, 20, 30, high), 1);
}

// --- colour statistic -----------------------------------------------------

TEST(ColourStatistic, CountsEachChannelAndSkipsWhite) {
    // R G B over 0..255: channel k of every non-white cell is its component.
    const Rgb W{255, 255, 255}, A{10, 20, 30}, B{10, 200, 30};
    // Two lines of three cells hold A three times, B once and white twice. A and B differ only in
    // green, so red 10 and blue 30 reach 4 while green splits into 3 and 1.
    Image img = rgb_image(2, 3, {A, W, B, A, W, A});
    Records r(CLR_RGB, {0, 255, 0, 255, 0, 255}, {1, 1, 1});
    ASSERT_EQ(_rvStatClrxHistoInRect(img.get(), CLR_RGB, r.h, kRgbBands, 0, nullptr), 1);
    EXPECT_EQ(r[0].counts[10], 4u);
    EXPECT_EQ(r[1].counts[20], 3u);
    EXPECT_EQ(r[1].counts[200], 1u);
    EXPECT_EQ(r[2].counts[30], 4u);
    EXPECT_EQ(r[0].counts[255], 0u);
    EXPECT_EQ(r[1].lowBin, 20);
    EXPECT_EQ(r[1].highBin, 200);
    EXPECT_EQ(r[0].peakCount, 4u);
    EXPECT_EQ(r[1].peakCount, 3u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(r[k].backCells, 2);
        // The stored area is lines less one times cells less one, here 2, and not the 6 cells
        // walked or the 4 counted.
        EXPECT_EQ(r[k].area, (2 - 1) * (3 - 1));
    }
}

TEST(ColourStatistic, ConvertsIntoTheGivenSpace) {
    // Pure red, green and blue have HSV hues 0, 120, 240, S 1 and V 255.
    Image img = rgb_image(1, 4, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 255, 0}});
    // Saturation 1 with width 0.25 falls in bin 4, the last of five. Green appears twice, so hue
    // 120 counts 2.
    Records r(CLR_RGB, {0, 360, 0, 1, 0, 255}, {1, 0.25, 1});  // clrSpace is not consulted
    ASSERT_EQ(_rvStatClrxHistoInRect(img.get(), CLR_HSV, r.h, kRgbBands, 0, nullptr), 1);
    EXPECT_EQ(r[0].counts[0], 1u);
    EXPECT_EQ(r[0].counts[120], 2u);
    EXPECT_EQ(r[0].counts[240], 1u);
    EXPECT_EQ(r[1].counts[4], 4u);
    EXPECT_EQ(r[2].counts[255], 4u);
    EXPECT_EQ(r[0].area, 0);  // one line: (1 - 1) x (4 - 1)
}

TEST(ColourStatistic, ReadsColourTableImagesAndHonoursACustomBackground) {
    // The cells are indices into the colour table, so the statistic has to look up each index
    // before it tests the background or chooses a bin.
    Image img = band(2, 2, {0, 1, 1, 2}, RVX_BANDS_LUT);
    unsigned char *lr, *lg, *lb;
    rvGetColorLut(img.get(), &lr, &lg, &lb);
    lr[1] = 100, lg[1] = 50, lb[1] = 25;  // entry 0 stays black, entry 2 too
    lr[2] = 7, lg[2] = 8, lb[2] = 9;
    int back[] = {7, 8, 9};
    Records r(CLR_RGB, {0, 255, 0, 255, 0, 255}, {1, 1, 1}, back);
    // The image has one plane, so all three entries name band 0; the three components come from
    // the table and not from separate bands.
    long bands[] = {0, 0, 0};
    ASSERT_EQ(_rvStatClrxHistoInRect(img.get(), CLR_RGB, r.h, bands, 0, nullptr), 1);
    EXPECT_EQ(r[0].counts[100], 2u);
    EXPECT_EQ(r[0].counts[0], 1u);
    EXPECT_EQ(r[0].counts[7], 0u);
    EXPECT_EQ(r[0].backCells, 1);
}

TEST(ColourStatistic, AreaIsOneLessEachWayAndProgressStepsPerLine) {
    Image img = rgb_image(10, 20, std::vector<Rgb>(200, Rgb{1, 2, 3}));
    Records r(CLR_RGB, {0, 255, 0, 255, 0, 255}, {1, 1, 1});
    RecordingProgress progress;
    ScopedHooks hooks(&progress);
    ASSERT_EQ(_rvStatClrxHistoInRect(img.get(), CLR_RGB, r.h, kRgbBands, 0, nullptr), 1);
    EXPECT_EQ(r[0].area, 171);
    EXPECT_EQ(r[0].counts[1], 200u);
    rvprep::testing::expect_one_pass(progress, "直方图统计...", 10);
}

TEST(ColourStatistic, AreaOfEmptyAndThinRectangles) {
    struct Case {
        CLRect rect;
        int area;
        uint32_t counted;
    };
    // The area formula is applied even when no cell is read. An empty rectangle gives (0 - 1) x (0
    // - 1) = 1, two lines of no cells give 1 x -1 = -1, and no lines of three cells give -1 x 2 =
    // -2. Callers cannot take the area as a cell count.
    const Case cases[] = {
        {CLRect(0, 0, 0, 0), 1, 0}, {CLRect(2, 1, 2, 3), -1, 0}, {CLRect(1, 2, 4, 2), -2, 0},
        {CLRect(0, 0, 5, 1), 0, 5},  // one line of five cells
    };
    Image img = rgb_image(3, 5, std::vector<Rgb>(15, Rgb{1, 2, 3}));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rect.left << "," << c.rect.top << "," << c.rect.right << ","
                                        << c.rect.bottom);
        Records r(CLR_RGB, {0, 255, 0, 255, 0, 255}, {1, 1, 1});
        CLRect rect = c.rect;
        ASSERT_EQ(_rvStatClrxHistoInRect(img.get(), CLR_RGB, r.h, kRgbBands, 0, &rect), 1);
        EXPECT_EQ(r[0].counts[1], c.counted);
        EXPECT_EQ(r[0].lowBin, c.counted ? 1 : 32767);
        EXPECT_EQ(r[0].highBin, c.counted ? 1 : -32768);
        EXPECT_EQ(r[0].area, c.area);
    }
}

TEST(ColourStatistic, SecondStatisticDoublesCountersButNotTheBackground) {
    // The statistic adds to the counters already there, so a second run doubles them and the peak
    // goes from 3 to 6. The background count is stored afresh each time and stays 2. Callers who
    // want a new histogram must set the records up again.
    Image img = rgb_image(2, 3, {{1, 2, 3}, {255, 255, 255}, {1, 2, 3}, {4, 5, 6}, {1, 2, 3}, {255, 255, 255}});
    Records r(CLR_RGB, {0, 255, 0, 255, 0, 255}, {1, 1, 1});
    ASSERT_EQ(_rvStatClrxHistoInRect(img.get(), CLR_RGB, r.h, kRgbBands, 0, nullptr), 1);
    const std::vector<uint32_t> once = r.counts(0);
    EXPECT_EQ(r[0].peakCount, 3u);
    ASSERT_EQ(_rvStatClrxHistoInRect(img.get(), CLR_RGB, r.h, kRgbBands, 0, nullptr), 1);
    for (size_t i = 0; i < once.size(); ++i) EXPECT_EQ(r[0].counts[i], 2 * once[i]);
    EXPECT_EQ(r[0].peakCount, 6u);
    EXPECT_EQ(r[0].backCells, 2);
}

TEST(ColourStatistic, StopReleasesTheBinsOfAllThreeRecords) {
    Image img = rgb_image(4, 3, std::vector<Rgb>(12, Rgb{1, 2, 3}));
    Records r(CLR_RGB, {0, 255, 0, 255, 0, 255}, {1, 1, 1});
    // The recorder asks for a stop at its second step, so two of the four lines are counted. The
    // partial result is then thrown away: all three records lose their bins, and the progress is
    // not ended.
    RecordingProgress progress(2);
    ScopedHooks hooks(&progress);
    EXPECT_EQ(_rvStatClrxHistoInRect(img.get(), CLR_RGB, r.h, kRgbBands, 0, nullptr), 0);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(r[k].counts, nullptr);
    EXPECT_EQ(progress.count("StepIt"), 2);
    EXPECT_FALSE(progress.ended());
    // The drawing of such a record is the no-data text.
    DrawingContext dc;
    CRect area(0, 0, 100, 100);
    _rvDrawHistogramInRng(&area, &r[0], &dc, 1, nullptr);
    ASSERT_EQ(dc.calls.size(), 2u);
    EXPECT_EQ(dc.calls[0].text, "没有可显示的直方图数据,");
}

TEST(ColourStatistic, FirstRecordWithoutBinsReturnsAtTheFirstCell) {
    Image img = rgb_image(2, 2, std::vector<Rgb>(4, Rgb{1, 2, 3}));
    Records r(CLR_RGB, {0, 255, 0, 255, 0, 255}, {1, 1, 1});
    // Only record 0 loses its bins. The statistic notices this when it reaches a cell, after the
    // progress has started, so it returns 0 with no step made and the progress left open.
    _rvFreeClrHisto(r.h, 1);
    RecordingProgress progress;
    ScopedHooks hooks(&progress);
    EXPECT_EQ(_rvStatClrxHistoInRect(img.get(), CLR_RGB, r.h, kRgbBands, 0, nullptr), 0);
    EXPECT_EQ(r[1].counts[2], 0u);
    EXPECT_EQ(progress.count("StartProgress"), 1);
    EXPECT_EQ(progress.count("StepIt"), 0);
    EXPECT_FALSE(progress.ended());
    // An empty rectangle reads no cell, so it finishes.
    CLRect empty(0, 0, 0, 2);
    EXPECT_EQ(_rvStatClrxHistoInRect(img.get(), CLR_RGB, r.h, kRgbBands, 0, &empty), 1);
}

TEST(ColourStatistic, LaterRecordsWithoutBinsArePassedOver) {
    Image img = rgb_image(1, 2, {{1, 2, 3}, {1, 2, 3}});
    Records r(CLR_RGB, {0, 255, 0, 255, 0, 255}, {1, 1, 1});
    // This frees records 1 and 2 and leaves record 0. Missing bins stop the statistic only in the
    // first record; in later ones they merely leave that channel uncounted.
    _rvFreeClrHisto(&r.h[1], 2);
    ASSERT_EQ(_rvStatClrxHistoInRect(img.get(), CLR_RGB, r.h, kRgbBands, 0, nullptr), 1);
    EXPECT_EQ(r[0].counts[1], 2u);
    EXPECT_EQ(r[1].highBin, -32768);
}

TEST(ColourStatistic, SpacesWithoutThreeChannelsAreRefusedBeforeAnything) {
    Image img = rgb_image(1, 1, {{1, 2, 3}});
    // The random comparison further down uses the spaces 0 to 9, so these values lie just outside
    // that span on both sides, plus one far away.
    for (int space : {-1, -2, 10, 1000}) {
        SCOPED_TRACE(space);
        Records r(CLR_RGB, {0, 255, 0, 255, 0, 255}, {1, 1, 1});
        RecordingProgress progress;
        ScopedHooks hooks(&progress);
        // The marker shows that a refusal comes before the records are touched: no progress call,
        // no counter and no new area.
        r[0].area = 77;
        EXPECT_EQ(_rvStatClrxHistoInRect(img.get(), static_cast<CLR_SPACE>(space), r.h, kRgbBands, 0, nullptr), 0);
        EXPECT_TRUE(progress.calls.empty());
        EXPECT_EQ(r[0].area, 77);
        EXPECT_EQ(r[0].counts[1], 0u);
    }
}

TEST(ColourStatistic, ImagesWithoutColourAreRefused) {
    // These band kinds give no colour to count, so the refusal must come before the progress
    // starts and must leave the bounds at their starting values.
    for (long info : {0L, 3L, 5L}) {
        SCOPED_TRACE(info);
        Image img = make_image(2, 2, 1, info);
        Records r(CLR_RGB, {0, 255, 0, 255, 0, 255}, {1, 1, 1});
        RecordingProgress progress;
        ScopedHooks hooks(&progress);
        EXPECT_EQ(_rvStatClrxHistoInRect(img.get(), CLR_RGB, r.h, kRgbBands, 0, nullptr), 0);
        EXPECT_TRUE(progress.calls.empty());
        EXPECT_EQ(r[0].highBin, -32768);
    }
}

TEST(ColourStatistic, CellsBeyondTheImageReadAsBlack) {
    Image img = rgb_image(1, 2, {{9, 9, 9}, {9, 9, 9}});
    Records r(CLR_RGB, {0, 255, 0, 255, 0, 255}, {1, 1, 1});
    // The rectangle covers 6 cells and the image supplies 2 of them. The other 4 read as black,
    // which is not the background here, and so raise counter 0.
    CLRect rect(0, 0, 3, 2);  // one column and one line beyond
    ASSERT_EQ(_rvStatClrxHistoInRect(img.get(), CLR_RGB, r.h, kRgbBands, 0, &rect), 1);
    EXPECT_EQ(r[0].counts[9], 2u);
    EXPECT_EQ(r[0].counts[0], 4u);
}

// --- band statistic -------------------------------------------------------

TEST(BandStatistic, IntegerPartOfTheValueDecidesBackground) {
    // 255.7 and 255.0 both have the integer part 255 and are skipped as background. 254.9 is not,
    // and is counted in bin 254. The area 4 includes the background cells.
    Image img = band(1, 4, {255.7, 254.9, 255.0, 3.5}, RVX_BANDS_MULTI, 6);
    Records r(CLR_GRAY, {0, 255}, {1});
    ASSERT_EQ(_rvStatGrayHistoInRect(img.get(), 0, 0, r.h, nullptr), 1);
    EXPECT_EQ(r[0].backCells, 2);
    EXPECT_EQ(r[0].counts[254], 1u);
    EXPECT_EQ(r[0].counts[3], 1u);
    EXPECT_EQ(r[0].area, 4);
}

TEST(BandStatistic, TheValueItselfChoosesTheBin) {
    // Width 0.5: 3.5 and 3.4 fall in different bins, which integer parts would not tell.
    Image img = band(1, 3, {3.5, 3.4, 0.2}, RVX_BANDS_MULTI, 5);
    // A background of -1 matches none of these cells, so all three must be counted. With bins of
    // 0.5, 3.5 / 0.5 = 7 and 3.4 / 0.5 = 6.8, which truncates to 6.
    int back[] = {-1};
    Records r(CLR_GRAY, {0, 10}, {0.5}, back);
    ASSERT_EQ(_rvStatGrayHistoInRect(img.get(), 0, 0, r.h, nullptr), 1);
    EXPECT_EQ(r[0].counts[7], 1u);
    EXPECT_EQ(r[0].counts[6], 1u);
    EXPECT_EQ(r[0].counts[0], 1u);  // 0.2: its integer part 0 is not the background -1
    EXPECT_EQ(r[0].backCells, 0);
}

TEST(BandStatistic, AreaIsTheFullProductAndEmptyRectanglesStoreZero) {
    Image img = make_image(10, 20, 1, RVX_BANDS_MULTI);
    {
        Records r(CLR_GRAY, {0, 255}, {1});
        RecordingProgress progress;
        ScopedHooks hooks(&progress);
        ASSERT_EQ(_rvStatGrayHistoInRect(img.get(), 0, 0, r.h, nullptr), 1);
        EXPECT_EQ(r[0].area, 200);
        EXPECT_EQ(r[0].counts[0], 200u);
        // The calls are checked by position, so the title must come second and the range fourth.
        // The range is the number of lines, 10, since this statistic steps once per line.
        EXPECT_EQ(progress.calls[1], "SetMainProgressName 统计灰度直方图");
        EXPECT_EQ(progress.calls[3], "SetRange 0 10");
        EXPECT_EQ(progress.count("StepIt"), 10);
        EXPECT_TRUE(progress.ended());
    }
    // The rectangles are empty in both directions, in width only and in height only. Here the area
    // is the plain product, so each gives 0, unlike the colour statistic with its 1, -1 and -2.
    for (CLRect rect : {CLRect(0, 0, 0, 0), CLRect(3, 2, 3, 9), CLRect(1, 4, 19, 4)}) {
        Records r(CLR_GRAY, {0, 255}, {1});
        ASSERT_EQ(_rvStatGrayHistoInRect(img.get(), 0, 0, r.h, &rect), 1);
        EXPECT_EQ(r[0].area, 0);
        EXPECT_EQ(r[0].lowBin, 32767);
        EXPECT_EQ(r[0].counts[0], 0u);
    }
}

TEST(BandStatistic, SecondStatisticDoublesCountersAndPeak) {
    // After two runs value 5 has been counted four times and value 6 twice, while the one cell of
    // 255 is stored as a background count of 1 both times.
    Image img = band(2, 2, {5, 5, 255, 6});
    Records r(CLR_GRAY, {0, 255}, {1});
    ASSERT_EQ(_rvStatGrayHistoInRect(img.get(), 0, 0, r.h, nullptr), 1);
    ASSERT_EQ(_rvStatGrayHistoInRect(img.get(), 0, 0, r.h, nullptr), 1);
    EXPECT_EQ(r[0].counts[5], 4u);
    EXPECT_EQ(r[0].counts[6], 2u);
    EXPECT_EQ(r[0].peakCount, 4u);
    EXPECT_EQ(r[0].backCells, 1);
}

TEST(BandStatistic, StopReleasesTheBins) {
    Image img = make_image(5, 5, 1, RVX_BANDS_MULTI);
    Records r(CLR_GRAY, {0, 255}, {1});
    RecordingProgress progress(1);
    ScopedHooks hooks(&progress);
    EXPECT_EQ(_rvStatGrayHistoInRect(img.get(), 0, 0, r.h, nullptr), 0);
    EXPECT_EQ(r[0].counts, nullptr);
    // A stop releases the bins but does not reset the bounds, so lowBin still shows the line of
    // zeros that was counted. Bounds alone do not tell that a record has data.
    EXPECT_EQ(r[0].lowBin, 0);  // the line counted before the stop
    EXPECT_FALSE(progress.ended());
}

TEST(BandStatistic, RecordWithoutBinsIsRefusedBeforeReading) {
    Image img = make_image(2, 2, 1, RVX_BANDS_MULTI);
    // A zeroed record has no bins. This statistic checks that before it starts the progress,
    // whereas the colour statistic starts the progress first and finds out at the first cell.
    tagCLR_HISTOGRAM h = {};
    h.area = 5;
    RecordingProgress progress;
    ScopedHooks hooks(&progress);
    EXPECT_EQ(_rvStatGrayHistoInRect(img.get(), 0, 0, &h, nullptr), 0);
    EXPECT_TRUE(progress.calls.empty());
    EXPECT_EQ(h.area, 5);
}

TEST(BandStatistic, LeadIndexIsHandedToTheStore) {
    // The store knows lead 0 only; another lead reads every cell as 0.
    Image img = band(1, 3, {7, 8, 9});
    Records r(CLR_GRAY, {0, 255}, {1});
    ASSERT_EQ(_rvStatGrayHistoInRect(img.get(), 1, 0, r.h, nullptr), 1);
    EXPECT_EQ(r[0].counts[0], 3u);
    EXPECT_EQ(r[0].counts[7], 0u);
}

// --- array form -----------------------------------------------------------

TEST(ArrayStatistic, CountsEveryValueAfterClearing) {
    Image img = band(2, 3, {0, 255, 7, 7, 255, 255});
    // The counters start at 9, so a call that only added would leave 10 in counter 0 and 9 in
    // counter 1.
    std::vector<uint32_t> counters(256, 9);
    ASSERT_EQ(_rvStatGrayHistogramInRect(img.get(), 0, counters.data(), nullptr), 1);
    EXPECT_EQ(counters[0], 1u);
    EXPECT_EQ(counters[7], 2u);
    EXPECT_EQ(counters[255], 3u);  // nothing is background here
    EXPECT_EQ(counters[1], 0u);
}

TEST(ArrayStatistic, StepsOncePerColumnWithTheBandInTheTitle) {
    // Ten lines of twenty cells tell the two directions apart: the range and the steps must be 20,
    // the columns, where the other statistics would give 10. The title must carry the band number
    // passed in.
    Image img = make_image(10, 20, 4, RVX_BANDS_MULTI);
    std::vector<uint32_t> counters(256);
    RecordingProgress progress;
    ScopedHooks hooks(&progress);
    ASSERT_EQ(_rvStatGrayHistogramInRect(img.get(), 3, counters.data(), nullptr), 1);
    EXPECT_EQ(progress.calls[1], "SetMainProgressName 统计选定区域第3波段的直方图");
    EXPECT_EQ(progress.calls[3], "SetRange 0 20");
    EXPECT_EQ(progress.count("StepIt"), 20);
    EXPECT_TRUE(progress.ended());
    EXPECT_EQ(counters[0], 200u);
}

TEST(ArrayStatistic, OtherCellTypesShowTheMessageAndLeaveTheCounters) {
    for (long type : {1L, 2L, 3L, 5L, 6L}) {
        SCOPED_TRACE(type);
        Image img = make_image(2, 2, 1, RVX_BANDS_MULTI, type);
        // The 7s show that an unsupported cell type is refused before the counters are cleared, so
        // the caller keeps the earlier contents.
        std::vector<uint32_t> counters(256, 7);
        ScriptedMessageBox box;
        RecordingProgress progress;
        ScopedHooks hooks(&progress, &box);
        EXPECT_EQ(_rvStatGrayHistogramInRect(img.get(), 0, counters.data(), nullptr), 0);
        ASSERT_EQ(box.boxes.size(), 1u);
        EXPECT_EQ(box.boxes[0].text, "不支持当前图像格式");
        EXPECT_EQ(box.boxes[0].type, 16u);
        EXPECT_EQ(counters, std::vector<uint32_t>(256, 7));
        EXPECT_TRUE(progress.calls.empty());
    }
}

// The counters after the first `columns` columns of the rectangle.
std::vector<uint32_t> columns_reference(rvx* img, const CLRect& r, long columns) {
    std::vector<uint32_t> c(256, 0);
    // Columns are the outer loop because the array form steps per column, so the expected counters
    // after a stop are those of whole columns. Cells outside the image read as 0 and raise counter
    // 0.
    for (long x = r.left; x < r.left + columns; ++x)
        for (long y = r.top; y < r.bottom; ++y) ++c[static_cast<int>(rvGetCell(img, 0, 0, y, x))];
    return c;
}

TEST(ArrayStatistic, StopLeavesExactlyTheColumnsCountedSoFar) {
    std::mt19937 rng(7);
    Image img = make_image(3, 1100, 1, RVX_BANDS_MULTI);
    for (long y = 0; y < 3; ++y)
        for (long x = 0; x < 1100; ++x) rvSetCell(img.get(), 0, 0, y, x, static_cast<double>(rng() % 256));
    // The second rectangle covers columns 1090 to 1104, so its last five lie outside the 1100
    // columns of the image.
    const CLRect inside(0, 0, 1100, 3), beyond(1090, 0, 1105, 3);
    for (const CLRect& r : {inside, beyond}) {
        for (long k : {1L, 2L, 511L, 512L, 513L, 700L, 1099L}) {
            // A stop asked for after more columns than the rectangle has would never be reached,
            // so only the stops after 1 and 2 columns apply to the rectangle of 15.
            if (k > r.Width()) continue;
            SCOPED_TRACE(testing::Message() << "stop after " << k << " of " << r.Width());
            std::vector<uint32_t> counters(256);
            RecordingProgress progress(k);
            ScopedHooks hooks(&progress);
            CLRect rect = r;
            const int result = _rvStatGrayHistogramInRect(img.get(), 0, counters.data(), &rect);
            EXPECT_EQ(result, k < r.Width() ? 0 : 1);
            EXPECT_EQ(counters, columns_reference(img.get(), r, k));
            // The number of steps must match the columns counted. If a block of columns were
            // counted ahead of its steps, the counters would hold more than the progress had
            // reported when the stop came.
            EXPECT_EQ(progress.count("StepIt"), k);
        }
    }
}

TEST(ArrayStatistic, StripsOfAnyWidthStopAfterExactlyTheirColumn) {
    std::mt19937 rng(8);
    Image img = make_image(5, 23, 1, RVX_BANDS_MULTI);
    for (long y = 0; y < 5; ++y)
        for (long x = 0; x < 23; ++x) rvSetCell(img.get(), 0, 0, y, x, static_cast<double>(rng() % 256));
    // The rectangle is 21 columns wide and 4 lines high and starts away from the corner, so a
    // mistake in its offset changes the counters.
    const CLRect r(2, 1, 23, 5);
    // Strips of 1, 2, 7, 21 and 64 columns cover a single column, an uneven division, an exact
    // one, the whole width and more than the width. The stops at 6, 7, 8 and 14 fall on and beside
    // the ends of the 7-wide strips.
    for (long strip : {1L, 2L, 7L, 21L, 64L}) {
        for (long k : {1L, 6L, 7L, 8L, 14L, 20L, 21L, 22L}) {
            SCOPED_TRACE(testing::Message() << "strip " << strip << ", stop after " << k);
            std::vector<uint32_t> counters(256);
            RecordingProgress progress(k);
            ScopedHooks hooks(&progress);
            const long done = std::min(k, r.Width());  // a stop asked after the last column still counts
            // A stop at column 21, the last, still returns 0 although every column has been
            // counted. With k = 22 the stop is never reached and the result is 1.
            EXPECT_EQ(rvprep::count_byte_columns(rvprep::RowAccess(img.get(), 0L, r), r, counters.data(), strip), k <= r.Width() ? 0 : 1);
            EXPECT_EQ(counters, columns_reference(img.get(), r, done));
            EXPECT_EQ(progress.count("StepIt"), done);
        }
    }
}

// --- fast paths against plain walks ---------------------------------------

struct Shape {
    long lines, cells;
};
// The random tests choose a shape with round % 8, so that divisor must change along with the
// number of entries here.
const Shape kShapes[] = {{1, 1}, {1, 2}, {3, 1}, {2, 3}, {5, 7}, {4, 13}, {3, 600}, {17, 31}};

CLRect random_rect(std::mt19937& rng, long lines, long cells) {
    // The result runs from 0 to n inclusive, so an edge may lie on the far border. Both edges of a
    // pair are drawn independently and may be equal or in reverse order, which gives rectangles
    // without cells.
    auto pick = [&](long n) { return static_cast<long>(rng() % static_cast<unsigned>(n + 1)); };
    if (rng() % 3 == 0) return CLRect(0, 0, cells, lines);
    return CLRect(pick(cells), pick(lines), pick(cells), pick(lines));
}

void finish_plain(tagCLR_HISTOGRAM& h, int32_t area, int32_t back) {
    h.area = area;
    h.backCells = back;
    // The peak is raised from its present value and not reset, as _rvFinishClrHisto does. The
    // counters must exist, since this plain form does not test for null.
    for (int i = 0; i < h.bins; ++i) h.peakCount = std::max(h.peakCount, h.counts[i]);
}

void expect_same(const tagCLR_HISTOGRAM& a, const tagCLR_HISTOGRAM& b) {
    // The bin counts must agree before the arrays are compared, because the comparison reads
    // a.bins counters from both. A failed ASSERT leaves only this helper, and the calling test
    // goes on.
    ASSERT_EQ(a.bins, b.bins);
    EXPECT_TRUE(std::equal(a.counts, a.counts + a.bins, b.counts));
    EXPECT_EQ(a.lowBin, b.lowBin);
    EXPECT_EQ(a.highBin, b.highBin);
    EXPECT_EQ(a.peakCount, b.peakCount);
    EXPECT_EQ(a.area, b.area);
    EXPECT_EQ(a.backCells, b.backCells);
}

TEST(ColourStatistic, MatchesAPlainWalkOnRandomImages) {
    std::mt19937 rng(11);
    // 120 is the least common multiple of the divisors 8, 3, 5 and 10 used below, so no
    // combination of shape, colour table, cell type and colour space comes up twice in the run.
    for (int round = 0; round < 120; ++round) {
        const Shape s = kShapes[round % 8];
        const bool lut = round % 3 == 2;
        const long cellType = (round % 5 == 4) ? 2 : 0;
        SCOPED_TRACE(testing::Message() << "round " << round << " " << s.lines << "x" << s.cells << " lut " << lut
                                        << " type " << cellType);
        // Few colours in some rounds (the cache hits), many in others (it collides).
        const unsigned palette = round % 2 ? 6 : 1u << 20;
        // An empty list marks the rounds with many colours; each cell or table entry then draws
        // its own random colour instead of picking one of six.
        std::vector<Rgb> colours(palette > 64 ? 0 : palette);
        for (auto& c : colours) c = {static_cast<unsigned char>(rng()), static_cast<unsigned char>(rng()),
                                     static_cast<unsigned char>(rng())};
        if (!colours.empty()) colours[0] = {255, 255, 255};
        Image img = lut ? make_image(s.lines, s.cells, 1, RVX_BANDS_LUT, cellType)
                        : make_image(s.lines, s.cells, 3, RVX_BANDS_RGB, cellType);
        if (lut) {
            unsigned char *lr, *lg, *lb;
            rvGetColorLut(img.get(), &lr, &lg, &lb);
            for (int i = 0; i < 256; ++i) {
                const Rgb c = colours.empty() ? Rgb{static_cast<unsigned char>(rng()), static_cast<unsigned char>(rng()),
                                                    static_cast<unsigned char>(rng())}
                                              : colours[i % colours.size()];
                lr[i] = c.r, lg[i] = c.g, lb[i] = c.b;
            }
        }
        for (long y = 0; y < s.lines; ++y)
            for (long x = 0; x < s.cells; ++x) {
                if (lut) {
                    rvSetCell(img.get(), 0, 0, y, x, rng() % 256);
                    continue;
                }
                const Rgb c = colours.empty() ? Rgb{static_cast<unsigned char>(rng()), static_cast<unsigned char>(rng()),
                                                    static_cast<unsigned char>(rng())}
                                              : colours[rng() % colours.size()];
                rvSetCell(img.get(), 0, 0, y, x, c.r);
                rvSetCell(img.get(), 0, 1, y, x, c.g);
                rvSetCell(img.get(), 0, 2, y, x, c.b);
            }
        const CLR_SPACE space = static_cast<CLR_SPACE>(round % 10);
        std::vector<double> ranges, widths;
        for (int k = 0; k < 3; ++k) {
            // Some ranges are narrower than the data, so values are dropped.
            const Channel ch = kRanges[space][k];
            const double span = ch.hi - ch.lo;
            // Each end moves inwards by 0 to 30 percent of the span, so at least 40 percent
            // remains and lo stays below hi. For 0..255 the narrowest case is 76.5 to 178.5.
            const double lo = ch.lo + span * (rng() % 4) / 10.0, hi = ch.hi - span * (rng() % 4) / 10.0;
            ranges.push_back(lo);
            ranges.push_back(hi);
            widths.push_back((hi - lo) / (1 + rng() % 300));
        }
        // In the rounds with six colours an even draw makes colours[1] the background, which about
        // one cell in six then matches. An odd draw replaces its first component by 255, so a
        // match becomes a matter of chance.
        int back[] = {static_cast<int>(rng() % 2 ? 255 : colours.empty() ? 0 : colours[1].r),
                      colours.size() > 1 ? colours[1].g : 255, colours.size() > 1 ? colours[1].b : 255};
        // Both sets start from the same ranges, widths and background. One is filled by the
        // statistic and the other by the cell-by-cell walk, so any difference comes from the
        // counting itself.
        Records fast(space, ranges, widths, back), plain(space, ranges, widths, back);
        long bands[] = {0, 1, 2};
        const CLRect r = random_rect(rng, s.lines, s.cells);
        CLRect rect = r;
        ASSERT_EQ(_rvStatClrxHistoInRect(img.get(), space, fast.h, bands, 0, &rect), 1);
        long info = 0;
        rvGetBandsInfo(img.get(), &info);
        int32_t backCells = 0;
        for (long y = r.top; y < r.bottom; ++y)
            for (long x = r.left; x < r.right; ++x) count_plain_colour(img.get(), bands, info, space, plain.h, y, x, backCells);
        for (int k = 0; k < 3; ++k) {
            // The area is computed in the same way for rectangles without cells, so the statistic
            // is held to the same zero or negative results there.
            finish_plain(plain[k], (r.Height() - 1) * (r.Width() - 1), backCells);
            expect_same(fast[k], plain[k]);
        }
    }
}

TEST(BandStatistic, MatchesAPlainWalkOnRandomImages) {
    std::mt19937 rng(12);
    for (int round = 0; round < 80; ++round) {
        const Shape s = kShapes[round % 8];
        const long cellType = round % 4 == 3 ? 2 : 0;  // packed colour: three bands in one plane
        // In the packed type the band number chooses one of three components within a cell, so the
        // band is drawn at random to reach each of them. All three are filled below with different
        // data.
        const long bandNo = cellType == 2 ? static_cast<long>(rng() % 3) : 0;
        SCOPED_TRACE(testing::Message() << "round " << round << " band " << bandNo << " type " << cellType);
        Image img = make_image(s.lines, s.cells, 1, RVX_BANDS_MULTI, cellType);
        for (long b = 0; b < (cellType == 2 ? 3 : 1); ++b)
            for (long y = 0; y < s.lines; ++y)
                for (long x = 0; x < s.cells; ++x) rvSetCell(img.get(), 0, b, y, x, rng() % (round % 2 ? 256 : 8));
        // The lower end lies between -20 and 39 and the range is 1 to 300 long, while cells hold
        // at most 255. Many rounds therefore drop values below or above the bins.
        const double lo = static_cast<double>(rng() % 60) - 20, hi = lo + 1 + rng() % 300;
        const double width = (rng() % 3 == 0) ? 1.0 : (hi - lo) / (1 + rng() % 50);
        // The background is drawn from 0 to 299. Above 255 no cell can match it, so rounds without
        // any background occur as well.
        int back[] = {static_cast<int>(rng() % 300)};
        Records fast(CLR_GRAY, {lo, hi}, {width}, back), plain(CLR_GRAY, {lo, hi}, {width}, back);
        const CLRect r = random_rect(rng, s.lines, s.cells);
        CLRect rect = r;
        ASSERT_EQ(_rvStatGrayHistoInRect(img.get(), 0, bandNo, fast.h, &rect), 1);
        int32_t backCells = 0;
        for (long y = r.top; y < r.bottom; ++y)
            for (long x = r.left; x < r.right; ++x) {
                const double v = rvGetCell(img.get(), 0, bandNo, y, x);
                // The plain walk follows the rule of the statistic: the integer part is tested
                // against the background first, and only cells that fail this test are offered to
                // the bins with their full value.
                if (std::trunc(v) == back[0]) ++backCells;
                else count_plain(plain[0], v);
            }
        finish_plain(plain[0], r.Height() * r.Width(), backCells);
        expect_same(fast[0], plain[0]);
    }
}

TEST(BandStatistic, StopAfterEachLineLeavesThePlainBounds) {
    std::mt19937 rng(13);
    Image img = make_image(6, 9, 1, RVX_BANDS_MULTI);
    for (long y = 0; y < 6; ++y)
        for (long x = 0; x < 9; ++x) rvSetCell(img.get(), 0, 0, y, x, rng() % 250);
    // The stop comes after 1 to 5 of the 6 lines. The bins are released by then, so the bounds are
    // all that is left to compare.
    for (long k = 1; k < 6; ++k) {
        Records r(CLR_GRAY, {0, 255}, {1});
        RecordingProgress progress(k);
        ScopedHooks hooks(&progress);
        EXPECT_EQ(_rvStatGrayHistoInRect(img.get(), 0, 0, r.h, nullptr), 0);
        // With a minimum of 0 and width 1 the value is its own bin number. Cells stay below 250,
        // so none is the background 255 and every cell of the first k lines moves the bounds.
        int lo = 32767, hi = -32768;
        for (long y = 0; y < k; ++y)
            for (long x = 0; x < 9; ++x) {
                const int v = static_cast<int>(rvGetCell(img.get(), 0, 0, y, x));
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        EXPECT_EQ(r[0].lowBin, lo);
        EXPECT_EQ(r[0].highBin, hi);
    }
}

TEST(ArrayStatistic, MatchesAPlainWalkOnRandomImages) {
    std::mt19937 rng(14);
    for (int round = 0; round < 40; ++round) {
        const Shape s = kShapes[round % 8];
        // Two bands are made but only band 1 is filled and counted, so reading band 0 by mistake
        // would give different counters.
        Image img = make_image(s.lines, s.cells, 2, RVX_BANDS_MULTI);
        for (long y = 0; y < s.lines; ++y)
            for (long x = 0; x < s.cells; ++x) rvSetCell(img.get(), 0, 1, y, x, rng() % 256);
        CLRect r = random_rect(rng, s.lines, s.cells);
        // Every fifth round goes two columns and one line past the image. The eight such rounds
        // among the 40 use each of the eight shapes once.
        if (round % 5 == 0) r = CLRect(0, 0, s.cells + 2, s.lines + 1);  // beyond: cells read 0
        // The counters start at 5 and the expected ones at 0, so the clearing is checked in each
        // round, including those whose rectangle has no cells.
        std::vector<uint32_t> counters(256, 5), expected(256, 0);
        CLRect rect = r;
        ASSERT_EQ(_rvStatGrayHistogramInRect(img.get(), 1, counters.data(), &rect), 1);
        for (long x = r.left; x < r.right; ++x)
            for (long y = r.top; y < r.bottom; ++y) ++expected[static_cast<int>(rvGetCell(img.get(), 0, 1, y, x))];
        EXPECT_EQ(counters, expected) << "round " << round;
    }
}

TEST(Statistics, NullRectangleCountsTheWholeImage) {
    // Twelve different values, one per cell, make a missed or repeated cell visible: each counter
    // from 1 to 12 must be exactly 1 when no rectangle is given.
    Image img = band(3, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    Records r(CLR_GRAY, {0, 255}, {1});
    ASSERT_EQ(_rvStatGrayHistoInRect(img.get(), 0, 0, r.h, nullptr), 1);
    EXPECT_EQ(r[0].lowBin, 1);
    EXPECT_EQ(r[0].highBin, 12);
    std::vector<uint32_t> counters(256);
    ASSERT_EQ(_rvStatGrayHistogramInRect(img.get(), 0, counters.data(), nullptr), 1);
    for (int v = 1; v <= 12; ++v) EXPECT_EQ(counters[v], 1u);
}

}  // namespace
