// Skeleton, tracing, gap closing, outlines, topology checks and vector files,
// on small inline grids.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <queue>
#include <tuple>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include "rvprep.h"
#include "test_doubles.h"
#include "test_support.h"

namespace {

using namespace rvprep::vectors;
namespace fs = std::filesystem;

// '#' set, anything else clear.
Mask grid(const std::vector<std::string>& rows) {
    // The first row gives the width, so there must be at least one row and none may be shorter
    // than the first.
    Mask m(static_cast<long>(rows[0].size()), static_cast<long>(rows.size()));
    for (long y = 0; y < m.height(); ++y)
        for (long x = 0; x < m.width(); ++x) m.set(x, y, rows[static_cast<size_t>(y)][static_cast<size_t>(x)] == '#');
    return m;
}

// The reverse of grid(), so that masks can be compared as text and printed readably when a test
// fails.
std::vector<std::string> rows_of(const Mask& m) {
    std::vector<std::string> rows;
    for (long y = 0; y < m.height(); ++y) {
        std::string r;
        for (long x = 0; x < m.width(); ++x) r += m.get(x, y) ? '#' : '.';
        rows.push_back(r);
    }
    return rows;
}

// Components of set cells (8-connected) and of clear cells (4-connected, the
// outside counting as one), by a plain flood fill over a framed copy.
struct Shape {
    long parts = 0;
    long holes = 0;
};

// The frame of one clear cell joins everything outside the shape into a single clear part, even
// where the shape touches the border. on() shifts by one cell and counts on Mask::get giving clear
// outside the mask.
Shape shape_of(const Mask& m) {
    const long w = m.width() + 2, h = m.height() + 2;
    auto on = [&](long x, long y) { return m.get(x - 1, y - 1); };
    std::vector<char> seen(static_cast<size_t>(w * h), 0);
    Shape s;
    long clear_parts = 0;
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x) {
            if (seen[static_cast<size_t>(y * w + x)]) continue;
            const bool set = on(x, y);
            (set ? s.parts : clear_parts)++;
            std::queue<std::pair<long, long>> q;
            q.push({x, y});
            // A cell is marked when it is queued, not when it is taken out, so it enters the queue
            // only once.
            seen[static_cast<size_t>(y * w + x)] = 1;
            while (!q.empty()) {
                auto [cx, cy] = q.front();
                q.pop();
                for (long dy = -1; dy <= 1; ++dy)
                    for (long dx = -1; dx <= 1; ++dx) {
                        // Clear cells connect only through their edges. If they also connected
                        // through corners, the inside of a ring drawn diagonally would leak out
                        // and its hole would not be counted.
                        if (!set && dx && dy) continue;
                        const long nx = cx + dx, ny = cy + dy;
                        if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                        if (seen[static_cast<size_t>(ny * w + nx)] || on(nx, ny) != set) continue;
                        seen[static_cast<size_t>(ny * w + nx)] = 1;
                        q.push({nx, ny});
                    }
            }
        }
    // The outside is always one of the clear parts, so an empty mask gives 1 - 1 = 0 holes and a
    // ring gives 2 - 1 = 1.
    s.holes = clear_parts - 1;
    return s;
}

// Counts the eight cells around (x, y), leaving out the cell itself. At the border it reads
// outside the mask, which has to count as clear.
long set_neighbours(const Mask& m, long x, long y) {
    long n = 0;
    for (long dy = -1; dy <= 1; ++dy)
        for (long dx = -1; dx <= 1; ++dx) n += (dx || dy) && m.get(x + dx, y + dy);
    return n;
}

// One cell wide: every set cell that is not a line end holds the shape
// together (removing it changes the parts or the holes).
void expect_thin(const Mask& m) {
    const Shape before = shape_of(m);
    for (long y = 0; y < m.height(); ++y)
        for (long x = 0; x < m.width(); ++x) {
            // Line ends and single cells are left out. Taking the end off a line changes neither
            // parts nor holes, so without this every open line would fail.
            if (!m.get(x, y) || set_neighbours(m, x, y) <= 1) continue;
            // Each trial starts from the whole mask, so only one cell is missing at a time. In a
            // block of 2 by 2 cells any one can go and leave one part without holes, so such a
            // block fails.
            Mask less = m;
            less.set(x, y, false);
            const Shape after = shape_of(less);
            EXPECT_TRUE(after.parts != before.parts || after.holes != before.holes)
                << "cell " << x << "," << y << " could go\n" << ::testing::PrintToString(rows_of(m));
        }
}

// Degree 1 is a free line end, and degrees 3 and 4 are junctions. The tests count both through
// this function.
long count_degree(const Network& n, long degree) {
    long k = 0;
    for (long d : n.degree()) k += d == degree;
    return k;
}

struct SkeletonCase {
    const char* name;
    std::vector<std::string> rows;
    // The length handed to prune_spurs; the cases that should keep all branches pass 0.
    long spur;
    long lines, ends, junctions, loops;  // of the traced skeleton
};

class Skeleton : public ::testing::TestWithParam<SkeletonCase> {};

TEST_P(Skeleton, KeepsTopologyAndEndsOneCellWide) {
    const SkeletonCase& c = GetParam();
    Mask m = grid(c.rows);
    // Taken before thinning, because thin() and prune_spurs() change the mask in place.
    const Shape before = shape_of(m);
    ASSERT_EQ(thin(m), 1);
    // Pruning needs the thinned mask, and it has to keep the parts and holes as well, since the
    // shape is compared only after both steps.
    prune_spurs(m, c.spur);
    const Shape after = shape_of(m);
    EXPECT_EQ(after.parts, before.parts) << c.name;
    EXPECT_EQ(after.holes, before.holes) << c.name;
    expect_thin(m);
    const Network net = trace(m);
    long loops = 0;
    // A closed loop has no nodes, which a negative first_node shows. It still counts as a line, so
    // the ring expects one line, no ends and one loop.
    for (const Line& l : net.lines) loops += l.first_node < 0;
    EXPECT_EQ(static_cast<long>(net.lines.size()), c.lines) << c.name << "\n" << ::testing::PrintToString(rows_of(m));
    EXPECT_EQ(count_degree(net, 1), c.ends) << c.name;
    EXPECT_EQ(count_degree(net, 3) + count_degree(net, 4), c.junctions) << c.name;
    EXPECT_EQ(loops, c.loops) << c.name;
    // The flags used while thinning and tracing are gone.
    for (size_t i = 0; i < m.size(); ++i) ASSERT_LE(m.data()[i], 1);
}

