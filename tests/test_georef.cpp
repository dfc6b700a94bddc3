// The georeference of images: the store's calls, the `.rvx` block that keeps
// it, GDAL files made here with GDAL (every kind of coordinate system, a
// rotated grid, nodata, a colour table of 19 classes with their names,
// compressed and tiled files, VRT, zip, ENVI, PNM, subdatasets), writing
// through named drivers and creation options, and the job frame carrying it
// from source to output.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal.h>
#include <gdal_rat.h>
#include <gtest/gtest.h>
#include <ogr_srs_api.h>

#include "rvprep.h"
#include "store_impl.h"
#include "test_doubles.h"
#include "test_support.h"

namespace {

using rvprep::store::AttributeColumn;
using rvprep::store::AttributeTable;
using rvprep::store::Georeference;
using rvprep::testing::Image;

using Folder = rvprep::testing::TempFolder;

// Owns one GDAL handle and closes it when the scope ends. Closing also flushes, so a file written
// through a Dataset is complete only after that Dataset is gone. A copied instance would close the
// same handle twice, so keep one owner per handle.
struct Dataset {
    GDALDatasetH h = nullptr;
    explicit Dataset(GDALDatasetH d) : h(d) {}
    ~Dataset() {
        // GDALOpenEx and GDALCreateCopy return null on failure, so an instance may hold no handle
        // at all.
        if (h) GDALClose(h);
    }
};

// Reads results back through GDAL alone, so that an error shared by the store's reader and writer
// cannot hide itself. A failed open gives a Dataset with a null h; the caller must check it before
// use where a failure is possible.
Dataset open_gdal(const std::string& path) {
    GDALAllRegister();
    return Dataset(GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
}

const double kRotated[6] = {440720.0, 60.0, 5.0, 3751320.0, -3.0, -60.0};
// ENVI holds rotations but not shears: its files get a plain grid.
const double kNorthUp[6] = {440720.0, 60.0, 0.0, 3751320.0, 0.0, -60.0};

// A small dataset made by GDAL itself, with the given coordinate system.
void make_gdal_file(const std::string& path, const char* driver, GDALDataType type, int bands, const char* srs,
                    const double* gt, const std::vector<std::string>& options = {}, int size = 20) {
    // Driver lookup by name finds nothing before the drivers are registered; registering again
    // does no harm.
    GDALAllRegister();
    GDALDriverH mem = GDALGetDriverByName("MEM");
    // The raster is built in memory first because some drivers, such as PNG, can only copy a
    // finished dataset. It is three lines shorter than it is wide (20 by 17 by default), so
    // swapped dimensions would show.
    Dataset src(GDALCreate(mem, "", size, size - 3, bands, type, nullptr));
    for (int b = 1; b <= bands; ++b) {
        std::vector<double> cells(static_cast<size_t>(size * (size - 3)));
        // Values stay within 0 to 199, so they fit even a Byte band, and the band number shifts
        // the pattern: band 1 starts 13, 20, 27 and band 2 starts 26, 33, 40.
        for (size_t i = 0; i < cells.size(); ++i) cells[i] = static_cast<double>((i * 7 + b * 13) % 200);
        // The buffer is double for every band type; GDAL converts on the way in. An ASSERT here
        // leaves only this helper, so the calling test goes on and fails at its next check.
        ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(src.h, b), GF_Write, 0, 0, size, size - 3, cells.data(), size,
                               size - 3, GDT_Float64, 0, 0),
                  CE_None);
    }
    // A null gt or srs leaves that part unset, which gives the tests files without a georeference.
    // The const_cast is there because the C call takes a non-const pointer.
    if (gt) GDALSetGeoTransform(src.h, const_cast<double*>(gt));
    if (srs) {
        OGRSpatialReferenceH s = OSRNewSpatialReference(nullptr);
        ASSERT_EQ(OSRSetFromUserInput(s, srs), OGRERR_NONE) << srs;
        // GDAL stores its own copy of the system, so the local object is destroyed right
        // afterwards.
        GDALSetSpatialRef(src.h, s);
        OSRDestroySpatialReference(s);
    }
    CPLStringList co;
    for (const auto& o : options) co.AddString(o.c_str());
    // FALSE turns strict mode off, so a driver may drop or approximate what its format cannot
    // hold. The copy is declared after src and so closes first, while its source is still open.
    Dataset out(GDALCreateCopy(GDALGetDriverByName(driver), path.c_str(), src.h, FALSE, co.List(), nullptr, nullptr));
    ASSERT_NE(out.h, nullptr) << CPLGetLastErrorMsg();
}

// Opens any path the store accepts, not just .rvx. A function that returns a value cannot use
// ASSERT, so a failure is recorded and null comes back; callers that go on to use the image should
// test it. The caller closes the image with rvCloseRvxFileForReadWrite.
rvx* open_store(const std::string& path) {
    rvx* img = nullptr;
    EXPECT_EQ(rvOpenRvxFileForReadWrite(path.c_str(), &img), RVX_OK) << rvGetLastErrorText();
    return img;
}

// Compares meaning, not text: a long WKT string and "EPSG:32611" can name the same system. If
// either text cannot be parsed the answer is false, and the && chain keeps OSRIsSame from seeing a
// half-filled object.
bool same_crs(const std::string& a, const std::string& b) {
    OGRSpatialReferenceH x = OSRNewSpatialReference(nullptr), y = OSRNewSpatialReference(nullptr);
    const bool ok = OSRSetFromUserInput(x, a.c_str()) == OGRERR_NONE && OSRSetFromUserInput(y, b.c_str()) == OGRERR_NONE &&
                    OSRIsSame(x, y);
    OSRDestroySpatialReference(x);
    OSRDestroySpatialReference(y);
    return ok;
}

// Three columns, with numbers filled in two of them and texts in the third; a column's filled
// vector must have exactly one entry per row. The multiples of 0.125 are exact in binary, so
// tables can be compared with ==. Row 3 has a comma, brackets and non-ASCII letters to exercise
// text encoding.
AttributeTable class_table(long rows) {
    AttributeTable t;
    t.rows = rows;
    AttributeColumn value{"Value", 0, 5, {}, {}}, name{"Class_Name", 2, 2, {}, {}}, share{"Share", 1, 0, {}, {}};
    for (long r = 0; r < rows; ++r) {
        value.numbers.push_back(static_cast<double>(r));
        name.texts.push_back("class " + std::to_string(r) + (r == 3 ? " (wetland, 湿地)" : ""));
        share.numbers.push_back(r * 0.125);
    }
    t.columns = {value, name, share};
    return t;
}

void expect_same_table(const AttributeTable& a, const AttributeTable& b) {
    // The counts are asserted first because the loop indexes both tables by a's column count. As
    // in the other void helpers, a failed ASSERT returns from here only.
    ASSERT_EQ(a.rows, b.rows);
    ASSERT_EQ(a.columns.size(), b.columns.size());
    for (size_t c = 0; c < a.columns.size(); ++c) {
        EXPECT_EQ(a.columns[c].name, b.columns[c].name);
        EXPECT_EQ(a.columns[c].type, b.columns[c].type);
        EXPECT_EQ(a.columns[c].usage, b.columns[c].usage) << a.columns[c].name;
        EXPECT_EQ(a.columns[c].numbers, b.columns[c].numbers);
        EXPECT_EQ(a.columns[c].texts, b.columns[c].texts);
    }
}

