// Gray conversion of three-band and colour-table images.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "filters.h"
#include "filters/gray_rows.h"
#include "filters_fixture.h"
#include "progress_record.h"
#include "test_doubles.h"

using filters_test::Image;
using rvprep::testing::RecordingProgress;
using rvprep::testing::ScopedHooks;

namespace {

// Checks two ways of turning colour into gray, from three bands picked by a list and from cells
// that index a colour table, against fixed values and against plain one-cell loops kept here as
// the reference. The expected value throughout is 0.3 R + 0.59 G + 0.11 B computed in doubles and
// cut to a whole number. Hand-made images pin return codes, progress calls, refusals, stops and
// odd indices. Random images, filled from fixed seeds, then go through both the library call and
// the reference loop, and the results are compared bit for bit. The byte-row routine is also
// tested directly, without images.
struct GrayCase {
    unsigned char rgb[3];
    double gray;
};

// Truncation, not rounding: equal components do not always come back.
const GrayCase kGray[] = {
    {{1, 1, 1}, 0},     {{2, 2, 2}, 1},   {{3, 3, 3}, 3},  {{128, 128, 128}, 127}, {{255, 255, 255}, 255},
    {{255, 0, 0}, 76},  {{0, 255, 0}, 150}, {{0, 0, 255}, 28}, {{0, 0, 0}, 0},
};
// One cell per colour: both test images are a single line of this many cells, so a new entry in
// the table is picked up without other changes.
constexpr long kCount = sizeof kGray / sizeof kGray[0];

TEST(Rgb2Gray, DocumentedValuesAndTheSameFromAColourTable) {
    Image rgb(0, 1, kCount, 3, RVX_BANDS_RGB), lut(0, 1, kCount, 1, RVX_BANDS_LUT);
    unsigned char *r, *g, *b;
    // The three pointers lead into the image's own table, so the writes below are what the
    // conversion later reads.
    rvGetColorLut(lut, &r, &g, &b);
    for (long j = 0; j < kCount; ++j) {
        for (long k = 0; k < 3; ++k) rvSetCell(rgb, 0, k, 0, j, kGray[j].rgb[k]);
        // Entry 10 + j holds colour j.
        r[10 + j] = kGray[j].rgb[0];
        g[10 + j] = kGray[j].rgb[1];
        b[10 + j] = kGray[j].rgb[2];
        // The offset of 10 keeps index and colour apart. A conversion that passed the index
        // through as gray would give 10, 11, 12 and so on instead of the listed values.
        rvSetCell(lut, 0, 0, 0, j, 10 + j);
    }
    Image out1(0, 1, kCount, 1, RVX_BANDS_MULTI), out2(0, 1, kCount, 1, RVX_BANDS_MULTI);
    long bands[3] = {0, 1, 2};
    // Both forms return 1 on success; later tests expect 0 for a refusal and for a stop. ASSERT
    // ends the test here, since the cells mean nothing after a failed call.
    ASSERT_EQ(_rvRGB2Gray(rgb, bands, out1, 0), 1);
    ASSERT_EQ(_rvLutRGB2Gray(lut, out2, 0), 1);
    for (long j = 0; j < kCount; ++j) {
        // The comparison is exact, with no tolerance, because truncated results are whole numbers.
        // The streamed j tells which colour failed.
        EXPECT_EQ(rvGetCell(out1, 0, 0, 0, j), kGray[j].gray) << j;
        EXPECT_EQ(rvGetCell(out2, 0, 0, 0, j), kGray[j].gray) << j;
    }
}

TEST(Rgb2Gray, BandListChoosesTheBands) {
    Image src(0, 1, 1, 4, RVX_BANDS_MULTI), out(6, 1, 1, 1, RVX_BANDS_MULTI);
    rvSetCell(src, 0, 3, 0, 0, 255);  // read as R
    // Entry 0 of the list names the band read as R, entry 1 G and entry 2 B. With 255 only in band
    // 3, R gives 255 * 0.3 = 76.5, cut to 76; read as G it would give 150 and as B 28.
    long bands[3] = {3, 1, 2};
    ASSERT_EQ(_rvRGB2Gray(src, bands, out, 0), 1);
    EXPECT_EQ(rvGetCell(out, 0, 0, 0, 0), 76);
}

TEST(Rgb2Gray, ProgressOneStepPerLine) {
    RecordingProgress progress;
    // Declared after the recorder, so it is destroyed first and the recorder outlives the hooks
    // that point to it.
    ScopedHooks hooks(&progress);
    Image src(0, 3, 2, 3, RVX_BANDS_RGB), out(0, 3, 2, 1, RVX_BANDS_MULTI);
    long bands[3] = {0, 1, 2};
    ASSERT_EQ(_rvRGB2Gray(src, bands, out, 0), 1);
    rvprep::testing::expect_one_pass(progress, "灰 度 化...", 3);
}

TEST(LutRgb2Gray, ProgressTitleAndRange) {
    RecordingProgress progress;
    ScopedHooks hooks(&progress);
    Image src(0, 2, 2, 1, RVX_BANDS_LUT), out(0, 2, 2, 1, RVX_BANDS_MULTI);
    ASSERT_EQ(_rvLutRGB2Gray(src, out, 0), 1);
    // Fixed positions in the call log check the order as well as the text: the title is the second
    // call and the range the fourth. The title has no spaces here, unlike the one the three-band
    // form shows, and both must match exactly.
    EXPECT_EQ(progress.calls[1], "SetMainProgressName 灰度化...");
    // The upper end of the range is the number of lines, so the two steps expected below fill it.
    EXPECT_EQ(progress.calls[3], "SetRange 0 2");
    EXPECT_EQ(progress.count("StepIt"), 2);
    EXPECT_TRUE(progress.ended());
}

// A source of 0 lines opens and closes the display and succeeds.
TEST(Rgb2Gray, NoLinesOpensAndClosesTheDisplay) {
    // Pass 0 runs the three-band form and pass 1 the table form, with a source of matching band
    // count and code.
    for (int lut = 0; lut < 2; ++lut) {
        RecordingProgress progress;
        ScopedHooks hooks(&progress);
        Image src(0, 0, 5, lut ? 1 : 3, lut ? RVX_BANDS_LUT : RVX_BANDS_RGB), out(0, 0, 5, 1, RVX_BANDS_MULTI);
        long bands[3] = {0, 1, 2};
        EXPECT_EQ(lut ? _rvLutRGB2Gray(src, out, 0) : _rvRGB2Gray(src, bands, out, 0), 1);
        EXPECT_EQ(progress.count("StartProgress"), 1);
        EXPECT_EQ(progress.count("StepIt"), 0);
        EXPECT_TRUE(progress.ended());
    }
}

// Codes without readable colour are refused before anything happens; so is
// a source without a colour table for the table form.
TEST(Rgb2Gray, RefusedSourcesWriteNothingAndOpenNothing) {
    struct Refusal {
        bool lut_form;
        long bands_info;
    };
    // Codes 0 and 5 are refused by both forms. Code 3 is refused only in the three-band list, and
    // codes 1 and 2 only in the table list.
    const Refusal refusals[] = {{false, 0}, {false, 3}, {false, 5}, {true, 0}, {true, 1}, {true, 2}, {true, 5}};
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(std::string(r.lut_form ? "table form, code " : "three-band form, code ") +
                     std::to_string(r.bands_info));
        RecordingProgress progress;
        ScopedHooks hooks(&progress);
        Image src(0, 2, 3, 3, r.bands_info), out(0, 2, 3, 1, RVX_BANDS_MULTI);
        // Source and output get different values so that a conversion that ran by mistake would
        // show: R = 200 alone adds about 60 in the three-band form, far from the 9 already in the
        // output.
        src.fill(0, 200);
        out.fill(0, 9);
        long bands[3] = {0, 1, 2};
        EXPECT_EQ(r.lut_form ? _rvLutRGB2Gray(src, out, 0) : _rvRGB2Gray(src, bands, out, 0), 0);
        EXPECT_EQ(out.cells(), std::vector<double>(6, 9));
        // Not even the opening call may be logged, so the source must be checked before the
        // display is started.
        EXPECT_TRUE(progress.calls.empty());
    }
}

