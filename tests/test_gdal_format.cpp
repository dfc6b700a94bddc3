// GeoTIFF, PNG and JPEG files in the store: round trips of cells, colour
// tables, control points and bands; the kind of image a file gives; errors
// that name the file; failed writes that leave nothing behind.
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gdal.h>
#include <gtest/gtest.h>

#include "rvprep.h"
#include "test_doubles.h"
#include "test_support.h"

namespace {

using TempDir = rvprep::testing::TempFolder;

// Cell value of band b at (y, x) for the generated images.
double pattern(long b, long y, long x) { return static_cast<double>((b * 37 + y * 11 + x * 5) % 251); }

// Creates an image and fills it with the generated pattern. A null path gives an image in memory,
// otherwise the file is written when the image is closed. The caller owns the result and must
// close it.
rvx* make_image(const char* path, long cellType, long lines, long cells, long bands, long info) {
    rvx* img = nullptr;
    EXPECT_EQ(rvCreateNewRvxFileForReadWrite(path, &img, cellType, lines, cells, bands, info), RVX_OK)
        << rvGetLastErrorText();
    for (long b = 0; b < img->reachable; ++b)
        for (long y = 0; y < lines; ++y)
            for (long x = 0; x < cells; ++x) rvSetCell(img, 0, b, y, x, pattern(b, y, x));
    return img;
}

// Fills the three channels differently, so that swapped channels or shifted entries show. Values
// wrap at 256: entry 40 gets 40, 215 and 280 - 256 = 24. The length follows from cell type and
// kind, and is 0 for a kind without a table, which leaves nothing to fill.
void fill_table(rvx* img) {
    unsigned char *r, *g, *b;
    rvGetColorLut(img, &r, &g, &b);
    long n = 0;
    rvComputeColorLutNums(img->cellType, img->bandsInfo, &n);
    for (long i = 0; i < n; ++i) {
        r[i] = static_cast<unsigned char>(i);
        g[i] = static_cast<unsigned char>(255 - i);
        b[i] = static_cast<unsigned char>(i * 7);
    }
}

// The arguments of make_image in its order, so a test can list its images as a table. The kind in
// info is also what the reopened file must report.
struct Shape {
    long cellType, lines, cells, bands, info;
};

// The sizes are compared first because the loops take their bounds from one image and read both. A
// fatal failure here ends only this function; the calling test goes on.
void expect_same_cells(rvx* a, rvx* b) {
    ASSERT_EQ(a->lines, b->lines);
    ASSERT_EQ(a->cells, b->cells);
    ASSERT_EQ(a->reachable, b->reachable);
    for (long band = 0; band < a->reachable; ++band)
        for (long y = 0; y < a->lines; ++y)
            for (long x = 0; x < a->cells; ++x)
                ASSERT_EQ(rvGetCell(a, 0, band, y, x), rvGetCell(b, 0, band, y, x)) << band << " " << y << " " << x;
}

// A failed open is recorded but does not stop the test, so callers check the result for null
// before they use it. The caller closes the image.
rvx* open_image(const std::string& path) {
    rvx* img = nullptr;
    EXPECT_EQ(rvOpenRvxFileForReadWrite(path.c_str(), &img), RVX_OK) << rvGetLastErrorText();
    return img;
}

// Writes an image to `first`, reads it back, writes it to `second` and reads
// that back: the cells, the kind, the table and the points must all stay.
void round_trip(const Shape& s, const std::string& first, const std::string& second, bool points) {
    rvx* img = make_image(first.c_str(), s.cellType, s.lines, s.cells, s.bands, s.info);
    if (s.info == RVX_BANDS_LUT) fill_table(img);
    if (points) {
        // The third argument is the on/off flag: point 2 is switched off, so a format that loses
        // the flag is caught. The coordinates are exact binary fractions, which lets them be
        // compared for equality below.
        rvAddOneControlPointOfRVX(img, 1, 1, 1, 0.5, 1.25, 500000.125, 4200000.5);
        rvAddOneControlPointOfRVX(img, 2, 0, 1, s.cells - 1, s.lines - 1, 500123.0, 4199877.75);
        rvAddOneControlPointOfRVX(img, 3, 1, 1, 3, 0, -12.5, 7.0);
    }
    // The image for the first file is gone once it is closed, so a second one with the same
    // pattern, kept in memory, is the reference for both files.
    rvx* mem = make_image(nullptr, s.cellType, s.lines, s.cells, s.bands, s.info);
    if (s.info == RVX_BANDS_LUT) fill_table(mem);
    ASSERT_EQ(rvCloseNewRvxFileForReadWrite(img), RVX_OK) << rvGetLastErrorText();

    // The order matters: the first pass reads the first file and creates the second from it, and
    // the second pass reads that one. The two paths must differ, since the copy is made where the
    // path equals the first.
    for (const std::string& path : {first, second}) {
        rvx* back = open_image(path);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->bandsInfo, s.info) << path;
        EXPECT_EQ(back->cellType, s.cellType) << path;
        expect_same_cells(mem, back);
        long n = 0;
        rvComputeColorLutNums(back->cellType, back->bandsInfo, &n);
        if (s.info == RVX_BANDS_LUT) {
            unsigned char *r0, *g0, *b0, *r1, *g1, *b1;
            rvGetColorLut(mem, &r0, &g0, &b0);
            rvGetColorLut(back, &r1, &g1, &b1);
            for (long i = 0; i < n; ++i) {
                ASSERT_EQ(r0[i], r1[i]) << i;
                ASSERT_EQ(g0[i], g1[i]) << i;
                ASSERT_EQ(b0[i], b1[i]) << i;
            }
        }
        long count = 0;
        rvGetGCPNumsOfRVX(back, &count);
        EXPECT_EQ(count, points ? 3 : 0) << path;
        // The table below holds three points, so any other count, already reported above, skips
        // the comparison.
        if (points && count == 3) {
            const double want[3][4] = {{0.5, 1.25, 500000.125, 4200000.5},
                                       {double(s.cells - 1), double(s.lines - 1), 500123.0, 4199877.75},
                                       {3, 0, -12.5, 7.0}};
            const long want_on[3] = {1, 0, 1};
            // Points are numbered from 1, the expected rows from 0. The flag starts at -1, so a
            // getter that sets nothing cannot pass for "off".
            for (long i = 1; i <= 3; ++i) {
                double p, l, x, y;
                long on = -1;
                rvGetOneGCPOfRVX(back, i, &p, &l, &x, &y);
                rvGetOneGCPUseOnOffOfRVX(back, i, &on);
                EXPECT_EQ(p, want[i - 1][0]);
                EXPECT_EQ(l, want[i - 1][1]);
                EXPECT_EQ(x, want[i - 1][2]);
                EXPECT_EQ(y, want[i - 1][3]);
                EXPECT_EQ(on, want_on[i - 1]);
            }
        }
        if (path == first) {
            // Save under the second name by creating a copy through the store.
            rvx* copy = nullptr;
            // Kind and sizes come from what was read, not from the requested shape, so a loss in
            // the first file would carry over to the second and show there too.
            ASSERT_EQ(rvCreateNewRvxFileForReadWrite(second.c_str(), &copy, back->cellType, back->lines, back->cells,
                                                     back->bands, back->bandsInfo),
                      RVX_OK);
            for (long b = 0; b < back->reachable; ++b)
                for (long y = 0; y < back->lines; ++y)
                    for (long x = 0; x < back->cells; ++x) rvSetCell(copy, 0, b, y, x, rvGetCell(back, 0, b, y, x));
            rvCopyColorLutOfRvx(copy, back);
            // Re-adds the points in order with their own flags, as read from the first file.
            for (long i = 1; i <= count; ++i) {
                double p, l, x, y;
                long on;
                rvGetOneGCPOfRVX(back, i, &p, &l, &x, &y);
                rvGetOneGCPUseOnOffOfRVX(back, i, &on);
                rvAddOneControlPointOfRVX(copy, i, on, 1, p, l, x, y);
            }
            ASSERT_EQ(rvCloseNewRvxFileForReadWrite(copy), RVX_OK) << rvGetLastErrorText();
        }
        rvCloseRvxFileForReadWrite(back);
    }
    rvCloseNewRvxFileForReadWrite(mem);
}

