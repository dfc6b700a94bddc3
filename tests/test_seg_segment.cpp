// The segmentation: gathering, matching, the kernel's two output forms, the
// file-level job, and the remembered-result path against a plain loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "segmentation.h"
#include "cpu.h"
#include "segmentation/colour_results.h"
#include "segmentation/gather.h"
#include "progress_record.h"
#include "test_doubles.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using rvprep::testing::RecordingProgress;
using rvprep::testing::ScopedHooks;
using rvprep::testing::ScriptedMessageBox;

// The equality operator lets gtest compare whole colours, so one expectation covers all three
// components of a cell.
struct Rgb {
    unsigned char r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};
// The colour the kernel writes into an RGB output for a cell whose colour fails the conditions.
const Rgb W{255, 255, 255};

// Layers made in a test and freed at its end.
struct Layers {
    // The list holds raw pointers; the destructor frees the layers together with their conditions.
    // This also runs when an ASSERT leaves the test early.
    SegLayerList list;
    ~Layers() { _rvFreeSegLayInfoLst(&list); }
    // Layer numbers start at 1 while the calls under test take positions from 0, and parent is a
    // number: add(1, ...) hangs the new layer under the one at position 0. A parent of 0 or less
    // makes it top-level. Conditions are copied to the heap because the freeing deletes each of
    // them.
    CSegLayInfo* add(int parent, std::vector<CSegOper> ops) {
        auto* layer = new CSegLayInfo;
        layer->m_nLayerNo = static_cast<int>(list.GetCount()) + 1;
        layer->m_nParentNo = parent;
        layer->m_nUserData = 0;
        for (const CSegOper& op : ops) layer->m_SegOperLst.AddTail(new CSegOper(op));
        list.AddTail(layer);
        return layer;
    }
};

// An in-memory image; the shape comes lines first here.
struct Image : rvprep::testing::Image {
    // Only reorders the arguments for the base class, which takes the cell type first. In these
    // tests type 0 is 8-bit, 3 is unsigned 16-bit, 1 is signed 16-bit and 2 is packed colour.
    Image(long lines, long cells, long bands, long bands_info, long cell_type = 0)
        : rvprep::testing::Image(cell_type, lines, cells, bands, bands_info) {}
    // The shape is read back from the image, so the fill covers the whole band. Tests use it to
    // give an output a known value before the kernel runs; a cell still holding that value
    // afterwards was not written.
    void fill(long band, double v) {
        long lines = 0, cells = 0;
        rvGetLines(img, &lines);
        rvGetLineCells(img, &cells);
        for (long y = 0; y < lines; ++y)
            for (long x = 0; x < cells; ++x) rvSetCell(img, 0, band, y, x, v);
    }
};

// A three-band RGB image from rows of colours.
void put_rgb(rvx* img, const std::vector<std::vector<Rgb>>& rows) {
    // Bands 0, 1 and 2 take red, green and blue. Cells beyond the given rows or row lengths keep
    // what they had.
    for (size_t y = 0; y < rows.size(); ++y)
        for (size_t x = 0; x < rows[y].size(); ++x) {
            rvSetCell(img, 0, 0, static_cast<long>(y), static_cast<long>(x), rows[y][x].r);
            rvSetCell(img, 0, 1, static_cast<long>(y), static_cast<long>(x), rows[y][x].g);
            rvSetCell(img, 0, 2, static_cast<long>(y), static_cast<long>(x), rows[y][x].b);
        }
}

// Band indices 0, 1 and 2 select the three components of a packed-colour image too, so the same
// reader serves plane and packed outputs.
Rgb get_rgb(rvx* img, long y, long x) {
    return {static_cast<unsigned char>(rvGetCell(img, 0, 0, y, x)), static_cast<unsigned char>(rvGetCell(img, 0, 1, y, x)),
            static_cast<unsigned char>(rvGetCell(img, 0, 2, y, x))};
}

// Compares by pointer, not by value: the gathered list must refer to the layers' own condition
// objects. A multiset ignores the order, which grouping by space may change, but still notices a
// condition gathered twice.
std::multiset<const CSegOper*> as_set(SegOperList& l) {
    std::multiset<const CSegOper*> s;
    for (POSITION p = l.GetHeadPosition(); p;) s.insert(l.GetNext(p));
    return s;
}

// The first n conditions of a layer in list order, or all of them when n is larger; this is the
// expected share of the layer being segmented.
std::vector<const CSegOper*> own(CSegLayInfo* layer, long n) {
    std::vector<const CSegOper*> v;
    for (POSITION p = layer->m_SegOperLst.GetHeadPosition(); p && n-- > 0;) v.push_back(layer->m_SegOperLst.GetNext(p));
    return v;
}

// The plain band order, for sources whose bands 0, 1 and 2 are red, green and blue.
long bands_rgb[3] = {0, 1, 2};

// ---------------------------------------------------------------- gathering

