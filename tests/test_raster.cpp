// Raster access: cell colour, the image record, CLRect, progress, control
// points, the job frame, scratch names and region copies.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "raster/job.h"
#include "rvprep.h"
#include "test_support.h"
#include "test_doubles.h"

using rvprep::testing::FixedScratchDir;
using rvprep::testing::FixedViewArea;
using rvprep::testing::RecordingProgress;
using rvprep::testing::ScopedHooks;
using rvprep::testing::ScriptedFileDialog;
using rvprep::testing::ScriptedMessageBox;

using rvprep::testing::Image;
using rvprep::testing::temp_path;

// A stored value is cut to a whole number and only its low eight bits are kept; it is not clamped
// to 0..255. So 300 reads as 300 - 256 = 44, 511.99 becomes 511 and then 255, and -1 wraps round
// to 255.
TEST(CellColour, ThreeBandValuesKeepTheirLowEightBits) {
    struct Case {
        double stored;
        unsigned char read;
    };
    const Case cases[] = {{300, 44}, {255.9, 255}, {-1, 255}, {0, 0}, {511.99, 255}, {-256, 0}};
    for (long info : {RVX_BANDS_MULTI, RVX_BANDS_RGB}) {
        for (const Case& c : cases) {
            Image im(6, 1, 1, 3, info);
            for (long b = 0; b < 3; ++b) rvSetCell(im.img, 0, b, 0, 0, c.stored);
            long list[3] = {0, 1, 2};
            unsigned char rgb[3] = {1, 2, 3};
            // The value starts at -5, which no case stores, so a write to this output would show.
            // Only the colour-table branch may set it.
            double value = -5;
            _rvGetCellRGB(im.img, 0, list, info, 0, 0, rgb, &value);
            EXPECT_EQ(rgb[0], c.read) << c.stored;
            EXPECT_EQ(rgb[2], c.read) << c.stored;
            EXPECT_EQ(value, -5) << "the value output is only for colour-table cells";
        }
    }
}

// Bands 0 to 3 hold 10, 20, 30 and 40. Each list entry names the band for one output byte, so {3,
// 0, 2} must give 40, 10, 30 and not the first three bands in order.
TEST(CellColour, BandListChoosesTheBands) {
    Image im(0, 1, 1, 4, RVX_BANDS_MULTI);
    for (long b = 0; b < 4; ++b) rvSetCell(im.img, 0, b, 0, 0, 10.0 * (b + 1));
    long list[3] = {3, 0, 2};
    unsigned char rgb[3];
    _rvGetCellRGB(im.img, 0, list, RVX_BANDS_MULTI, 0, 0, rgb, nullptr);
    EXPECT_EQ(rgb[0], 40);
    EXPECT_EQ(rgb[1], 10);
    EXPECT_EQ(rgb[2], 30);
    long beyond[3] = {0, 7, 2};  // a band the image lacks reads as 0
    _rvGetCellRGB(im.img, 0, beyond, RVX_BANDS_MULTI, 0, 0, rgb, nullptr);
    EXPECT_EQ(rgb[0], 10);
    EXPECT_EQ(rgb[1], 0);
    EXPECT_EQ(rgb[2], 30);
}

TEST(CellColour, TableIndexTruncatesAndOutsideIndicesReadBlack) {
    Image im(6, 1, 1, 1, RVX_BANDS_LUT);
    unsigned char *r, *g, *b;
    rvGetColorLut(im.img, &r, &g, &b);
    // The three ramps differ, so a wrong index or a swapped channel changes the result: entry 7 is
    // (7, 248, 100). No entry is black, since blue is 100 throughout, so (0, 0, 0) can only come
    // from the range check.
    for (int i = 0; i < 256; ++i) {
        r[i] = static_cast<unsigned char>(i);
        g[i] = static_cast<unsigned char>(255 - i);
        b[i] = 100;
    }
    struct Case {
        double stored;
        unsigned char r, g, b;
    };
    const Case cases[] = {{7.9, 7, 248, 100}, {0, 0, 255, 100}, {255.5, 255, 0, 100}, {-0.5, 0, 255, 100},
                          {256, 0, 0, 0},     {-1, 0, 0, 0},      {1e30, 0, 0, 0}};
    long list[3] = {0, 1, 2};
    for (const Case& c : cases) {
        rvSetCell(im.img, 0, 0, 0, 0, c.stored);
        unsigned char rgb[3];
        double value = 0;
        _rvGetCellRGB(im.img, 0, list, RVX_BANDS_LUT, 0, 0, rgb, &value);
        EXPECT_EQ(rgb[0], c.r) << c.stored;
        EXPECT_EQ(rgb[1], c.g) << c.stored;
        EXPECT_EQ(rgb[2], c.b) << c.stored;
        // The value output is the stored number before truncation, and it is filled even when the
        // index lies outside the table. The exact comparison with 7.9 needs a cell type that keeps
        // full double precision.
        EXPECT_EQ(value, c.stored);
    }
}

