// The colour tree: node creation, insertion with running means, merging,
// palette fill, lookup and release.
//
// Plan:
//  1. A node is created zero-filled from the process heap; leaves are
//     counted, inner nodes go on the head of their level's reducible list.
//  2. Insertion walks the colour's path, creating missing nodes, until it
//     reaches a leaf (a node of the leaf level or an inner node merged
//     earlier) and folds the colour into the leaf's running means.
//  3. A merge takes the newest inner node of the deepest level with one and
//     turns it into a leaf holding the count-weighted mean of its children;
//     the children stay attached but are never reached again.
//  4. The palette fill visits leaves depth-first in child order, so the
//     palette is ordered by the interleaved bits R7 G7 B7 R6 G6 B6 ...
#include "colour_tree.h"

#include "win.h"

using rvprep::quantize::child_index;

tagCLR_TREENODE* _rvClrTreeNewNode(int level, int leafLevel, uint32_t* leafCount, tagCLR_TREENODE** reducible) {
    auto* node = static_cast<tagCLR_TREENODE*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(tagCLR_TREENODE)));
    if (!node) return nullptr;
    if (level == leafLevel) {
        node->isLeaf = 1;
        ++*leafCount;
    } else {
        node->isLeaf = 0;
        node->next = reducible[level];
        reducible[level] = node;
    }
    return node;
}

int _rvClrTreeAddColor(tagCLR_TREENODE** slot, unsigned char r, unsigned char g, unsigned char b, int leafLevel,
                       int level, uint32_t* leafCount, tagCLR_TREENODE** reducible) {
    for (;; ++level) {
        if (!*slot) {
            *slot = _rvClrTreeNewNode(level, leafLevel, leafCount, reducible);
            if (!*slot) return 0;
        }
        tagCLR_TREENODE* node = *slot;
        if (node->isLeaf) {
            rvprep::quantize::fold_colour(node, r, g, b);
            return 1;
        }
        slot = &node->child[child_index(r, g, b, level)];
    }
}

void _rvClrTreeReduce(int leafLevel, uint32_t* leafCount, tagCLR_TREENODE** reducible) {
    int level = leafLevel - 1;
    while (level > 0 && !reducible[level]) --level;
    tagCLR_TREENODE* node = reducible[level];
    // With the root merged the tree is one leaf, within every limit, so the
    // builders never get here; an empty list then is left alone.
    if (!node) return;
    reducible[level] = node->next;
    node->next = nullptr;

    double sumR = 0.0, sumG = 0.0, sumB = 0.0;
    uint32_t children = 0;
    for (tagCLR_TREENODE* child : node->child) {
        if (!child) continue;
        const double weight = static_cast<double>(child->count);
        sumR += weight * child->meanR;
        sumG += weight * child->meanG;
        sumB += weight * child->meanB;
        node->count += child->count;
        ++children;
        // The children are leaves outside every reducible list and are never
        // reached again; their free list link records the node that absorbed
        // them, so that a remembered leaf can be followed up to the leaf that
        // now stands for it.
        child->next = node;
    }
    node->isLeaf = 1;
    node->meanR = sumR / node->count;
    node->meanG = sumG / node->count;
    node->meanB = sumB / node->count;
    // Every inner node got a child when it was created (a failed allocation
    // ends the build before any merge), so children is at least 1.
    *leafCount -= children - 1;
}

// The depth is at most nine levels, so plain recursion cannot run deep.
void _rvClrTreeFree(tagCLR_TREENODE** slot) {
    tagCLR_TREENODE* node = *slot;
    if (!node) return;
    for (tagCLR_TREENODE*& child : node->child) _rvClrTreeFree(&child);
    HeapFree(GetProcessHeap(), 0, node);
    *slot = nullptr;
}

void _rvClrTreeFillPalette(tagCLR_TREENODE* node, unsigned char* r, unsigned char* g, unsigned char* b,
                           uint32_t* next) {
    if (node->isLeaf) {
        // Truncation toward zero; a mean of (value - 128) lies in -128..127.
        r[*next] = static_cast<unsigned char>(static_cast<int>(node->meanR + 128));
        g[*next] = static_cast<unsigned char>(static_cast<int>(node->meanG + 128));
        b[*next] = static_cast<unsigned char>(static_cast<int>(node->meanB + 128));
        node->count = *next;
        ++*next;
        return;
    }
    for (tagCLR_TREENODE* child : node->child)
        if (child) _rvClrTreeFillPalette(child, r, g, b, next);
}

uint32_t _rvClrTreeLookup(const unsigned char* path, const tagCLR_TREENODE* root, int length) {
    const tagCLR_TREENODE* node = root;
    if (!node) return 0;
    for (int i = 0; i < length && !node->isLeaf; ++i) {
        node = node->child[path[i] & 7u];
        if (!node) return 0;
    }
    return node->count;
}
