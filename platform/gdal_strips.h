// Image files read and written a strip of lines at a time, so that work on
// an image needs only the lines at hand in memory.
//
// Conventions:
//  - A StripReader reads any file GDAL opens (not `.rvx`), the way opening
//    the whole file would: the same cell type, kind, colour table, control
//    points and georeference (make_image), the same cells line for line. A
//    reader holds one GDAL dataset handle, which is not shared between
//    threads: each thread reads through a reader of its own (another()).
//  - block_lines() and block_cells() are the file's own block (a tile, or
//    the rows of a strip): strips that begin and end on block rows read
//    every block once.
//  - A StripWriter writes a GeoTIFF (the files for which takes_strips()
//    is true) under a temporary name beside its path, with the colour
//    table, kind, control points, georeference, nodata values and creation
//    options a whole image of the same description gets when the store
//    writes it, and puts it in place only at finish(): the file is checked
//    on disk, renamed over the path and its folder synced. Until then the
//    path keeps what it held; a writer destroyed before finish(), a failed
//    write or a stop leaves nothing behind. Strips are written in any order
//    from one thread at a time.
//  - Cells are addressed in the store's layout: for each band, cells of the
//    cell type's width `cell_step` bytes apart and lines `line_bytes` apart
//    (cell type 2: the three components side by side, cell_step 3).
//  - Calls return RVX_OK or an error code with rvGetLastErrorText().
#pragma once

#include <memory>
#include <string>

#include "rvprep_export.h"
#include "rvxbase.h"

namespace rvprep::store {

class RVPREP_API StripReader {
public:
    // Opens a file for reading in strips.
    static long open(const std::string& path, std::unique_ptr<StripReader>* reader);
    // A reader of the same file with a dataset handle of its own, for
    // another thread.
    long another(std::unique_ptr<StripReader>* reader) const;
    ~StripReader();
    StripReader(const StripReader&) = delete;
    StripReader& operator=(const StripReader&) = delete;

    const std::string& path() const;
    long lines() const;
    long cells() const;
    long block_lines() const;
    long block_cells() const;

    // A new image in memory of `lines` lines (at least 0) shaped and
    // described as the whole file would open: cells per line, cell type,
    // bands, kind, colour table, control points, georeference and layout.
    // Its cells are zero.
    long make_image(long lines, UniqueImage* image) const;
    // The same with its cells in the caller's `buffer` (not zeroed), which
    // holds the planes of that many lines one after another (see
    // rvCreateRvxOverBuffer) and outlives the image; a buffer sized for
    // more lines serves any fewer.
    long make_image(long lines, void* buffer, UniqueImage* image) const;

    // Reads the file's lines [first, last) of every band into the image's
    // lines from `at`. The image has the file's cells per line, cell type
    // and reachable bands (make_image gives such images), and lines
    // at .. at + (last - first) - 1.
    long read(long first, long last, rvx* image, long at);

    // The same into a caller's buffers: band_starts[b] is cell 0 of line
    // `first` of band b, for every reachable band of the file's image.
    long read(long first, long last, unsigned char* const* band_starts, long cell_step, size_t line_bytes);

private:
    struct State;
    explicit StripReader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

class RVPREP_API StripWriter {
public:
    // Whether a file at `path` described by `like` (see create) can be
    // written in strips: a GeoTIFF, unless it has three or more byte bands
    // other than one RGB image (GDAL would mark those as colours).
    static bool takes_strips(const std::string& path, rvx* like);

    // Starts the file at `path` with `lines` lines, described by `like`:
    // its cells per line, cell type, bands, kind, colour table, control
    // points, georeference and write options (its own lines do not count).
    static long create(const std::string& path, rvx* like, long lines, std::unique_ptr<StripWriter>* writer);
    ~StripWriter();
    StripWriter(const StripWriter&) = delete;
    StripWriter& operator=(const StripWriter&) = delete;

    long block_lines() const;

    // Writes the image's lines from `at` as the file's lines [first, last).
    long write(long first, long last, rvx* image, long at);
    // The same from a caller's buffers (see StripReader::read).
    long write(long first, long last, unsigned char* const* band_starts, long cell_step, size_t line_bytes);

    // Closes the file, checks it and puts it in place of the path. A stop
    // asked before the rename abandons it (RVX_ERR_WRITE). After finish()
    // (whatever its result) the writer takes no more lines.
    long finish();

private:
    struct State;
    explicit StripWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace rvprep::store
