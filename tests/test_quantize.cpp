// Colour tree, palette builders, the quantization kernel and its job.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>

#include "platform/test_doubles.h"
#include "quantize/colour_tree.h"
#include "quantize_fixtures.h"

using namespace qt;
using rvprep::testing::RecordingProgress;
using rvprep::testing::ScopedHooks;
using rvprep::testing::ScriptedMessageBox;

namespace {

const char* const kUnsupported = "对不起,不支持输入图像类型.";
const char* const kFailed = "颜色量化失败!\n\n用户中断或写文件错误!";

using rvprep::testing::file_exists;
using rvprep::testing::temp_path;

// A quiet progress display and message box for tests that only look at data.
struct Quiet {
    RecordingProgress progress;
    ScriptedMessageBox box;
    ScopedHooks hooks{&progress, &box};
};

// Colour tree state for the tests that drive the tree directly.
struct Tree {
    int bits;
    rvprep::quantize::ClrTree t;
    explicit Tree(int b) : bits(b) {}
    void add(const Rgb& c) {
        ASSERT_EQ(_rvClrTreeAddColor(&t.root, c[0], c[1], c[2], bits, 0, &t.leaves, t.reducible), 1);
    }
    void reduce() { _rvClrTreeReduce(bits, &t.leaves, t.reducible); }
    const tagCLR_TREENODE* at(std::initializer_list<int> path) const {
        const tagCLR_TREENODE* n = t.root;
        for (int d : path) n = n ? n->child[d] : nullptr;
        return n;
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// The colour tree

TEST(ColourTree, ChildIndexTakesOneBitOfEachChannelPerLevel) {
    // (R, G, B) = (0b10100000, 0b01100000, 0b00100000):
    // level 0 bits 1,0,0 -> 4; level 1 bits 0,1,0 -> 2; level 2 bits 1,1,1 -> 7.
    unsigned char path[8];
    rvprep::quantize::colour_path(0xA0, 0x60, 0x20, 8, path);
    const unsigned char expect[8] = {4, 2, 7, 0, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(path[i], expect[i]) << i;
}

TEST(ColourTree, NodesAreCountedAndListedNewestFirst) {
    Tree tree(3);
    tree.add({0, 0, 0});
    tree.add({0, 0, 32});
    EXPECT_EQ(tree.t.leaves, 2u);
    ASSERT_NE(tree.at({0, 0}), nullptr);
    EXPECT_EQ(tree.t.reducible[0], tree.t.root);
    EXPECT_EQ(tree.t.reducible[1], tree.at({0}));
    EXPECT_EQ(tree.t.reducible[2], tree.at({0, 0}));
    tree.add({0, 0, 64});  // a second inner node at level 2, under child 1
    EXPECT_EQ(tree.t.reducible[2], tree.at({0, 1}));
    EXPECT_EQ(tree.t.reducible[2]->next, tree.at({0, 0}));
    EXPECT_EQ(tree.t.reducible[3], nullptr);  // leaves are never listed
    EXPECT_EQ(tree.at({0, 0, 1})->isLeaf, 1);
}

TEST(ColourTree, MergeTakesTheNewestInnerNodeOfTheDeepestLevel) {
    Tree tree(3);
    // Two cells under level-2 node (0,0), then two under (0,1), which is
    // newer; counts favour the older node, and the newer is merged anyway.
    for (int i = 0; i < 3; ++i) tree.add({0, 0, 0});
    tree.add({0, 0, 32});
    tree.add({0, 0, 64});
    tree.add({0, 0, 96});
    ASSERT_EQ(tree.t.leaves, 4u);
    tree.reduce();
    EXPECT_EQ(tree.t.leaves, 3u);
    const tagCLR_TREENODE* merged = tree.at({0, 1});
    EXPECT_EQ(merged->isLeaf, 1);
    EXPECT_EQ(merged->count, 2u);
    EXPECT_DOUBLE_EQ(merged->meanB, (64 + 96) / 2.0 - 128);
    EXPECT_EQ(tree.at({0, 0})->isLeaf, 0);
    EXPECT_EQ(tree.t.reducible[2], tree.at({0, 0}));
    // A single-child merge does not change the leaf count.
    Tree lone(3);
    lone.add({0, 0, 0});
    lone.reduce();
    EXPECT_EQ(lone.t.leaves, 1u);
    EXPECT_EQ(lone.at({0, 0})->isLeaf, 1);
}

TEST(ColourTree, MergesGoUpALevelWhenTheDeepestListIsEmpty) {
    Tree tree(3);
    tree.add({0, 0, 0});
    tree.add({0, 0, 32});
    tree.add({255, 0, 0});
    tree.reduce();  // (0,0) merged: 2 children
    tree.reduce();  // (4,0): 1 child
    EXPECT_EQ(tree.t.reducible[2], nullptr);
    tree.reduce();  // level 1 now: (4) is newest
    EXPECT_EQ(tree.at({4})->isLeaf, 1);
    EXPECT_EQ(tree.at({0})->isLeaf, 0);
    tree.reduce();  // (0)
    tree.reduce();  // the root
    EXPECT_EQ(tree.t.root->isLeaf, 1);
    EXPECT_EQ(tree.t.leaves, 1u);
    EXPECT_EQ(tree.t.root->count, 3u);
    EXPECT_DOUBLE_EQ(tree.t.root->meanR, (0 + 0 + 255) / 3.0 - 128);
}

TEST(ColourTree, RunningMeanIsEvaluatedLeftToRight) {
    // Sixteen cells whose R sum to 16 x 194: the exact mean is 194. Adding
    // (value - 128) before the product instead ends at 193.99999999999997.
    const int reds[16] = {193, 193, 193, 193, 194, 196, 193, 195, 196, 195, 193, 193, 193, 195, 193, 196};
    Tree tree(5);
    for (int r : reds) tree.add({static_cast<uint8_t>(r), 0, 0});
    unsigned char r[256] = {}, g[256] = {}, b[256] = {};
    uint32_t next = 0;
    _rvClrTreeFillPalette(tree.t.root, r, g, b, &next);
    EXPECT_EQ(next, 1u);
    EXPECT_EQ(r[0], 194);
    double other = 0;
    for (int i = 0; i < 16; ++i) other = (i * other + (reds[i] - 128)) / (i + 1);
    EXPECT_EQ(static_cast<int>(other + 128), 193);  // the grouping the tree must not use
}

TEST(ColourTree, FillIsDepthFirstAndLookupFindsEachLeaf) {
    Tree tree(3);
    const Rgb colours[] = {{255, 255, 255}, {0, 0, 0}, {0, 0, 200}, {130, 0, 0}};
    for (const Rgb& c : colours) tree.add(c);
    unsigned char r[8] = {}, g[8] = {}, b[8] = {};
    uint32_t next = 0;
    _rvClrTreeFillPalette(tree.t.root, r, g, b, &next);
    ASSERT_EQ(next, 4u);
    // Ordered by path: black [0..], (0,0,200) [1..], (130,0,0) [4..], white [7..].
    const Rgb order[] = {{0, 0, 0}, {0, 0, 200}, {130, 0, 0}, {255, 255, 255}};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(Rgb({r[i], g[i], b[i]}), order[i]) << i;
        unsigned char path[3];
        rvprep::quantize::colour_path(order[i][0], order[i][1], order[i][2], 3, path);
        EXPECT_EQ(_rvClrTreeLookup(path, tree.t.root, 3), i);
    }
}

TEST(ColourTree, FreeReleasesEveryNodeMergedOrNot) {
    const long before = rvHeapBlocksInUse();
    {
        Tree tree(8);
        std::mt19937 rng(3);
        for (int i = 0; i < 500; ++i)
            tree.add({static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())});
        while (tree.t.leaves > 16) tree.reduce();
        EXPECT_GT(rvHeapBlocksInUse(), before);
        _rvClrTreeFree(&tree.t.root);
        EXPECT_EQ(tree.t.root, nullptr);
    }
    EXPECT_EQ(rvHeapBlocksInUse(), before);
}

TEST(ColourTree, FailedAllocationLeavesTheTreeWhole) {
    const long before = rvHeapBlocksInUse();
    {
        Tree tree(3);
        tree.add({0, 0, 0});
        rvSetHeapFailAfter(1);  // one more node, then none
        EXPECT_EQ(_rvClrTreeAddColor(&tree.t.root, 255, 255, 255, 3, 0, &tree.t.leaves, tree.t.reducible), 0);
        rvSetHeapFailAfter(-1);
        EXPECT_EQ(tree.at({7})->child[7], nullptr);
        EXPECT_EQ(tree.t.leaves, 1u);
    }
    EXPECT_EQ(rvHeapBlocksInUse(), before);
}

// Per-cell merging keeps the leaves within the limit after every cell;
// per-line merging lets a line overshoot and comes back after it.
TEST(ColourTree, LeafCountBoundsOfBothMergeRhythms) {
    std::mt19937 rng(11);
    std::vector<Rgb> line(40);
    for (Rgb& c : line) c = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())};
    Tree per_cell(3), per_line(3);
    uint32_t most = 0;
    for (const Rgb& c : line) {
        per_cell.add(c);
        while (per_cell.t.leaves > 8) per_cell.reduce();
        EXPECT_LE(per_cell.t.leaves, 8u);
        per_line.add(c);
        most = std::max(most, per_line.t.leaves);
    }
    EXPECT_GT(most, 8u);
    while (per_line.t.leaves > 8) per_line.reduce();
    EXPECT_LE(per_line.t.leaves, 8u);
}