// The numbers after each grid are the spur length, then lines, ends, junctions and loops.
// "stroke_with_spur" has 3, 1, 2, 0, 0: pruning at 3 removes the bump and leaves one line with two
// ends. The unpruned variant keeps it as a third line, with a junction.
INSTANTIATE_TEST_SUITE_P(
    Grids, Skeleton,
    ::testing::Values(
        SkeletonCase{"cross",
                     {".........", "....#....", "....#....", "....#....", ".#######.", "....#....", "....#....",
                      "....#....", "........."},
                     0, 4, 4, 1, 0},
        SkeletonCase{"thick_cross",
                     {"...........", "....###....", "....###....", "....###....", ".#########.", ".#########.",
                      ".#########.", "....###....", "....###....", "....###....", "..........."},
                     0, 4, 4, 1, 0},
        SkeletonCase{"tee",
                     {"...........", ".#########.", ".#########.", "....###....", "....###....", "....###....",
                      "....###....", "..........."},
                     0, 3, 3, 1, 0},
        SkeletonCase{"ring",
                     {"..........", ".########.", ".########.", ".##....##.", ".##....##.", ".########.",
                      ".########.", ".........."},
                     0, 1, 0, 0, 1},
        SkeletonCase{"two_wide_stroke", {"............", ".##########.", ".##########.", "............"}, 0, 1, 2, 0,
                     0},
        SkeletonCase{"stroke_with_spur",
                     {"............", "......#.....", ".##########.", ".##########.", "............"}, 3, 1, 2, 0,
                     0},
        SkeletonCase{"stroke_spur_kept_without_pruning",
                     {"............", "......#.....", "......#.....", ".##########.", ".##########.", "............"},
                     0, 3, 3, 1, 0},
        // A stroke cut across by a label (from the benchmark's layer): its
        // skeleton ends in a fork of two prongs of 5 and 6 cells; pruning
        // at 4 keeps the longer as the line's end and drops the other.
        SkeletonCase{"cut_end_fork", {"..............................", ".###..........................", ".######.......................", ".########.....................", ".###########..................", ".#############................", "...#############..............", "......############............", "........############..........", "...........###########........", ".............##########.......", "...............#########......", ".................########.....", "..................#####..#....", "...................##.........", "....................#.........", "....................#.........", ".............................."}, 4, 1, 2, 0, 0},
        SkeletonCase{"two_by_two_block", {"....", ".##.", ".##.", "...."}, 0, 1, 2, 0, 0},
        SkeletonCase{"single_cell", {"...", ".#.", "..."}, 0, 0, 0, 0, 0},
        SkeletonCase{"empty", {"...", "...", "..."}, 0, 0, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Skeleton, LinesMeetAtTheirJunctionNode) {
    Mask m = grid({".......", "...#...", "...#...", ".#####.", "...#...", "...#...", "......."});
    ASSERT_EQ(thin(m), 1);
    const Network net = trace(m);
    ASSERT_EQ(net.lines.size(), 4u);
    const std::vector<long> d = net.degree();
    // Finds the node where four lines meet. If there is none, the index equals the number of nodes
    // and the next assertion stops the test before it is used.
    const long centre = static_cast<long>(std::find(d.begin(), d.end(), 4) - d.begin());
    ASSERT_LT(centre, static_cast<long>(d.size()));
    // Nodes lie at cell centres, so the crossing in column 3, row 3 is at (3.5, 3.5).
    EXPECT_DOUBLE_EQ(net.nodes[static_cast<size_t>(centre)].x, 3.5);
    EXPECT_DOUBLE_EQ(net.nodes[static_cast<size_t>(centre)].y, 3.5);
    for (const Line& l : net.lines) EXPECT_TRUE(l.first_node == centre || l.last_node == centre);
}

TEST(Skeleton, RandomBlobsKeepTheirTopology) {
    // A fixed seed gives the same sequence of draws at each run, so a failure can be followed up
    // by the round number in its message.
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        const long w = 5 + static_cast<long>(rng() % 30), h = 5 + static_cast<long>(rng() % 30);
        Mask m(w, h);
        const int strokes = 1 + static_cast<int>(rng() % 6);
        for (int s = 0; s < strokes; ++s) {
            // A block of 1 to 6 cells each way may start anywhere and is clipped at the right and
            // bottom, so many shapes touch the border.
            const long x0 = static_cast<long>(rng() % w), y0 = static_cast<long>(rng() % h);
            const long bw = 1 + static_cast<long>(rng() % 6), bh = 1 + static_cast<long>(rng() % 6);
            for (long y = y0; y < std::min(h, y0 + bh); ++y)
                for (long x = x0; x < std::min(w, x0 + bw); ++x) m.set(x, y, true);
        }
        // Clearing a few cells may open holes or cut parts, which overlapping blocks alone seldom
        // do.
        for (int k = 0; k < 3; ++k) m.set(static_cast<long>(rng() % w), static_cast<long>(rng() % h), false);
        // Odd rounds replace the blocks entirely with noise of about 60 percent set cells.
        if (round % 2) {
            // Noise: tangled shapes with many small holes.
            for (long y = 0; y < h; ++y)
                for (long x = 0; x < w; ++x) m.set(x, y, rng() % 100 < 60);
        }
        const Shape before = shape_of(m);
        ASSERT_EQ(thin(m), 1);
        const Shape after = shape_of(m);
        ASSERT_EQ(after.parts, before.parts) << round;
        ASSERT_EQ(after.holes, before.holes) << round;
        expect_thin(m);
    }
}

TEST(Skeleton, StopsWhenAsked) {
    Mask m(64, 64);
    for (long y = 4; y < 60; ++y)
        for (long x = 4; x < 60; ++x) m.set(x, y, true);
    const Shape before = shape_of(m);
    // The callback's false asks thin() to stop, and it then returns 0. The mask may be partly
    // thinned at that point but has to be still in one piece, so a stop never breaks a shape.
    EXPECT_EQ(thin(m, [](double) { return false; }), 0);
    EXPECT_EQ(shape_of(m).parts, before.parts);
    EXPECT_GT(m.count(), 1);
}

TEST(Skeleton, BandToBand) {
    // Sizes are given as lines, then cells: 5 lines of 8. The source holds a bar of 3 lines by 6
    // cells.
    rvprep::testing::Image src(0, 5, 8, 1, RVX_BANDS_BINARY), dst(0, 5, 8, 1, RVX_BANDS_BINARY);
    for (long y = 1; y < 4; ++y)
        for (long x = 1; x < 7; ++x) rvSetCell(src, 0, 0, y, x, y == 2 ? 1 : 255);
    ASSERT_EQ(skeletonize(src, 0, dst, 0, 0, SkeletonOptions{}), 1);
    long set = 0;
    for (long x = 0; x < 8; ++x) {
        set += rvGetCell(dst, 0, 0, 2, x) == 255;
        EXPECT_EQ(rvGetCell(dst, 0, 0, 1, x), 0);
        EXPECT_EQ(rvGetCell(dst, 0, 0, 3, x), 0);
    }
    EXPECT_GE(set, 3);
    // One line fewer than the source: an output of another size is refused with 0.
    rvprep::testing::Image small(0, 4, 8, 1, RVX_BANDS_BINARY);
    EXPECT_EQ(skeletonize(src, 0, small, 0, 0, SkeletonOptions{}), 0);
}

TEST(Mask, NonBinaryBandAsksAndCancelStops) {
    rvprep::testing::Image src(0, 3, 3, 1, RVX_BANDS_MULTI);
    rvSetCell(src, 0, 0, 1, 1, 7);
    rvprep::testing::ScriptedMessageBox box;
    // The scripted box answers the question with Cancel and records each one, so the size of
    // box.boxes tells how often the user would have been asked.
    box.answers = {IDCANCEL};
    rvprep::testing::ScopedHooks hooks(nullptr, &box);
    Mask m;
    EXPECT_EQ(read_mask(src, 0, 0, m), 0);
    EXPECT_EQ(box.boxes.size(), 1u);
    // A cancelled read leaves the mask without any size, not half filled.
    EXPECT_EQ(m.width(), 0);
    ASSERT_EQ(read_mask(src, 0, 1, m), 1);  // confirmed: no question
    EXPECT_EQ(box.boxes.size(), 1u);
    EXPECT_TRUE(m.get(1, 1));
    EXPECT_EQ(m.count(), 1);
    EXPECT_EQ(read_mask(src, 1, 1, m), 0);  // no such band
}

TEST(Mask, ValuesTruncateTowardZero) {
    rvprep::testing::Image src(5, 1, 5, 1, RVX_BANDS_BINARY);
    // 0.7 and -0.7 both truncate to 0 and are clear, 1.0 and -3.0 are set, and a value that is not
    // a number is clear, which gives "..##.".
    const double values[] = {0.7, -0.7, 1.0, -3.0, std::nan("")};
    for (long x = 0; x < 5; ++x) rvSetCell(src, 0, 0, 0, x, values[x]);
    Mask m;
    ASSERT_EQ(read_mask(src, 0, 0, m), 1);
    EXPECT_EQ(rows_of(m), std::vector<std::string>{"..##."});
}

// --- gaps -------------------------------------------------------------------

Mask line_from(long w, long h, std::vector<std::pair<long, long>> cells) {
    Mask m(w, h);
    for (auto [x, y] : cells) m.set(x, y, true);
    return m;
}

// The cells of the 8-connected segment from (x0, y0) to (x1, y1).
std::vector<std::pair<long, long>> segment(long x0, long y0, long x1, long y1) {
    // Takes one step per cell along the longer axis and rounds the other, so both end points are
    // included and no column or row is skipped. From (2, 2) to (30, 12) there are 28 steps and 29
    // cells, and step 14 gives (16, 7). The two points must differ, as the number of steps is the
    // divisor.
    std::vector<std::pair<long, long>> v;
    const long n = std::max(std::labs(x1 - x0), std::labs(y1 - y0));
    for (long k = 0; k <= n; ++k)
        v.push_back({x0 + static_cast<long>(std::lround(static_cast<double>(k * (x1 - x0)) / n)),
                     y0 + static_cast<long>(std::lround(static_cast<double>(k * (y1 - y0)) / n))});
    return v;
}

// Counts free ends by tracing, so the mask has to be one cell wide already.
long ends_of(const Mask& m) { return count_degree(trace(m), 1); }

TEST(Gaps, GapOfThreeCellsInLine) {
    // Ends at columns 6 and 10, three clear cells between.
    Mask m = grid({"...............", "..#####...#####", "..............."});
    // close_gaps draws the joins into the mask, so each setting gets its own copy.
    Mask far = m;
    EXPECT_TRUE(close_gaps(far, {3.9, 30}).empty());
    // The distance runs between the centres of the end cells, 10 - 6 = 4, not over the three clear
    // cells. The limit is inclusive: 3.9 finds nothing and 4 joins.
    const std::vector<Join> joins = close_gaps(m, {4, 30});
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_DOUBLE_EQ(joins[0].distance, 4);
    EXPECT_NEAR(joins[0].turn, 0, 1e-9);
    EXPECT_EQ(rows_of(m)[1], "..#############");
    EXPECT_EQ(trace(m).lines.size(), 1u);
    EXPECT_EQ(ends_of(m), 2);
}

TEST(Gaps, LineAtSixtyDegreesBrokenAcross) {
    // A straight line rising at 60 degrees, three cells taken out.
    auto cells = segment(3, 38, 3 + 20, 38 - 35);
    // Of 36 cells, numbers 17 to 19 are removed. The ends left are 2 columns and 4 rows apart,
    // about 4.5 cells, which is within the limit of 5 below.
    cells.erase(cells.begin() + 17, cells.begin() + 20);
    Mask m = line_from(30, 40, cells);
    ASSERT_EQ(trace(m).lines.size(), 2u);
    const std::vector<Join> joins = close_gaps(m, {5, 20});
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_LT(joins[0].turn, 20);
    EXPECT_EQ(trace(m).lines.size(), 1u);
}

TEST(Gaps, CornerOfSixtyDegreesNeedsTheAngle) {
    // A horizontal line ending at (10, 20), and a line leaving at 60 degrees
    // from (13, 20) upwards.
    auto cells = segment(0, 20, 10, 20);
    // Rises 14 rows over 8 columns, about 60 degrees. The ends are 3 cells apart, so both settings
    // allow the distance and only the angle decides.
    const auto up = segment(13, 20, 13 + 8, 20 - 14);
    cells.insert(cells.end(), up.begin(), up.end());
    Mask narrow = line_from(30, 30, cells), wide = narrow;
    EXPECT_TRUE(close_gaps(narrow, {4, 30}).empty());
    // The direction is taken from stepped cells, not an ideal line, so the measured turn may
    // differ from 60 by up to 8 degrees.
    const auto joins = close_gaps(wide, {4, 70});
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_NEAR(joins[0].turn, 60, 8);
}

TEST(Gaps, NeverCloseALoopOfOneLine) {
    // A frame whose right side is broken by a gap of 3 cells: the two ends
    // face each other, but they belong to one line.
    auto frame = [](bool left_broken) {
        Mask m(16, 20);
        for (auto [x, y] : segment(1, 1, 12, 1)) m.set(x, y, true);
        for (auto [x, y] : segment(1, 17, 12, 17)) m.set(x, y, true);
        // Rows 8 to 10 are cleared when the side is broken. The ends then lie at rows 7 and 11, 4
        // cells apart and within the limit of 5, so the distance cannot be what prevents a join.
        for (auto [x, y] : segment(1, 1, 1, 17)) m.set(x, y, !left_broken || y < 8 || y > 10);
        for (auto [x, y] : segment(12, 1, 12, 17)) m.set(x, y, y < 8 || y > 10);
        return m;
    };
    Mask one = frame(false);
    EXPECT_TRUE(close_gaps(one, {5, 30}).empty());
    // Broken on both sides, the frame is two lines: each gap joins.
    Mask two = frame(true);
    EXPECT_EQ(close_gaps(two, {5, 30}).size(), 1u);  // the second join would close the loop
}

TEST(Gaps, NeverAcrossAnotherLine) {
    // The ends in columns 1 and 5 are 4 cells apart and in line, so without the upright line in
    // column 3 they would qualify.
    Mask m = grid({"...#.....", "...#.....", "##.#.##..", "...#.....", "...#....."});
    EXPECT_TRUE(close_gaps(m, {5, 30}).empty());
    // Without the line between them the two ends join.
    Mask open = grid({".........", ".........", "##....##.", ".........", "........."});
    EXPECT_EQ(close_gaps(open, {5, 30}).size(), 1u);
}

TEST(Gaps, NeverSlipsDiagonallyThroughALine) {
    // The ends face each other diagonally across an anti-diagonal line.
    Mask m = line_from(20, 20, segment(2, 2, 6, 6));
    // The two ends, (6, 6) and (10, 10), are about 5.7 cells apart, within the limit of 7. The
    // line added next has x + y = 16 and passes between them at (8, 8).
    for (auto [x, y] : segment(10, 10, 14, 14)) m.set(x, y, true);
    for (auto [x, y] : segment(4, 12, 12, 4)) m.set(x, y, true);
    EXPECT_TRUE(close_gaps(m, {7, 30}).empty());
}

TEST(Gaps, PrefersTheEndThatContinues) {
    // A ends at (8, 10) going east; B continues it at (14, 10); C is nearer
    // but comes in from below at an angle.
    auto cells = segment(2, 10, 8, 10);
    const auto b = segment(14, 10, 20, 10);
    // The top of this line is about 4.5 cells from A's end while B is 6 away, so a choice by
    // distance alone would take the wrong one.
    const auto c = segment(12, 12, 12, 19);
    cells.insert(cells.end(), b.begin(), b.end());
    cells.insert(cells.end(), c.begin(), c.end());
    Mask m = line_from(24, 24, cells);
    const auto joins = close_gaps(m, {7, 60});
    ASSERT_EQ(joins.size(), 1u);
    // The join has to end at B's first cell, (14, 10), whose centre is (14.5, 10.5).
    EXPECT_DOUBLE_EQ(joins[0].to.x, 14.5);
    EXPECT_DOUBLE_EQ(joins[0].to.y, 10.5);
}

// --- lines ------------------------------------------------------------------

TEST(Lines, WidthOfStrokes) {
    for (long w = 1; w <= 5; ++w) {
        Mask m(40, 12);
        for (long y = 2; y < 2 + w; ++y)
            for (long x = 2; x < 38; ++x) m.set(x, y, true);
        // Thinning destroys the stroke's width, so the lines come from this copy while the widths
        // are measured against the untouched mask.
        Mask s = m;
        ASSERT_EQ(thin(s), 1);
        Network net = trace(s);
        ASSERT_EQ(net.lines.size(), 1u) << w;
        measure_widths(m, net);
        EXPECT_NEAR(net.lines[0].width, static_cast<double>(w), 0.05) << w;
    }
}

TEST(Lines, SimplifyKeepsEndsAndJunctions) {
    Mask m = line_from(40, 40, segment(2, 2, 30, 12));
    // Starts at (16, 7), which is a cell of the slanted line, so the three branches share a
    // junction there.
    for (auto [x, y] : segment(16, 7, 16, 30)) m.set(x, y, true);
    Network net = trace(m);
    // Kept from before simplify(), so that the ends are checked against the original positions.
    const auto nodes = net.nodes;
    // Rounding puts the cells of a slanted line at most half a cell off the ideal one, so a
    // tolerance of 0.75 removes the steps and leaves few points.
    simplify(net, 0.75);
    for (const Line& l : net.lines) {
        EXPECT_LE(l.points.size(), 3u);
        EXPECT_DOUBLE_EQ(l.points.front().x, nodes[static_cast<size_t>(l.first_node)].x);
        EXPECT_DOUBLE_EQ(l.points.back().y, nodes[static_cast<size_t>(l.last_node)].y);
    }
}

TEST(Lines, DropShortLooseLinesAndMergeThroughTheJunction) {
    // A long line with a short spur: the spur goes, the two halves become one.
    Mask m = line_from(40, 20, segment(2, 10, 35, 10));
    for (auto [x, y] : segment(18, 9, 18, 7)) m.set(x, y, true);
    Network net = trace(m);
    ASSERT_EQ(net.lines.size(), 3u);
    // The spur runs from the junction at (18, 10) to (18, 7), a length of 3, which is below 5.
    // Without it only two lines meet there, so they merge: 16 + 17 = 33.
    EXPECT_EQ(drop_short_lines(net, 5), 1);
    ASSERT_EQ(net.lines.size(), 1u);
    EXPECT_NEAR(net.lines[0].length(), 33, 1e-9);
    // A short line between two junctions stays.
    EXPECT_EQ(drop_short_lines(net, 100), 1);  // the lone line is loose now
    EXPECT_TRUE(net.lines.empty());
}

TEST(Topology, CountsWhatIsLeft) {
    Network net;
    // Each of the eight nodes ends exactly one line, so all eight count as dangles.
    net.nodes = {{0, 0}, {10, 10}, {0, 10}, {10, 0}, {20, 0}, {21, 0}, {30, 0}, {30, 5}};
    net.lines.push_back({{{0, 0}, {10, 10}}, 0, 1, 0});
    net.lines.push_back({{{0, 10}, {10, 0}}, 2, 3, 0});  // crosses the first, no node
    net.lines.push_back({{{20, 0}, {20, 0.5}}, 4, 5, 0});  // short
    // The first piece, from (30, 0) to (34, 4), meets the third, from (34, 0) to (30, 4), at (32,
    // 2). This counts as a self-intersection and not as a crossing of two lines.
    net.lines.push_back({{{30, 0}, {34, 4}, {34, 0}, {30, 4}, {30, 5}}, 6, 7, 0});  // crosses itself
    // The second argument is the limit for short lines: 0.5 is below 1. The third is the reach for
    // gaps: the nodes at (20, 0) and (21, 0) are within 2 but belong to one line.
    const Topology t = check_topology(net, 1.0, 2.0);
    EXPECT_EQ(t.dangles, 8);
    EXPECT_EQ(t.crossings, 1);
    EXPECT_EQ(t.self_intersections, 1);
    EXPECT_EQ(t.short_segments, 1);
    EXPECT_EQ(t.gaps, 0);  // the two ends of the short line are no gap

    Network broken;
    broken.nodes = {{0, 0}, {5, 0}, {8, 0}, {15, 0}};
    broken.lines.push_back({{{0, 0}, {5, 0}}, 0, 1, 0});
    broken.lines.push_back({{{8, 0}, {15, 0}}, 2, 3, 0});
    // The ends at 5 and 8 are 3 apart, so a reach of 3.5 reports the gap and one of 2.9 does not.
    EXPECT_EQ(check_topology(broken, 1.0, 3.5).gaps, 1);
    EXPECT_EQ(check_topology(broken, 1.0, 2.9).gaps, 0);
    EXPECT_EQ(check_topology(broken, 1.0, 3.5).crossings, 0);
}

// Random strokes and blobs, some of them crossing, on a layer of w x h.
Mask random_strokes(std::mt19937& rng, long w, long h) {
    // Strokes may run over the border, so this relies on Mask::set ignoring cells outside the
    // mask.
    Mask m(w, h);
    const int strokes = 2 + static_cast<int>(rng() % 10);
    for (int s = 0; s < strokes; ++s) {
        double x = static_cast<double>(rng() % w), y = static_cast<double>(rng() % h);
        // The angle is in whole degrees and the brush is a square of 1 to 4 cells. Each step moves
        // one cell length along the angle, so a stroke has no breaks inside the mask.
        const double angle = (rng() % 360) * 3.14159265358979 / 180, width = 1 + rng() % 4;
        const long steps = 10 + static_cast<long>(rng() % 60);
        for (long k = 0; k < steps; ++k, x += std::cos(angle), y += std::sin(angle))
            for (long dy = 0; dy < static_cast<long>(width); ++dy)
                for (long dx = 0; dx < static_cast<long>(width); ++dx)
                    m.set(static_cast<long>(x) + dx, static_cast<long>(y) + dy, true);
    }
    for (int k = 0; k < 5; ++k) m.set(static_cast<long>(rng() % w), static_cast<long>(rng() % h), rng() % 2);
    return m;
}

// Compares the numbers exactly, without a tolerance: both ways have to do the same arithmetic on
// the same points. The sizes are asserted first, so the indexing that follows stays in range.
void expect_same_network(const Network& a, const Network& b, int round) {
    ASSERT_EQ(a.nodes.size(), b.nodes.size()) << round;
    ASSERT_EQ(a.lines.size(), b.lines.size()) << round;
    for (size_t k = 0; k < a.lines.size(); ++k) {
        const Line& p = a.lines[k];
        const Line& q = b.lines[k];
        ASSERT_EQ(p.points.size(), q.points.size()) << round << " line " << k;
        for (size_t j = 0; j < p.points.size(); ++j) {
            ASSERT_EQ(p.points[j].x, q.points[j].x) << round << " line " << k;
            ASSERT_EQ(p.points[j].y, q.points[j].y) << round << " line " << k;
        }
        ASSERT_EQ(p.first_node, q.first_node) << round;
        ASSERT_EQ(p.last_node, q.last_node) << round;
        ASSERT_EQ(p.width, q.width) << round << " line " << k;
    }
}

// The whole road on the layer itself (lines measured and simplified as they
// are traced) gives what the steps give one after another on a copy.
TEST(Lines, InPlaceRoadEqualsTheStepsOnACopy) {
    std::mt19937 rng(23);
    for (int round = 0; round < 80; ++round) {
        const long w = 20 + static_cast<long>(rng() % 120), h = 20 + static_cast<long>(rng() % 120);
        // Stays unchanged through the round, because both ways start from it and the widths are
        // measured against it.
        const Mask binary = random_strokes(rng, w, h);
        LineOptions o;
        // Each option can come out as 0, so the rounds also cover combinations in which single
        // steps have nothing to do.
        o.spur_length = static_cast<long>(rng() % 5);
        o.gaps.distance = rng() % 2 ? 6 : 0;
        o.gaps.angle = 60;
        o.simplify = (rng() % 3) * 0.5;
        o.min_length = rng() % 2 ? 4 : 0;

        Mask skeleton = binary;
        ASSERT_EQ(thin(skeleton), 1);
        const long spurs = prune_spurs(skeleton, o.spur_length);
        const std::vector<Join> joins = close_gaps(skeleton, o.gaps);
        Network expected = trace(skeleton);
        // The order matters: widths are measured along all traced points, before simplify()
        // removes some, and short lines are dropped last, because that can merge the lines that
        // remain.
        measure_widths(binary, expected);
        simplify(expected, o.simplify);
        const long dropped = drop_short_lines(expected, o.min_length);

        // This copy is overwritten by the call, which is why it is compared with the skeleton
        // afterwards and not with the input.
        Mask layer = binary;
        LineResult r;
        ASSERT_EQ(vectorize_lines_in_place(layer, o, r), 1);
        EXPECT_EQ(r.spurs_removed, spurs) << round;
        EXPECT_EQ(r.joins.size(), joins.size()) << round;
        EXPECT_EQ(r.lines_dropped, dropped) << round;
        expect_same_network(r.network, expected, round);
        // The layer now holds the skeleton, with no flag left in its cells.
        ASSERT_EQ(rows_of(layer), rows_of(skeleton)) << round;
        for (size_t i = 0; i < layer.size(); ++i) ASSERT_LE(layer.data()[i], 1) << round;
    }
}

TEST(Mask, PackedHoldsTheSameCells) {
    std::mt19937 rng(5);
    // The widths lie on both sides of 64 and 128, where a row needs another word of 64 cells.
    for (long w : {1L, 63L, 64L, 65L, 127L, 129L, 200L}) {
        Mask m(w, 7);
        for (long y = 0; y < 7; ++y)
            for (long x = 0; x < w; ++x) m.set(x, y, rng() % 3 == 0);
        const PackedMask p = pack(m);
        EXPECT_EQ(p.count(), m.count()) << w;
        Mask back;
        ASSERT_EQ(unpack(p, back), 1);
        EXPECT_EQ(rows_of(back), rows_of(m)) << w;
        // Read from a band, packed or not, the same cells, whatever nonzero
        // value a set cell holds.
        rvprep::testing::Image img(0, 7, w, 1, RVX_BANDS_BINARY);
        // The values include 127 and 128 on either side of the top bit, and 1 and 255, so a test
        // of a single bit would miss some set cells.
        const double values[] = {1, 2, 127, 128, 200, 255};
        for (long y = 0; y < 7; ++y)
            for (long x = 0; x < w; ++x) rvSetCell(img, 0, 0, y, x, m.get(x, y) ? values[rng() % 6] : 0);
        PackedMask read;
        ASSERT_EQ(read_mask(img, 0, 0, read), 1);
        ASSERT_EQ(unpack(read, back), 1);
        EXPECT_EQ(rows_of(back), rows_of(m)) << w;
        // Past the last column the words stay clear.
        EXPECT_EQ(read.get(w, 0), false);
        // Only a partly used last word has spare bits. For 65 columns it holds one cell, and
        // shifting that away must leave 0. For 64 or 128 there is nothing to check.
        if (w % 64) {
            EXPECT_EQ(read.row(0)[read.row_words() - 1] >> (w % 64), 0u) << w;
        }
    }
}

TEST(Lines, SpecksGiveNoLinesAndEndInBoundedWork) {
    Mask m(2000, 2000);
    // Every second cell both ways is set: a million single cells, none of which touch, not even at
    // a corner.
    for (long y = 0; y < 2000; y += 2)
        for (long x = 0; x < 2000; x += 2) m.set(x, y, true);
    LineResult r;
    LineOptions o;
    // Neighbouring specks are 2 or about 2.8 cells apart, within this reach. They are no line
    // ends, so no joins may come of it, nor a search over all pairs.
    o.gaps.distance = 3;
    ASSERT_EQ(vectorize_lines(m, o, r), 1);
    EXPECT_TRUE(r.network.lines.empty());
    EXPECT_TRUE(r.joins.empty());
    std::vector<Polygon> polys;
    std::string error;
    // Each speck has an area of 1, below the minimum of 2, so all of them are dropped.
    ASSERT_EQ(outline(m, 2, polys, error), 1) << error;
    EXPECT_TRUE(polys.empty());
}

// --- outlines ---------------------------------------------------------------

TEST(Outline, PolygonsWithHoles) {
    const Mask m = grid({"..........", ".######...", ".#....#...", ".#.##.#.#.", ".#....#...", ".######...",
                         "..........", "........##", "........##"});
    std::vector<Polygon> polys;
    std::string error;
    ASSERT_EQ(outline(m, 0, polys, error), 1) << error;
    ASSERT_EQ(polys.size(), 4u);
    // The order in which outline() returns polygons is left open. The four areas differ, so
    // sorting by size makes the indexes below certain.
    std::sort(polys.begin(), polys.end(), [](const Polygon& a, const Polygon& b) { return a.area > b.area; });
    EXPECT_DOUBLE_EQ(polys[0].area, 18);  // the frame: 6 x 5 - 4 x 3
    EXPECT_EQ(polys[0].rings.size(), 2u);
    // The outer ring measures 2 * (6 + 5) = 22 and the hole 2 * (4 + 3) = 14: edges of holes count
    // towards the perimeter.
    EXPECT_DOUBLE_EQ(polys[0].perimeter, 22 + 14);
    EXPECT_DOUBLE_EQ(polys[1].area, 4);
    EXPECT_DOUBLE_EQ(polys[2].area, 2);  // the island in the hole
    EXPECT_EQ(polys[2].rings.size(), 1u);
    EXPECT_DOUBLE_EQ(polys[3].area, 1);
    // A minimum area of 3 keeps the frame with 18 and the block with 4, and drops the island with
    // 2 and the single cell with 1. The vector is replaced, not added to.
    ASSERT_EQ(outline(m, 3, polys, error), 1);
    EXPECT_EQ(polys.size(), 2u);
}

TEST(Outline, DiagonalCellsAreOneArea) {
    // The two cells share only a corner. Set cells connect through corners here, as they do in
    // shape_of().
    const Mask m = grid({"....", ".#..", "..#.", "...."});
    std::vector<Polygon> polys;
    std::string error;
    ASSERT_EQ(outline(m, 0, polys, error), 1);
    EXPECT_EQ(polys.size(), 1u);
}

// --- files ------------------------------------------------------------------

struct Opened {
    // Closed at the end of the scope. Layers got from it are valid only until then, so they must
    // not outlive this object.
    GDALDatasetH ds = nullptr;
    ~Opened() {
        if (ds) GDALClose(ds);
    }
};

std::vector<std::string> folder_listing(const std::string& dir) {
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename().string());
    // The order of a directory walk is not specified, so the names are sorted before they are
    // compared.
    std::sort(v.begin(), v.end());
    return v;
}

