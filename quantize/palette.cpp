// The two palette builders: from a colour-table image and from three bands.
//
// Plan:
//  1. Open the progress display "生成调色板..." over the source's lines.
//  2. Insert every cell's colour into the colour tree, line by line.
//  3. Merge back to the palette limit: the colour-table builder after every
//     cell, the three-band builder after every line.
//  4. Step the display after each line; a stop releases the tree and fails.
//  5. Close the display and fill the output's colour table depth-first; the
//     colour-table builder releases its tree, the other hands it over.
#include "colour_tree.h"

using rvprep::quantize::ClrTree;
using rvprep::quantize::LutColours;

namespace {

constexpr const char* kBuildTitle = "生成调色板...";

void fill_palette(rvx* out, tagCLR_TREENODE* root) {
    unsigned char *r = nullptr, *g = nullptr, *b = nullptr;
    rvGetColorLut(out, &r, &g, &b);
    uint32_t next = 0;
    if (root && r && g && b) _rvClrTreeFillPalette(root, r, g, b, &next);
}

}  // namespace

int _rvBuildPaletteFromLut(rvx* src, long band, rvx* out, int bits, uint32_t limit) {
    long lines = 0, cells = 0;
    rvGetLines(src, &lines);
    rvGetLineCells(src, &cells);
    ClrTree tree;
    const LutColours table = LutColours::of(src);

    _rvStartProgress(kBuildTitle, 0, static_cast<int>(lines));
    for (long line = 0; line < lines; ++line) {
        for (long col = 0; col < cells; ++col) {
            unsigned char rgb[3];
            table.colour(rvGetCell(src, 0, band, line, col), rgb);
            if (!_rvClrTreeAddColor(&tree.root, rgb[0], rgb[1], rgb[2], bits, 0, &tree.leaves, tree.reducible)) {
                EndProgress();
                return 0;
            }
            while (tree.leaves > limit) _rvClrTreeReduce(bits, &tree.leaves, tree.reducible);
        }
        StepIt();
        if (IsStopProgress()) return 0;
    }
    EndProgress();
    fill_palette(out, tree.root);
    return 1;
}

tagCLR_TREENODE* _rvBuildPaletteFromRGB(rvx* src, rvx* out, int bits, uint32_t limit, long bandR, long bandG,
                                        long bandB) {
    long bandsInfo = 0, lines = 0, cells = 0;
    rvGetBandsInfo(src, &bandsInfo);
    rvGetLines(src, &lines);
    rvGetLineCells(src, &cells);
    long bandList[3] = {bandR, bandG, bandB};
    ClrTree tree;

    _rvStartProgress(kBuildTitle, 0, static_cast<int>(lines));
    for (long line = 0; line < lines; ++line) {
        for (long col = 0; col < cells; ++col) {
            unsigned char rgb[3] = {0, 0, 0};
            _rvGetCellRGB(src, 0, bandList, bandsInfo, line, col, rgb, nullptr);
            if (!_rvClrTreeAddColor(&tree.root, rgb[0], rgb[1], rgb[2], bits, 0, &tree.leaves, tree.reducible)) {
                EndProgress();
                return nullptr;
            }
        }
        while (tree.leaves > limit) _rvClrTreeReduce(bits, &tree.leaves, tree.reducible);
        StepIt();
        if (IsStopProgress()) return nullptr;
    }
    EndProgress();
    // A source without cells leaves the tree empty: an inner root without
    // children stands for it, so the caller still gets a tree (and an empty
    // palette).
    if (!tree.root) {
        tree.root = _rvClrTreeNewNode(0, bits, &tree.leaves, tree.reducible);
        if (!tree.root) return nullptr;
    }
    fill_palette(out, tree.root);
    return tree.release();
}