int reachable_leaves(const tagCLR_TREENODE* n) {
    if (n->isLeaf) return 1;
    int k = 0;
    for (const tagCLR_TREENODE* c : n->child)
        if (c) k += reachable_leaves(c);
    return k;
}

// One line of 24 near colours at bits 3: the colour-table builder merges
// after every cell, the three-band builder only after the line, and their
// palettes follow the reference of each rhythm (the seed is one for which
// the two rhythms give different palettes).
TEST(PaletteBuilders, EachKeepsItsLeafBound) {
    Quiet quiet;
    std::mt19937 rng(583);
    std::vector<Rgb> colours(24);
    const int base = static_cast<int>(rng() % 256);
    for (Rgb& c : colours)
        c = {static_cast<uint8_t>(base + static_cast<int>(rng() % 64)), static_cast<uint8_t>(rng() % 64),
             static_cast<uint8_t>(rng() % 64)};
    std::vector<double> values;
    for (int i = 0; i < 24; ++i) values.push_back(i);
    std::vector<Rgb> full_table = colours;
    full_table.resize(256, Rgb{0, 0, 0});
    const std::vector<Rgb> empty(256, Rgb{0, 0, 0});
    const RefResult per_cell = ref_quantize_lut(values, full_table, 3, empty);
    const RefResult per_line = ref_quantize_rgb(1, 24, colours, 3, empty);
    ASSERT_NE(per_cell.table, per_line.table);

    Image lut(lut_image(1, 24, values, colours));
    Image out_lut(lut_output(1, 24));
    ASSERT_EQ(_rvBuildPaletteFromLut(lut, 0, out_lut, 3, 8), 1);
    EXPECT_EQ(table_of(out_lut), per_cell.table);

    Image rgb(rgb_image(1, 24, colours));
    Image out_rgb(lut_output(1, 24));
    rvprep::quantize::ClrTree tree;
    tree.root = _rvBuildPaletteFromRGB(rgb, out_rgb, 3, 8, 0, 1, 2);
    ASSERT_NE(tree.root, nullptr);
    EXPECT_LE(reachable_leaves(tree.root), 8);
    EXPECT_EQ(table_of(out_rgb), per_line.table);
}

