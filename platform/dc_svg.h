// Rendering of a recorded device context (DrawingContext, win.h) as an SVG
// image, so that a host without a window system can show what the library
// drew: lines and text, in the order they were drawn.
//
// Conventions:
//  - Device units become SVG pixels; y grows downward in both. A line is
//    drawn through the centres of its end pixels (one pixel wide, square
//    pixels, no anti-aliasing asked for), so a vertical histogram bar at
//    x = 10 covers pixel column 10. A LineTo to the current point draws
//    nothing, as in GDI.
//  - TextOutA places the top-left corner of the text at its point; the SVG
//    puts the baseline one ascent (0.8 of the font size) below it.
//  - Text is written as UTF-8 and escaped for XML; bytes that are not valid
//    UTF-8 become U+FFFD, and control characters XML cannot hold are left
//    out, so the file is always well-formed.
//  - A width or height of 0 or less takes the extent of what was drawn.
#pragma once

#include <string>

#include "rvprep_export.h"
#include "win.h"

namespace rvprep {

struct SvgStyle {
    std::string stroke = "#000000";      // pen colour
    std::string text_colour = "#000000";
    std::string background = "#ffffff";  // empty for a transparent canvas
    int font_px = 14;
    std::string font_family = "sans-serif";
};

// The SVG document for what `dc` recorded, on a canvas of width x height.
RVPREP_API std::string to_svg(const DrawingContext& dc, int width, int height, const SvgStyle& style = SvgStyle());
// Writes to_svg to `path` (through a temporary file renamed into place).
// False when the file cannot be written.
RVPREP_API bool write_svg(const DrawingContext& dc, const char* path, int width, int height,
                          const SvgStyle& style = SvgStyle());

}  // namespace rvprep