Network two_lines() {
    // A level line of 10 steps and an upright one of 10 steps, which do not touch. The file tests
    // derive their expected lengths and coordinates from these numbers.
    Mask m = line_from(20, 20, segment(2, 2, 12, 2));
    for (auto [x, y] : segment(2, 6, 2, 16)) m.set(x, y, true);
    Network net = trace(m);
    for (Line& l : net.lines) l.width = 2;
    return net;
}

Georeference utm() {
    Georeference g;
    // GDAL's order: origin x, cell width, rotation, origin y, rotation, cell height. The height is
    // negative because rows run down while northings grow upwards.
    const double t[6] = {500000, 2.5, 0, 4200000, 0, -2.5};
    std::copy(t, t + 6, g.transform);
    g.crs = "EPSG:32633";
    return g;
}

class Files : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        // The name of a parameterized test ends in its index, such as "/0", so each format gets a
        // folder of its own, and create_directories makes the levels above it too.
        dir = rvprep::testing::temp_path(std::string("vec_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::replace(dir.begin(), dir.end(), '/', '/');
        // Clears whatever an earlier run left under the same name, since the tests compare
        // complete folder listings.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string dir;
};

TEST_P(Files, LinesRoundTripInTheirCoordinates) {
    const std::string path = dir + "/lines" + GetParam();
    std::string error;
    ASSERT_EQ(write_lines(path, {"river", "river blue"}, two_lines(), utm(), error), 1) << error;
    Opened f{GDALOpenEx(path.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr)};
    ASSERT_NE(f.ds, nullptr);
    OGRLayerH layer = GDALDatasetGetLayer(f.ds, 0);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(OGR_L_GetFeatureCount(layer, TRUE), 2);
    OGRSpatialReferenceH srs = OGR_L_GetSpatialRef(layer);
    ASSERT_NE(srs, nullptr);
    EXPECT_STREQ(OSRGetAuthorityCode(srs, nullptr), "32633");
    OGR_L_ResetReading(layer);
    double total = 0;
    while (OGRFeatureH ft = OGR_L_GetNextFeature(layer)) {
        EXPECT_STREQ(OGR_F_GetFieldAsString(ft, OGR_F_GetFieldIndex(ft, "layer")), "river");
        EXPECT_STREQ(OGR_F_GetFieldAsString(ft, OGR_F_GetFieldIndex(ft, "rule")), "river blue");
        // Widths are stored in ground units: 2 cells of 2.5 make 5.
        EXPECT_DOUBLE_EQ(OGR_F_GetFieldAsDouble(ft, OGR_F_GetFieldIndex(ft, "width")), 5.0);
        total += OGR_F_GetFieldAsDouble(ft, OGR_F_GetFieldIndex(ft, "length"));
        OGRGeometryH g = OGR_F_GetGeometryRef(ft);
        const double x = OGR_G_GetX(g, 0), y = OGR_G_GetY(g, 0);
        // The first point is the cell centre (2.5, 2.5), so x is 500006.25. Such values have exact
        // binary forms, which is why equality is asked for; y is 4199993.75 for one line and
        // 4199983.75 for the other.
        EXPECT_EQ(x, 500000 + 2.5 * 2.5);
        EXPECT_TRUE(y == 4200000 - 2.5 * 2.5 || y == 4200000 - 2.5 * 6.5) << y;
        // The feature belongs to the caller and has to be destroyed, whereas the geometry read
        // from it is borrowed and goes with it.
        OGR_F_Destroy(ft);
    }
    // Two lines of 10 cells at 2.5 each: 50 in all.
    EXPECT_DOUBLE_EQ(total, 2 * 10 * 2.5);
    // Nothing but the file (and a Shapefile's sidecars) is left in the folder.
    for (const std::string& name : folder_listing(dir)) EXPECT_EQ(name.rfind("lines.", 0), 0u) << name;
    EXPECT_EQ(folder_listing(dir).size(), std::string(GetParam()) == ".shp" ? 4u : 1u);
}

TEST_P(Files, EmptyNetworkGivesAnEmptyLayer) {
    const std::string path = dir + "/empty" + GetParam();
    std::string error;
    ASSERT_EQ(write_lines(path, {"nothing", ""}, Network{}, Georeference{}, error), 1) << error;
    Opened f{GDALOpenEx(path.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr)};
    ASSERT_NE(f.ds, nullptr);
    // No lines still means a file that opens and has one layer, without features.
    ASSERT_EQ(GDALDatasetGetLayerCount(f.ds), 1);
    EXPECT_EQ(OGR_L_GetFeatureCount(GDALDatasetGetLayer(f.ds, 0), TRUE), 0);
}

TEST_P(Files, UnwritableOutputLeavesNothing) {
    fs::create_directories(dir + "/locked");
    // The folder can be listed and entered but nothing can be created in it.
    fs::permissions(dir + "/locked", fs::perms::owner_read | fs::perms::owner_exec);
    const std::string path = dir + "/locked/lines" + GetParam();
    std::string error;
    // The superuser is not held back by these permissions, so the write would succeed and the
    // check is left out.
    const bool root = ::geteuid() == 0;
    if (!root) {
        EXPECT_EQ(write_lines(path, {"a", ""}, two_lines(), utm(), error), 0);
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_TRUE(folder_listing(dir + "/locked").empty());
    }
    // Restored so that TearDown can remove the folder, whichever way the test was run.
    fs::permissions(dir + "/locked", fs::perms::owner_all);
    const std::string missing = dir + "/no/such/folder/lines" + GetParam();
    EXPECT_EQ(write_lines(missing, {"a", ""}, two_lines(), utm(), error), 0);
    EXPECT_NE(error.find(missing), std::string::npos) << error;
    // Neither failed write may leave anything behind, not even the first of the missing folders.
    EXPECT_EQ(folder_listing(dir), std::vector<std::string>{"locked"});
}

TEST_P(Files, ReplacesAnOldFileWhole) {
    const std::string path = dir + "/lines" + GetParam();
    std::string error;
    ASSERT_EQ(write_lines(path, {"a", ""}, two_lines(), utm(), error), 1) << error;
    Network one = two_lines();
    // Only the lines are cut; the network keeps all its nodes. The second write then has to give
    // one feature, not the two from before and not three.
    one.lines.resize(1);
    ASSERT_EQ(write_lines(path, {"a", ""}, one, utm(), error), 1) << error;
    Opened f{GDALOpenEx(path.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr)};
    ASSERT_NE(f.ds, nullptr);
    EXPECT_EQ(OGR_L_GetFeatureCount(GDALDatasetGetLayer(f.ds, 0), TRUE), 1);
}

// Test names may hold only letters, digits and underscores, so the leading dot of the extension is
// skipped.
INSTANTIATE_TEST_SUITE_P(Formats, Files, ::testing::Values(".gpkg", ".shp", ".geojson", ".fgb"),
                         [](const auto& info) { return std::string(info.param + 1); });

TEST(FilesGpkg, LinesAndPolygonsShareAFile) {
    const std::string path = rvprep::testing::temp_path("both.gpkg");
    // Writing to a GeoPackage that exists adds a layer to it, so a leftover file would change the
    // number of layers.
    fs::remove(path);
    std::string error;
    ASSERT_EQ(write_lines(path, {"centrelines", "ink"}, two_lines(), utm(), error), 1) << error;
    std::vector<Polygon> polys;
    ASSERT_EQ(outline(grid({"....", ".##.", ".##.", "...."}), 0, polys, error), 1);
    // Uses another layer name in the same file, so the lines written before have to be kept.
    ASSERT_EQ(write_polygons(path, {"areas", "ink"}, polys, utm(), error), 1) << error;
    {
        // The inner block closes the dataset before the file is removed.
        Opened f{GDALOpenEx(path.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr)};
        ASSERT_NE(f.ds, nullptr);
        ASSERT_EQ(GDALDatasetGetLayerCount(f.ds), 2);
        OGRLayerH areas = GDALDatasetGetLayerByName(f.ds, "areas");
        ASSERT_NE(areas, nullptr);
        OGRFeatureH ft = OGR_L_GetNextFeature(areas);
        ASSERT_NE(ft, nullptr);
        // An area scales with both sides of a cell: 4 cells of 2.5 * 2.5 = 6.25 make 25.
        EXPECT_DOUBLE_EQ(OGR_F_GetFieldAsDouble(ft, OGR_F_GetFieldIndex(ft, "area")), 4 * 6.25);
        OGREnvelope env;
        OGR_G_GetEnvelope(OGR_F_GetGeometryRef(ft), &env);
        // Outlines follow the edges of cells, not their centres. The block starts at column 1 and
        // row 1, so its corner is one whole cell, 2.5, from the origin each way.
        EXPECT_EQ(env.MinX, 500002.5);
        EXPECT_EQ(env.MaxY, 4200000 - 2.5);
        OGR_F_Destroy(ft);
    }
    fs::remove(path);
}

TEST(FilesFormat, UnknownExtensionIsRefused) {
    const std::string path = rvprep::testing::temp_path("lines.dxf2");
    std::string error;
    EXPECT_EQ(write_lines(path, {"a", ""}, two_lines(), utm(), error), 0);
    EXPECT_NE(error.find("unknown vector format"), std::string::npos);
    EXPECT_FALSE(fs::exists(path));
}

TEST(Georeference, FromControlPoints) {
    rvprep::testing::Image img(0, 10, 20, 1, RVX_BANDS_BINARY);
    Georeference g;
    // An image without control points gives no georeference, and the call returns 0.
    EXPECT_EQ(georeference_from_control_points(img, g), 0);
    // Three points fix the transform: 20 cells cover 50 units eastwards and 10 lines cover 25
    // southwards, so the cell sizes are 2.5 and -2.5. The fourth point lies at (0, 0) and would
    // pull the fit far off if it were used.
    rvAddOneControlPointOfRVX(img, 1, 1, 1, 0, 0, 500000, 4200000);
    rvAddOneControlPointOfRVX(img, 2, 1, 1, 20, 0, 500050, 4200000);
    rvAddOneControlPointOfRVX(img, 3, 1, 1, 0, 10, 500000, 4199975);
    rvAddOneControlPointOfRVX(img, 4, 0, 1, 20, 10, 0, 0);  // off: ignored
    ASSERT_EQ(georeference_from_control_points(img, g), 1);
    EXPECT_NEAR(g.transform[0], 500000, 1e-6);
    EXPECT_NEAR(g.transform[1], 2.5, 1e-9);
    EXPECT_NEAR(g.transform[3], 4200000, 1e-6);
    EXPECT_NEAR(g.transform[5], -2.5, 1e-9);
    EXPECT_NEAR(g.transform[2], 0, 1e-9);
}

}  // namespace