// A stop ends the work at once: the lines done stay, the display stays open.
TEST(Rgb2Gray, StopKeepsTheLinesDone) {
    for (int lut = 0; lut < 2; ++lut) {
        // The recorder asks for a stop at the second step. Each line is written before its step is
        // reported, so two lines of three cells are finished by then.
        RecordingProgress progress(2);
        ScopedHooks hooks(&progress);
        Image src(0, 5, 3, lut ? 1 : 3, lut ? RVX_BANDS_LUT : RVX_BANDS_RGB), out(0, 5, 3, 1, RVX_BANDS_MULTI);
        unsigned char *r, *g, *b;
        rvGetColorLut(src, &r, &g, &b);
        // The table form needs only entry 0 to be white because the source cells are left at their
        // initial 0; the three-band form gets white cells in its three bands instead.
        if (lut) r[0] = g[0] = b[0] = 255;
        else for (long k = 0; k < 3; ++k) src.fill(k, 255);
        out.fill(0, 9);
        long bands[3] = {0, 1, 2};
        EXPECT_EQ(lut ? _rvLutRGB2Gray(src, out, 0) : _rvRGB2Gray(src, bands, out, 0), 0);
        EXPECT_FALSE(progress.ended());
        EXPECT_EQ(progress.count("StepIt"), 2);
        // Six converted cells from the first two lines, then the nine cells of the last three
        // lines still holding the fill value.
        const std::vector<double> expected = {255, 255, 255, 255, 255, 255, 9, 9, 9, 9, 9, 9, 9, 9, 9};
        EXPECT_EQ(out.cells(), expected) << (lut ? "table form" : "three-band form");
    }
}