// ---------------------------------------------------------------------------
// Palettes through the kernel: the examples

struct PaletteCase {
    const char* name;
    int bits;
    std::vector<Rgb> cells;
    std::vector<Rgb> palette;
    std::vector<double> indices;
};

void PrintTo(const PaletteCase& c, std::ostream* os) { *os << c.name; }

class PaletteExamples : public ::testing::TestWithParam<PaletteCase> {};

TEST_P(PaletteExamples, ThreeBandAndColourTableSourcesAgree) {
    const PaletteCase& c = GetParam();
    Quiet quiet;
    const long n = static_cast<long>(c.cells.size());
    Image rgb(rgb_image(1, n, c.cells));
    std::vector<double> values;
    for (long i = 0; i < n; ++i) values.push_back(static_cast<double>(i));
    Image lut(lut_image(1, n, values, c.cells));
    for (rvx* src : {rgb.get(), lut.get()}) {
        Image out(lut_output(1, n));
        ASSERT_EQ(_rvClrQuantize(src, out, c.bits, 0, 1, 2), 1);
        const auto table = table_of(out);
        for (size_t i = 0; i < c.palette.size(); ++i) EXPECT_EQ(table[i], c.palette[i]) << c.name << " entry " << i;
        EXPECT_EQ(table[c.palette.size()], Rgb({0, 0, 0})) << "entries after the palette keep the output's";
        EXPECT_EQ(cells_of(out), c.indices) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Quantize, PaletteExamples,
    ::testing::Values(PaletteCase{"one colour", 4, {{90, 160, 33}, {90, 160, 33}, {90, 160, 33}}, {{90, 160, 33}}, {0, 0, 0}},
                      // (10 - 128 + 13 - 128) / 2 + 128 = 11.5, truncated.
                      PaletteCase{"shared leaf", 5, {{10, 0, 0}, {13, 0, 0}}, {{11, 0, 0}}, {0, 0}},
                      PaletteCase{"black and white", 3,
                                  {{255, 255, 255}, {0, 0, 0}, {255, 255, 255}},
                                  {{0, 0, 0}, {255, 255, 255}},
                                  {1, 0, 1}}),
    [](const auto& info) {
        std::string s = info.param.name;
        for (char& ch : s)
            if (ch == ' ') ch = '_';
        return s;
    });

// Nine table colours, bits 3: eight under level-2 node (0,0) and one under
// (0,1). The ninth cell makes nine leaves: the newest node (0,1) is merged
// first (one child, no gain), then (0,0), leaving two entries: the mean
// (16,16,16) of the eight and (0,0,64). Output entry 5, beyond the palette,
// is preset to (32,32,32): the colour-table mapping matches it fully for
// source colour (32,32,32), while the tree walk of the three-band way
// gives that cell the merged leaf.
TEST(Quantize, ColourTableMatchUsesEveryOutputEntryAndTheTreeDoesNot) {
    Quiet quiet;
    std::vector<Rgb> colours;
    for (int x = 0; x < 8; ++x)
        colours.push_back({static_cast<uint8_t>(32 * (x >> 2 & 1)), static_cast<uint8_t>(32 * (x >> 1 & 1)),
                           static_cast<uint8_t>(32 * (x & 1))});
    colours.push_back({0, 0, 64});
    const std::vector<double> values = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    Image lut(lut_image(3, 3, values, colours));
    Image rgb(rgb_image(3, 3, colours));
    std::vector<Rgb> preset(8, Rgb{0, 0, 0});
    preset[5] = {32, 32, 32};

    Image out_lut(lut_output(3, 3));
    set_table(out_lut, preset);
    ASSERT_EQ(_rvClrQuantize(lut, out_lut, 3, 0, -1, -1), 1);
    const auto table = table_of(out_lut, 8);
    EXPECT_EQ(table[0], Rgb({16, 16, 16}));
    EXPECT_EQ(table[1], Rgb({0, 0, 64}));
    EXPECT_EQ(table[5], Rgb({32, 32, 32}));
    // Colour x agrees two digits deep with entry 0 and with every black entry
    // (ties go to 0); (0,0,0) agrees fully with entry 0, (32,32,32) with 5.
    EXPECT_EQ(cells_of(out_lut), std::vector<double>({0, 0, 0, 0, 0, 0, 0, 5, 1}));

    Image out_rgb(lut_output(3, 3));
    set_table(out_rgb, preset);
    ASSERT_EQ(_rvClrQuantize(rgb, out_rgb, 3, 0, 1, 2), 1);
    // Merged per line: line 1 holds x = 0..2, line 2 x = 3..5, line 3 x = 6, 7
    // and the ninth, which overshoots to nine leaves and merges as above.
    EXPECT_EQ(table_of(out_rgb, 2), std::vector<Rgb>({{16, 16, 16}, {0, 0, 64}}));
    EXPECT_EQ(cells_of(out_rgb), std::vector<double>({0, 0, 0, 0, 0, 0, 0, 0, 1}));
}

TEST(Quantize, EqualPathAgreementPicksTheLowerIndex) {
    // Entries 0 and 1 share paths two digits deep with the colour; 2 only one.
    const Rgb entries[3] = {{0, 0, 0}, {0, 0, 16}, {0, 0, 128}};
    unsigned char paths[3 * 3];
    for (int k = 0; k < 3; ++k) rvprep::quantize::colour_path(entries[k][0], entries[k][1], entries[k][2], 3, &paths[k * 3]);
    EXPECT_EQ(_rvMatchPalettePath(0, 0, 32, paths, 3, 3), 0u);   // path 0,0,1: depth 2 with 0 and 1
    EXPECT_EQ(_rvMatchPalettePath(0, 0, 255, paths, 3, 3), 2u);  // path 1,1,1: depth 1 only with 2
    EXPECT_EQ(_rvMatchPalettePath(255, 0, 0, paths, 3, 3), 0u);  // no agreement at all: the first entry
    EXPECT_EQ(_rvMatchPalettePath(0, 0, 16, paths, 3, 3), 0u);   // full agreement with both
}

TEST(Quantize, EveryCellOfOneIndexGetsOnePaletteIndex) {
    Quiet quiet;
    std::mt19937 rng(5);
    std::vector<Rgb> table(256);
    for (Rgb& c : table) c = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())};
    std::vector<double> values(31 * 17);
    for (double& v : values) v = static_cast<double>(rng() % 40);
    Image src(lut_image(31, 17, values, table));
    Image out(lut_output(31, 17));
    ASSERT_EQ(_rvClrQuantize(src, out, 3, 0, 0, 0), 1);
    const auto got = cells_of(out);
    std::vector<double> seen(256, -1);
    for (size_t i = 0; i < values.size(); ++i) {
        double& s = seen[static_cast<size_t>(values[i])];
        if (s < 0) s = got[i];
        EXPECT_EQ(got[i], s) << "cell " << i;
    }
}

