// The road from a binary layer to a checked network of centrelines.
//
// Plan:
//  1. Thin a copy of the layer; prune short spurs.
//  2. Close gaps on the skeleton, so that the joins are traced with the
//     lines they join.
//  3. Trace, measure widths on the layer, simplify, drop short loose lines.
//  4. Check the topology of what is left.
#include "vector.h"

namespace rvprep::vectors {

int vectorize_lines(const Mask& binary, const LineOptions& options, LineResult& result, const Progress& progress) {
    result = LineResult{};
    Mask skeleton = binary;
    const Progress thinning = progress ? Progress([&](double d) { return progress(0.8 * d); }) : Progress{};
    if (!thin(skeleton, thinning)) return 0;
    result.spurs_removed = prune_spurs(skeleton, options.spur_length);
    result.joins = close_gaps(skeleton, options.gaps);
    if (progress && !progress(0.85)) return 0;
    result.network = trace(skeleton);
    measure_widths(binary, result.network);
    simplify(result.network, options.simplify);
    result.lines_dropped = drop_short_lines(result.network, options.min_length);
    const double gap = options.gaps.distance > 0 ? options.gaps.distance : options.short_length;
    result.topology = check_topology(result.network, options.short_length, gap);
    if (progress) progress(1.0);
    return 1;
}

}  // namespace rvprep::vectors
