// A small PNG encoder for the web host's tiles and previews: 8-bit RGB or
// RGBA rows, no interlace, filter "none" on every row, zlib at a fast level
// (tiles are made on every pan, so speed matters more than size).
#pragma once

#include <cstdint>
#include <string>

namespace rvprep::web {

// Encodes width x height pixels of `channels` (3 or 4) bytes each, rows top
// first and `width * channels` bytes apart. Returns the PNG file's bytes.
std::string encode_png(const uint8_t* pixels, int width, int height, int channels);

}  // namespace rvprep::web
