// Values that do not fit an operation that reads colours as bytes (gray
// conversion, segmentation, quantization, the colour statistic, binarize's
// non-white rule): the library reads each component as an 8-bit value, so
// an Int16 elevation, a 16-bit scan or a Float64 reflectance in [0, 1]
// would come out silently wrong (saturated, truncated to 0 or 1).
//
// Conventions:
//  - Without --scale such a band is refused with a message that names the
//    band, its type and its range and points to --scale. Bands of 8-bit
//    cells, and wider bands whose values all lie from 0 to 255 (floats not
//    all within 0 to 1), are read as they are.
//  - --scale MIN,MAX maps every band read linearly, MIN to 0 and MAX to
//    255, rounded to the nearest and clipped; --scale auto takes MIN and MAX
//    as the 2 % and 98 % points of the cumulative count of the values of
//    all the bands read together (one range keeps the colours' balance) and
//    says them. Nodata cells are left out of the range and of the count.
//  - The operation then reads an 8-bit copy with the source's grid,
//    georeference and control points; nodata is still taken from the
//    source.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "images.h"
#include "registry.h"

namespace rvprep::host {

// Checks the value of --scale for the registry's table of host options
// (HostOption::parse), which adds it to every operation whose entry says it
// reads colours as bytes; colour_source reads it when the bands are read.
bool parse_scale_option(const Call& call, CallSettings& into, std::string& error);

// Checks the text of --scale; false with the usage error.
bool check_scale_text(const std::string& text, std::string& error);

// The image an operation reads its colours from.
struct ColourSource {
    rvx* img = nullptr;             // the source, or its scaled copy
    std::shared_ptr<Image> scaled;  // owns the copy (null without one)
    double lo = 0, hi = 255;        // the range mapped onto 0-255
    // A source value as the copy holds it (the value itself without a copy).
    double as_read(double v) const;
};

// Checks the bands the call reads as colours (none for a colour-table
// image, which reads its table) and applies --scale. False after the
// refusal or the error was put in the status line.
bool colour_source(Context& ctx, const Operation& op, const Call& call, rvx* src, const std::vector<long>& bands,
                   ColourSource& out);

}  // namespace rvprep::host
