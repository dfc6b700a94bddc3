// Closing gaps between line ends.
//
// Plan:
//  1. Trace the skeleton; every free end gets a direction from the cell
//     `direction_cells` back along its line to the end, and the component of
//     lines it belongs to (a union of the nodes the lines join).
//  2. Candidate pairs are found through a grid of buckets as wide as the
//     distance: ends at most `distance` apart whose connecting segment leaves
//     each end within `angle` of its direction.
//  3. Candidates are taken in order of a cost that adds the distance (as a
//     share of the largest) and the two turns (as a share of the tolerance),
//     so an end that continues another straight on is joined first.
//  4. A pair is refused when an end is used, when both ends lie in one
//     component (a loop would close), or when a cell of the 8-connected
//     segment between them has a set neighbour other than the ends' own line
//     cells: another line or an earlier join. An accepted join is drawn into
//     the mask at once.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>

#include "neighbours.h"

namespace rvprep::vectors {

namespace {

constexpr double kPi = 3.14159265358979323846;

struct End {
    long x, y;
    double dx, dy;  // unit direction out of the line
    long component;
};

double angle_between(double ax, double ay, double bx, double by) {
    const double na = std::hypot(ax, ay), nb = std::hypot(bx, by);
    if (na == 0 || nb == 0) return 180.0;
    const double c = std::clamp((ax * bx + ay * by) / (na * nb), -1.0, 1.0);
    return std::acos(c) * 180.0 / kPi;
}

// The cells of the 8-connected segment from a to b, both ends excluded.
template <class F>
bool walk_segment(long x0, long y0, long x1, long y1, F&& visit) {
    const long dx = std::labs(x1 - x0), dy = -std::labs(y1 - y0);
    const long sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    long err = dx + dy, x = x0, y = y0;
    for (;;) {
        const long px = x, py = y;
        const long e2 = 2 * err;
        if (e2 >= dy) err += dy, x += sx;
        if (e2 <= dx) err += dx, y += sy;
        if (x == x1 && y == y1) return visit(px, py, x, y, true);
        if (!visit(px, py, x, y, false)) return false;
    }
}

}  // namespace

std::vector<Join> close_gaps(Mask& m, const GapOptions& opt) {
    std::vector<Join> joins;
    if (!(opt.distance > 0)) return joins;
    // Only the ends of lines are looked at: their cell and the cell
    // `direction_cells` back.
    const long back = std::max(1L, opt.direction_cells);
    const Network net = trace(m, keep_ends(static_cast<size_t>(back) + 1));
    const std::vector<long> degree = net.degree();

    std::vector<long> parent(net.nodes.size());
    std::iota(parent.begin(), parent.end(), 0L);
    for (const Line& l : net.lines)
        if (l.first_node >= 0) parent[static_cast<size_t>(find_root(parent, l.first_node))] = find_root(parent, l.last_node);

    std::vector<End> ends;
    for (const Line& l : net.lines) {
        if (l.first_node < 0) continue;
        for (int side = 0; side < 2; ++side) {
            const long node = side ? l.last_node : l.first_node;
            if (degree[static_cast<size_t>(node)] != 1) continue;
            const size_t n = l.points.size();
            const size_t k = static_cast<size_t>(std::min<long>(back, static_cast<long>(n) - 1));
            const Point& e = side ? l.points[n - 1] : l.points[0];
            const Point& b = side ? l.points[n - 1 - k] : l.points[k];
            double dx = e.x - b.x, dy = e.y - b.y;
            const double len = std::hypot(dx, dy);
            if (len > 0) dx /= len, dy /= len;
            ends.push_back({static_cast<long>(e.x), static_cast<long>(e.y), dx, dy, find_root(parent, node)});
        }
    }

    // Buckets of ends, one distance wide.
    const double d = opt.distance;
    const long cell = std::max(1L, static_cast<long>(std::ceil(d)));
    std::unordered_map<uint64_t, std::vector<size_t>> buckets;
    auto key = bucket_key;
    for (size_t k = 0; k < ends.size(); ++k) buckets[key(ends[k].x / cell, ends[k].y / cell)].push_back(k);

    struct Candidate {
        double cost, distance, turn;
        size_t a, b;
    };
    std::vector<Candidate> candidates;
    for (size_t a = 0; a < ends.size(); ++a) {
        const End& ea = ends[a];
        for (long by = ea.y / cell - 1; by <= ea.y / cell + 1; ++by)
            for (long bx = ea.x / cell - 1; bx <= ea.x / cell + 1; ++bx) {
                const auto it = buckets.find(key(bx, by));
                if (it == buckets.end()) continue;
                for (size_t b : it->second) {
                    if (b <= a) continue;
                    const End& eb = ends[b];
                    const double vx = static_cast<double>(eb.x - ea.x), vy = static_cast<double>(eb.y - ea.y);
                    const double dist = std::hypot(vx, vy);
                    if (dist > d || dist == 0) continue;
                    const double ta = angle_between(ea.dx, ea.dy, vx, vy);
                    const double tb = angle_between(eb.dx, eb.dy, -vx, -vy);
                    if (ta > opt.angle || tb > opt.angle) continue;
                    const double tol = std::max(opt.angle, 1e-9);
                    candidates.push_back({dist / d + (ta + tb) / (2 * tol), dist,
                                          angle_between(ea.dx, ea.dy, -eb.dx, -eb.dy), a, b});
                }
            }
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& p, const Candidate& q) {
        if (p.cost != q.cost) return p.cost < q.cost;
        return p.a != q.a ? p.a < q.a : p.b < q.b;
    });

    std::vector<char> used(ends.size(), 0);
    const uint8_t* c = m.data();
    auto set = [&](long x, long y) { return (c[m.index(x, y)] & kSet) != 0; };
    for (const Candidate& cand : candidates) {
        if (used[cand.a] || used[cand.b]) continue;
        End& ea = ends[cand.a];
        End& eb = ends[cand.b];
        const long ca = find_root(parent, ea.component), cb = find_root(parent, eb.component);
        if (ca == cb) continue;
        // No set cell on or beside the path other than the cells of the two
        // ends' own lines next to them: the join neither crosses nor touches
        // another line (a diagonal slip between two set cells included).
        const bool clear = walk_segment(ea.x, ea.y, eb.x, eb.y, [&](long, long, long x, long y, bool last) {
            if (last) return true;
            // Next to an end, the cells of that end's own line are near.
            auto beside = [](long ax, long ay, long bx, long by) {
                return std::labs(ax - bx) <= 1 && std::labs(ay - by) <= 1;
            };
            for (int k = 0; k < 8; ++k) {
                const long nx = x + kDx[k], ny = y + kDy[k];
                if (!set(nx, ny)) continue;
                const bool by_a = beside(x, y, ea.x, ea.y) && beside(nx, ny, ea.x, ea.y);
                const bool by_b = beside(x, y, eb.x, eb.y) && beside(nx, ny, eb.x, eb.y);
                if (!by_a && !by_b) return false;
            }
            return true;
        });
        if (!clear) continue;
        walk_segment(ea.x, ea.y, eb.x, eb.y, [&](long, long, long x, long y, bool last) {
            // Only the set bit: flags the caller keeps in the cell stay.
            if (!last) m.data()[m.index(x, y)] |= kSet;
            return true;
        });
        used[cand.a] = used[cand.b] = 1;
        parent[static_cast<size_t>(ca)] = cb;
        joins.push_back({{ea.x + 0.5, ea.y + 0.5}, {eb.x + 0.5, eb.y + 0.5}, cand.distance, cand.turn});
    }
    return joins;
}

}  // namespace rvprep::vectors