// Indices outside the table read as black; fractions truncate.
TEST(LutRgb2Gray, IndexOutsideTheTableGivesBlack) {
    Image src(1, 1, 5, 1, RVX_BANDS_LUT), out(6, 1, 5, 1, RVX_BANDS_MULTI);
    unsigned char *r, *g, *b;
    rvGetColorLut(src, &r, &g, &b);
    r[7] = 255;
    // 32767 is the last entry that a table for this cell type is expected to reach, so it must
    // still be read and give white, not black.
    r[32767] = g[32767] = b[32767] = 255;
    // Expected in turn: -3 is outside and gives 0, 7 is pure red and gives 76, 32767 gives 255, -1
    // is outside, and 0 picks an entry that was not set and is black.
    const double values[5] = {-3, 7, 32767, -1, 0};
    for (long j = 0; j < 5; ++j) rvSetCell(src, 0, 0, 0, j, values[j]);
    out.fill(0, 9);
    ASSERT_EQ(_rvLutRGB2Gray(src, out, 0), 1);
    EXPECT_EQ(out.cells(), (std::vector<double>{0, 76, 255, 0, 0}));

    // A table of 256 entries behind cells of doubles: 300 lies outside, 7.9
    // picks entry 7, -0.5 truncates to entry 0.
    Image real(6, 1, 4, 1, RVX_BANDS_LUT), out2(6, 1, 4, 1, RVX_BANDS_MULTI);
    rvGetColorLut(real, &r, &g, &b);
    r[7] = 255;
    // Entry 0 is made white so that -0.5, which must land on it, can be told from an index outside
    // the table, which gives 0.
    r[0] = g[0] = b[0] = 255;
    // 256 is the first index past the end and must give 0, which fixes the upper limit as
    // exclusive.
    const double reals[4] = {300, 7.9, -0.5, 256};
    for (long j = 0; j < 4; ++j) rvSetCell(real, 0, 0, 0, j, reals[j]);
    ASSERT_EQ(_rvLutRGB2Gray(real, out2, 0), 1);
    EXPECT_EQ(out2.cells(), (std::vector<double>{0, 76, 255, 0}));
}

// The plain loops, as written for one cell at a time through the store.
void reference_rgb_gray(rvx* src, long* bands, rvx* out, long out_band) {
    long info = 0, lines = 0, cells = 0;
    rvGetBandsInfo(src, &info);
    rvGetLines(src, &lines);
    rvGetLineCells(src, &cells);
    for (long i = 0; i < lines; ++i)
        for (long j = 0; j < cells; ++j) {
            unsigned char rgb[3];
            _rvGetCellRGB(src, 0, bands, info, i, j, rgb, nullptr);
            // The grouping matters: floating-point addition depends on order, and a sum that lands
            // just below a whole number is cut to the one beneath, as 128,128,128 giving 127
            // shows. Regrouping could change such cells.
            const double v = (rgb[0] * 0.3 + rgb[1] * 0.59) + rgb[2] * 0.11;
            rvSetCell(out, 0, out_band, i, j, static_cast<double>(static_cast<long>(v)));
        }
}