TEST(SegGather, OwnCountsParentsAndRefusals) {
    // The layer asked for gives its first own conditions, and each ancestor up to the top gives
    // all of its conditions. The call refuses with 0 when the count is negative, the position does
    // not exist, a parent number lies beyond the list, or the parents form a loop.
    Layers L;
    const CSegOper rgb(CLR_RGB, 0, 0, 0, 255), hsv(CLR_HSV, 0, 0, 0, 360), gray(CLR_GRAY, 0, 0, 0, 255);
    CSegLayInfo* top = L.add(0, {rgb, hsv});           // position 0
    CSegLayInfo* child = L.add(1, {gray, rgb, hsv});   // position 1, parent top
    CSegLayInfo* grandchild = L.add(2, {hsv});         // position 2
    CSegLayInfo* orphan = L.add(-3, {rgb});            // position 3: no parent
    // Parent numbers count from 1 and the finished list has nine layers, so number 10 names none
    // of them. The next layer sits at position 5, has number 6 and names itself.
    L.add(10, {rgb});                                  // position 4: parent outside
    L.add(6, {rgb});                                   // position 5: parent itself
    // This layer has number 7 and names 8; the one added next has number 8 and names 7. Following
    // the parents from either would never reach a top-level layer, so the walk needs a guard
    // against loops.
    L.add(8, {rgb});                                   // position 6: 7 -> 6 -> 7 ...
    L.add(7, {rgb});                                   // position 7
    L.add(0, {});                                      // position 8: nothing

    struct Case {
        int layer, own, result;
        std::vector<const CSegOper*> expected;
    };
    // Takes a by value, so appending b changes only the local copy that is returned.
    auto cat = [](std::vector<const CSegOper*> a, const std::vector<const CSegOper*>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Traced for layer 2 with an own count of 1: one condition from grandchild, all three from
    // child and both from top, six in total. The own count limits the asked layer only, so with 0
    // the same layer still gathers five.
    const std::vector<Case> cases = {
        {0, 0, 1, {}},                                    // top-level, none of its own
        {0, 1, 1, own(top, 1)},
        {0, 99, 1, own(top, 2)},                          // more than it has: all
        {1, 0, 1, own(top, 2)},                           // only the ancestors
        {1, 2, 1, cat(own(child, 2), own(top, 2))},
        {2, 0, 1, cat(own(child, 3), own(top, 2))},       // ancestors give all
        {2, 1, 1, cat(own(grandchild, 1), cat(own(child, 3), own(top, 2)))},
        {3, 5, 1, own(orphan, 1)},                        // parent <= 0: none
        {1, -1, 0, {}},                                   // negative count
        {9, 1, 0, {}},                                    // no such layer
        {-1, 1, 0, {}},
        {4, 1, 0, {}},                                    // parent beyond the list
        {5, 1, 0, {}},                                    // its own parent
        {6, 1, 0, {}},                                    // two-layer loop
        {8, 5, 1, {}},
    };
    for (const Case& c : cases) {
        SegOperList gathered;
        // The return value is checked in each case, the contents only on success: what a refused
        // call leaves in the list is not part of the rule tested here.
        EXPECT_EQ(_rvGetLaySegOperLst(&gathered, &L.list, c.layer, c.own), c.result) << c.layer << "/" << c.own;
        if (c.result) {
            EXPECT_EQ(as_set(gathered), std::multiset<const CSegOper*>(c.expected.begin(), c.expected.end()))
                << c.layer << "/" << c.own;
        }
    }
}

// Six layers in one chain, each the parent of the next. Starting at position 5 the walk visits as
// many layers as the list holds, so a loop guard that stops one step too early would refuse it.
// One condition from each layer makes 6.
TEST(SegGather, LongestChainWithoutALoopIsAccepted) {
    Layers L;
    L.add(0, {CSegOper(CLR_RGB, 0, 0, 0, 255)});
    for (int i = 1; i < 6; ++i) L.add(i, {CSegOper(CLR_RGB, 1, 0, 0, 255)});
    SegOperList gathered;
    EXPECT_EQ(_rvGetLaySegOperLst(&gathered, &L.list, 5, 1), 1);
    EXPECT_EQ(gathered.GetCount(), 6);
}

TEST(SegGather, SameSpacesStandTogether) {
    // All conditions are in the vector before any address is taken; a later emplace_back could
    // move the elements and leave the gathered pointers dangling.
    std::vector<CSegOper> ops;
    const CLR_SPACE spaces[] = {CLR_RGB, CLR_HSV, CLR_RGB, CLR_GRAY, CLR_HSV, CLR_RGB, CLR_LUV, CLR_GRAY};
    for (CLR_SPACE s : spaces) ops.emplace_back(s, 0, 0, 0, 1);
    SegOperList gathered;
    for (CSegOper& op : ops) _rvAddSegOper(&gathered, &op);
    // A null condition is ignored rather than stored, so the count stays at 8 and the loop below
    // can dereference each entry.
    _rvAddSegOper(&gathered, nullptr);
    ASSERT_EQ(gathered.GetCount(), 8);
    std::vector<int> order;
    for (POSITION p = gathered.GetHeadPosition(); p;) order.push_back(gathered.GetNext(p)->m_ClrSpace);
    // Each space forms one run, runs in order of first appearance.
    EXPECT_EQ(order, (std::vector<int>{CLR_RGB, CLR_RGB, CLR_RGB, CLR_HSV, CLR_HSV, CLR_GRAY, CLR_GRAY, CLR_LUV}));
}

// Only the first k conditions of the source are passed on, and the last of them goes first. For k
// = 2 the list receives b and then a; k = 40 is more than the source has and passes all three.
TEST(SegGather, AddSegOpersPassesTheFirstKLastFirst) {
    CSegOper a(CLR_RGB, 0, 0, 0, 1), b(CLR_HSV, 0, 0, 0, 1), c(CLR_LUV, 0, 0, 0, 1);
    SegOperList source;
    source.AddTail(&a);
    source.AddTail(&b);
    source.AddTail(&c);
    for (int k : {0, 2, 3, 40}) {
        SegOperList gathered;
        _rvAddSegOpers(&gathered, &source, k);
        std::vector<const CSegOper*> got;
        for (POSITION p = gathered.GetHeadPosition(); p;) got.push_back(gathered.GetNext(p));
        // Distinct spaces append at the tail, so the list shows the order of passing.
        const std::vector<const CSegOper*> all = {&c, &b, &a};
        // The expected list is the last n entries of {c, b, a}: none for k = 0, {b, a} for k = 2,
        // the whole of it for 3 and 40.
        const long n = std::min(k, 3);
        EXPECT_EQ(got, std::vector<const CSegOper*>(all.end() - n, all.end())) << k;
    }
}

// ----------------------------------------------------------------- matching

TEST(SegMatch, RangeEndsBelongToTheRange) {
    // Each case puts one condition in a list and tests one colour against it, which separates the
    // range rule from the combining of conditions.
    struct Case {
        CSegOper op;
        Rgb colour;
        int result;
    };
    // Both ends count as inside, so 100 and 200 meet 100..200 while 99 and 201 do not. An outside
    // condition is the exact opposite, and any nonzero flag means outside, as the case with 7
    // shows. A channel that does not exist fails under both flags, so outside cannot be computed
    // simply by negating inside.
    const std::vector<Case> cases = {
        {CSegOper(CLR_RGB, 0, 0, 100, 200), {100, 0, 0}, 1},
        {CSegOper(CLR_RGB, 0, 0, 100, 200), {200, 0, 0}, 1},
        {CSegOper(CLR_RGB, 0, 0, 100, 200), {99, 0, 0}, 0},
        {CSegOper(CLR_RGB, 0, 0, 100, 200), {201, 0, 0}, 0},
        {CSegOper(CLR_RGB, 0, 1, 100, 200), {100, 0, 0}, 0},
        {CSegOper(CLR_RGB, 0, 7, 100, 200), {200, 0, 0}, 0},
        {CSegOper(CLR_RGB, 0, 1, 100, 200), {99, 0, 0}, 1},
        {CSegOper(CLR_RGB, 2, 0, 10, 10), {0, 0, 10}, 1},
        // Reversed ends: inside never, outside always.
        {CSegOper(CLR_RGB, 1, 0, 200, 100), {0, 150, 0}, 0},
        {CSegOper(CLR_RGB, 1, 1, 200, 100), {0, 150, 0}, 1},
        {CSegOper(CLR_RGB, 1, 1, 200, 100), {0, 200, 0}, 1},
        // Pure green has hue 120 exactly in HSV, 120.000101 in HSI.
        {CSegOper(CLR_HSV, 0, 0, 120, 120), {0, 255, 0}, 1},
        {CSegOper(CLR_HSI, 0, 0, 120, 120.0001), {0, 255, 0}, 0},
        {CSegOper(CLR_HSI, 0, 0, 120, 120.0002), {0, 255, 0}, 1},
        {CSegOper(CLR_GRAY, 0, 0, 255, 255), {255, 255, 255}, 1},
        // No channel 3: neither an inside nor an outside condition holds.
        {CSegOper(CLR_RGB, 3, 0, -1e9, 1e9), {1, 2, 3}, 0},
        {CSegOper(CLR_RGB, -1, 1, 0, 0), {1, 2, 3}, 0},
    };
    for (const Case& c : cases) {
        // The list stores pointers to non-const conditions and the case is const, so a local copy
        // goes in; it outlives the list's use within this pass.
        CSegOper op = c.op;
        SegOperList l;
        l.AddTail(&op);
        unsigned char rgb[3] = {c.colour.r, c.colour.g, c.colour.b};
        EXPECT_EQ(_rvMatchSegOperLst(rgb, &l), c.result)
            << op.m_ClrSpace << " ch" << op.m_nChannel << " out" << op.m_bOutside << " " << int(c.colour.r) << ","
            << int(c.colour.g) << "," << int(c.colour.b);
    }
    // With no condition to break, every colour matches. The kernel therefore has to handle an
    // empty gathered list by itself, or it would copy the whole image.
    SegOperList empty;
    unsigned char rgb[3] = {0, 0, 0};
    EXPECT_EQ(_rvMatchSegOperLst(rgb, &empty), 1);
}

// Each rejected colour breaks exactly one condition. Red (250, 10, 10) has hue 0, outside 30..330,
// and V 250, so all hold. Dark red fails only on V. Orange has hue 60 * (160 - 10) / (250 - 10) =
// 37.5, which falls inside the excluded range.
TEST(SegMatch, EveryConditionMustHold) {
    CSegOper red_high(CLR_RGB, 0, 0, 128, 255), hue_red(CLR_HSV, 0, 1, 30, 330), bright(CLR_HSV, 2, 0, 200, 255);
    SegOperList l;
    _rvAddSegOper(&l, &red_high);
    _rvAddSegOper(&l, &hue_red);
    _rvAddSegOper(&l, &bright);
    unsigned char red[3] = {250, 10, 10}, dark_red[3] = {150, 10, 10}, orange[3] = {250, 160, 10};
    EXPECT_EQ(_rvMatchSegOperLst(red, &l), 1);
    EXPECT_EQ(_rvMatchSegOperLst(dark_red, &l), 0);  // V = 150
    EXPECT_EQ(_rvMatchSegOperLst(orange, &l), 0);    // hue 37.5
}

// ------------------------------------------------------------ RGB output

TEST(SegKernel, RgbOutputKeepsPassingColoursAndWhitensTheRest) {
    // Only red is tested, against 100..255: a has 200 and stays, b has 30, and c has 99, just
    // below the lower end.
    const Rgb a{200, 30, 30}, b{30, 200, 30}, c{99, 99, 99};
    for (long cells : {1L, 2L, 3L, 5L}) {
        std::vector<std::vector<Rgb>> rows(3, std::vector<Rgb>(static_cast<size_t>(cells)));
        // The three colours run along diagonals, so neighbouring cells differ and each row starts
        // with another colour. A result carried over from the neighbour or from the row above
        // would show at once.
        for (long y = 0; y < 3; ++y)
            for (long x = 0; x < cells; ++x) rows[y][x] = (x + y) % 3 == 0 ? a : (x + y) % 3 == 1 ? b : c;
        Image src(3, cells, 3, RVX_BANDS_RGB), out(3, cells, 3, RVX_BANDS_RGB);
        put_rgb(src.img, rows);
        Layers L;
        L.add(0, {CSegOper(CLR_RGB, 0, 0, 100, 255)});  // keeps a only
        RecordingProgress progress;
        ScopedHooks hooks(&progress);
        ASSERT_EQ(_rvHistoBasedClrSeg(src.img, out.img, &L.list, 0, bands_rgb, 0, nullptr, 1), 1);
        for (long y = 0; y < 3; ++y)
            for (long x = 0; x < cells; ++x) EXPECT_EQ(get_rgb(out.img, y, x), rows[y][x] == a ? a : W) << y << "," << x;
        // The display must run through one complete pass with one step for each of the 3 rows,
        // whatever the row width.
        rvprep::testing::expect_one_pass(progress, "图像分割...", 3);
    }
}

// The rectangle is half-open: left 1, top 1, right 4, bottom 3 covers columns 1 to 3 and rows 1
// and 2. The source value 10 fails 0..5, so these six cells turn white and the others keep the 77
// put there beforehand.
TEST(SegKernel, CellsOutsideTheRectangleAreNotWritten) {
    Image src(4, 5, 3, RVX_BANDS_RGB), out(4, 5, 3, RVX_BANDS_RGB);
    for (long b = 0; b < 3; ++b) {
        src.fill(b, 10);
        out.fill(b, 77);
    }
    Layers L;
    L.add(0, {CSegOper(CLR_RGB, 0, 0, 0, 5)});  // rejects the source colour
    CLRect rect(1, 1, 4, 3);
    RecordingProgress progress;
    ScopedHooks hooks(&progress);
    ASSERT_EQ(_rvHistoBasedClrSeg(src.img, out.img, &L.list, 0, bands_rgb, 0, &rect, 1), 1);
    // The progress range counts the rows of the rectangle, 3 - 1 = 2, not the 4 rows of the image.
    EXPECT_EQ(progress.calls[3], "SetRange 0 2");
    for (long y = 0; y < 4; ++y)
        for (long x = 0; x < 5; ++x) {
            const bool in = x >= 1 && x < 4 && y >= 1 && y < 3;
            EXPECT_EQ(get_rgb(out.img, y, x), (in ? W : Rgb{77, 77, 77})) << y << "," << x;
        }
}

// The source is black and the condition excludes red 0, so each finished row is white. The stop
// comes with the second step, after row 1 has been written: rows 0 and 1 stay white, row 2 keeps
// its 1, and the call gives 0 without closing the display.
TEST(SegKernel, StopAfterARowKeepsThatRowAndSkipsEndProgress) {
    Image src(4, 3, 3, RVX_BANDS_RGB), out(4, 3, 3, RVX_BANDS_RGB);
    for (long b = 0; b < 3; ++b) out.fill(b, 1);
    Layers L;
    L.add(0, {CSegOper(CLR_RGB, 0, 1, 0, 0)});  // rejects black
    RecordingProgress progress(2);
    ScopedHooks hooks(&progress);
    EXPECT_EQ(_rvHistoBasedClrSeg(src.img, out.img, &L.list, 0, bands_rgb, 0, nullptr, 1), 0);
    EXPECT_FALSE(progress.ended());
    EXPECT_EQ(progress.count("StepIt"), 2);
    for (long x = 0; x < 3; ++x) {
        EXPECT_EQ(get_rgb(out.img, 1, x), W);
        EXPECT_EQ(get_rgb(out.img, 2, x), (Rgb{1, 1, 1}));
    }
}

// The four cases are a top-level layer asked for none of its own conditions, a layer that has
// none, a position that does not exist and a negative count. In each the kernel gives 0 before it
// touches the display or the output.
TEST(SegKernel, NothingGatheredMeansNothingDone) {
    Image src(2, 2, 3, RVX_BANDS_RGB), out(2, 2, 3, RVX_BANDS_RGB);
    for (long b = 0; b < 3; ++b) out.fill(b, 5);
    Layers L;
    L.add(0, {CSegOper(CLR_RGB, 0, 0, 0, 255)});
    L.add(0, {});
    struct Case { int layer, own; };
    for (const Case c : {Case{0, 0}, Case{1, 5}, Case{2, 1}, Case{0, -1}}) {
        RecordingProgress progress;
        ScopedHooks hooks(&progress);
        EXPECT_EQ(_rvHistoBasedClrSeg(src.img, out.img, &L.list, c.layer, bands_rgb, 0, nullptr, c.own), 0);
        EXPECT_TRUE(progress.calls.empty());
        EXPECT_EQ(get_rgb(out.img, 1, 1), (Rgb{5, 5, 5}));
    }
}

// An RGB-kind output with fewer than three bands (and not packed colour)
// cannot be written: refused before the display opens, not reported done.
TEST(SegKernel, RgbKindOutputThatCannotTakeThreeComponentsIsRefused) {
    Image src(2, 2, 3, RVX_BANDS_RGB);
    Layers L;
    L.add(0, {CSegOper(CLR_RGB, 0, 0, 0, 255)});
    // The first three outputs lack room for three components and are refused. A single band of
    // type 2 holds a packed colour and is accepted, and so are four bands, where three are enough.
    struct Case { long bands, info, type; int result; };
    for (const Case c : {Case{2, RVX_BANDS_MULTI, 0, 0}, Case{1, RVX_BANDS_MULTI, 3, 0}, Case{1, RVX_BANDS_RGB, 0, 0},
                         Case{1, RVX_BANDS_MULTI, 2, 1}, Case{4, RVX_BANDS_MULTI, 3, 1}}) {
        Image out(2, 2, c.bands, c.info, c.type);
        RecordingProgress progress;
        ScopedHooks hooks(&progress);
        EXPECT_EQ(_rvHistoBasedClrSeg(src.img, out.img, &L.list, 0, bands_rgb, 0, nullptr, 1), c.result)
            << c.bands << " " << c.info << " " << c.type;
        // Ties the two rules together: the display is untouched exactly when the call is refused,
        // and used when it succeeds.
        EXPECT_EQ(progress.calls.empty(), c.result == 0);
    }
}

// Unlike an RGB-kind output with too few bands, this kind is refused after StartProgress has been
// called. The failure path does not call EndProgress, so a caller cannot take that call as a sign
// of every kind of exit.
TEST(SegKernel, UnsupportedOutputKindFailsAfterTheDisplayOpens) {
    Image src(2, 2, 3, RVX_BANDS_RGB), out(2, 2, 1, RVX_BANDS_BINARY);
    Layers L;
    L.add(0, {CSegOper(CLR_RGB, 0, 0, 0, 255)});
    RecordingProgress progress;
    ScopedHooks hooks(&progress);
    EXPECT_EQ(_rvHistoBasedClrSeg(src.img, out.img, &L.list, 0, bands_rgb, 0, nullptr, 1), 0);
    EXPECT_EQ(progress.count("StartProgress"), 1);
    EXPECT_FALSE(progress.ended());
}

// ------------------------------------------------------- colour-table output

struct LutCase {
    // The label also selects the setup: "all pass" and "none pass" both have an empty rejected
    // list and differ only by name.
    const char* label;
    std::vector<int> rejected;  // entries the condition rejects
};

// In this form the conditions are applied to the colour table, not to each cell. A rejected entry
// becomes white in the output's table, and cells that used it get the index of the lowest rejected
// entry, so all rejected cells share one index.
TEST(SegKernel, ColourTableOutputTestsEachEntryOnce) {
    // Entry i has red i, green 255 - i, blue 7; the condition rejects by red.
    const std::vector<LutCase> cases = {
        {"all pass", {}},
        {"3 and 7 fail", {3, 7}},
        {"none pass", {}},
    };
    for (const LutCase& c : cases) {
        const bool none = std::string(c.label) == "none pass";
        Image src(3, 5, 1, RVX_BANDS_LUT), out(3, 5, 1, RVX_BANDS_LUT);
        unsigned char *r, *g, *b;
        rvGetColorLut(src.img, &r, &g, &b);
        for (int i = 0; i < 256; ++i) {
            r[i] = static_cast<unsigned char>(i);
            g[i] = static_cast<unsigned char>(255 - i);
            b[i] = 7;
        }
        // The 15 cells run through indices 0 to 8 and start again, so both rejected entries, 3 and
        // 7, are in use.
        for (long y = 0; y < 3; ++y)
            for (long x = 0; x < 5; ++x) rvSetCell(src.img, 0, 0, y, x, (y * 5 + x) % 9);
        Layers L;
        if (none) {
            // Blue is 7 in each entry and the condition wants 8 to 9, so the whole table is
            // rejected.
            L.add(0, {CSegOper(CLR_RGB, 2, 0, 8, 9)});
        } else {
            std::vector<CSegOper> ops;
            // An outside condition on the single value e fails only for the entry whose red is e.
            // Together the conditions for 3 and 7 reject exactly those two entries.
            for (int e : c.rejected) ops.emplace_back(CLR_RGB, 0, 1, e, e);  // red == e fails
            // The case in which everything passes still needs a condition, because the kernel
            // returns 0 when none is gathered. Blue 7..7 holds for all entries.
            if (ops.empty()) ops.emplace_back(CLR_RGB, 2, 0, 7, 7);
            L.add(0, ops);
        }
        long band[1] = {0};
        RecordingProgress progress;
        ScopedHooks hooks(&progress);
        // The own count of 99 takes all conditions of the layer, however many the case made.
        ASSERT_EQ(_rvHistoBasedClrSeg(src.img, out.img, &L.list, 0, band, 1, nullptr, 99), 1) << c.label;
        EXPECT_EQ(progress.count("StepIt"), 3);
        EXPECT_TRUE(progress.ended());

        unsigned char *orr, *og, *ob;
        rvGetColorLut(out.img, &orr, &og, &ob);
        // The output table is checked over all 256 entries, including those no cell uses, because
        // the table is processed as a whole.
        for (int i = 0; i < 256; ++i) {
            const bool rejected = none || std::count(c.rejected.begin(), c.rejected.end(), i) > 0;
            EXPECT_EQ(orr[i], rejected ? 255 : i) << c.label << " " << i;
            EXPECT_EQ(og[i], rejected ? 255 : 255 - i) << c.label << " " << i;
            EXPECT_EQ(ob[i], rejected ? 255 : 7) << c.label << " " << i;
            EXPECT_EQ(r[i], i);  // the source's table is not changed
        }
        for (long y = 0; y < 3; ++y)
            for (long x = 0; x < 5; ++x) {
                const long v = (y * 5 + x) % 9;
                const bool rejected = none || std::count(c.rejected.begin(), c.rejected.end(), v) > 0;
                // The rejected entries are listed in rising order, so the front is the lowest:
                // cells with index 7 become 3, and cells with 3 stay 3. If everything is rejected
                // the lowest is 0. The -1 for no rejection is never used as an expected value.
                const long lowest = none ? 0 : c.rejected.empty() ? -1 : c.rejected.front();
                const long expected = rejected ? lowest : v;
                EXPECT_EQ(rvGetCell(out.img, 0, 0, y, x), expected) << c.label << " " << y << "," << x;
            }
    }
}

// A 16-bit colour-table source into an 8-bit colour-table output: entries
// beyond the output's table are tested but never written outside it.
TEST(SegKernel, WideColourTableSourceStaysInsideTheOutputTable) {
    // The source has 65536 table entries and the output 256. Entries 256 and up still have to be
    // tested, since cells can refer to them, but they have no place in the output's table.
    Image src(2, 3, 1, RVX_BANDS_LUT, 3), out(2, 3, 1, RVX_BANDS_LUT, 0);
    unsigned char *r, *g, *b;
    rvGetColorLut(src.img, &r, &g, &b);
    // Red repeats every 256 entries, so 261 has red 261 - 256 = 5 and is rejected along with entry
    // 5, although it has no counterpart in the output.
    for (int i = 0; i < 65536; ++i) r[i] = static_cast<unsigned char>(i & 0xFF);
    const double values[6] = {0, 5, 300, 65535, 261, 255};
    for (long k = 0; k < 6; ++k) rvSetCell(src.img, 0, 0, k / 3, k % 3, values[k]);
    Layers L;
    L.add(0, {CSegOper(CLR_RGB, 0, 1, 5, 5)});  // red 5 fails: entries 5, 261, ...
    long band[1] = {0};
    ScopedHooks hooks;
    ASSERT_EQ(_rvHistoBasedClrSeg(src.img, out.img, &L.list, 0, band, 1, nullptr, 1), 1);
    unsigned char *orr, *og, *ob;
    rvGetColorLut(out.img, &orr, &og, &ob);
    EXPECT_EQ(orr[5], 255);
    EXPECT_EQ(orr[4], 4);
    EXPECT_EQ(rvGetCell(out.img, 0, 0, 0, 1), 5);
    EXPECT_EQ(rvGetCell(out.img, 0, 0, 1, 1), 5);    // 261 is rejected: index 5
    EXPECT_EQ(rvGetCell(out.img, 0, 0, 0, 2), 255);  // 300 kept, saturated by the 8-bit cell
}

// ---------------------------------------------------------------- the job

class SegJob : public ::testing::Test {
protected:
    // The directory carries the test's name, so the tests of this fixture do not share files. It
    // is removed before it is created, which clears what an interrupted run may have left behind.
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("rvprep_seg_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string file(const char* name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

// The file-level call creates the output, runs the kernel on it, copies the control points and
// reports the path in a message box. The file is opened again afterwards, so the checks read what
// was stored, not an image still in memory.
TEST_F(SegJob, WritesTheFileCopiesControlPointsAndSaysWhere) {
    Image src(2, 3, 3, RVX_BANDS_RGB);
    // Red must lie in 200..255. That keeps 250 and 251 in the first row and 255 in the second, and
    // turns the three other cells white.
    put_rgb(src.img, {{{250, 0, 0}, {0, 0, 0}, {251, 1, 1}}, {{0, 9, 0}, {255, 0, 0}, {10, 10, 10}}});
    rvAddOneControlPointOfRVX(src.img, 1, 1, 1, 1.5, 2.5, 100.0, 200.0);
    Layers L;
    L.add(0, {CSegOper(CLR_RGB, 0, 0, 200, 255)});
    ScriptedMessageBox box;
    RecordingProgress progress;
    ScopedHooks hooks(&progress, &box);
    const std::string path = file("out.rvx");
    ASSERT_EQ(_rvHistoBasedClrSeg(src.img, path.c_str(), &L.list, 0, bands_rgb, 0, 1), 1);
    // Exactly one box on success; its text contains the path as it was passed in.
    ASSERT_EQ(box.boxes.size(), 1u);
    EXPECT_EQ(box.boxes[0].text, "文件保存到：\n\n  " + path);
    EXPECT_EQ(box.boxes[0].type, 64u);

    rvx* back = nullptr;
    ASSERT_EQ(rvOpenRvxFileForReadWrite(path.c_str(), &back), RVX_OK);
    long info = 0, bands = 0, count = 0;
    rvGetBandsInfo(back, &info);
    rvGetBands(back, &bands);
    rvGetGCPNumsOfRVX(back, &count);
    EXPECT_EQ(info, RVX_BANDS_RGB);
    EXPECT_EQ(bands, 3);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(get_rgb(back, 0, 0), (Rgb{250, 0, 0}));
    EXPECT_EQ(get_rgb(back, 0, 1), W);
    EXPECT_EQ(get_rgb(back, 0, 2), (Rgb{251, 1, 1}));
    EXPECT_EQ(get_rgb(back, 1, 1), (Rgb{255, 0, 0}));
    EXPECT_EQ(get_rgb(back, 1, 2), W);
    // Closed before TearDown removes the directory that holds the file.
    rvCloseRvxFileForReadWrite(back);
}

// With the colour-table kind the job makes an output with a single indexed band. Entry 0 is black
// and fails red 100..255; entry 1 has red 200 and passes. Since 0 is also the lowest rejected
// entry, the cell indices come out unchanged and only the table shows the rejection.
TEST_F(SegJob, ColourTableKindMakesOneLutBand) {
    Image src(2, 2, 1, RVX_BANDS_LUT);
    unsigned char *r, *g, *b;
    rvGetColorLut(src.img, &r, &g, &b);
    r[1] = 200;
    rvSetCell(src.img, 0, 0, 0, 1, 1);
    Layers L;
    L.add(0, {CSegOper(CLR_RGB, 0, 0, 100, 255)});
    ScriptedMessageBox box;
    ScopedHooks hooks(nullptr, &box);
    long band[1] = {0};
    const std::string path = file("lut.rvx");
    ASSERT_EQ(_rvHistoBasedClrSeg(src.img, path.c_str(), &L.list, 0, band, 1, 1), 1);
    rvx* back = nullptr;
    ASSERT_EQ(rvOpenRvxFileForReadWrite(path.c_str(), &back), RVX_OK);
    long info = 0, bands = 0;
    rvGetBandsInfo(back, &info);
    rvGetBands(back, &bands);
    EXPECT_EQ(info, RVX_BANDS_LUT);
    EXPECT_EQ(bands, 1);
    unsigned char *orr, *og, *ob;
    rvGetColorLut(back, &orr, &og, &ob);
    EXPECT_EQ(orr[0], 255);  // black rejected: white, the lowest rejected entry
    EXPECT_EQ(orr[1], 200);
    EXPECT_EQ(rvGetCell(back, 0, 0, 0, 0), 0);
    EXPECT_EQ(rvGetCell(back, 0, 0, 0, 1), 1);
    rvCloseRvxFileForReadWrite(back);
}

// Two different failures of the kernel end in the same way: one error box, a result of 0 and no
// file left on disk. With stop set, a row has already been processed, so a partly filled output
// has to be deleted as well.
TEST_F(SegJob, KernelFailureRemovesTheOutputAndSaysSo) {
    Image src(2, 2, 3, RVX_BANDS_RGB);
    Layers L;
    L.add(0, {CSegOper(CLR_RGB, 0, 0, 0, 255)});
    for (int stop : {0, 1}) {
        ScriptedMessageBox box;
        // With stop set the display asks for the end at the first step. Without it the own count
        // is 0, and for a top-level layer that gathers nothing.
        RecordingProgress progress(stop ? 1 : -1);
        ScopedHooks hooks(&progress, &box);
        const std::string path = file("failed.rvx");
        // stop: the user stops after the first row; else: no condition gathered.
        EXPECT_EQ(_rvHistoBasedClrSeg(src.img, path.c_str(), &L.list, 0, bands_rgb, 0, stop ? 1 : 0), 0);
        ASSERT_EQ(box.boxes.size(), 1u);
        EXPECT_EQ(box.boxes[0].text, "分割失败!\n\n用户中断或写文件错误!");
        EXPECT_EQ(box.boxes[0].type, 16u);
        EXPECT_FALSE(fs::exists(path));
    }
}

// Failure to create the output differs from failure of the kernel: no message box appears, and
// only the returned 0 tells the caller.
TEST_F(SegJob, OutputThatCannotBeCreatedGivesZeroQuietly) {
    Image src(2, 2, 3, RVX_BANDS_RGB);
    Layers L;
    L.add(0, {CSegOper(CLR_RGB, 0, 0, 0, 255)});
    ScriptedMessageBox box;
    ScopedHooks hooks(nullptr, &box);
    const std::string path = file("out.unknown");  // a type the store cannot make
    EXPECT_EQ(_rvHistoBasedClrSeg(src.img, path.c_str(), &L.list, 0, bands_rgb, 0, 1), 0);
    EXPECT_TRUE(box.boxes.empty());
}

// ------------------------------------------ remembered results vs a plain loop

// The plain rule, written out: convert in each condition's space and test.
bool plain_keep(const unsigned char* rgb, const std::vector<const CSegOper*>& ops) {
    // The first condition that fails decides, and an empty list keeps the colour. The values start
    // from zero for each condition, so nothing carries over between spaces; the channel is used as
    // an index unchecked and must be 0 to 2. Callers use channel 0 for gray, the only one that
    // conversion sets.
    for (const CSegOper* op : ops) {
        double v[3] = {0, 0, 0};
        unsigned char c[3] = {rgb[0], rgb[1], rgb[2]};
        _rvRGB2ClrX(op->m_ClrSpace, c, v);
        const double x = v[op->m_nChannel];
        const bool in = op->m_dRng[0] <= x && x <= op->m_dRng[1];
        // A nonzero flag turns the test around: a value within the range, ends included, then
        // rejects the colour.
        if (op->m_bOutside ? in : !in) return false;
    }
    return true;
}

// Random images, layer chains and rectangles go through the kernel, and each output cell is
// compared with plain_keep. The fixed seed lets a failing round, named in the message, be repeated
// with the same build.
TEST(SegKernel, RememberedResultsMatchAPlainPerCellLoop) {
    std::mt19937 rng(20261222);
    // Both limits are included: uni(0, 3) gives one of four values.
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const CLR_SPACE spaces[] = {CLR_GRAY, CLR_RGB, CLR_I1I2I3, CLR_HSI, CLR_NRGB, CLR_XYZ,
                                CLR_XYY,  CLR_UCS, CLR_LUV,    CLR_HSV, CLR_HLS};
    for (int round = 0; round < 60; ++round) {
        const long lines = uni(1, 9), cells = uni(1, 11);
        // Source kinds: 8-bit RGB, 16-bit multi-band with shuffled bands,
        // packed 24-bit colour, colour table.
        const int src_kind = uni(0, 3);
        const int out_kind = uni(0, 2);  // 8-bit RGB, 16-bit multi, packed
        // Kind 1 has four bands although only three are read, so a mix-up of band numbers cannot
        // pass unnoticed. The colour table needs a single band.
        Image src(lines, cells, src_kind == 1 ? 4 : src_kind == 3 ? 1 : 3,
                  src_kind == 1 ? RVX_BANDS_MULTI : src_kind == 3 ? RVX_BANDS_LUT : RVX_BANDS_RGB,
                  src_kind == 1 ? 3 : src_kind == 2 ? 2 : 0);
        Image out(lines, cells, out_kind == 2 ? 1 : 3, out_kind == 1 ? RVX_BANDS_MULTI : RVX_BANDS_RGB,
                  out_kind == 1 ? 3 : out_kind == 2 ? 2 : 0);
        long bands[3] = {0, 1, 2};
        if (src_kind == 1) {
            // Red, green and blue come from bands 3, 0 and 2. Band 1 is left out, and code that
            // assumed the order 0, 1, 2 would read wrong colours.
            bands[0] = 3;
            bands[1] = 0;
            bands[2] = 2;
        }
        // A few colours, so that results are remembered and reused.
        std::vector<Rgb> palette(static_cast<size_t>(uni(1, 6)));
        for (Rgb& p : palette) p = {static_cast<unsigned char>(uni(0, 255)), static_cast<unsigned char>(uni(0, 255)),
                                    static_cast<unsigned char>(uni(0, 255))};
        if (src_kind == 3) {
            unsigned char *r, *g, *b;
            rvGetColorLut(src.img, &r, &g, &b);
            for (size_t i = 0; i < palette.size(); ++i) {
                r[i] = palette[i].r;
                g[i] = palette[i].g;
                b[i] = palette[i].b;
            }
        }
        for (long y = 0; y < lines; ++y)
            for (long x = 0; x < cells; ++x) {
                const int i = uni(0, static_cast<int>(palette.size()) - 1);
                if (src_kind == 3) {
                    rvSetCell(src.img, 0, 0, y, x, i);
                } else {
                    // 16-bit bands hold values above 255: only the low byte counts.
                    const double hi = src_kind == 1 ? 256.0 * uni(0, 3) : 0.0;
                    // For example, red 200 with 512 added is stored as 712, whose low byte is
                    // again 200. The other kinds get no addition.
                    rvSetCell(src.img, 0, bands[0], y, x, palette[i].r + hi);
                    rvSetCell(src.img, 0, bands[1], y, x, palette[i].g + hi);
                    rvSetCell(src.img, 0, bands[2], y, x, palette[i].b + hi);
                }
            }
        // 3 is the mark of an untouched cell; it is expected wherever the rectangle does not reach
        // or no condition was gathered.
        for (long b = 0; b < 3; ++b) out.fill(b, 3);

        // A chain of up to three layers with a few conditions each, ranges
        // drawn around converted palette colours so both outcomes occur.
        Layers L;
        // Layer d names number d as its parent, which is the layer added just before it, and d = 0
        // is the top. Asking for position depth - 1 therefore walks the whole chain.
        const int depth = uni(1, 3);
        for (int d = 0; d < depth; ++d) {
            std::vector<CSegOper> ops;
            for (int k = uni(0, 3); k > 0; --k) {
                const CLR_SPACE s = spaces[uni(0, 10)];
                // The gray conversion sets only channel 0, so the other channels are left out
                // here; the plain rule and the kernel could otherwise see different leftovers.
                const int ch = s == CLR_GRAY ? 0 : uni(0, 2);
                double v[3] = {0, 0, 0};
                Rgb p = palette[static_cast<size_t>(uni(0, static_cast<int>(palette.size()) - 1))];
                unsigned char c[3] = {p.r, p.g, p.b};
                _rvRGB2ClrX(s, c, v);
                // A fifth of the value's size as the unit of width; the 0.01 keeps it above zero
                // when the converted value is 0.
                const double w = std::abs(v[ch]) * 0.2 + 0.01;
                // Each end is 0, 1 or 2 widths away from the converted value. With both at 0 the
                // range is a single point and tests equality at the ends; about one condition in
                // four is an outside one.
                ops.emplace_back(s, ch, uni(0, 3) == 0, v[ch] - w * uni(0, 2), v[ch] + w * uni(0, 2));
            }
            L.add(d, ops);
        }
        const int own_n = uni(0, 4);
        SegOperList gathered;
        // Gathered by the same function the kernel relies on, so this test is about evaluating
        // conditions; the gathering has tests of its own.
        ASSERT_EQ(_rvGetLaySegOperLst(&gathered, &L.list, depth - 1, own_n), 1);
        std::vector<const CSegOper*> ops;
        for (POSITION p = gathered.GetHeadPosition(); p;) ops.push_back(gathered.GetNext(p));

        CLRect rect(uni(0, static_cast<int>(cells) - 1), uni(0, static_cast<int>(lines) - 1), 0, 0);
        // Right may equal left and bottom may equal top. An empty rectangle still counts as
        // success and leaves the output as it was.
        rect.right = uni(static_cast<int>(rect.left), static_cast<int>(cells));
        rect.bottom = uni(static_cast<int>(rect.top), static_cast<int>(lines));
        const bool whole = uni(0, 1) == 0;

        ScopedHooks hooks;
        const int result = _rvHistoBasedClrSeg(src.img, out.img, &L.list, depth - 1, bands, 0,
                                               whole ? nullptr : &rect, own_n);
        // The result depends only on whether conditions were gathered, not on how many cells the
        // rectangle holds or pass.
        ASSERT_EQ(result, ops.empty() ? 0 : 1) << round;
        long src_info = 0;
        rvGetBandsInfo(src.img, &src_info);
        for (long y = 0; y < lines; ++y)
            for (long x = 0; x < cells; ++x) {
                const bool in = !ops.empty() && (whole || (x >= rect.left && x < rect.right && y >= rect.top &&
                                                           y < rect.bottom));
                Rgb expected{3, 3, 3};
                if (in) {
                    unsigned char c[3];
                    // Reads the colour through the band order and the source kind, so a table
                    // index is looked up and a 16-bit value is cut to its low byte before the
                    // plain rule sees it.
                    _rvGetCellRGB(src.img, 0, bands, src_info, y, x, c, nullptr);
                    expected = plain_keep(c, ops) ? Rgb{c[0], c[1], c[2]} : W;
                }
                ASSERT_EQ(get_rgb(out.img, y, x), expected) << "round " << round << " at " << y << "," << x;
            }
    }
}

}  // namespace

namespace {

// The compiled conditions the kernel uses for new colours answer exactly as
// _rvMatchSegOperLst, also where channels are reused across spaces (gray
// leaves channels 1 and 2 as the previous conversion left them), for spaces
// and channels that do not exist, and for NaN ends.
TEST(SegMatch, CompiledConditionsAnswerAsTheListDoes) {
    std::mt19937 rng(7);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int round = 0; round < 300; ++round) {
        std::vector<CSegOper> ops;
        for (int k = uni(1, 6); k > 0; --k) {
            // The thirteen values run from -2 to 10. The eleven from -1 to 9 are colour spaces, so
            // about two conditions in thirteen name a space that does not exist.
            const int space = uni(0, 12) - 2;  // -2 and 10 are no colour space
            const int channel = uni(0, 9) == 0 ? 3 : uni(0, 2);
            double lo = uni(-50, 300) / 1.5, hi = lo + uni(0, 200) / 2.0;
            // A NaN end makes every comparison false, so the answer depends on how the test is
            // written: a rearranged comparison that agrees for ordinary numbers could differ here.
            if (uni(0, 20) == 0) lo = nan;
            // Gives reversed ranges and can also move a NaN from the lower end to the upper one.
            if (uni(0, 5) == 0) std::swap(lo, hi);
            // Random ends would seldom equal a converted value. Half of the conditions on existing
            // spaces take an end straight from the conversion, so an evaluation that rounds
            // differently can show up at the boundary.
            if (space >= -1 && space <= 9 && uni(0, 1)) {  // ends at a converted value
                double v[3] = {0, 0, 0};
                unsigned char c[3] = {static_cast<unsigned char>(uni(0, 255)), static_cast<unsigned char>(uni(0, 255)),
                                      static_cast<unsigned char>(uni(0, 255))};
                _rvRGB2ClrX(static_cast<CLR_SPACE>(space), c, v);
                // Channel 3 does not exist in v, so the remainder picks channel 0 for the range
                // while the condition itself keeps the invalid channel.
                lo = v[channel % 3];
                hi = lo + uni(0, 1) * 30.0;
            }
            ops.emplace_back(static_cast<CLR_SPACE>(space), channel, uni(0, 2) == 0, lo, hi);
        }
        // In list order (not grouped), so spaces alternate.
        SegOperList list;
        // AddTail is used instead of _rvAddSegOper, which would group equal spaces. The list only
        // refers to ops, so ops must stay unchanged while the list and the compiled form are in
        // use.
        for (CSegOper& op : ops) list.AddTail(&op);
        const rvprep::CompiledConditions compiled(&list);
        for (int c = 0; c < 200; ++c) {
            unsigned char rgb[3] = {static_cast<unsigned char>(uni(0, 255)), static_cast<unsigned char>(uni(0, 255)),
                                    static_cast<unsigned char>(uni(0, 255))};
            // The first eight colours are grays from 0 to 252 in steps of 36, where the maximum
            // equals the minimum and hue has no natural value. Random colours would rarely hit
            // this case.
            if (c < 8) rgb[0] = rgb[1] = rgb[2] = static_cast<unsigned char>(c * 36);  // grays
            ASSERT_EQ(compiled.match(rgb[0], rgb[1], rgb[2]), _rvMatchSegOperLst(rgb, &list)) << round << "/" << c;
        }
    }
}

// Rows longer than one block of the remembered-result loop, with colours
// repeated within and across blocks, against the plain per-cell loop.
TEST(SegKernel, LongRowsMatchThePlainLoop) {
    std::mt19937 rng(99);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int packed = 0; packed < 2; ++packed) {
        // The odd width leaves a remainder at the end of a row, so loops that handle several cells
        // at a time must finish it separately.
        const long lines = 3, cells = 2051;
        Image src(lines, cells, 3, RVX_BANDS_RGB, packed ? 2 : 0), out(lines, cells, 3, RVX_BANDS_RGB, packed ? 2 : 0);
        // 300 colours over 2051 cells in a row: many return far from their first use as well as
        // close by, so a result has to stay valid for the rest of the run.
        std::vector<Rgb> palette(300);
        for (Rgb& p : palette) p = {static_cast<unsigned char>(uni(0, 255)), static_cast<unsigned char>(uni(0, 255)),
                                    static_cast<unsigned char>(uni(0, 255))};
        for (long y = 0; y < lines; ++y)
            for (long x = 0; x < cells; ++x) {
                const Rgb& p = palette[static_cast<size_t>(uni(0, 299))];
                rvSetCell(src.img, 0, 0, y, x, p.r);
                rvSetCell(src.img, 0, 1, y, x, p.g);
                rvSetCell(src.img, 0, 2, y, x, p.b);
            }
        for (long b = 0; b < 3; ++b) out.fill(b, 9);
        Layers L;
        L.add(0, {CSegOper(CLR_HSV, 0, 0, 20, 200), CSegOper(CLR_RGB, 1, 1, 0, 40)});
        // Position 1 with an own count of 1 gives this condition plus both of its parent. Two of
        // the three are in HSV and one in RGB, so grouping and mixing of spaces are both involved.
        L.add(1, {CSegOper(CLR_HSV, 1, 0, 0.2, 1.0)});
        SegOperList gathered;
        ASSERT_EQ(_rvGetLaySegOperLst(&gathered, &L.list, 1, 1), 1);
        std::vector<const CSegOper*> ops;
        for (POSITION p = gathered.GetHeadPosition(); p;) ops.push_back(gathered.GetNext(p));
        // Starts at cell 3 and ends one cell before the row does, so the first cell handled is not
        // the first of the row and both edges can be checked for overrun.
        CLRect rect(3, 1, 2050, 3);
        ScopedHooks hooks;
        ASSERT_EQ(_rvHistoBasedClrSeg(src.img, out.img, &L.list, 1, bands_rgb, 0, &rect, 1), 1);
        long kept = 0;
        for (long y = 0; y < lines; ++y)
            for (long x = 0; x < cells; ++x) {
                Rgb expected{9, 9, 9};
                if (x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom) {
                    const Rgb c = get_rgb(src.img, y, x);
                    const unsigned char rgb[3] = {c.r, c.g, c.b};
                    const bool keep = plain_keep(rgb, ops);
                    kept += keep;
                    expected = keep ? c : W;
                }
                ASSERT_EQ(get_rgb(out.img, y, x), expected) << packed << " at " << y << "," << x;
            }
        // The rectangle has 2 * 2047 = 4094 cells, and at least 101 of them must fall on each
        // side. Otherwise a kernel that keeps or rejects everything could pass.
        EXPECT_GT(kept, 100);  // both outcomes occur
        EXPECT_LT(kept, 2 * 2047 - 100);
    }
}

}  // namespace

