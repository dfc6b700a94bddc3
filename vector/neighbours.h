// The eight neighbours of a mask cell and the tables built from their
// patterns, shared by thinning, tracing and gap closing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "vector.h"

namespace rvprep::vectors {

// Flags kept in a mask cell beside the set bit while an algorithm runs.
// kOriginal keeps a cell's value from before thinning, for the widths.
enum : uint8_t { kSet = 1, kQueued = 2, kTouched = 4, kOriginal = 8 };

// Neighbour k of the pattern, counter-clockwise from east:
// 0 E, 1 NE, 2 N, 3 NW, 4 W, 5 SW, 6 S, 7 SE (odd k are the diagonals).
constexpr int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kDy[8] = {0, -1, -1, -1, 0, 1, 1, 1};

inline std::array<std::ptrdiff_t, 8> offsets(const Mask& m) {
    std::array<std::ptrdiff_t, 8> o{};
    for (int k = 0; k < 8; ++k) o[k] = kDy[k] * static_cast<std::ptrdiff_t>(m.stride()) + kDx[k];
    return o;
}

// The pattern of set neighbours of the cell at i, bit k for neighbour k.
inline unsigned pattern(const uint8_t* cells, size_t i, const std::array<std::ptrdiff_t, 8>& o) {
    unsigned p = 0;
    for (int k = 0; k < 8; ++k) p |= static_cast<unsigned>(cells[static_cast<std::ptrdiff_t>(i) + o[k]] & kSet) << k;
    return p;
}

struct PatternTables {
    // 1 when a set cell with this pattern may be removed without changing
    // the topology (Yokoi's 8-connectivity number is 1) and is not a line
    // end (it has at least two set neighbours).
    uint8_t removable[256];
    // The neighbours a line runs on to: every edge neighbour, and a diagonal
    // one only when neither edge neighbour beside it is set (else the step
    // goes through that edge neighbour).
    uint8_t links[256];
};

const PatternTables& pattern_tables();

// The widths of measure_widths, read from the cells' `bit` (kSet, or
// kOriginal for the layer a mask held before it was thinned in place).
void measure_widths(const Mask& binary, uint8_t bit, Network& network);
void measure_width(const Mask& binary, uint8_t bit, Line& line);
// Douglas-Peucker of one line, as simplify does it.
void simplify_line(Line& line, double tolerance);
// trace, with `finish` called on each line as it is traced (before it joins
// the network), so that the cells of all lines are never held together.
Network trace(const Mask& skeleton, const std::function<void(Line&)>& finish);
// The same marking walked cells in the kTouched flag of `marks` (the
// skeleton itself) instead of a bit set of its own; the caller clears it.
Network trace(const Mask& skeleton, const std::function<void(Line&)>& finish, Mask* marks);
// Keeps of each line no more than its first and last `keep` points (a
// finish for trace where only the ends of lines are looked at).
std::function<void(Line&)> keep_ends(size_t keep);

// The key of a square bucket of a grid, for any two bucket coordinates.
inline uint64_t bucket_key(long bx, long by) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(by)) << 32) | static_cast<uint32_t>(bx);
}

// The root of `v` in a union of sets kept as parent links (halving the path).
inline long find_root(std::vector<long>& parent, long v) {
    while (parent[static_cast<size_t>(v)] != v) {
        parent[static_cast<size_t>(v)] = parent[static_cast<size_t>(parent[static_cast<size_t>(v)])];
        v = parent[static_cast<size_t>(v)];
    }
    return v;
}

inline int popcount8(unsigned v) { return __builtin_popcount(v); }

}  // namespace rvprep::vectors