TEST(GdalFormat, GeoTiffAndRvxRoundTripsKeepCellsTablesPointsAndKind) {
    // The rows cover cell types 0 to 6, and include an image one cell wide and one of a single
    // line, where a mix-up of lines and cells would show.
    const Shape shapes[] = {
        {0, 5, 7, 1, RVX_BANDS_LUT},   {0, 3, 1, 3, RVX_BANDS_RGB},    {0, 2, 3, 1, RVX_BANDS_BINARY},
        {0, 4, 3, 1, 5},               {1, 3, 2, 4, RVX_BANDS_MULTI},  {3, 2, 5, 1, RVX_BANDS_LUT},
        {5, 3, 3, 2, RVX_BANDS_MULTI}, {6, 1, 4, 5, RVX_BANDS_MULTI},  {2, 3, 3, 3, RVX_BANDS_RGB},
        {4, 2, 2, 1, 5},
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE("cell type " + std::to_string(s.cellType) + " bands-info " + std::to_string(s.info));
        TempDir dir;
        // The two calls go in opposite directions, GeoTIFF to rvx and rvx to GeoTIFF, and use both
        // spellings of the TIFF extension.
        round_trip(s, dir / "a.tif", dir / "b.rvx", true);
        round_trip(s, dir / "c.rvx", dir / "d.tiff", true);
        // Nothing but the images themselves: no sidecar, no temporary file.
        EXPECT_EQ(dir.files(), (std::set<std::string>{"a.tif", "b.rvx", "c.rvx", "d.tiff"}));
    }
}