namespace {

// Writing into the source itself, with the bands crossed, still gives what
// cell-by-cell reading and writing gives.
TEST(SegKernel, OutputIntoTheSourceWorksCellByCell) {
    // Long enough that a kernel working on stretches of a row at a time would store one band
    // before it has read it as another component. Each cell's three values have to be read before
    // any result that overwrites them.
    const long cells = 1500;
    Image img(1, cells, 3, RVX_BANDS_RGB);
    // The expected colours come from this copy, since the run overwrites the image it reads.
    std::vector<Rgb> before(static_cast<size_t>(cells));
    for (long x = 0; x < cells; ++x) {
        // The casts keep the low byte, so red steps by 7 and green by 13 and both wrap around. At
        // x = 10 the cell is (70, 130, 10).
        before[x] = {static_cast<unsigned char>(x * 7), static_cast<unsigned char>(x * 13), static_cast<unsigned char>(x)};
        rvSetCell(img.img, 0, 0, 0, x, before[x].r);
        rvSetCell(img.img, 0, 1, 0, x, before[x].g);
        rvSetCell(img.img, 0, 2, 0, x, before[x].b);
    }
    Layers L;
    L.add(0, {CSegOper(CLR_RGB, 0, 0, 0, 127)});  // on the band read as red: band 1
    long crossed[3] = {1, 0, 2};
    ScopedHooks hooks;
    ASSERT_EQ(_rvHistoBasedClrSeg(img.img, img.img, &L.list, 0, crossed, 0, nullptr, 1), 1);
    for (long x = 0; x < cells; ++x) {
        // With bands 1 and 0 exchanged, x = 5 holds (35, 65, 5), is read as (65, 35, 5), passes
        // red 0..127 and is stored that way. At x = 10 the value read as red is 130, so the cell
        // turns white.
        const Rgb& c = before[x];
        // Read as (band 1, band 0, band 2) = (g, r, b), written to bands 0, 1, 2.
        const Rgb expected = c.g <= 127 ? Rgb{c.g, c.r, c.b} : W;
        ASSERT_EQ(get_rgb(img.img, 0, x), expected) << x;
    }
}

}  // namespace