// Everything the store keeps, set on one image.
void set_everything(rvx* img) {
    // The image must have at least one band and a colour table, since the entry count set below is
    // refused without a table. expect_everything checks these same values, so change the two
    // together.
    ASSERT_EQ(rvSetGeoTransformOfRvx(img, kRotated), RVX_OK);
    OGRSpatialReferenceH s = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(s, 32611);
    char* wkt = nullptr;
    const char* opts[] = {"FORMAT=WKT2_2019", nullptr};
    OSRExportToWktEx(s, &wkt, opts);
    ASSERT_EQ(rvSetCrsOfRvx(img, wkt, 32611), RVX_OK);
    // The exported text was allocated by GDAL and has to go back through CPLFree, not free or
    // delete.
    CPLFree(wkt);
    OSRDestroySpatialReference(s);
    // The arguments are band 0, present, value 0. Zero is a real nodata value here, so presence
    // has to be kept apart from the value.
    ASSERT_EQ(rvSetBandNodataOfRvx(img, 0, 1, 0), RVX_OK);
    ASSERT_EQ(rvSetBandDescriptionOfRvx(img, 0, "land cover 2020"), RVX_OK);
    ASSERT_EQ(rvSetBandColorInterpOfRvx(img, 0, 2), RVX_OK);
    ASSERT_EQ(rvSetColorLutFileEntriesOfRvx(img, 19), RVX_OK);
    const AttributeTable t = class_table(19);
    ASSERT_EQ(rvSetAttributeTableOfRvx(img, &t), RVX_OK);
    ASSERT_EQ(rvSetMetadataItemOfRvx(img, "AREA_OR_POINT", "Area"), RVX_OK);
    // The value itself contains "=" and ";", so any storage that joins keys and values must split
    // at the first "=" and not treat ";" as an end.
    ASSERT_EQ(rvSetMetadataItemOfRvx(img, "SOURCE", "survey=1; ok"), RVX_OK);
}

// The counterpart of set_everything, for an image that has been through a file or a job. Grid
// numbers are compared exactly, because they are expected to pass through unrounded.
void expect_everything(rvx* img, bool with_table = true) {
    double gt[6];
    long has = 0;
    ASSERT_EQ(rvGetGeoTransformOfRvx(img, gt, &has), RVX_OK);
    EXPECT_EQ(has, 1);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(gt[i], kRotated[i]) << i;
    const char* wkt = nullptr;
    long epsg = 0;
    rvGetCrsOfRvx(img, &wkt, &epsg);
    EXPECT_EQ(epsg, 32611);
    EXPECT_TRUE(same_crs(wkt, "EPSG:32611")) << wkt;
    // Starts at -1 so that the expected 0 proves the call wrote it.
    double nodata = -1;
    rvGetBandNodataOfRvx(img, 0, &has, &nodata);
    EXPECT_EQ(has, 1);
    EXPECT_EQ(nodata, 0);
    const char* desc = nullptr;
    rvGetBandDescriptionOfRvx(img, 0, &desc);
    EXPECT_STREQ(desc, "land cover 2020");
    long interp = 0, entries = 0;
    rvGetBandColorInterpOfRvx(img, 0, &interp);
    EXPECT_EQ(interp, 2);
    rvGetColorLutFileEntriesOfRvx(img, &entries);
    EXPECT_EQ(entries, 19);
    if (with_table) {
        AttributeTable t;
        rvGetAttributeTableOfRvx(img, &t);
        expect_same_table(t, class_table(19));
    }
    const char *key = nullptr, *value = nullptr;
    long count = 0;
    rvGetMetadataCountOfRvx(img, &count);
    // Items are collected into a set and looked up one by one, so their order does not matter and
    // extra items added by a format do not fail the check.
    std::set<std::string> items;
    for (long i = 0; i < count; ++i) {
        rvGetMetadataItemOfRvx(img, i, &key, &value);
        items.insert(std::string(key) + "=" + value);
    }
    EXPECT_TRUE(items.count("AREA_OR_POINT=Area"));
    EXPECT_TRUE(items.count("SOURCE=survey=1; ok"));
}

// The file takes shape when the caller closes the image with rvCloseNewRvxFileForReadWrite, in the
// format implied by the path; a null path gives an image with no file of its own. The caller may
// set more before that close.
rvx* lut_image(const char* path, long lines = 6, long cells = 7) {
    rvx* img = nullptr;
    EXPECT_EQ(rvCreateNewRvxFileForReadWrite(path, &img, 0, lines, cells, 1, RVX_BANDS_LUT), RVX_OK);
    unsigned char *r, *g, *b;
    rvGetColorLut(img, &r, &g, &b);
    // Only 19 entries are set. The products stay below 256 (18 * 13 = 234), so no colour wraps and
    // each class keeps a distinct one.
    for (int i = 0; i < 19; ++i) {
        r[i] = static_cast<unsigned char>(i * 13);
        g[i] = static_cast<unsigned char>(200 - i);
        b[i] = static_cast<unsigned char>(i * 3);
    }
    // Indices run through 0 to 18 in turn. The default 42 cells use all 19 classes, while a 2 by 2
    // image uses only 0 to 3.
    for (long y = 0; y < lines; ++y)
        for (long x = 0; x < cells; ++x) rvSetCell(img, 0, 0, y, x, (y * cells + x) % 19);
    return img;
}

// The version is the four bytes at offset 8, read in the machine's own byte order. The header
// buffer starts as zeros, so a file that cannot be opened gives 0, which matches neither version
// the tests expect.
uint32_t file_version(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char h[12] = {};
    in.read(reinterpret_cast<char*>(h), 12);
    uint32_t v = 0;
    std::memcpy(&v, h + 8, 4);
    return v;
}

// Stream-buffer iterators take raw bytes without skipping white space. A missing file gives an
// empty vector, not an error.
std::vector<char> read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// --- the store's calls ---------------------------------------------------------

TEST(Georeference, ANewImageHasNone) {
    Image img(1, 4, 5, 2, RVX_BANDS_MULTI);
    double gt[6];
    // The outputs start at values the image should not report (7 here, 1 further down), so a call
    // that left them untouched would fail the test.
    long has = 7;
    ASSERT_EQ(rvGetGeoTransformOfRvx(img, gt, &has), RVX_OK);
    EXPECT_EQ(has, 0);
    const char* wkt = nullptr;
    long epsg = 1;
    rvGetCrsOfRvx(img, &wkt, &epsg);
    EXPECT_STREQ(wkt, "");
    EXPECT_EQ(epsg, 0);
    double v = 1;
    rvGetBandNodataOfRvx(img, 1, &has, &v);
    EXPECT_EQ(has, 0);
    EXPECT_FALSE(rvprep::store::has_georeference(*img.get()->data));
}

