// The two palette builders: from a colour-table image and from three bands.
//
// Plan:
//  1. Open the progress display "生成调色板..." over the source's lines.
//  2. Insert every cell's colour into the colour tree, line by line. The
//     path is read from three 256-entry tables and the leaf a path reached
//     is remembered (and followed up after merges). Every insertion still
//     updates its leaf's running means, in cell order; three-band lines
//     that mostly repeat the previous cell's leaf keep its means in a
//     register between cells.
//  3. Merge back to the palette limit: the colour-table builder after every
//     cell, the three-band builder after every line.
//  4. Step the display after each line; a stop releases the tree and fails.
//  5. Close the display and fill the output's colour table depth-first; the
//     colour-table builder releases its tree, the other hands it over.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "cell_lines.h"
#include "raster/colour_rows.h"
#include "raster/rows.h"
#include "colour_tree.h"
#include "jobframe.h"
#include "cpu.h"
#include "line_fold_vec.h"

using rvprep::quantize::ClrTree;
using rvprep::quantize::fold_colour;
using rvprep::quantize::find_leaf;
using rvprep::quantize::insert_line_carried_avx2;
using rvprep::quantize::LeafTables;
using rvprep::quantize::SeenLeaf;
using rvprep::quantize::key_digit;
using rvprep::quantize::LutColours;
using rvprep::quantize::PathKeys;

namespace {

constexpr const char* kBuildTitle = "生成调色板...";

void fill_palette(rvx* out, tagCLR_TREENODE* root) {
    unsigned char *r = nullptr, *g = nullptr, *b = nullptr;
    rvGetColorLut(out, &r, &g, &b);
    uint32_t next = 0;
    if (root && r && g && b) _rvClrTreeFillPalette(root, r, g, b, &next);
}

// Finds the leaf a colour's path reaches, creating the missing nodes as the
// insertion does, through the tables of leaf_finder.h: the walk starts at
// the node the start table remembers instead of at the root. Node creation
// never changes where an existing path leads. A merge does, below the
// merged node, but it is always done deepest first (so a remembered inner
// node has no merged ancestor) and it links each absorbed child to the node
// that absorbed it: from a remembered leaf those links lead to the first
// leaf on the path, as a walk from the root would.
class LeafFinder {
public:
    LeafFinder(ClrTree& tree, int bits)
        : tree_(tree), bits_(bits), depth_(table_depth(bits)), start_(size_t(1) << (3 * depth_), nullptr),
          inner_(start_.size(), 0), seen_(size_t(1) << LeafTables::kSeenBits) {
        tables_ = {start_.data(), inner_.data(), seen_.data(), 24 - 3 * depth_, 24 - 3 * bits, this};
    }
    LeafFinder(const LeafFinder&) = delete;
    LeafFinder& operator=(const LeafFinder&) = delete;

    // The leaf for the path key, or null when a node could not be allocated.
    tagCLR_TREENODE* find(uint32_t key) { return find_leaf(tables_, key); }
    LeafTables& tables() { return tables_; }

    void merge_to(uint32_t limit) {
        while (tree_.leaves > limit) _rvClrTreeReduce(bits_, &tree_.leaves, tree_.reducible);
    }

    // The rest of find() for a path neither table answers.
    tagCLR_TREENODE* below(uint32_t key, size_t at, uint32_t leaf_key, SeenLeaf& seen) {
        tagCLR_TREENODE*& start = start_[at];
        tagCLR_TREENODE* leaf;
        if (!start) {
            leaf = walk_from_root(key, at);
        } else if (start->isLeaf) {
            // The inner node has been merged since.
            inner_[at] = 0;
            while (start->next) start = start->next;
            return start;
        } else {
            leaf = walk(start, depth_, key);
        }
        if (leaf) seen = {leaf_key, leaf};
        return leaf;
    }

private:
    // The depth of the start table: four levels (4,096 entries) for small
    // palettes, six (262,144 entries, about 2.3 MB) from bits 6 on, where
    // many leaves lie deep and a walk from level four, or a miss in the
    // cache of recent paths, would cost more than the bigger table.
    static int table_depth(int bits) { return bits >= 6 ? 6 : std::min(bits, 4); }

    // The walk of a path whose table entry is empty: it creates the nodes
    // down to the table's depth as it goes and fills the entry.
    tagCLR_TREENODE* walk_from_root(uint32_t key, size_t at) {
        tagCLR_TREENODE** slot = &tree_.root;
        for (int level = 0;; ++level) {
            if (!*slot) {
                *slot = _rvClrTreeNewNode(level, bits_, &tree_.leaves, tree_.reducible);
                if (!*slot) return nullptr;
            }
            if ((*slot)->isLeaf) {
                start_[at] = *slot;
                inner_[at] = 0;
                return *slot;
            }
            if (level == depth_) {
                start_[at] = *slot;
                inner_[at] = 1;
                return walk(*slot, level, key);
            }
            slot = &(*slot)->child[key_digit(key, level)];
        }
    }

    // From an existing inner node of `level` down to the first leaf.
    tagCLR_TREENODE* walk(tagCLR_TREENODE* node, int level, uint32_t key) {
        while (!node->isLeaf) {
            tagCLR_TREENODE** slot = &node->child[key_digit(key, level)];
            ++level;
            if (!*slot) {
                *slot = _rvClrTreeNewNode(level, bits_, &tree_.leaves, tree_.reducible);
                if (!*slot) return nullptr;
            }
            node = *slot;
        }
        return node;
    }

    ClrTree& tree_;
    int bits_;
    int depth_;
    std::vector<tagCLR_TREENODE*> start_;
    std::vector<unsigned char> inner_;
    std::vector<SeenLeaf> seen_;
    LeafTables tables_;
};

}  // namespace

