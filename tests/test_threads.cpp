// Every operation whose lines may go to several threads gives, on 2 and 7
// threads and in strips of 1, 5 and the default number of lines, the bytes,
// the statistics and the progress calls it gives on one thread, on images
// whose sizes are no multiple of any strip, with rectangles (some reaching
// outside the image). A stop after k steps ends each of them with 0 after
// exactly k steps on any number of threads, and a stopped statistic leaves
// its records as on one thread.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cleaning.h"
#include "colour.h"
#include "filters.h"
#include "histogram.h"
#include "kernel_outcome.h"
#include "quantize.h"
#include "segmentation.h"
#include "segmentation/colour_results.h"
#include "test_doubles.h"
#include "test_support.h"

namespace {

using rvprep::testing::add_image;
using rvprep::testing::add_records;
using rvprep::testing::Image;
using rvprep::testing::Outcome;
using rvprep::testing::run_counted;
using rvprep::testing::ScopedStrips;

// Fills every cell of every band with cell(y, x, band).
template <class Cell>
Image filled(long cellType, long lines, long cells, long bands, long bandsInfo, Cell&& cell) {
    // The bands are filled one after another, each line by line. band() draws random numbers
    // inside `cell`, so this order decides which cell gets which draw; changing it changes every
    // image made from a seed.
    Image img(cellType, lines, cells, bands, bandsInfo);
    for (long b = 0; b < bands; ++b)
        for (long y = 0; y < lines; ++y)
            for (long x = 0; x < cells; ++x) rvSetCell(img, 0, b, y, x, cell(y, x, b));
    // Each entry gets a different colour. Red wraps at 256 but 37 is odd, so no red value repeats:
    // entry 7 is (3, 248, 49), since 7 * 37 = 259 becomes 3.
    if (bandsInfo == RVX_BANDS_LUT) {
        unsigned char *r = nullptr, *g = nullptr, *bl = nullptr;
        rvGetColorLut(img, &r, &g, &bl);
        for (int i = 0; i < 256; ++i)
            r[i] = static_cast<unsigned char>(i * 37), g[i] = static_cast<unsigned char>(255 - i),
            bl[i] = static_cast<unsigned char>(i * 7);
    }
    return img;
}

// Colours: a map (runs of six colours, white among them, with a little
// noise) or a photograph (every byte random).
Image colours(long lines, long cells, bool map, unsigned seed = 7) {
    // White comes first and is also the background colour that colour_statistic passes, so a map
    // holds many background cells.
    static const unsigned char kPalette[6][3] = {{255, 255, 255}, {30, 60, 200}, {200, 40, 30},
                                                 {20, 150, 60},   {0, 0, 0},     {120, 120, 255}};
    std::mt19937 rng(seed);
    std::vector<unsigned char> rgb(static_cast<size_t>(lines * cells * 3));
    // Cells are walked in one sequence, so a run may continue on the next line. With run = n the
    // colour lasts n + 1 cells, 1 to 40 in all; run starts at 0, so the first cell picks a colour.
    // The draws are made for photographs too, where they only advance the generator.
    for (long i = 0, run = 0, c = 0; i < lines * cells; ++i) {
        if (run-- <= 0) run = static_cast<long>(rng() % 40), c = static_cast<long>(rng() % 6);
        // For a map, one draw in nine or so flips the lowest bit of a channel: 255 becomes 254 and
        // 30 becomes 31. This gives near-duplicates of the six colours instead of exactly six.
        for (int k = 0; k < 3; ++k)
            rgb[static_cast<size_t>(i * 3 + k)] =
                map ? static_cast<unsigned char>(kPalette[c][k] ^ (rng() % 9 == 0)) : static_cast<unsigned char>(rng());
    }
    // The bytes are stored as triples per cell, while filled() asks for one band at a time, hence
    // the index (y * cells + x) * 3 + b.
    return filled(0, lines, cells, 3, RVX_BANDS_RGB,
                  [&](long y, long x, long b) { return rgb[static_cast<size_t>((y * cells + x) * 3 + b)]; });
}

// One band of values below `values`, in blocks with noise; binary images
// hold 0 and 255.
Image band(long cellType, long lines, long cells, long bandsInfo, long values, unsigned seed = 11) {
    std::mt19937 rng(seed);
    return filled(cellType, lines, cells, 1, bandsInfo, [&](long y, long x, long) {
        const long v = rng() % 5 == 0 ? static_cast<long>(rng() % values) : (y / 3 + x / 5) % values;
        return bandsInfo == RVX_BANDS_BINARY ? (v ? 255.0 : 0.0) : double(v);
    });
}

// Cut into strips of 5, 203 lines leave a last strip of 3, so a short strip at the end is part of
// the runs.
constexpr long kLines = 203, kCells = 141;
// The arguments are left, top, right and bottom. This one lies within the 141 columns and 203
// lines on all four sides.
const CLRect kInside(3, 2, 130, 190);
const CLRect kReaching(-5, -3, 150, 230);

// Runs one segmentation with a single layer of conditions and records the output image. outKind 1
// writes one band with a colour table; the callers' other value, 2, writes three colour bands. A
// null rect is passed on as null.
Outcome segment(CLR_SPACE space, bool map, const CLRect* rect, int outKind) {
    Image src = colours(kLines, kCells, map);
    Image out(0, kLines, kCells, outKind == 1 ? 1 : 3, outKind == 1 ? RVX_BANDS_LUT : RVX_BANDS_RGB);
    // A condition on each channel around the colour (30, 60, 200), so that
    // some cells are kept and others not in every space.
    unsigned char blue[3] = {30, 60, 200};
    // The test colour is converted to the space under test, so that the same conditions can be
    // built for every space from its own channel values.
    double v[3] = {0, 0, 0};
    _rvRGB2ClrX(space, blue, v);
    CTypedPtrList<CPtrList, CSegLayInfo*> layers;
    auto* layer = new CSegLayInfo;
    layer->m_nParentNo = 0;
    for (int k = 0; k < (space == CLR_GRAY ? 1 : 3); ++k) {
        // The window grows with the channel's size, and the added 0.05 keeps it open where the
        // value is 0. A value of 200 gives 139.95 to 260.05, and a value of 0 gives -0.05 to 0.05.
        const double d = 0.3 * std::fabs(v[k]) + 0.05;
        layer->m_SegOperLst.AddTail(new CSegOper(space, k, 0, v[k] - d, v[k] + d));
    }
    // From here the list holds the layer and its conditions, all made with new. Nothing is deleted
    // by hand: the list goes to _rvFreeSegLayInfoLst after the segmentation has used it.
    layers.AddTail(layer);
    long bands[3] = {0, 1, 2};
    // The call takes a pointer to a rectangle that is not const, so it gets a copy. The shared
    // constants stay as they are for the next run.
    CLRect r;
    if (rect) r = *rect;
    Outcome o;
    o.result = _rvHistoBasedClrSeg(src, out, &layers, 0, bands, 0, rect ? &r : nullptr, outKind);
    _rvFreeSegLayInfoLst(&layers);
    add_image(o, out);
    return o;
}

// Sets up three histograms for the space, counts the image into them and records the result with
// their contents. The ranges and bin widths have to suit the space, as its channels may run to
// 360, 255, 1 or 100.
Outcome colour_statistic(CLR_SPACE space, bool map, long lines, long cells, const CLRect* rect) {
    Image src = colours(lines, cells, map);
    tagCLR_HISTOGRAM h[3] = {};
    // One low and high bound for each channel in turn. The width of 0.7 is no whole number, so
    // byte values do not fall one to a bin.
    double ranges[6] = {-10, 300, -10, 300, -10, 300};
    double widths[3] = {0.7, 0.7, 0.7};
    if (space == CLR_HSV || space == CLR_HLS || space == CLR_HSI) {
        const double hue[6] = {0, 360, 0, 1, 0, 255};
        std::copy(hue, hue + 6, ranges);
        widths[0] = 1, widths[1] = 0.01, widths[2] = 1;
    } else if (space == CLR_NRGB || space == CLR_XYY || space == CLR_UCS) {
        // From -1 to 101 in steps of 0.003 makes 34,000 bins a channel, far more than the bytes
        // have values.
        for (int k = 0; k < 3; ++k) ranges[2 * k] = -1, ranges[2 * k + 1] = 101, widths[k] = 0.003;
    }
    int background[3] = {255, 255, 255};
    _rvResetClrHisto(h, space, ranges, widths, background, nullptr, 3);
    long bands[3] = {0, 1, 2};
    CLRect r;
    if (rect) r = *rect;
    Outcome o;
    o.result = _rvStatClrxHistoInRect(src, space, h, bands, 0, rect ? &r : nullptr);
    // The records have to be copied before the histograms are freed, and they are copied after a
    // stop too, because these cases compare what a stopped statistic leaves.
    add_records(o, h, 3);
    _rvFreeClrHisto(h, 3);
    return o;
}

// The values are 0 to 255 for every cell type, so the range from -3 to 260 holds them all. Only
// the type and the bin width change: 263 bins at width 1, about 877 at 0.3.
Outcome band_statistic(long cellType, const CLRect* rect, double width) {
    Image src = band(cellType, kLines, kCells, RVX_BANDS_MULTI, 256);
    tagCLR_HISTOGRAM h = {};
    double range[2] = {-3, 260};
    _rvResetClrHisto(&h, CLR_RGB, range, &width, nullptr, nullptr, 1);
    CLRect r;
    if (rect) r = *rect;
    Outcome o;
    o.result = _rvStatGrayHistoInRect(src, 0, 0, &h, rect ? &r : nullptr);
    add_records(o, &h, 1);
    _rvFreeClrHisto(&h, 1);
    return o;
}

Outcome array_statistic(long lines, long cells, const CLRect* rect) {
    Image src = band(0, lines, cells, RVX_BANDS_MULTI, 256);
    uint32_t counters[256];
    CLRect r;
    if (rect) r = *rect;
    Outcome o;
    o.result = _rvStatGrayHistogramInRect(src, 0, counters, rect ? &r : nullptr);
    // Copied whatever the result, because the counters of a stopped call are compared as well.
    o.values.assign(counters, counters + 256);
    return o;
}

Outcome census(long cellType, const CLRect* rect) {
    Image src = band(cellType, kLines, kCells, RVX_BANDS_LUT, 200);
    tagRVXCLRSINFO info = {};
    CLRect r;
    if (rect) r = *rect;
    Outcome o;
    o.result = _rvStatColorInfo(src, 0, &info, rect ? &r : nullptr);
    // The census is read and freed only when the call succeeds. After a stop the values stay
    // empty, and the comparison then rests on the result and the steps.
    if (o.result) {
        o.values = {double(info.lutSize), double(info.colorCount), double(info.area), double(info.peakCount)};
        // After the four totals come pairs of colour index and cell count, so the order in which
        // the colours are listed is compared too, not only their counts.
        for (int k = 0; k < info.colorCount; ++k)
            o.values.insert(o.values.end(), {double(info.colorIndex[k]), double(info.colorCells[k])});
        _rvFreeClrsInfo(&info);
    }
    return o;
}

// Owns the output image for the length of one call: the kernel writes it, add_image records it,
// and it closes on return. The kernel may refer to the caller's source image, as it runs before
// this function returns.
template <class Kernel>
Outcome into(Image out, Kernel&& kernel) {
    Outcome o;
    o.result = kernel(out.get());
    add_image(o, out);
    return o;
}

struct Case {
    std::string name;
    // A stopped call leaves what one thread leaves (statistics); else only
    // the result and the steps are compared after a stop.
    bool stop_keeps;
    // Builds its images anew at each call, so a case can be run again and again with other threads
    // and strips without seeing an earlier run's output.
    std::function<Outcome()> run;
};

// The cases hold functions and no images, so listing them is cheap. The two table cases use 640 x
// 821 = 525,440 cells, just over the 524,288 named beside them.
std::vector<Case> all_cases() {
    std::vector<Case> cases = {
        {"gray", false, [] {
             Image src = colours(kLines, kCells, false);
             // The bands are given out of order, so a kernel that ignored the band list would give
             // other grays.
             long bands[3] = {2, 0, 1};
             return into(Image(0, kLines, kCells, 1, RVX_BANDS_MULTI),
                         [&](rvx* out) { return _rvRGB2Gray(src, bands, out, 0); });
         }},
        {"gray, 16-bit bands into floats", false, [] {
             Image src = filled(1, kLines, kCells, 3, RVX_BANDS_MULTI, [](long y, long x, long b) {
                 return double((y * 7919 + x * 104729 + b * 31) % 65536);
             });
             long bands[3] = {0, 1, 2};
             return into(Image(5, kLines, kCells, 1, RVX_BANDS_MULTI),
                         [&](rvx* out) { return _rvRGB2Gray(src, bands, out, 0); });
         }},
        {"gray of a colour table", false, [] {
             Image src = band(0, kLines, kCells, RVX_BANDS_LUT, 256);
             return into(Image(0, kLines, kCells, 1, RVX_BANDS_MULTI),
                         [&](rvx* out) { return _rvLutRGB2Gray(src, out, 0); });
         }},
        {"four-neighbour mean into another band", false, [] {
             Image src = band(0, kLines, kCells, RVX_BANDS_MULTI, 256);
             return into(Image(0, kLines, kCells, 1, RVX_BANDS_MULTI),
                         [&](rvx* out) { return _rvAvg4Adjacent(src, 0, out, 0); });
         }},
        {"eight-neighbour mean, 16-bit into floats", false, [] {
             Image src = band(1, kLines, kCells, RVX_BANDS_MULTI, 65536);
             return into(Image(5, kLines, kCells, 1, RVX_BANDS_MULTI),
                         [&](rvx* out) { return _rvAvg8Adjacent(src, 0, out, 0); });
         }},
        {"colour cleaning, rectangle", false, [] {
             Image src = band(0, kLines, kCells, RVX_BANDS_LUT, 6);
             long bands[1] = {0};
             CLRect r = kInside;
             return into(Image(0, kLines, kCells, 1, RVX_BANDS_LUT),
                         [&](rvx* out) { return _rvCleaning8bitsImg(src, 0, out, bands, &r); });
         }},
        // Binary cleaning and burr removal read their own output: a
        // wavefront on several threads, except in place and where a row
        // holds values other than 0 and 255 for burr removal.
        {"binary cleaning, rectangle", false, [] {
             Image src = band(0, kLines, kCells, RVX_BANDS_BINARY, 2);
             CLRect r = kInside;
             return into(Image(0, kLines, kCells, 1, RVX_BANDS_BINARY),
                         [&](rvx* out) { return _rvCleaning1bitImg(src, 0, out, 0, 1, &r); });
         }},
        {"binary cleaning, wide, values other than 255", false, [] {
             Image src = band(0, 67, 1301, RVX_BANDS_BINARY, 3, 4);
             rvSetCell(src, 0, 0, 30, 700, 7);
             rvSetCell(src, 0, 0, 31, 64, 1);
             return into(Image(0, 67, 1301, 1, RVX_BANDS_BINARY),
                         [&](rvx* out) { return _rvCleaning1bitImg(src, 0, out, 0, 1, nullptr); });
         }},
        {"burr removal", false, [] {
             Image src = band(0, kLines, kCells, RVX_BANDS_BINARY, 2, 5);
             return into(Image(0, kLines, kCells, 1, RVX_BANDS_BINARY),
                         [&](rvx* out) { return _rvCleanBurr1bitImg(src, 0, out, 0, 1, nullptr); });
         }},
        {"burr removal, rectangle, 129 columns", false, [] {
             Image src = band(0, kLines, 131, RVX_BANDS_BINARY, 2, 6);
             CLRect r(1, 3, 130, 200);
             return into(Image(0, kLines, 131, 1, RVX_BANDS_BINARY),
                         [&](rvx* out) { return _rvCleanBurr1bitImg(src, 0, out, 0, 1, &r); });
         }},
        {"burr removal, a value other than 255", false, [] {
             Image src = band(0, kLines, kCells, RVX_BANDS_BINARY, 2, 5);
             rvSetCell(src, 0, 0, 100, 50, 9);
             return into(Image(0, kLines, kCells, 1, RVX_BANDS_BINARY),
                         [&](rvx* out) { return _rvCleanBurr1bitImg(src, 0, out, 0, 1, nullptr); });
         }},
        {"binary cleaning in place", false, [] {
             // Source and output are the same image here, so into(), which makes a separate
             // output, cannot be used.
             Image img = band(0, kLines, kCells, RVX_BANDS_BINARY, 2, 8);
             Outcome o;
             o.result = _rvCleaning1bitImg(img, 0, img, 0, 1, nullptr);
             add_image(o, img);
             return o;
         }},
        {"quantize a map, bits 5", false, [] {
             Image src = colours(kLines, kCells, true);
             return into(Image(0, kLines, kCells, 1, RVX_BANDS_LUT),
                         [&](rvx* out) { return _rvClrQuantize(src, out, 5, 0, 1, 2); });
         }},
        {"quantize a photograph, bits 8", false, [] {
             Image src = colours(kLines, kCells, false);
             return into(Image(0, kLines, kCells, 1, RVX_BANDS_LUT),
                         [&](rvx* out) { return _rvClrQuantize(src, out, 8, 0, 1, 2); });
         }},
        {"quantize a colour table", false, [] {
             Image src = band(0, kLines, kCells, RVX_BANDS_LUT, 256);
             return into(Image(0, kLines, kCells, 1, RVX_BANDS_LUT),
                         [&](rvx* out) { return _rvClrQuantize(src, out, 4, 0, 0, 0); });
         }},
        {"band statistic, bytes, rectangle", true, [] { return band_statistic(0, &kInside, 1); }},
        {"band statistic, 16-bit, reaching outside", true, [] { return band_statistic(1, &kReaching, 0.3); }},
        {"band statistic, floats", true, [] { return band_statistic(5, nullptr, 0.7); }},
        {"array statistic, wide", true, [] { return array_statistic(37, 3001, nullptr); }},
        {"array statistic, rectangle", true, [] { return array_statistic(kLines, 2900, &kInside); }},
        {"array statistic, reaching outside", true, [] { return array_statistic(kLines, kCells, &kReaching); }},
        {"census, bytes", true, [] { return census(0, nullptr); }},
        {"census, 16-bit, reaching outside", true, [] { return census(1, &kReaching); }},
        // From 524,288 cells on the hue spaces count through their tables.
        {"HSV statistic, map, tables", true, [] { return colour_statistic(CLR_HSV, true, 640, 821, nullptr); }},
        {"HLS statistic, photo, tables", true, [] { return colour_statistic(CLR_HLS, false, 640, 821, nullptr); }},
    };
    // Walks the enumeration by number, so the spaces from CLR_RGB to CLR_HLS must have consecutive
    // values. A space added between them is tested without a change here.
    for (int s = CLR_RGB; s <= CLR_HLS; ++s) {
        const CLR_SPACE space = static_cast<CLR_SPACE>(s);
        const std::string n = std::to_string(s);
        // The space is captured by value: the function runs long after this loop variable is gone.
        cases.push_back({"colour statistic, space " + n + ", photo", true,
                         [space] { return colour_statistic(space, false, kLines, kCells, nullptr); }});
        cases.push_back({"colour statistic, space " + n + ", map, reaching outside", true,
                         [space] { return colour_statistic(space, true, kLines, kCells, &kReaching); }});
        cases.push_back({"segmentation, space " + n + ", map", false,
                         [space] { return segment(space, true, nullptr, 2); }});
        cases.push_back({"segmentation, space " + n + ", photo, rectangle, colour table", false,
                         [space] { return segment(space, false, &kInside, 1); }});
    }
    cases.push_back({"segmentation, gray", false, [] { return segment(CLR_GRAY, false, &kInside, 2); }});
    // On several threads a large walk first learns every colour (here from
    // one cell on).
    for (int s = CLR_GRAY; s <= CLR_HLS; ++s) {
        const CLR_SPACE space = static_cast<CLR_SPACE>(s);
        cases.push_back({"segmentation, space " + std::to_string(s) + ", every colour learned first", false, [space] {
                             // A setting shared by the whole process. It is put back to 0 after
                             // the call, or each later segmentation would also learn every colour
                             // first.
                             rvprep::seg::set_learn_all_cells(1);
                             Outcome o = segment(space, false, &kInside, 2);
                             rvprep::seg::set_learn_all_cells(0);
                             return o;
                         }});
    }
    return cases;
}

TEST(Threads, EveryOperationGivesTheBytesFiguresAndStepsOfOneThread) {
    for (const Case& c : all_cases()) {
        // The reference is taken before any ScopedStrips is in force. If it fails, the assertion
        // ends the test, since comparing with a failed run would prove nothing.
        const Outcome one = run_counted(c);
        ASSERT_EQ(one.result, 1) << c.name;
        for (int threads : {2, 7})
            for (long lines : {1L, 5L, 0L}) {
                // The settings hold until the end of this block. A strip length of 0 stands for
                // the default number of lines.
                ScopedStrips strips(threads, lines);
                EXPECT_TRUE(run_counted(c) == one) << c.name << ": " << threads << " threads, strips of " << lines;
            }
    }
}

TEST(Threads, AStopEndsEveryOperationAfterTheStepsSoFar) {
    for (const Case& c : all_cases()) {
        Outcome one;
        {
            // The reference uses strips of 3 lines like the runs below, so only the number of
            // threads differs. The inner block ends these settings before the next ones begin.
            ScopedStrips strips(1, 3);
            one = run_counted(c, 5);
        }
        EXPECT_EQ(one.result, 0) << c.name;
        for (int threads : {4, 7}) {
            ScopedStrips strips(threads, 3);
            Outcome many = run_counted(c, 5);
            EXPECT_EQ(many.result, 0) << c.name << ", " << threads << " threads";
            EXPECT_EQ(many.progress, one.progress) << c.name << ", " << threads << " threads";
            // Only statistics are compared in full after a stop. For the others, which cells had
            // been written by then may depend on the threads.
            if (c.stop_keeps) {
                EXPECT_TRUE(many == one) << c.name << ", " << threads << " threads";
            }
        }
    }
}

}  // namespace