// ---------------------------------------------------------------------------
// Kinds of source

TEST(Quantize, MultiBandSourceIsReadByItsBandArguments) {
    // Band 0 holds a colour-table index, bands 1 and 2 other data. A
    // multi-band image has no colour table, so with the third band -1 every
    // index reads as black: one entry, all cells 0. With three bands the
    // cells are read as R, G, B.
    Quiet quiet;
    const std::vector<Rgb> px = {{200, 10, 10}, {200, 10, 10}, {10, 200, 10}, {10, 10, 200}};
    Image src(rgb_image(2, 2, px, RVX_BANDS_MULTI));
    Image as_table(lut_output(2, 2));
    ASSERT_EQ(_rvClrQuantize(src, as_table, 3, 0, 1, -1), 1);
    EXPECT_EQ(table_of(as_table, 2), std::vector<Rgb>({{0, 0, 0}, {0, 0, 0}}));
    EXPECT_EQ(cells_of(as_table), std::vector<double>({0, 0, 0, 0}));
    EXPECT_NE(std::find(quiet.progress.calls.begin(), quiet.progress.calls.end(), "SetMainProgressName 颜色量化..."),
              quiet.progress.calls.end());

    Image as_rgb(lut_output(2, 2));
    ASSERT_EQ(_rvClrQuantize(src, as_rgb, 3, 0, 1, 2), 1);
    // Paths: (10,10,200) -> 1.., (10,200,10) -> 2.., (200,10,10) -> 4..
    EXPECT_EQ(table_of(as_rgb, 3), std::vector<Rgb>({{10, 10, 200}, {10, 200, 10}, {200, 10, 10}}));
    EXPECT_EQ(cells_of(as_rgb), std::vector<double>({2, 2, 1, 0}));
    // Bands given in another order swap the channels.
    Image swapped(lut_output(2, 2));
    ASSERT_EQ(_rvClrQuantize(src, swapped, 3, 2, 1, 0), 1);
    EXPECT_EQ(table_of(swapped, 3), std::vector<Rgb>({{10, 10, 200}, {10, 200, 10}, {200, 10, 10}}));
    EXPECT_EQ(cells_of(swapped), std::vector<double>({0, 0, 1, 2}));
}

TEST(Quantize, ColourTableSourceReadsBandZeroWhateverTheBandArguments) {
    Quiet quiet;
    const std::vector<Rgb> table = {{0, 0, 0}, {255, 255, 255}};
    Image src(lut_image(1, 3, {1, 0, 1}, table));
    Image out(lut_output(1, 3));
    ASSERT_EQ(_rvClrQuantize(src, out, 3, 5, 7, 9), 1);
    EXPECT_EQ(cells_of(out), std::vector<double>({1, 0, 1}));
}

TEST(Quantize, OutOfRangeColourTableValuesCountAsBlack) {
    // Float cells: -5, 300 and -1 lie outside the 256-entry table; -0.5 and
    // 2.9 truncate to 0 and 2.
    Quiet quiet;
    const std::vector<Rgb> table = {{250, 250, 250}, {0, 0, 0}, {250, 0, 0}};
    Image src(lut_image(1, 6, {-5, 300, -1, -0.5, 2.9, 1}, table, 5));
    Image out(lut_output(1, 6));
    ASSERT_EQ(_rvClrQuantize(src, out, 3, 0, -1, -1), 1);
    // Palette by path: black, red, white.
    EXPECT_EQ(table_of(out, 3), std::vector<Rgb>({{0, 0, 0}, {250, 0, 0}, {250, 250, 250}}));
    EXPECT_EQ(cells_of(out), std::vector<double>({0, 0, 0, 2, 1, 0}));
}