TEST(Georeference, SettersCheckTheirArguments) {
    Image img(0, 4, 5, 1, RVX_BANDS_LUT);
    // Only the last of six numbers is bad, so a check that stopped early would let it through.
    const double bad[6] = {0, 1, 0, 0, 0, NAN};
    EXPECT_EQ(rvSetGeoTransformOfRvx(img, bad), RVX_ERR_ARGUMENT);
    EXPECT_EQ(rvSetBandNodataOfRvx(img, 1, 1, 0), RVX_ERR_ARGUMENT);   // one band only
    EXPECT_EQ(rvSetBandNodataOfRvx(img, -1, 1, 0), RVX_ERR_ARGUMENT);
    // 256 is the largest count an 8-bit table can have, so both sides of the limit are tried: 257
    // is refused and 256 accepted.
    EXPECT_EQ(rvSetColorLutFileEntriesOfRvx(img, 257), RVX_ERR_ARGUMENT);
    EXPECT_EQ(rvSetColorLutFileEntriesOfRvx(img, 256), RVX_OK);
    EXPECT_EQ(rvSetCrsOfRvx(img, "", -4), RVX_ERR_ARGUMENT);
    EXPECT_EQ(rvSetMetadataItemOfRvx(img, "", "x"), RVX_ERR_ARGUMENT);
    AttributeTable t = class_table(4);
    // Leaves 3 texts for 4 rows. The error has to name the faulty column, which is checked through
    // "Class_Name".
    t.columns[1].texts.pop_back();
    EXPECT_EQ(rvSetAttributeTableOfRvx(img, &t), RVX_ERR_ARGUMENT);
    EXPECT_NE(std::string(rvGetLastErrorText()).find("Class_Name"), std::string::npos) << rvGetLastErrorText();
    Image gray(0, 4, 5, 1, 5);
    EXPECT_EQ(rvSetColorLutFileEntriesOfRvx(gray, 1), RVX_ERR_ARGUMENT);  // no table
}

TEST(Georeference, MetadataItemsReplaceAppendAndRemove) {
    Image img(0, 2, 2, 1, 5);
    // A is added, B is added, A is replaced by 3 and a null value removes B. One item is left, so
    // index 0 is valid and index 1 is the first one out of range.
    rvSetMetadataItemOfRvx(img, "A", "1");
    rvSetMetadataItemOfRvx(img, "B", "2");
    rvSetMetadataItemOfRvx(img, "A", "3");
    rvSetMetadataItemOfRvx(img, "B", nullptr);
    long n = 0;
    rvGetMetadataCountOfRvx(img, &n);
    ASSERT_EQ(n, 1);
    const char *k, *v;
    rvGetMetadataItemOfRvx(img, 0, &k, &v);
    EXPECT_STREQ(k, "A");
    EXPECT_STREQ(v, "3");
    EXPECT_EQ(rvGetMetadataItemOfRvx(img, 1, &k, &v), RVX_ERR_ARGUMENT);
}

TEST(Georeference, SettingMarksTheImageChanged) {
    Folder dir;
    rvx* img = lut_image((dir / "a.rvx").c_str());
    ASSERT_EQ(rvCloseNewRvxFileForReadWrite(img), RVX_OK);
    img = open_store(dir / "a.rvx");
    // Opening alone must leave the changed flag at 0. A setter raises it, and the second opening
    // below shows that the close then wrote the new description back to the file.
    EXPECT_EQ(img->changed, 0);
    rvSetBandDescriptionOfRvx(img, 0, "x");
    EXPECT_EQ(img->changed, 1);
    ASSERT_EQ(rvCloseRvxFileForReadWrite(img), RVX_OK);
    img = open_store(dir / "a.rvx");
    const char* d = nullptr;
    rvGetBandDescriptionOfRvx(img, 0, &d);
    EXPECT_STREQ(d, "x");
    rvCloseRvxFileForReadWrite(img);
}

// --- .rvx ----------------------------------------------------------------------

TEST(GeoreferenceRvx, EveryItemSurvivesARoundTrip) {
    Folder dir;
    rvx* img = lut_image((dir / "a.rvx").c_str());
    set_everything(img);
    ASSERT_EQ(rvCloseNewRvxFileForReadWrite(img), RVX_OK) << rvGetLastErrorText();
    // The version follows the content: 2 when a georeference block is written, 1 when there is
    // nothing to keep, as the next test shows.
    EXPECT_EQ(file_version(dir / "a.rvx"), 2u);
    img = open_store(dir / "a.rvx");
    ASSERT_NE(img, nullptr);
    expect_everything(img);
    EXPECT_EQ(rvGetCell(img, 0, 0, 2, 3), (2 * 7 + 3) % 19);
    rvCloseRvxFileForReadWrite(img);
}

TEST(GeoreferenceRvx, AnImageWithoutOneIsWrittenAsBefore) {
    Folder dir;
    rvx* img = lut_image((dir / "a.rvx").c_str());
    ASSERT_EQ(rvCloseNewRvxFileForReadWrite(img), RVX_OK);
    EXPECT_EQ(file_version(dir / "a.rvx"), 1u);
    // header + table + cells + checksum, nothing more
    EXPECT_EQ(read_all(dir / "a.rvx").size(), 64u + 3 * 256 + 6 * 7 + 8);
}

TEST(GeoreferenceRvx, EveryChangedByteOfTheBlockIsRefused) {
    Folder dir;
    rvx* img = lut_image((dir / "a.rvx").c_str(), 2, 2);
    set_everything(img);
    ASSERT_EQ(rvCloseNewRvxFileForReadWrite(img), RVX_OK);
    const std::vector<char> good = read_all(dir / "a.rvx");
    // Header, table and four cells come to 64 + 768 + 4 = 836 bytes, so the block starts at offset
    // 836. It ends 8 bytes before the end of the file, where the checksum sits.
    const size_t block_start = 64 + 3 * 256 + 4;
    ASSERT_GT(good.size(), block_start + 8);
    for (size_t i = block_start; i < good.size() - 8; ++i) {
        std::vector<char> bad = good;
        // XOR with a nonzero mask changes the byte whatever its value, so no round tests an intact
        // file by accident.
        bad[i] = static_cast<char>(bad[i] ^ 0x5A);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // it is opened below.
        std::ofstream(dir / "b.rvx", std::ios::binary).write(bad.data(), static_cast<std::streamsize>(bad.size()));
        rvx* back = nullptr;
        // The decoder reports bad content as RVX_ERR_TRUNCATED, so asking for RVX_ERR_CORRUPT also
        // requires the checksum to be judged before the block is decoded.
        ASSERT_EQ(rvOpenRvxFileForReadWrite((dir / "b.rvx").c_str(), &back), RVX_ERR_CORRUPT) << i;
    }
}