namespace {

// Colour-table sources into RGB outputs (the remembered result per index for
// 8- and 16-bit unsigned cells, the store's path for signed 16-bit cells
// with negative values) against the plain per-cell loop.
TEST(SegKernel, ColourTableSourceIntoRgbMatchesThePlainLoop) {
    std::mt19937 rng(5);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (long cell_type : {0L, 3L, 1L})
      for (long out_type : {0L, 2L}) {  // planes of bytes, packed colours
        for (long cells : {1L, 2L, 3L, 2051L}) {
            const long lines = 3;
            Image src(lines, cells, 1, RVX_BANDS_LUT, cell_type), out(lines, cells, 3, RVX_BANDS_RGB, out_type);
            unsigned char *r, *g, *b;
            rvGetColorLut(src.img, &r, &g, &b);
            // A 16-bit source has 65536 table entries, also when its cells are signed. All of them
            // get random colours, so a wrong index almost surely shows as a wrong colour.
            const int entries = cell_type == 0 ? 256 : 65536;
            for (int i = 0; i < entries; ++i) {
                r[i] = static_cast<unsigned char>(uni(0, 255));
                g[i] = static_cast<unsigned char>(uni(0, 255));
                b[i] = static_cast<unsigned char>(uni(0, 255));
            }
            for (long y = 0; y < lines; ++y)
                for (long x = 0; x < cells; ++x) {
                    // Signed cells go from -300 to 300. For the others nine in ten come from the
                    // lowest 41 indices, so results are reused, and the rest reach over the whole
                    // table.
                    const int v = cell_type == 1 ? uni(-300, 300) : uni(0, 99) < 90 ? uni(0, 40) : uni(0, entries - 1);
                    rvSetCell(src.img, 0, 0, y, x, v);
                }
            for (long k = 0; k < 3; ++k) out.fill(k, 9);
            Layers L;
            L.add(0, {CSegOper(CLR_HSV, 0, 0, 30, 210), CSegOper(CLR_GRAY, 0, 1, 0, 40)});
            SegOperList gathered;
            ASSERT_EQ(_rvGetLaySegOperLst(&gathered, &L.list, 0, 2), 1);
            std::vector<const CSegOper*> ops;
            for (POSITION p = gathered.GetHeadPosition(); p;) ops.push_back(gathered.GetNext(p));
            CLRect rect(cells > 2 ? 1 : 0, 0, cells, 2);
            long band[3] = {0, 0, 0};
            ScopedHooks hooks;
            ASSERT_EQ(_rvHistoBasedClrSeg(src.img, out.img, &L.list, 0, band, 0, &rect, 2), 1);
            for (long y = 0; y < lines; ++y)
                for (long x = 0; x < cells; ++x) {
                    Rgb expected{9, 9, 9};
                    if (x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom) {
                        unsigned char c[3];
                        // For negative cells the expected colour follows whatever index rule this
                        // reader applies, so the kernel is held to the same rule as single-cell
                        // reading.
                        _rvGetCellRGB(src.img, 0, band, RVX_BANDS_LUT, y, x, c, nullptr);
                        expected = plain_keep(c, ops) ? Rgb{c[0], c[1], c[2]} : W;
                    }
                    ASSERT_EQ(get_rgb(out.img, y, x), expected)
                        << cell_type << "/" << out_type << " " << cells << " at " << y << "," << x;
                }
        }
      }
}

}  // namespace

