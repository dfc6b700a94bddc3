// The raster store: images of typed band buffers held in memory, their files,
// colour tables, ground control points, and the single progress display.
//
// Conventions:
//  - Store calls return a `long` error code, 0 for success (RVX_OK); other
//    results come back through pointers. rvGetCell returns the value itself.
//  - Cells are addressed by (lead, band, line, column), all from 0; the lead
//    index must be 0. A read outside the image gives 0, a write there is
//    ignored; nothing reads or writes outside a buffer.
//  - Values travel as double. A value written is converted to the cell type
//    by truncation toward zero and saturation at the type's limits; NaN is
//    stored as 0 in every cell type.
//  - Cell types (rvGetCellType, and the third argument of
//    rvCreateNewRvxFileForReadWrite):
//      0 unsigned 8-bit    1 signed 16-bit    2 packed 24-bit colour
//      3 unsigned 16-bit   4 signed 32-bit    5 32-bit float   6 64-bit float
//    A cell of type 2 holds three 8-bit components reached as bands 0, 1
//    and 2, whatever the image's band count.
//  - Colour tables have rvComputeColorLutNums entries: none unless the
//    bands-info code is 4; then 65,536 for the 16-bit cell types (1 and 3)
//    and 256 for every other. A new table is all black.
//  - Ground control points are indexed from 1; each has an on/off flag and
//    four doubles (pixel, line, X, Y).
//  - Files are read by their content: the store's own `.rvx` format
//    (docs/rvx-format.md), or anything GDAL can open (files, VRTs,
//    /vsizip/ and other virtual paths, subdatasets). They are written by
//    extension or by a named driver (rvSetWriteOptionsOfRvx). Closing writes to a temporary file in the same
//    folder and renames it into place, so a file on disk is never torn.
//    An image whose change flag is 0 writes nothing when closed. A new
//    image made with a null or empty path lives in memory only.
//  - The store is not thread-safe per image; different images may be used
//    from different threads. The progress display is one for the process.
//  - Images larger than memory: with a memory budget set
//    (rvSetMemoryBudget), an image whose cells would take the images held
//    in memory beyond it keeps them in a scratch file mapped into memory
//    instead, and the store keeps their resident pages within the budget.
//    Cells are reached exactly as before (the same pointers, the same
//    results); see rvSetMemoryBudget and docs/big-images.md.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rvprep_export.h"

// Error codes.
enum : long {
    RVX_OK = 0,
    RVX_ERR_ARGUMENT = 1,    // a null handle, a bad index or shape
    RVX_ERR_OPEN = 2,        // the file cannot be opened or created
    RVX_ERR_FORMAT = 3,      // not an image file the store can read
    RVX_ERR_CORRUPT = 4,     // the checksum does not match
    RVX_ERR_TRUNCATED = 5,   // the file ends early or holds impossible sizes
    RVX_ERR_WRITE = 6,       // writing the file failed
    RVX_ERR_MEMORY = 7,      // not enough memory for the image
    RVX_ERR_GCP_INDEX = 8,   // no control point at that index
    RVX_ERR_UNSUPPORTED = 9  // the file type or cell type is not supported
};

namespace rvprep::store {
struct ImageData;
}

// An open image. The fields before `data` are the store's fast path and are
// read by the inline cell accessors below; hosts and the library treat the
// handle as opaque and use the functions of this header.
struct rvx {
    long lines;
    long cells;          // cells per line
    long bands;          // bands as created
    long bandsInfo;
    long cellType;
    long reachable;      // bands that address cells: 3 for cell type 2
    long stride;         // bytes from one cell to the next within a band
    unsigned char* const* base;  // first cell of each reachable band
    int changed;         // the change flag
    rvprep::store::ImageData* data;
};

// --- geometry -------------------------------------------------------------
RVPREP_API long rvGetLines(rvx* img, long* lines);
RVPREP_API long rvGetLineCells(rvx* img, long* cells);
RVPREP_API long rvGetBands(rvx* img, long* bands);
RVPREP_API long rvGetBandsInfo(rvx* img, long* bandsInfo);
RVPREP_API long rvGetCellType(rvx* img, long* cellType);
// Bytes of one cell of a band for a cell type (1 for type 2, one component);
// 0 for an unknown type.
RVPREP_API long rvCellTypeBytes(long cellType);

