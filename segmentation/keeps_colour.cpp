// One colour tested against a layer, as the segmentation tests each cell.
#include "gather.h"

namespace rvprep {

int layer_keeps_colour(CTypedPtrList<CPtrList, CSegLayInfo*>* layers, int layer, int own_conditions,
                       const unsigned char rgb[3]) {
    SegOperList gathered;
    if (!layers || !_rvGetLaySegOperLst(&gathered, layers, layer, own_conditions)) return -1;
    unsigned char colour[3] = {rgb[0], rgb[1], rgb[2]};
    return _rvMatchSegOperLst(colour, &gathered);
}

}  // namespace rvprep