tagCLR_TREENODE* rvprep::quantize::find_leaf_below(LeafTables& t, uint32_t key, size_t at, uint32_t leaf_key,
                                                   SeenLeaf& seen) {
    return static_cast<LeafFinder*>(t.finder)->below(key, at, leaf_key, seen);
}

namespace {

// The two ways of inserting the cells of one line below give the same tree
// and the same means to the bit; they differ in speed only. Each returns
// the number of cells whose leaf was the previous cell's, or -1 when a node
// could not be allocated.

// Finds each cell's leaf and folds the colour into it.
long insert_line_plain(LeafFinder& finder, const unsigned char* r, const unsigned char* g, const unsigned char* b,
                       long cells) {
    const PathKeys& keys = PathKeys::get();
    const tagCLR_TREENODE* previous = nullptr;
    long repeats = 0;
    for (long col = 0; col < cells; ++col) {
        tagCLR_TREENODE* leaf = finder.find(keys.key(r[col], g[col], b[col]));
        if (!leaf) return -1;
        repeats += leaf == previous;
        previous = leaf;
        fold_colour(leaf, r[col], g[col], b[col]);
    }
    return repeats;
}

// For lines where cells often fall into the previous cell's leaf: the AVX2
// body (line_fold_avx2.cpp) keeps the previous leaf's newest means in a
// register between cells.
long insert_line_carried(LeafFinder& finder, const unsigned char* r, const unsigned char* g, const unsigned char* b,
                         long cells) {
    const PathKeys& keys = PathKeys::get();
    return insert_line_carried_avx2(finder.tables(), keys.r, keys.g, keys.b, r, g, b, cells);
}

}  // namespace

int _rvBuildPaletteFromLut(rvx* src, long band, rvx* out, int bits, uint32_t limit) {
    long lines = 0, cells = 0, cellType = 0;
    rvGetLines(src, &lines);
    rvGetLineCells(src, &cells);
    rvGetCellType(src, &cellType);
    ClrTree tree;
    LeafFinder finder(tree, bits);
    const LutColours table = LutColours::of(src);
    const PathKeys& keys = PathKeys::get();

    // The colour and path of each index 0 to 255, read once.
    unsigned char colour[256][3];
    uint32_t path_key[256];
    for (int v = 0; v < 256; ++v) {
        table.colour(v, colour[v]);
        path_key[v] = keys.key(colour[v][0], colour[v][1], colour[v][2]);
    }
    auto insert = [&](const unsigned char* rgb, uint32_t key) {
        tagCLR_TREENODE* leaf = finder.find(key);
        if (!leaf) return false;
        fold_colour(leaf, rgb[0], rgb[1], rgb[2]);
        finder.merge_to(limit);
        return true;
    };
    const rvprep::RowAccess in(src, band, CLRect(0, 0, cells, 0));
    const bool bytes = in.bytes() && in.band(0);
    tagCLR_TREENODE* leaf_of[256] = {};

    _rvStartProgress(kBuildTitle, 0, static_cast<int>(lines));
    lines = rvprep::lines_to_walk(lines, cells);
    for (long line = 0; line < lines; ++line) {
        const unsigned char* row = bytes && in.reaches(line) ? in.row(0, line) : nullptr;
        for (long col = 0; col < cells; ++col) {
            bool ok;
            if (row) {
                // The leaf of each index is remembered; after merges it is
                // followed up to the leaf that absorbed it.
                const unsigned char v = row[col * in.step()];
                tagCLR_TREENODE*& known = leaf_of[v];
                if (known) {
                    while (known->next) known = known->next;
                } else {
                    known = finder.find(path_key[v]);
                }
                ok = known != nullptr;
                if (ok) {
                    fold_colour(known, colour[v][0], colour[v][1], colour[v][2]);
                    finder.merge_to(limit);
                }
            } else {
                const double v = rvGetCell(src, 0, band, line, col);
                if (v > -1.0 && v < 256.0) {
                    const long i = static_cast<long>(v);
                    ok = insert(colour[i], path_key[i]);
                } else {
                    unsigned char rgb[3];
                    table.colour(v, rgb);
                    ok = insert(rgb, keys.key(rgb[0], rgb[1], rgb[2]));
                }
            }
            if (!ok) {
                EndProgress();
                return 0;
            }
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
    long lines = 0;
    rvGetLines(src, &lines);
    long cells = 0, bandsInfo = 0;
    rvGetLineCells(src, &cells);
    rvGetBandsInfo(src, &bandsInfo);
    long bands[3] = {bandR, bandG, bandB};
    rvprep::ColourRows reader(src, bands, bandsInfo, 0, cells);
    ClrTree tree;
    LeafFinder finder(tree, bits);
    // The carried fold needs AVX2.
    const bool avx2 = rvprep::cpu::allows(rvprep::cpu::Width::avx2);
    bool carried = false;

    _rvStartProgress(kBuildTitle, 0, static_cast<int>(lines));
    lines = rvprep::lines_to_walk(lines, cells);
    for (long line = 0; line < lines; ++line) {
        const unsigned char* rgb[3];
        reader.planes(line, rgb);
        const unsigned char *r = rgb[0], *g = rgb[1], *b = rgb[2];
        // The way of the next line follows how often this one repeated a leaf.
        const long repeats = carried ? insert_line_carried(finder, r, g, b, cells)
                                     : insert_line_plain(finder, r, g, b, cells);
        carried = avx2 && repeats * 5 > cells * 3;
        if (repeats < 0) {
            EndProgress();
            return nullptr;
        }
        finder.merge_to(limit);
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
