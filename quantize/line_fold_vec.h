// The AVX2 body of the three-band palette builder's line fold (quantize/
// line_fold_avx2.cpp). Declarations only: the file compiled for AVX2
// includes nothing another file could share.
#pragma once

#include "tree_node.h"

namespace rvprep::quantize {

// Folds colour col of r, g, b into leaves[col] for every cell of a line, in
// cell order, exactly as fold_colour does (colour_tree.h). Returns the
// number of cells whose leaf was the previous cell's. Only to be called
// where cpu::allows(Width::avx2).
long fold_line_carried_avx2(tagCLR_TREENODE* const* leaves, const unsigned char* r, const unsigned char* g,
                            const unsigned char* b, long cells);

}  // namespace rvprep::quantize
