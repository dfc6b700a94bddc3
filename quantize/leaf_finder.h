// Finding the leaf of a colour's path (the palette builders, quantize/
// palette.cpp). The tables and the fast path are here so that the line fold
// compiled for AVX2 (line_fold_avx2.cpp) finds leaves as the plain loop
// does: the fast path has internal linkage (each file keeps its own copy)
// and the rest of the walk is one function out of line, compiled plainly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tree_node.h"

namespace rvprep::quantize {

struct SeenLeaf {
    uint32_t key = 0;
    tagCLR_TREENODE* leaf = nullptr;
};

// The finder's tables (owned by LeafFinder in palette.cpp). A table indexed
// by the first digits of the path (four or six levels) remembers the node
// the path had reached at that depth, or the leaf it met above it; below
// that depth, the leaves of recent whole paths are remembered.
struct LeafTables {
    static constexpr int kSeenBits = 12;
    tagCLR_TREENODE** start;
    unsigned char* inner;  // 1 where start holds an inner node
    SeenLeaf* seen;
    int shift;       // key >> shift: the start table's entry
    int leaf_shift;  // key >> leaf_shift: the whole path
    void* finder;    // the LeafFinder, for the walk
};

// The walk for a path neither table answers; null when a node could not be
// allocated.
tagCLR_TREENODE* find_leaf_below(LeafTables& t, uint32_t key, size_t at, uint32_t leaf_key, SeenLeaf& seen);

// The leaf for the path key, or null when a node could not be allocated.
static inline tagCLR_TREENODE* find_leaf(LeafTables& t, uint32_t key) {
    const size_t at = key >> t.shift;
    tagCLR_TREENODE*& start = t.start[at];
    // A leaf in the table; an inner node there is told by its flag, so that
    // deep paths go on without reading the node.
    if (start && !t.inner[at]) {
        while (start->next) start = start->next;
        return start;
    }
    // Below the table's depth: the leaves of recent whole paths.
    const uint32_t leaf_key = key >> t.leaf_shift;
    SeenLeaf& seen = t.seen[(leaf_key * 2654435761u) >> (32 - LeafTables::kSeenBits)];
    if (seen.leaf && seen.key == leaf_key) {
        while (seen.leaf->next) seen.leaf = seen.leaf->next;
        return seen.leaf;
    }
    return find_leaf_below(t, key, at, leaf_key, seen);
}

}  // namespace rvprep::quantize