TEST(GdalFormat, PngKeepsCellsAndColourTable) {
    const Shape shapes[] = {{0, 5, 7, 1, RVX_BANDS_LUT}, {0, 3, 2, 3, RVX_BANDS_RGB}, {3, 2, 3, 1, 5},
                            {0, 2, 1, 4, RVX_BANDS_MULTI}};
    for (const Shape& s : shapes) {
        SCOPED_TRACE("bands-info " + std::to_string(s.info));
        TempDir dir;
        // Passing false adds no control points, and the round trip then expects a count of 0 from
        // both files.
        round_trip(s, dir / "a.png", dir / "b.png", false);
        EXPECT_EQ(dir.files(), (std::set<std::string>{"a.png", "b.png"}));
    }
}

// A file written by another program: the kind follows what it holds.
TEST(GdalFormat, KindFollowsTheFileContent) {
    // The expected kinds: one band with a table gives 4, one band without gives 5, three byte
    // bands give 2, and the other combinations give 1. Three Int16 bands are therefore not taken
    // for colours.
    struct Case {
        int bands;
        GDALDataType type;
        bool table;
        long want;
    } cases[] = {
        {1, GDT_Byte, true, 4},  {3, GDT_Byte, false, 2}, {4, GDT_Byte, false, 1},
        {2, GDT_Byte, false, 1}, {1, GDT_Byte, false, 5}, {3, GDT_Int16, false, 1},
        {1, GDT_Float32, false, 5},
    };
    // The test calls GDAL's drivers directly and may run alone, so it registers them itself;
    // without that, looking up a driver by name gives null.
    GDALAllRegister();
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir / "x.tif";
        GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), 3, 2, c.bands, c.type, nullptr);
        ASSERT_NE(ds, nullptr);
        if (c.table) {
            GDALColorTableH t = GDALCreateColorTable(GPI_RGB);
            const GDALColorEntry e{10, 20, 30, 255};
            GDALSetColorEntry(t, 0, &e);
            GDALSetRasterColorTable(GDALGetRasterBand(ds, 1), t);
            // GDAL copies the table into the band, so the one made here still belongs to the test.
            GDALDestroyColorTable(t);
        }
        // Closing flushes the dataset to disk, which must happen before the store opens the file.
        GDALClose(ds);
        rvx* img = open_image(path);
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(img->bandsInfo, c.want) << c.bands << " bands";
        EXPECT_EQ(img->bands, c.bands);
        if (c.table) {
            unsigned char *r, *g, *b;
            rvGetColorLut(img, &r, &g, &b);
            // Adding 0 turns the unsigned char into an int, so a failure prints a number instead
            // of a character.
            EXPECT_EQ(r[0] + 0, 10);
            EXPECT_EQ(g[0] + 0, 20);
            EXPECT_EQ(b[0] + 0, 30);
            EXPECT_EQ(r[1] + 0, 0);  // entries the file lacks are black
        }
        rvCloseRvxFileForReadWrite(img);
    }
}

