// Topology checks of a line network.
//
// Plan:
//  1. Free ends and short lines are counted from the lines and node degrees.
//  2. Segments go into a grid of square buckets; each pair of segments in a
//     bucket is tested for a proper crossing (one that is not a shared
//     vertex), counted once, in the bucket holding the crossing point.
//  3. Pairs of free ends of different lines closer than the gap distance are found through a
//     grid of buckets as wide as that distance.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "neighbours.h"

namespace rvprep::vectors {

namespace {

struct Segment {
    Point a, b;
    size_t line;
    size_t index;
};

double cross(const Point& o, const Point& a, const Point& b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

bool same(const Point& p, const Point& q) { return p.x == q.x && p.y == q.y; }

// The crossing point of two segments that cross or touch away from a shared
// end; false when they do not meet or meet only at an end both share.
bool crossing(const Segment& s, const Segment& t, Point& at) {
    if (same(s.a, t.a) || same(s.a, t.b) || same(s.b, t.a) || same(s.b, t.b)) return false;
    const double d1 = cross(t.a, t.b, s.a), d2 = cross(t.a, t.b, s.b);
    const double d3 = cross(s.a, s.b, t.a), d4 = cross(s.a, s.b, t.b);
    if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))) {
        const double r = d1 / (d1 - d2);
        at = {s.a.x + r * (s.b.x - s.a.x), s.a.y + r * (s.b.y - s.a.y)};
        return true;
    }
    // Touching: an end of one lying on the other (collinear cases included).
    auto on = [](const Point& p, const Point& a, const Point& b, double d) {
        return d == 0 && std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
               p.y <= std::max(a.y, b.y);
    };
    if (on(s.a, t.a, t.b, d1)) return at = s.a, true;
    if (on(s.b, t.a, t.b, d2)) return at = s.b, true;
    if (on(t.a, s.a, s.b, d3)) return at = t.a, true;
    if (on(t.b, s.a, s.b, d4)) return at = t.b, true;
    return false;
}

}  // namespace

Topology check_topology(const Network& net, double short_length, double gap_distance) {
    Topology t;
    const std::vector<long> degree = net.degree();
    for (long d : degree) t.dangles += d == 1;
    for (const Line& l : net.lines) t.short_segments += l.length() < short_length;

    std::vector<Segment> segs;
    for (size_t k = 0; k < net.lines.size(); ++k) {
        const auto& p = net.lines[k].points;
        for (size_t j = 1; j < p.size(); ++j)
            if (!same(p[j - 1], p[j])) segs.push_back({p[j - 1], p[j], k, j - 1});
    }
    const double size = 16.0;
    std::unordered_map<uint64_t, std::vector<size_t>> buckets;
    for (size_t k = 0; k < segs.size(); ++k) {
        const Segment& s = segs[k];
        const long x0 = static_cast<long>(std::floor(std::min(s.a.x, s.b.x) / size));
        const long x1 = static_cast<long>(std::floor(std::max(s.a.x, s.b.x) / size));
        const long y0 = static_cast<long>(std::floor(std::min(s.a.y, s.b.y) / size));
        const long y1 = static_cast<long>(std::floor(std::max(s.a.y, s.b.y) / size));
        for (long by = y0; by <= y1; ++by)
            for (long bx = x0; bx <= x1; ++bx) buckets[bucket_key(bx, by)].push_back(k);
    }
    for (const auto& [key, list] : buckets) {
        for (size_t i = 0; i < list.size(); ++i)
            for (size_t j = i + 1; j < list.size(); ++j) {
                const Segment& s = segs[list[i]];
                const Segment& u = segs[list[j]];
                Point at;
                if (!crossing(s, u, at)) continue;
                if (bucket_key(static_cast<long>(std::floor(at.x / size)), static_cast<long>(std::floor(at.y / size))) !=
                    key)
                    continue;
                if (s.line == u.line)
                    ++t.self_intersections;
                else
                    ++t.crossings;
            }
    }

    if (gap_distance > 0) {
        // The two ends of one short line are not a gap.
        std::vector<Point> ends;
        std::vector<size_t> owner;
        for (size_t k = 0; k < net.lines.size(); ++k) {
            const Line& l = net.lines[k];
            if (l.first_node < 0) continue;
            if (degree[static_cast<size_t>(l.first_node)] == 1) ends.push_back(l.points.front()), owner.push_back(k);
            if (degree[static_cast<size_t>(l.last_node)] == 1) ends.push_back(l.points.back()), owner.push_back(k);
        }
        std::unordered_map<uint64_t, std::vector<size_t>> near;
        auto cell = [&](double v) { return static_cast<long>(std::floor(v / gap_distance)); };
        for (size_t k = 0; k < ends.size(); ++k) near[bucket_key(cell(ends[k].x), cell(ends[k].y))].push_back(k);
        for (size_t a = 0; a < ends.size(); ++a)
            for (long by = cell(ends[a].y) - 1; by <= cell(ends[a].y) + 1; ++by)
                for (long bx = cell(ends[a].x) - 1; bx <= cell(ends[a].x) + 1; ++bx) {
                    const auto it = near.find(bucket_key(bx, by));
                    if (it == near.end()) continue;
                    for (size_t b : it->second)
                        if (b > a && owner[a] != owner[b] && std::hypot(ends[a].x - ends[b].x, ends[a].y - ends[b].y) < gap_distance) ++t.gaps;
                }
    }
    return t;
}

}  // namespace rvprep::vectors