TEST(Quantize, SixteenBitColourTableBeyondEntry255IsMatchedByItsColour) {
    Quiet quiet;
    std::vector<Rgb> table(4465, Rgb{0, 0, 0});
    table[1000] = {255, 255, 0};
    table[7] = {0, 255, 255};
    table[4464] = {255, 0, 255};  // where 70000 would land if it wrapped
    Image src(lut_image(2, 2, {1000, 7, 1000, 70000}, table, 3));
    Image out(lut_output(2, 2));
    ASSERT_EQ(_rvClrQuantize(src, out, 4, 0, -1, -1), 1);
    // 70000 saturates to 65535 in a 16-bit cell: a black table entry.
    EXPECT_EQ(table_of(out, 3), std::vector<Rgb>({{0, 0, 0}, {0, 255, 255}, {255, 255, 0}}));
    EXPECT_EQ(cells_of(out), std::vector<double>({2, 1, 2, 0}));
}

TEST(Quantize, RefusedSourceKindsWarnAndTouchNothing) {
    for (long bandsInfo : {0L, 3L, 5L}) {
        RecordingProgress progress;
        ScriptedMessageBox box;
        ScopedHooks hooks(&progress, &box);
        Image src(new_image(0, 2, 2, 1, bandsInfo));
        Image out(lut_output(2, 2));
        fill_band(out, 9);
        EXPECT_EQ(_rvClrQuantize(src, out, 4, 0, 1, 2), 0) << bandsInfo;
        ASSERT_EQ(box.boxes.size(), 1u);
        EXPECT_EQ(box.boxes[0].text, kUnsupported);
        EXPECT_EQ(box.boxes[0].type, MB_ICONWARNING);
        EXPECT_TRUE(progress.calls.empty());
        EXPECT_EQ(cells_of(out), std::vector<double>(4, 9));
    }
}

TEST(Quantize, BitsOutsideThreeToEightAreRefusedSilently) {
    for (int bits : {-1, 0, 2, 9, 31}) {
        RecordingProgress progress;
        ScriptedMessageBox box;
        ScopedHooks hooks(&progress, &box);
        Image src(rgb_image(1, 1, {{1, 2, 3}}));
        Image out(lut_output(1, 1));
        fill_band(out, 9);
        EXPECT_EQ(_rvClrQuantize(src, out, bits, 0, 1, 2), 0) << bits;
        const std::string path = temp_path("bits.rvx");
        EXPECT_EQ(_rvClrQuantize(src, path.c_str(), bits, 0, 1, 2), 0) << bits;
        EXPECT_FALSE(file_exists(path));
        EXPECT_TRUE(box.boxes.empty());
        EXPECT_TRUE(progress.calls.empty());
        EXPECT_EQ(cells_of(out), std::vector<double>(1, 9));
    }
}

TEST(Quantize, OutputWithoutARoomyColourTableIsRefused) {
    Quiet quiet;
    Image src(rgb_image(1, 2, {{1, 2, 3}, {200, 2, 3}}));
    Image no_table(new_image(0, 1, 2, 1, RVX_BANDS_MULTI));
    EXPECT_EQ(_rvClrQuantize(src, no_table, 3, 0, 1, 2), 0);
    EXPECT_TRUE(quiet.progress.calls.empty());
    EXPECT_TRUE(quiet.box.boxes.empty());
}

// ---------------------------------------------------------------------------
// Edge sizes

TEST(Quantize, SourceWithoutCellsSucceedsWithAnEmptyPalette) {
    for (long lines : {0L, 3L}) {
        Quiet quiet;
        const long cells = lines ? 0 : 4;
        Image rgb(new_image(0, lines, cells, 3, RVX_BANDS_RGB));
        Image lut(new_image(0, lines, cells, 1, RVX_BANDS_LUT));
        for (rvx* src : {rgb.get(), lut.get()}) {
            Image out(lut_output(lines, cells));
            std::vector<Rgb> preset(8, Rgb{7, 7, 7});
            set_table(out, preset);
            const long before = rvHeapBlocksInUse();
            EXPECT_EQ(_rvClrQuantize(src, out, 3, 0, 1, 2), 1);
            EXPECT_EQ(rvHeapBlocksInUse(), before);
            EXPECT_EQ(table_of(out, 8), preset);
        }
    }
}

// ---------------------------------------------------------------------------
// Progress, stops and memory

TEST(Quantize, TwoProgressRunsOverTheSourceLines) {
    for (bool by_table : {false, true}) {
        RecordingProgress progress;
        ScriptedMessageBox box;
        ScopedHooks hooks(&progress, &box);
        Image src(by_table ? lut_image(3, 2, {0, 1, 0, 1, 0, 1}, {{0, 0, 0}, {9, 9, 9}})
                           : rgb_image(3, 2, std::vector<Rgb>(6, Rgb{1, 2, 3})));
        Image out(lut_output(3, 2));
        ASSERT_EQ(_rvClrQuantize(src, out, 6, 0, 1, 2), 1);
        std::vector<std::string> run;
        for (const char* title : {"生成调色板...", "颜色量化..."}) {
            run.push_back("StartProgress");
            run.push_back(std::string("SetMainProgressName ") + title);
            run.push_back("SubName");
            run.push_back("SetRange 0 3");
            run.push_back("SetStep 1");
            for (int i = 0; i < 3; ++i) {
                run.push_back("StepIt");
                run.push_back("IsStopProgress");
            }
            run.push_back("EndProgress");
        }
        auto calls = progress.calls;
        for (auto& c : calls)
            if (c.rfind("SetSubProgressName ", 0) == 0) c = "SubName";
        EXPECT_EQ(calls, run);
        EXPECT_TRUE(box.boxes.empty());
    }
}