namespace {

// A rectangle reaching past the images (against the caller's duty) reads
// black there and writes nothing outside; the cells inside are done, and
// only the lines holding a cell of the output are walked.
TEST(SegKernel, RectanglePastTheImageStaysInside) {
    Image src(2, 3, 3, RVX_BANDS_RGB), out(2, 3, 3, RVX_BANDS_RGB);
    for (long b = 0; b < 3; ++b) src.fill(b, 200);
    Layers L;
    L.add(0, {CSegOper(CLR_RGB, 0, 0, 100, 255)});
    CLRect rect(-2, 1, 6, 5);
    RecordingProgress progress;
    ScopedHooks hooks(&progress);
    ASSERT_EQ(_rvHistoBasedClrSeg(src.img, out.img, &L.list, 0, bands_rgb, 0, &rect, 1), 1);
    EXPECT_EQ(progress.count("StepIt"), 1);
    for (long x = 0; x < 3; ++x) {
        EXPECT_EQ(get_rgb(out.img, 0, x), (Rgb{0, 0, 0}));
        EXPECT_EQ(get_rgb(out.img, 1, x), (Rgb{200, 200, 200}));
    }
}

}  // namespace

namespace {

// ------------------------------------------- block masks and batched tests

// The block masks of every loop (plain bytes, strided bytes, AVX2 lanes
// where the processor has them) against the table read colour by colour,
// for widths around the eight-cell steps.
TEST(SegMasks, EveryLoopReadsTheTableAsTheColourByColourRule) {
    using rvprep::seg::ColourResults;
    std::mt19937 rng(41);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const rvprep::seg::KeyParts parts;
    // The widths fall below, on and above multiples of eight, so whole steps, the remainder and
    // the case with no whole step are all reached.
    for (long n : {1L, 2L, 3L, 7L, 8L, 9L, 15L, 16L, 17L, 100L, 1023L, 1024L}) {
        // A fresh table for each width, so no colour remembered for one width affects the next.
        ColourResults results;
        ASSERT_TRUE(results.usable());
        // Colours near a few centres (so that states repeat) and anywhere;
        // about a third of them remembered, kept or rejected.
        std::vector<unsigned char> r(static_cast<size_t>(n)), g(r.size()), b(r.size()), strided(3 * r.size());
        for (size_t i = 0; i < r.size(); ++i) {
            // Half of the colours come from a cube of 6 * 6 * 6 = 216 near the limits of red and
            // green. In longer rows they repeat, and a cell can find a result remembered for an
            // earlier one.
            const bool near = uni(0, 1) == 0;
            r[i] = static_cast<unsigned char>(near ? 250 + uni(0, 5) : uni(0, 255));
            g[i] = static_cast<unsigned char>(near ? uni(0, 5) : uni(0, 255));
            b[i] = static_cast<unsigned char>(near ? 128 + uni(0, 5) : uni(0, 255));
            // The same colours interleaved as r, g, b, so the strided loop with step 3 must give
            // the very answers of the separate planes.
            strided[3 * i] = r[i];
            strided[3 * i + 1] = g[i];
            strided[3 * i + 2] = b[i];
            if (uni(0, 2) == 0) {
                const uint32_t k = ColourResults::key(r[i], g[i], b[i]);
                const unsigned result = uni(0, 1) ? ColourResults::kKept : ColourResults::kRejected;
                // A colour that already has a result keeps it. A repeated colour is thus not given
                // a second, possibly opposite answer.
                if (results.state(k) == 0) results.remember(k, result);
            }
        }
        results.remember(ColourResults::key(255, 255, 255), ColourResults::kKept);  // the table's last byte
        // The plain rule: the state of each colour, listed when 0.
        std::vector<uint16_t> want_list;
        // 0x5A differs from both mask values, 0x00 for kept and 0xFF for rejected, so a cell
        // without a remembered result can be told apart.
        std::vector<unsigned char> want_mask(r.size(), 0x5A);
        // Computed only after all results are stored: a colour remembered late in the row also
        // decides the earlier cells that share it.
        for (size_t i = 0; i < r.size(); ++i) {
            const unsigned st = results.state(ColourResults::key(r[i], g[i], b[i]));
            if (st == 0) want_list.push_back(static_cast<uint16_t>(i));
            else want_mask[i] = st == ColourResults::kKept ? 0x00 : 0xFF;
        }
        // Runs one loop on fresh buffers. The returned count must equal the number of cells
        // without a result, and the list must name them in rising order.
        auto check = [&](const char* loop, auto&& run) {
            std::vector<unsigned char> mask(r.size(), 0x5A);
            // The list has eight entries more than there are cells. Only the first count entries
            // are compared, so what a loop leaves behind them is not judged.
            std::vector<uint16_t> list(r.size() + 8);
            const long count = run(mask.data(), list.data());
            ASSERT_EQ(count, static_cast<long>(want_list.size())) << loop << " n=" << n;
            list.resize(static_cast<size_t>(count));
            EXPECT_EQ(list, want_list) << loop << " n=" << n;
            // The mask of a cell on the list is undefined until the caller has tested its colour,
            // so whatever the loop wrote there is replaced before the comparison.
            for (uint16_t i : want_list) mask[i] = 0x5A;  // left to the caller
            EXPECT_EQ(mask, want_mask) << loop << " n=" << n;
        };
        check("bytes", [&](unsigned char* m, uint16_t* l) {
            return rvprep::seg::rgb_masks<true>(r.data(), g.data(), b.data(), 1, n, results.table(), parts, m, l);
        });
        check("strided", [&](unsigned char* m, uint16_t* l) {
            return rvprep::seg::rgb_masks<false>(strided.data(), strided.data() + 1, strided.data() + 2, 3, n,
                                                 results.table(), parts, m, l);
        });
        // The unit-step masks at every width the machine runs.
        for (rvprep::cpu::Width w : rvprep::cpu::kWidths) {
            // The limit lasts for one pass, and the allows call below is made while it holds. The
            // narrower code is therefore tested as well on a machine that could run the wider one.
            rvprep::cpu::ScopedLimit limit(w);
            check("unit steps", [&](unsigned char* m, uint16_t* l) {
                return rvprep::seg::rgb_masks_unit(r.data(), g.data(), b.data(), n, results.table(), parts, m, l,
                                                   rvprep::cpu::allows(rvprep::cpu::Width::avx2));
            });
        }
    }
}

// Testing many colours at once answers as testing each alone, for lists
// whose spaces alternate (gray leaves channels 1 and 2 as the previous
// space wrote them), spaces and channels that do not exist, NaN ends, and
// batches with repeated colours and grays.
TEST(SegMatch, ManyColoursAtOnceAnswerAsOneAtATime) {
    std::mt19937 rng(17);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    long kept_total = 0, tested_total = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<CSegOper> ops;
        // From 0 to 6 conditions. The empty list is included on purpose: the batch must keep every
        // colour then, as the list matcher does.
        for (int k = uni(0, 6); k > 0; --k) {
            const int space = uni(0, 12) - 2;  // -2 and 10 are no colour space
            // One channel in thirteen is invalid, either 3 or -1, so both sides of the allowed
            // range are covered.
            const int channel = uni(0, 12) == 0 ? (uni(0, 1) ? 3 : -1) : uni(0, 2);
            double lo = uni(-50, 300) / 1.5, hi = lo + uni(0, 200) / 2.0;
            if (uni(0, 20) == 0) lo = nan;
            if (uni(0, 5) == 0) std::swap(lo, hi);
            // v is indexed with the channel directly, so an invalid one must not get here. The
            // ends then lie at the converted value or at a distance of 10 below and 30 above,
            // which tests equality in many rounds.
            if (space >= -1 && space <= 9 && channel >= 0 && channel <= 2 && uni(0, 1)) {
                double v[3] = {0, 0, 0};
                unsigned char c[3] = {static_cast<unsigned char>(uni(0, 255)), static_cast<unsigned char>(uni(0, 255)),
                                      static_cast<unsigned char>(uni(0, 255))};
                _rvRGB2ClrX(static_cast<CLR_SPACE>(space), c, v);
                lo = v[channel] - uni(0, 1) * 10.0;
                hi = v[channel] + uni(0, 1) * 30.0;
            }
            ops.emplace_back(static_cast<CLR_SPACE>(space), channel, uni(0, 2) == 0, lo, hi);
        }
        SegOperList list;
        for (CSegOper& op : ops) list.AddTail(&op);
        const rvprep::CompiledConditions compiled(&list);
        // Half of the batches have 0 to 9 colours, where an empty batch and leftovers after whole
        // steps occur; the others have 10 to 400.
        const long n = uni(0, 1) ? uni(0, 9) : uni(10, 400);
        std::vector<unsigned char> rgb(static_cast<size_t>(3 * n));
        for (long j = 0; j < n; ++j) {
            for (int k = 0; k < 3; ++k) rgb[static_cast<size_t>(3 * j + k)] = static_cast<unsigned char>(uni(0, 255));
            // Grays and repeats of the previous colour are mixed into the batch, so special cases
            // stand next to ordinary colours and one colour's values could leak into another's.
            if (uni(0, 7) == 0) rgb[3 * j + 1] = rgb[3 * j + 2] = rgb[3 * j];  // a gray
            if (j > 0 && uni(0, 5) == 0)  // a repeat
                for (int k = 0; k < 3; ++k) rgb[3 * j + k] = rgb[3 * (j - 1) + k];
        }
        // The batch is handed over as writable memory, so the expected answers are computed from
        // this copy and do not depend on what the call leaves in rgb.
        const std::vector<unsigned char> colours = rgb;
        // One answer more than there are colours, preset to 7. It must still be 7 afterwards,
        // which shows that nothing was written right behind the batch.
        std::vector<unsigned char> kept(static_cast<size_t>(n) + 1, 7);
        // The caller provides the buffers: three doubles and one index for each colour. The extra
        // element keeps them non-empty when n is 0.
        std::vector<double> values(static_cast<size_t>(3 * n) + 1);
        std::vector<uint32_t> order(static_cast<size_t>(n) + 1);
        compiled.match_many(rgb.data(), n, kept.data(), values.data(), order.data());
        for (long j = 0; j < n; ++j) {
            unsigned char c[3] = {colours[3 * j], colours[3 * j + 1], colours[3 * j + 2]};
            // The reference takes the colours one by one from the same list, with its alternating
            // spaces, so both sides face the same leftover channels.
            const int want = _rvMatchSegOperLst(c, &list);
            kept_total += want;
            ++tested_total;
            ASSERT_EQ(kept[static_cast<size_t>(j)], want) << "round " << round << " colour " << j;
        }
        EXPECT_EQ(kept[static_cast<size_t>(n)], 7) << "round " << round;  // nothing past the batch
    }
    // Between 5 and 95 percent of all colours must be kept over the 300 rounds. Otherwise the
    // comparison would mostly repeat one answer.
    EXPECT_GT(kept_total, tested_total / 20);  // both outcomes are common
    EXPECT_LT(kept_total, tested_total - tested_total / 20);
}

