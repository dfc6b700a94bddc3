// Internal pieces of the colour quantizer: the colour tree (an octree that
// splits on one bit of each of R, G and B per level), the two palette
// builders and the two cell mappings.
//
// Conventions:
//  - The leaf level is the quantization's bits value (3 to 8); the root is
//    at level 0. At level l a colour goes to child 4r + 2g + b, where r, g, b
//    are bit 7 - l of R, G and B. A colour's path is its child indices from
//    level 0 to bits - 1.
//  - Nodes come zero-filled from the process heap and go back to it; the
//    tree owns every node, merged subtrees included, and only _rvClrTreeFree
//    releases them.
//  - A leaf's means are means of (value - 128). Its `count` is the number of
//    cells averaged into it until the palette fill, its palette index after.
//  - Allocation failure: _rvClrTreeAddColor returns 0 and leaves the tree
//    whole (the missing node is never used); the builders then release the
//    tree and fail, and nothing has been written to the output.
#pragma once

#include <cstdint>

#include "raster.h"
#include "tree_node.h"


// A new node of `level`: a leaf at the leaf level (the leaf count grows by
// one), otherwise an inner node pushed on the head of its level's reducible
// list. Null when the heap has no memory.
tagCLR_TREENODE* _rvClrTreeNewNode(int level, int leafLevel, uint32_t* leafCount, tagCLR_TREENODE** reducible);

// Inserts one colour below `slot` (the root pointer at level 0), creating
// the nodes on its path as needed and updating the running means of the
// leaf it reaches. 1 when inserted, 0 when a node could not be allocated.
int _rvClrTreeAddColor(tagCLR_TREENODE** slot, unsigned char r, unsigned char g, unsigned char b, int leafLevel,
                       int level, uint32_t* leafCount, tagCLR_TREENODE** reducible);

// Merges the newest inner node of the deepest level that still has one into
// a leaf carrying the count-weighted mean of its children.
void _rvClrTreeReduce(int leafLevel, uint32_t* leafCount, tagCLR_TREENODE** reducible);

// Releases the subtree in `slot` and sets the slot to null.
void _rvClrTreeFree(tagCLR_TREENODE** slot);

// Writes the leaves below `node`, depth-first in child order, into the
// palette from index *next on; each leaf's `count` becomes its index.
void _rvClrTreeFillPalette(tagCLR_TREENODE* node, unsigned char* r, unsigned char* g, unsigned char* b,
                           uint32_t* next);

// The palette index of the first leaf on a colour path (0 when the path
// leaves the tree, which cannot happen for a colour that was inserted).
uint32_t _rvClrTreeLookup(const unsigned char* path, const tagCLR_TREENODE* root, int length);

// Palette from a colour-table image: every cell's table colour is inserted
// and the tree merged back to `limit` leaves after each cell. 1 when the
// palette was written into the output's table, 0 on a stop or when the
// heap ran out.
int _rvBuildPaletteFromLut(rvx* src, long band, rvx* out, int bits, uint32_t limit);

// Palette from an image whose colour is read from three bands, merged after
// each line. The tree is returned to the caller (its leaves carry their
// palette indices) and released with _rvClrTreeFree; null on a stop or when
// the heap ran out.
tagCLR_TREENODE* _rvBuildPaletteFromRGB(rvx* src, rvx* out, int bits, uint32_t limit, long bandR, long bandG,
                                        long bandB);

// The palette entry whose path agrees with the colour's path over the most
// leading digits; the lowest index on equal depths. `paths` holds `bits`
// digits per entry.
uint32_t _rvMatchPalettePath(unsigned char r, unsigned char g, unsigned char b, const unsigned char* paths,
                             int bits, uint32_t entries);

// Maps the cells of a colour-table image through a table of source entries
// to palette entries found by path match. 1 when done, 0 on a stop or when
// the path block cannot be allocated.
int _rvMapLutImgToPalette(rvx* src, long band, rvx* out, int bits, uint32_t entries);

// Maps the cells of a three-band image by walking the tree that built the
// palette. 1 when done, 0 on a stop. `limit` is not used.
int _rvMapRGBImgToPalette(rvx* src, rvx* out, int bits, uint32_t limit, long bandR, long bandG, long bandB,
                          const tagCLR_TREENODE* root);