namespace {

TEST(Georeference, TheStoresGeotransformAndCoordinateSystemFirst) {
    rvprep::testing::Image img(0, 10, 20, 1, RVX_BANDS_BINARY);
    Georeference g;
    EXPECT_EQ(georeference_of_image(img, g), 0);
    // Cell and ground coordinates are the same in these points, so a cell size of 1 shows that the
    // points were used and one of 2.5 that the stored transform was.
    rvAddOneControlPointOfRVX(img, 1, 1, 1, 0, 0, 0, 0);
    rvAddOneControlPointOfRVX(img, 2, 1, 1, 20, 0, 20, 0);
    rvAddOneControlPointOfRVX(img, 3, 1, 1, 0, 10, 0, 10);
    // The system is given by its number alone, and the result has to name it as "EPSG:32633".
    rvSetCrsOfRvx(img, nullptr, 32633);
    ASSERT_EQ(georeference_of_image(img, g), 1);
    EXPECT_NEAR(g.transform[1], 1, 1e-9);  // from the points
    EXPECT_EQ(g.crs, "EPSG:32633");
    const double gt[6] = {500000, 2.5, 0, 4200000, 0, -2.5};
    // The control points are still there, so this checks that the stored transform comes before
    // them. It has to be taken over as it is, not fitted, hence the exact comparison.
    rvSetGeoTransformOfRvx(img, gt);
    ASSERT_EQ(georeference_of_image(img, g), 1);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(g.transform[k], gt[k]) << k;
}

}  // namespace