// A 2 x 2 image of four colours (as RGB or through a table) and an output
// of 9s, quantized with a stop asked after `stop_after` steps; the call
// ends with 0 and leaves no heap block behind.
struct StoppedQuantize {
    RecordingProgress progress;
    ScriptedMessageBox box;
    ScopedHooks hooks{&progress, &box};
    Image out{lut_output(2, 2)};

    StoppedQuantize(bool by_table, long stop_after, const std::vector<Rgb>* preset = nullptr) : progress(stop_after) {
        const std::vector<Rgb> px = {{1, 2, 3}, {200, 2, 3}, {1, 200, 3}, {1, 2, 200}};
        Image src(by_table ? lut_image(2, 2, {0, 1, 2, 3}, px) : rgb_image(2, 2, px));
        fill_band(out, 9);
        if (preset) set_table(out, *preset);
        const long before = rvHeapBlocksInUse();
        EXPECT_EQ(_rvClrQuantize(src, out, 4, 0, 1, 2), 0);
        EXPECT_EQ(rvHeapBlocksInUse(), before);
    }
};

TEST(Quantize, StopWhileBuildingWritesNothing) {
    for (bool by_table : {false, true}) {
        const std::vector<Rgb> preset(16, Rgb{7, 7, 7});
        StoppedQuantize run(by_table, 1, &preset);
        const RecordingProgress& progress = run.progress;
        const Image& out = run.out;
        EXPECT_FALSE(progress.ended());
        EXPECT_EQ(progress.count("StartProgress"), 1);
        EXPECT_EQ(table_of(out, 16), preset);
        EXPECT_EQ(cells_of(out), std::vector<double>(4, 9));
    }
}

TEST(Quantize, StopWhileMappingLeavesTheFirstLinesWritten) {
    for (bool by_table : {false, true}) {
        StoppedQuantize run(by_table, 3);  // two building lines, then one mapped line
        EXPECT_EQ(run.progress.count("EndProgress"), 1);  // the building run only
        const auto got = cells_of(run.out);
        EXPECT_NE(got[0], 9);
        EXPECT_NE(got[1], 9);
        EXPECT_EQ(got[2], 9);
        EXPECT_EQ(got[3], 9);
    }
}

// A node that cannot be allocated ends the quantization with 0, the tree
// released and the output untouched, whichever node it is.
TEST(Quantize, AllocationFailureEndsCleanly) {
    std::mt19937 rng(8);
    std::vector<Rgb> px(5 * 7);
    for (Rgb& c : px) c = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())};
    std::vector<double> values(px.size());
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i);
    for (bool by_table : {false, true}) {
        Quiet quiet;
        Image src(by_table ? lut_image(5, 7, values, px) : rgb_image(5, 7, px));
        const long before = rvHeapBlocksInUse();
        int failures = 0;
        for (long k = 0;; ++k) {
            Image out(lut_output(5, 7));
            fill_band(out, 9);
            std::vector<Rgb> preset(16, Rgb{7, 7, 7});
            set_table(out, preset);
            rvSetHeapFailAfter(k);
            const int result = _rvClrQuantize(src, out, 4, 0, 1, 2);
            rvSetHeapFailAfter(-1);
            EXPECT_EQ(rvHeapBlocksInUse(), before) << k;
            if (result == 1) break;
            ++failures;
            EXPECT_EQ(table_of(out, 16), preset) << k;
            EXPECT_EQ(cells_of(out), std::vector<double>(px.size(), 9)) << k;
            ASSERT_LT(k, 10000);
        }
        EXPECT_GT(failures, 30) << "each of the tree's nodes failed once";
        EXPECT_TRUE(quiet.box.boxes.empty());
    }
}

// ---------------------------------------------------------------------------
// The file-level job

TEST(QuantizeJob, WritesAColourTableFileAndSaysWhere) {
    RecordingProgress progress;
    ScriptedMessageBox box;
    ScopedHooks hooks(&progress, &box);
    const std::string path = temp_path("job.rvx");
    Image src(rgb_image(1, 3, {{255, 255, 255}, {0, 0, 0}, {255, 255, 255}}));
    rvAddOneControlPointOfRVX(src, 1, 1, 1, 1.0, 2.0, 3.0, 4.0);
    ASSERT_EQ(_rvClrQuantize(src, path.c_str(), 3, 0, 1, 2), 1);
    ASSERT_EQ(box.boxes.size(), 1u);
    EXPECT_EQ(box.boxes[0].text, "颜色量化完毕，输出文件为：\n\t" + path);
    EXPECT_EQ(box.boxes[0].type, MB_ICONINFORMATION);
    rvx* raw = nullptr;
    ASSERT_EQ(rvOpenRvxFileForReadWrite(path.c_str(), &raw), RVX_OK);
    Image out(raw);
    long bands = 0, bandsInfo = 0, gcps = 0;
    rvGetBands(out, &bands);
    rvGetBandsInfo(out, &bandsInfo);
    rvGetGCPNumsOfRVX(out, &gcps);
    EXPECT_EQ(bands, 1);
    EXPECT_EQ(bandsInfo, RVX_BANDS_LUT);
    EXPECT_EQ(gcps, 1);
    EXPECT_EQ(cells_of(out), std::vector<double>({1, 0, 1}));
    EXPECT_EQ(table_of(out, 2), std::vector<Rgb>({{0, 0, 0}, {255, 255, 255}}));
    std::remove(path.c_str());
}