TEST(GeoreferenceRvx, ABlockLengthBeyondTheFileIsRefusedBeforeReading) {
    Folder dir;
    rvx* img = lut_image((dir / "a.rvx").c_str(), 2, 2);
    set_everything(img);
    ASSERT_EQ(rvCloseNewRvxFileForReadWrite(img), RVX_OK);
    std::vector<char> bytes = read_all(dir / "a.rvx");
    // All ones is the overflow case: 836 + (2^64 - 1) wraps round to 835, which would pass a plain
    // "start + length <= size" test. Zero is refused too, since a version 2 file has to carry a
    // block.
    for (uint64_t len : {uint64_t{1} << 62, ~uint64_t{0}, uint64_t{0}}) {
        // The block length is the 8 bytes at offset 56 of the header. The checksum is left as it
        // was, so getting RVX_ERR_TRUNCATED shows that the length is tested before the checksum.
        std::memcpy(bytes.data() + 56, &len, 8);
        std::ofstream(dir / "b.rvx", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        rvx* back = nullptr;
        EXPECT_EQ(rvOpenRvxFileForReadWrite((dir / "b.rvx").c_str(), &back), RVX_ERR_TRUNCATED) << len;
    }
}

// The decoder trusts nothing in the block, even behind a good checksum:
// every cut and every hostile length is refused without reading outside it.
TEST(GeoreferenceRvx, TheDecoderRefusesCutAndHostileBlocks) {
    Georeference g;
    g.has_geotransform = true;
    g.crs_wkt = "LOCAL_CS[\"x\"]";
    // Two bands, with the details on the second only, so the block must carry a band index and the
    // decoder must check it against the image.
    g.bands.resize(2);
    g.bands[1].has_nodata = true;
    g.bands[1].description = "elevation";
    g.table_file_entries = 19;
    g.attribute_table = class_table(5);
    g.metadata = {{"K", "V"}};
    const std::vector<unsigned char> block = rvprep::store::encode_georef_block(g);
    Georeference back;
    std::string why;
    // The 2 and 256 are the image's own band count and table size. The block is judged against
    // them, and the calls with 1 band and 16 entries further down must fail for that reason.
    ASSERT_EQ(rvprep::store::decode_georef_block(block.data(), block.size(), 2, 256, &back, &why), RVX_OK) << why;
    expect_same_table(back.attribute_table, g.attribute_table);
    EXPECT_EQ(back.bands[1].description, "elevation");
    for (size_t cut = 1; cut < block.size(); ++cut) {
        std::vector<unsigned char> part(block.begin(), block.begin() + static_cast<long>(cut));
        // A fresh result for each cut, so a grid seen in it can only come from this decode. On
        // failure the result must stay as it was, even when the grid record was read before the
        // damage.
        Georeference out;
        const long code = rvprep::store::decode_georef_block(part.data(), part.size(), 2, 256, &out, &why);
        // A cut between two records leaves a sound shorter block.
        if (code == RVX_OK) continue;
        EXPECT_EQ(code, RVX_ERR_TRUNCATED) << cut;
        EXPECT_FALSE(out.has_geotransform) << "a damaged block filled the result";
    }
    // A band the image lacks, and more table entries than its table holds.
    EXPECT_EQ(rvprep::store::decode_georef_block(block.data(), block.size(), 1, 256, &back, &why), RVX_ERR_TRUNCATED);
    EXPECT_EQ(rvprep::store::decode_georef_block(block.data(), block.size(), 2, 16, &back, &why), RVX_ERR_TRUNCATED);
    // Huge counts inside a record allocate nothing.
    for (size_t i = 0; i + 8 <= block.size(); ++i) {
        // Overlapping 8-byte windows put the largest signed 64-bit value over each length or count
        // in some round. The result is ignored because many windows hit plain text or numbers and
        // may decode well; what is tested is that no call crashes or tries a giant allocation.
        std::vector<unsigned char> bad = block;
        const uint64_t huge = ~uint64_t{0} >> 1;
        std::memcpy(bad.data() + i, &huge, 8);
        rvprep::store::decode_georef_block(bad.data(), bad.size(), 2, 256, &back, &why);
    }
}

// --- GDAL files ----------------------------------------------------------------

struct CrsCase {
    const char* name;
    const char* srs;
    // Zero means the code is not checked for that case, because the system has no single EPSG
    // number to expect.
    long epsg;
};

TEST(GeoreferenceGdal, EveryKindOfCoordinateSystemComesInAndGoesOut) {
    // These numbers are exact in binary, so the grids can be compared with == at the end.
    const double gt[6] = {10.5, 0.25, 0, 50.0, 0, -0.25};
    const CrsCase cases[] = {
        {"geographic", "EPSG:4326", 4326},
        {"projected", "EPSG:32633", 32633},
        {"projected-without-code", "+proj=lcc +lat_1=45 +lat_2=50 +lat_0=40 +lon_0=10 +x_0=7 +y_0=9 +ellps=GRS80 +units=m", 0},
        {"compound", "EPSG:32633+5773", 0},
        {"engineering", "LOCAL_CS[\"mine grid\",UNIT[\"metre\",1]]", 0},
    };
    Folder dir;
    for (const CrsCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string src = dir / (std::string(c.name) + ".tif");
        make_gdal_file(src, "GTiff", GDT_Byte, 1, c.srs, gt);
        rvx* img = open_store(src);
        ASSERT_NE(img, nullptr);
        const char* wkt = nullptr;
        long epsg = -1;
        rvGetCrsOfRvx(img, &wkt, &epsg);
        if (c.epsg) {
            EXPECT_EQ(epsg, c.epsg);
        }
        EXPECT_NE(std::string(wkt), "");
        // Out through .rvx and GeoTIFF; GDAL reads the same system and grid.
        rvx* copy = nullptr;
        const std::string rvx_path = dir / (std::string(c.name) + ".rvx");
        ASSERT_EQ(rvCreateNewRvxFileForReadWrite(rvx_path.c_str(), &copy, 0, img->lines, img->cells, 1, img->bandsInfo), RVX_OK);
        // Must come before the close, which is what writes the file. The cells of the copies are
        // left unset, since only the georeference is compared here.
        rvprep::copy_georeference(img, copy);
        ASSERT_EQ(rvCloseNewRvxFileForReadWrite(copy), RVX_OK);
        rvx* again = open_store(rvx_path);
        const std::string out = dir / (std::string(c.name) + "-out.tif");
        ASSERT_EQ(rvCreateNewRvxFileForReadWrite(out.c_str(), &copy, 0, img->lines, img->cells, 1, img->bandsInfo), RVX_OK);
        // The source is the image reopened from .rvx, not the first one, so whatever reaches the
        // GeoTIFF has passed through the .rvx block.
        rvprep::copy_georeference(again, copy);
        ASSERT_EQ(rvCloseNewRvxFileForReadWrite(copy), RVX_OK) << rvGetLastErrorText();
        Dataset a = open_gdal(src), b = open_gdal(out);
        ASSERT_NE(b.h, nullptr);
        EXPECT_TRUE(OSRIsSame(GDALGetSpatialRef(a.h), GDALGetSpatialRef(b.h)));
        double ga[6], gb[6];
        ASSERT_EQ(GDALGetGeoTransform(b.h, gb), CE_None);
        GDALGetGeoTransform(a.h, ga);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(ga[i], gb[i]);
        rvCloseRvxFileForReadWrite(again);
        rvCloseRvxFileForReadWrite(img);
    }
}

TEST(GeoreferenceGdal, ARotatedGridAndNodataOfInt16AndFloat32GoThroughGeoTiffAndCog) {
    Folder dir;
    struct Case {
        GDALDataType type;
        double nodata;
        const char* driver;
    } cases[] = {{GDT_Int16, -9999, "GTiff"}, {GDT_Float32, -3.4028234663852886e38, "GTiff"},
                 {GDT_Float32, NAN, "GTiff"}, {GDT_Int16, -32768, "COG"}};
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(k);
        const std::string src = dir / ("s" + std::to_string(k) + ".tif");
        make_gdal_file(src, "GTiff", c.type, 1, "EPSG:32611", kRotated);
        {
            // The inner scope matters: the Dataset has to close, and so write its changes, before
            // the store opens the file.
            Dataset ds(GDALOpen(src.c_str(), GA_Update));
            GDALSetRasterNoDataValue(GDALGetRasterBand(ds.h, 1), c.nodata);
            GDALSetDescription(GDALGetRasterBand(ds.h, 1), "elevation (m)");
        }
        rvx* img = open_store(src);
        long has = 0;
        double v = 0;
        rvGetBandNodataOfRvx(img, 0, &has, &v);
        EXPECT_EQ(has, 1);
        // NaN never equals itself, so it needs its own test; EXPECT_EQ would fail on a correct
        // result.
        if (std::isnan(c.nodata)) EXPECT_TRUE(std::isnan(v));
        else EXPECT_EQ(v, c.nodata);
        const std::string out = dir / ("o" + std::to_string(k++) + ".tif");
        rvprep::store::WriteOptions w;
        w.driver = c.driver;
        // The options hold until the end of this loop round, so they cover both the create and the
        // close. Both drivers write to .tif names, so the driver comes from here and not from the
        // extension.
        rvprep::store::ScopedWriteOptions scope(w);
        rvx* copy = nullptr;
        ASSERT_EQ(rvCreateNewRvxFileForReadWrite(out.c_str(), &copy, img->cellType, img->lines, img->cells, 1, img->bandsInfo),
                  RVX_OK);
        rvprep::copy_georeference(img, copy);
        ASSERT_EQ(rvCloseNewRvxFileForReadWrite(copy), RVX_OK) << rvGetLastErrorText();
        rvCloseRvxFileForReadWrite(img);
        Dataset b = open_gdal(out);
        double gb[6];
        ASSERT_EQ(GDALGetGeoTransform(b.h, gb), CE_None);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(gb[i], kRotated[i]);
        int got = 0;
        const double nd = GDALGetRasterNoDataValue(GDALGetRasterBand(b.h, 1), &got);
        EXPECT_TRUE(got);
        if (std::isnan(c.nodata)) EXPECT_TRUE(std::isnan(nd));
        else EXPECT_EQ(nd, c.nodata);
        EXPECT_STREQ(GDALGetDescription(GDALGetRasterBand(b.h, 1)), "elevation (m)");
        if (std::string(c.driver) == "COG") {
            // GDAL reports this item for cloud-optimized files only and returns null otherwise,
            // hence the fallback to an empty string.
            const char* layout = GDALGetMetadataItem(b.h, "LAYOUT", "IMAGE_STRUCTURE");
            EXPECT_STREQ(layout ? layout : "", "COG");
        }
    }
}

