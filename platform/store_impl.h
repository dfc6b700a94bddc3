// What the store keeps for one image besides the fast-path fields of `rvx`,
// and the seam through which image files are read and written.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "rvxbase.h"

namespace rvprep::store {

// The one block that holds every plane of an image: on the heap, or, for
// an image beyond the memory budget, a mapped scratch file
// (big_images.cpp, docs/big-images.md).
struct Block {
    unsigned char* p = nullptr;
    size_t bytes = 0;
    bool mapped = false;
};

// Allocates a block of `bytes` for `planes` planes of `lines` lines each
// (zero-filled when `zero`): on the heap while
// the heap images stay within the budget, else mapped from a scratch file
// whose space is reserved first. RVX_OK, or an error with its reason.
long allocate_planes(size_t bytes, long lines, long planes, bool zero, Block* out);
// Gives a block back and clears it (nothing for an empty block).
void release_planes(Block& block);
// The budget set by rvSetMemoryBudget; 0 for none.
unsigned long long memory_budget();
// Mapped blocks made so far in the process, for tests.
unsigned long long mapped_images_made();
// Drops every mapped image's resident pages now (their contents stay).
void drop_resident_pages();
// Drops the resident pages wholly within lines [first, last) of each of
// the `planes` planes (`plane_bytes` each, `lines` lines) of a mapped
// block; nothing for a heap block.
void release_lines(const Block& block, size_t plane_bytes, long planes, long lines, long first, long last);
// Work on the cells advanced (a progress step, a strip of a file read):
// while images are mapped, every few calls look at their resident pages
// on the calling thread, so that many threads touching pages fast stay
// near the budget too. One relaxed load when nothing is mapped.
void note_progress();
// The same at once, on the calling thread (the file readers' threads).
void look_at_resident_pages();
// Lines [begin, end) were done (a strip of the strip driver): their pages
// leave the process in every mapped image of at least `end` lines.
void lines_done(long begin, long end);

struct Gcp {
    long on_off = 1;
    double pixel = 0, line = 0, x = 0, y = 0;
};

struct ImageData {
    ImageData() = default;
    ~ImageData() { release_planes(block); }
    ImageData(const ImageData&) = delete;
    ImageData& operator=(const ImageData&) = delete;

    std::string path;
    long plane_count = 0;            // planes: 1 for cell type 2, else bands
    size_t plane_bytes = 0;          // bytes of one plane
    Block block;                     // the planes' memory, unless a host's buffer
    std::vector<unsigned char*> planes;  // plane k at k * plane_bytes of the block or the host's buffer
    std::vector<unsigned char*> bases;
    long lut_entries = 0;
    std::array<std::vector<unsigned char>, 3> lut;  // R, G, B
    std::vector<Gcp> gcps;
    Georeference geo;     // see rvxbase.h; bands sized by georef_band_slots
    FileLayout layout;    // of the file read; empty for a new image
    WriteOptions write;   // how the file is written
    bool is_new = false;
    bool on_disk = false;
    // A host's buffer holding the planes: called once as the image goes.
    void (*release_buffer)(void*) = nullptr;
    void* release_context = nullptr;
};

// Checks a shape and computes the buffer sizes. Returns RVX_OK or an error.
long plan_shape(long cellType, long lines, long cells, long bands, long bandsInfo, long* plane_count,
                size_t* plane_bytes);

// Allocates the planes of an image of the given shape in one block
// (zero-filled when `zero`), or lays them over `buffer` when it is given,
// and fills the fast-path fields. The image's `data` must exist.
long allocate(rvx* img, long cellType, long lines, long cells, long bands, long bandsInfo, bool zero,
              unsigned char* buffer = nullptr);

// True while rvDescribeImageFile runs on this thread: `allocate` then
// makes no cell buffers and the formats read everything but the cells.
bool describing();

// Records the last failure of this thread; returns `code`.
long fail(long code, const std::string& detail);

// File formats, chosen by the path's extension.
struct FileFormat {
    virtual ~FileFormat() = default;
    // Fills a fresh image (shape, cells, table, points); `img->data` exists.
    virtual long read(const std::string& path, rvx* img) = 0;
    // Writes the whole image to `path` (a temporary name; the caller renames).
    // On failure the format leaves nothing of its own behind (sidecars
    // included); the caller removes `path` itself.
    virtual long write(const std::string& path, rvx* img) = 0;
    // Checks that the file written at `path` is complete on disk, where the
    // driver may not have said so (a flush that failed unreported).
    virtual long verify(const std::string& /*path*/, rvx* /*img*/) { return RVX_OK; }
    // False for formats the store only reads; creating such a file fails.
    virtual bool writable() const { return true; }
    // Called after a written file of the image was renamed into place at `path`.
    virtual void replaced(const std::string& /*path*/, rvx* /*img*/) {}
};

FileFormat* format_for(const std::string& path);  // null when unknown

// Opens an existing file for reading, refusing anything but a regular file
// (a named pipe or a device would block or never end) before a byte is read.
// Returns RVX_OK with `*out` set, or an error naming the path.
long open_regular(const std::string& path, std::FILE** out);

// Whether inputs whose decoder reported damage are read anyway
// (rvSetAcceptDamagedFiles).
bool accepts_damaged_input();

// The `.rvx` checksum of `n` bytes (the value stored in a file's last eight
// bytes for the bytes before them).
uint64_t rvx_checksum(const unsigned char* p, size_t n);

// Reads a whole `.rvx` image of `size` bytes from a stream at its start into
// a fresh image (`img->data` exists); `name` labels the messages.
long read_rvx_stream(std::FILE* f, uint64_t size, const std::string& name, rvx* img);

FileFormat* format_for(const std::string& path);  // for writing; null when unknown
// The format that writes `path` with `options` (a named driver wins over
// the extension); null when none can.
FileFormat* format_for_write(const std::string& path, const WriteOptions& options);
// The format that reads `path`: `.rvx` by extension or by its magic,
// anything else through GDAL.
FileFormat* format_for_read(const std::string& path);

// The georeference's band entries an image has room for.
long georef_band_slots(const rvx* img);
// True when the image carries anything of a georeference.
bool has_georeference(const ImageData& d);
// Checks an attribute table's shape; RVX_OK or an error with a reason.
long check_attribute_table(const AttributeTable& t);

// The georeference block of `.rvx` files (docs/rvx-format.md): encoded
// from an image's georeference, and decoded with every length checked
// against the block (band indices against `band_slots`, the table's file
// entries against `table_size`). Decoding fills `geo` only when the whole
// block is sound.
std::vector<unsigned char> encode_georef_block(const Georeference& geo);
long decode_georef_block(const unsigned char* p, size_t n, long band_slots, long table_size, Georeference* geo,
                         std::string* why);
FileFormat& rvx_format();
// GeoTIFF (tif, tiff), PNG (png) and JPEG (jpg, jpeg, read only) through
// GDAL; null for any other lower-case extension.
FileFormat* gdal_format_for(const std::string& ext);
// Any raster GDAL can open, whatever the name (reads only).
FileFormat& gdal_reader();
// The GDAL driver of that short name, for writing; null when GDAL has no
// such driver or it cannot write. `why` says which.
FileFormat* gdal_writer(const std::string& driver, std::string* why);
// The driver GDAL names for an extension, for writing; empty when none.
std::string gdal_driver_for_extension(const std::string& ext);
// Reads `name` (any name GDAL opens, /vsimem/ included) with the GDAL
// format of `ext`, without the regular-file check of a path.
long decode_with_gdal(const std::string& ext, const std::string& name, rvx* img);

}  // namespace rvprep::store
