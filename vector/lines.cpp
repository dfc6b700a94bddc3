// The road from a binary layer to a checked network of centrelines.
//
// Plan:
//  1. Thin the layer (a copy of it, or the layer itself, keeping what it was
//     in a flag bit of each cell for the widths); prune short spurs.
//  2. Close gaps on the skeleton, so that the joins are traced with the
//     lines they join.
//  3. Trace, each line measured on the layer and simplified as it is
//     traced (so that the lines' cells are never all held); drop short loose
//     lines.
//  4. Check the topology of what is left.
#include "neighbours.h"

namespace rvprep::vectors {

int vectorize_lines_in_place(Mask& m, const LineOptions& options, LineResult& result, const Progress& progress) {
    result = LineResult{};
    // The layer as it was stays in a flag bit of each cell, for the widths.
    uint8_t* c = m.data();
    for (size_t i = 0; i < m.size(); ++i) c[i] = static_cast<uint8_t>(c[i] | ((c[i] & kSet) ? kOriginal : 0));
    const auto forget_layer = [&] {
        for (size_t i = 0; i < m.size(); ++i) c[i] &= static_cast<uint8_t>(~(kOriginal | kTouched));
    };
    const Progress thinning = progress ? Progress([&](double d) { return progress(0.8 * d); }) : Progress{};
    if (!thin(m, thinning)) {
        forget_layer();
        return 0;
    }
    result.spurs_removed = prune_spurs(m, options.spur_length);
    result.joins = close_gaps(m, options.gaps);
    if (progress && !progress(0.85)) {
        forget_layer();
        return 0;
    }
    // Each line is measured and simplified as it is traced.
    // Walked cells are marked in the mask itself (kTouched), not in a bit
    // set of their own.
    result.network = trace(
        m,
        [&](Line& line) {
            measure_width(m, kOriginal, line);
            simplify_line(line, options.simplify);
        },
        &m);
    forget_layer();
    result.lines_dropped = drop_short_lines(result.network, options.min_length);
    const double gap = options.gaps.distance > 0 ? options.gaps.distance : options.short_length;
    result.topology = check_topology(result.network, options.short_length, gap);
    if (progress) progress(1.0);
    return 1;
}

int vectorize_lines(const Mask& binary, const LineOptions& options, LineResult& result, const Progress& progress) {
    Mask skeleton = binary;
    return vectorize_lines_in_place(skeleton, options, result, progress);
}

}  // namespace rvprep::vectors
