// Segmentation templates as JSON text: every field of every layer and
// condition, so that a template survives the trip to text and back.
#pragma once

#include <string>

#include "segmentation.h"

namespace rvprep::host {

using LayerList = CTypedPtrList<CPtrList, CSegLayInfo*>;

// A layer list freed with the library's own function on every way out.
struct Layers {
    LayerList list;
    Layers() = default;
    Layers(const Layers&) = delete;
    Layers& operator=(const Layers&) = delete;
    ~Layers() { _rvFreeSegLayInfoLst(&list); }
};

std::string layers_to_json(LayerList& list);
// Appends the layers of a JSON text to the list; throws std::exception with
// the reason when the text does not describe layers.
void layers_from_json(const std::string& text, LayerList& list);

}  // namespace rvprep::host