TEST(QuantizeJob, RefusedSourceShowsBothBoxesAndLeavesNoFile) {
    RecordingProgress progress;
    ScriptedMessageBox box;
    ScopedHooks hooks(&progress, &box);
    const std::string path = temp_path("binary.rvx");
    Image src(new_image(0, 2, 2, 1, RVX_BANDS_BINARY));
    EXPECT_EQ(_rvClrQuantize(src, path.c_str(), 5, 0, 1, 2), 0);
    ASSERT_EQ(box.boxes.size(), 2u);
    EXPECT_EQ(box.boxes[0].text, kUnsupported);
    EXPECT_EQ(box.boxes[0].type, MB_ICONWARNING);
    EXPECT_EQ(box.boxes[1].text, kFailed);
    EXPECT_EQ(box.boxes[1].type, MB_ICONERROR);
    EXPECT_FALSE(file_exists(path));
}

TEST(QuantizeJob, FailedCreationSaysSo) {
    RecordingProgress progress;
    ScriptedMessageBox box;
    ScopedHooks hooks(&progress, &box);
    Image src(rgb_image(1, 1, {{1, 2, 3}}));
    EXPECT_EQ(_rvClrQuantize(src, "/nonexistent/out.unknown-type", 5, 0, 1, 2), 0);
    ASSERT_EQ(box.boxes.size(), 1u);
    EXPECT_EQ(box.boxes[0].text, "创建文件失败!");
    EXPECT_EQ(box.boxes[0].type, MB_ICONERROR);
    EXPECT_TRUE(progress.calls.empty());
}

TEST(QuantizeJob, StopOrAllocationFailureLeavesNoFile) {
    std::vector<Rgb> px = {{1, 2, 3}, {200, 2, 3}, {1, 200, 3}, {1, 2, 200}};
    for (int mode = 0; mode < 2; ++mode) {
        RecordingProgress progress(mode == 0 ? 3 : -1);
        ScriptedMessageBox box;
        ScopedHooks hooks(&progress, &box);
        const std::string path = temp_path("stopped.rvx");
        Image src(rgb_image(2, 2, px));
        if (mode == 1) rvSetHeapFailAfter(2);
        EXPECT_EQ(_rvClrQuantize(src, path.c_str(), 4, 0, 1, 2), 0);
        rvSetHeapFailAfter(-1);
        ASSERT_EQ(box.boxes.size(), 1u);
        EXPECT_EQ(box.boxes[0].text, kFailed);
        EXPECT_FALSE(file_exists(path));
    }
}

// ---------------------------------------------------------------------------
// Against the plain reference, on random images of odd sizes

struct Shape {
    long lines, cells;
};
const Shape kShapes[] = {{1, 1}, {1, 2}, {2, 1}, {1, 3}, {3, 2}, {5, 7}, {17, 13}, {64, 61}, {9, 300}};

std::vector<Rgb> random_pixels(std::mt19937& rng, size_t n) {
    // A handful of base colours with noise of a random width: from few
    // distinct colours with long repeats to many.
    const int bases = 1 + static_cast<int>(rng() % 40);
    const int spread = static_cast<int>(rng() % 64);
    const int run = 1 + static_cast<int>(rng() % 6);
    std::vector<Rgb> base(static_cast<size_t>(bases));
    for (Rgb& c : base) c = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())};
    std::vector<Rgb> px(n);
    Rgb last{0, 0, 0};
    for (size_t i = 0; i < n; ++i) {
        if (i % static_cast<size_t>(run) == 0) {
            last = base[rng() % base.size()];
            for (auto& ch : last)
                ch = static_cast<uint8_t>(std::min(255, std::max(0, ch + static_cast<int>(rng() % (2 * spread + 1)) - spread)));
        }
        px[i] = last;
    }
    return px;
}

// Source cell types: bytes, packed colour, 16-bit values whose low byte is
// the colour, floats with a fraction; outputs of 8- and 16-bit cells.
double wide_offset(size_t k) { return static_cast<double>(static_cast<long>(k % 3) - 1) * 256.0; }
double fraction(size_t k) { return (k % 4) * 0.25; }

void check_three_band(std::mt19937& rng, long lines, long cells, int bits) {
    const auto px = random_pixels(rng, static_cast<size_t>(lines * cells));
    const long bandsInfo = rng() % 2 ? RVX_BANDS_RGB : RVX_BANDS_MULTI;
    const long kinds[4] = {0, 2, 1, 5};
    const long cellType = kinds[rng() % 4];
    Image src(rgb_image(lines, cells, px, bandsInfo, cellType,
                        cellType == 1 ? wide_offset : cellType == 5 ? fraction : nullptr));
    Image out(new_image(rng() % 3 == 0 ? 3 : 0, lines, cells, 1, RVX_BANDS_LUT));
    std::vector<Rgb> preset(256);
    for (Rgb& c : preset) c = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())};
    set_table(out, preset);
    ASSERT_EQ(_rvClrQuantize(src, out, bits, 0, 1, 2), 1);
    const RefResult ref = ref_quantize_rgb(lines, cells, px, bits, preset);
    ASSERT_EQ(table_of(out), ref.table) << lines << "x" << cells << " bits " << bits << " type " << cellType;
    ASSERT_EQ(cells_of(out), ref.cells) << lines << "x" << cells << " bits " << bits << " type " << cellType;
}