// For these band kinds the reader returns without touching its outputs, so a caller has to preset
// them. The markers 1, 3 and 42 differ from the stored 9 and from 0, so a read or a clearing would
// both show.
TEST(CellColour, UnreadableKindsLeaveTheOutputsAlone) {
    for (long info : {0L, 3L, 5L}) {
        Image im(0, 1, 1, 3, info);
        rvSetCell(im.img, 0, 0, 0, 0, 9);
        long list[3] = {0, 1, 2};
        unsigned char rgb[3] = {1, 2, 3};
        double value = 42;
        _rvGetCellRGB(im.img, 0, list, info, 0, 0, rgb, &value);
        EXPECT_EQ(rgb[0], 1);
        EXPECT_EQ(rgb[2], 3);
        EXPECT_EQ(value, 42);
    }
}

// The last argument says how many bytes to write. The call returns 0 and leaves the cell alone
// when the image cannot take that many, and 1 after writing. A null band list means bands counted
// up from 0.
TEST(CellColour, ImageFormWriteRespectsTheBandCount) {
    unsigned char bytes[3] = {11, 22, 33};
    {
        Image one(0, 1, 1, 1, RVX_BANDS_MULTI);
        EXPECT_EQ(_rvSetCellRGB(one.img, 0, 0, bytes, nullptr, 3), 0);
        EXPECT_EQ(rvGetCell(one.img, 0, 0, 0, 0), 0);
        EXPECT_EQ(_rvSetCellRGB(one.img, 0, 0, bytes, nullptr, 1), 1);
        EXPECT_EQ(rvGetCell(one.img, 0, 0, 0, 0), 11);
        EXPECT_EQ(_rvSetCellRGB(one.img, 0, 0, bytes, nullptr, 4), 0);
    }
    {
        // Cell type 2 takes three bytes per cell although the image is made with one band, so the
        // count of 3 refused for the type 0 image above is accepted here, and the third byte reads
        // back as band 2.
        Image packed(2, 1, 1, 1, RVX_BANDS_MULTI);
        EXPECT_EQ(_rvSetCellRGB(packed.img, 0, 0, bytes, nullptr, 3), 1);
        EXPECT_EQ(rvGetCell(packed.img, 0, 2, 0, 0), 33);
    }
    {
        Image three(0, 1, 1, 4, RVX_BANDS_MULTI);
        // Byte i goes to band list[i]: 11 to band 3, 22 to band 2 and 33 to band 1. Band 0 is not
        // listed and must keep its 0.
        long list[3] = {3, 2, 1};
        EXPECT_EQ(_rvSetCellRGB(three.img, 0, 0, bytes, list, 3), 1);
        EXPECT_EQ(rvGetCell(three.img, 0, 3, 0, 0), 11);
        EXPECT_EQ(rvGetCell(three.img, 0, 1, 0, 0), 33);
        EXPECT_EQ(rvGetCell(three.img, 0, 0, 0, 0), 0);
    }
}

TEST(CellColour, RecordFormWritesTheRecordsBands) {
    Image im(0, 2, 2, 3, RVX_BANDS_RGB);
    tagRVXINFO info;
    ASSERT_TRUE(_rvGetRvxInfo(im.img, info));
    unsigned char rgb[3] = {5, 6, 7};
    _rvSetCellRGB(&info, 1, 0, rgb);
    EXPECT_EQ(rvGetCell(im.img, 0, 0, 1, 0), 5);
    EXPECT_EQ(rvGetCell(im.img, 0, 2, 1, 0), 7);
}

TEST(ImageRecord, FieldsAndComponents) {
    struct Case {
        long info, components;
    };
    // The component count follows the band kind alone: kind 2 gives 3, kind 3 gives 4 and the
    // others give 1, although each image here has three bands.
    const Case cases[] = {{0, 1}, {1, 1}, {2, 3}, {3, 4}, {4, 1}, {5, 1}};
    for (const Case& c : cases) {
        Image im(3, 7, 9, 3, c.info);
        tagRVXINFO info;
        // The preset -1 is no valid count, so a kind for which the field was left unset would fail
        // the check.
        info.components = -1;
        ASSERT_TRUE(_rvGetRvxInfo(im.img, info));
        EXPECT_EQ(info.components, c.components);
        EXPECT_EQ(info.image, im.img);
        // The band index starts as the identity, and entry 3 is filled even though these images
        // only have bands 0 to 2.
        EXPECT_EQ(info.bandIndex[3], 3);
        EXPECT_EQ(info.bandIndex[1], 1);
        EXPECT_EQ(info.lines, 7);
        EXPECT_EQ(info.lineCells, 9);
        EXPECT_EQ(info.bands, 3);
        EXPECT_EQ(info.bandsInfo, c.info);
        EXPECT_EQ(info.cellType, 3);
        EXPECT_EQ(info.reserved, 0);
    }
    // A null image must return false before any field is written; the 77 shows that the caller's
    // record survives.
    tagRVXINFO untouched{};
    untouched.lines = 77;
    EXPECT_FALSE(_rvGetRvxInfo(nullptr, untouched));
    EXPECT_EQ(untouched.lines, 77);
}

