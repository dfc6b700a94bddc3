// What the web host shows of an image: tiles of the view at a zoom level,
// and the cells of a view rectangle sampled at the screen's resolution (for
// the live preview, which runs the segmentation kernel on those cells).
//
// Conventions:
//  - Zoom level z shows one cell of every 2^z in each direction, the cell at
//    the top-left of each 2^z square (no averaging: every pixel shown is a
//    real cell, so a preview pixel is the kernel's result for that cell).
//  - Colour comes from the cell colour access for RGB and colour-table
//    images; every other image shows its first band as gray, stretched
//    linearly between the 2 % and 98 % points of a sample of its values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rvprep.h"

namespace rvprep::web {

struct Stretch {
    double lo = 0, hi = 255;
};

// The stretch for an image's first band, from at most about a million cells.
Stretch gray_stretch(rvx* img);

// A grid of cells of an image: cells (left + i * step, top + j * step) for
// i < width, j < height, all inside the image.
struct Sampling {
    long left = 0, top = 0, step = 1;
    int width = 0, height = 0;
};

// The sampling of a tile: tile (tx, ty) at level z covers 256 x 256 pixels
// of the image shrunk by 2^z; edge tiles are smaller. False when the tile
// lies outside the image or the level is not in 0 to 30.
bool tile_sampling(rvx* img, int z, long tx, long ty, Sampling& s);

// The sampling of the cells of [left, right) x [top, bottom) for a screen
// of at most max_w x max_h pixels (step: the smallest power of two that
// fits). False when the rectangle is empty or leaves the image.
bool view_sampling(rvx* img, long left, long top, long right, long bottom, int max_w, int max_h, Sampling& s);

// RGB bytes of the sampled cells, rows top first.
std::vector<uint8_t> render_rgb(rvx* img, const Sampling& s, const Stretch& stretch, long* bands);

// A new in-memory three-band RGB image holding the colour of each sampled
// cell as the cell colour access reads it; null when memory runs out.
store::UniqueImage sample_colours(rvx* img, const Sampling& s, long* bands);

// The cells of a three-band byte image made by sample_colours (or the
// segmentation of one) as interleaved RGB bytes, rows top first.
std::vector<uint8_t> interleave_rgb(rvx* img);

}  // namespace rvprep::web
