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
//  - Files are chosen by extension; `.rvx` is the store's own format
//    (docs/rvx-format.md). Closing writes to a temporary file in the same
//    folder and renames it into place, so a file on disk is never torn.
//    An image whose change flag is 0 writes nothing when closed. A new
//    image made with a null or empty path lives in memory only.
//  - The store is not thread-safe per image; different images may be used
//    from different threads. The progress display is one for the process.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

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

// --- ground control points ------------------------------------------------
RVPREP_API long rvGetGCPNumsOfRVX(rvx* img, long* count);
RVPREP_API long rvGetOneGCPOfRVX(rvx* img, long index, double* pixel, double* line, double* x, double* y);
RVPREP_API long rvGetOneGCPUseOnOffOfRVX(rvx* img, long index, long* onOff);
// Stores a point at an index from 1 to count + 1: an existing index is
// replaced, count + 1 appends. The fourth argument is accepted and unused.
RVPREP_API long rvAddOneControlPointOfRVX(rvx* img, long index, long onOff, long reserved, double pixel,
                                          double line, double x, double y);
RVPREP_API long rvFreeControlPointFileOfRVX(rvx* img);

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
