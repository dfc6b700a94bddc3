// Tracing a skeleton into a network of lines, and what is measured and
// simplified on it.
//
// Plan:
//  1. Each set cell links to its edge neighbours and to the diagonal ones
//     not bypassed by an edge neighbour; a cell with other than two links is
//     a node (a free end, a junction or a single cell).
//  2. From every node, each link not yet walked starts a line, walked from
//     cell to cell until it reaches a node; the cells between are marked so
//     that the walk from the other end does not repeat the line.
//  3. Cells left unmarked lie on loops without a node: each is walked once
//     round as a closed line.
//  4. Widths, simplification and the dropping of short lines work on the
//     lines; nodes are never moved, so lines stay joined at junctions.
#include <algorithm>
#include <cmath>
#include <functional>
#include <unordered_map>

#include "neighbours.h"

namespace rvprep::vectors {

double Line::length() const {
    double total = 0;
    for (size_t k = 1; k < points.size(); ++k)
        total += std::hypot(points[k].x - points[k - 1].x, points[k].y - points[k - 1].y);
    return total;
}

std::vector<long> Network::degree() const {
    std::vector<long> d(nodes.size(), 0);
    for (const Line& line : lines) {
        if (line.first_node >= 0) ++d[static_cast<size_t>(line.first_node)];
        if (line.last_node >= 0) ++d[static_cast<size_t>(line.last_node)];
    }
    return d;
}

Network trace(const Mask& skeleton) { return trace(skeleton, {}); }

Network trace(const Mask& skeleton, const std::function<void(Line&)>& finish) {
    return trace(skeleton, finish, nullptr);
}

Network trace(const Mask& skeleton, const std::function<void(Line&)>& finish, Mask* marks) {
    Network net;
    // Each line as it is traced: finished (when asked), then kept at its size.
    auto keep = [&](Line&& line) {
        if (finish) {
            finish(line);
            line.points.shrink_to_fit();
        }
        net.lines.push_back(std::move(line));
    };
    // Walked cells are marked in a bit set of their own (an eighth of the
    // mask), so the mask is only read; or, given `marks` (the skeleton
    // itself), in its cells' kTouched flag, which the caller clears.
    const Mask& m = skeleton;
    const auto o = offsets(m);
    const auto& tables = pattern_tables();
    const uint8_t* c = m.data();
    uint8_t* flags = marks ? marks->data() : nullptr;
    std::vector<uint64_t> walked(marks ? 0 : (m.size() + 63) / 64, 0);
    auto visited = [&](size_t i) {
        return flags ? (flags[i] & kTouched) != 0 : ((walked[i >> 6] >> (i & 63)) & 1u) != 0;
    };
    auto visit = [&](size_t i) {
        if (flags) flags[i] |= kTouched;
        else walked[i >> 6] |= uint64_t{1} << (i & 63);
    };
    auto links = [&](size_t i) { return static_cast<unsigned>(tables.links[pattern(c, i, o)]); };
    auto centre = [&](size_t i) { return Point{m.x_of(i) + 0.5, m.y_of(i) + 0.5}; };
    auto step = [&](size_t i, int k) { return static_cast<size_t>(static_cast<std::ptrdiff_t>(i) + o[k]); };
    // The cell after `cur` on a line entered from `prev` (any link of `cur`
    // when they are the same).
    auto next_cell = [&](size_t cur, size_t prev) {
        const unsigned cl = links(cur);
        for (int j = 0; j < 8; ++j)
            if ((cl >> j & 1u) && step(cur, j) != prev) return step(cur, j);
        return prev;
    };

    std::unordered_map<size_t, long> node_of;
    std::vector<size_t> node_cells;
    for (long y = 0; y < m.height(); ++y) {
        size_t i = m.index(0, y);
        for (long x = 0; x < m.width(); ++x, ++i)
            if ((c[i] & kSet) && popcount8(links(i)) != 2) {
                node_of.emplace(i, static_cast<long>(node_cells.size()));
                node_cells.push_back(i);
                net.nodes.push_back(centre(i));
            }
    }
    auto is_node = [&](size_t i) { return popcount8(links(i)) != 2; };

    for (size_t n = 0; n < node_cells.size(); ++n) {
        const size_t start = node_cells[n];
        const unsigned l = links(start);
        for (int k = 0; k < 8; ++k) {
            if (!(l >> k & 1u)) continue;
            size_t cur = step(start, k);
            if (is_node(cur)) {
                // Two nodes side by side: one line, from the earlier one.
                if (cur > start) keep({{centre(start), centre(cur)}, static_cast<long>(n), node_of[cur], 0});
                continue;
            }
            if (visited(cur)) continue;
            Line line;
            line.first_node = static_cast<long>(n);
            line.points.push_back(centre(start));
            size_t prev = start;
            while (!is_node(cur)) {
                visit(cur);
                line.points.push_back(centre(cur));
                const size_t next = next_cell(cur, prev);
                prev = cur;
                cur = next;
            }
            line.points.push_back(centre(cur));
            line.last_node = node_of[cur];
            keep(std::move(line));
        }
    }
    // Loops without a node.
    for (long y = 0; y < m.height(); ++y) {
        size_t i = m.index(0, y);
        for (long x = 0; x < m.width(); ++x, ++i) {
            if (!(c[i] & kSet) || visited(i) || is_node(i)) continue;
            Line line;
            size_t prev = i, cur = i;
            do {
                visit(cur);
                line.points.push_back(centre(cur));
                const size_t next = next_cell(cur, prev);
                prev = cur;
                cur = next;
            } while (cur != i);
            line.points.push_back(centre(i));
            keep(std::move(line));
        }
    }
    return net;
}

std::function<void(Line&)> keep_ends(size_t keep) {
    return [keep](Line& line) {
        std::vector<Point>& p = line.points;
        if (p.size() <= 2 * keep) return;
        std::copy(p.end() - static_cast<std::ptrdiff_t>(keep), p.end(), p.begin() + static_cast<std::ptrdiff_t>(keep));
        p.resize(2 * keep);
    };
}

void measure_widths(const Mask& binary, Network& net) { measure_widths(binary, kSet, net); }

void measure_width(const Mask& binary, uint8_t bit, Line& line) {
    const uint8_t* c = binary.data();
    const long s = binary.stride();
    auto run = [&](size_t i, long dx, long dy) {
        const std::ptrdiff_t d = dy * s + dx;
        long n = 1;
        for (std::ptrdiff_t j = static_cast<std::ptrdiff_t>(i) + d; c[j] & bit; j += d) ++n;
        for (std::ptrdiff_t j = static_cast<std::ptrdiff_t>(i) - d; c[j] & bit; j -= d) ++n;
        return static_cast<double>(n);
    };
    // Cells between the nodes (a loop's first point is repeated at its
    // end); a line with none (two nodes side by side) is measured at its
    // nodes.
    size_t from = line.first_node < 0 ? 0 : 1, to = line.points.size() - 1;
    if (to <= from) from = 0, to = line.points.size();
    double sum = 0;
    long counted = 0;
    for (size_t k = from; k < to; ++k) {
        const long x = static_cast<long>(line.points[k].x), y = static_cast<long>(line.points[k].y);
        if (x < 0 || y < 0 || x >= binary.width() || y >= binary.height()) continue;
        const size_t i = binary.index(x, y);
        if (!(c[i] & bit)) continue;
        const double w = std::min({run(i, 1, 0), run(i, 0, 1), run(i, 1, 1) * std::sqrt(2.0),
                                   run(i, 1, -1) * std::sqrt(2.0)});
        sum += w;
        ++counted;
    }
    line.width = counted ? sum / counted : 0;
}

void measure_widths(const Mask& binary, uint8_t bit, Network& net) {
    for (Line& line : net.lines) measure_width(binary, bit, line);
}

namespace {

double distance_to_segment(const Point& p, const Point& a, const Point& b) {
    const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
    if (len2 == 0) return std::hypot(p.x - a.x, p.y - a.y);
    const double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// Douglas-Peucker between points[first] and points[last], marking kept ones.
void keep_within(const std::vector<Point>& pts, size_t first, size_t last, double tol, std::vector<char>& keep) {
    std::vector<std::pair<size_t, size_t>> stack{{first, last}};
    while (!stack.empty()) {
        const auto [a, b] = stack.back();
        stack.pop_back();
        double worst = -1;
        size_t at = a;
        for (size_t k = a + 1; k < b; ++k) {
            const double d = distance_to_segment(pts[k], pts[a], pts[b]);
            if (d > worst) worst = d, at = k;
        }
        if (worst > tol) {
            keep[at] = 1;
            stack.push_back({a, at});
            stack.push_back({at, b});
        }
    }
}

}  // namespace

void simplify_line(Line& line, double tolerance) {
    std::vector<Point>& pts = line.points;
    if (tolerance <= 0 || pts.size() < 3) return;
    std::vector<char> keep(pts.size(), 0);
    keep.front() = keep.back() = 1;
    if (line.first_node < 0) {
        size_t far = 0;
        double best = -1;
        for (size_t k = 1; k + 1 < pts.size(); ++k) {
            const double d = std::hypot(pts[k].x - pts[0].x, pts[k].y - pts[0].y);
            if (d > best) best = d, far = k;
        }
        keep[far] = 1;
        keep_within(pts, 0, far, tolerance, keep);
        keep_within(pts, far, pts.size() - 1, tolerance, keep);
    } else {
        keep_within(pts, 0, pts.size() - 1, tolerance, keep);
    }
    size_t kept = 0;
    for (size_t k = 0; k < pts.size(); ++k)
        if (keep[k]) pts[kept++] = pts[k];
    pts.resize(kept);
}

void simplify(Network& net, double tolerance) {
    if (tolerance <= 0) return;
    for (Line& line : net.lines) simplify_line(line, tolerance);
}

namespace {

// Joins the two lines that meet at each node where only they meet, so that a
// line removed at a junction leaves one line through it, not two.
void merge_at_pseudo_nodes(Network& net) {
    // The lines ending at each node (a line twice when both its ends are there).
    std::vector<std::vector<size_t>> at(net.nodes.size());
    for (size_t k = 0; k < net.lines.size(); ++k) {
        const Line& l = net.lines[k];
        if (l.first_node < 0) continue;
        at[static_cast<size_t>(l.first_node)].push_back(k);
        at[static_cast<size_t>(l.last_node)].push_back(k);
    }
    std::vector<char> dead(net.lines.size(), 0);
    for (size_t n = 0; n < at.size(); ++n) {
        if (at[n].size() != 2) continue;
        const size_t ia = at[n][0], ib = at[n][1];
        at[n].clear();
        const long node = static_cast<long>(n);
        Line& a = net.lines[ia];
        if (ia == ib) {
            // A loop through this node only: a closed line.
            a.first_node = a.last_node = -1;
            continue;
        }
        Line& b = net.lines[ib];
        if (a.last_node != node) {
            std::reverse(a.points.begin(), a.points.end());
            std::swap(a.first_node, a.last_node);
        }
        if (b.first_node != node) {
            std::reverse(b.points.begin(), b.points.end());
            std::swap(b.first_node, b.last_node);
        }
        const double la = a.length(), lb = b.length();
        a.width = la + lb > 0 ? (a.width * la + b.width * lb) / (la + lb) : (a.width + b.width) / 2;
        a.points.insert(a.points.end(), b.points.begin() + 1, b.points.end());
        a.last_node = b.last_node;
        dead[ib] = 1;
        for (size_t& e : at[static_cast<size_t>(b.last_node)])
            if (e == ib) e = ia;
    }
    size_t kept = 0;
    for (size_t k = 0; k < net.lines.size(); ++k) {
        if (dead[k]) continue;
        if (kept != k) net.lines[kept] = std::move(net.lines[k]);
        ++kept;
    }
    net.lines.resize(kept);
}

}  // namespace

long drop_short_lines(Network& net, double min_length) {
    if (min_length <= 0) return 0;
    const std::vector<long> degree = net.degree();
    auto free_end = [&](long node) { return node >= 0 && degree[static_cast<size_t>(node)] == 1; };
    const size_t before = net.lines.size();
    net.lines.erase(std::remove_if(net.lines.begin(), net.lines.end(),
                                   [&](const Line& l) {
                                       const bool loose = l.first_node < 0 || free_end(l.first_node) ||
                                                          free_end(l.last_node);
                                       return loose && l.length() < min_length;
                                   }),
                    net.lines.end());
    const long dropped = static_cast<long>(before - net.lines.size());
    if (dropped) merge_at_pseudo_nodes(net);
    return dropped;
}

}  // namespace rvprep::vectors