// Looks up each cell in the colour table and applies the same formula to the entry. The cell is
// read before the output is written, which allows the source as output.
void reference_lut_gray(rvx* src, rvx* out, long out_band) {
    long lines = 0, cells = 0, type = 0, entries = 0;
    rvGetLines(src, &lines);
    rvGetLineCells(src, &cells);
    rvGetCellType(src, &type);
    // The table length depends on the cell type, so the limit for a valid index is asked for
    // rather than fixed at 256.
    rvComputeColorLutNums(type, RVX_BANDS_LUT, &entries);
    unsigned char *r, *g, *b;
    rvGetColorLut(src, &r, &g, &b);
    for (long i = 0; i < lines; ++i)
        for (long j = 0; j < cells; ++j) {
            const double v = rvGetCell(src, 0, 0, i, j);
            long gray = 0;
            // The range is tested on the double before the cast, since converting a value that
            // does not fit in a long is undefined. Values between -1 and 0 pass and truncate to
            // entry 0; a NaN fails both comparisons and stays black.
            if (v > -1.0 && v < entries) {
                const long k = static_cast<long>(v);
                gray = static_cast<long>((r[k] * 0.3 + g[k] * 0.59) + b[k] * 0.11);
            }
            rvSetCell(out, 0, out_band, i, j, static_cast<double>(gray));
        }
}

struct Shape {
    long lines, cells;
};
// Single lines, single columns and odd widths exercise the edges of any grouped stepping; 33
// leaves one cell over after steps of 2, 4, 8, 16 or 32.
const Shape kShapes[] = {{1, 1}, {2, 1}, {1, 2}, {3, 3}, {4, 2}, {5, 7}, {3, 33}};

// Every pair of cell types and shapes, into a separate image and into a band
// of the source itself, against the plain loop.
TEST(Rgb2Gray, MatchesThePlainLoopOnRandomImages) {
    std::mt19937 rng(7);
    const long src_types[] = {0, 2, 1, 3, 5};
    for (const Shape& s : kShapes)
        for (long st : src_types)
            for (long ot = 0; ot <= 6; ++ot)
                for (long info : {RVX_BANDS_MULTI, RVX_BANDS_RGB})
                    for (int in_place = 0; in_place < 2; ++in_place) {
                        SCOPED_TRACE(testing::Message() << s.lines << "x" << s.cells << " types " << st << "->" << ot
                                                        << " code " << info << (in_place ? " in place" : ""));
                        // In place the output is the source, so its type cannot differ. Each
                        // source type therefore runs in place once, when ot reaches st, and the
                        // other combinations are skipped.
                        if (in_place && ot != st) continue;
                        // R comes from band 2, G from band 0 and B from band 3, so neither the
                        // order nor the set of bands is the obvious 0, 1, 2.
                        long bands[3] = {2, 0, 3};
                        Image a(st, s.lines, s.cells, 4, info), b(st, s.lines, s.cells, 4, info);
                        filters_test::randomize(a, rng);
                        // The copy is taken before any conversion, because the in-place case
                        // overwrites a and the reference needs the original cells.
                        b.copy_from(a);
                        Image oa(ot, s.lines, s.cells, 2, RVX_BANDS_MULTI), ob(ot, s.lines, s.cells, 2, RVX_BANDS_MULTI);
                        if (in_place) {
                            // Band 0 is read as G and written.
                            ASSERT_EQ(_rvRGB2Gray(a, bands, a, 0), 1);
                            reference_rgb_gray(b, bands, b, 0);
                            EXPECT_TRUE(filters_test::same_bits(a.cells(), b.cells()));
                        } else {
                            // The gray goes to band 1 of two, so the output band argument is used
                            // with a value other than 0.
                            ASSERT_EQ(_rvRGB2Gray(a, bands, oa, 1), 1);
                            reference_rgb_gray(a, bands, ob, 1);
                            EXPECT_TRUE(filters_test::same_bits(oa.cells(), ob.cells()));
                        }
                    }
}

