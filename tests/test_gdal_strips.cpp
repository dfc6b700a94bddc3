// Files read and written a strip of lines at a time: the strips hold the
// cells, and the images made for them the description, that opening the
// whole file gives; a file written in strips equals the store's own write
// of the whole image in every cell and every item of its description; a
// writer that does not finish, fails or is stopped leaves nothing; the
// blocks of uncompressed files written by the store itself make the file
// GDAL's driver makes, byte for byte; an image mapped from a scratch file
// is written as the same image in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/resource.h>

#include "cpu.h"
#include "gdal_lines.h"
#include "gdal_strips.h"
#include "hooks.h"
#include "jobframe.h"
#include "rvprep.h"
#include "georef_compare.h"
#include "test_support.h"

namespace {

using rvprep::store::StripReader;
using rvprep::store::StripWriter;
using rvprep::store::UniqueImage;
using rvprep::testing::TempFolder;

struct Shape {
    const char* name;
    long cell_type, bands, info;
};

const Shape kShapes[] = {
    {"gray bytes", 0, 1, 5},   {"packed colour", 2, 3, RVX_BANDS_RGB}, {"three bands", 0, 3, RVX_BANDS_MULTI},
    {"int16", 1, 2, 1},        {"float", 5, 1, 5},                     {"colour table", 0, 1, RVX_BANDS_LUT},
    {"uint16 table", 3, 1, RVX_BANDS_LUT}, {"four bands", 0, 4, RVX_BANDS_MULTI},
    {"colour planes", 0, 3, RVX_BANDS_RGB}, {"two byte bands", 0, 2, RVX_BANDS_MULTI},
};

// Cells that differ from line to line, band to band and column to column,
// in every cell type's range (negatives and fractions where they fit).
double pattern(long cell_type, long b, long y, long x) {
    const double v = static_cast<double>((b * 37 + y * 11 + x * 5 + y * x) % 251);
    if (cell_type == 1) return v * 97 - 12000;
    if (cell_type == 5) return v / 8 - 3;
    return v;
}

// An image in memory with cells, a table, points and a georeference.
UniqueImage described_image(const Shape& s, long lines, long cells) {
    rvx* img = nullptr;
    EXPECT_EQ(rvCreateNewRvxFileForReadWrite(nullptr, &img, s.cell_type, lines, cells, s.bands, s.info), RVX_OK);
    UniqueImage out(img, rvprep::store::Closer{true});
    for (long b = 0; b < img->reachable; ++b)
        for (long y = 0; y < lines; ++y)
            for (long x = 0; x < cells; ++x) rvSetCell(img, 0, b, y, x, pattern(s.cell_type, b, y, x));
    if (s.info == RVX_BANDS_LUT) {
        unsigned char *r, *g, *b;
        rvGetColorLut(img, &r, &g, &b);
        for (int i = 0; i < 256; ++i) {
            r[i] = static_cast<unsigned char>(i);
            g[i] = static_cast<unsigned char>(255 - i);
            b[i] = static_cast<unsigned char>(i * 7);
        }
        rvSetColorLutFileEntriesOfRvx(img, 19);
    }
    const double gt[6] = {500000, 2.5, 0, 4100000, 0, -2.5};
    rvSetGeoTransformOfRvx(img, gt);
    rvSetCrsOfRvx(img, nullptr, 32633);
    rvSetBandNodataOfRvx(img, 0, 1, 7);
    rvSetBandDescriptionOfRvx(img, 0, "first");
    rvSetMetadataItemOfRvx(img, "SHEET", "12-B");
    rvAddOneControlPointOfRVX(img, 1, 0, 1, 1.5, 2.5, 500003, 4099990);
    rvAddOneControlPointOfRVX(img, 2, 1, 1, 10, 3, 500025, 4099980);
    return out;
}

UniqueImage open_whole(const std::string& path) {
    rvx* img = nullptr;
    EXPECT_EQ(rvOpenRvxFileForReadWrite(path.c_str(), &img), RVX_OK) << rvGetLastErrorText();
    return UniqueImage(img, rvprep::store::Closer{true});
}

void write_whole(rvx* img, const std::string& path, const std::vector<std::string>& options) {
    rvx* out = nullptr;
    ASSERT_EQ(rvCreateNewRvxFileForReadWrite(path.c_str(), &out, img->cellType, img->lines, img->cells, img->bands,
                                             img->bandsInfo),
              RVX_OK);
    rvprep::store::WriteOptions w;
    w.creation = options;
    ASSERT_EQ(rvSetWriteOptionsOfRvx(out, &w), RVX_OK);
    for (long b = 0; b < img->reachable; ++b)
        for (long y = 0; y < img->lines; ++y)
            for (long x = 0; x < img->cells; ++x) rvSetCell(out, 0, b, y, x, rvGetCell(img, 0, b, y, x));
    rvCopyColorLutOfRvx(out, img);
    _rvCopyControlPoints(img, out);
    rvprep::store::Georeference geo;
    rvGetGeoreferenceOfRvx(img, &geo);
    rvSetGeoreferenceOfRvx(out, &geo);
    ASSERT_EQ(rvCloseNewRvxFileForReadWrite(out), RVX_OK) << rvGetLastErrorText();
}

// Lines [first, first + lines) of `strip` from line `at` equal those of `whole`.
void expect_lines(rvx* whole, long first, long lines, rvx* strip, long at, const std::string& what) {
    for (long b = 0; b < whole->reachable; ++b)
        for (long y = 0; y < lines; ++y)
            for (long x = 0; x < whole->cells; ++x)
                ASSERT_EQ(rvGetCell(whole, 0, b, first + y, x), rvGetCell(strip, 0, b, at + y, x))
                    << what << ": band " << b << " line " << first + y << " cell " << x;
}

// The whole description two images carry equals.
void expect_same_description(rvx* a, rvx* b, const std::string& what) {
    EXPECT_EQ(a->cellType, b->cellType) << what;
    EXPECT_EQ(a->bands, b->bands) << what;
    EXPECT_EQ(a->bandsInfo, b->bandsInfo) << what;
    unsigned char *ar, *ag, *ab, *br, *bg, *bb;
    rvGetColorLut(a, &ar, &ag, &ab);
    rvGetColorLut(b, &br, &bg, &bb);
    long n = 0;
    rvComputeColorLutNums(a->cellType, a->bandsInfo, &n);
    for (long i = 0; i < n; ++i)
        ASSERT_TRUE(ar[i] == br[i] && ag[i] == bg[i] && ab[i] == bb[i]) << what << ": table entry " << i;
    long pa = 0, pb = 0;
    rvGetGCPNumsOfRVX(a, &pa);
    rvGetGCPNumsOfRVX(b, &pb);
    ASSERT_EQ(pa, pb) << what;
    for (long i = 1; i <= pa; ++i) {
        double v[2][4];
        long on[2];
        rvGetOneGCPOfRVX(a, i, &v[0][0], &v[0][1], &v[0][2], &v[0][3]);
        rvGetOneGCPOfRVX(b, i, &v[1][0], &v[1][1], &v[1][2], &v[1][3]);
        rvGetOneGCPUseOnOffOfRVX(a, i, &on[0]);
        rvGetOneGCPUseOnOffOfRVX(b, i, &on[1]);
        EXPECT_EQ(on[0], on[1]) << what << ": point " << i;
        for (int k = 0; k < 4; ++k) EXPECT_EQ(v[0][k], v[1][k]) << what << ": point " << i;
    }
    rvprep::store::Georeference ga, gb;
    rvGetGeoreferenceOfRvx(a, &ga);
    rvGetGeoreferenceOfRvx(b, &gb);
    rvprep::testing::expect_same_georeference(ga, gb, what);
    rvprep::store::FileLayout la, lb;
    rvGetFileLayoutOfRvx(a, &la);
    rvGetFileLayoutOfRvx(b, &lb);
    rvprep::testing::expect_same_layout(la, lb, what);
}

const std::vector<std::vector<std::string>> kLayouts = {
    {},
    {"TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16"},
    {"COMPRESS=DEFLATE", "TILED=YES", "BLOCKXSIZE=32", "BLOCKYSIZE=16", "INTERLEAVE=BAND"},
    {"COMPRESS=LZW", "BLOCKYSIZE=5"},
};

std::string layout_name(const std::vector<std::string>& o) {
    std::string t;
    for (const std::string& s : o) t += s + " ";
    return t.empty() ? "plain strips" : t;
}

TEST(StripReader, StripsHoldTheWholeReadsCellsAndDescription) {
    TempFolder dir;
    const long lines = 45, cells = 37;  // neither a multiple of a block nor of a strip
    for (const Shape& s : kShapes)
        for (const auto& layout : kLayouts) {
            const std::string what = std::string(s.name) + ", " + layout_name(layout);
            const std::string path = dir / "in.tif";
            write_whole(described_image(s, lines, cells).get(), path, layout);
            UniqueImage whole = open_whole(path);
            std::unique_ptr<StripReader> reader, other;
            ASSERT_EQ(StripReader::open(path, &reader), RVX_OK) << what << ": " << rvGetLastErrorText();
            ASSERT_EQ(reader->another(&other), RVX_OK) << what;
            EXPECT_EQ(reader->lines(), lines);
            EXPECT_EQ(reader->cells(), cells);
            for (long strip : {1L, 7L, 16L, 45L}) {
                UniqueImage img;
                ASSERT_EQ(reader->make_image(strip + 2, &img), RVX_OK);
                expect_same_description(whole.get(), img.get(), what);
                for (long first = 0; first < lines; first += strip) {
                    const long last = std::min(lines, first + strip);
                    // Every other strip through the second handle; the
                    // strip lands two lines into the image.
                    StripReader& r = (first / strip) % 2 ? *other : *reader;
                    ASSERT_EQ(r.read(first, last, img.get(), 2), RVX_OK) << what << ": " << rvGetLastErrorText();
                    expect_lines(whole.get(), first, last - first, img.get(), 2, what + ", strip " + std::to_string(strip));
                }
            }
        }
}

TEST(StripReader, ReportsTheFilesBlockAndRefusesLinesOutsideIt) {
    TempFolder dir;
    const Shape gray{"gray", 0, 1, 5};
    write_whole(described_image(gray, 70, 40).get(), dir / "tiled.tif", {"TILED=YES", "BLOCKXSIZE=32", "BLOCKYSIZE=48"});
    write_whole(described_image(gray, 70, 40).get(), dir / "striped.tif", {"BLOCKYSIZE=3"});
    std::unique_ptr<StripReader> tiled, striped;
    ASSERT_EQ(StripReader::open(dir / "tiled.tif", &tiled), RVX_OK);
    ASSERT_EQ(StripReader::open(dir / "striped.tif", &striped), RVX_OK);
    EXPECT_EQ(tiled->block_lines(), 48);
    EXPECT_EQ(tiled->block_cells(), 32);
    EXPECT_EQ(striped->block_lines(), 3);
    EXPECT_EQ(striped->block_cells(), 40);
    UniqueImage img;
    ASSERT_EQ(tiled->make_image(10, &img), RVX_OK);
    EXPECT_EQ(tiled->read(65, 71, img.get(), 0), RVX_ERR_ARGUMENT);  // past the last line
    EXPECT_EQ(tiled->read(0, 11, img.get(), 0), RVX_ERR_ARGUMENT);   // more than the image holds
    EXPECT_EQ(tiled->read(0, 5, img.get(), 6), RVX_ERR_ARGUMENT);
    rvx* raw = nullptr;
    ASSERT_EQ(rvCreateNewRvxFileForReadWrite(nullptr, &raw, 1, 10, 40, 1, 5), RVX_OK);
    UniqueImage wrong(raw, rvprep::store::Closer{true});
    EXPECT_EQ(tiled->read(0, 5, wrong.get(), 0), RVX_ERR_ARGUMENT);  // another cell type
    std::unique_ptr<StripReader> none;
    EXPECT_NE(StripReader::open(dir / "missing.tif", &none), RVX_OK);
    EXPECT_NE(std::string(rvGetLastErrorText()).find("missing.tif"), std::string::npos);
}

// Writes `img` in strips of `strip` lines, the strips taken in `order`.
long write_in_strips(rvx* img, const std::string& path, long strip, bool backwards) {
    std::unique_ptr<StripWriter> w;
    if (long code = StripWriter::create(path, img, img->lines, &w)) return code;
    std::vector<long> starts;
    for (long first = 0; first < img->lines; first += strip) starts.push_back(first);
    if (backwards) std::reverse(starts.begin(), starts.end());
    for (long first : starts)
        if (long code = w->write(first, std::min(img->lines, first + strip), img, first)) return code;
    return w->finish();
}

TEST(StripWriter, StripsMakeTheFileTheWholeWriteMakes) {
    TempFolder dir;
    const long lines = 45, cells = 37;
    for (const Shape& s : kShapes)
        for (const auto& layout : kLayouts)
            for (long strip : {1L, 16L, 45L}) {
                const std::string what =
                    std::string(s.name) + ", " + layout_name(layout) + ", strips of " + std::to_string(strip);
                UniqueImage img = described_image(s, lines, cells);
                rvprep::store::WriteOptions w;
                w.creation = layout;
                ASSERT_EQ(rvSetWriteOptionsOfRvx(img.get(), &w), RVX_OK);
                if (!StripWriter::takes_strips(dir / "strips.tif", img.get())) continue;
                write_whole(img.get(), dir / "whole.tif", layout);
                ASSERT_EQ(write_in_strips(img.get(), dir / "strips.tif", strip, strip == 16), RVX_OK)
                    << what << ": " << rvGetLastErrorText();
                UniqueImage a = open_whole(dir / "whole.tif"), b = open_whole(dir / "strips.tif");
                ASSERT_EQ(a->lines, b->lines);
                expect_lines(a.get(), 0, lines, b.get(), 0, what);
                expect_same_description(a.get(), b.get(), what);
                EXPECT_EQ(dir.files(), (std::set<std::string>{"whole.tif", "strips.tif"})) << what;
            }
}

std::string content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(StripWriter, AnUnfinishedFailedOrStoppedWriteLeavesTheOldFileAndNoTemporary) {
    TempFolder dir;
    const Shape rgb{"rgb", 2, 3, RVX_BANDS_RGB};
    UniqueImage img = described_image(rgb, 30, 20);
    const std::string path = dir / "out.tif";
    { std::ofstream(path) << "the old file"; }
    {  // never finished
        std::unique_ptr<StripWriter> w;
        ASSERT_EQ(StripWriter::create(path, img.get(), 30, &w), RVX_OK);
        ASSERT_EQ(w->write(0, 10, img.get(), 0), RVX_OK);
        EXPECT_GT(dir.files().size(), 1u);  // the temporary is there meanwhile
    }
    EXPECT_EQ(content(path), "the old file");
    EXPECT_EQ(dir.files(), std::set<std::string>{"out.tif"});
    {  // stopped before the finish
        rvprep::StopRequest stop;
        rvprep::ScopedCallContext scope({nullptr, &stop});
        std::unique_ptr<StripWriter> w;
        ASSERT_EQ(StripWriter::create(path, img.get(), 30, &w), RVX_OK);
        ASSERT_EQ(w->write(0, 30, img.get(), 0), RVX_OK);
        stop.request();
        EXPECT_EQ(w->finish(), RVX_ERR_WRITE);
        EXPECT_NE(std::string(rvGetLastErrorText()).find("stopped"), std::string::npos);
        EXPECT_EQ(w->write(0, 1, img.get(), 0), RVX_ERR_WRITE);  // no more lines after the finish
    }
    EXPECT_EQ(content(path), "the old file");
    EXPECT_EQ(dir.files(), std::set<std::string>{"out.tif"});
    {  // lines outside the file, and a strip image of another shape
        std::unique_ptr<StripWriter> w;
        ASSERT_EQ(StripWriter::create(path, img.get(), 30, &w), RVX_OK);
        EXPECT_EQ(w->write(25, 31, img.get(), 0), RVX_ERR_ARGUMENT);
        UniqueImage gray = described_image({"gray", 0, 1, 5}, 30, 20);
        EXPECT_EQ(w->write(0, 5, gray.get(), 0), RVX_ERR_ARGUMENT);
    }
    EXPECT_EQ(dir.files(), std::set<std::string>{"out.tif"});
    // Finished, it replaces the old file.
    ASSERT_EQ(write_in_strips(img.get(), path, 7, false), RVX_OK) << rvGetLastErrorText();
    UniqueImage back = open_whole(path);
    expect_lines(img.get(), 0, 30, back.get(), 0, "finished");
    EXPECT_EQ(dir.files(), std::set<std::string>{"out.tif"});
}

TEST(StripWriter, OnlyGeoTiffIsWrittenInStrips) {
    TempFolder dir;
    UniqueImage img = described_image({"gray", 0, 1, 5}, 10, 10);
    EXPECT_TRUE(StripWriter::takes_strips(dir / "a.tif", img.get()));
    EXPECT_FALSE(StripWriter::takes_strips(dir / "a.png", img.get()));
    EXPECT_FALSE(StripWriter::takes_strips(dir / "a.rvx", img.get()));
    rvprep::store::WriteOptions cog;
    cog.driver = "COG";
    ASSERT_EQ(rvSetWriteOptionsOfRvx(img.get(), &cog), RVX_OK);
    EXPECT_FALSE(StripWriter::takes_strips(dir / "a.tif", img.get()));
    // Byte bands GDAL would take for colours.
    for (const Shape& s : kShapes) {
        UniqueImage other = described_image(s, 4, 4);
        EXPECT_EQ(StripWriter::takes_strips(dir / "a.tif", other.get()),
                  !(other->reachable >= 3 && (s.cell_type == 0 || s.cell_type == 2) && s.info != RVX_BANDS_RGB))
            << s.name;
    }
    std::unique_ptr<StripWriter> w;
    EXPECT_EQ(StripWriter::create(dir / "a.png", img.get(), 10, &w), RVX_ERR_UNSUPPORTED);
    EXPECT_EQ(w, nullptr);
    EXPECT_TRUE(dir.files().empty());
}

// Bytes of a file, for comparing whole files.
std::vector<char> bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct DirectBlocks {
    explicit DirectBlocks(bool on) { rvprep::store::gdal::set_direct_blocks(on); }
    ~DirectBlocks() { rvprep::store::gdal::set_direct_blocks(true); }
};

const std::vector<std::vector<std::string>> kDirectLayouts = {
    {},
    {"BLOCKYSIZE=5"},
    {"TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16"},
    {"TILED=YES", "BLOCKXSIZE=32", "BLOCKYSIZE=48", "BIGTIFF=YES"},
    {"COMPRESS=NONE", "TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=32"},
    {"COMPRESS=DEFLATE", "TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16"},
    {"COMPRESS=DEFLATE", "ZLEVEL=9", "BLOCKYSIZE=5"},
    {"COMPRESS=DEFLATE", "TILED=YES", "BLOCKXSIZE=32", "BLOCKYSIZE=48", "BIGTIFF=YES", "ZLEVEL=1"},
};

// Strips of 7 lines, last first, cut the file's rows of blocks in parts;
// one strip of every line writes each row whole.
// Every vector width of the interleaving is checked.
TEST(LineWriter, BlocksWrittenHereMakeTheDriversOwnFile) {
    TempFolder dir;
    const long lines = 45, cells = 37;
    for (rvprep::cpu::Width width : rvprep::cpu::kWidths)
    for (const Shape& s : kShapes)
        for (const auto& layout : kDirectLayouts)
            for (long strip : {45L, 7L}) {
                const rvprep::cpu::ScopedLimit limit(width);
                const std::string what = std::string(s.name) + ", " + layout_name(layout) + ", strips of " +
                                         std::to_string(strip) + ", width " + std::to_string(static_cast<int>(width));
                UniqueImage img = described_image(s, lines, cells);
                rvprep::store::WriteOptions w;
                w.creation = layout;
                ASSERT_EQ(rvSetWriteOptionsOfRvx(img.get(), &w), RVX_OK);
                if (!StripWriter::takes_strips(dir / "a.tif", img.get())) continue;
                {
                    DirectBlocks driver(false);
                    ASSERT_EQ(write_in_strips(img.get(), dir / "driver.tif", strip, strip == 7), RVX_OK) << what;
                }
                ASSERT_EQ(write_in_strips(img.get(), dir / "here.tif", strip, strip == 7), RVX_OK)
                    << what << ": " << rvGetLastErrorText();
                // In line order the driver's blocks follow one another as
                // these do; in another order it puts them where they come.
                // Its DEFLATE blocks may come from another compressor.
                const bool deflate = std::find(layout.begin(), layout.end(), "COMPRESS=DEFLATE") != layout.end();
                if (strip == lines && !deflate) {
                    const std::vector<char> a = bytes_of(dir / "driver.tif"), b = bytes_of(dir / "here.tif");
                    EXPECT_EQ(a.size(), b.size()) << what;
                    EXPECT_TRUE(a == b) << what;
                }
                // Compressed here, the blocks lie in block order whatever
                // the order of the lines.
                if (deflate && strip != lines) {
                    ASSERT_EQ(write_in_strips(img.get(), dir / "forwards.tif", strip, false), RVX_OK) << what;
                    EXPECT_TRUE(bytes_of(dir / "forwards.tif") == bytes_of(dir / "here.tif")) << what;
                }
                UniqueImage a = open_whole(dir / "driver.tif"), b = open_whole(dir / "here.tif");
                expect_lines(a.get(), 0, lines, b.get(), 0, what);
                expect_same_description(a.get(), b.get(), what);
            }
}

// The blocks are written here only where the file is plain: uncompressed
// or DEFLATE without a predictor, bands side by side in each cell, the
// system's byte order.
TEST(LineWriter, OnlyPlainFilesHaveTheirBlocksWrittenHere) {
    TempFolder dir;
    const struct {
        std::vector<std::string> layout;
        bool here;
    } cases[] = {
        {{}, true},
        {{"TILED=YES"}, true},
        {{"COMPRESS=DEFLATE"}, true},
        {{"COMPRESS=DEFLATE", "PREDICTOR=2"}, false},
        {{"COMPRESS=LZW"}, false},
        {{"INTERLEAVE=BAND"}, false},
        {{"ENDIANNESS=BIG"}, false},
        {{"SPARSE_OK=FALSE"}, false},
    };
    rvprep::store::gdal::register_gdal();
    rvprep::store::gdal::DriverInfo info{"GTiff", "GeoTIFF", true, true};
    for (const auto& c : cases) {
        UniqueImage img = described_image({"three bands", 0, 3, RVX_BANDS_RGB}, 20, 20);
        rvprep::store::WriteOptions w;
        w.creation = c.layout;
        ASSERT_EQ(rvSetWriteOptionsOfRvx(img.get(), &w), RVX_OK);
        std::unique_ptr<rvprep::store::gdal::LineWriter> out;
        ASSERT_EQ(rvprep::store::gdal::LineWriter::create(dir / "a.tif", "a.tif", info, img.get(), 20, &out), RVX_OK)
            << layout_name(c.layout) << ": " << rvGetLastErrorText();
        EXPECT_EQ(out->blocks_here(), c.here) << layout_name(c.layout);
        unsigned char* starts[3] = {img->base[0], img->base[1], img->base[2]};
        ASSERT_EQ(out->write(0, 20, starts, img->stride, static_cast<size_t>(20 * img->stride)), RVX_OK);
        ASSERT_EQ(out->close(), RVX_OK) << layout_name(c.layout);
        out.reset();
        UniqueImage back = open_whole(dir / "a.tif");
        expect_lines(img.get(), 0, 20, back.get(), 0, layout_name(c.layout));
        ::unlink((dir / "a.tif").c_str());
    }
}

// The store's write of a whole image goes through the same line writer on
// several threads; an image whose planes are mapped from a scratch file
// gives the file of the same image in memory, byte for byte, and the file
// a streamed run writes.
TEST(LineWriter, MappedImagesAreWrittenAsImagesInMemory) {
    TempFolder dir;
    const long lines = 300, cells = 90;  // 27,000 cells a band: beyond a budget of 16 KiB
    std::vector<std::vector<std::string>> layouts = kLayouts;
    layouts.insert(layouts.end(), kDirectLayouts.begin() + 1, kDirectLayouts.end());
    for (const Shape& s : kShapes)
        for (const auto& layout : layouts) {
            const std::string what = std::string(s.name) + ", " + layout_name(layout);
            UniqueImage img = described_image(s, lines, cells);
            rvprep::store::WriteOptions w;
            w.creation = layout;
            ASSERT_EQ(rvSetWriteOptionsOfRvx(img.get(), &w), RVX_OK);
            {
                rvprep::ScopedThreads one(1);
                write_whole(img.get(), dir / "memory.tif", layout);
            }
            {
                rvprep::store::ScopedMemoryBudget budget(16 << 10);
                rvprep::ScopedThreads four(4);
                UniqueImage copy = described_image(s, lines, cells);
                long m = 0;
                ASSERT_EQ(rvIsRvxMapped(copy.get(), &m), RVX_OK);
                ASSERT_EQ(m, 1) << what;
                write_whole(copy.get(), dir / "mapped.tif", layout);
            }
            // Blocks compressed by the driver land in the order its threads
            // finish them: those files hold the same cells.
            const bool plain = std::none_of(layout.begin(), layout.end(), [](const std::string& o) {
                return o == "COMPRESS=LZW" || o == "INTERLEAVE=BAND";
            });
            const auto same_file = [&](const std::string& name) {
                if (plain) EXPECT_TRUE(bytes_of(dir / "memory.tif") == bytes_of(dir / name)) << what << ": " << name;
                UniqueImage a = open_whole(dir / "memory.tif"), b = open_whole(dir / name);
                expect_lines(a.get(), 0, lines, b.get(), 0, what + ": " + name);
                expect_same_description(a.get(), b.get(), what + ": " + name);
            };
            same_file("mapped.tif");
            UniqueImage back = open_whole(dir / "mapped.tif");
            expect_lines(img.get(), 0, lines, back.get(), 0, what);
            if (StripWriter::takes_strips(dir / "strips.tif", img.get())) {
                ASSERT_EQ(write_in_strips(img.get(), dir / "strips.tif", 64, false), RVX_OK) << what;
                same_file("strips.tif");
            }
            for (const std::string& f : dir.files()) ::unlink((dir / f).c_str());
        }
}

// A file that cannot grow (a size limit, as a full disk would) fails the
// write with the reason, in strips and whole, blocks written here or by
// the driver: the old file stays and no temporary is left.
TEST(LineWriter, AFailingWriteReportsItAndLeavesTheOldFile) {
    TempFolder dir;
    const std::string path = dir / "out.tif";
    struct Limit {
        rlimit old{};
        explicit Limit(rlim_t bytes) {
            ::signal(SIGXFSZ, SIG_IGN);
            ::getrlimit(RLIMIT_FSIZE, &old);
            rlimit l = old;
            l.rlim_cur = bytes;
            ::setrlimit(RLIMIT_FSIZE, &l);
        }
        ~Limit() { ::setrlimit(RLIMIT_FSIZE, &old); }
    };
    for (bool here : {true, false})
        for (bool whole : {true, false}) {
            const std::string what = std::string(here ? "blocks here" : "blocks by the driver") + (whole ? ", whole" : ", strips");
            { std::ofstream(path) << "the old file"; }
            DirectBlocks direct(here);
            UniqueImage img = described_image({"packed colour", 2, 3, RVX_BANDS_RGB}, 400, 300);
            long code = RVX_OK;
            {
                Limit limit(64 << 10);
                if (whole) {
                    rvx* out = nullptr;
                    ASSERT_EQ(rvCreateNewRvxFileForReadWrite(path.c_str(), &out, 2, 400, 300, 3, RVX_BANDS_RGB), RVX_OK);
                    for (long y = 0; y < 400; ++y)
                        std::memcpy(out->base[0] + y * 300 * out->stride, img->base[0] + y * 300 * img->stride, 900);
                    code = rvCloseNewRvxFileForReadWrite(out);
                } else {
                    code = write_in_strips(img.get(), path, 64, false);
                }
            }
            EXPECT_EQ(code, RVX_ERR_WRITE) << what;
            EXPECT_NE(std::string(rvGetLastErrorText()).find("out.tif"), std::string::npos) << what << ": " << rvGetLastErrorText();
            EXPECT_TRUE(content(path) == "the old file") << what;
            EXPECT_EQ(dir.files(), std::set<std::string>{"out.tif"}) << what;
        }
}

}  // namespace
