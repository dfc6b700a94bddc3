// Thinning of a binary layer to centrelines, and spur pruning.
//
// Plan:
//  1. The border cells (set cells with a clear edge neighbour) are queued.
//  2. A round has four passes, one per side (north, south, east, west). A
//     pass marks the queued cells whose neighbour on its side is clear and
//     that are removable (simple and not a line end), then removes all the
//     marked cells together. Removing such cells of one side in parallel
//     keeps the topology (Rosenfeld's condition for parallel thinning), and
//     the result does not depend on the order of the queue.
//  3. One layer per side and pass keeps the centrelines in the middle of the
//     strokes.
//  4. The set neighbours of removed cells join the queue; a cell whose
//     neighbourhood did not change in a round leaves it; the rounds end when
//     a round removes nothing.
//  5. Spur pruning traces the skeleton, clears the cells of short branches
//     from free ends to junctions, and thins again around them.
#include <algorithm>

#include "neighbours.h"

namespace rvprep::vectors {

namespace {

// Thins from the queued cells (flag kQueued set on each); clears the flags.
// Index is the type of the cells' positions: 32 bits when the mask allows,
// which halves the queues on big layers.
template <class Index>
int thin_queue(Mask& m, std::vector<Index>& queue, const Progress& progress) {
    const auto o = offsets(m);
    const auto& tables = pattern_tables();
    uint8_t* c = m.data();
    // The side passes: north, south, east, west.
    const int sides[4] = {2, 6, 0, 4};
    std::vector<Index> marked, added;
    const size_t first_size = std::max<size_t>(queue.size(), 1);
    bool stopped = false;
    for (;;) {
        bool removed_any = false;
        for (int side : sides) {
            marked.clear();
            for (const Index i : queue)
                if ((c[i] & kSet) && !(c[static_cast<std::ptrdiff_t>(i) + o[side]] & kSet) &&
                    tables.removable[pattern(c, i, o)])
                    marked.push_back(i);
            for (const Index i : marked) {
                c[i] &= static_cast<uint8_t>(~kSet);
                removed_any = true;
                for (int k = 0; k < 8; ++k) {
                    const size_t n = static_cast<size_t>(static_cast<std::ptrdiff_t>(i) + o[k]);
                    if (!(c[n] & kSet)) continue;
                    if (c[n] & kQueued) {
                        c[n] |= kTouched;
                    } else {
                        c[n] |= kQueued;
                        added.push_back(static_cast<Index>(n));
                    }
                }
            }
        }
        // A queued cell that stayed, with no neighbour removed during the
        // round, was refused on all four sides and always will be: it leaves
        // the queue. Removed cells leave it too.
        size_t kept = 0;
        for (const Index i : queue) {
            if ((c[i] & kSet) && (c[i] & kTouched)) {
                c[i] &= static_cast<uint8_t>(~kTouched);
                queue[kept++] = i;
            } else {
                c[i] &= static_cast<uint8_t>(~(kQueued | kTouched));
            }
        }
        queue.resize(kept);
        queue.insert(queue.end(), added.begin(), added.end());
        added.clear();
        if (!removed_any) break;
        if (progress && !progress(std::min(0.99, 1.0 - static_cast<double>(queue.size()) / first_size))) {
            stopped = true;
            break;
        }
    }
    for (const Index i : queue) c[i] &= static_cast<uint8_t>(~(kQueued | kTouched));
    return stopped ? 0 : 1;
}

// The border cells (set, with a clear edge neighbour), queued.
template <class Index>
int thin_from_border(Mask& m, const Progress& progress) {
    std::vector<Index> queue;
    const auto o = offsets(m);
    uint8_t* c = m.data();
    for (long y = 0; y < m.height(); ++y) {
        size_t i = m.index(0, y);
        for (long x = 0; x < m.width(); ++x, ++i) {
            if (!(c[i] & kSet)) continue;
            const bool border = !(c[i + 1] & kSet) || !(c[i - 1] & kSet) ||
                                !(c[static_cast<std::ptrdiff_t>(i) + o[2]] & kSet) ||
                                !(c[static_cast<std::ptrdiff_t>(i) + o[6]] & kSet);
            if (border) {
                c[i] |= kQueued;
                queue.push_back(static_cast<Index>(i));
            }
        }
    }
    const int done = thin_queue(m, queue, progress);
    if (done && progress) progress(1.0);
    return done;
}

}  // namespace

int thin(Mask& m, const Progress& progress) {
    return m.size() <= UINT32_MAX ? thin_from_border<uint32_t>(m, progress) : thin_from_border<size_t>(m, progress);
}

long prune_spurs(Mask& m, long length) {
    if (length <= 0) return 0;
    // A branch of 2 length cells or more is never removed, so longer lines
    // keep no more than that many points (their count of cells is all that
    // is asked of them).
    const size_t most = static_cast<size_t>(2 * length) + 1;
    const Network net = trace(m, [most](Line& line) {
        if (line.points.size() > most) line.points.resize(most);
    });
    const std::vector<long> degree = net.degree();
    const auto o = offsets(m);
    uint8_t* c = m.data();

    // Branches from a free end to a junction, and how many meet at each node.
    struct Branch {
        size_t line;
        bool free_first;  // the free end is the line's first point
        long cells;       // the branch's cells, the junction excluded
        long junction;
    };
    std::vector<Branch> branches;
    std::vector<int> short_at(net.nodes.size(), 0);  // free branches shorter than twice the length
    for (size_t k = 0; k < net.lines.size(); ++k) {
        const Line& line = net.lines[k];
        if (line.first_node < 0) continue;
        const long d0 = degree[static_cast<size_t>(line.first_node)];
        const long d1 = degree[static_cast<size_t>(line.last_node)];
        const bool free0 = d0 == 1 && d1 >= 3, free1 = d1 == 1 && d0 >= 3;
        if (!free0 && !free1) continue;
        const long junction = free0 ? line.last_node : line.first_node;
        const long cells = static_cast<long>(line.points.size()) - 1;
        branches.push_back({k, free0, cells, junction});
        if (cells < 2 * length) ++short_at[static_cast<size_t>(junction)];
    }
    // An end fork is a junction of three lines, two of them free branches
    // shorter than twice the length (prongs): what thinning leaves at a
    // blunt or cut end of a stroke, a prong often longer than the spurs of a
    // ragged side. There the shorter prong goes (the later one traced when
    // they are equal) and the longer always stays, so that the line keeps
    // its reach. Elsewhere every branch shorter than the length goes.
    std::vector<char> drop(branches.size(), 0);
    std::vector<long> prong(net.nodes.size(), -1);
    for (size_t b = 0; b < branches.size(); ++b) {
        const size_t j = static_cast<size_t>(branches[b].junction);
        if (degree[j] != 3 || short_at[j] != 2 || branches[b].cells >= 2 * length) {
            drop[b] = branches[b].cells < length;
            continue;
        }
        if (prong[j] < 0) {
            prong[j] = static_cast<long>(b);
            continue;
        }
        const size_t a = static_cast<size_t>(prong[j]);
        drop[branches[a].cells < branches[b].cells ? a : b] = 1;
    }

    std::vector<size_t> queue;
    long removed = 0;
    auto cell_at = [&](const Point& p) {
        return m.index(static_cast<long>(p.x), static_cast<long>(p.y));
    };
    for (size_t b = 0; b < branches.size(); ++b) {
        if (!drop[b]) continue;
        const Line& line = net.lines[branches[b].line];
        ++removed;
        const bool free0 = branches[b].free_first;
        const size_t from = free0 ? 0 : 1, to = free0 ? line.points.size() - 1 : line.points.size();
        for (size_t k = from; k < to; ++k) c[cell_at(line.points[k])] &= static_cast<uint8_t>(~kSet);
        for (size_t k = from; k < to; ++k) {
            const size_t i = cell_at(line.points[k]);
            for (int n = 0; n < 8; ++n) {
                const size_t j = static_cast<size_t>(static_cast<std::ptrdiff_t>(i) + o[n]);
                if ((c[j] & kSet) && !(c[j] & kQueued)) {
                    c[j] |= kQueued;
                    queue.push_back(j);
                }
            }
        }
    }
    thin_queue(m, queue, {});
    return removed;
}

int skeletonize(rvx* src, long src_band, rvx* dst, long dst_band, int confirmed, const SkeletonOptions& options,
                const Progress& progress) {
    Mask m;
    if (!read_mask(src, src_band, confirmed, m)) return 0;
    if (!dst || !store::holds(dst, dst_band, m.height(), m.width())) return 0;
    if (!thin(m, progress)) return 0;
    prune_spurs(m, options.spur_length);
    return write_mask(m, dst, dst_band);
}

}  // namespace rvprep::vectors
