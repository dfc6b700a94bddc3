// A new GeoTIFF file filled with lines of cells: the one way this store
// writes GeoTIFF cells, for the strip writer (gdal_strips.h) and for whole
// images, in memory or mapped from scratch files (gdal_format.cpp).
//
// Conventions:
//  - The GeoTIFF driver makes the file at the given name (no temporary, no
//    rename: the callers do that) with the creation options and description
//    (table, kind, points, georeference) of the whole-image write.
//  - An uncompressed or DEFLATE file (no predictor) gets its blocks (tiles,
//    or strips of rows) from this store directly: the driver writes the
//    header and description of a file without blocks, each block then goes
//    to its place in the file as its lines come, and close() records where
//    the blocks are. The cells, and the bytes of the file, are those the
//    driver itself writes for the same lines in line order. DEFLATE blocks
//    are compressed a row at a time on the host's threads (rvprep::threads()
//    at create), with the library and level (ZLEVEL) the driver uses, and
//    lie in block order whatever the threads and the order of the lines.
//    Other files get their lines through the driver, which compresses a
//    row of blocks at a time on the threads its NUM_THREADS option gives.
//  - Lines go in as strips in any order, each line once; write() may be
//    called from several threads at once when concurrent() is true
//    (uncompressed blocks written here; lines of a block row coming from
//    two calls are kept until the row is whole).
//    Lines never written hold the nodata value (or 0), as the driver fills
//    blocks never written.
//  - Cells are addressed as in StripWriter::write: band_starts[b] is cell 0
//    of line `first` of band b, cells `cell_step` bytes apart, lines
//    `line_bytes` apart.
//  - The written data reaches the disk while lines come (its write-back is
//    started after each block row), so that the sync before the rename
//    waits for the last rows only.
//  - Calls return RVX_OK or an error code with rvGetLastErrorText().
#pragma once

#include <memory>
#include <string>

#include "gdal_shared.h"
#include "rvxbase.h"

namespace rvprep::store::gdal {

class LineWriter {
public:
    // Whether a file of `info`'s driver described by `like` is written in
    // lines: a GeoTIFF, unless it has three or more byte bands other than
    // one RGB image (the driver would create those as colours, RGB(A),
    // with no way to say, as a whole-image copy does, that they are none).
    static bool takes(const DriverInfo& info, rvx* like);

    // Makes the file `file` of `lines` lines described by `like` (its
    // cells per line, cell type, bands, description and write options);
    // messages call it `name`.
    static long create(const std::string& file, const std::string& name, const DriverInfo& info, rvx* like,
                       long lines, std::unique_ptr<LineWriter>* out);
    ~LineWriter();
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    long block_lines() const;
    // Whether the blocks are written here (not through the driver).
    bool blocks_here() const;
    // Whether write() may be called from several threads at once.
    bool concurrent() const;

    long write(long first, long last, unsigned char* const* band_starts, long cell_step, size_t line_bytes);

    // Completes the file and closes it; after a failure (this one or a
    // write's) the file is incomplete and the caller removes it.
    long close();

private:
    struct State;
    explicit LineWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Whether uncompressed GeoTIFF blocks are written by this store (true, the
// default) or through the driver; for tests comparing the two.
void set_direct_blocks(bool on);

}  // namespace rvprep::store::gdal