TEST(LutRgb2Gray, MatchesThePlainLoopOnRandomImages) {
    std::mt19937 rng(11);
    for (const Shape& s : kShapes)
        for (long st : {0L, 1L, 3L, 5L, 6L})
            for (long ot = 0; ot <= 6; ++ot)
                for (int in_place = 0; in_place < 2; ++in_place) {
                    SCOPED_TRACE(testing::Message() << s.lines << "x" << s.cells << " types " << st << "->" << ot
                                                    << (in_place ? " in place" : ""));
                    if (in_place && ot != st) continue;
                    Image a(st, s.lines, s.cells, 1, RVX_BANDS_LUT), b(st, s.lines, s.cells, 1, RVX_BANDS_LUT);
                    long entries = 0;
                    // Sets how many entries are filled below; the length follows the cell type of
                    // the source.
                    rvComputeColorLutNums(st, RVX_BANDS_LUT, &entries);
                    unsigned char *r, *g, *bl, *r2, *g2, *b2;
                    rvGetColorLut(a, &r, &g, &bl);
                    rvGetColorLut(b, &r2, &g2, &b2);
                    for (long k = 0; k < entries; ++k) {
                        // One draw goes to both tables, since the in-place reference reads its
                        // colours from b. The cast keeps the low eight bits of the draw.
                        r[k] = r2[k] = static_cast<unsigned char>(rng());
                        g[k] = g2[k] = static_cast<unsigned char>(rng());
                        bl[k] = b2[k] = static_cast<unsigned char>(rng());
                    }
                    filters_test::randomize(a, rng);
                    b.copy_from(a);
                    Image oa(ot, s.lines, s.cells, 2, RVX_BANDS_MULTI), ob(ot, s.lines, s.cells, 2, RVX_BANDS_MULTI);
                    if (in_place) {
                        ASSERT_EQ(_rvLutRGB2Gray(a, a, 0), 1);
                        reference_lut_gray(b, b, 0);
                        EXPECT_TRUE(filters_test::same_bits(a.cells(), b.cells()));
                    } else {
                        ASSERT_EQ(_rvLutRGB2Gray(a, oa, 1), 1);
                        reference_lut_gray(a, ob, 1);
                        EXPECT_TRUE(filters_test::same_bits(oa.cells(), ob.cells()));
                    }
                }
}

#if defined(NDEBUG)
// Stride 1 covers all 256 * 256 * 256 = 16,777,216 colours.
constexpr int kColourStride = 1;
#else
// 255 is a multiple of 3, so both ends of the range are still included: 86 values per component,
// 636,056 colours.
constexpr int kColourStride = 3;  // unoptimised builds step through 0, 3, ..., 255
#endif

// The integer lines against the double formula for every byte colour, in
// lines of odd length so that both the wide steps and the tail are used.
TEST(GrayRows, IntegerLinesMatchTheDoubleFormulaForEveryColour) {
    std::vector<uint8_t> r, g, b;
    for (int x = 0; x < 256; x += kColourStride)
        for (int y = 0; y < 256; y += kColourStride)
            for (int z = 0; z < 256; z += kColourStride) {
                r.push_back(static_cast<uint8_t>(x));
                g.push_back(static_cast<uint8_t>(y));
                b.push_back(static_cast<uint8_t>(z));
            }
    std::vector<uint8_t> out(r.size(), 0);
    const long n = static_cast<long>(r.size());
    for (long start = 0; start < n; start += 4099) {
        // The last line takes what is left: at stride 1, 4093 full lines leave 9 colours, so a
        // very short line is tested too.
        const long len = start + 4099 <= n ? 4099 : n - start;
        rvprep::gray_bytes_planar(&r[start], &g[start], &b[start], &out[start], len);
    }
    long wrong = 0;
    for (long k = 0; k < n; ++k) {
        const long expected = static_cast<long>((r[k] * 0.3 + g[k] * 0.59) + b[k] * 0.11);
        // The count goes up only on a mismatch, because && stops early otherwise. The first five
        // are printed in detail and the rest only counted, so a broken formula does not flood the
        // log.
        if (out[k] != expected && ++wrong <= 5)
            ADD_FAILURE() << int(r[k]) << "," << int(g[k]) << "," << int(b[k]) << " gives " << int(out[k])
                          << ", the formula " << expected;
    }
    EXPECT_EQ(wrong, 0);
}

