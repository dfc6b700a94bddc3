// A generated scanned map for the demo and the tests.
#pragma once

#include <utility>
#include <vector>

#include "rvprep.h"

namespace rvprep::host {

// The ink colours the sample draws with (R, G, B).
struct Ink {
    const char* name;
    unsigned char rgb[3];
};
const Ink* sample_inks();  // contour brown, river blue, road red, text black, forest green
int sample_ink_count();

// A new in-memory RGB image of `lines` x `cells` (three 8-bit bands, kind
// rgb) that looks like a scanned map: off-white paper with uneven lighting
// and noise; contour lines, rivers and roads one to four cells wide; text
// blocks; hatched forest areas; specks of ink on the paper, pin holes in the
// strokes and one-cell burrs on the rivers. Four control points tie its
// corners to map coordinates. The same seed gives the same image.
// `rivers`, when given, receives the centre line of each river as drawn,
// (x, y) in image coordinates (cell corners), with its pen width: the ground
// truth for measuring centrelines.
struct SampleCurve {
    int width = 0;
    std::vector<std::pair<double, double>> points;
};
rvx* make_sample_map(long lines, long cells, unsigned seed, std::vector<SampleCurve>* rivers = nullptr);

}  // namespace rvprep::host