TEST(QuantizeDifferential, ThreeBandSourcesMatchTheReference) {
    std::mt19937 rng(20240611);
    Quiet quiet;
    for (int round = 0; round < 6; ++round)
        for (const Shape& s : kShapes)
            for (int bits = 3; bits <= 8; ++bits) check_three_band(rng, s.lines, s.cells, bits);
}

// Lines whose cells mostly repeat the previous cell's leaf (long runs of
// near colours) and lines that seldom do: the palette builder inserts the
// two kinds of line in different ways, which must agree.
TEST(QuantizeDifferential, RunsOfOneLeafMatchTheReference) {
    std::mt19937 rng(31337);
    Quiet quiet;
    for (int round = 0; round < 8; ++round)
        for (int bits = 3; bits <= 8; ++bits) {
            const long lines = 1 + static_cast<long>(rng() % 9), cells = 1 + static_cast<long>(rng() % 700);
            std::vector<Rgb> px(static_cast<size_t>(lines * cells));
            const bool runs = round % 2 == 0;
            Rgb colour{0, 0, 0};
            long left = 0;
            for (Rgb& c : px) {
                if (left-- <= 0) {
                    colour = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())};
                    left = runs ? static_cast<long>(rng() % 60) : 0;
                }
                c = colour;
                if (runs && rng() % 4 == 0) c[rng() % 3] ^= 1;  // stays in the leaf at every depth but 8
            }
            Image src(rgb_image(lines, cells, px));
            Image out(lut_output(lines, cells));
            ASSERT_EQ(_rvClrQuantize(src, out, bits, 0, 1, 2), 1);
            const RefResult ref = ref_quantize_rgb(lines, cells, px, bits, std::vector<Rgb>(256, Rgb{0, 0, 0}));
            ASSERT_EQ(table_of(out), ref.table) << lines << "x" << cells << " bits " << bits;
            ASSERT_EQ(cells_of(out), ref.cells) << lines << "x" << cells << " bits " << bits;
        }
}

// Colours that share their first six path digits in a few groups and differ
// below: the palette builder's start table (six levels deep from bits 6 on)
// then holds inner nodes of level six that later lines see merged.
TEST(QuantizeDifferential, DeepPathsBelowTheStartTableMatchTheReference) {
    std::mt19937 rng(4242);
    Quiet quiet;
    for (int bits = 6; bits <= 8; ++bits)
        for (const Shape& s : {Shape{40, 333}, Shape{7, 2049}, Shape{123, 3}}) {
            std::vector<Rgb> base(3 + rng() % 12);
            for (Rgb& c : base) c = {static_cast<uint8_t>(rng() & 0xFC), static_cast<uint8_t>(rng() & 0xFC),
                                     static_cast<uint8_t>(rng() & 0xFC)};
            std::vector<Rgb> px(static_cast<size_t>(s.lines * s.cells));
            for (Rgb& c : px) {
                c = base[rng() % base.size()];
                for (auto& ch : c) ch = static_cast<uint8_t>(ch | (rng() & 3));
            }
            Image src(rgb_image(s.lines, s.cells, px));
            Image out(lut_output(s.lines, s.cells));
            ASSERT_EQ(_rvClrQuantize(src, out, bits, 0, 1, 2), 1);
            const RefResult ref = ref_quantize_rgb(s.lines, s.cells, px, bits, std::vector<Rgb>(256, Rgb{0, 0, 0}));
            ASSERT_EQ(table_of(out), ref.table) << s.lines << "x" << s.cells << " bits " << bits;
            ASSERT_EQ(cells_of(out), ref.cells) << s.lines << "x" << s.cells << " bits " << bits;
        }
}

// Images with enough cells that the mapping reads every path's index from a
// table instead of walking the tree per cell.
TEST(QuantizeDifferential, BigThreeBandSourcesMatchTheReference) {
    std::mt19937 rng(99);
    Quiet quiet;
    check_three_band(rng, 203, 163, 6);
    check_three_band(rng, 515, 513, 7);
    check_three_band(rng, 1025, 2047, 8);
}

TEST(QuantizeDifferential, ColourTableSourcesMatchTheReference) {
    std::mt19937 rng(777);
    Quiet quiet;
    for (int round = 0; round < 6; ++round)
        for (const Shape& s : kShapes)
            for (int bits = 3; bits <= 8; ++bits) {
                const size_t n = static_cast<size_t>(s.lines * s.cells);
                std::vector<Rgb> table = random_pixels(rng, 256);
                const int used = 1 + static_cast<int>(rng() % 256);
                std::vector<double> values(n);
                const long cellType = rng() % 3 == 0 ? 5 : 0;
                for (double& v : values) {
                    v = static_cast<double>(rng() % static_cast<unsigned>(used));
                    if (cellType == 5 && rng() % 10 == 0) v = static_cast<double>(static_cast<int>(rng() % 600) - 300) + 0.5;
                }
                Image src(lut_image(s.lines, s.cells, values, table, cellType));
                Image out(new_image(rng() % 3 == 0 ? 3 : 0, s.lines, s.cells, 1, RVX_BANDS_LUT));
                std::vector<Rgb> preset(256, Rgb{0, 0, 0});
                if (rng() % 2)
                    for (Rgb& c : preset) c = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())};
                set_table(out, preset);
                ASSERT_EQ(_rvClrQuantize(src, out, bits, 0, -1, -1), 1);
                const RefResult ref = ref_quantize_lut(values, table, bits, preset);
                ASSERT_EQ(table_of(out), ref.table) << s.lines << "x" << s.cells << " bits " << bits;
                ASSERT_EQ(cells_of(out), ref.cells) << s.lines << "x" << s.cells << " bits " << bits;
            }
}