// Right and bottom are exclusive: 200 cells give right = 200 with the last cell at 199, so Width()
// needs no added 1. The old corners are overwritten, not merged.
TEST(ImageRecord, WholeImageRange) {
    Image im(0, 100, 200, 1, 5);
    CLRect r(1, 2, 3, 4);
    _rvGetImgRange(im.img, &r);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, 200);
    EXPECT_EQ(r.bottom, 100);
    EXPECT_EQ(r.Width(), 200);
    EXPECT_EQ(r.Height(), 100);
}

// Each form of SetRect, and construction from a CRect, swaps corners given the wrong way round so
// that left <= right and top <= bottom. A default rectangle counts as empty.
TEST(LongRect, SettingOrdersTheCorners) {
    CLRect r;
    EXPECT_EQ(r.IsRectEmpty(), 1);
    r.SetRect(5, 1, 2, 7);
    EXPECT_EQ(r.left, 2);
    EXPECT_EQ(r.top, 1);
    EXPECT_EQ(r.right, 5);
    EXPECT_EQ(r.bottom, 7);
    // Doubles are cut toward zero and then ordered: -0.5, 2.7, 10.9, -3.2 become 0, 2, 10, -3, and
    // the vertical pair is swapped to -3 and 2. Rounding down would give -1 and -4 instead.
    D_RECT d{-0.5, 2.7, 10.9, -3.2};
    r.SetRect(d);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, -3);
    EXPECT_EQ(r.right, 10);
    EXPECT_EQ(r.bottom, 2);
    CPoint a(9, 0), b(1, 8);
    r.SetRect(a, b);
    EXPECT_EQ(r.left, 1);
    EXPECT_EQ(r.bottom, 8);
    CRect c(4, 4, 0, 0);
    CLRect from(&c);
    EXPECT_EQ(from.left, 0);
    EXPECT_EQ(from.right, 4);
    CLRect copy;
    copy.SetRect(&from);
    EXPECT_EQ(copy.IsEqual(from), 1);
}

// A negative amount shrinks the rectangle from both sides: left 0 + 3 = 3 and right 4 - 3 = 1. The
// crossed sides stay as they are until NormalizeRect is called, so code that inflates has to
// expect a negative width.
TEST(LongRect, InflateDoesNotOrder) {
    CLRect r(0, 0, 4, 4);
    r.InflateRect(-3, 0);
    EXPECT_EQ(r.left, 3);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, 1);
    EXPECT_EQ(r.bottom, 4);
    EXPECT_EQ(r.Width(), -2);
    // Empty means that two opposite sides are equal, not that they have crossed. A width of -2 is
    // therefore not empty, while the rectangle from (2, 2) to (2, 9) with width 0 is.
    EXPECT_EQ(r.IsRectEmpty(), 0);
    r.NormalizeRect();
    EXPECT_EQ(r.left, 1);
    EXPECT_EQ(r.right, 3);
    EXPECT_EQ(CLRect(2, 2, 2, 9).IsRectEmpty(), 1);
}

// Containment includes shared edges, so a rectangle is a sub-rectangle of itself. A strict test
// would need IsEqual as well.
TEST(LongRect, SubRectAndEquality) {
    CLRect small(0, 0, 5, 5), big(0, 0, 10, 10);
    EXPECT_EQ(small.IsSubRectOf(small), 1);
    EXPECT_EQ(small.IsEqual(small), 1);
    EXPECT_EQ(small.IsSubRectOf(big), 1);
    EXPECT_EQ(big.IsSubRectOf(small), 0);
    EXPECT_EQ(big.IsEqual(small), 0);
}

TEST(Progress, StartMakesItsCallsInOrder) {
    RecordingProgress progress;
    ScopedHooks hooks(&progress);
    _rvStartProgress("标题", 3, 17);
    // This has to be an ASSERT, because the lines below index the vector and would read past its
    // end after a short recording.
    ASSERT_EQ(progress.calls.size(), 5u);
    EXPECT_EQ(progress.calls[0], "StartProgress");
    EXPECT_EQ(progress.calls[1], "SetMainProgressName 标题");
    // The sub-name carries the clock time of the start, so only its form can be checked: two
    // digits each for hours, minutes and seconds.
    EXPECT_TRUE(std::regex_match(progress.calls[2], std::regex("SetSubProgressName 开始时间: [0-2][0-9]:[0-5][0-9]:[0-6][0-9]")))
        << progress.calls[2];
    EXPECT_EQ(progress.calls[3], "SetRange 3 17");
    EXPECT_EQ(progress.calls[4], "SetStep 1");
}