TEST(GeoreferenceGdal, NineteenClassesWithNamesStayNineteenInGeoTiffPngAndRvx) {
    Folder dir;
    rvx* img = lut_image((dir / "classes.tif").c_str());
    set_everything(img);
    ASSERT_EQ(rvCloseNewRvxFileForReadWrite(img), RVX_OK) << rvGetLastErrorText();
    {
        // A TIFF palette always has 2^bits entries; GIS tools see the
        // classes through the attribute table.
        Dataset ds = open_gdal(dir / "classes.tif");
        GDALRasterAttributeTableH rat = GDALGetDefaultRAT(GDALGetRasterBand(ds.h, 1));
        ASSERT_NE(rat, nullptr) << "GDAL sees no class names";
        EXPECT_EQ(GDALRATGetRowCount(rat), 19);
        // Row 3, column 1 is the class name with the non-ASCII letters, so this also checks that
        // other GDAL readers get the text intact.
        EXPECT_STREQ(GDALRATGetValueAsString(rat, 3, 1), "class 3 (wetland, 湿地)");
    }
    // Back into the store, then out as PNG and .rvx.
    rvx* back = open_store(dir / "classes.tif");
    // The file's palette is padded, yet the store must still report 19 entries, so the count has
    // to travel separately from the palette.
    expect_everything(back);
    for (const char* name : {"classes.png", "classes.rvx"}) {
        rvx* copy = nullptr;
        ASSERT_EQ(rvCreateNewRvxFileForReadWrite((dir / name).c_str(), &copy, 0, back->lines, back->cells, 1, 4), RVX_OK);
        rvprep::copy_georeference(back, copy);
        // The colours need their own call besides copy_georeference, and both must run before the
        // close writes the file.
        rvCopyColorLutOfRvx(copy, back);
        ASSERT_EQ(rvCloseNewRvxFileForReadWrite(copy), RVX_OK) << rvGetLastErrorText();
        if (std::string(name) == "classes.png") {
            Dataset ds = open_gdal(dir / name);
            // PNG can store a palette of any length up to 256, so here the file itself must have
            // exactly 19 entries, unlike the TIFF.
            EXPECT_EQ(GDALGetColorEntryCount(GDALGetRasterColorTable(GDALGetRasterBand(ds.h, 1))), 19);
        }
        rvx* again = open_store(dir / name);
        long entries = 0;
        rvGetColorLutFileEntriesOfRvx(again, &entries);
        EXPECT_EQ(entries, 19) << name;
        AttributeTable t;
        rvGetAttributeTableOfRvx(again, &t);
        expect_same_table(t, class_table(19));
        rvCloseRvxFileForReadWrite(again);
    }
    rvCloseRvxFileForReadWrite(back);
}

