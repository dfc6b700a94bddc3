// A node of the colour tree (conventions in colour_tree.h). The layout
// alone, for the line folds compiled for AVX2 as well.
#pragma once

#include <cstdint>

struct tagCLR_TREENODE {
    int32_t isLeaf;
    uint32_t count;
    double meanR;
    double meanG;
    double meanB;
    tagCLR_TREENODE* child[8];
    tagCLR_TREENODE* next;  // link in the reducible list of the node's level
};
