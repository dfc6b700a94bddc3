// The demo's last step: its cleaned ink layer as centrelines and outlines in
// a GeoPackage, and the centrelines drawn over the map for the page.
#pragma once

#include <string>

#include "rvprep.h"

namespace rvprep::host {

class Context;

// Vectorizes the binary image `ink` into DIR/ink.gpkg in the coordinates of
// `map`'s control points, and draws the centrelines over DIR/map.png in
// DIR/ink-vectors.svg. `html` receives the page's section on them. False
// with a status line when a file cannot be written.
bool demo_vectors(Context& ctx, const std::string& dir, rvx* map, rvx* ink, std::string& html);

}  // namespace rvprep::host