// The output may be one of the inputs: every cell is read before it is
// written, even where gray colours make every lane need a correction.
TEST(GrayRows, OutputMayBeAnInput) {
    std::mt19937 rng(3);
    // Lengths just below, at and just above 16, and 47 = 2 * 16 + 15, vary how much is left after
    // steps of 16.
    for (long n : {1L, 15L, 16L, 17L, 47L, 200L}) {
        std::vector<uint8_t> r(n), g(n), b(n);
        // For a gray colour c the weights 30, 59 and 11 add up to exactly 100c, so whole-number
        // division gives c. The double formula may fall just short: 1,1,1 gives 0 while 3,3,3
        // gives 3. Those are the cells that need correcting.
        for (long k = 0; k < n; ++k) {
            r[k] = static_cast<uint8_t>(rng());
            // Every third cell gray (a multiple of 100 in the integer sum).
            g[k] = k % 3 == 0 ? r[k] : static_cast<uint8_t>(rng());
            b[k] = k % 3 == 0 ? r[k] : static_cast<uint8_t>(rng());
        }
        std::vector<uint8_t> expected(n);
        // Worked out before the call, from inputs that are still intact.
        for (long k = 0; k < n; ++k) expected[k] = static_cast<uint8_t>((r[k] * 0.3 + g[k] * 0.59) + b[k] * 0.11);
        std::vector<uint8_t> in_g = g;
        // The G row is both input and output. A cell written before its G was read would spoil its
        // own result.
        rvprep::gray_bytes_planar(r.data(), in_g.data(), b.data(), in_g.data(), n);
        EXPECT_EQ(in_g, expected) << n;
    }
}

// Large byte images take the table of pairs; odd widths leave a tail.
TEST(LutRgb2Gray, LargeByteImagesMatchThePlainLoop) {
    std::mt19937 rng(13);
    for (int in_place = 0; in_place < 2; ++in_place) {
        // 513 lines of 515 cells make 264,195 cells, far more than in the shapes used above.
        Image a(0, 513, 515, 1, RVX_BANDS_LUT), b(0, 513, 515, 1, RVX_BANDS_LUT);
        unsigned char *r, *g, *bl, *r2, *g2, *b2;
        rvGetColorLut(a, &r, &g, &bl);
        rvGetColorLut(b, &r2, &g2, &b2);
        for (long k = 0; k < 256; ++k) {
            r[k] = r2[k] = static_cast<unsigned char>(rng());
            g[k] = g2[k] = static_cast<unsigned char>(rng());
            bl[k] = b2[k] = static_cast<unsigned char>(rng());
        }
        filters_test::randomize(a, rng);
        b.copy_from(a);
        Image oa(0, 513, 515, 1, RVX_BANDS_MULTI), ob(0, 513, 515, 1, RVX_BANDS_MULTI);
        ASSERT_EQ(_rvLutRGB2Gray(a, in_place ? a.get() : oa.get(), 0), 1);
        reference_lut_gray(b, in_place ? b.get() : ob.get(), 0);
        // Both pairs are compared on each pass. With a separate output this also shows that the
        // source was left alone, and in place that the unused output was not touched.
        EXPECT_TRUE(filters_test::same_bits(a.cells(), b.cells()));
        EXPECT_TRUE(filters_test::same_bits(oa.cells(), ob.cells()));
    }
}

// An output smaller than the source takes the cells it has.
TEST(Rgb2Gray, SmallerOutputTakesWhatFits) {
    Image src(0, 3, 4, 3, RVX_BANDS_RGB), out(0, 2, 3, 1, RVX_BANDS_MULTI);
    for (long k = 0; k < 3; ++k) src.fill(k, 255);
    long bands[3] = {0, 1, 2};
    ASSERT_EQ(_rvRGB2Gray(src, bands, out, 0), 1);
    // Two lines of three white cells, the size of the output rather than of the 3 by 4 source, and
    // the call still reports success.
    EXPECT_EQ(out.cells(), std::vector<double>(6, 255));
}

}  // namespace