// --- cells ----------------------------------------------------------------
namespace rvprep::store {

inline bool in_image(const rvx* img, long lead, long band, long line, long col) {
    return lead == 0 && static_cast<unsigned long>(band) < static_cast<unsigned long>(img->reachable) &&
           static_cast<unsigned long>(line) < static_cast<unsigned long>(img->lines) &&
           static_cast<unsigned long>(col) < static_cast<unsigned long>(img->cells);
}

inline unsigned char* cell_ptr(const rvx* img, long band, long line, long col) {
    return img->base[band] + (static_cast<size_t>(line) * static_cast<size_t>(img->cells) + static_cast<size_t>(col)) *
                                 static_cast<size_t>(img->stride);
}

template <class T>
inline T load(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
inline void store_value(unsigned char* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// Truncation toward zero with saturation; NaN gives 0.
template <class T>
inline T saturate(double v, double lo, double hi) {
    if (!(v == v)) return 0;
    if (v <= lo) return static_cast<T>(lo);
    if (v >= hi) return static_cast<T>(hi);
    return static_cast<T>(v);
}

inline double read(const unsigned char* p, long cellType) {
    switch (cellType) {
        case 0:
        case 2: return *p;
        case 1: return load<int16_t>(p);
        case 3: return load<uint16_t>(p);
        case 4: return load<int32_t>(p);
        case 5: return load<float>(p);
        case 6: return load<double>(p);
        default: return 0.0;
    }
}

inline void write(unsigned char* p, long cellType, double v) {
    switch (cellType) {
        case 0:
        case 2: *p = saturate<uint8_t>(v, 0.0, 255.0); break;
        case 1: store_value<int16_t>(p, saturate<int16_t>(v, -32768.0, 32767.0)); break;
        case 3: store_value<uint16_t>(p, saturate<uint16_t>(v, 0.0, 65535.0)); break;
        case 4: store_value<int32_t>(p, saturate<int32_t>(v, -2147483648.0, 2147483647.0)); break;
        case 5: store_value<float>(p, v == v ? static_cast<float>(v) : 0.0f); break;
        case 6: store_value<double>(p, v == v ? v : 0.0); break;
        default: break;
    }
}

// True when the band exists and has at least `lines` lines of `cells`
// cells, so that every cell of that area can be reached through row().
inline bool holds(const rvx* img, long band, long lines, long cells) {
    return band >= 0 && band < img->reachable && img->lines >= lines && img->cells >= cells;
}

// First cell of a line of a band, or null when the band or line is outside
// the image. Cells of the line follow `img->stride` bytes apart.
inline unsigned char* row(rvx* img, long band, long line) {
    if (!in_image(img, 0, band, line, 0)) return nullptr;
    return cell_ptr(img, band, line, 0);
}

// How an image's cells lie in memory, for the row-access layer
// (raster/rows.h), which is how kernels reach rows: cells of a band lie
// `step` bytes apart and lines `step * cells` bytes apart from base[band],
// for the first `reachable` bands.
struct RowLayout {
    long cell_type;
    long lines;
    long cells;
    long reachable;
    long step;
    unsigned char* const* base;
};

inline RowLayout row_layout(const rvx* img) {
    return RowLayout{img->cellType, img->lines, img->cells, img->reachable, img->stride, img->base};
}

// Sets the change flag, as a write through rvSetCell does.
inline void mark_changed(rvx* img) { img->changed = 1; }

}  // namespace rvprep::store

inline double rvGetCell(rvx* img, long lead, long band, long line, long col) {
    if (!rvprep::store::in_image(img, lead, band, line, col)) return 0.0;
    return rvprep::store::read(rvprep::store::cell_ptr(img, band, line, col), img->cellType);
}

inline long rvSetCell(rvx* img, long lead, long band, long line, long col, double value) {
    if (!rvprep::store::in_image(img, lead, band, line, col)) return RVX_ERR_ARGUMENT;
    rvprep::store::write(rvprep::store::cell_ptr(img, band, line, col), img->cellType, value);
    img->changed = 1;
    return RVX_OK;
}

// --- colour tables --------------------------------------------------------
RVPREP_API long rvComputeColorLutNums(long cellType, long bandsInfo, long* entries);
// Pointers into the image's own table (null when it has none); writing
// through them sets the table.
RVPREP_API long rvGetColorLut(rvx* img, unsigned char** r, unsigned char** g, unsigned char** b);
// Copies the source's table into the destination's, as many entries as both
// hold; entries the source lacks are left as they were.
RVPREP_API long rvCopyColorLutOfRvx(rvx* dst, rvx* src);

// Changes the bands-info code an image is described with (a host's choice
// of how to read a file, e.g. a one-band file as binary). The colour table
// is resized to rvComputeColorLutNums for the new code, keeping the entries
// both sizes hold; new entries are black. Cells are not touched.
RVPREP_API long rvSetBandsInfoOfRvx(rvx* img, long bandsInfo);

// --- images and files -----------------------------------------------------
RVPREP_API long rvCreateNewRvxFileForReadWrite(const char* path, rvx** img, long cellType, long lines,
                                               long cells, long bands, long bandsInfo);
RVPREP_API long rvOpenRvxFileForReadWrite(const char* path, rvx** img);
// Writes a new image to its file (unless its change flag is 0) and closes it.
// The handle is released whatever the result.
RVPREP_API long rvCloseNewRvxFileForReadWrite(rvx* img);
// Writes an opened image back when it was changed, and closes it. The handle
// is released whatever the result.
RVPREP_API long rvCloseRvxFileForReadWrite(rvx* img);
RVPREP_API long _rvSetChangeFlag(rvx* img, long flag);
// The image's full path into a buffer of 256 bytes, cut to fit.
RVPREP_API long rvGetRVXFileNmaeWithPath(rvx* img, char* path256);
// The image's full path, however long; empty for an image in memory only.
// Valid while the image is open.
RVPREP_API const char* rvGetRvxFilePath(rvx* img);
// 1 when the file at the image's path holds this image (it was opened from
// it or has been written to it), 0 when nothing has been written there yet.
RVPREP_API long rvIsRvxFileOnDisk(rvx* img, long* onDisk);

namespace rvprep::store {

// Closes an image when its owner goes. Both close calls of the store do the
// same thing (a changed image with a path is written, then the handle is
// released), so one deleter serves images that were created and images that
// were opened. With `discard_changes` set, the change flag is cleared first
// and the file is left as it was: for inputs that are only read.
struct Closer {
    bool discard_changes = false;
    void operator()(rvx* img) const {
        if (!img) return;
        if (discard_changes) _rvSetChangeFlag(img, 0);
        rvCloseNewRvxFileForReadWrite(img);
    }
};

// The owning handle of an open image.
using UniqueImage = std::unique_ptr<rvx, Closer>;

}  // namespace rvprep::store

// --- images over a host's memory -------------------------------------------
// Makes an image in memory only whose cells are the host's buffer: the
// planes of `bands` bands of lines x cells cells one after another, each in
// lines of cells (cell type 2: one plane of R, G, B triples), in the cell
// type's native byte order. The buffer must hold that many bytes and stay
// valid while the image is open; the store reads and writes it in place,
// never frees it, and calls release(context), when given, as the image is
// closed. The image has no path: closing writes nothing. On failure nothing
// is called and the buffer stays the caller's.
RVPREP_API long rvCreateRvxOverBuffer(rvx** img, long cellType, long lines, long cells, long bands, long bandsInfo,
                                      void* buffer, void (*release)(void*), void* context);

// --- memory budget: images larger than memory --------------------------------
// Without a budget (0, the default) every image lives in memory. With one,
// the cells of a new or opened image that would take the images held in
// memory beyond three quarters of `bytes` go to a scratch file instead:
//  - the file has no name (nothing is left behind however the process
//    ends) and lies in the scratch folder: the call context's
//    (rvprep::scratch_dir, hooks.h), else $TMPDIR, else /tmp;
//  - its space is reserved as the image is made: a folder without room
//    fails the creation or the open with RVX_ERR_MEMORY and "not enough
//    space for scratch in DIR: the image needs N GiB, M GiB free" in
//    rvGetLastErrorText, and no file;
//  - the file is mapped into memory, so cells, rows and kernels work as on
//    any image, with the same results; the store drops resident pages of
//    mapped images whenever the process's resident memory (its images in
//    memory, the kernels' own memory and the libraries included) exceeds
//    the budget, leaving them at least an eighth of it, so the process's
//    resident memory stays near the budget whatever the images' size;
//  - images made before the budget changes keep where they are.
// For the whole process. Returns RVX_OK.
RVPREP_API long rvSetMemoryBudget(unsigned long long bytes);
RVPREP_API unsigned long long rvGetMemoryBudget();
// `mapped` 1 when the image's cells live in a mapped scratch file.
RVPREP_API long rvIsRvxMapped(rvx* img, long* mapped);
// Lines [first, last) of every band of the image are done with for now (a
// strip written or read): a mapped image's pages wholly within them leave
// the process's resident memory and go on to the scratch file; their cells
// stay and come back on the next touch. Nothing for an image in memory.
// Lines outside the image are ignored. RVX_OK, or RVX_ERR_ARGUMENT for a
// null image.
RVPREP_API long rvReleaseRvxLines(rvx* img, long first, long last);

namespace rvprep::store {

// Sets the memory budget for the scope.
class ScopedMemoryBudget {
public:
    explicit ScopedMemoryBudget(unsigned long long bytes) : old_(rvGetMemoryBudget()) { rvSetMemoryBudget(bytes); }
    ~ScopedMemoryBudget() { rvSetMemoryBudget(old_); }
    ScopedMemoryBudget(const ScopedMemoryBudget&) = delete;
    ScopedMemoryBudget& operator=(const ScopedMemoryBudget&) = delete;

private:
    unsigned long long old_;
};

}  // namespace rvprep::store

// --- ground control points ------------------------------------------------
RVPREP_API long rvGetGCPNumsOfRVX(rvx* img, long* count);
RVPREP_API long rvGetOneGCPOfRVX(rvx* img, long index, double* pixel, double* line, double* x, double* y);
RVPREP_API long rvGetOneGCPUseOnOffOfRVX(rvx* img, long index, long* onOff);
// Stores a point at an index from 1 to count + 1: an existing index is
// replaced, count + 1 appends. The fourth argument is accepted and unused.
RVPREP_API long rvAddOneControlPointOfRVX(rvx* img, long index, long onOff, long reserved, double pixel,
                                          double line, double x, double y);
RVPREP_API long rvFreeControlPointFileOfRVX(rvx* img);

// --- georeference ----------------------------------------------------------
// Besides its control points an image carries where it lies and what its
// values mean, as GDAL describes them; the store keeps them, `.rvx` and
// GeoTIFF files keep them, and the file-level jobs carry them from source
// to output (rvprep::copy_georeference).
//  - The geotransform maps a cell corner to coordinates:
//      X = gt[0] + pixel * gt[1] + line * gt[2]
//      Y = gt[3] + pixel * gt[4] + line * gt[5]
//    (gt[2] and gt[4] are non-zero for rotated grids). A new image has none.
//  - The coordinate system is WKT2 text; its EPSG code is 0 when none is
//    known. Both empty/0 means no coordinate system.
//  - Bands are indexed from 0, up to the image's band count (or 3 for cell
//    type 2, whichever is larger). Per band: a nodata value (or none), a
//    description, and a colour interpretation in GDAL's numbering
//    (0 undefined, 1 gray, 2 palette index, 3 red, 4 green, 5 blue,
//    6 alpha, 7 hue, 8 saturation, 9 lightness, 10 cyan, 11 magenta,
//    12 yellow, 13 black, 14-16 YCbCr); 0 lets the writer choose by kind.
//  - The table's file entries: how many colour-table entries the file
//    really had (19 for a table of 19 classes); the store's own table is
//    always rvComputeColorLutNums long. 0 means "the whole table", which is
//    what a written file gets then.
//  - The attribute table: class values and names of a colour-table image,
//    columns of integers, reals or texts, in GDAL's field types (0 integer,
//    1 real, 2 text) and usages (0 generic, 1 pixel count, 2 name, 3 min,
//    4 max, 5 min-max, 6 red, 7 green, 8 blue, 9 alpha, ...).
//  - Metadata items: the file's own key/value pairs (default domain), in
//    the order read; the store's own bookkeeping items are not among them.
//  - Every setter marks the image changed; getters hand out pointers valid
//    until the item is set again or the image is closed.
namespace rvprep::store {

struct AttributeColumn {
    std::string name;
    long type = 0;                   // 0 integer, 1 real, 2 text
    long usage = 0;                  // GDAL's field usage
    std::vector<double> numbers;     // one per row for integer and real columns
    std::vector<std::string> texts;  // one per row for text columns
};

struct AttributeTable {
    long rows = 0;
    long thematic = 1;  // 1 thematic (classes), 0 athematic (ranges)
    std::vector<AttributeColumn> columns;
    bool empty() const { return columns.empty(); }
};

struct BandGeoreference {
    bool has_nodata = false;
    double nodata = 0;
    std::string description;
    long colour_interp = 0;
};

// All of an image's georeference at once, for hosts that copy or edit it.
struct Georeference {
    bool has_geotransform = false;
    double geotransform[6] = {0, 1, 0, 0, 0, 1};
    std::string crs_wkt;
    long epsg = 0;
    std::vector<BandGeoreference> bands;
    long table_file_entries = 0;
    AttributeTable attribute_table;
    std::vector<std::pair<std::string, std::string>> metadata;
};

// How the file an image was read from is laid out (for `info`, and for a
// GeoTIFF output that follows its GeoTIFF source). Not kept in `.rvx`.
struct FileLayout {
    std::string driver;       // GDAL's short name, "RVX" for the store's own
    std::string compression;  // e.g. "LZW", "DEFLATE"; empty when none
    std::string predictor;    // e.g. "2"; empty when none
    bool tiled = false;
    long block_cells = 0, block_lines = 0;
    std::string interleave;   // "PIXEL" or "BAND" where the file says
};

}  // namespace rvprep::store

RVPREP_API long rvGetGeoTransformOfRvx(rvx* img, double* gt6, long* has);
// A null `gt6` removes the geotransform.
RVPREP_API long rvSetGeoTransformOfRvx(rvx* img, const double* gt6);
RVPREP_API long rvGetCrsOfRvx(rvx* img, const char** wkt, long* epsg);
// A null or empty `wkt` with epsg 0 removes the coordinate system.
RVPREP_API long rvSetCrsOfRvx(rvx* img, const char* wkt, long epsg);
RVPREP_API long rvGetBandNodataOfRvx(rvx* img, long band, long* has, double* value);
// `has` 0 removes the band's nodata value.
RVPREP_API long rvSetBandNodataOfRvx(rvx* img, long band, long has, double value);
RVPREP_API long rvGetBandDescriptionOfRvx(rvx* img, long band, const char** text);
RVPREP_API long rvSetBandDescriptionOfRvx(rvx* img, long band, const char* text);
RVPREP_API long rvGetBandColorInterpOfRvx(rvx* img, long band, long* interp);
RVPREP_API long rvSetBandColorInterpOfRvx(rvx* img, long band, long interp);
RVPREP_API long rvGetColorLutFileEntriesOfRvx(rvx* img, long* entries);
// 0 to the table's size; refused on an image without a table (except 0).
RVPREP_API long rvSetColorLutFileEntriesOfRvx(rvx* img, long entries);
RVPREP_API long rvGetMetadataCountOfRvx(rvx* img, long* count);
// Item `index` from 0 in the order read or set.
RVPREP_API long rvGetMetadataItemOfRvx(rvx* img, long index, const char** key, const char** value);
// Replaces the item of that key or appends it; a null value removes it.
RVPREP_API long rvSetMetadataItemOfRvx(rvx* img, const char* key, const char* value);
RVPREP_API long rvGetAttributeTableOfRvx(rvx* img, rvprep::store::AttributeTable* table);
// Checks that every column has `rows` values of its type; null removes it.
RVPREP_API long rvSetAttributeTableOfRvx(rvx* img, const rvprep::store::AttributeTable* table);
RVPREP_API long rvGetGeoreferenceOfRvx(rvx* img, rvprep::store::Georeference* geo);
// Replaces all of it, with the checks of the single setters.
RVPREP_API long rvSetGeoreferenceOfRvx(rvx* img, const rvprep::store::Georeference* geo);
RVPREP_API long rvGetFileLayoutOfRvx(rvx* img, rvprep::store::FileLayout* layout);
RVPREP_API long rvSetFileLayoutOfRvx(rvx* img, const rvprep::store::FileLayout* layout);

// --- how files are written ---------------------------------------------------
// A file is written by the driver its extension names (.rvx the store's own,
// .tif GeoTIFF, .png PNG, other extensions the GDAL driver that claims them)
// unless a GDAL driver is named (COG, ENVI, HFA, GTiff...). Creation options
// are GDAL's KEY=VALUE strings. Without options a GeoTIFF output whose
// layout says its source was a GeoTIFF keeps the source's compression,
// predictor and tiling.
//  - rvSetWriteOptionsOfRvx sets them for one image (before it is closed).
//  - rvprep::store::ScopedWriteOptions sets them for every image this
//    thread creates while it lives (library jobs create their outputs
//    themselves).
namespace rvprep::store {

struct WriteOptions {
    std::string driver;                 // empty: by the extension
    std::vector<std::string> creation;  // KEY=VALUE
    bool empty() const { return driver.empty() && creation.empty(); }
};

}  // namespace rvprep::store

// Refused (RVX_ERR_UNSUPPORTED) when the driver is unknown or cannot write.
RVPREP_API long rvSetWriteOptionsOfRvx(rvx* img, const rvprep::store::WriteOptions* options);
RVPREP_API long rvGetWriteOptionsOfRvx(rvx* img, rvprep::store::WriteOptions* options);

namespace rvprep::store {

struct ControlPoint {
    long on_off = 1;
    double pixel = 0, line = 0, x = 0, y = 0;
};

// What a file holds besides its cells.
struct FileDescription {
    long lines = 0, cells = 0, bands = 0, cell_type = 0, bands_info = 0;
    long table_entries = 0;               // the store's table size (rvComputeColorLutNums)
    std::vector<unsigned char> table[3];  // R, G, B of each entry
    std::vector<ControlPoint> points;
    Georeference georeference;            // table_file_entries: the file's real count
    FileLayout layout;
};

}  // namespace rvprep::store

// Describes an image file (shape, table, control points, georeference,
// layout) the way rvOpenRvxFileForReadWrite would read it, without reading
// or allocating its cells; an `.rvx` file's checksum is not checked then.
RVPREP_API long rvDescribeImageFile(const char* path, rvprep::store::FileDescription* description);

// RVX_OK when a file at `path` can be written with this thread's write
// options (ScopedWriteOptions below): a driver claims it and can create
// files. Otherwise the error, with the reason in rvGetLastErrorText.
RVPREP_API long rvCheckWritableFile(const char* path);

namespace rvprep::store {

// The options images created on this thread start with.
RVPREP_API const WriteOptions& default_write_options();
RVPREP_API void set_default_write_options(const WriteOptions& options);

class ScopedWriteOptions {
public:
    explicit ScopedWriteOptions(const WriteOptions& options) : old_(default_write_options()) {
        set_default_write_options(options);
    }
    ~ScopedWriteOptions() { set_default_write_options(old_); }
    ScopedWriteOptions(const ScopedWriteOptions&) = delete;
    ScopedWriteOptions& operator=(const ScopedWriteOptions&) = delete;

private:
    WriteOptions old_;
};

}  // namespace rvprep::store

// --- messages -------------------------------------------------------------
// Shows the store's message for a code in the host's message box (error icon).
RVPREP_API long rvDispErrorMessage(long code);
// The store's text for a code.
RVPREP_API const char* rvGetErrorMessage(long code);
// The last failure of this thread in full: the file and what was wrong.
RVPREP_API const char* rvGetLastErrorText();

// --- damaged inputs -------------------------------------------------------
// A foreign file whose decoder reports damage while its cells are read (a
// truncated or corrupt JPEG, for one) fails to open with RVX_ERR_CORRUPT
// and the decoder's message, since the missing cells would be made up.
// With a non-zero `accept` (for the whole process) such a file opens, and
// the damage is shown once as a warning in the message box. Returns the
// previous setting.
RVPREP_API long rvSetAcceptDamagedFiles(long accept);

// --- the progress display -------------------------------------------------
RVPREP_API void StartProgress();
RVPREP_API void EndProgress();
RVPREP_API void SetMainProgressName(const char* text);
RVPREP_API void SetSubProgressName(const char* text);
RVPREP_API void SetRange(int low, int high);
RVPREP_API void SetStep(int step);
RVPREP_API void StepIt();
RVPREP_API int IsStopProgress();
