// Four- and eight-neighbour smoothing.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "filters.h"
#include "filters_fixture.h"
#include "test_doubles.h"

using filters_test::Image;
using rvprep::testing::cells_of;
using rvprep::testing::RecordingProgress;
using rvprep::testing::ScopedHooks;

namespace {

using Kernel = int (*)(rvx*, long, rvx*, long);

void load(Image& img, long band, const std::vector<double>& v) {
    for (long i = 0; i < img.get()->lines; ++i)
        for (long j = 0; j < img.get()->cells; ++j)
            rvSetCell(img, 0, band, i, j, v[static_cast<size_t>(i * img.get()->cells + j)]);
}

// A single 8 at (5, 5) spreads into its neighbours; the cell itself does not
// take part in its own mean.
TEST(Smooth, SingleSpikeSpreadsToItsNeighbours) {
    for (long type : {0L, 6L}) {
        Image src(type, 11, 11, 1, RVX_BANDS_MULTI);
        rvSetCell(src, 0, 0, 5, 5, 8);
        Image out4(type, 11, 11, 1, RVX_BANDS_MULTI), out8(type, 11, 11, 1, RVX_BANDS_MULTI);
        ASSERT_EQ(_rvAvg4Adjacent(src, 0, out4, 0), 1);
        ASSERT_EQ(_rvAvg8Adjacent(src, 0, out8, 0), 1);
        for (long i = 0; i < 11; ++i)
            for (long j = 0; j < 11; ++j) {
                const long di = i > 5 ? i - 5 : 5 - i, dj = j > 5 ? j - 5 : 5 - j;
                const double four = (di + dj == 1) ? 2 : 0;
                const double eight = (di <= 1 && dj <= 1 && di + dj > 0) ? 1 : 0;
                EXPECT_EQ(rvGetCell(out4, 0, 0, i, j), four) << i << "," << j << " type " << type;
                EXPECT_EQ(rvGetCell(out8, 0, 0, i, j), eight) << i << "," << j << " type " << type;
            }
    }
}

// The mean reaches the store unrounded; an 8-bit output truncates it.
TEST(Smooth, MeanIsNotRounded) {
    Image src(6, 3, 3, 1, RVX_BANDS_MULTI);
    load(src, 0, {0, 1, 0,
                  2, 100, 3,
                  0, 3, 0});
    Image real(6, 3, 3, 1, RVX_BANDS_MULTI), bytes(0, 3, 3, 1, RVX_BANDS_MULTI);
    ASSERT_EQ(_rvAvg4Adjacent(src, 0, real, 0), 1);
    ASSERT_EQ(_rvAvg4Adjacent(src, 0, bytes, 0), 1);
    EXPECT_EQ(rvGetCell(real, 0, 0, 1, 1), 2.25);
    EXPECT_EQ(rvGetCell(bytes, 0, 0, 1, 1), 2);
    ASSERT_EQ(_rvAvg8Adjacent(src, 0, real, 0), 1);
    EXPECT_EQ(rvGetCell(real, 0, 0, 1, 1), 9.0 / 8.0);
}

// In place, the neighbours above and to the left are already replaced.
// A checkerboard of 8s: worked out by hand, cell by cell in reading order.
TEST(Smooth, InPlaceSeesTheReplacedNeighbours) {
    const std::vector<double> board = {8, 0, 8, 0,
                                       0, 8, 0, 8,
                                       8, 0, 8, 0,
                                       0, 8, 0, 8};
    struct Expect {
        Kernel kernel;
        bool in_place;
        long cell_type;
        std::vector<double> inner;  // (1,1), (1,2), (2,1), (2,2)
    };
    const Expect cases[] = {
        {_rvAvg4Adjacent, false, 6, {0, 8, 8, 0}},
        {_rvAvg4Adjacent, true, 6, {0, 6, 6, 3}},
        {_rvAvg8Adjacent, false, 6, {4, 4, 4, 4}},
        {_rvAvg8Adjacent, true, 6, {4, 3.5, 3.9375, 4.4296875}},
        // 8-bit cells: each replaced neighbour is read back truncated
        // (3.5 is stored as 3, so (2,1) sums 31 and (2,2) sums 34).
        {_rvAvg4Adjacent, true, 0, {0, 6, 6, 3}},
        {_rvAvg8Adjacent, true, 0, {4, 3, 3, 4}},
    };
    for (const Expect& c : cases) {
        Image src(c.cell_type, 4, 4, 2, RVX_BANDS_MULTI), other(c.cell_type, 4, 4, 1, RVX_BANDS_MULTI);
        load(src, 0, board);
        load(src, 1, board);
        Image& out = c.in_place ? src : other;
        ASSERT_EQ(c.kernel(src, 0, out, 0), 1);
        std::vector<double> expected = board;
        expected[5] = c.inner[0];
        expected[6] = c.inner[1];
        expected[9] = c.inner[2];
        expected[10] = c.inner[3];
        EXPECT_EQ(cells_of(out, 0), expected) << (c.kernel == _rvAvg4Adjacent ? "four" : "eight")
                                             << (c.in_place ? " in place" : "") << " type " << c.cell_type;
        // Another band of the same image is a separate output.
        if (!c.in_place) continue;
        Image fresh(c.cell_type, 4, 4, 2, RVX_BANDS_MULTI);
        load(fresh, 0, board);
        ASSERT_EQ(c.kernel(fresh, 0, fresh, 1), 1);
        EXPECT_EQ(cells_of(fresh, 0), board);
    }
}

TEST(Smooth, ProgressStepsOncePerInnerLine) {
    struct Run {
        Kernel kernel;
        const char* title;
        long lines, cells;
        long steps;
    };
    const Run runs[] = {
        {_rvAvg4Adjacent, "四邻域图像平滑...", 6, 4, 4}, {_rvAvg8Adjacent, "八邻域图像平滑...", 6, 4, 4},
        {_rvAvg4Adjacent, "四邻域图像平滑...", 2, 5, 0}, {_rvAvg8Adjacent, "八邻域图像平滑...", 1, 5, 0},
        {_rvAvg4Adjacent, "四邻域图像平滑...", 0, 0, 0}, {_rvAvg8Adjacent, "八邻域图像平滑...", 5, 1, 3},
        // Lines that hold no cell are not walked (an image of 2^31 empty
        // lines would keep the display busy for minutes).
        {_rvAvg4Adjacent, "四邻域图像平滑...", 4, 0, 0},
    };
    for (const Run& r : runs) {
        SCOPED_TRACE(testing::Message() << r.title << " " << r.lines << "x" << r.cells);
        RecordingProgress progress;
        ScopedHooks hooks(&progress);
        Image src(0, r.lines, r.cells, 1, RVX_BANDS_MULTI), out(0, r.lines, r.cells, 1, RVX_BANDS_MULTI);
        ASSERT_EQ(r.kernel(src, 0, out, 0), 1);
        ASSERT_GE(progress.calls.size(), 5u);
        EXPECT_EQ(progress.calls[1], std::string("SetMainProgressName ") + r.title);
        EXPECT_EQ(progress.calls[3], "SetRange 0 " + std::to_string(r.lines));
        EXPECT_EQ(progress.count("StepIt"), r.steps);
        EXPECT_EQ(progress.count("IsStopProgress"), r.steps);
        EXPECT_EQ(progress.calls.back(), "EndProgress");
    }
}

// A stop returns 0 at once: the border and the inner lines done stay, the
// display stays open.
TEST(Smooth, StopKeepsTheBorderAndTheLinesDone) {
    for (Kernel k : {_rvAvg4Adjacent, _rvAvg8Adjacent}) {
        RecordingProgress progress(1);
        ScopedHooks hooks(&progress);
        Image src(0, 5, 4, 1, RVX_BANDS_MULTI), out(0, 5, 4, 1, RVX_BANDS_MULTI);
        src.fill(0, 40);
        out.fill(0, 9);
        EXPECT_EQ(k(src, 0, out, 0), 0);
        EXPECT_FALSE(progress.ended());
        EXPECT_EQ(cells_of(out, 0), (std::vector<double>{40, 40, 40, 40,
                                                        40, 40, 40, 40,
                                                        40, 9, 9, 40,
                                                        40, 9, 9, 40,
                                                        40, 40, 40, 40}));
    }
}

// Images too thin to have inner cells are copied; nothing outside the image
// is touched.
TEST(Smooth, ThinImagesAreCopied) {
    const struct {
        long lines, cells;
    } shapes[] = {{1, 1}, {1, 5}, {5, 1}, {2, 2}, {2, 5}, {5, 2}};
    for (const auto& s : shapes)
        for (Kernel k : {_rvAvg4Adjacent, _rvAvg8Adjacent}) {
            SCOPED_TRACE(testing::Message() << s.lines << "x" << s.cells);
            Image src(0, s.lines, s.cells, 1, RVX_BANDS_MULTI), out(0, s.lines, s.cells, 1, RVX_BANDS_MULTI);
            std::vector<double> v;
            for (long n = 0; n < s.lines * s.cells; ++n) v.push_back(static_cast<double>(10 + 7 * n));
            load(src, 0, v);
            ASSERT_EQ(k(src, 0, out, 0), 1);
            EXPECT_EQ(cells_of(out, 0), v);
        }
}

// The plain loop, one cell at a time through the store, in the documented
// order.
void reference_smooth(bool eight, rvx* src, long sb, rvx* out, long ob) {
    long h = 0, w = 0;
    rvGetLines(src, &h);
    rvGetLineCells(src, &w);
    if (h <= 0 || w <= 0) return;
    auto copy = [&](long i, long j) { rvSetCell(out, 0, ob, i, j, rvGetCell(src, 0, sb, i, j)); };
    for (long j = 0; j < w; ++j) copy(0, j);
    if (h > 1)
        for (long j = 0; j < w; ++j) copy(h - 1, j);
    for (long i = 1; i < h - 1; ++i) {
        copy(i, 0);
        if (w > 1) copy(i, w - 1);
    }
    auto at = [&](long i, long j) { return rvGetCell(src, 0, sb, i, j); };
    for (long i = 1; i < h - 1; ++i)
        for (long j = 1; j < w - 1; ++j) {
            double m;
            if (!eight) {
                m = (at(i - 1, j) + at(i, j - 1) + at(i + 1, j) + at(i, j + 1)) / 4.0;
            } else {
                m = (at(i - 1, j + 1) + at(i - 1, j) + at(i - 1, j - 1) + at(i, j - 1) + at(i, j + 1) +
                     at(i + 1, j - 1) + at(i + 1, j) + at(i + 1, j + 1)) /
                    8.0;
            }
            rvSetCell(out, 0, ob, i, j, m);
        }
}

// Every pair of cell types and shapes, into another image, into another
// band of the same image and in place, against the plain loop.
TEST(Smooth, MatchesThePlainLoopOnRandomImages) {
    std::mt19937 rng(5);
    const struct {
        long lines, cells;
    } shapes[] = {{3, 1}, {3, 2}, {3, 3}, {4, 5}, {7, 3}, {5, 19}, {6, 40}, {4, 67}};
    for (const auto& s : shapes)
        for (long st = 0; st <= 6; ++st)
            for (long ot = 0; ot <= 6; ++ot)
                for (int mode = 0; mode < 3; ++mode)  // other image, other band, in place
                    for (int eight = 0; eight < 2; ++eight) {
                        if (mode > 0 && ot != st) continue;
                        SCOPED_TRACE(testing::Message() << s.lines << "x" << s.cells << " types " << st << "->" << ot
                                                        << " mode " << mode << (eight ? " eight" : " four"));
                        Image a(st, s.lines, s.cells, 2, RVX_BANDS_MULTI), b(st, s.lines, s.cells, 2, RVX_BANDS_MULTI);
                        filters_test::randomize(a, rng);
                        b.copy_from(a);
                        Image oa(ot, s.lines, s.cells, 2, RVX_BANDS_MULTI), ob(ot, s.lines, s.cells, 2, RVX_BANDS_MULTI);
                        Kernel k = eight ? _rvAvg8Adjacent : _rvAvg4Adjacent;
                        rvx* out_a = mode == 0 ? oa.get() : a.get();
                        rvx* out_b = mode == 0 ? ob.get() : b.get();
                        const long band = mode == 1 ? 0 : 1;
                        ASSERT_EQ(k(a, 1, out_a, band), 1);
                        reference_smooth(eight, b, 1, out_b, band);
                        EXPECT_TRUE(filters_test::same_bits(a.cells(), b.cells()));
                        EXPECT_TRUE(filters_test::same_bits(oa.cells(), ob.cells()));
                    }
}

// An output smaller than the source takes the cells it has, through the
// store, as the plain loop does.
TEST(Smooth, SmallerOutputTakesWhatFits) {
    std::mt19937 rng(9);
    for (Kernel k : {_rvAvg4Adjacent, _rvAvg8Adjacent}) {
        Image src(0, 6, 7, 1, RVX_BANDS_MULTI);
        filters_test::randomize(src, rng);
        Image a(0, 4, 5, 1, RVX_BANDS_MULTI), b(0, 4, 5, 1, RVX_BANDS_MULTI);
        ASSERT_EQ(k(src, 0, a, 0), 1);
        reference_smooth(k == _rvAvg8Adjacent, src, 0, b, 0);
        EXPECT_EQ(a.cells(), b.cells());
    }
}

}  // namespace