// The recorder is set to stop after 2, so two of the ten lines run and the loop returns 0. The
// loop does not end the progress itself on a stop; the job kernel further down calls EndProgress()
// only after a full run.
TEST(Progress, LineLoopStopsAtOnce) {
    RecordingProgress progress(2);
    ScopedHooks hooks(&progress);
    int lines = 0;
    EXPECT_EQ(rvprep::for_each_line(0, 10, [&](long) { ++lines; }), 0);
    EXPECT_EQ(lines, 2);
    EXPECT_FALSE(progress.ended());
}

namespace {

// The tests fill this with brace lists, so the member order matters: {5, 6, 7, 8, 0} sets y to 8
// and on to 0. Reordering the members would silently change the points.
struct Gcp {
    double p, l, x, y;
    long on;
};

void add_points(rvx* img, std::initializer_list<Gcp> points) {
    // Control point indices start at 1, so the second point in a list is read back with index 2.
    long i = 1;
    for (const Gcp& g : points) rvAddOneControlPointOfRVX(img, i++, g.on, 1, g.p, g.l, g.x, g.y);
}

}  // namespace

// The source has two points and the destination three. A count of 2 afterwards shows that the old
// set was dropped: appending would give 5, and overwriting in place would give 3. The on/off state
// travels with the coordinates.
TEST(ControlPoints, CopiedUnderTheSameIndicesReplacingTheDestinations) {
    Image src(0, 1, 1, 1, 5), dst(0, 1, 1, 1, 5);
    add_points(src.img, {{1, 2, 3, 4, 1}, {5, 6, 7, 8, 0}});
    add_points(dst.img, {{9, 9, 9, 9, 1}, {9, 9, 9, 9, 1}, {9, 9, 9, 9, 1}});
    EXPECT_EQ(_rvCopyControlPoints(src.img, dst.img), 1);
    long n = 0;
    rvGetGCPNumsOfRVX(dst.img, &n);
    EXPECT_EQ(n, 2);
    double p, l, x, y;
    long on;
    rvGetOneGCPOfRVX(dst.img, 2, &p, &l, &x, &y);
    rvGetOneGCPUseOnOffOfRVX(dst.img, 2, &on);
    EXPECT_EQ(p, 5);
    EXPECT_EQ(y, 8);
    EXPECT_EQ(on, 0);
}

// A source without points counts as success, but it does not clear the destination. The
// replacement happens only when there is something to copy.
TEST(ControlPoints, NoSourcePointsLeavesTheDestination) {
    Image src(0, 1, 1, 1, 5), dst(0, 1, 1, 1, 5);
    add_points(dst.img, {{9, 9, 9, 9, 1}});
    EXPECT_EQ(_rvCopyControlPoints(src.img, dst.img), 1);
    long n = 0;
    rvGetGCPNumsOfRVX(dst.img, &n);
    EXPECT_EQ(n, 1);
}

// Gives each test a source image of 4 lines by 6 cells with one control point, and an output path
// built from the test's name so that the tests do not share a file. TearDown removes the output;
// where a job left none, the remove simply fails and is ignored.
class JobFrame : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = temp_path(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".rvx");
        ASSERT_EQ(rvCreateNewRvxFileForReadWrite(nullptr, &src_, 0, 4, 6, 1, 0), RVX_OK);
        add_points(src_, {{1, 2, 3, 4, 1}});
    }
    void TearDown() override {
        rvCloseNewRvxFileForReadWrite(src_);
        std::remove(path_.c_str());
    }
    // Sets no lines or cells, so run_job takes the size from the source image. The path is part of
    // the success text because the tests compare the whole message.
    rvprep::JobSpec sample_job() const {
        rvprep::JobSpec s;
        s.out_bands = 1;
        s.out_bands_info = RVX_BANDS_LUT;
        s.failure_text = "失败!";
        s.success_text = CString("文件保存到：\n\n  ") + path_.c_str();
        return s;
    }
    std::string path_;
    rvx* src_ = nullptr;
};

