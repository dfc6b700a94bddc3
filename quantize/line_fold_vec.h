// The AVX2 body of the three-band palette builder's line insertion (quantize/
// line_fold_avx2.cpp). Declarations only: the file compiled for AVX2
// includes nothing another file could share.
#pragma once

#include "leaf_finder.h"

namespace rvprep::quantize {

// Inserts the cells of a line into the tree (finding each leaf as
// find_leaf does, the key of a colour being key_r[R] | key_g[G] | key_b[B],
// as PathKeys gives it) and folds each colour into its leaf, in cell order,
// exactly as fold_colour does (colour_tree.h). Returns the number of cells
// whose leaf was the previous cell's, or -1 when a node could not be
// allocated. Only to be called where cpu::allows(Width::avx2).
long insert_line_carried_avx2(LeafTables& finder, const uint32_t* key_r, const uint32_t* key_g, const uint32_t* key_b,
                              const unsigned char* r, const unsigned char* g, const unsigned char* b, long cells);

}  // namespace rvprep::quantize