namespace rvprep::quantize {

constexpr int kMaxBits = 8;

inline unsigned child_index(unsigned r, unsigned g, unsigned b, int level) {
    const int shift = 7 - level;
    return (((r >> shift) & 1u) << 2) | (((g >> shift) & 1u) << 1) | ((b >> shift) & 1u);
}

// Folds one colour into a leaf's running means. Each mean is updated in
// the order the expression reads: ((count - 1) * mean + value) - 128, then
// divided by the new count; grouping (value - 128) first rounds differently.
inline void fold_colour(tagCLR_TREENODE* leaf, unsigned r, unsigned g, unsigned b) {
    const uint32_t n = ++leaf->count;
    const double previous = static_cast<double>(n - 1);
    const double count = static_cast<double>(n);
    leaf->meanR = (previous * leaf->meanR + static_cast<int>(r) - 128) / count;
    leaf->meanG = (previous * leaf->meanG + static_cast<int>(g) - 128) / count;
    leaf->meanB = (previous * leaf->meanB + static_cast<int>(b) - 128) / count;
}

// A colour's whole path as one number: the digit of level l in bits
// 21 - 3l to 23 - 3l, that is the interleaved bits R7 G7 B7 R6 G6 B6 ...
// Built from three tables that spread a byte's bits three apart.
struct PathKeys {
    uint32_t r[256], g[256], b[256];
    PathKeys() {
        for (uint32_t v = 0; v < 256; ++v) {
            uint32_t spread = 0;
            for (int i = 0; i < 8; ++i) spread |= ((v >> i) & 1u) << (3 * i);
            r[v] = spread << 2;
            g[v] = spread << 1;
            b[v] = spread;
        }
    }
    uint32_t key(unsigned char red, unsigned char green, unsigned char blue) const { return r[red] | g[green] | b[blue]; }
    static const PathKeys& get() {
        static const PathKeys keys;
        return keys;
    }
};

inline unsigned key_digit(uint32_t key, int level) { return (key >> (21 - 3 * level)) & 7u; }

// The colour's path of `bits` digits.
inline void colour_path(unsigned char r, unsigned char g, unsigned char b, int bits, unsigned char* path) {
    for (int level = 0; level < bits; ++level) path[level] = static_cast<unsigned char>(child_index(r, g, b, level));
}

// The tree state a builder holds, released on every way out.
struct ClrTree {
    tagCLR_TREENODE* root = nullptr;
    uint32_t leaves = 0;
    tagCLR_TREENODE* reducible[kMaxBits + 1] = {};

    ClrTree() = default;
    ClrTree(const ClrTree&) = delete;
    ClrTree& operator=(const ClrTree&) = delete;
    ~ClrTree() { _rvClrTreeFree(&root); }
    tagCLR_TREENODE* release() {
        tagCLR_TREENODE* r = root;
        root = nullptr;
        return r;
    }
};

// The colour of a colour-table index. An index outside the table (negative,
// NaN, not below `entries`, or no table at all) reads as black, as
// _rvGetCellRGB reads it.
struct LutColours {
    const unsigned char* r = nullptr;
    const unsigned char* g = nullptr;
    const unsigned char* b = nullptr;
    long entries = 0;

    static LutColours of(rvx* img) {
        LutColours t;
        unsigned char *r = nullptr, *g = nullptr, *b = nullptr;
        long cellType = 0;
        rvGetColorLut(img, &r, &g, &b);
        rvGetCellType(img, &cellType);
        rvComputeColorLutNums(cellType, RVX_BANDS_LUT, &t.entries);
        if (r && g && b) {
            t.r = r;
            t.g = g;
            t.b = b;
        } else {
            t.entries = 0;
        }
        return t;
    }
    bool inside(double v) const { return v > -1.0 && v < static_cast<double>(entries); }
    void colour(double v, unsigned char* rgb) const {
        if (inside(v)) {
            const long i = static_cast<long>(v);
            rgb[0] = r[i];
            rgb[1] = g[i];
            rgb[2] = b[i];
        } else {
            rgb[0] = rgb[1] = rgb[2] = 0;
        }
    }
};

}  // namespace rvprep::quantize