TEST_F(JobFrame, SuccessWritesTheOutputWithPointsAndSaysWhere) {
    ScriptedMessageBox box;
    ScopedHooks hooks(nullptr, &box);
    long seen_lines = 0, seen_info = -1;
    // The kernel receives an output that already has its shape: 4 lines from the source and the
    // band kind from the job. It returns 1 for success or 0 for failure, and run_job then decides
    // what is saved and which message is shown.
    const int result = rvprep::run_job(src_, path_.c_str(), sample_job(), [&](rvx* out) {
        rvGetLines(out, &seen_lines);
        rvGetBandsInfo(out, &seen_info);
        rvSetCell(out, 0, 0, 3, 5, 77);
        return 1;
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(seen_lines, 4);
    EXPECT_EQ(seen_info, RVX_BANDS_LUT);
    ASSERT_EQ(box.boxes.size(), 1u);
    EXPECT_EQ(box.boxes[0].text, "文件保存到：\n\n  " + path_);
    EXPECT_EQ(box.boxes[0].type, MB_ICONINFORMATION);
    rvx* out = nullptr;
    // Opening the file again proves that the cell and the control point reached the disk, not just
    // the image in memory.
    ASSERT_EQ(rvOpenRvxFileForReadWrite(path_.c_str(), &out), RVX_OK);
    EXPECT_EQ(rvGetCell(out, 0, 0, 3, 5), 77);
    long n = 0;
    rvGetGCPNumsOfRVX(out, &n);
    EXPECT_EQ(n, 1);
    rvCloseRvxFileForReadWrite(out);
}

TEST_F(JobFrame, StoppedKernelLeavesNoFileAndShowsTheFailure) {
    // Both settings of scratch_on_failure must look the same from outside: result 0, no file at
    // the path and a single error box.
    for (bool scratch : {false, true}) {
        RecordingProgress progress(1);
        ScriptedMessageBox box;
        ScopedHooks hooks(&progress, &box);
        rvprep::JobSpec s = sample_job();
        s.scratch_on_failure = scratch;
        const int result = rvprep::run_job(src_, path_.c_str(), s, [&](rvx* out) {
            _rvStartProgress("t", 0, 4);
            // The comma expression ends the progress and then yields 1, and it runs only when the
            // loop went through all lines. The recorder stops after one line here, so the kernel
            // returns 0 with one line already written to the output.
            return rvprep::for_each_line(0, 4, [&](long line) { rvSetCell(out, 0, 0, line, 0, 1); }) ? (EndProgress(), 1) : 0;
        });
        EXPECT_EQ(result, 0);
        EXPECT_FALSE(rvprep::testing::file_exists(path_));
        EXPECT_FALSE(progress.ended());
        ASSERT_EQ(box.boxes.size(), 1u);
        EXPECT_EQ(box.boxes[0].text, "失败!");
        EXPECT_EQ(box.boxes[0].type, MB_ICONERROR);
    }
}

// A failed job must not delete what was at the path before it began. Together with the test above:
// failure neither leaves a new file nor removes an old one, whichever way scratch_on_failure is
// set.
TEST_F(JobFrame, FailedJobLeavesAFileThatStoodThereAlone) {
    {
        std::FILE* f = std::fopen(path_.c_str(), "wb");
        std::fputs("someone else's", f);
        std::fclose(f);
    }
    ScriptedMessageBox box;
    ScopedHooks hooks(nullptr, &box);
    for (bool scratch : {false, true}) {
        rvprep::JobSpec s = sample_job();
        s.scratch_on_failure = scratch;
        EXPECT_EQ(rvprep::run_job(src_, path_.c_str(), s, [](rvx*) { return 0; }), 0);
        EXPECT_TRUE(rvprep::testing::file_exists(path_));
    }
}

// When the output cannot be created, the kernel is not called and the result is 0. failure_text is
// not used for this case; a box appears only if create_failure_text is set, which is why the first
// run shows none.
TEST_F(JobFrame, CreationFailureIsSilentUnlessTheJobSaysSo) {
    ScriptedMessageBox box;
    ScopedHooks hooks(nullptr, &box);
    bool ran = false;
    rvprep::JobSpec s = sample_job();
    s.out_bands = 0;  // an impossible shape
    EXPECT_EQ(rvprep::run_job(src_, path_.c_str(), s, [&](rvx*) { return ran = true, 1; }), 0);
    EXPECT_TRUE(box.boxes.empty());
    s.create_failure_text = "创建文件失败!";
    EXPECT_EQ(rvprep::run_job(src_, path_.c_str(), s, [&](rvx*) { return ran = true, 1; }), 0);
    EXPECT_FALSE(ran);
    ASSERT_EQ(box.boxes.size(), 1u);
    EXPECT_EQ(box.boxes[0].text, "创建文件失败!");
    EXPECT_EQ(box.boxes[0].type, MB_ICONERROR);
}

// The kernel succeeds, but the directory does not exist, so the output cannot be stored. The job
// must then return 0 and must not end with the success text. The last box is checked because
// others may come before it.
TEST_F(JobFrame, UnwritableOutputIsAFailureNotASuccess) {
    ScriptedMessageBox box;
    ScopedHooks hooks(nullptr, &box);
    const std::string nowhere = "/nonexistent-dir-rvprep/out.rvx";
    EXPECT_EQ(rvprep::run_job(src_, nowhere.c_str(), sample_job(), [](rvx*) { return 1; }), 0);
    ASSERT_FALSE(box.boxes.empty());
    EXPECT_EQ(box.boxes.back().text, "失败!");
    EXPECT_EQ(box.boxes.back().type, MB_ICONERROR);
}

// Control points that cannot be read (a job making its output from no
// source image): the store's error and a warning are shown, and the output
// is still written and reported.
TEST_F(JobFrame, ControlPointsThatCannotBeCopiedWarnAndTheOutputIsStillWritten) {
    ScriptedMessageBox box;
    ScopedHooks hooks(nullptr, &box);
    rvprep::JobSpec s = sample_job();
    // There is no source image to take a size from, so the job has to state it.
    s.lines = 4;
    s.cells = 6;
    const int result = rvprep::run_job(nullptr, path_.c_str(), s, [](rvx* out) {
        rvSetCell(out, 0, 0, 2, 3, 44);
        return 1;
    });
    EXPECT_EQ(result, 1);
    // The order is fixed: the store's own error, then the warning about the points, then the
    // success message. The result stays 1 because losing the points does not fail the job.
    ASSERT_EQ(box.boxes.size(), 3u);
    EXPECT_EQ(box.boxes[0].type, MB_ICONERROR);
    EXPECT_NE(box.boxes[0].text.find("invalid argument"), std::string::npos) << box.boxes[0].text;
    EXPECT_EQ(box.boxes[1].text, "控制点复制失败!");
    EXPECT_EQ(box.boxes[1].type, MB_ICONWARNING);
    EXPECT_EQ(box.boxes[2].text, "文件保存到：\n\n  " + path_);
    EXPECT_EQ(box.boxes[2].type, MB_ICONINFORMATION);
    rvx* out = nullptr;
    ASSERT_EQ(rvOpenRvxFileForReadWrite(path_.c_str(), &out), RVX_OK);
    Image written(out);
    EXPECT_EQ(rvGetCell(out, 0, 0, 2, 3), 44);
}

// The second argument picks the dialog: 0 to save, 1 to open. When no file is chosen the call
// returns 0 and clears the caller's string, so the earlier "old" cannot be mistaken for a choice.
TEST(FileNames, DialogAsksForAnRvxFile) {
    ScriptedFileDialog dialog;
    ScopedHooks hooks(nullptr, nullptr, &dialog);
    CString path = "old";
    EXPECT_EQ(_rvGetRvxFileName(&path, 0), 0);
    EXPECT_TRUE(path.IsEmpty());
    ASSERT_EQ(dialog.requests.size(), 1u);
    EXPECT_FALSE(dialog.requests[0].open);
    EXPECT_EQ(dialog.requests[0].default_ext, "rvx");
    EXPECT_EQ(dialog.requests[0].file_name, "*.rvx");
    EXPECT_EQ(dialog.requests[0].flags, 6u);
    EXPECT_EQ(dialog.requests[0].filter, "RVX Files (*.rvx)|*.rvx|RVX Files (*.RVX)|*.RVX|All Files (*.*)|*.*||");
    dialog.path = "/data/map.rvx";
    EXPECT_EQ(_rvGetRvxFileName(&path, 1), 1);
    EXPECT_EQ(path, "/data/map.rvx");
    EXPECT_TRUE(dialog.requests[1].open);
}

// Month, day, hour, minute, second and millisecond in this order, each
// without padding.
TEST(FileNames, ScratchPathIsTheDirectoryAndAnUnpaddedStamp) {
    // The year and the weekday do not enter the name. SYSTEMTIME places the weekday between month
    // and day, so in the first case the 2 is the weekday and the following 3 is the day.
    FixedScratchDir dir("/scratch/area");
    ScopedHooks hooks(nullptr, nullptr, nullptr, &dir);
    struct Case {
        SYSTEMTIME time;  // year, month, weekday, day, hour, minute, second, ms
        std::string name;
    };
    const Case cases[] = {
        // 3 March 14:05:09.042: 3 3 14 5 9 42
        {{2026, 3, 2, 3, 14, 5, 9, 42}, "/scratch/area/tmpClrSeg33145942.rvx"},
        // 24 December 23:59:58.999: 12 24 23 59 58 999
        {{2026, 12, 4, 24, 23, 59, 58, 999}, "/scratch/area/tmpClrSeg1224235958999.rvx"},
        // 31 January at midnight: 1 31 0 0 0 0
        {{2027, 1, 0, 31, 0, 0, 0, 0}, "/scratch/area/tmpClrSeg1310000.rvx"},
    };
    for (const Case& c : cases) {
        // The fixed time is global state behind both overloads, so the two names must agree.
        rvSetFixedSystemTime(&c.time);
        CString by_reference, by_pointer;
        _rvGetScratchRvxFileName(by_reference);
        _rvGetScratchRvxFileName(&by_pointer);
        EXPECT_EQ(by_reference.str(), c.name);
        EXPECT_EQ(by_pointer.str(), c.name);
    }
    // Without this reset, later tests in the same process would go on seeing the last fixed time.
    rvSetFixedSystemTime(nullptr);
    // Back on the system clock, the stamp is no longer the fixed one.
    CString live;
    _rvGetScratchRvxFileName(live);
    // The first digit cannot be 0, because the stamp starts with the unpadded month, 1 to 12.
    EXPECT_TRUE(std::regex_match(live.str(), std::regex("/scratch/area/tmpClrSeg[1-9][0-9]*\\.rvx"))) << live.str();
    EXPECT_NE(live.str(), cases[2].name);
}

TEST(FileNames, CloseScratchDeletesTheImagesFile) {
    // A path longer than 256 bytes in all.
    const std::string dir = temp_path(std::string(150, 'd'));
    ::mkdir(dir.c_str(), 0700);
    // The length is split over a directory and a file name because common file systems limit a
    // single name to 255 bytes. The total is at least 150 + 1 + 150 + 4 = 305.
    const std::string path = dir + "/" + std::string(150, 'n') + ".rvx";
    ASSERT_GT(path.size(), 256u);
    rvx* img = nullptr;
    ASSERT_EQ(rvCreateNewRvxFileForReadWrite(path.c_str(), &img, 0, 1, 1, 1, 0), RVX_OK);
    ASSERT_EQ(rvCloseNewRvxFileForReadWrite(img), RVX_OK);
    ASSERT_TRUE(rvprep::testing::file_exists(path));
    ASSERT_EQ(rvOpenRvxFileForReadWrite(path.c_str(), &img), RVX_OK);
    rvSetCell(img, 0, 0, 0, 0, 5);  // changes are not saved
    // Closes the image without saving and deletes its file, with the path taken from the image
    // alone. A null image is accepted, as the second call shows.
    CloseScratchRvx(img);
    EXPECT_FALSE(rvprep::testing::file_exists(path));
    CloseScratchRvx(nullptr);
    ::rmdir(dir.c_str());
}

// The rectangles are passed by reference and the source one is cut to the target's size: 10 by 10
// against 5 by 5 leaves (0, 0, 5, 5). Callers that reuse it must expect the change. Each cell
// holds line * 10 + column, so a value tells where it came from.
TEST(Region, CopyClipsTheSourceAndMovesByTheOffsets) {
    Image src(0, 10, 10, 1, 5), dst(0, 10, 10, 1, 5);
    for (long y = 0; y < 10; ++y)
        for (long x = 0; x < 10; ++x) rvSetCell(src.img, 0, 0, y, x, y * 10 + x);
    CLRect sr(0, 0, 10, 10), tr(5, 5, 10, 10);
    EXPECT_EQ(_rvPadRectToRvx(src.img, sr, dst.img, tr), 1);
    EXPECT_EQ(sr.right, 5);
    EXPECT_EQ(sr.bottom, 5);
    // Source cell (line 2, column 3) lands on target (line 7, column 8).
    EXPECT_EQ(rvGetCell(dst.img, 0, 0, 7, 8), 23);
    EXPECT_EQ(rvGetCell(dst.img, 0, 0, 4, 4), 0);
}

// With three source bands and one target band only band 0 is copied, and the difference in band
// count is no error. The colour table goes along, since index 9 would mean another colour without
// it.
TEST(Region, EqualKindsCopyTheCommonBandsAndTheTable) {
    Image src(0, 2, 2, 3, RVX_BANDS_LUT), dst(0, 2, 2, 1, RVX_BANDS_LUT);
    rvSetCell(src.img, 0, 0, 1, 1, 9);
    rvSetCell(src.img, 0, 1, 1, 1, 8);
    unsigned char *r, *g, *b;
    rvGetColorLut(src.img, &r, &g, &b);
    r[9] = 123;
    CLRect sr(0, 0, 2, 2), tr(0, 0, 2, 2);
    EXPECT_EQ(_rvPadRectToRvx(src.img, sr, dst.img, tr), 1);
    EXPECT_EQ(rvGetCell(dst.img, 0, 0, 1, 1), 9);
    // The pointers lead straight into an image's own table, as the write to r[9] relies on. They
    // must be fetched again here, or the check would read the source's table.
    rvGetColorLut(dst.img, &r, &g, &b);
    EXPECT_EQ(r[9], 123);
}

TEST(Region, TableToRgbConvertsAndOtherPairsAreRefused) {
    Image lut(0, 1, 1, 1, RVX_BANDS_LUT), rgb(0, 1, 1, 3, RVX_BANDS_RGB);
    unsigned char *r, *g, *b;
    rvGetColorLut(lut.img, &r, &g, &b);
    r[4] = 1;
    g[4] = 2;
    b[4] = 3;
    rvSetCell(lut.img, 0, 0, 0, 0, 4);
    CLRect a(0, 0, 1, 1), c(0, 0, 1, 1);
    // The refused direction comes first: it returns 0 and leaves index 4 in the cell, which the
    // conversion below then turns into (1, 2, 3) through the table.
    EXPECT_EQ(_rvPadRectToRvx(rgb.img, a, lut.img, c), 0);
    EXPECT_EQ(rvGetCell(lut.img, 0, 0, 0, 0), 4);
    EXPECT_EQ(_rvPadRectToRvx(lut.img, a, rgb.img, c), 1);
    EXPECT_EQ(rvGetCell(rgb.img, 0, 0, 0, 0), 1);
    EXPECT_EQ(rvGetCell(rgb.img, 0, 2, 0, 0), 3);
}

TEST(Region, ViewRectangleFlipsWidensAndLimits) {
    Image im(0, 100, 200, 1, 5);
    FixedViewArea view;
    ScopedHooks hooks(nullptr, nullptr, nullptr, nullptr, &view);
    struct Case {
        D_RECT area;
        long left, top, right, bottom;
    };
    // View coordinates run upward and image lines downward. The values are cut to whole numbers,
    // flipped against the 100 lines, widened by 5 and limited. In the first case top = 100 - 60 -
    // 5 = 35 and bottom = 100 - 20 + 5 = 85; flipping before cutting would give 34 and 84.
    const Case cases[] = {
        {{10.7, 20.9, 50.2, 60.1}, 5, 35, 55, 85},
        {{-30, -10, 250, 130}, 0, 0, 200, 100},  // beyond the image: cut at its edges
        {{300, 200, 400, 300}, 200, 0, 200, 0},  // not meeting it: empty, on the edge
    };
    for (const Case& c : cases) {
        view.area = c.area;
        CLRect r;
        _rvGetRvxViewRect(nullptr, im.img, r, 5, 5, 1);
        EXPECT_EQ(r.left, c.left);
        EXPECT_EQ(r.top, c.top);
        EXPECT_EQ(r.right, c.right);
        EXPECT_EQ(r.bottom, c.bottom);
    }
    CLRect whole;
    // With a last argument of 0 the view and the margins are ignored and the whole image is
    // returned.
    _rvGetRvxViewRect(nullptr, im.img, whole, 5, 5, 0);
    EXPECT_EQ(whole.right, 200);
    EXPECT_EQ(whole.bottom, 100);
}

// No hooks are installed here, so the area comes from the window structure itself. The numbers
// repeat the first case above and must give the same lines.
TEST(Region, DefaultViewHookReadsTheWindow) {
    Image im(0, 100, 200, 1, 5);
    HWND__ window{{10.7, 20.9, 50.2, 60.1}};
    CLRect r;
    _rvGetRvxViewRect(&window, im.img, r, 5, 5, 1);
    EXPECT_EQ(r.top, 35);
    EXPECT_EQ(r.bottom, 85);
}

// The list stores the pointers it is given and does not own the objects, which live on the stack
// here. FindIndex returns null for an index equal to the count and for a negative one.
TEST(Lists, PointerListOperations) {
    CTypedPtrList<CPtrList, int*> list;
    int a = 1, b = 2, c = 3;
    EXPECT_TRUE(list.IsEmpty());
    list.AddTail(&a);
    list.AddTail(&c);
    POSITION pa = list.FindIndex(0);
    list.InsertAfter(pa, &b);
    EXPECT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list.FindIndex(3), nullptr);
    EXPECT_EQ(list.FindIndex(-1), nullptr);
    EXPECT_EQ(list.GetAt(list.FindIndex(1)), &b);
    POSITION pos = list.GetHeadPosition();
    // The sum encodes the order: 1, then 12, then 123. GetNext returns the current element and
    // moves pos on, and pos becomes null after the tail, which ends the loop.
    int sum = 0;
    while (pos) sum = sum * 10 + *list.GetNext(pos);
    EXPECT_EQ(sum, 123);
    EXPECT_EQ(list.RemoveHead(), &a);
    EXPECT_EQ(list.GetHead(), &b);
    list.RemoveAll();
    EXPECT_TRUE(list.IsEmpty());
}