// Rows of many distinct colours (most cells new to the table, repeats
// within a block, rows shorter and longer than a block), with conditions in
// several spaces, against the list matcher cell by cell; planes of bytes
// and packed colours, whole images and rectangles.
TEST(SegKernel, ManyDistinctColoursMatchTheListCellByCell) {
    std::mt19937 rng(2024);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const CLR_SPACE spaces[] = {CLR_GRAY, CLR_RGB, CLR_I1I2I3, CLR_HSI, CLR_NRGB, CLR_XYZ,
                                CLR_XYY,  CLR_UCS, CLR_LUV,    CLR_HSV, CLR_HLS};
    long kept = 0, rejected = 0;
    for (int round = 0; round < 16; ++round) {
        // Even rounds use planes of bytes, odd ones packed colours; source and output always share
        // the layout.
        const long packed = round % 2 ? 2 : 0;
        const long lines = uni(1, 4);
        // The first four rounds have rows of at most 20 cells, the later ones of 1000 to 2200, so
        // both layouts meet both lengths.
        const long cells = round < 4 ? uni(1, 20) : uni(1000, 2200);
        Image src(lines, cells, 3, RVX_BANDS_RGB, packed), out(lines, cells, 3, RVX_BANDS_RGB, packed);
        for (long y = 0; y < lines; ++y)
            for (long x = 0; x < cells; ++x) {
                // About one cell in ten copies its left neighbour. When that colour is new, two
                // adjacent cells wait for the same result, and both must receive it.
                const bool repeat = x > 0 && uni(0, 9) == 0;
                for (long b = 0; b < 3; ++b)
                    rvSetCell(src.img, 0, b, y, x, repeat ? rvGetCell(src.img, 0, b, y, x - 1) : uni(0, 255));
            }
        for (long b = 0; b < 3; ++b) out.fill(b, 9);
        // Wide ranges, so that both outcomes are common.
        std::vector<CSegOper> ops;
        // At least one condition, since the kernel reports 0 for an empty gathering and the call
        // below expects 1.
        for (int k = uni(1, 4); k > 0; --k) {
            const CLR_SPACE s = spaces[uni(0, 10)];
            const int ch = s == CLR_GRAY ? 0 : uni(0, 2);
            double v[3] = {0, 0, 0};
            unsigned char c[3] = {static_cast<unsigned char>(uni(0, 255)), static_cast<unsigned char>(uni(0, 255)),
                                  static_cast<unsigned char>(uni(0, 255))};
            _rvRGB2ClrX(s, c, v);
            // Sixty percent of the value's size to each side, with 0.05 added so that a value of 0
            // still gets a range.
            const double w = std::abs(v[ch]) * 0.6 + 0.05;
            ops.emplace_back(s, ch, uni(0, 3) == 0, v[ch] - w, v[ch] + w);
        }
        Layers L;
        L.add(0, ops);
        SegOperList gathered;
        ASSERT_EQ(_rvGetLaySegOperLst(&gathered, &L.list, 0, 99), 1);
        const bool whole = uni(0, 1) == 0;
        // All lines, but a random span of columns; the right edge may equal the left, which leaves
        // the whole output at 9.
        CLRect rect(uni(0, static_cast<int>(cells) - 1), 0, 0, lines);
        rect.right = uni(static_cast<int>(rect.left), static_cast<int>(cells));
        ScopedHooks hooks;
        ASSERT_EQ(_rvHistoBasedClrSeg(src.img, out.img, &L.list, 0, bands_rgb, 0, whole ? nullptr : &rect, 99), 1);
        for (long y = 0; y < lines; ++y)
            for (long x = 0; x < cells; ++x) {
                Rgb expected{9, 9, 9};
                if (whole || (x >= rect.left && x < rect.right)) {
                    const Rgb c = get_rgb(src.img, y, x);
                    unsigned char rgb[3] = {c.r, c.g, c.b};
                    // The list matcher serves as the reference here instead of plain_keep, so the
                    // remembered and batched answers are tied directly to the function they stand
                    // in for.
                    const bool keep = _rvMatchSegOperLst(rgb, &gathered) != 0;
                    (keep ? kept : rejected) += 1;
                    expected = keep ? c : W;
                }
                ASSERT_EQ(get_rgb(out.img, y, x), expected) << "round " << round << " at " << y << "," << x;
            }
    }
    // Counted over all rounds, because a single round may well keep or reject everything.
    EXPECT_GT(kept, 1000);  // both outcomes occur
    EXPECT_GT(rejected, 1000);
}

