// Colour-table image cleaning: the rule on small inline grids, both output
// forms, rectangles, progress and stop, indices outside the table, the
// file-level job, and the vector pass against a plain reference loop.
#include "cleaning/colour_rows.h"
#include "cleaning_fixtures.h"
#include "cpu.h"
#include "test_doubles.h"

using namespace cleaning_test;
using rvprep::testing::RecordingProgress;
using rvprep::testing::ScopedHooks;
using rvprep::testing::ScriptedMessageBox;
using Grid = std::vector<std::string>;

namespace {

Image lut_grid(const Grid& rows, long cell_type = 0) { return grid(rows, RVX_BANDS_LUT, cell_type); }

// Shows indices as digits, so that a result can be compared with the text grids the sources are
// built from.
Grid digits_of(rvx* img, long band = 0) { return rows_of(img, band, Legend::digits); }

// A table where entry i is (i, 255 - i, 3 i mod 256).
void set_table(rvx* img) {
    unsigned char *r, *g, *b;
    rvGetColorLut(img, &r, &g, &b);
    long n = 0, type = 0;
    rvGetCellType(img, &type);
    // The number of entries depends on the cell type, for example 256 for 8-bit cells and 65,536
    // for 16-bit ones. Writing a fixed 256 would leave a larger table partly unset.
    rvComputeColorLutNums(type, RVX_BANDS_LUT, &n);
    for (long i = 0; i < n; ++i) {
        // Beyond 255 the casts wrap: entry 300 becomes (44, 211, 132). The three colours then
        // repeat every 256 entries.
        r[i] = static_cast<unsigned char>(i);
        g[i] = static_cast<unsigned char>(255 - i);
        b[i] = static_cast<unsigned char>(3 * i);
    }
}

// One test per RuleCase, with a separate output. Unlike the binary rule, this one then takes all
// eight neighbours from the source.
class ColourRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(ColourRule, GivesTheExpectedGrid) {
    ScopedHooks hooks;
    Image src = lut_grid(GetParam().in);
    Image dst = blank(static_cast<long>(GetParam().in.size()), static_cast<long>(GetParam().in[0].size()), RVX_BANDS_LUT);
    // A null band list and a null rectangle stand for the default bands and the whole image.
    EXPECT_EQ(_rvCleaning8bitsImg(src, 0, dst, nullptr, nullptr), 1);
    EXPECT_EQ(digits_of(dst), GetParam().out);
}

// A cell keeps its index when at least four neighbours share it; otherwise it takes the most
// frequent neighbour index, the lowest on a tie. With 555/553/333 both 5 and 3 occur four times,
// and 5 stays because it is the cell's own. The two-cell-wide line proves that the source is read:
// (4,3) has five 1s there, but with (3,2) and (4,2) already cleaned it would see three and be
// lost.
INSTANTIATE_TEST_SUITE_P(
    Cases, ColourRule,
    ::testing::Values(
        RuleCase{"isolated_cell", {"222", "252", "222"}, {"222", "222", "222"}},
        RuleCase{"own_index_four_times_kept", {"555", "553", "333"}, {"555", "553", "333"}},
        RuleCase{"own_three_times_lower_tie_wins", {"555", "157", "117"}, {"555", "117", "117"}},
        RuleCase{"own_three_times_own_is_lowest_tie", {"555", "759", "779"}, {"555", "759", "779"}},
        RuleCase{"tie_between_7_and_2", {"777", "752", "222"}, {"777", "722", "222"}},
        RuleCase{"horizontal_line", {"0000000", "0000000", "3333333", "0000000", "0000000"},
                 {"0000000", "0000000", "3000003", "0000000", "0000000"}},
        RuleCase{"vertical_line", {"00600", "00600", "00600", "00600", "00600", "00600"},
                 {"00600", "00000", "00000", "00000", "00000", "00600"}},
        RuleCase{"two_cell_wide_line_loses_its_ends",
                 {"000000000", "000000000", "000000000", "001111100", "001111100", "000000000", "000000000",
                  "000000000"},
                 {"000000000", "000000000", "000000000", "000111000", "000111000", "000000000", "000000000",
                  "000000000"}},
        RuleCase{"border_untouched", {"19283", "40004", "50005", "60006", "71829"},
                 {"19283", "40004", "50005", "60006", "71829"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Many different indices close together, so few cells have four equal neighbours and the count and
// its ties get used. The rectangles below are written for its six rows and columns.
const Grid kMixed = {"112233", "141213", "222333", "314159", "265358", "979323"};

TEST(ColourCleaning, RectanglesWriteOnlyTheirCells) {
    ScopedHooks hooks;
    struct Shape {
        long left, top, right, bottom;
    };
    // Exclusive right and bottom, as for the binary kernels. (6,6,6,6) is empty and lies just past
    // the last cell, where reading or writing its left column would leave the image.
    const Shape shapes[] = {{1, 1, 1, 5}, {1, 1, 5, 1}, {6, 6, 6, 6}, {2, 1, 3, 5}, {1, 2, 5, 3},
                            {1, 1, 3, 5}, {1, 1, 5, 3}, {1, 1, 4, 4}, {0, 0, 6, 6}};
    // The reference wants its bands spelled out. The kernel gets null instead, and the two must
    // agree.
    const long list[3] = {0, 1, 2};
    for (const Shape& s : shapes) {
        Image src = lut_grid(kMixed);
        Image dst = blank(6, 6, RVX_BANDS_LUT), expect = blank(6, 6, RVX_BANDS_LUT);
        // No cell of kMixed is 8, so an 8 in the result marks a cell that was not written.
        fill(dst, 0, 8);
        fill(expect, 0, 8);
        reference_colour(src, 0, expect, list, s.left, s.top, s.right, s.bottom);
        CLRect rect(s.left, s.top, s.right, s.bottom);
        EXPECT_EQ(_rvCleaning8bitsImg(src, 0, dst, nullptr, &rect), 1);
        EXPECT_EQ(digits_of(dst), digits_of(expect)) << s.left << "," << s.top << "," << s.right << "," << s.bottom;
        // In rectangles of one or two rows or columns there is no inner cell, so the source must
        // come through unchanged. For empty rectangles the loops do not run.
        if (rect.Width() <= 2 || rect.Height() <= 2) {
            for (long y = s.top; y < s.bottom; ++y)
                for (long x = s.left; x < s.right; ++x) EXPECT_EQ(rvGetCell(dst, 0, 0, y, x), rvGetCell(src, 0, 0, y, x));
        }
    }
}

// Read literally, the border steps would write column `left` of a rectangle
// that has no columns, and row `top` of one that has no rows.
TEST(ColourCleaning, ZeroWidthOrHeightRectangleWritesNothing) {
    ScopedHooks hooks;
    for (CLRect rect : {CLRect(2, 1, 2, 5), CLRect(1, 3, 5, 3), CLRect(0, 0, 0, 0)}) {
        Image src = lut_grid(kMixed);
        // Colour-table and RGB output are both tried, each on three bands, so a stray write to any
        // of the bands shows up.
        for (long info : {RVX_BANDS_LUT, RVX_BANDS_RGB}) {
            Image dst = blank(6, 6, info, 0, 3);
            for (long b = 0; b < 3; ++b) fill(dst, b, 8);
            EXPECT_EQ(_rvCleaning8bitsImg(src, 0, dst, nullptr, &rect), 1);
            for (long b = 0; b < 3; ++b)
                for (double v : cells_of(dst, b)) EXPECT_EQ(v, 8.0);
        }
    }
}

TEST(ColourCleaning, RectangleReachingOutsideWorksOnThePartInside) {
    ScopedHooks hooks;
    Image src = lut_grid(kMixed);
    Image dst = blank(6, 6, RVX_BANDS_LUT), expect = blank(6, 6, RVX_BANDS_LUT);
    fill(dst, 0, 8);
    fill(expect, 0, 8);
    const long list[3] = {0, 1, 2};
    // What remains of (-2,1,4,99) inside the image: left becomes 0 and bottom becomes 6.
    reference_colour(src, 0, expect, list, 0, 1, 4, 6);
    CLRect rect(-2, 1, 4, 99);
    EXPECT_EQ(_rvCleaning8bitsImg(src, 0, dst, nullptr, &rect), 1);
    EXPECT_EQ(digits_of(dst), digits_of(expect));
}

TEST(ColourCleaning, ProgressOverTheRectanglesLines) {
    RecordingProgress progress;
    ScopedHooks hooks(&progress);
    Image src = lut_grid(kMixed);
    Image dst = blank(6, 6, RVX_BANDS_LUT);
    CLRect rect(0, 1, 6, 5);
    ASSERT_EQ(_rvCleaning8bitsImg(src, 0, dst, nullptr, &rect), 1);
    ASSERT_GE(progress.calls.size(), 5u);
    EXPECT_EQ(progress.calls[0], "StartProgress");
    EXPECT_EQ(progress.calls[1], "SetMainProgressName 彩色图像净化");
    // Here the range is given in row numbers of the image, top 1 to bottom 5. The binary kernels
    // report the same rectangle as 0 to 4.
    EXPECT_EQ(progress.calls[3], "SetRange 1 5");
    const std::vector<std::string> tail(progress.calls.begin() + 5, progress.calls.end());
    // Rows 2 and 3 are the inner rows of the rectangle, and each one gives a step followed by a
    // question whether to stop.
    EXPECT_EQ(tail, (std::vector<std::string>{"StepIt", "IsStopProgress", "StepIt", "IsStopProgress", "EndProgress"}));
}

TEST(ColourCleaning, StopReturnsAtOnceLeavingLowerRows) {
    // The stop comes at the first step, when row 1 has been cleaned.
    RecordingProgress progress(1);
    ScopedHooks hooks(&progress);
    Image src = lut_grid(kMixed);
    Image dst = blank(6, 6, RVX_BANDS_LUT), expect = blank(6, 6, RVX_BANDS_LUT);
    fill(dst, 0, 8);
    const long list[3] = {0, 1, 2};
    // A complete run serves as the expectation even though the kernel stops early: with a separate
    // output, what is written to one row does not depend on the others.
    reference_colour(src, 0, expect, list, 0, 0, 6, 6);
    EXPECT_EQ(_rvCleaning8bitsImg(src, 0, dst, nullptr, nullptr), 0);
    EXPECT_FALSE(progress.ended());
    const Grid got = digits_of(dst), want = digits_of(expect);
    EXPECT_EQ(got[0], want[0]);
    EXPECT_EQ(got[1], want[1]);
    // Columns 0 and 5 are already right in rows that were not reached, and so is row 5 below. The
    // whole border is therefore copied before the first inner row is cleaned.
    for (long y : {2, 3, 4}) EXPECT_EQ(got[y], want[y].substr(0, 1) + "8888" + want[y].substr(5));
    EXPECT_EQ(got[5], want[5]);
}

TEST(ColourCleaning, SourceNotColourTableIsRefused) {
    RecordingProgress progress;
    ScopedHooks hooks(&progress);
    // Colour-table information is the one kind missing from this list. The others are turned down
    // before the progress starts and before a cell is written.
    for (long info : {0L, 1L, 2L, 3L, 5L}) {
        Image src = grid(kMixed, info);
        Image dst = blank(6, 6, RVX_BANDS_LUT);
        fill(dst, 0, 8);
        EXPECT_EQ(_rvCleaning8bitsImg(src, 0, dst, nullptr, nullptr), 0);
        for (double v : cells_of(dst, 0)) EXPECT_EQ(v, 8.0);
    }
    EXPECT_TRUE(progress.calls.empty());
}

TEST(ColourCleaning, ColourTableOutputGetsTheSourcesTable) {
    ScopedHooks hooks;
    Image src = lut_grid(kMixed);
    set_table(src);
    Image dst = blank(6, 6, RVX_BANDS_LUT, 0, 2);
    const long list[3] = {1, 7, 9};  // only the first entry counts here
    // The parameter is not const, hence the cast. The output has two bands, so using entry 7 or 9
    // of the list would address a band that does not exist.
    EXPECT_EQ(_rvCleaning8bitsImg(src, 0, dst, const_cast<long*>(list), nullptr), 1);
    unsigned char *r, *g, *b, *sr, *sg, *sb;
    rvGetColorLut(dst, &r, &g, &b);
    rvGetColorLut(src, &sr, &sg, &sb);
    EXPECT_EQ(std::vector<unsigned char>(r, r + 256), std::vector<unsigned char>(sr, sr + 256));
    EXPECT_EQ(std::vector<unsigned char>(g, g + 256), std::vector<unsigned char>(sg, sg + 256));
    EXPECT_EQ(std::vector<unsigned char>(b, b + 256), std::vector<unsigned char>(sb, sb + 256));
    Image expect = blank(6, 6, RVX_BANDS_LUT);
    const long first_bands[3] = {0, 1, 2};
    reference_colour(src, 0, expect, first_bands, 0, 0, 6, 6);
    // The cleaned indices go to band 1, as list[0] says. The reference writes the same result to
    // band 0 of its own image, which is why the two band numbers differ.
    EXPECT_EQ(digits_of(dst, 1), digits_of(expect));
    // Band 0 was not asked for and must keep the zeros of a new image.
    for (double v : cells_of(dst, 0)) EXPECT_EQ(v, 0.0);
}

TEST(ColourCleaning, RgbOutputGetsTheTablesColours) {
    ScopedHooks hooks;
    Image src = lut_grid(kMixed);
    set_table(src);
    Image index = blank(6, 6, RVX_BANDS_LUT);
    // The indices the RGB cells must stand for come from the kernel's colour-table form, which
    // other tests here check against the reference.
    EXPECT_EQ(_rvCleaning8bitsImg(src, 0, index, nullptr, nullptr), 1);
    for (long cell_type : {0L, 2L}) {
        Image rgb = blank(6, 6, RVX_BANDS_RGB, cell_type, 3);
        // The list gives the bands for red, green and blue in that order: red goes to band 2,
        // green to band 0 and blue to band 1. A mixed order shows up a kernel that ignores it.
        long list[3] = {2, 0, 1};
        EXPECT_EQ(_rvCleaning8bitsImg(src, 0, rgb, list, nullptr), 1);
        for (long y = 0; y < 6; ++y)
            for (long x = 0; x < 6; ++x) {
                const double i = rvGetCell(index, 0, 0, y, x);
                EXPECT_EQ(rvGetCell(rgb, 0, 2, y, x), i);
                EXPECT_EQ(rvGetCell(rgb, 0, 0, y, x), 255 - i);
                // The cells of kMixed are at most 9, so 3 * i is at most 27 and the table's wrap
                // at 256 plays no part.
                EXPECT_EQ(rvGetCell(rgb, 0, 1, y, x), 3 * i);
            }
    }
}

TEST(ColourCleaning, IndicesOutsideTheTableAreNeverCounted) {
    ScopedHooks hooks;
    // A 16-bit source into an 8-bit colour-table output: 256 entries, so 300
    // lies outside and -4 too.
    struct Case {
        std::vector<double> cells;  // 3 x 3, row by row
        // Expected centre for the 8-bit output alone. The 16-bit result may differ and comes from
        // the reference: in the first case eight neighbours of 300 then count, and the centre
        // becomes 300 and not 2.
        double centre;
    };
    const Case cases[] = {
        {{300, 300, 300, 300, 2, 300, 300, 300, 300}, 2},    // no neighbour counted: keeps its own
        {{2, 2, 2, 7, 300, 7, 300, 300, 300}, 2},             // own outside: most frequent counted
        {{300, 300, 300, 300, 300, 6, 6, 6, 300}, 6},         // five 300s do not outvote three 6s
        {{-4, -4, -4, -4, -4, 6, 6, 6, -4}, 6},
    };
    for (const Case& c : cases) {
        Image src = blank(3, 3, RVX_BANDS_LUT, 1);
        // Unrolls the list of nine into row i / 3 and column i % 3; the rule decides the centre, i
        // = 4, and nothing else.
        for (long i = 0; i < 9; ++i) rvSetCell(src, 0, 0, i / 3, i % 3, c.cells[static_cast<size_t>(i)]);
        Image dst = blank(3, 3, RVX_BANDS_LUT, 1);
        EXPECT_EQ(_rvCleaning8bitsImg(src, 0, dst, nullptr, nullptr), 1);
        Image small = blank(3, 3, RVX_BANDS_LUT, 0);
        EXPECT_EQ(_rvCleaning8bitsImg(src, 0, small, nullptr, nullptr), 1);
        // 16-bit output: 65,536 entries, every value here but -4 counts.
        const long list[3] = {0, 1, 2};
        Image expect = blank(3, 3, RVX_BANDS_LUT, 1);
        reference_colour(src, 0, expect, list, 0, 0, 3, 3);
        EXPECT_EQ(rvGetCell(dst, 0, 0, 1, 1), rvGetCell(expect, 0, 0, 1, 1));
        EXPECT_EQ(rvGetCell(small, 0, 0, 1, 1), c.centre);
    }
    // An index outside the source's table has no colour: black.
    Image src = blank(3, 3, RVX_BANDS_LUT, 1);
    fill(src, 0, -4);
    Image rgb = blank(3, 3, RVX_BANDS_RGB, 0, 3);
    // Gives band 0 a value other than black, so the zeros expected there must really have been
    // written. Border cells are checked as well as the centre.
    fill(rgb, 0, 9);
    EXPECT_EQ(_rvCleaning8bitsImg(src, 0, rgb, nullptr, nullptr), 1);
    for (long b = 0; b < 3; ++b)
        for (double v : cells_of(rgb, b)) EXPECT_EQ(v, 0.0);
}

TEST(ColourCleaning, FileJobRefusesWithoutAFile) {
    ScriptedMessageBox box;
    ScopedHooks hooks(nullptr, &box);
    const std::string path = temp_path("colour_refuse");
    for (long info : {0L, 1L, 2L, 3L, 5L}) {
        // Each of these calls must return 0 and leave no file, and must not show an error box: a
        // refusal is not reported the way a stopped run is.
        Image src = grid(kMixed, info);
        EXPECT_EQ(_rvCleaning8bitsImg(path.c_str(), src, 0), 0);
    }
    EXPECT_TRUE(box.boxes.empty());
    EXPECT_FALSE(file_exists(path));
}

TEST(ColourCleaning, FileJobWritesIndicesTableAndControlPoints) {
    ScriptedMessageBox box;
    ScopedHooks hooks(nullptr, &box);
    const std::string path = temp_path("colour_job");
    Image src = lut_grid(kMixed);
    set_table(src);
    // Two points with different values, so that a job that copied just the first would be found by
    // the count.
    rvAddOneControlPointOfRVX(src, 1, 1, 0, 1, 2, 3, 4);
    rvAddOneControlPointOfRVX(src, 2, 0, 0, 5, 6, 7, 8);
    EXPECT_EQ(_rvCleaning8bitsImg(path.c_str(), src, 0), 1);
    ASSERT_EQ(box.boxes.size(), 1u);
    EXPECT_EQ(box.boxes[0].text, "文件保存到：\n\n  " + path);
    EXPECT_EQ(box.boxes[0].type, MB_ICONINFORMATION);
    rvx* raw = nullptr;
    // Reads the result back from disk, so the checks cover what was saved and not what the job
    // held in memory.
    ASSERT_EQ(rvOpenRvxFileForReadWrite(path.c_str(), &raw), RVX_OK);
    Image out(raw);
    long info = -1, gcps = 0;
    rvGetBandsInfo(out, &info);
    rvGetGCPNumsOfRVX(out, &gcps);
    EXPECT_EQ(info, RVX_BANDS_LUT);
    EXPECT_EQ(gcps, 2);
    unsigned char *r, *g, *b;
    rvGetColorLut(out, &r, &g, &b);
    // Entry 10 of the green table is 255 - 10 = 245. A file left with a default table would be
    // unlikely to hold that value.
    EXPECT_EQ(g[10], 245);
    Image expect = blank(6, 6, RVX_BANDS_LUT);
    const long list[3] = {0, 1, 2};
    reference_colour(src, 0, expect, list, 0, 0, 6, 6);
    EXPECT_EQ(digits_of(out), digits_of(expect));
    std::remove(path.c_str());
}

TEST(ColourCleaning, StoppedFileJobLeavesNoFile) {
    // A stop at the first step turns the job into a failure: it returns 0, shows the error box and
    // must not leave the partly written file.
    RecordingProgress progress(1);
    ScriptedMessageBox box;
    ScopedHooks hooks(&progress, &box);
    const std::string path = temp_path("colour_stop");
    Image src = lut_grid(kMixed);
    EXPECT_EQ(_rvCleaning8bitsImg(path.c_str(), src, 0), 0);
    ASSERT_EQ(box.boxes.size(), 1u);
    EXPECT_EQ(box.boxes[0].text, "彩色图像净化失败!\n\n用户中断或写文件错误!");
    EXPECT_EQ(box.boxes[0].type, MB_ICONERROR);
    EXPECT_FALSE(file_exists(path));
}

// --- the vector pass against the reference ----------------------------------

// Blobs of a few indices with noise: most cells keep their index, some are
// decided by the count.
Image random_lut(std::mt19937& rng, long lines, long cells, int colours, int noise_percent, long bands = 1) {
    Image img = blank(lines, cells, RVX_BANDS_LUT, 0, bands);
    set_table(img);
    std::uniform_int_distribution<int> pct(0, 99), colour(0, colours - 1);
    // Moves the pattern by a random number of colours, so that images of one size do not start
    // with the same index.
    const int shift = colour(rng);
    for (long y = 0; y < lines; ++y)
        for (long x = 0; x < cells; ++x) {
            // Blocks five cells wide and three high. Inside a block the neighbours agree and a
            // cell keeps its index; at the edges and where noise falls the count decides.
            int v = ((x / 5 + y / 3 + shift) % colours);
            if (pct(rng) < noise_percent) v = colour(rng);
            // Index 0 is replaced by 255, so with two colours the image holds 1 and 255. The
            // highest byte value then takes part in the ties, where code that compared bytes as
            // signed would take it for the lowest.
            rvSetCell(img, 0, 0, y, x, v == 0 ? 255 : v);  // 255 included
        }
    return img;
}

TEST(ColourCleaning, RandomImagesMatchTheReference) {
    ScopedHooks hooks;
    std::mt19937 rng(2024);
    // Cells the rule gave another index: the images must take it for the
    // comparison to mean anything.
    long changed = 0;
    // The rule works on two columns fewer than the width: 34 cells leave 32 and 66 leave 64, with
    // widths on both sides of each. Widths 1 and 2 are border alone.
    for (long cells : {1L, 2L, 3L, 4L, 31L, 32L, 33L, 34L, 63L, 64L, 65L, 66L, 100L})
        for (long lines : {1L, 2L, 3L, 4L, 7L})
            for (int variant = 0; variant < 5; ++variant) {
                // The number of colours goes from 2 to 6 and the noise from 0 to 48 percent, so
                // variant 0 has clean blocks and variant 4 is nearly half noise.
                Image src = random_lut(rng, lines, cells, 2 + variant, variant * 12);
                long left = 0, top = 0, right = cells, bottom = lines;
                if (variant >= 3 && cells > 3 && lines > 3) {
                    std::tie(left, top, right, bottom) = random_box(rng, lines, cells);
                }
                CLRect rect(left, top, right, bottom);
                const long list[3] = {0, 1, 2};
                struct Out {
                    long info, type, bands;
                };
                // One source goes to four outputs: indices and colours, each into 8-bit cells and
                // into another cell type.
                for (const Out& o : {Out{RVX_BANDS_LUT, 0, 1}, Out{RVX_BANDS_LUT, 3, 1}, Out{RVX_BANDS_RGB, 0, 3},
                                     Out{RVX_BANDS_RGB, 2, 3}}) {
                    Image dst = blank(lines, cells, o.info, o.type, o.bands);
                    Image expect = blank(lines, cells, o.info, o.type, o.bands);
                    for (long b = 0; b < o.bands; ++b) {
                        // With at most six colours the sources hold indices 1 to 5 and 255. So 7
                        // cannot be a result, and it marks cells outside the rectangle.
                        fill(dst, b, 7);
                        fill(expect, b, 7);
                    }
                    reference_colour(src, 0, expect, list, left, top, right, bottom);
                    ASSERT_EQ(_rvCleaning8bitsImg(src, 0, dst, nullptr, &rect), 1);
                    for (long b = 0; b < o.bands; ++b)
                        ASSERT_EQ(cells_of(dst, b), cells_of(expect, b))
                            << cells << "x" << lines << " v" << variant << " type " << o.type << " band " << b;
                    if (o.info == RVX_BANDS_LUT && o.type == 0) {
                        const std::vector<double> before = cells_of(src, 0), after = cells_of(dst, 0);
                        // Leaves out the marker, or cells that were never processed would be
                        // counted as changed by the rule.
                        for (size_t i = 0; i < before.size(); ++i) changed += after[i] != 7 && after[i] != before[i];
                    }
                }
            }
    EXPECT_GT(changed, 100);
}

TEST(ColourCleaning, RandomWideImagesMatchTheReference) {
    ScopedHooks hooks;
    std::mt19937 rng(55);
    // Repeated entries make 2, 7 and 300 frequent enough to win a count. For 8-bit output -1, 300,
    // 1000 and 70000 lie outside the 256 entries, and 3.5 and 3.9 have a fraction that the index
    // must lose.
    const double values[] = {2, 2, 2, 7, 7, 300, 300, 3.5, -1, 70000, 1000, 3.9};
    std::uniform_int_distribution<int> pick(0, 11), pct(0, 99);
    const long list[3] = {0, 1, 2};
    for (long src_type : {3L, 4L, 5L, 6L})
        for (long cells : {3L, 4L, 5L, 17L, 40L})
            for (int variant = 0; variant < 3; ++variant) {
                const long lines = 7;
                Image src = blank(lines, cells, RVX_BANDS_LUT, src_type);
                set_table(src);
                double run = values[pick(rng)];
                for (long y = 0; y < lines; ++y)
                    for (long x = 0; x < cells; ++x) {
                        // A value runs on until a draw below 35 picks again, and it carries over
                        // from one row to the next. Independent cells would seldom give a
                        // neighbourhood with four equal values.
                        if (pct(rng) < 35) run = values[pick(rng)];
                        rvSetCell(src, 0, 0, y, x, run);
                    }
                const CLRect rect = variant == 2 ? CLRect(1, 1, cells, lines - 1) : CLRect(0, 0, cells, lines);
                struct Out {
                    long info, type, bands;
                };
                for (const Out& o : {Out{RVX_BANDS_LUT, 0, 1}, Out{RVX_BANDS_LUT, 3, 1}, Out{RVX_BANDS_LUT, 6, 1},
                                     Out{RVX_BANDS_RGB, 0, 3}}) {
                    Image dst = blank(lines, cells, o.info, o.type, o.bands);
                    Image expect = blank(lines, cells, o.info, o.type, o.bands);
                    reference_colour(src, 0, expect, list, rect.left, rect.top, rect.right, rect.bottom);
                    // The kernel takes a pointer to a rectangle that is not const, so each call
                    // gets a fresh copy and rect stays the same for all outputs.
                    CLRect r = rect;
                    ASSERT_EQ(_rvCleaning8bitsImg(src, 0, dst, nullptr, &r), 1);
                    for (long b = 0; b < o.bands; ++b)
                        ASSERT_EQ(cells_of(dst, b), cells_of(expect, b))
                            << src_type << "->" << o.type << " " << cells << " v" << variant << " band " << b;
                }
            }
}

TEST(ColourCleaning, InPlaceReadsWhatWasWritten) {
    ScopedHooks hooks;
    std::mt19937 rng(31);
    for (long cells : {3L, 33L, 65L}) {
        Image img = random_lut(rng, 9, cells, 3, 30);
        // Copied before the kernel overwrites img. The twin needs no colour table, because the
        // cells alone are compared.
        Image twin = blank(9, cells, RVX_BANDS_LUT);
        for (long y = 0; y < 9; ++y)
            for (long x = 0; x < cells; ++x) rvSetCell(twin, 0, 0, y, x, rvGetCell(img, 0, 0, y, x));
        const long list[3] = {0, 1, 2};
        // The reference works in place as well. Cells above and to the left have been replaced by
        // then, so the result can differ from a run into a second image.
        reference_colour(twin, 0, twin, list, 0, 0, cells, 9);
        ASSERT_EQ(_rvCleaning8bitsImg(img, 0, img, nullptr, nullptr), 1);
        EXPECT_EQ(cells_of(img, 0), cells_of(twin, 0)) << cells;
    }
}

// Every vector width of the row rule on raw rows, against a table of 256
// counters scanned from index 0.
TEST(ColourRows, EachVectorWidthMatchesTheCounterTable) {
    std::mt19937 rng(77);
    for (rvprep::cpu::Width width : rvprep::cpu::kWidths) {
        rvprep::cpu::ScopedLimit limit(width);
        // Fetched while the limit is in force. byte_row_for takes no width, so calling it before
        // the limit was set could give the row function of another width.
        const auto row_rule = rvprep::colour_cleaning::byte_row_for();
        for (long cells : {3L, 4L, 33L, 34L, 35L, 66L, 67L, 100L, 257L})
            for (int colours : {2, 3, 5, 256}) {
                std::uniform_int_distribution<int> pick(0, colours - 1), pct(0, 99);
                std::vector<uint8_t> rows[3];
                for (auto& row : rows) {
                    row.resize(static_cast<size_t>(cells));
                    int run = pick(rng);
                    for (auto& v : row) {
                        if (pct(rng) < 30) run = pick(rng);
                        // With two colours the rows hold 0 and 255, the two ends of the byte
                        // range; with 256 colours each byte value can occur.
                        v = static_cast<uint8_t>(colours == 2 ? run * 255 : run);
                    }
                }
                // The row function writes its first result, for column 1, to got[0]. The output is
                // therefore two shorter than the row, and column x is found at x - 1.
                std::vector<uint8_t> got(static_cast<size_t>(cells - 2), 0);
                row_rule(rows[0].data(), rows[1].data(), rows[2].data(), 1, cells - 1, got.data());
                for (long x = 1; x < cells - 1; ++x) {
                    uint32_t count[256] = {};
                    const uint8_t nb[8] = {rows[0][x + 1], rows[0][x],     rows[0][x - 1], rows[1][x - 1],
                                           rows[1][x + 1], rows[2][x - 1], rows[2][x],     rows[2][x + 1]};
                    for (uint8_t v : nb) ++count[v];
                    int want = rows[1][x];
                    // The cell's own index is kept from four neighbours upwards, before any scan.
                    // Without this test a lower index that also occurs four times would win.
                    if (count[want] < 4) {
                        uint32_t best = 0;
                        for (int i = 0; i < 256; ++i)
                            if (count[i] > best) {
                                best = count[i];
                                want = i;
                            }
                    }
                    ASSERT_EQ(got[static_cast<size_t>(x - 1)], want)
                        << static_cast<int>(width) << " " << cells << " " << colours << " x " << x;
                }
            }
    }
}

}  // namespace
