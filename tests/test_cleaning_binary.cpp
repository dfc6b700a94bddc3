// Binary cleaning and burr removal: the rules on small inline grids, the
// shared frame (border, rectangles, question, progress, stop, in place), the
// file-level jobs, and the word pass against a plain reference loop.
#include "cleaning/binary_frame.h"
#include "cleaning_fixtures.h"
#include "raster/job.h"
#include "cpu.h"
#include "test_doubles.h"

using namespace cleaning_test;
using rvprep::testing::RecordingProgress;
using rvprep::testing::ScopedHooks;
using rvprep::testing::ScriptedMessageBox;
using Grid = std::vector<std::string>;

namespace {

using Kernel = int (*)(rvx*, long, rvx*, long, int, CLRect*);
using Job = int (*)(rvx*, long, CString);

// Runs one kernel over a whole image and returns the cells it wrote. The grid needs at least one
// row, because in[0] gives the width, and rows of equal length. A failed EXPECT does not leave the
// function, so the caller still gets the output and its own comparison shows how the cells differ.
Grid run(Kernel kernel, const Grid& in) {
    RecordingProgress progress;
    ScriptedMessageBox box;
    // Declared after the two doubles whose addresses it takes, so it is destroyed before them. In
    // the other order it would be left holding pointers to dead objects.
    ScopedHooks hooks(&progress, &box);
    Image src = grid(in);
    Image dst = blank(static_cast<long>(in.size()), static_cast<long>(in[0].size()), RVX_BANDS_BINARY);
    // The fifth argument is 0, band not confirmed, so the kernel has to go by the band
    // information. A box recorded here would mean that it questioned a band marked as binary.
    EXPECT_EQ(kernel(src, 0, dst, 0, 0, nullptr), 1);
    EXPECT_TRUE(box.boxes.empty());
    return rows_of(dst);
}

// Each RuleCase becomes a test of its own. The output is compared over the whole grid, so a case
// also fixes what happens to the border cells around the ones it is about.
class CleaningRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(CleaningRule, GivesTheExpectedGrid) { EXPECT_EQ(run(_rvCleaning1bitImg, GetParam().in), GetParam().out); }

// The cases pin the thresholds from both sides. A set cell goes with two set neighbours and stays
// with three; a clear cell is filled with five and stays clear with four. A cell of value 1 that
// survives keeps its 1 and is not raised to 255. The last cases fix the reading order: N and W
// come from the output, NE from the source, so a cell removed earlier in the scan can take later
// ones with it.
INSTANTIATE_TEST_SUITE_P(
    Cases, CleaningRule,
    ::testing::Values(
        RuleCase{"speck", {"...", ".#.", "..."}, {"...", "...", "..."}},
        RuleCase{"two_set_neighbours", {"#..", ".#.", "..#"}, {"#..", "...", "..#"}},
        RuleCase{"three_set_neighbours", {"#.#", ".#.", "..#"}, {"#.#", ".#.", "..#"}},
        RuleCase{"hole_eight_set", {"###", "#.#", "###"}, {"###", "###", "###"}},
        RuleCase{"hole_five_set", {"###", "#..", "#.."}, {"###", "##.", "#.."}},
        RuleCase{"hole_four_clear", {"###", "#..", "..."}, {"###", "#..", "..."}},
        RuleCase{"set_cell_of_one_stays_one", {"#1.", "11.", "..."}, {"#1.", "11.", "..."}},
        RuleCase{"border_specks_untouched", {"#...#", ".....", "#....", ".....", "..#.#"},
                 {"#...#", ".....", "#....", ".....", "..#.#"}},
        // Every cell of a one-cell stroke has at most two set neighbours.
        RuleCase{"horizontal_stroke", {".......", ".......", ".#####.", ".......", "......."},
                 {".......", ".......", ".......", ".......", "......."}},
        RuleCase{"diagonal_stroke", {"......", ".#....", "..#...", "...#..", "....#.", "......"},
                 {"......", "......", "......", "......", "......", "......"}},
        // The speck above (1,2) is gone before row 2: the cell seeing it as
        // NE still counts it (three set neighbours, stays), ...
        RuleCase{"north_east_from_source", {".....", "..#..", ".#...", "##..."}, {".....", ".....", ".#...", "##..."}},
        // ... the cell seeing it as N does not (two, removed).
        RuleCase{"north_from_output", {".....", "..#..", "..#..", ".##.."}, {".....", ".....", ".....", ".##.."}},
        // The speck at (1,1) goes first; its east neighbour then counts two.
        RuleCase{"west_from_output", {".....", ".##..", "..##.", "....."}, {".....", ".....", ".....", "....."}}),
    [](const auto& info) { return std::string(info.param.name); });

// Built like CleaningRule, but for the burr kernel. The two rules share input shapes such as the
// horizontal stroke and the isolated cell, yet judge them by different neighbours.
class BurrRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(BurrRule, GivesTheExpectedGrid) { EXPECT_EQ(run(_rvCleanBurr1bitImg, GetParam().in), GetParam().out); }

// Here the N, E, S and W contacts decide a removal, and diagonal contacts do not hold a cell. In
// the horizontal stroke (2,1) has E alone and goes; (2,2) then finds W clear in the output, has E
// alone too, and the whole stroke follows. A clear cell is filled when a half ring such as
// N-NW-W-SW-S is all 255: five set neighbours spread otherwise, or a half ring of ones, do not
// fill it.
INSTANTIATE_TEST_SUITE_P(
    Cases, BurrRule,
    ::testing::Values(
        RuleCase{"isolated_cell", {"...", ".#.", "..."}, {"...", "...", "..."}},
        RuleCase{"corner_contacts_only", {".....", ".#.#.", "..#..", ".#.#.", "....."},
                 {".....", ".....", ".....", ".....", "....."}},
        RuleCase{"horizontal_stroke", {".......", ".......", ".#####.", ".......", "......."},
                 {".......", ".......", ".......", ".......", "......."}},
        RuleCase{"vertical_stroke", {".....", "..#..", "..#..", "..#..", "..#..", "..#..", "....."},
                 {".....", ".....", ".....", ".....", ".....", ".....", "....."}},
        // Each upper cell of a hanging spur still has N and S set.
        RuleCase{"spur_hanging_down",
                 {".......", ".#####.", ".#####.", "...#...", "...#...", "...#...", ".......", "......."},
                 {".......", ".#####.", ".#####.", "...#...", "...#...", ".......", ".......", "......."}},
        RuleCase{"spur_rising_up",
                 {".......", "...#...", "...#...", "...#...", ".#####.", ".#####.", ".......", "......."},
                 {".......", ".......", ".......", ".......", ".#####.", ".#####.", ".......", "......."}},
        RuleCase{"two_cell_wide_stroke", {"........", "........", ".######.", ".######.", "........", "........"},
                 {"........", "........", ".######.", ".######.", "........", "........"}},
        RuleCase{"notch_filled_by_255", {"##.", "#..", "##."}, {"##.", "##.", "##."}},
        RuleCase{"notch_of_ones_stays", {"11.", "1..", "11."}, {"11.", "1..", "11."}},
        RuleCase{"diagonals_and_north_no_run", {"###", "...", "#.#"}, {"###", "...", "#.#"}},
        RuleCase{"set_cell_of_one_stays_one", {".1.", "11.", "..."}, {".1.", "11.", "..."}},
        RuleCase{"border_untouched", {"#.#.#", ".....", "#...#", ".....", "#.#.#"},
                 {"#.#.#", ".....", "#...#", ".....", "#.#.#"}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the frame, for both kernels -------------------------------------------

struct Op {
    // Becomes part of the test names and of the temporary file names. GoogleTest accepts letters,
    // digits and underscores there, and two entries with one name would clash.
    const char* name;
    // Image to image: source and band, output and band, the confirmed flag, and a rectangle that
    // may be null for the whole image. Returns 1 when done, and 0 when stopped or cancelled.
    Kernel kernel;
    // Image to file: source, band and path. It shows its own message boxes, and returns 1 or 0
    // like the kernel.
    Job job;
    // Tells reference_binary which of the two rules to apply. It must agree with the kernel beside
    // it, or the reference comparisons set one rule against the other.
    bool burr;
    // Compared exactly with the text the kernel passes to SetMainProgressName.
    const char* progress_text;
    // Whole text of the error box a stopped file job shows, line breaks included.
    const char* failure_text;
};

// Each function name appears twice in an entry. The kernel and the file job are overloads of one
// name, and the type of the field, Kernel or Job, selects which of them is stored.
const Op kOps[] = {
    {"cleaning", _rvCleaning1bitImg, _rvCleaning1bitImg, false, "二值图处理...净化",
     "二值图像净化失败!\n\n用户中断或写文件错误!"},
    {"burr", _rvCleanBurr1bitImg, _rvCleanBurr1bitImg, true, "二值图处理...去毛刺",
     "二值图像去毛刺失败!\n\n用户中断或写文件错误!"},
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of Op. Without it a failure would show the raw bytes of the struct.
void PrintTo(const Op& op, std::ostream* os) { *os << op.name; }

// Runs each of its tests once per entry of kOps. What is checked here must hold for both kernels,
// so anything particular to one rule has to come from the Op fields.
class Frame : public ::testing::TestWithParam<Op> {};

// Six by six, with set and clear cells mixed on the border and inside. Many rectangles below are
// written for this size, so a change of its dimensions changes what they cover.
const Grid kNoisy = {"#..#.#", ".##..#", "#.#.#.", "..###.", "#...##", ".#.#.."};

// Read literally, the border steps would copy column `left` of a rectangle
// that has no columns, and row `top` of one that has no rows: those write
// nothing. A rectangle of one or two rows or columns is all border, so its
// cells are copied from the source.
TEST_P(Frame, RectanglesWriteOnlyTheirCells) {
    struct Shape {
        long left, top, right, bottom;
    };
    // Right and bottom are exclusive. The list has rectangles without columns, without rows or
    // without both, some of one or two rows or columns, the whole image, and (1,1,4,4), whose
    // single inner cell is (2,2).
    const Shape shapes[] = {{1, 1, 1, 5}, {1, 1, 5, 1}, {0, 0, 0, 0}, {2, 1, 3, 5}, {1, 2, 5, 3},
                            {1, 1, 3, 5}, {1, 1, 5, 3}, {1, 1, 4, 4}, {0, 0, 6, 6}, {6, 0, 6, 6},
                            {0, 2, 6, 3}, {4, 0, 5, 6}};
    for (const Shape& s : shapes) {
        // The comparisons below do not name the rectangle, so the trace adds it to each failure
        // message.
        SCOPED_TRACE(std::to_string(s.left) + "," + std::to_string(s.top) + "," + std::to_string(s.right) + "," +
                     std::to_string(s.bottom));
        RecordingProgress progress;
        ScopedHooks hooks(&progress);
        Image src = grid(kNoisy);
        Image dst = blank(6, 6, RVX_BANDS_BINARY);
        Image expect = blank(6, 6, RVX_BANDS_BINARY);
        // 7 is a marker that the source does not contain. A cell still holding it after the call
        // was not written, which a blank image could not show for cells whose result is 0.
        fill(dst, 0, 7);
        fill(expect, 0, 7);
        reference_binary(GetParam().burr, src, 0, expect, 0, s.left, s.top, s.right, s.bottom);
        CLRect rect(s.left, s.top, s.right, s.bottom);
        EXPECT_EQ(GetParam().kernel(src, 0, dst, 0, 0, &rect), 1);
        EXPECT_EQ(rows_of(dst), rows_of(expect));
        // Checked for the rectangles without cells as well: an early return that skipped
        // EndProgress would fail here.
        EXPECT_TRUE(progress.ended());
        // Inner cells need three rows and three columns. A rectangle without columns or rows also
        // gives true, but then no cell is inside and the second branch is not reached.
        const bool all_border = s.right - s.left <= 2 || s.bottom - s.top <= 2;
        for (long y = 0; y < 6; ++y)
            for (long x = 0; x < 6; ++x) {
                const bool inside = x >= s.left && x < s.right && y >= s.top && y < s.bottom;
                if (!inside) {
                    EXPECT_EQ(rvGetCell(dst, 0, 0, y, x), 7.0) << y << "," << x;
                } else if (all_border) {
                    EXPECT_EQ(rvGetCell(dst, 0, 0, y, x), rvGetCell(src, 0, 0, y, x)) << y << "," << x;
                }
            }
    }
}

TEST_P(Frame, UnorderedRectangleIsOrderedByTheKernelsCopy) {
    Image src = grid(kNoisy);
    Image dst = blank(6, 6, RVX_BANDS_BINARY);
    Image expect = blank(6, 6, RVX_BANDS_BINARY);
    // The reference gets the columns in order, 1 to 5, because only the kernel is under test for
    // putting them in order.
    reference_binary(GetParam().burr, src, 0, expect, 0, 1, 0, 5, 6);
    CLRect rect(0, 0, 6, 6);
    // The left edge moves right by five and the right edge moves left by five, so they pass each
    // other: 0 + 5 = 5 and 6 - 5 = 1.
    rect.InflateRect(-5, 0);  // (5, 0, 1, 6)
    EXPECT_EQ(GetParam().kernel(src, 0, dst, 0, 0, &rect), 1);
    EXPECT_EQ(rows_of(dst), rows_of(expect));
}

TEST_P(Frame, RectangleReachingOutsideWorksOnThePartInside) {
    Image src = grid(kNoisy);
    Image dst = blank(6, 6, RVX_BANDS_BINARY);
    Image expect = blank(6, 6, RVX_BANDS_BINARY);
    // The part of (2,-3,40,4) inside a 6 by 6 image: top rises from -3 to 0, right falls from 40
    // to 6, and left and bottom are already inside.
    reference_binary(GetParam().burr, src, 0, expect, 0, 2, 0, 6, 4);
    CLRect rect(2, -3, 40, 4);
    EXPECT_EQ(GetParam().kernel(src, 0, dst, 0, 0, &rect), 1);
    EXPECT_EQ(rows_of(dst), rows_of(expect));
}

TEST_P(Frame, ProgressCallsInOrder) {
    RecordingProgress progress;
    ScopedHooks hooks(&progress);
    Image src = grid(kNoisy);
    Image dst = blank(6, 6, RVX_BANDS_BINARY);
    // Rows 1 to 4. Rows 1 and 4 are border, so rows 2 and 3 go through the rule, and that gives
    // the two StepIt calls in the tail.
    CLRect rect(0, 1, 6, 5);
    ASSERT_EQ(GetParam().kernel(src, 0, dst, 0, 0, &rect), 1);
    // Guards the indexing below: with fewer calls, calls[3] or begin() + 5 would reach past the
    // end of the vector.
    ASSERT_GE(progress.calls.size(), 9u);
    EXPECT_EQ(progress.calls[0], "StartProgress");
    EXPECT_EQ(progress.calls[1], std::string("SetMainProgressName ") + GetParam().progress_text);
    // The range is the height of the rectangle, 5 - 1 = 4, counted from 0 and not from its top
    // row. Calls 2 and 4 are not compared.
    EXPECT_EQ(progress.calls[3], "SetRange 0 4");
    // Skips the five opening calls. A step is reported before the stop is asked for, so a row is
    // already counted when the user's answer arrives.
    const std::vector<std::string> tail(progress.calls.begin() + 5, progress.calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"StepIt", "IsStopProgress", "StepIt", "IsStopProgress", "EndProgress"}));
}

TEST_P(Frame, StopReturnsAtOnceLeavingLowerRows) {
    // Asks for a stop at the first step, that is after row 1, the first row inside the border.
    RecordingProgress progress(1);
    ScopedHooks hooks(&progress);
    Image src = grid({".....", ".###.", ".#.#.", ".###.", ".#.#.", "....."});
    Image dst = blank(6, 5, RVX_BANDS_BINARY);
    fill(dst, 0, 7);
    EXPECT_EQ(GetParam().kernel(src, 0, dst, 0, 0, nullptr), 0);
    // A stopped kernel returns without EndProgress, and this test fixes that. Code that calls a
    // kernel cannot count on the progress being closed after a 0.
    EXPECT_FALSE(progress.ended());
    EXPECT_EQ(progress.steps, 1);
    // Rows 2 to 4 and columns 1 to 3 are the inner cells below the stopped row. They must still
    // hold the marker.
    for (long y = 2; y < 5; ++y)
        for (long x = 1; x < 4; ++x) EXPECT_EQ(rvGetCell(dst, 0, 0, y, x), 7.0);
    Image expect = blank(6, 5, RVX_BANDS_BINARY);
    reference_binary(GetParam().burr, src, 0, expect, 0, 0, 0, 5, 6);
    // Row 1 can be compared with a complete reference run. Its result depends on rows 0 to 2 of
    // the source and on cells already written, and no later row changes it.
    for (long x = 0; x < 5; ++x) EXPECT_EQ(rvGetCell(dst, 0, 0, 1, x), rvGetCell(expect, 0, 0, 1, x));
}

TEST_P(Frame, CancelAtTheQuestionWritesNothing) {
    RecordingProgress progress;
    ScriptedMessageBox box;
    box.answers = {IDCANCEL};
    ScopedHooks hooks(&progress, &box);
    // The multi-band information is what raises the question. The same cells marked as binary are
    // processed without one.
    Image src = grid(kNoisy, RVX_BANDS_MULTI);
    Image dst = blank(6, 6, RVX_BANDS_BINARY);
    fill(dst, 0, 7);
    EXPECT_EQ(GetParam().kernel(src, 0, dst, 0, 0, nullptr), 0);
    ASSERT_EQ(box.boxes.size(), 1u);
    EXPECT_EQ(box.boxes[0].text,
              "波段信息指示该图像不是二值图.\n\n请选择:\n\n    确认: 该波段确已二值化\n\n    取消: 中止任务");
    EXPECT_EQ(box.boxes[0].type, MB_OKCANCEL | MB_ICONWARNING);
    // The question comes before StartProgress, so a cancel leaves no progress to close. The loop
    // below shows that not even the border had been copied by then.
    EXPECT_TRUE(progress.calls.empty());
    for (double v : cells_of(dst, 0)) EXPECT_EQ(v, 7.0);
}

TEST_P(Frame, OkAtTheQuestionProcessesTheBand) {
    ScriptedMessageBox box;
    box.answers = {IDOK};
    // No progress object is given here. The kernel has to run to its end without one.
    ScopedHooks hooks(nullptr, &box);
    Image src = grid(kNoisy, RVX_BANDS_MULTI);
    Image dst = blank(6, 6, RVX_BANDS_BINARY);
    Image expect = blank(6, 6, RVX_BANDS_BINARY);
    reference_binary(GetParam().burr, src, 0, expect, 0, 0, 0, 6, 6);
    // Still passes 0 for confirmed, so the OK scripted above is the sole reason the band is
    // accepted.
    EXPECT_EQ(GetParam().kernel(src, 0, dst, 0, 0, nullptr), 1);
    EXPECT_EQ(box.boxes.size(), 1u);
    EXPECT_EQ(rows_of(dst), rows_of(expect));
}

TEST_P(Frame, ConfirmedBandAsksNothing) {
    ScriptedMessageBox box;
    // If the kernel did ask, it would get a cancel and return 0, so an unwanted question fails the
    // return value as well as the box count.
    box.default_answer = IDCANCEL;
    ScopedHooks hooks(nullptr, &box);
    Image src = grid(kNoisy, RVX_BANDS_LUT);
    Image dst = blank(6, 6, RVX_BANDS_BINARY);
    // The 1 in the fifth argument says that the caller has already confirmed the band. It
    // overrides band information that would otherwise raise the question.
    EXPECT_EQ(GetParam().kernel(src, 0, dst, 0, 1, nullptr), 1);
    EXPECT_TRUE(box.boxes.empty());
}

TEST_P(Frame, InPlaceMatchesTheReferenceInPlace) {
    const Grid in = {"#.#..##", ".###.#.", "##.#.##", "..###..", "#.#.###", "##..#.#", ".#.##.."};
    Image img = grid(in), expect = grid(in);
    // The reference too gets one image as source and output, so it reads back its own results. Run
    // into a separate image it would use uncleaned NE cells and differ where that matters.
    reference_binary(GetParam().burr, expect, 0, expect, 0, 0, 0, 7, 7);
    EXPECT_EQ(GetParam().kernel(img, 0, img, 0, 1, nullptr), 1);
    EXPECT_EQ(rows_of(img), rows_of(expect));
}

TEST(CleaningInPlace, NorthEastIsTheCleanedCell) {
    // Into another image the cell at (2,1) keeps three set neighbours; in
    // place its NE has already been cleared.
    Image img = grid({".....", "..#..", ".#...", "##..."});
    EXPECT_EQ(_rvCleaning1bitImg(img, 0, img, 0, 1, nullptr), 1);
    // With its NE gone, (2,1) is left with S and SW, two set neighbours, and is removed. Row 3 is
    // border and stays.
    EXPECT_EQ(rows_of(img), (Grid{".....", ".....", ".....", "##..."}));
}

TEST(BurrInPlace, NorthEastIsTheFilledCell) {
    // (1,3) is filled first; in place (2,2) then sees a complete half ring
    // S-SE-E-NE-N, into another image it does not.
    const Grid in = {".####", ".##.#", "...##", "..##.", "....."};
    Image img = grid(in), src = grid(in), dst = blank(5, 5, RVX_BANDS_BINARY);
    // Both forms run on equal input, so the difference in row 2 can come from nothing but the
    // image that NE is read from.
    EXPECT_EQ(_rvCleanBurr1bitImg(src, 0, dst, 0, 1, nullptr), 1);
    EXPECT_EQ(_rvCleanBurr1bitImg(img, 0, img, 0, 1, nullptr), 1);
    // The fill of (1,3) also happens in the separate output. The cell (2,2) misses it there
    // because its NE is taken from the source.
    EXPECT_EQ(rows_of(dst)[1], ".####");
    EXPECT_EQ(rows_of(dst)[2], "...##");
    EXPECT_EQ(rows_of(img)[2], "..###");
}

TEST_P(Frame, FileJobRefusesBandsNotBinaryWithoutAFile) {
    ScriptedMessageBox box;
    ScopedHooks hooks(nullptr, &box);
    const std::string path = temp_path(std::string("refuse_") + GetParam().name);
    // The job is stricter than the kernel: for these kinds of band it returns 0 without putting
    // the question, as the empty box list below confirms.
    for (long info : {1L, 2L, 3L, 4L, 5L}) {
        Image src = grid(kNoisy, info);
        EXPECT_EQ(GetParam().job(src, 0, path.c_str()), 0);
    }
    EXPECT_TRUE(box.boxes.empty());
    EXPECT_FALSE(file_exists(path));
}

TEST_P(Frame, FileJobWritesTheCleanedBandAndTheControlPoints) {
    ScriptedMessageBox box;
    ScopedHooks hooks(nullptr, &box);
    const std::string path = temp_path(std::string("job_") + GetParam().name);
    Image src = grid(kNoisy);
    // One control point is enough to show that the job carries them over, since the cleaning
    // itself deals with cells alone.
    rvAddOneControlPointOfRVX(src, 1, 1, 0, 1.5, 2.5, 100.0, 200.0);
    EXPECT_EQ(GetParam().job(src, 0, path.c_str()), 1);
    ASSERT_EQ(box.boxes.size(), 1u);
    EXPECT_EQ(box.boxes[0].text, "文件保存到：\n\n  " + path);
    EXPECT_EQ(box.boxes[0].type, MB_ICONINFORMATION);

    rvx* raw = nullptr;
    // ASSERT and not EXPECT, because the checks below would otherwise work on a null image.
    ASSERT_EQ(rvOpenRvxFileForReadWrite(path.c_str(), &raw), RVX_OK);
    Image out(raw);
    // The start values differ from the expected ones, so a query that leaves its result untouched
    // fails its check.
    long bands = 0, info = -1, gcps = 0;
    rvGetBands(out, &bands);
    rvGetBandsInfo(out, &info);
    rvGetGCPNumsOfRVX(out, &gcps);
    EXPECT_EQ(bands, 1);
    EXPECT_EQ(info, RVX_BANDS_BINARY);
    EXPECT_EQ(gcps, 1);
    Image expect = blank(6, 6, RVX_BANDS_BINARY);
    reference_binary(GetParam().burr, src, 0, expect, 0, 0, 0, 6, 6);
    EXPECT_EQ(rows_of(out), rows_of(expect));
    std::remove(path.c_str());
}

TEST_P(Frame, StoppedFileJobLeavesNoFile) {
    RecordingProgress progress(1);
    ScriptedMessageBox box;
    ScopedHooks hooks(&progress, &box);
    const std::string path = temp_path(std::string("stop_") + GetParam().name);
    Image src = grid(kNoisy);
    // The stop after the first row makes the kernel return 0. The job then has to report the
    // failure and leave nothing at the path.
    EXPECT_EQ(GetParam().job(src, 0, path.c_str()), 0);
    ASSERT_EQ(box.boxes.size(), 1u);
    EXPECT_EQ(box.boxes[0].text, GetParam().failure_text);
    EXPECT_EQ(box.boxes[0].type, MB_ICONERROR);
    EXPECT_FALSE(file_exists(path));
}

// The lambda builds the test names from Op::name, so a filter can pick out one kernel.
INSTANTIATE_TEST_SUITE_P(Both, Frame, ::testing::ValuesIn(kOps),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the word pass and the cell paths against the reference -----------------

// Cells 255 with probability `density`, then a share `stray` of them
// replaced by values from 1 to 254.
Image random_image(std::mt19937& rng, long lines, long cells, long cell_type, double density, double stray) {
    Image img = blank(lines, cells, RVX_BANDS_BINARY, cell_type);
    std::uniform_real_distribution<double> u(0, 1);
    std::uniform_int_distribution<int> other(1, 254);
    for (long y = 0; y < lines; ++y)
        for (long x = 0; x < cells; ++x) {
            // Each cell draws from the generator twice whatever the outcome, so with one seed the
            // density and stray values do not shift the draws of later cells.
            double v = u(rng) < density ? 255 : 0;
            // Applies to set and clear cells alike. The draw is at least 0, so with stray 0.0 the
            // condition is never true and the image holds 0 and 255 alone.
            if (u(rng) < stray) v = other(rng);
            rvSetCell(img, 0, 0, y, x, v);
        }
    return img;
}

TEST_P(Frame, RandomImagesMatchTheReference) {
    std::mt19937 rng(12345);
    // Widths lie on both sides of 64 and 128, and the two border columns count too: 66 cells leave
    // 64 inner ones and 130 leave 128. Widths 1 and 2 are all border.
    const long widths[] = {1, 2, 3, 4, 63, 64, 65, 66, 67, 127, 128, 129, 130, 200};
    // Cells the rule cleared and cells it set, over all images: the images
    // must take the rule both ways for the comparison to mean anything.
    long cleared = 0, set = 0;
    auto tally = [&](rvx* before, rvx* after) {
        const std::vector<double> a = cells_of(before, 0), b = cells_of(after, 0);
        for (size_t i = 0; i < a.size(); ++i) {
            // A true comparison adds 1. Stray cells that were cleared are counted, because the
            // test is for a value other than 0 before, not for 255.
            cleared += a[i] != 0 && b[i] == 0;
            set += a[i] == 0 && b[i] == 255;
        }
    };
    for (long cells : widths)
        for (long lines : {1L, 2L, 3L, 5L, 9L})
            for (int variant = 0; variant < 6; ++variant) {
                // Odd variants run in place. Pairs of variants share a stray share: none for 0 and
                // 1, 0.002 for 2 and 3, 0.05 for 4 and 5.
                const bool in_place = variant & 1;
                const double stray = variant < 2 ? 0.0 : variant < 4 ? 0.002 : 0.05;
                std::uniform_real_distribution<double> d(0.2, 0.8);
                const double density = d(rng);
                Image src = random_image(rng, lines, cells, 0, density, stray);
                // An in-place run overwrites its source, so the reference needs a copy made before
                // the kernel is called.
                Image twin = blank(lines, cells, RVX_BANDS_BINARY);
                for (long y = 0; y < lines; ++y)
                    for (long x = 0; x < cells; ++x) rvSetCell(twin, 0, 0, y, x, rvGetCell(src, 0, 0, y, x));
                long left = 0, top = 0, right = cells, bottom = lines;
                // Smaller images keep the full rectangle, so random_box gets at least four rows
                // and columns to choose from.
                if (variant >= 4 && cells > 3 && lines > 3) {
                    std::tie(left, top, right, bottom) = random_box(rng, lines, cells);
                }
                CLRect rect(left, top, right, bottom);
                Image dst = blank(lines, cells, RVX_BANDS_BINARY);
                Image expect = blank(lines, cells, RVX_BANDS_BINARY);
                fill(dst, 0, 9);
                fill(expect, 0, 9);
                if (in_place) {
                    reference_binary(GetParam().burr, twin, 0, twin, 0, left, top, right, bottom);
                    ASSERT_EQ(GetParam().kernel(src, 0, src, 0, 1, &rect), 1);
                    ASSERT_EQ(cells_of(src, 0), cells_of(twin, 0)) << cells << "x" << lines << " v" << variant;
                } else {
                    reference_binary(GetParam().burr, src, 0, expect, 0, left, top, right, bottom);
                    ASSERT_EQ(GetParam().kernel(src, 0, dst, 0, 1, &rect), 1);
                    ASSERT_EQ(cells_of(dst, 0), cells_of(expect, 0)) << cells << "x" << lines << " v" << variant;
                    // An in-place run no longer has its source cells to compare with, and outside
                    // a smaller rectangle the output holds the marker. So the tally takes separate
                    // outputs of the whole image alone.
                    if (left == 0 && top == 0 && right == cells && bottom == lines) tally(src, dst);
                }
            }
    EXPECT_GT(cleared, 100);
    EXPECT_GT(set, 100);
}

// Bands of every cell type, into outputs of the same and of other types, go
// through row pointers; values such as 1.9, -3, 300 and 255.5 are truncated
// before the rule sees them (the border is copied as it is), and in place
// the truncated value written is what the next cells read back.
TEST_P(Frame, RandomWideImagesMatchTheReference) {
    std::mt19937 rng(321);
    // Eight of the fifteen entries are plain 0 or 255, which leaves room for the rule to act.
    // After truncation 0.4 and -0.7 are clear, 1.9 is a 1, and 255.5 is 255.
    const double values[] = {0, 0, 0, 0, 255, 255, 255, 255, 1.9, -3, 300, 255.5, 0.4, -0.7, 1};
    std::uniform_int_distribution<int> pick(0, 14);
    for (long src_type : {0L, 1L, 3L, 4L, 5L, 6L})
        for (long dst_type : {0L, 1L, 3L, 4L, 5L, 6L})
            for (long cells : {3L, 4L, 5L, 11L, 17L, 65L, 70L})
                for (int variant = 0; variant < 4; ++variant) {
                    const long lines = 6;
                    const bool in_place = variant & 1;
                    // In place the source is also the output, so there is just one type to test.
                    if (in_place && dst_type != src_type) continue;
                    // Outputs of the source's own type and of types 0, 1 and 4.
                    if (dst_type != src_type && dst_type != 0 && dst_type != 1 && dst_type != 4) continue;
                    Image src = blank(lines, cells, RVX_BANDS_BINARY, src_type);
                    // Has the source's cell type and gets the same values, so whatever the type
                    // does to -3 or 1.9 on storing happens to both images.
                    Image twin = blank(lines, cells, RVX_BANDS_BINARY, src_type);
                    for (long y = 0; y < lines; ++y)
                        for (long x = 0; x < cells; ++x) {
                            const double v = values[pick(rng)];
                            rvSetCell(src, 0, 0, y, x, v);
                            rvSetCell(twin, 0, 0, y, x, v);
                        }
                    long left = 0, top = 0, right = cells, bottom = lines;
                    if (variant >= 2) {
                        // A rectangle that touches the right edge and no other. With three columns
                        // it is two wide and all border; with more, rows 2 and 3 go through the
                        // rule.
                        left = 1;
                        top = 1;
                        right = cells;
                        bottom = lines - 1;
                    }
                    CLRect rect(left, top, right, bottom);
                    Image dst = blank(lines, cells, RVX_BANDS_BINARY, dst_type);
                    Image expect = blank(lines, cells, RVX_BANDS_BINARY, dst_type);
                    fill(dst, 0, 9);
                    fill(expect, 0, 9);
                    // In place, the source is handed over a second time as the output, and the
                    // twin plays both parts for the reference.
                    rvx* out = in_place ? src.get() : dst.get();
                    rvx* want = in_place ? twin.get() : expect.get();
                    reference_binary(GetParam().burr, in_place ? twin.get() : src.get(), 0, want, 0, left, top, right,
                                     bottom);
                    ASSERT_EQ(GetParam().kernel(src, 0, out, 0, 1, &rect), 1);
                    ASSERT_EQ(cells_of(out, 0), cells_of(want, 0))
                        << src_type << "->" << dst_type << " " << cells << " v" << variant;
                }
}

TEST_P(Frame, BigRandomImagesMatchTheReference) {
    std::mt19937 rng(777);
    for (int round = 0; round < 6; ++round) {
        const long cells = 300 + round * 37, lines = 120;
        // Blobs rather than noise, so that rows of both kinds and long runs
        // of carries occur.
        Image src = blank(lines, cells, RVX_BANDS_BINARY);
        std::uniform_int_distribution<int> coin(0, 99);
        for (long y = 0; y < lines; ++y)
            for (long x = 0; x < cells; ++x) {
                // Blocks seven cells wide and five high, one in three of them inked, with about 8
                // cells in 100 flipped by the inequality. The round shifts the pattern.
                const bool ink = ((x / 7 + y / 5 + round) % 3 == 0) != (coin(rng) < 8);
                double v = ink ? 255 : 0;
                // The last three rounds put values from 1 to 100 into about one cell in a hundred;
                // the first three hold 0 and 255 alone.
                if (round >= 3 && coin(rng) == 0) v = 1 + coin(rng);
                rvSetCell(src, 0, 0, y, x, v);
            }
        Image dst = blank(lines, cells, RVX_BANDS_BINARY);
        Image expect = blank(lines, cells, RVX_BANDS_BINARY);
        reference_binary(GetParam().burr, src, 0, expect, 0, 0, 0, cells, lines);
        ASSERT_EQ(GetParam().kernel(src, 0, dst, 0, 1, nullptr), 1);
        ASSERT_EQ(cells_of(dst, 0), cells_of(expect, 0)) << round;
    }
}

TEST_P(Frame, OtherBandOfTheSameImage) {
    std::mt19937 rng(6);
    Image img = blank(7, 66, RVX_BANDS_BINARY, 0, 2);
    Image src = random_image(rng, 7, 66, 0, 0.5, 0.0);
    for (long y = 0; y < 7; ++y)
        for (long x = 0; x < 66; ++x) rvSetCell(img, 0, 1, y, x, rvGetCell(src, 0, 0, y, x));
    Image expect = blank(7, 66, RVX_BANDS_BINARY);
    reference_binary(GetParam().burr, src, 0, expect, 0, 0, 0, 66, 7);
    // Source and output are one image but different bands, which does not count as in place. The
    // reference uses two images, so a kernel that compared the images alone, and then read NE from
    // the output, could differ from it.
    ASSERT_EQ(GetParam().kernel(img, 1, img, 0, 1, nullptr), 1);
    EXPECT_EQ(cells_of(img, 0), cells_of(expect, 0));
    EXPECT_EQ(cells_of(img, 1), cells_of(src, 0));
}

// Every vector width of the word pass this machine runs, through the limit.
TEST(WordPass, EachVectorWidthMatchesTheReference) {
    RecordingProgress progress;
    ScopedHooks hooks(&progress);
    std::mt19937 rng(4242);
    for (rvprep::cpu::Width width : rvprep::cpu::kWidths)
        for (bool burr : {false, true})
            for (long cells : {3L, 4L, 31L, 32L, 33L, 63L, 64L, 65L, 66L, 67L, 97L, 130L, 131L})
                for (int variant = 0; variant < 4; ++variant) {
                    const long lines = 6;
                    const bool in_place = variant & 1;
                    Image src = random_image(rng, lines, cells, 0, 0.55, variant >= 2 ? 0.03 : 0.0);
                    Image twin = blank(lines, cells, RVX_BANDS_BINARY);
                    for (long y = 0; y < lines; ++y)
                        for (long x = 0; x < cells; ++x) rvSetCell(twin, 0, 0, y, x, rvGetCell(src, 0, 0, y, x));
                    Image dst = blank(lines, cells, RVX_BANDS_BINARY), expect = blank(lines, cells, RVX_BANDS_BINARY);
                    const auto& rule = burr ? rvprep::binary::burr_rule() : rvprep::binary::clean_rule();
                    rvx* out = in_place ? src.get() : dst.get();
                    rvx* want = in_place ? twin.get() : expect.get();
                    // The twin is the source in both cases, as it equals src at this point. In
                    // place it is the output too, so the reference must not run twice on it.
                    reference_binary(burr, twin, 0, want, 0, 0, 0, cells, lines);
                    const CLRect whole(0, 0, cells, lines);
                    // word_pass is called without the kernel around it, so the test copies the
                    // border itself. It has to come first: the rule takes N and W from the output,
                    // and for the first inner row and column those are border cells.
                    rvprep::copy_rect_border(src, 0, out, 0, whole);
                    // Has to be in force while word_pass runs, because the pass takes no width
                    // argument.
                    rvprep::cpu::ScopedLimit limit(width);
                    ASSERT_EQ(rvprep::binary::word_pass(rule, src, 0, out, 0, whole), 1);
                    ASSERT_EQ(cells_of(out, 0), cells_of(want, 0))
                        << static_cast<int>(width) << " burr " << burr << " " << cells << " v" << variant;
                }
}

}  // namespace