#include <gdal_alg.h>

namespace {

// GDAL's polygonize of the same mask: (area, rings, perimeter) of each
// polygon, sorted.
std::vector<std::tuple<double, size_t, double>> gdal_polygons(const Mask& m) {
    GDALAllRegister();
    GDALDriverH mem = GDALGetDriverByName("MEM");
    GDALDatasetH raster = GDALCreate(mem, "", m.width(), m.height(), 1, GDT_Byte, nullptr);
    // Bytes line by line without padding, which is what the two zero spacings in the write call
    // stand for.
    std::vector<unsigned char> cells;
    for (long y = 0; y < m.height(); ++y)
        for (long x = 0; x < m.width(); ++x) cells.push_back(m.get(x, y) ? 1 : 0);
    GDALRasterBandH band = GDALGetRasterBand(raster, 1);
    EXPECT_EQ(GDALRasterIO(band, GF_Write, 0, 0, m.width(), m.height(), cells.data(), m.width(), m.height(), GDT_Byte,
                           0, 0),
              CE_None);
    GDALDatasetH store = GDALCreate(GDALGetDriverByName("Memory"), "", 0, 0, 0, GDT_Unknown, nullptr);
    OGRLayerH layer = GDALDatasetCreateLayer(store, "p", nullptr, wkbPolygon, nullptr);
    OGRFieldDefnH field = OGR_Fld_Create("v", OFTInteger);
    OGR_L_CreateField(layer, field, TRUE);
    // The layer has made its own copy of the field definition, so this one is freed at once.
    OGR_Fld_Destroy(field);
    // The option list takes pointers to writable characters, so the text is held in an array and
    // not passed as a literal.
    char eight[] = "8CONNECTED=8";
    char* options[] = {eight, nullptr};
    // The band serves as its own mask: cells of 0 are left out, so only the set areas become
    // polygons. Connecting through corners matches what outline() does.
    EXPECT_EQ(GDALPolygonize(band, band, layer, 0, options, nullptr, nullptr), CE_None);
    std::vector<std::tuple<double, size_t, double>> out;
    OGR_L_ResetReading(layer);
    while (OGRFeatureH f = OGR_L_GetNextFeature(layer)) {
        OGRGeometryH g = OGR_F_GetGeometryRef(f);
        double perimeter = 0;
        // The parts of a polygon geometry are its rings, the outer one first, so their lengths add
        // up to the perimeter including the holes.
        for (int r = 0; r < OGR_G_GetGeometryCount(g); ++r) perimeter += OGR_G_Length(OGR_G_GetGeometryRef(g, r));
        out.emplace_back(OGR_G_Area(g), static_cast<size_t>(OGR_G_GetGeometryCount(g)), perimeter);
        OGR_F_Destroy(f);
    }
    GDALClose(store);
    GDALClose(raster);
    // The two implementations may find polygons in a different order, so both lists are sorted
    // before they are compared.
    std::sort(out.begin(), out.end());
    return out;
}

// A random layer of w x h, set cells at `density` percent, whose outlines
// must be GDAL's polygonize of it.
void expect_outlines_as_gdal(std::mt19937& rng, long w, long h, unsigned density, bool packed) {
    Mask m(w, h);
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x) m.set(x, y, rng() % 100 < density);
    std::vector<Polygon> polys;
    std::string error;
    // The packed and the plain mask go through different overloads, and both have to agree with
    // the same reference.
    ASSERT_EQ(packed ? outline(pack(m), 0, polys, error) : outline(m, 0, polys, error), 1);
    std::vector<std::tuple<double, size_t, double>> ours;
    for (const Polygon& p : polys) {
        ours.emplace_back(p.area, p.rings.size(), p.perimeter);
        for (const auto& ring : p.rings) {
            // A closed ring repeats its first point at the end, so the smallest one, around a
            // rectangle, has 4 + 1 = 5 points.
            ASSERT_GE(ring.size(), 5u);
            EXPECT_EQ(ring.front().x, ring.back().x);
            EXPECT_EQ(ring.front().y, ring.back().y);
        }
    }
    std::sort(ours.begin(), ours.end());
    // All corners have whole coordinates, so areas and perimeters are exact and can be compared
    // without a tolerance.
    ASSERT_EQ(ours, gdal_polygons(m)) << w << " x " << h;
}

TEST(Outline, AgreesWithGdalPolygonizeOnRandomLayers) {
    std::mt19937 rng(11);
    for (int round = 0; round < 60; ++round) {
        // Sizes from 1 to 40 include layers of a single row or column, where every cell lies on
        // the border.
        const long w = 1 + static_cast<long>(rng() % 40), h = 1 + static_cast<long>(rng() % 40);
        const unsigned density = 20 + rng() % 60;
        expect_outlines_as_gdal(rng, w, h, density, false);
    }
}

// Rows of more than one word of 64 cells, runs and rings across the words'
// edges included.
TEST(Outline, AgreesWithGdalPolygonizeAcrossWords) {
    std::mt19937 rng(13);
    // The widths lie just below, at and just above one and two words, and 190 ends within a third.
    for (long w : {63L, 64L, 65L, 127L, 128L, 129L, 190L})
        for (int round = 0; round < 4; ++round) {
            const long h = 3 + static_cast<long>(rng() % 30);
            const unsigned density = 30 + rng() % 50;
            expect_outlines_as_gdal(rng, w, h, density, true);
        }
}

}  // namespace