TEST(GeoreferenceGdal, ACompressedTiledSourceGivesACompressedTiledOutput) {
    Folder dir;
    make_gdal_file(dir / "lzw.tif", "GTiff", GDT_Int16, 1, "EPSG:4326", kRotated,
                   {"COMPRESS=LZW", "PREDICTOR=2", "TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16"}, 40);
    rvx* img = open_store(dir / "lzw.tif");
    rvprep::store::FileLayout l;
    rvGetFileLayoutOfRvx(img, &l);
    EXPECT_EQ(l.driver, "GTiff");
    EXPECT_EQ(l.compression, "LZW");
    EXPECT_TRUE(l.tiled);
    EXPECT_EQ(l.block_cells, 16);
    struct Case {
        std::vector<std::string> options;
        const char* compression;
        int block;
    } cases[] = {{{}, "LZW", 16}, {{"COMPRESS=ZSTD", "TILED=YES", "BLOCKXSIZE=32", "BLOCKYSIZE=32"}, "ZSTD", 32},
                 {{"COMPRESS=NONE"}, nullptr, 40}};
    int k = 0;
    for (const Case& c : cases) {
        const std::string out = dir / ("o" + std::to_string(k++) + ".tif");
        rvx* copy = nullptr;
        ASSERT_EQ(rvCreateNewRvxFileForReadWrite(out.c_str(), &copy, 1, img->lines, img->cells, 1, 5), RVX_OK);
        rvprep::copy_georeference(img, copy);
        rvprep::store::WriteOptions w;
        w.creation = c.options;
        ASSERT_EQ(rvSetWriteOptionsOfRvx(copy, &w), RVX_OK);
        ASSERT_EQ(rvCloseNewRvxFileForReadWrite(copy), RVX_OK) << rvGetLastErrorText();
        Dataset b = open_gdal(out);
        // GDAL gives no COMPRESSION item for an uncompressed file, so null is turned into "(none)"
        // on both sides before comparing.
        const char* comp = GDALGetMetadataItem(b.h, "COMPRESSION", "IMAGE_STRUCTURE");
        EXPECT_STREQ(comp ? comp : "(none)", c.compression ? c.compression : "(none)") << out;
        int bx = 0, by = 0;
        GDALGetBlockSize(GDALGetRasterBand(b.h, 1), &bx, &by);
        EXPECT_EQ(bx, c.block) << out;
    }
    rvCloseRvxFileForReadWrite(img);
}

