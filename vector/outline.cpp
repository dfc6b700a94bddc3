// Outlines of the set areas: polygons with their holes.
//
// Plan:
//  1. Runs of set cells are labelled row by row with a union of the runs
//     they touch in the row above (diagonal contact included), so that every
//     cell's area (8-connected) is known from its run.
//  2. A raster scan, 64 cells a step on the packed layer, finds each set
//     cell whose top edge lies on a boundary and has not been walked; the
//     boundary is walked from there along cell
//     edges with the set cells on the left, turning at corners. Where two set
//     cells touch only at a corner the walk turns so as to keep them in one
//     area (set cells 8-connected, clear cells 4-connected).
//  3. Walked horizontal edges are marked in a bit set, so each ring is
//     walked once; vertices are kept only where the walk turns.
//  4. The walk's sign of area tells an outer ring from a hole; a hole goes to
//     the polygon of the area its first cell belongs to. Polygons under the
//     minimum area are dropped.
#include <algorithm>
#include <numeric>
#include <unordered_map>

#include "neighbours.h"

namespace rvprep::vectors {

namespace {

struct Run {
    long x0, x1;  // first and last cell
    long label;
};

class Bits {
public:
    explicit Bits(size_t n) : words_((n + 63) / 64, 0) {}
    bool get(size_t i) const { return (words_[i >> 6] >> (i & 63)) & 1u; }
    void set(size_t i) { words_[i >> 6] |= uint64_t{1} << (i & 63); }

private:
    std::vector<uint64_t> words_;
};

// The first column from x on whose cell is set (`want`) or clear; the width
// when there is none. Bits past the last column are clear.
long next_cell(const uint64_t* row, size_t words, long width, long x, bool want) {
    if (x >= width) return width;
    size_t k = static_cast<size_t>(x) >> 6;
    uint64_t bits = (want ? row[k] : ~row[k]) & (~uint64_t{0} << (x & 63));
    while (!bits) {
        if (++k == words) return width;
        bits = want ? row[k] : ~row[k];
    }
    return std::min(width, static_cast<long>(k * 64) + __builtin_ctzll(bits));
}

}  // namespace

int outline(const Mask& m, double min_area, std::vector<Polygon>& polygons, std::string& error,
            const Progress& progress) {
    return outline(pack(m), min_area, polygons, error, progress);
}

int outline(const PackedMask& m, double min_area, std::vector<Polygon>& polygons, std::string& error,
            const Progress& progress) {
    polygons.clear();
    error.clear();
    const long w = m.width(), h = m.height();
    if (w == 0 || h == 0) return 1;
    const size_t words = m.row_words();
    auto set = [&](long x, long y) { return m.get(x, y); };  // x, y from -1 to w, h; clear outside

    // 1. Runs and their areas.
    std::vector<size_t> row_start(static_cast<size_t>(h) + 1, 0);
    std::vector<Run> runs;
    std::vector<long> parent;
    // As many runs as cells that start one (set, with the cell before clear):
    // the lists are made at their size.
    size_t run_count = 0;
    for (long y = 0; y < h; ++y) {
        const uint64_t* row = m.row(y);
        uint64_t carry = 0;
        for (size_t k = 0; k < words; ++k) {
            run_count += static_cast<size_t>(__builtin_popcountll(row[k] & ~((row[k] << 1) | carry)));
            carry = row[k] >> 63;
        }
    }
    runs.reserve(run_count);
    parent.reserve(run_count);
    for (long y = 0; y < h; ++y) {
        row_start[static_cast<size_t>(y)] = runs.size();
        const uint64_t* row = m.row(y);
        for (long x = next_cell(row, words, w, 0, true); x < w; x = next_cell(row, words, w, x, true)) {
            const long x0 = x;
            x = next_cell(row, words, w, x, false);
            const long label = static_cast<long>(parent.size());
            parent.push_back(label);
            runs.push_back({x0, x - 1, label});
        }
        if (y > 0) {
            size_t a = row_start[static_cast<size_t>(y - 1)];
            const size_t a_end = row_start[static_cast<size_t>(y)];
            for (size_t k = a_end; k < runs.size(); ++k) {
                while (a < a_end && runs[a].x1 < runs[k].x0 - 1) ++a;
                for (size_t j = a; j < a_end && runs[j].x0 <= runs[k].x1 + 1; ++j)
                    parent[static_cast<size_t>(find_root(parent, runs[k].label))] = find_root(parent, runs[j].label);
            }
        }
        if (progress && (y & 1023) == 0 && !progress(0.3 * y / h)) {
            error = "stopped";
            return 0;
        }
    }
    row_start[static_cast<size_t>(h)] = runs.size();
    auto area_of = [&](long x, long y) {
        const auto first = runs.begin() + static_cast<std::ptrdiff_t>(row_start[static_cast<size_t>(y)]);
        const auto last = runs.begin() + static_cast<std::ptrdiff_t>(row_start[static_cast<size_t>(y) + 1]);
        const auto it = std::upper_bound(first, last, x, [](long v, const Run& r) { return v < r.x0; }) - 1;
        return find_root(parent, it->label);
    };

    // 2, 3. Rings. Directions: 0 east, 1 south, 2 west, 3 north (y down);
    // the set cells lie on the left. Around a vertex (vx, vy) the cells are
    // NW (vx-1, vy-1), NE (vx, vy-1), SW (vx-1, vy), SE (vx, vy); for each
    // direction, the cells ahead on the left and on the right.
    static const int ahead_left[4][2] = {{0, -1}, {0, 0}, {-1, 0}, {-1, -1}};
    static const int ahead_right[4][2] = {{0, 0}, {-1, 0}, {-1, -1}, {0, -1}};
    static const int step[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    const size_t stride = static_cast<size_t>(w) + 1;
    // Rings start on horizontal edges only, so only those are marked.
    Bits top(stride * (static_cast<size_t>(h) + 1));
    auto mark = [&](long vx, long vy, int d) {
        // The edge leaving (vx, vy) in direction d.
        if (d == 0) top.set(static_cast<size_t>(vy) * stride + static_cast<size_t>(vx));
        else if (d == 2) top.set(static_cast<size_t>(vy) * stride + static_cast<size_t>(vx - 1));
    };
    std::unordered_map<long, size_t> polygon_of;
    struct Hole {
        long area_label;
        std::vector<Point> ring;
        double signed_area, edges;
    };
    std::vector<Hole> holes;
    for (long y = 0; y < h; ++y) {
        const uint64_t* row = m.row(y);
        const uint64_t* above = y > 0 ? m.row(y - 1) : nullptr;
        // Set cells whose top edge lies on a boundary, 64 at a time.
        for (size_t k = 0; k < words; ++k) {
            for (uint64_t open = row[k] & ~(above ? above[k] : 0); open; open &= open - 1) {
                const long x = static_cast<long>(k * 64) + __builtin_ctzll(open);
                if (top.get(static_cast<size_t>(y) * stride + static_cast<size_t>(x))) continue;
                // The top edge of (x, y), walked westward (the cell below on the left).
                const long sx = x + 1, sy = y;
                long vx = sx, vy = sy;
                int d = 2;
                std::vector<Point> ring{{static_cast<double>(sx), static_cast<double>(sy)}};
                double twice_area = 0, edges = 0;
                do {
                    mark(vx, vy, d);
                    const long nx = vx + step[d][0], ny = vy + step[d][1];
                    twice_area += static_cast<double>(vx) * ny - static_cast<double>(nx) * vy;
                    edges += 1;
                    vx = nx;
                    vy = ny;
                    int nd;
                    if (set(vx + ahead_right[d][0], vy + ahead_right[d][1])) nd = (d + 1) & 3;
                    else if (set(vx + ahead_left[d][0], vy + ahead_left[d][1])) nd = d;
                    else nd = (d + 3) & 3;
                    if (nd != d || (vx == sx && vy == sy)) ring.push_back({static_cast<double>(vx), static_cast<double>(vy)});
                    d = nd;
                } while (!(vx == sx && vy == sy && d == 2));
                if (ring.size() > 1 && ring.back().x == ring.front().x && ring.back().y == ring.front().y) {
                    // closed as it should be
                } else {
                    ring.push_back(ring.front());
                }
                const long label = area_of(x, y);
                if (twice_area < 0) {
                    // Outer ring (clockwise on screen with y down gives a negative sum here).
                    polygon_of.emplace(label, polygons.size());
                    Polygon p;
                    p.area = -twice_area / 2;
                    p.perimeter = edges;
                    p.rings.push_back(std::move(ring));
                    polygons.push_back(std::move(p));
                } else {
                    holes.push_back({label, std::move(ring), twice_area / 2, edges});
                }
            }
        }
        if (progress && (y & 1023) == 0 && !progress(0.3 + 0.7 * y / h)) {
            error = "stopped";
            polygons.clear();
            return 0;
        }
    }
    for (Hole& hole : holes) {
        const auto it = polygon_of.find(hole.area_label);
        if (it == polygon_of.end()) continue;
        Polygon& p = polygons[it->second];
        p.area -= hole.signed_area;
        p.perimeter += hole.edges;
        p.rings.push_back(std::move(hole.ring));
    }
    if (min_area > 0)
        polygons.erase(std::remove_if(polygons.begin(), polygons.end(),
                                      [&](const Polygon& p) { return p.area < min_area; }),
                       polygons.end());
    if (progress) progress(1.0);
    return 1;
}

}  // namespace rvprep::vectors
