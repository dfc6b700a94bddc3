// What the whole-image GDAL format (gdal_format.cpp) and the strip reader
// and writer (gdal_strips.cpp) share, so that both read and write a file
// the same way: GDAL's set-up and error scopes, the damage watch over
// decoders, opening an input and describing it as an image, reading lines
// of every band, describing an output dataset (table, kind, points,
// georeference), the refusals of what a driver cannot hold, and the check
// of a written file.
#pragma once

#include <cstddef>
#include <string>

#include <cpl_error.h>
#include <gdal.h>

#include "store_impl.h"

namespace rvprep::store::gdal {

// Registers GDAL's common drivers once (GeoTIFF, PNG, JPEG, in-memory),
// caps its block cache and routes its messages (fatal errors end the process
// with a word to the user). The others come with register_all_gdal(), which
// opening an input that the common ones do not read and gdal_driver() call.
void register_gdal();
void register_all_gdal();
bool all_gdal_registered();

// The driver of a short name, registering every driver when the common
// ones lack it; null when GDAL has none of that name.
GDALDriverH gdal_driver(const std::string& name);

// GDAL's progress callback of a write: a stop asked for the calling
// thread's context ends the write at the next line GDAL reports.
int CPL_STDCALL stop_write(double, const char*, void*);

// Keeps GDAL's messages off stderr for the scope and collects the last one.
class QuietErrors {
public:
    QuietErrors();
    ~QuietErrors();
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;
    static bool failed();
    static std::string text();
};

// Warnings of a decoder (a truncated or corrupt JPEG, for one) mean cells
// that were never in the file; a DamageWatch collects them on its thread
// while cells are read and turns them into a failure of that input.
class DamageWatch {
public:
    DamageWatch();
    ~DamageWatch();
    DamageWatch(const DamageWatch&) = delete;
    DamageWatch& operator=(const DamageWatch&) = delete;

    void note(const char* text);
    // RVX_OK while nothing was reported, or when damaged inputs are
    // accepted (then a warning is shown once); else a failure naming the
    // input.
    long verdict(const std::string& path);

private:
    DamageWatch* outer_;
    std::string first_;
    bool warned_ = false;
};

struct Dataset {
    GDALDatasetH h = nullptr;
    Dataset() = default;
    explicit Dataset(GDALDatasetH d) : h(d) {}
    ~Dataset();
    Dataset(const Dataset&) = delete;
    Dataset& operator=(const Dataset&) = delete;
    // Closes now; false when GDAL reported a failure while closing.
    bool close();
};

// Sets a configuration option for this thread for the scope.
class ScopedOption {
public:
    ScopedOption(const char* key, const char* value);
    ~ScopedOption();
    ScopedOption(const ScopedOption&) = delete;
    ScopedOption& operator=(const ScopedOption&) = delete;

private:
    const char* key_;
    std::string old_;
    bool had_ = false;
};

// GDAL keeps one cached block per band at least; with thousands of bands
// (a 1 x 1 x 32000 image) the capped cache would drop and reload blocks for
// every band in turn and take minutes. For the scope, the cache holds a
// chunk plus a kilobyte per band; the user's GDAL_CACHEMAX still wins.
class CacheForBands {
public:
    explicit CacheForBands(long bands);
    ~CacheForBands();
    CacheForBands(const CacheForBands&) = delete;
    CacheForBands& operator=(const CacheForBands&) = delete;

private:
    long long before_ = -1;
};

// The GDAL data type of a cell type (GDT_Unknown for none).
GDALDataType gdal_type_of(long cellType);

// Removes the files a GDAL driver may put beside an image.
void remove_sidecars(const std::string& path);

// Opens an input for reading: a path on disk must be a regular file (names
// GDAL resolves itself, /vsizip/... or subdatasets, are not on disk), then
// whichever driver recognises it. `check_file` false skips the file check
// (/vsimem/ in the fuzz target).
long open_input(const std::string& path, bool check_file, Dataset* ds);

// What reading an input's cells needs beyond the image's shape.
struct InputCells {
    bool signed_bytes = false;  // bytes marked SIGNEDBYTE, widened to 16 bits
};

// Gives a fresh image (`img->data` exists) the shape, kind, colour table,
// control points and georeference of an open input, with `lines` lines
// allocated (the file's own for the whole image, fewer for a strip) and
// cells uninitialised. RVX_OK or an error naming the path.
long describe_input(GDALDatasetH ds, const std::string& path, long lines, rvx* img, InputCells* cells);

// Reads the file's lines [first, last) of every band into the image's
// lines from `at`, in chunks of lines with the chunk's cached blocks
// dropped after each, watching for damage. The image has the file's cells
// per line, cell type and bands (describe_input made its shape); its lines
// lie `line_bytes` apart (0: cells times the cell step, as in the store).
long read_lines(GDALDatasetH ds, const std::string& path, const InputCells& cells, long first, long last, rvx* img,
                long at, size_t line_bytes = 0);

// Refuses what the driver cannot hold of an image of `lines` x `cells`:
// sizes beyond 32 bits, colour tables of wide cells or of several bands,
// PNG's limits. RVX_OK or an error naming the path.
long check_output(const std::string& driver, const std::string& label, rvx* img, long lines, long cells,
                  const std::string& path);

// Sets on an output dataset what the image carries besides its cells: the
// RGB interpretation, the colour table, the store's own items (kind, packed
// colour, the table's real size, control points and their flags) when the
// driver keeps metadata, and the georeference.
void describe_output(GDALDatasetH ds, rvx* img, bool keeps_metadata);

// GDAL does not report every failed final write (a PNG's last flush on a
// full disk), so a written file is checked: a PNG must end with its IEND
// chunk, and any file must open again with the expected shape.
long verify_written(const std::string& driver, const std::string& label, const std::string& path, long lines,
                    long cells, long bands);

// The GDAL driver behind a format of the store (gdal_format.cpp): its short
// name, its label in messages, whether it keeps the store's metadata items
// and whether it writes one file only. False for formats that are no GDAL
// driver (`.rvx`).
struct DriverInfo {
    std::string driver, label;
    bool keeps_metadata = false, single_file = true;
};
bool driver_info(FileFormat* format, DriverInfo* info);

}  // namespace rvprep::store::gdal
