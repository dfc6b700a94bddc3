// Whole kernels run at every vector width the machine allows give the bytes
// and counts of the plain rule, on images whose sizes are no multiple of
// any vector width, with rectangles.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cleaning.h"
#include "cpu.h"
#include "filters.h"
#include "histogram.h"
#include "kernel_outcome.h"
#include "quantize.h"
#include "segmentation.h"
#include "store_impl.h"
#include "test_doubles.h"
#include "test_support.h"

namespace {

using rvprep::testing::add_image;
using rvprep::testing::add_records;
using rvprep::testing::Image;
using rvprep::testing::Outcome;
using rvprep::testing::run_counted;
using rvprep::testing::ScopedStrips;

// A map-like image (runs of few colours) or a photo-like one (noise).
Image colour_image(long lines, long cells, bool map, long bandsInfo = RVX_BANDS_RGB, unsigned seed = 7) {
    Image img(0, lines, cells, 3, bandsInfo);
    // The fixed seed makes equal arguments give equal images. The tests rely on this, because a
    // case builds its source anew on each run and the outcomes are then compared.
    std::mt19937 rng(seed);
    const unsigned char palette[6][3] = {{250, 250, 245}, {30, 60, 200}, {200, 40, 30},
                                         {20, 150, 60},   {0, 0, 0},     {120, 120, 255}};
    for (long y = 0; y < lines; ++y) {
        // Starting at zero forces a draw at the first cell, so no run carries over from the line
        // above.
        int run = 0, colour = 0;
        for (long x = 0; x < cells; ++x) {
            if (map) {
                // Both assignments hang on the if through the comma. A draw of r colours r + 1
                // cells: with r = 2 the counter passes 2 and 1, then draws again at 0, so runs
                // last 1 to 40 cells.
                if (run-- <= 0) run = static_cast<int>(rng() % 40), colour = static_cast<int>(rng() % 6);
                // About one channel value in nine gets its lowest bit flipped, such as 250 to 251,
                // so a run holds near colours rather than one repeated value.
                for (int k = 0; k < 3; ++k) rvSetCell(img, 0, k, y, x, palette[colour][k] ^ (rng() % 9 == 0));
            } else {
                for (int k = 0; k < 3; ++k) rvSetCell(img, 0, k, y, x, rng() & 0xFF);
            }
        }
    }
    return img;
}

Image index_image(long lines, long cells, int colours, long bandsInfo, unsigned seed = 11) {
    Image img(0, lines, cells, 1, bandsInfo);
    std::mt19937 rng(seed);
    for (long y = 0; y < lines; ++y)
        for (long x = 0; x < cells; ++x) {
            const long v = rng() % 5 == 0 ? rng() % colours : (y / 3 + x / 5) % colours;
            // A binary image takes two values whatever the colour count: 0 stays 0 and the rest
            // become 255.
            rvSetCell(img, 0, 0, y, x, bandsInfo == RVX_BANDS_BINARY ? (v ? 255 : 0) : v);
        }
    if (bandsInfo == RVX_BANDS_LUT) {
        unsigned char *r = nullptr, *g = nullptr, *b = nullptr;
        rvGetColorLut(img, &r, &g, &b);
        // Red equals the index, so no two entries share a colour. Blue wraps in its byte: entry 40
        // gets 280 - 256 = 24.
        for (int i = 0; i < 256; ++i) r[i] = static_cast<unsigned char>(i), g[i] = 255 - i, b[i] = i * 7;
    }
    return img;
}

// The two flags choose which tests take the case. The run function builds its own images, so one
// case can be repeated under different widths, threads and budgets without leftovers from an
// earlier run.
struct KernelCase {
    const char* name;
    bool vector_body;  // runs a loop with a vector body
    bool strips;       // its lines go through the strip driver
    std::function<Outcome()> run;
};

// Runs kernel(src, out) into a new zero-filled output of src's size: the
// kernel's result and the output's cells and table.
template <class Kernel>
Outcome into(const Image& src, long cell_type, long bands, long bands_info, Kernel kernel) {
    long lines = 0, cells = 0;
    rvGetLines(src, &lines);
    rvGetLineCells(src, &cells);
    Image out(cell_type, lines, cells, bands, bands_info);
    Outcome o;
    o.result = kernel(src.get(), out.get());
    // The output is recorded whatever the kernel returned, and before the image goes out of scope.
    add_image(o, out);
    return o;
}

// Segmentation by one layer of the given conditions into an RGB output.
Outcome segment(const Image& src, std::initializer_list<CSegOper> conditions, const CLRect* rect, int count) {
    return into(src, 0, 3, RVX_BANDS_RGB, [&](rvx* s, rvx* out) {
        CTypedPtrList<CPtrList, CSegLayInfo*> layers;
        auto* layer = new CSegLayInfo;
        layer->m_nParentNo = 0;
        // The list holds pointers, so each condition gets a heap copy of its own instead of the
        // address of a caller's temporary.
        for (const CSegOper& c : conditions) layer->m_SegOperLst.AddTail(new CSegOper(c));
        layers.AddTail(layer);
        long bands[3] = {0, 1, 2};
        // The kernel is given a copy, so the rectangle shared by the cases stays the same whatever
        // the call does with it.
        CLRect r;
        if (rect) r = *rect;
        // The result is kept in a variable because the layer list still has to be freed before
        // returning.
        const int result = _rvHistoBasedClrSeg(s, out, &layers, 0, bands, 0, rect ? &r : nullptr, count);
        _rvFreeSegLayInfoLst(&layers);
        return result;
    });
}

// A statistic has no output image, so its outcome consists of the return value and the three
// histogram records.
Outcome colour_statistic(CLR_SPACE space, bool map, long lines, long cells, const CLRect* rect) {
    Image src = colour_image(lines, cells, map);
    tagCLR_HISTOGRAM h[3] = {};
    double ranges[6] = {0, 360, 0, 1, 0, 255};
    double widths[3] = {1, 0.01, 1};
    // The ranges set above suit the two hue spaces. The others get -10 to 300 in widths of 0.7,
    // and 310 / 0.7 is about 442.9, so the range is no whole number of widths.
    if (space != CLR_HSV && space != CLR_HLS) {
        const double other[6] = {-10, 300, -10, 300, -10, 300};
        std::copy(other, other + 6, ranges);
        widths[0] = widths[1] = widths[2] = 0.7;
    }
    // This is the first palette colour of the map image, so map cells without a flipped bit can
    // match the background exactly.
    int background[3] = {250, 250, 245};
    _rvResetClrHisto(h, space, ranges, widths, background, nullptr, 3);
    long bands[3] = {0, 1, 2};
    CLRect r;
    if (rect) r = *rect;
    Outcome o;
    o.result = _rvStatClrxHistoInRect(src, space, h, bands, 0, rect ? &r : nullptr);
    EndProgress();
    // The records must be read before the histograms are freed below.
    add_records(o, h, 3);
    _rvFreeClrHisto(h, 3);
    return o;
}

// A colour-table source passes 0, 0, 0 as bands, since its band 0 is read whatever these arguments
// say.
Outcome quantize(const Image& src, int bits, long r, long g, long b) {
    return into(src, 0, 1, RVX_BANDS_LUT, [=](rvx* s, rvx* out) { return _rvClrQuantize(s, out, bits, r, g, b); });
}

// The far edges lie inside the 61 x 203 images but beyond the 41 x 171 one, so the cases cover
// both an inner rectangle and one that overhangs the image.
const CLRect kRect(3, 2, 190, 57);

// Every kernel case: whether it has a vector body, whether its lines go
// through the strip driver.
std::vector<KernelCase> all_cases() {
    // Of the map palette, (30, 60, 200) has hue 229 and saturation 0.85, and (120, 120, 255) has
    // hue 240 and saturation 0.53, so both lie in the two ranges; (200, 40, 30), with a hue near
    // 4, does not. The cases capture these conditions by value because they outlive this function.
    const CSegOper blue_hue(CLR_HSV, 0, 0, 200.0, 260.0), saturated(CLR_HSV, 1, 0, 0.2, 1.0);
    // In the colour table of index_image red equals the index, so this range picks the entries
    // from 40 to 170.
    const CSegOper red_range(CLR_RGB, 0, 0, 40.0, 170.0);
    return {
        {"segmentation, map", true, true,
         [=] { return segment(colour_image(61, 203, true), {blue_hue, saturated}, nullptr, 2); }},
        {"segmentation, photo, rectangle", true, true,
         [=] { return segment(colour_image(61, 203, false), {blue_hue, saturated}, &kRect, 2); }},
        {"gray", true, true, [] {
             // A line of 133 cells leaves 5 over after blocks of 16 or 32, so the tail of the
             // vector loop runs too.
             return into(colour_image(37, 133, false), 0, 1, RVX_BANDS_MULTI, [](rvx* src, rvx* out) {
                 // With the bands out of order, a vector body that read 0, 1, 2 would differ from
                 // the plain rule.
                 long bands[3] = {2, 0, 1};
                 return _rvRGB2Gray(src, bands, out, 0);
             });
         }},
        {"binary cleaning, rectangle", true, false, [] {
             return into(index_image(45, 197, 2, RVX_BANDS_BINARY), 0, 1, RVX_BANDS_BINARY, [](rvx* src, rvx* out) {
                 CLRect r = kRect;
                 return _rvCleaning1bitImg(src, 0, out, 0, 1, &r);
             });
         }},
        {"burr removal", true, false, [] {
             return into(index_image(45, 197, 2, RVX_BANDS_BINARY, 5), 0, 1, RVX_BANDS_BINARY,
                         [](rvx* src, rvx* out) { return _rvCleanBurr1bitImg(src, 0, out, 0, 1, nullptr); });
         }},
        {"colour cleaning, rectangle", true, true, [] {
             return into(index_image(41, 171, 6, RVX_BANDS_LUT), 0, 1, RVX_BANDS_LUT, [](rvx* src, rvx* out) {
                 long bands[1] = {0};
                 CLRect r = kRect;
                 return _rvCleaning8bitsImg(src, 0, out, bands, &r);
             });
         }},
        {"quantize, map, bits 5", true, true, [] { return quantize(colour_image(53, 301, true), 5, 0, 1, 2); }},
        {"quantize, photo, bits 8", true, true, [] { return quantize(colour_image(53, 301, false), 8, 0, 1, 2); }},
        // From 524,288 cells on the hue spaces count through their tables.
        {"HSV statistic, map, tables", true, false, [] { return colour_statistic(CLR_HSV, true, 640, 821, nullptr); }},
        {"HLS statistic, photo, tables", true, false, [] { return colour_statistic(CLR_HLS, false, 640, 821, nullptr); }},
        {"HSV statistic, rectangle", true, false, [] { return colour_statistic(CLR_HSV, false, 61, 203, &kRect); }},
        {"XYZ statistic, photo", true, false, [] { return colour_statistic(CLR_XYZ, false, 61, 203, nullptr); }},
        {"LUV statistic, map", true, false, [] { return colour_statistic(CLR_LUV, true, 61, 203, &kRect); }},
        {"segmentation, colour table", false, true,
         [=] { return segment(index_image(59, 181, 200, RVX_BANDS_LUT), {red_range}, &kRect, 1); }},
        {"gray of a colour table", false, true, [] {
             // The size lets the block pattern reach every table entry: its sum climbs to 233 + 80
             // = 313 before the modulus of 256.
             return into(index_image(701, 403, 256, RVX_BANDS_LUT), 0, 1, RVX_BANDS_MULTI,
                         [](rvx* src, rvx* out) { return _rvLutRGB2Gray(src, out, 0); });
         }},
        {"four-neighbour mean into another band", false, true, [] {
             return into(index_image(45, 131, 256, RVX_BANDS_MULTI), 0, 1, RVX_BANDS_MULTI,
                         [](rvx* src, rvx* out) { return _rvAvg4Adjacent(src, 0, out, 0); });
         }},
        {"eight-neighbour mean, 16-bit cells into floats", false, true, [] {
             // The values span all 16 bits, so a sum of eight neighbours can reach 524,280, which
             // no longer fits a 16-bit cell.
             Image src(3, 45, 131, 1, RVX_BANDS_MULTI);
             std::mt19937 rng(3);
             for (long y = 0; y < 45; ++y)
                 for (long x = 0; x < 131; ++x) rvSetCell(src, 0, 0, y, x, rng() % 65536);
             return into(src, 5, 1, RVX_BANDS_MULTI, [](rvx* s, rvx* out) { return _rvAvg8Adjacent(s, 0, out, 0); });
         }},
        {"colour cleaning into 16-bit RGB", false, true, [] {
             return into(index_image(41, 171, 6, RVX_BANDS_LUT), 3, 3, RVX_BANDS_RGB,
                         [](rvx* src, rvx* out) { return _rvCleaning8bitsImg(src, 0, out, nullptr, nullptr); });
         }},
        {"quantize a colour table", false, true,
         [] { return quantize(index_image(53, 301, 256, RVX_BANDS_LUT), 4, 0, 0, 0); }},
    };
}

TEST(VectorWidths, EveryKernelGivesThePlainRulesResult) {
    for (const KernelCase& c : all_cases()) {
        if (!c.vector_body) continue;
        Outcome plain;
        {
            // The inner block ends this limit before the loop below sets the next one.
            rvprep::cpu::ScopedLimit limit(rvprep::cpu::Width::plain);
            plain = run_counted(c);
        }
        // Without this check, two runs that failed alike would compare as equal and the case would
        // pass.
        ASSERT_EQ(plain.result, 1) << c.name;
        for (rvprep::cpu::Width w : {rvprep::cpu::Width::sse2, rvprep::cpu::Width::avx2}) {
            rvprep::cpu::ScopedLimit limit(w);
            EXPECT_TRUE(run_counted(c) == plain) << c.name << " at width " << static_cast<int>(w);
        }
    }
}

TEST(Strips, ManyThreadsAndStripsGiveTheBytesAndStepsOfOne) {
    for (const KernelCase& c : all_cases()) {
        if (!c.strips) continue;
        // The reference runs before any strip settings of this test are in force.
        const Outcome one = run_counted(c);
        ASSERT_EQ(one.result, 1) << c.name;
        for (int threads : {2, 5})
            for (long lines : {1L, 7L}) {
                ScopedStrips strips(threads, lines);
                EXPECT_TRUE(run_counted(c) == one) << c.name << ": " << threads << " threads, strips of " << lines;
            }
    }
}

// A stop asked after k steps ends every strip kernel with 0 after exactly k
// steps, on many threads as on one.
TEST(Strips, AStopEndsTheCallAfterTheStepsSoFar) {
    for (const KernelCase& c : all_cases())
        for (int threads : {1, 4}) {
            if (!c.strips) continue;
            ScopedStrips strips(threads, 3);
            // Every image has at least 37 lines, so the stop comes well before the work is done.
            rvprep::testing::RecordingProgress progress(5);
            // Declared after the progress object, the hooks are destroyed first and do not outlive
            // what they point to.
            rvprep::testing::ScopedHooks hooks(&progress);
            EXPECT_EQ(c.run().result, 0) << c.name << ", " << threads << " threads";
            // Threads may have work in hand beyond the stop, but it must not be reported as
            // further steps.
            EXPECT_EQ(progress.steps, 5) << c.name << ", " << threads << " threads";
        }
}

// Every kernel on images whose cells live in mapped scratch files (a budget
// of a few bytes maps every one of them), with their resident pages
// dropped all the while, gives the bytes, counts and progress steps of the
// same kernel on images in memory.
TEST(MappedImages, EveryKernelGivesTheBytesAndStepsOfImagesInMemory) {
    for (const KernelCase& c : all_cases()) {
        // The reference must be taken before the budget below applies. The budget ends with each
        // pass of the loop, so the next case starts in memory again.
        const Outcome in_memory = run_counted(c);
        ASSERT_EQ(in_memory.result, 1) << c.name;
        const unsigned long long before = rvprep::store::mapped_images_made();
        rvprep::store::ScopedMemoryBudget budget(16);
        EXPECT_TRUE(run_counted(c) == in_memory) << c.name;
        // Equal outcomes alone would also come from images that stayed in memory; the risen count
        // shows that mapping took place.
        EXPECT_GT(rvprep::store::mapped_images_made(), before) << c.name;
    }
}

}  // namespace