TEST(GdalFormat, JpegIsReadButNeverWritten) {
    TempDir dir;
    const std::string path = dir / "photo.jpg";
    GDALAllRegister();
    // GDAL's JPEG driver cannot create an empty file to be filled, it only copies a dataset, so
    // the picture is built in memory first.
    GDALDatasetH mem = GDALCreate(GDALGetDriverByName("MEM"), "", 8, 8, 3, GDT_Byte, nullptr);
    for (int b = 1; b <= 3; ++b) GDALFillRaster(GDALGetRasterBand(mem, b), 40.0 * b, 0);
    GDALClose(GDALCreateCopy(GDALGetDriverByName("JPEG"), path.c_str(), mem, FALSE, nullptr, nullptr, nullptr));
    GDALClose(mem);
    ::unlink((path + ".aux.xml").c_str());
    rvx* img = open_image(path);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->bandsInfo, RVX_BANDS_RGB);
    // Bands count from 0 here and from 1 in GDAL, so band 1 is the one filled with 40 * 2 = 80.
    // JPEG is lossy, hence the tolerance.
    EXPECT_NEAR(rvGetCell(img, 0, 1, 4, 4), 80.0, 3.0);
    rvCloseRvxFileForReadWrite(img);

    rvx* out = nullptr;
    // JPEG is refused at creation already, so no image comes back and there is nothing to close.
    EXPECT_EQ(rvCreateNewRvxFileForReadWrite((dir / "out.jpeg").c_str(), &out, 0, 2, 2, 3, RVX_BANDS_RGB),
              RVX_ERR_UNSUPPORTED);
    EXPECT_EQ(out, nullptr);
    EXPECT_NE(std::string(rvGetLastErrorText()).find("out.jpeg"), std::string::npos);
}

TEST(GdalFormat, UnreadableFilesGiveAnErrorNamingTheFile) {
    TempDir dir;
    const std::string garbage = dir / "garbage.tif";
    std::ofstream(garbage) << "this is not a TIFF file at all";
    const std::string empty = dir / "empty.png";
    std::ofstream(empty).flush();
    const std::string truncated = dir / "cut.tif";
    {
        rvx* img = make_image(truncated.c_str(), 0, 64, 64, 3, RVX_BANDS_RGB);
        rvCloseNewRvxFileForReadWrite(img);
        // The cells alone are 64 * 64 * 3 = 12288 bytes before any compression; the cut keeps 2000
        // bytes of the closed file, so it still starts as a TIFF but lacks data.
        ASSERT_EQ(::truncate(truncated.c_str(), 2000), 0);
    }
    // The fourth path was never created. Each case must leave the image pointer null and put the
    // full path in the error text.
    for (const std::string& path : {garbage, empty, truncated, dir / "missing.tif"}) {
        rvx* img = nullptr;
        EXPECT_NE(rvOpenRvxFileForReadWrite(path.c_str(), &img), RVX_OK) << path;
        EXPECT_EQ(img, nullptr);
        EXPECT_NE(std::string(rvGetLastErrorText()).find(path), std::string::npos) << rvGetLastErrorText();
    }
}

TEST(GdalFormat, AFailedWriteLeavesNoFileAndNoSidecar) {
    TempDir dir;
    // PNG holds no floating-point cells: the write fails at close.
    rvx* img = make_image((dir / "float.png").c_str(), 5, 3, 3, 1, 5);
    EXPECT_EQ(rvCloseNewRvxFileForReadWrite(img), RVX_ERR_UNSUPPORTED);
    EXPECT_NE(std::string(rvGetLastErrorText()).find("float.png"), std::string::npos);
    EXPECT_TRUE(dir.files().empty());
}

// Limits the size of every file this process writes, for one scope: a write
// that goes beyond it fails with EFBIG (SIGXFSZ ignored meanwhile).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // The default action of SIGXFSZ ends the process. It is ignored before the limit drops, so
        // no write in between can raise it.
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        // Only the soft limit is lowered; the hard limit stays, so the destructor can raise the
        // soft one again without privileges.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undoes the constructor in reverse: the limit goes back up before the signal regains its old
    // handler.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit saved_{};
    void (*old_handler_)(int) = SIG_DFL;
};