// A colour-table output over long rows maps every cell as the index rule
// says: kept entries to themselves, rejected ones to the lowest rejected.
TEST(SegKernel, ColourTableOutputOfLongRowsMatchesTheIndexRule) {
    std::mt19937 rng(3);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (long cells : {1L, 2L, 3L, 17L, 1501L}) {
        const long lines = 2;
        Image src(lines, cells, 1, RVX_BANDS_LUT), out(lines, cells, 1, RVX_BANDS_LUT);
        unsigned char *r, *g, *b;
        rvGetColorLut(src.img, &r, &g, &b);
        for (int i = 0; i < 256; ++i) {
            r[i] = static_cast<unsigned char>(uni(0, 255));
            g[i] = static_cast<unsigned char>(uni(0, 255));
            b[i] = static_cast<unsigned char>(uni(0, 255));
        }
        for (long y = 0; y < lines; ++y)
            for (long x = 0; x < cells; ++x) rvSetCell(src.img, 0, 0, y, x, uni(0, 255));
        out.fill(0, 77);
        Layers L;
        L.add(0, {CSegOper(CLR_HSV, 0, 0, 40, 250)});
        SegOperList gathered;
        ASSERT_EQ(_rvGetLaySegOperLst(&gathered, &L.list, 0, 1), 1);
        // Built in rising order, so the first rejected entry fixes the lowest index and later ones
        // reuse it. If 3 and 7 were the rejected entries, want[3] and want[7] would both be 3 and
        // the others would equal their own index.
        long want[256];
        long lowest = -1;
        for (int i = 0; i < 256; ++i) {
            unsigned char c[3] = {r[i], g[i], b[i]};
            if (_rvMatchSegOperLst(c, &gathered)) {
                want[i] = i;
            } else {
                if (lowest < 0) lowest = i;
                want[i] = lowest;
            }
        }
        CLRect rect(cells > 2 ? 1 : 0, 0, cells, 1);
        long band[1] = {0};
        ScopedHooks hooks;
        ASSERT_EQ(_rvHistoBasedClrSeg(src.img, out.img, &L.list, 0, band, 1, &rect, 1), 1);
        for (long y = 0; y < lines; ++y)
            for (long x = 0; x < cells; ++x) {
                // The right edge equals the row width, so testing the left edge is enough within
                // the loop.
                const bool in = y < 1 && x >= rect.left;
                const long v = static_cast<long>(rvGetCell(src.img, 0, 0, y, x));
                const double expected = in ? static_cast<double>(want[v]) : 77.0;
                ASSERT_EQ(rvGetCell(out.img, 0, 0, y, x), expected) << cells << " at " << y << "," << x;
            }
    }
}

}  // namespace
