// The raster store: cell conversion, bounds, colour tables, control points,
// the .rvx file round trip and refusal of damaged files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

#include "rvprep.h"
#include "test_support.h"

using rvprep::testing::Image;
using rvprep::testing::temp_path;

namespace {

// Returns the file's bytes unchanged. A missing file gives an empty vector, not an error, so
// callers that need content check the size.
std::vector<char> slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Replaces the whole content, so a damaged copy written over a longer file leaves none of the old
// bytes behind.
void spit(const std::string& path, const std::vector<char>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

// Every cell type at both of its limits, just beyond them, NaN and the
// infinities. Integer types truncate toward zero and saturate; the packed
// colour's components are bytes; floats keep what they can hold (a double
// just above the largest float still rounds to it), NaN is 0 everywhere.
TEST(Store, ValuesConvertByTruncationAndSaturation) {
    // A cell type code, the value stored and the value expected on reading it back.
    struct Case {
        long cellType;
        double in;
        double out;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double flt_max = 3.4028234663852886e38;  // the largest float, 2^128 - 2^104
    const double dbl_max = std::numeric_limits<double>::max();
    // Truncation comes before the limits are applied: -0.9 becomes 0 and -32768.9 becomes -32768.
    // For floats, 3.4028235e38 lies about 3.4e30 above the largest float, less than half the
    // spacing of 2^104 (about 2.0e31) there, so it rounds down to that float instead of becoming
    // infinite.
    const Case cases[] = {
        // unsigned 8-bit
        {0, 0, 0}, {0, 255, 255}, {0, -1, 0}, {0, 256, 255}, {0, 300, 255}, {0, -0.9, 0}, {0, 7.9, 7},
        {0, 255.9, 255}, {0, nan, 0}, {0, inf, 255}, {0, -inf, 0},
        // signed 16-bit
        {1, -32768, -32768}, {1, 32767, 32767}, {1, -32769, -32768}, {1, 32768, 32767}, {1, -40000, -32768},
        {1, 40000, 32767}, {1, -7.9, -7}, {1, -32768.9, -32768}, {1, nan, 0}, {1, inf, 32767}, {1, -inf, -32768},
        // packed 24-bit colour (band 0 of the three components)
        {2, 0, 0}, {2, 255, 255}, {2, -1, 0}, {2, 256, 255}, {2, 255.9, 255}, {2, nan, 0}, {2, inf, 255},
        {2, -inf, 0},
        // unsigned 16-bit: 65536 and 70000 saturate (wrapping would give 0 and 4464)
        {3, 0, 0}, {3, 65535, 65535}, {3, -1, 0}, {3, 65536, 65535}, {3, 70000, 65535}, {3, 65535.9, 65535},
        {3, -3, 0}, {3, nan, 0}, {3, inf, 65535}, {3, -inf, 0},
        // signed 32-bit
        {4, -2147483648.0, -2147483648.0}, {4, 2147483647, 2147483647}, {4, -2147483649.0, -2147483648.0},
        {4, 2147483648.0, 2147483647}, {4, -2147483648.5, -2147483648.0}, {4, 1e12, 2147483647},
        {4, -1e12, -2147483648.0}, {4, -2.5, -2}, {4, nan, 0}, {4, inf, 2147483647}, {4, -inf, -2147483648.0},
        // 32-bit float: 0.1 becomes the nearest float, 13421773 / 2^27
        {5, flt_max, flt_max}, {5, -flt_max, -flt_max}, {5, 3.4028235e38, flt_max}, {5, -3.4028235e38, -flt_max},
        {5, 2.25, 2.25}, {5, 0.1, 0.100000001490116119384765625}, {5, nan, 0}, {5, inf, inf}, {5, -inf, -inf},
        // 64-bit float
        {6, dbl_max, dbl_max}, {6, -dbl_max, -dbl_max}, {6, 0.1, 0.1}, {6, nan, 0}, {6, inf, inf},
        {6, -inf, -inf},
    };
    for (const Case& c : cases) {
        // A fresh image of one cell for each case, so no value can be left over from the case
        // before.
        Image im(c.cellType, 1, 1, 1, 5);
        rvSetCell(im.img, 0, 0, 0, 0, c.in);
        // NaN inputs can be compared with == because their expected result is 0. Seventeen digits
        // tell any two doubles apart in the message.
        EXPECT_EQ(rvGetCell(im.img, 0, 0, 0, 0), c.out) << "cell type " << c.cellType << " value " << std::setprecision(17) << c.in;
    }
}

TEST(Store, OutsideTheImageReadsZeroAndWritesNothing) {
    Image im(0, 2, 3, 1, 5);
    // A value other than zero, so that a zero read further down can come only from the bounds
    // check and not from an untouched cell.
    for (long y = 0; y < 2; ++y)
        for (long x = 0; x < 3; ++x) rvSetCell(im.img, 0, 0, y, x, 9);
    EXPECT_NE(rvSetCell(im.img, 0, 0, 2, 0, 1), RVX_OK);
    EXPECT_NE(rvSetCell(im.img, 0, 1, 0, 0, 1), RVX_OK);
    EXPECT_NE(rvSetCell(im.img, 1, 0, 0, 0, 1), RVX_OK);
    EXPECT_NE(rvSetCell(im.img, 0, 0, 0, -1, 1), RVX_OK);
    EXPECT_EQ(rvGetCell(im.img, 0, 0, 0, 3), 0);
    EXPECT_EQ(rvGetCell(im.img, 0, 0, -1, 0), 0);
    EXPECT_EQ(rvGetCell(im.img, 0, 1, 0, 0), 0);
    EXPECT_EQ(rvGetCell(im.img, 1, 0, 0, 0), 0);
    // Reads all cells again, since a refused write that strayed inside the image would show up
    // here.
    for (long y = 0; y < 2; ++y)
        for (long x = 0; x < 3; ++x) EXPECT_EQ(rvGetCell(im.img, 0, 0, y, x), 9);
}

TEST(Store, PackedColourReachesThreeComponentsWhateverTheBandCount) {
    // The image has one band, yet the band argument selects one of the three colour components. It
    // is therefore limited to 0 to 2 for this cell type, whatever band count the image reports.
    Image im(2, 2, 2, 1, RVX_BANDS_MULTI);
    long bands = 0;
    rvGetBands(im.img, &bands);
    EXPECT_EQ(bands, 1);
    rvSetCell(im.img, 0, 0, 1, 1, 10);
    rvSetCell(im.img, 0, 1, 1, 1, 20);
    rvSetCell(im.img, 0, 2, 1, 1, 30);
    EXPECT_EQ(rvGetCell(im.img, 0, 0, 1, 1), 10);
    EXPECT_EQ(rvGetCell(im.img, 0, 1, 1, 1), 20);
    EXPECT_EQ(rvGetCell(im.img, 0, 2, 1, 1), 30);
    // Component 3 is the first one outside the triple. The cell next to it on the same line must
    // stay 0, so the three writes kept to their own triple.
    EXPECT_EQ(rvGetCell(im.img, 0, 3, 1, 1), 0);
    EXPECT_EQ(rvGetCell(im.img, 0, 0, 1, 0), 0);
}

TEST(Store, ColourTableSizes) {
    struct Case {
        long cellType, info, entries;
    };
    // A table exists only for info 4 in these cases: 65536 entries for the two 16-bit cell types
    // and 256 for the others, even for 32-bit integers and 64-bit floats. Other info codes give 0
    // entries.
    const Case cases[] = {{0, 4, 256}, {1, 4, 65536}, {3, 4, 65536}, {4, 4, 256}, {6, 4, 256},
                          {0, 2, 0},   {1, 0, 0},     {3, 5, 0}};
    for (const Case& c : cases) {
        // Starts at -1, which no case expects, so a call that leaves the result unset is noticed.
        long n = -1;
        rvComputeColorLutNums(c.cellType, c.info, &n);
        EXPECT_EQ(n, c.entries) << c.cellType << "/" << c.info;
    }
    // An image with plain RGB bands has no table, and asking for one must not hand out a pointer.
    Image rgb(0, 1, 1, 3, RVX_BANDS_RGB);
    unsigned char *r = nullptr, *g = nullptr, *b = nullptr;
    rvGetColorLut(rgb.img, &r, &g, &b);
    EXPECT_EQ(r, nullptr);
}

TEST(Store, ColourTableWritesThroughAndCopies) {
    Image a(0, 1, 1, 1, RVX_BANDS_LUT), b(0, 1, 1, 1, RVX_BANDS_LUT);
    unsigned char *r = nullptr, *g = nullptr, *bl = nullptr;
    rvGetColorLut(a.img, &r, &g, &bl);
    ASSERT_NE(r, nullptr);
    // The pointers lead into the image's own table, so these assignments change the image without
    // a further call.
    r[7] = 1;
    g[7] = 2;
    bl[255] = 3;
    // The destination is the first argument and the source the second.
    rvCopyColorLutOfRvx(b.img, a.img);
    // The same variables now point to the tables of `b`, so the checks below read the copy and not
    // the source.
    rvGetColorLut(b.img, &r, &g, &bl);
    EXPECT_EQ(r[7], 1);
    EXPECT_EQ(g[7], 2);
    EXPECT_EQ(bl[255], 3);
    // An entry that was never set reads 0, so a new table starts cleared.
    EXPECT_EQ(r[0], 0);
}

TEST(Store, ControlPointsByIndex) {
    Image im(0, 1, 1, 1, 5);
    long n = -1;
    rvGetGCPNumsOfRVX(im.img, &n);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(rvAddOneControlPointOfRVX(im.img, 1, 1, 1, 1, 2, 3, 4), RVX_OK);
    EXPECT_EQ(rvAddOneControlPointOfRVX(im.img, 2, 0, 1, 5, 6, 7, 8), RVX_OK);
    // Points are numbered from 1 and the list has no gaps: with two points stored, 3 would be the
    // next to add, so 4 is refused.
    EXPECT_EQ(rvAddOneControlPointOfRVX(im.img, 4, 0, 1, 0, 0, 0, 0), RVX_ERR_GCP_INDEX);
    EXPECT_EQ(rvAddOneControlPointOfRVX(im.img, 1, 0, 1, 9, 9, 9, 9), RVX_OK);  // replaces
    // Still 2, because the second call for index 1 overwrote that point, and the refused index
    // added nothing.
    rvGetGCPNumsOfRVX(im.img, &n);
    EXPECT_EQ(n, 2);
    double p, l, x, y;
    long on = -1;
    EXPECT_EQ(rvGetOneGCPOfRVX(im.img, 2, &p, &l, &x, &y), RVX_OK);
    EXPECT_EQ(p, 5);
    EXPECT_EQ(y, 8);
    EXPECT_EQ(rvGetOneGCPUseOnOffOfRVX(im.img, 1, &on), RVX_OK);
    // Point 1 was added with its switch on and then replaced with it off, so 0 shows that the
    // replacement covers the switch as well as the coordinates.
    EXPECT_EQ(on, 0);
    // Reading is stricter than adding: 3 is refused here although it would be accepted as the next
    // point to add. 0 is refused because numbering starts at 1.
    EXPECT_EQ(rvGetOneGCPOfRVX(im.img, 3, &p, &l, &x, &y), RVX_ERR_GCP_INDEX);
    EXPECT_EQ(rvGetOneGCPOfRVX(im.img, 0, &p, &l, &x, &y), RVX_ERR_GCP_INDEX);
    EXPECT_EQ(rvFreeControlPointFileOfRVX(im.img), RVX_OK);
    rvGetGCPNumsOfRVX(im.img, &n);
    EXPECT_EQ(n, 0);
}

TEST(Store, BadShapesAreRefused) {
    rvx* img = nullptr;
    // Each refused call has one bad argument: in turn an unknown cell type, a negative line count,
    // no bands, and an unknown band info.
    EXPECT_NE(rvCreateNewRvxFileForReadWrite(nullptr, &img, 7, 1, 1, 1, 0), RVX_OK);
    EXPECT_NE(rvCreateNewRvxFileForReadWrite(nullptr, &img, 0, -1, 1, 1, 0), RVX_OK);
    EXPECT_NE(rvCreateNewRvxFileForReadWrite(nullptr, &img, 0, 1, 1, 0, 0), RVX_OK);
    EXPECT_NE(rvCreateNewRvxFileForReadWrite(nullptr, &img, 0, 1, 1, 1, 6), RVX_OK);
    // 2^30 lines of 2^30 cells in 4 bands of 8 bytes make 2^65 bytes. That does not fit in 64
    // bits, so a plain product would wrap to 0 and look like a small image.
    EXPECT_NE(rvCreateNewRvxFileForReadWrite(nullptr, &img, 6, 1L << 30, 1L << 30, 4, 0), RVX_OK);
    // An extension that no driver handles is refused at creation, before any work has gone into
    // the image.
    EXPECT_NE(rvCreateNewRvxFileForReadWrite("x.unknownext", &img, 0, 1, 1, 1, 0), RVX_OK);
    // One check covers all six calls: none of them may leave a pointer behind.
    EXPECT_EQ(img, nullptr);
    // An image without lines or columns is a valid, empty image.
    ASSERT_EQ(rvCreateNewRvxFileForReadWrite(nullptr, &img, 0, 0, 5, 1, 0), RVX_OK);
    // Even cell 0, 0 is outside an image without lines, so it reads as 0.
    EXPECT_EQ(rvGetCell(img, 0, 0, 0, 0), 0);
    rvCloseNewRvxFileForReadWrite(img);
}

// Gives each test a file path of its own, named after the test, and a sample file to open, change
// or damage.
class RvxFile : public ::testing::Test {
protected:
    void SetUp() override { path_ = temp_path(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".rvx"); }
    // Also runs for tests that never made the file; removing a missing file just fails.
    void TearDown() override { std::remove(path_.c_str()); }

    // Writes a small image of every kind of content.
    void write_sample(long cellType = 1) {
        rvx* img = nullptr;
        ASSERT_EQ(rvCreateNewRvxFileForReadWrite(path_.c_str(), &img, cellType, 3, 5, 2, RVX_BANDS_LUT), RVX_OK);
        for (long b = 0; b < 2; ++b)
            for (long y = 0; y < 3; ++y)
                for (long x = 0; x < 5; ++x) rvSetCell(img, 0, b, y, x, static_cast<double>(b * 100 + y * 10 + x - 20));
        unsigned char *r, *g, *bl;
        rvGetColorLut(img, &r, &g, &bl);
        long entries = 0;
        rvComputeColorLutNums(cellType, RVX_BANDS_LUT, &entries);
        // One entry near the start, one at the very end and one in the middle, each in a different
        // colour, so that a shortened table or swapped colours would be noticed.
        r[3] = 200;
        g[entries - 1] = 17;
        bl[entries / 2] = 99;
        // The coordinates need full doubles: 1e300 is far beyond the range of a 32-bit float, and
        // -1e-3 would change if rounded to one.
        rvAddOneControlPointOfRVX(img, 1, 1, 1, 0.5, 1.5, 500000.25, 4200000.75);
        rvAddOneControlPointOfRVX(img, 2, 0, 1, 4, 2, -1e-3, 1e300);
        // The file appears at the path with this close, which also ends the use of `img`.
        ASSERT_EQ(rvCloseNewRvxFileForReadWrite(img), RVX_OK);
    }

    std::string path_;
};

TEST_F(RvxFile, RoundTripKeepsCellsTableAndControlPoints) {
    write_sample();
    rvx* img = nullptr;
    ASSERT_EQ(rvOpenRvxFileForReadWrite(path_.c_str(), &img), RVX_OK) << rvGetLastErrorText();
    long lines, cells, bands, info, type, gcps;
    rvGetLines(img, &lines);
    rvGetLineCells(img, &cells);
    rvGetBands(img, &bands);
    rvGetBandsInfo(img, &info);
    rvGetCellType(img, &type);
    rvGetGCPNumsOfRVX(img, &gcps);
    EXPECT_EQ(lines, 3);
    EXPECT_EQ(cells, 5);
    EXPECT_EQ(bands, 2);
    EXPECT_EQ(info, RVX_BANDS_LUT);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(gcps, 2);
    for (long b = 0; b < 2; ++b)
        for (long y = 0; y < 3; ++y)
            for (long x = 0; x < 5; ++x) EXPECT_EQ(rvGetCell(img, 0, b, y, x), b * 100 + y * 10 + x - 20);
    unsigned char *r, *g, *bl;
    rvGetColorLut(img, &r, &g, &bl);
    EXPECT_EQ(r[3], 200);
    // For cell type 1 the table has 65536 entries, so the last index is 65535 and the middle one
    // is 65536 / 2 = 32768, the same places that write_sample filled.
    EXPECT_EQ(g[65535], 17);
    EXPECT_EQ(bl[32768], 99);
    double p, l, x, y;
    long on;
    rvGetOneGCPOfRVX(img, 2, &p, &l, &x, &y);
    rvGetOneGCPUseOnOffOfRVX(img, 2, &on);
    EXPECT_EQ(p, 4);
    EXPECT_EQ(l, 2);
    EXPECT_EQ(x, -1e-3);
    EXPECT_EQ(y, 1e300);
    EXPECT_EQ(on, 0);
    char buf[256];
    rvGetRVXFileNmaeWithPath(img, buf);
    EXPECT_EQ(std::string(buf), path_);
    rvCloseRvxFileForReadWrite(img);
}

TEST_F(RvxFile, ChangesAreWrittenBackOnlyWhenFlagged) {
    write_sample();
    rvx* img = nullptr;
    ASSERT_EQ(rvOpenRvxFileForReadWrite(path_.c_str(), &img), RVX_OK);
    // Setting a cell is enough to mark the image as changed; the close that follows writes it back
    // without a further call.
    rvSetCell(img, 0, 0, 0, 0, 1234);
    ASSERT_EQ(rvCloseRvxFileForReadWrite(img), RVX_OK);
    ASSERT_EQ(rvOpenRvxFileForReadWrite(path_.c_str(), &img), RVX_OK);
    EXPECT_EQ(rvGetCell(img, 0, 0, 0, 0), 1234);
    rvSetCell(img, 0, 0, 0, 0, 5);
    // Clearing the flag after the change makes the close drop it: the file keeps 1234 and the 5 is
    // lost.
    _rvSetChangeFlag(img, 0);
    rvCloseRvxFileForReadWrite(img);
    ASSERT_EQ(rvOpenRvxFileForReadWrite(path_.c_str(), &img), RVX_OK);
    EXPECT_EQ(rvGetCell(img, 0, 0, 0, 0), 1234);
    rvCloseRvxFileForReadWrite(img);
}

TEST_F(RvxFile, NewImageWithFlagClearedWritesNoFile) {
    rvx* img = nullptr;
    ASSERT_EQ(rvCreateNewRvxFileForReadWrite(path_.c_str(), &img, 0, 2, 2, 1, 0), RVX_OK);
    _rvSetChangeFlag(img, 0);
    EXPECT_EQ(rvCloseNewRvxFileForReadWrite(img), RVX_OK);
    // The close reports success although nothing was written, so the test asks the file system
    // whether the path exists.
    EXPECT_NE(::access(path_.c_str(), F_OK), 0);
}

TEST_F(RvxFile, EveryFlippedByteIsDetected) {
    write_sample(0);
    const std::vector<char> good = slurp(path_);
    // Guards the loop below: an empty or tiny file would let it pass while testing next to
    // nothing.
    ASSERT_GT(good.size(), 64u);
    for (size_t i = 0; i < good.size(); ++i) {
        std::vector<char> bad = good;
        // Flipping the lowest bit always changes the byte, whereas writing a fixed value could
        // match what is already there. Each round starts from the good bytes, so exactly one byte
        // is wrong.
        bad[i] = static_cast<char>(bad[i] ^ 0x01);
        spit(path_, bad);
        rvx* img = nullptr;
        EXPECT_NE(rvOpenRvxFileForReadWrite(path_.c_str(), &img), RVX_OK) << "byte " << i;
        EXPECT_EQ(img, nullptr);
        // The message must name the file, so that a user with many inputs can tell which one is
        // damaged.
        EXPECT_NE(std::string(rvGetLastErrorText()).find(path_), std::string::npos);
    }
}

TEST_F(RvxFile, ShortAndForeignFilesAreRefusedWithTheirReason) {
    write_sample(0);
    const std::vector<char> good = slurp(path_);
    struct Case {
        size_t keep;
        long code;
    };
    // Each entry keeps a number of leading bytes, from none at all to everything but the last
    // byte.
    const Case cases[] = {{0, RVX_ERR_TRUNCATED}, {10, RVX_ERR_TRUNCATED}, {63, RVX_ERR_TRUNCATED},
                          {64, RVX_ERR_TRUNCATED}, {good.size() - 1, RVX_ERR_TRUNCATED}};
    for (const Case& c : cases) {
        spit(path_, std::vector<char>(good.begin(), good.begin() + static_cast<long>(c.keep)));
        rvx* img = nullptr;
        EXPECT_EQ(rvOpenRvxFileForReadWrite(path_.c_str(), &img), c.code) << "kept " << c.keep;
    }
    // 100 bytes is longer than most of the prefixes above, yet the error differs: content that is
    // not this format at all is reported as such and not as a short file.
    spit(path_, std::vector<char>(100, 'x'));
    rvx* img = nullptr;
    EXPECT_EQ(rvOpenRvxFileForReadWrite(path_.c_str(), &img), RVX_ERR_FORMAT);
    // One byte too many is refused with the same code as one too few, so the length has to match
    // exactly.
    std::vector<char> longer = good;
    longer.push_back(0);
    spit(path_, longer);
    EXPECT_EQ(rvOpenRvxFileForReadWrite(path_.c_str(), &img), RVX_ERR_TRUNCATED);
    // A missing file has a code of its own, apart from those for bad content.
    EXPECT_EQ(rvOpenRvxFileForReadWrite((path_ + ".missing.rvx").c_str(), &img), RVX_ERR_OPEN);
}

TEST_F(RvxFile, HugeSizesInTheHeaderAllocateNothing) {
    write_sample(0);
    std::vector<char> bad = slurp(path_);
    // 2^40 lines would need terabytes. The expected code shows that the sizes in the header are
    // held against the real length of the file.
    const int64_t huge = int64_t{1} << 40;
    // Copied bytewise, since a char buffer is not an int64_t object to assign through.
    std::memcpy(&bad[24], &huge, 8);  // lines
    spit(path_, bad);
    rvx* img = nullptr;
    EXPECT_EQ(rvOpenRvxFileForReadWrite(path_.c_str(), &img), RVX_ERR_TRUNCATED);
}

TEST_F(RvxFile, AnUnwritablePathIsAnErrorNotASuccess) {
    rvx* img = nullptr;
    const std::string nowhere = "/nonexistent-dir-rvprep/out.rvx";
    // Creation succeeds for a folder that does not exist; the output is opened at the close, so
    // the error surfaces there. Callers must check the result of the close.
    ASSERT_EQ(rvCreateNewRvxFileForReadWrite(nowhere.c_str(), &img, 0, 1, 1, 1, 0), RVX_OK);
    EXPECT_EQ(rvCloseNewRvxFileForReadWrite(img), RVX_ERR_OPEN);
    EXPECT_NE(std::string(rvGetLastErrorText()).find("/nonexistent-dir-rvprep/"), std::string::npos);
}