// A file that cannot be opened gives an empty vector, the same as an empty file, so a caller that
// needs content must check for it.
std::vector<char> bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A write that fails part-way, over a file that stood at the path, leaves
// that file as it was and nothing beside it, in every format.
TEST(GdalFormat, AWriteThatFailsOverAFileLeavesTheOldFile) {
    for (const char* name : {"old.rvx", "old.tif", "old.png"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        const std::string path = dir / name;
        ASSERT_EQ(rvCloseNewRvxFileForReadWrite(make_image(path.c_str(), 0, 2, 2, 1, 5)), RVX_OK);
        const std::vector<char> before = bytes_of(path);
        ASSERT_FALSE(before.empty());
        // 48 KiB of cells that do not compress, against a limit of 4 KiB.
        rvx* big = nullptr;
        ASSERT_EQ(rvCreateNewRvxFileForReadWrite(path.c_str(), &big, 0, 128, 128, 3, RVX_BANDS_RGB), RVX_OK);
        // The fixed seed gives the same cells on every run.
        std::mt19937 rng(7);
        for (long b = 0; b < 3; ++b)
            for (long y = 0; y < 128; ++y)
                for (long x = 0; x < 128; ++x) rvSetCell(big, 0, b, y, x, static_cast<double>(rng() % 256));
        long code = RVX_OK;
        {
            // The limit covers just the close, which writes the file; creating the image and
            // setting its cells happen before, and the comparisons after the limit is lifted.
            FileSizeLimit limit(4096);
            code = rvCloseNewRvxFileForReadWrite(big);
        }
        EXPECT_NE(code, RVX_OK);
        EXPECT_EQ(bytes_of(path), before);
        EXPECT_EQ(dir.files(), (std::set<std::string>{name}));
    }
}

TEST(GdalFormat, AColourTableTheFileCannotHoldIsRefusedNotDropped) {
    TempDir dir;
    // Unsigned 16-bit cells with a table are refused for PNG only: the round trips above write the
    // same combination to GeoTIFF and get it back.
    const struct {
        const char* name;
        long cellType;
    } cases[] = {{"int16.tif", 1}, {"float.tif", 5}, {"uint16.png", 3}};
    for (const auto& c : cases) {
        rvx* img = make_image((dir / c.name).c_str(), c.cellType, 2, 2, 1, RVX_BANDS_LUT);
        EXPECT_EQ(rvCloseNewRvxFileForReadWrite(img), RVX_ERR_UNSUPPORTED) << c.name;
        EXPECT_NE(std::string(rvGetLastErrorText()).find("colour tables only"), std::string::npos);
    }
    EXPECT_TRUE(dir.files().empty());
}

TEST(GdalFormat, AStaleSidecarGoesWithTheReplacedFile) {
    TempDir dir;
    const std::string path = dir / "map.tif";
    std::ofstream(path) << "old";
    // GDAL reads a file of this name as extra description of the image beside it, so one left from
    // the old file would be applied to the new one.
    std::ofstream(path + ".aux.xml") << "<PAMDataset></PAMDataset>";
    rvx* img = make_image(path.c_str(), 0, 2, 2, 1, 5);
    ASSERT_EQ(rvCloseNewRvxFileForReadWrite(img), RVX_OK);
    EXPECT_EQ(dir.files(), (std::set<std::string>{"map.tif"}));
}

TEST(GdalFormat, ChangingTheKindResizesTheTable) {
    rvx* img = make_image(nullptr, 0, 2, 3, 1, 5);
    long n = -1;
    ASSERT_EQ(rvSetBandsInfoOfRvx(img, RVX_BANDS_LUT), RVX_OK);
    EXPECT_EQ(img->bandsInfo, RVX_BANDS_LUT);
    unsigned char *r, *g, *b;
    rvGetColorLut(img, &r, &g, &b);
    ASSERT_NE(r, nullptr);
    // Entry 255 is the last one for byte cells: the new table must have its full length and start
    // out black.
    EXPECT_EQ(r[255] + 0, 0);
    ASSERT_EQ(rvSetBandsInfoOfRvx(img, RVX_BANDS_BINARY), RVX_OK);
    rvGetColorLut(img, &r, &g, &b);
    // A kind without a table must give null pointers, not the table of the kind before.
    EXPECT_EQ(r, nullptr);
    // A refused kind must leave the image as it was: it is still binary, so the table length
    // computed next is 0.
    EXPECT_EQ(rvSetBandsInfoOfRvx(img, 6), RVX_ERR_ARGUMENT);
    rvComputeColorLutNums(img->cellType, img->bandsInfo, &n);
    EXPECT_EQ(n, 0);
    // Changing the kind must not touch the cells: this one still holds 1 * 11 + 2 * 5 = 21.
    EXPECT_EQ(rvGetCell(img, 0, 0, 1, 2), pattern(0, 1, 2));
    rvCloseNewRvxFileForReadWrite(img);
}

}  // namespace