TEST(GeoreferenceGdal, InputsAreRecognisedByContentWhateverTheirName) {
    Folder dir;
    make_gdal_file(dir / "plain.tif", "GTiff", GDT_UInt16, 1, "EPSG:32633", kRotated);
    make_gdal_file(dir / "scene.envi", "ENVI", GDT_Int16, 2, "EPSG:32633", kNorthUp);
    make_gdal_file(dir / "page.pgm", "PNM", GDT_Byte, 1, nullptr, nullptr);
    // PNG content under a .jpg name: choosing the reader by extension would fail here.
    make_gdal_file(dir / "named-wrongly.jpg", "PNG", GDT_Byte, 3, nullptr, nullptr);
    make_gdal_file(dir / "mosaic.vrt", "VRT", GDT_UInt16, 1, nullptr, nullptr);  // replaced below
    {
        // A VRT that refers to the GeoTIFF.
        GDALDatasetH src = GDALOpen((dir / "plain.tif").c_str(), GA_ReadOnly);
        GDALDatasetH vrt = GDALCreateCopy(GDALGetDriverByName("VRT"), (dir / "mosaic.vrt").c_str(), src, FALSE,
                                          nullptr, nullptr, nullptr);
        // The VRT is closed before the source it was made from, and closing writes its XML.
        GDALClose(vrt);
        GDALClose(src);
    }
    {
        // A zip holding the GeoTIFF.
        const std::vector<char> bytes = read_all(dir / "plain.tif");
        VSILFILE* f = VSIFOpenL(("/vsizip/" + (dir / "scene.zip") + "/inner/plain.tif").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        VSIFWriteL(bytes.data(), 1, bytes.size(), f);
        // The zip's directory is written on close; without this the archive could not be opened
        // below.
        VSIFCloseL(f);
    }
    struct Case {
        std::string path;
        long cell_type, bands;
        bool georef;
    } cases[] = {{dir / "scene.envi", 1, 2, true},
                 {dir / "page.pgm", 0, 1, false},
                 {dir / "named-wrongly.jpg", 2, 3, false},
                 {dir / "mosaic.vrt", 3, 1, true},
                 {"/vsizip/" + (dir / "scene.zip") + "/inner/plain.tif", 3, 1, true},
                 {"GTIFF_DIR:1:" + (dir / "plain.tif"), 3, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        rvx* img = open_store(c.path);
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(img->bands, c.bands);
        // The value 2 in the table marks the case whose cell type is not compared.
        if (c.cell_type != 2) {
            EXPECT_EQ(img->cellType, c.cell_type);
        }
        double gt[6];
        long has = 0;
        rvGetGeoTransformOfRvx(img, gt, &has);
        EXPECT_EQ(has, c.georef ? 1 : 0);
        if (c.georef) {
            // Both grids have 60 as their second number, so this one check fits the ENVI file with
            // its plain grid as well.
            EXPECT_EQ(gt[1], kRotated[1]);
        }
        rvCloseRvxFileForReadWrite(img);
    }
}

// A GeoTIFF holds a grid or control points; an image with both keeps both.
TEST(GeoreferenceGdal, AGridAndControlPointsTogetherBothSurviveAGeoTiff) {
    Folder dir;
    rvx* img = lut_image((dir / "both.tif").c_str());
    set_everything(img);
    // One point is switched on and one off. The offset .125 is exact in binary, so the coordinate
    // can be compared with == after the file.
    rvAddOneControlPointOfRVX(img, 1, 1, 1, 0.5, 1.5, 440720.125, 3751320.5);
    rvAddOneControlPointOfRVX(img, 2, 0, 1, 6, 5, 441000.0, 3751000.0);
    ASSERT_EQ(rvCloseNewRvxFileForReadWrite(img), RVX_OK) << rvGetLastErrorText();
    rvx* back = open_store(dir / "both.tif");
    expect_everything(back);
    long n = 0, on = -1;
    rvGetGCPNumsOfRVX(back, &n);
    ASSERT_EQ(n, 2);
    double p, l, x, y;
    rvGetOneGCPOfRVX(back, 1, &p, &l, &x, &y);
    EXPECT_EQ(x, 440720.125);
    EXPECT_EQ(l, 1.5);
    rvGetOneGCPUseOnOffOfRVX(back, 2, &on);
    // GDAL's control point structure has no on/off field, so this state survives only if the store
    // saves it in another way.
    EXPECT_EQ(on, 0);
    rvCloseRvxFileForReadWrite(back);
}

TEST(GeoreferenceGdal, TypesTheStoreCannotHoldAreRefusedByName) {
    Folder dir;
    // Complex and 64-bit integer types. The message must contain both the path and GDAL's own name
    // for the type, so the user knows which file failed and why.
    for (GDALDataType t : {GDT_CInt16, GDT_CFloat32, GDT_Int64, GDT_UInt64}) {
        const std::string path = dir / (std::string(GDALGetDataTypeName(t)) + ".tif");
        make_gdal_file(path, "GTiff", t, 1, nullptr, nullptr);
        rvx* img = nullptr;
        EXPECT_EQ(rvOpenRvxFileForReadWrite(path.c_str(), &img), RVX_ERR_UNSUPPORTED);
        const std::string why = rvGetLastErrorText();
        EXPECT_NE(why.find(path), std::string::npos) << why;
        EXPECT_NE(why.find(GDALGetDataTypeName(t)), std::string::npos) << why;
    }
}

TEST(GeoreferenceGdal, AContainerOfSubdatasetsNamesThemAndEachOpensByName) {
    Folder dir;
    // A GeoPackage of two raster tables opens as a list of subdatasets.
    make_gdal_file(dir / "two.gpkg", "GPKG", GDT_Byte, 1, "EPSG:3857", kNorthUp, {"RASTER_TABLE=first"});
    // APPEND_SUBDATASET is what adds a second table; without it the copy would replace the file
    // made by the first call.
    make_gdal_file(dir / "two.gpkg", "GPKG", GDT_Byte, 1, "EPSG:3857", kNorthUp,
                   {"RASTER_TABLE=second", "APPEND_SUBDATASET=YES"});
    rvx* img = nullptr;
    EXPECT_EQ(rvOpenRvxFileForReadWrite((dir / "two.gpkg").c_str(), &img), RVX_ERR_FORMAT);
    const std::string why = rvGetLastErrorText();
    EXPECT_NE(why.find("subdatasets"), std::string::npos) << why;
    // The message must spell out the full name that can be passed to the next open, as the test
    // then does.
    EXPECT_NE(why.find("GPKG:" + (dir / "two.gpkg") + ":second"), std::string::npos) << why;
    img = open_store("GPKG:" + (dir / "two.gpkg") + ":second");
    ASSERT_NE(img, nullptr);
    long epsg = 0;
    const char* wkt = nullptr;
    rvGetCrsOfRvx(img, &wkt, &epsg);
    EXPECT_EQ(epsg, 3857);
    rvCloseRvxFileForReadWrite(img);
}

TEST(GeoreferenceGdal, NamedDriversWriteEveryFileOfTheirsAndNothingElse) {
    Folder dir;
    make_gdal_file(dir / "src.tif", "GTiff", GDT_Int16, 1, "EPSG:32633", kNorthUp);
    rvx* img = open_store(dir / "src.tif");
    struct Case {
        const char* name;
        const char* driver;
        std::set<std::string> files;
    } cases[] = {{"out.envi", "ENVI", {"out.envi", "out.hdr"}}, {"out.img", "", {"out.img"}},
                 {"cog.tif", "COG", {"cog.tif"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is listed before each write and compared afterwards, so a stray side file or
        // a leftover temporary file fails the test.
        const std::set<std::string> before = dir.files();
        rvprep::store::WriteOptions w;
        w.driver = c.driver;
        rvprep::store::ScopedWriteOptions scope(w);
        rvx* copy = nullptr;
        ASSERT_EQ(rvCreateNewRvxFileForReadWrite((dir / c.name).c_str(), &copy, 1, img->lines, img->cells, 1, 5), RVX_OK)
            << rvGetLastErrorText();
        rvprep::copy_georeference(img, copy);
        ASSERT_EQ(rvCloseNewRvxFileForReadWrite(copy), RVX_OK) << rvGetLastErrorText();
        std::set<std::string> added;
        for (const auto& f : dir.files())
            if (!before.count(f)) added.insert(f);
        EXPECT_EQ(added, c.files);
        rvx* back = open_store(dir / c.name);
        ASSERT_NE(back, nullptr);
        double gt[6];
        long has = 0;
        rvGetGeoTransformOfRvx(back, gt, &has);
        EXPECT_EQ(has, 1);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(gt[i], kNorthUp[i]);
        rvCloseRvxFileForReadWrite(back);
    }
    rvprep::store::WriteOptions w;
    w.driver = "NoSuchDriver";
    rvprep::store::ScopedWriteOptions scope(w);
    rvx* copy = nullptr;
    // An unknown driver has to be refused at creation, before any work is done on the image, and
    // the message must repeat the name given.
    EXPECT_EQ(rvCreateNewRvxFileForReadWrite((dir / "x.tif").c_str(), &copy, 1, 2, 2, 1, 5), RVX_ERR_UNSUPPORTED);
    EXPECT_NE(std::string(rvGetLastErrorText()).find("NoSuchDriver"), std::string::npos);
    rvCloseRvxFileForReadWrite(img);
}

TEST(GeoreferenceDescribe, ADescriptionIsWhatOpeningGivesWithoutTheCells) {
    Folder dir;
    rvx* img = lut_image((dir / "a.rvx").c_str());
    set_everything(img);
    // The 0 switches the point off; the description is checked for that as well, in
    // points.at(0).on_off.
    rvAddOneControlPointOfRVX(img, 1, 0, 1, 1, 2, 3, 4);
    ASSERT_EQ(rvCloseNewRvxFileForReadWrite(img), RVX_OK);
    make_gdal_file(dir / "b.tif", "GTiff", GDT_Float32, 2, "EPSG:32633", kRotated, {"COMPRESS=LZW"});
    for (const char* name : {"a.rvx", "b.tif"}) {
        SCOPED_TRACE(name);
        rvprep::store::FileDescription d;
        ASSERT_EQ(rvDescribeImageFile((dir / name).c_str(), &d), RVX_OK) << rvGetLastErrorText();
        rvx* open = open_store(dir / name);
        EXPECT_EQ(d.lines, open->lines);
        EXPECT_EQ(d.cells, open->cells);
        EXPECT_EQ(d.bands, open->bands);
        EXPECT_EQ(d.cell_type, open->cellType);
        EXPECT_EQ(d.bands_info, open->bandsInfo);
        Georeference g;
        // The description is compared with the opened image and not with fixed values, so the two
        // ways of reading a file cannot drift apart.
        rvGetGeoreferenceOfRvx(open, &g);
        EXPECT_EQ(d.georeference.crs_wkt, g.crs_wkt);
        EXPECT_EQ(d.georeference.table_file_entries, g.table_file_entries);
        expect_same_table(d.georeference.attribute_table, g.attribute_table);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(d.georeference.geotransform[i], g.geotransform[i]);
        long n = 0;
        rvGetGCPNumsOfRVX(open, &n);
        EXPECT_EQ(static_cast<long>(d.points.size()), n);
        rvCloseRvxFileForReadWrite(open);
    }
    rvprep::store::FileDescription d;
    rvDescribeImageFile((dir / "a.rvx").c_str(), &d);
    EXPECT_EQ(d.layout.driver, "RVX");
    EXPECT_EQ(d.points.at(0).on_off, 0);
    rvDescribeImageFile((dir / "b.tif").c_str(), &d);
    EXPECT_EQ(d.layout.compression, "LZW");
    // A description of a cut file fails like opening it.
    const std::vector<char> bytes = read_all(dir / "a.rvx");
    // Nine bytes remove the 8-byte checksum and one byte of the block before it, so the
    // description has to check the file's length even though it returns no cells.
    std::ofstream(dir / "cut.rvx", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size() - 9));
    EXPECT_EQ(rvDescribeImageFile((dir / "cut.rvx").c_str(), &d), RVX_ERR_TRUNCATED);
}

// --- the job frame -------------------------------------------------------------

TEST(GeoreferenceJobs, TheFrameCarriesTheGeoreferenceAndDropsWhatNoLongerFits) {
    Folder dir;
    rvprep::testing::ScriptedMessageBox box;
    rvprep::testing::RecordingProgress progress;
    // The progress and message hooks are in force until the test ends, so the jobs report to the
    // doubles; these must be declared first to outlive them.
    rvprep::testing::ScopedHooks hooks(&progress, &box);
    // A source held without a file: the jobs get the image itself and write their result to the
    // path they are given.
    rvx* src = lut_image(nullptr, 12, 13);
    set_everything(src);
    // Colour cleaning keeps the classes: table entries and names stay.
    ASSERT_EQ(_rvCleaning8bitsImg(CString((dir / "clean.rvx").c_str()), src, 0), 1);
    rvx* clean = open_store(dir / "clean.rvx");
    expect_everything(clean);
    rvCloseRvxFileForReadWrite(clean);
    // Quantization builds a new palette: grid and system stay, classes go.
    ASSERT_EQ(_rvClrQuantize(src, (dir / "quant.rvx").c_str(), 4, 0, 0, 0), 1);
    rvx* quant = open_store(dir / "quant.rvx");
    double gt[6];
    // The count starts at -1 so that the expected 0 is an answer from the call and not the
    // starting value.
    long has = 0, entries = -1, epsg = 0;
    rvGetGeoTransformOfRvx(quant, gt, &has);
    EXPECT_EQ(has, 1);
    // The third number is zero in a north-up grid, so it shows that the rotation was carried over
    // too.
    EXPECT_EQ(gt[2], kRotated[2]);
    const char* wkt = nullptr;
    rvGetCrsOfRvx(quant, &wkt, &epsg);
    EXPECT_EQ(epsg, 32611);
    rvGetColorLutFileEntriesOfRvx(quant, &entries);
    EXPECT_EQ(entries, 0);
    AttributeTable t;
    rvGetAttributeTableOfRvx(quant, &t);
    EXPECT_TRUE(t.empty());
    double nodata = 0;
    rvGetBandNodataOfRvx(quant, 0, &has, &nodata);
    EXPECT_EQ(has, 0) << "a nodata index of the old table means nothing in the new one";
    rvCloseRvxFileForReadWrite(quant);
    // The source came from the create call, so it is closed with the matching call for new images,
    // even though it has no path.
    rvCloseNewRvxFileForReadWrite(src);
}

}  // namespace

namespace {

// --- nodata kept out of the means ------------------------------------------

TEST(SmoothWithoutNodata, NodataCellsStayAndNeverEnterAMean) {
    rvprep::testing::RecordingProgress progress;
    rvprep::testing::ScopedHooks hooks(&progress);
    const double N = -9999;
    // 4 lines of 5 cells; the nodata cells sit inside and on the border.
    const double cells[4][5] = {{10, 20, 30, 40, N}, {50, N, 70, 80, 90}, {15, 25, 35, 45, 55}, {N, 1, 2, 3, 4}};
    Image src(1, 4, 5, 1, 5), out(1, 4, 5, 1, 5);
    for (long y = 0; y < 4; ++y)
        for (long x = 0; x < 5; ++x) rvSetCell(src, 0, 0, y, x, cells[y][x]);
    struct Case {
        int neighbours;
        double want[2][3];  // inner lines 1-2, columns 1-3
    } cases[] = {
        // (1,2): above 30, left N, below 35, right 80 -> (30 + 35 + 80) / 3, truncated by Int16
        {4, {{N, (30 + 35 + 80) / 3.0, (40 + 70 + 45 + 90) / 4.0}, {(15 + 1 + 35) / 3.0, 0, 0}}},
        {8, {{N, 0, 0}, {0, 0, 0}}},
    };
    for (const Case& c : cases) {
        // The mean is taken over the neighbours that hold data, divided by how many there are, and
        // leaves out the centre cell. The same output image serves both rounds, since each run
        // rewrites it.
        ASSERT_EQ(rvprep::avg_adjacent_without_nodata(src, 0, out, 0, c.neighbours, N), 1);
        // Borders are copied, nodata included.
        EXPECT_EQ(rvGetCell(out, 0, 0, 0, 4), N);
        EXPECT_EQ(rvGetCell(out, 0, 0, 3, 0), N);
        EXPECT_EQ(rvGetCell(out, 0, 0, 1, 1), N) << "a nodata cell stays nodata";
        if (c.neighbours == 4) {
            // (30 + 35 + 80) / 3 = 48.33 is stored as 48. For (1,3), 245 / 4 = 61.25 gives 61. For
            // (2,1) the cell above is nodata, so (15 + 1 + 35) / 3 = 17.
            EXPECT_EQ(rvGetCell(out, 0, 0, 1, 2), static_cast<long>(c.want[0][1]));
            EXPECT_EQ(rvGetCell(out, 0, 0, 1, 3), static_cast<long>(c.want[0][2]));
            EXPECT_EQ(rvGetCell(out, 0, 0, 2, 1), static_cast<long>(c.want[1][0]));
        } else {
            // (2,2): 80 70 N 25 45 1 2 3 -> 226 / 7
            EXPECT_EQ(rvGetCell(out, 0, 0, 2, 2), static_cast<long>((80 + 70 + 25 + 45 + 1 + 2 + 3) / 7.0));
            // (2,1): 70 N 50 15 35 N 1 2 -> 173 / 6
            EXPECT_EQ(rvGetCell(out, 0, 0, 2, 1), static_cast<long>((70 + 50 + 15 + 35 + 1 + 2) / 6.0));
        }
        // Each inner cell must be exactly N or positive. Data cells are at most 90, so one -9999
        // among eight neighbours would pull a mean far below zero.
        for (long y = 1; y < 3; ++y)
            for (long x = 1; x < 4; ++x) EXPECT_GT(rvGetCell(out, 0, 0, y, x) == N ? 1 : rvGetCell(out, 0, 0, y, x), 0);
    }
    // The plain smoothing mixes the nodata value in; this one does not.
    Image plain(1, 4, 5, 1, 5);
    ASSERT_EQ(_rvAvg4Adjacent(src, 0, plain, 0), 1);
    // With the nodata cell to the left, the four neighbours add up to 30 - 9999 + 35 + 80 = -9854,
    // so the plain mean is negative.
    EXPECT_LT(rvGetCell(plain, 0, 0, 1, 2), 0);
    // Only 4 and 8 are tried as valid neighbour counts above; 5 must be refused with 0.
    EXPECT_EQ(rvprep::avg_adjacent_without_nodata(src, 0, out, 0, 5, N), 0);
}

TEST(SmoothWithoutNodata, ANanNodataMatchesNanCells) {
    rvprep::testing::RecordingProgress progress;
    rvprep::testing::ScopedHooks hooks(&progress);
    Image src(5, 3, 3, 1, 5), out(5, 3, 3, 1, 5);
    for (long y = 0; y < 3; ++y)
        for (long x = 0; x < 3; ++x) rvSetCell(src, 0, 0, y, x, 8);
    // The store's writes turn NaN into 0; files bring NaN cells in as they are.
    const float nan = NAN;
    // Written straight into the row's storage for the reason above. The NaN cell is a neighbour of
    // the centre, whose own value stays 8.
    std::memcpy(rvprep::store::row(src, 0, 0) + 4, &nan, sizeof nan);
    // A plain == never matches NaN, so the nodata test needs a NaN case. Without it the NaN would
    // enter the sum and the centre would become NaN instead of the mean of seven eights.
    ASSERT_EQ(rvprep::avg_adjacent_without_nodata(src, 0, out, 0, 8, NAN), 1);
    EXPECT_EQ(rvGetCell(out, 0, 0, 1, 1), 8.0);
}

}  // namespace
