// The raster store: image handles, shapes, colour tables, control points,
// closing with an atomic replace of the file, and the store's messages.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "hooks.h"
#include "safe_files.h"
#include "store_impl.h"
#include "temporaries.h"

namespace rvprep::store {

namespace {
// The text of this thread's last failure. A fixed buffer, not a string: a
// thread_local with a destructor is registered with the C library on its
// first use, and that registration aborts the process when no memory is
// left, which is just when a thread is likely to record its first failure.
constexpr size_t kLastErrorBytes = 4096;
thread_local char g_last_error[kLastErrorBytes];

// Keeps the first kLastErrorBytes - 1 bytes of `text`, cut before a UTF-8
// continuation byte so that the kept text stays valid UTF-8.
void set_last_error(const std::string& text) {
    // One byte is held back for the terminator. A text of 5000 bytes starts with n = 4095; if
    // text[4095] is the second byte of a character, the loop steps back to that character's first
    // byte and leaves the character out whole. A text that fits has n equal to its size and is
    // never shortened.
    size_t n = std::min(text.size(), kLastErrorBytes - 1);
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(g_last_error, text.data(), n);
    g_last_error[n] = '\0';
}

// The largest image the store accepts: 2^40 bytes of cells, and at most
// 2^31 - 1 lines and cells per line, so that every size fits a 32-bit file
// field and the difference of any two coordinates of the image fits a long.
constexpr size_t kMaxImageBytes = size_t{1} << 40;
constexpr long kMaxSide = 0x7fffffffL;

// Divides before it multiplies, because an unsigned product wraps silently. A zero `a` skips the
// division. On false `*out` is left untouched.
bool mul_ok(size_t a, size_t b, size_t* out) {
    if (a != 0 && b > std::numeric_limits<size_t>::max() / a) return false;
    *out = a * b;
    return true;
}

// Returns the lower-case text after the last dot of the last path component: "A.RVX" gives "rvx".
// In "/data.v2/scene" the dot lies before the last slash and belongs to a folder, so the result is
// empty.
std::string extension_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    // Goes through unsigned char because tolower is undefined for the negative values a plain char
    // can hold for non-ASCII bytes.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// A handle with empty data; null (the failure recorded) without memory.
rvx* new_handle() {
    auto* img = new (std::nothrow) rvx{};
    if (img) img->data = new (std::nothrow) ImageData{};
    if (img && img->data) return img;
    // Null when the handle itself could not be had, which delete permits; otherwise frees a handle
    // whose data failed.
    delete img;
    fail(RVX_ERR_MEMORY, "not enough memory");
    return nullptr;
}

// Frees the handle without writing anything; `img->data` must not be null. The plane pointers go
// before the block they point into, and the buffer callback runs while the ImageData that holds it
// still exists.
void release(rvx* img) {
    ImageData& d = *img->data;
    d.planes.clear();
    release_planes(d.block);
    if (d.release_buffer) d.release_buffer(d.release_context);
    delete img->data;
    delete img;
}

// Writes the image to a temporary name beside its file, checks that what
// reached the disk is complete and renames it into place, so that the path
// holds either the old file or the whole new one (see safe_files.h for
// links, modes and the disk-full message). A stop asked before the rename
// abandons the write; the temporary is registered meanwhile, so that a
// host's signal handler can remove it.
long write_atomically(rvx* img) {
    ImageData& d = *img->data;
    // Chosen from the image's own path, not from the temporary's name: the suffix that
    // temporary_name adds would be taken for the extension.
    FileFormat* fmt = format_for_write(d.path, d.write);
    if (!fmt) return RVX_ERR_UNSUPPORTED;  // format_for_write said why
    const auto stopped = [&] { return fail(RVX_ERR_WRITE, d.path + ": stopped; the file was not written"); };
    if (stop_requested()) return stopped();
    const std::string target = write_target(d.path);
    // Only a regular file is replaced: a device or a pipe at the path
    // would be swapped for a file.
    if (!replaceable(target)) return fail(RVX_ERR_WRITE, d.path + ": not a regular file");
    remove_stale_temporaries(target);
    TemporaryFile tmp(temporary_name(target));
    long code = fmt->write(tmp.path(), img);
    if (code == RVX_OK && !stop_requested()) code = fmt->verify(tmp.path(), img);
    // Tested before `code`, so a stop is reported as a stop even when the write or the check
    // failed as well. commit_temporary asks once more just before the rename.
    if (stop_requested()) return stopped();
    if (code != RVX_OK) {
        // A full disk makes drivers fail with texts of their own; the user
        // needs to know that space is what is missing.
        const std::string detail = rvGetLastErrorText();
        // Error number 0 makes write_failure_text judge by the free space of the target's folder
        // alone. The search keeps a text that already names the full disk from being wrapped
        // again. `detail` is a copy, since fail overwrites the buffer it was read from; the code
        // itself stays the driver's.
        if (write_failure_text(target, 0) == "the disk is full" && detail.find("the disk is full") == std::string::npos)
            fail(code, d.path + ": the disk is full (" + detail + ")");
        return code;
    }
    std::string why;
    // The size of an encoded file is not known here, so -1 turns the size comparison off;
    // completeness rests on the format's verify above.
    const bool committed = commit_temporary(tmp.path(), target, -1, &why);
    tmp.release();  // renamed into place, or removed by the commit
    if (!committed) return fail(RVX_ERR_WRITE, d.path + ": " + why);
    d.on_disk = true;
    // Reached only once the new file stands under its final name; every failure has returned
    // earlier.
    fmt->replaced(target, img);
    return RVX_OK;
}

}  // namespace

// Records the detail for this thread and hands the code back, so that a caller can report and
// return in one statement. Code that merely passes on an inner failure must not call it again, or
// the more exact text is lost. Success does not clear the text.
long fail(long code, const std::string& detail) {
    set_last_error(detail);
    return code;
}

// Checks a shape and works out its memory; the outputs are set only on success. Cell type 2 keeps
// its three samples side by side in a single plane, whatever `bands` says: 100 lines of 200 cells
// make one plane of 60000 bytes. With type 4 and 3 bands the same size makes three planes of 80000
// bytes.
long plan_shape(long cellType, long lines, long cells, long bands, long bandsInfo, long* plane_count,
                size_t* plane_bytes) {
    const long bytes = rvCellTypeBytes(cellType);
    if (bytes == 0) return fail(RVX_ERR_UNSUPPORTED, "unknown cell type " + std::to_string(cellType));
    // Negative sizes must be refused before the casts to size_t below, which would turn them into
    // huge numbers. Zero lines or cells are allowed and give planes of 0 bytes.
    if (lines < 0 || cells < 0 || bands < 1 || bands > 65535)
        return fail(RVX_ERR_ARGUMENT, "bad image shape");
    if (lines > kMaxSide || cells > kMaxSide) return fail(RVX_ERR_ARGUMENT, "image too large");
    if (bandsInfo < 0 || bandsInfo > 5) return fail(RVX_ERR_ARGUMENT, "bad bands-info code " + std::to_string(bandsInfo));
    const long planes = cellType == 2 ? 1 : bands;
    const size_t per_cell = cellType == 2 ? 3 : static_cast<size_t>(bytes);
    size_t n = 0, plane = 0, total = 0;
    // Each product feeds the next, so the chain stops at the first overflow and `total` is
    // compared only when it is valid.
    if (!mul_ok(static_cast<size_t>(lines), static_cast<size_t>(cells), &n) || !mul_ok(n, per_cell, &plane) ||
        !mul_ok(plane, static_cast<size_t>(planes), &total) || total > kMaxImageBytes)
        return fail(RVX_ERR_ARGUMENT, "image too large");
    *plane_count = planes;
    *plane_bytes = plane;
    return RVX_OK;
}

namespace {
// Kept per thread, so that describing a file on one thread does not take the cells from an image
// being read on another.
thread_local bool t_describing = false;
}

bool describing() { return t_describing; }

// Gives the handle its shape, planes, band addresses and colour tables. A refused shape leaves the
// image as it was; after a failed allocation the old planes are already gone, and the callers here
// release the handle. With a non-null `buffer` nothing is allocated for cells and `zero` has no
// effect.
long allocate(rvx* img, long cellType, long lines, long cells, long bands, long bandsInfo, bool zero,
              unsigned char* buffer) {
    ImageData& d = *img->data;
    long planes = 0;
    size_t plane_bytes = 0;
    // This form relies on RVX_OK being 0: any other code ends the function.
    if (long code = plan_shape(cellType, lines, cells, bands, bandsInfo, &planes, &plane_bytes)) return code;
    d.plane_count = planes;
    d.plane_bytes = plane_bytes;
    d.planes.clear();
    release_planes(d.block);
    d.planes.reserve(static_cast<size_t>(planes));
    // One block for every plane, so that the bands of an image lie at equal
    // distances and a host can see them as one array; beyond the memory
    // budget the block is a mapped scratch file (big_images.cpp).
    // A description (rvDescribeImageFile) has the shape and no cells.
    unsigned char* block = buffer;
    if (!block && !t_describing) {
        // The product cannot overflow, since plan_shape has already held it to kMaxImageBytes.
        if (long code = allocate_planes(plane_bytes * static_cast<size_t>(planes), lines, planes, zero, &d.block)) return code;
        block = d.block.p;
    }
    for (long p = 0; p < planes && !t_describing; ++p)
        d.planes.push_back(block + static_cast<size_t>(p) * plane_bytes);
    d.bases.clear();
    if (t_describing) {
        // Null addresses keep the number of bands right for a description while there are no cells
        // to point at.
        d.bases.assign(static_cast<size_t>(cellType == 2 ? 3 : planes), nullptr);
    } else if (cellType == 2) {
        // The three bands start one byte apart in the same plane. With the stride of 3 set below,
        // cell i of band b lies at bases[b] + 3 * i.
        for (int b = 0; b < 3; ++b) d.bases.push_back(d.planes[0] + b);
    } else {
        for (long b = 0; b < planes; ++b) d.bases.push_back(d.planes[static_cast<size_t>(b)]);
    }
    rvComputeColorLutNums(cellType, bandsInfo, &d.lut_entries);
    // Uses assign rather than resize, so that entries of an earlier shape are zeroed too.
    for (auto& t : d.lut) t.assign(static_cast<size_t>(d.lut_entries), 0);

    img->lines = lines;
    img->cells = cells;
    img->bands = bands;
    img->bandsInfo = bandsInfo;
    img->cellType = cellType;
    // Counts the band addresses, not `bands`: it is 3 for cell type 2 even when `bands` says 1.
    img->reachable = static_cast<long>(d.bases.size());
    img->stride = cellType == 2 ? 3 : rvCellTypeBytes(cellType);
    // Points into the storage of `d.bases`, so that vector must not grow or be refilled later
    // without setting `base` again.
    img->base = d.bases.data();
    return RVX_OK;
}

// Opens a file for reading and hands the caller a stream to close. On failure `*out` is null and
// the reason is recorded.
long open_regular(const std::string& path, std::FILE** out) {
    *out = nullptr;
    // O_NONBLOCK keeps the open itself from waiting for a writer of a pipe.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(RVX_ERR_OPEN, path + ": " + std::strerror(errno));
    struct stat st {};
    // Asks the open descriptor, not the path, so that the file checked is the very one that will
    // be read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(RVX_ERR_OPEN, path + ": not a regular file");
    }
    // Non-blocking mode was wanted for the open alone; it is taken off before the stream reads.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    *out = ::fdopen(fd, "rb");
    if (!*out) {
        // Saved first, because close may change errno.
        const int e = errno;
        ::close(fd);
        return fail(RVX_ERR_OPEN, path + ": " + std::strerror(e));
    }
    return RVX_OK;
}

namespace {
// One setting for the whole process, hence atomic, unlike the per-thread flags above.
std::atomic<long> g_accept_damaged{0};
}

bool accepts_damaged_input() { return g_accept_damaged.load() != 0; }

FileFormat* format_for(const std::string& path) { return format_for_write(path, WriteOptions{}); }

// Picks the writer by priority: a driver named in the options, then the store's own format, then
// gdal_format_for, then the GDAL driver that claims the extension. A named driver beats the
// extension, so "RVX" with a path ending in ".tif" still gives the store's format. Null means the
// reason has been recorded.
FileFormat* format_for_write(const std::string& path, const WriteOptions& options) {
    const std::string ext = extension_of(path);
    if (!options.driver.empty()) {
        if (options.driver == "RVX") return &rvx_format();
        std::string why;
        FileFormat* fmt = gdal_writer(options.driver, &why);
        if (!fmt) fail(RVX_ERR_UNSUPPORTED, path + ": " + why);
        return fmt;
    }
    if (ext == "rvx") return &rvx_format();
    if (FileFormat* fmt = gdal_format_for(ext)) return fmt;
    // Other extensions go to the GDAL driver that claims them.
    const std::string driver = ext.empty() ? std::string() : gdal_driver_for_extension(ext);
    std::string why;
    FileFormat* fmt = driver.empty() ? nullptr : gdal_writer(driver, &why);
    // `why` is still empty when no driver was found for the extension, and the text then suggests
    // naming one.
    if (!fmt)
        fail(RVX_ERR_UNSUPPORTED, path + ": unsupported output file type" +
                                      (why.empty() ? std::string(" (name a GDAL driver to write it)") : " (" + why + ")"));
    return fmt;
}

// Never returns null: what is not recognised as the store's own format goes to the GDAL reader.
// The extension "rvx" decides by itself, without a look at the content.
FileFormat* format_for_read(const std::string& path) {
    if (extension_of(path) == "rvx") return &rvx_format();
    // An `.rvx` file under another name is still recognised by its magic.
    static constexpr unsigned char kRvxMagic[8] = {'R', 'V', 'X', 'F', 0x0D, 0x0A, 0x1A, 0x0A};
    struct stat st {};
    // Keeps the fopen below away from a named pipe, where it would wait for a writer.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return &gdal_reader();
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        unsigned char m[8] = {};
        const bool rvx = std::fread(m, 1, sizeof m, f) == sizeof m && std::memcmp(m, kRvxMagic, sizeof m) == 0;
        std::fclose(f);
        if (rvx) return &rvx_format();
    }
    return &gdal_reader();
}

}  // namespace rvprep::store

using namespace rvprep::store;

// Bytes of one sample, not of one cell: type 2 gives 1 although its cell takes 3. The 0 for an
// unknown type is what plan_shape refuses.
long rvCellTypeBytes(long cellType) {
    switch (cellType) {
        case 0: return 1;
        case 1: return 2;
        case 2: return 1;
        case 3: return 2;
        case 4: return 4;
        case 5: return 4;
        case 6: return 8;
        default: return 0;
    }
}

#define RVX_GETTER(name, field)                                   \
    long name(rvx* img, long* out) {                              \
        if (!img || !out) return fail(RVX_ERR_ARGUMENT, "null argument"); \
        *out = img->field;                                        \
        return RVX_OK;                                            \
    }
RVX_GETTER(rvGetLines, lines)
RVX_GETTER(rvGetLineCells, cells)
RVX_GETTER(rvGetBands, bands)
RVX_GETTER(rvGetBandsInfo, bandsInfo)
RVX_GETTER(rvGetCellType, cellType)
#undef RVX_GETTER

long rvComputeColorLutNums(long cellType, long bandsInfo, long* entries) {
    if (!entries) return RVX_ERR_ARGUMENT;
    // Only bands-info code 4 has colour tables: 65536 entries for cell types 1 and 3, 256 for the
    // others.
    if (bandsInfo != 4) *entries = 0;
    else if (cellType == 1 || cellType == 3) *entries = 65536;
    else *entries = 256;
    return RVX_OK;
}

// Hands out the image's own tables, or three nulls when it has none, which is no error. Writing
// through the pointers does not mark the image changed; _rvSetChangeFlag does. A later
// rvSetBandsInfoOfRvx may move the tables.
long rvGetColorLut(rvx* img, unsigned char** r, unsigned char** g, unsigned char** b) {
    if (!img || !r || !g || !b) return fail(RVX_ERR_ARGUMENT, "null argument");
    ImageData& d = *img->data;
    const bool has = d.lut_entries > 0;
    *r = has ? d.lut[0].data() : nullptr;
    *g = has ? d.lut[1].data() : nullptr;
    *b = has ? d.lut[2].data() : nullptr;
    return RVX_OK;
}

long rvCopyColorLutOfRvx(rvx* dst, rvx* src) {
    if (!dst || !src) return fail(RVX_ERR_ARGUMENT, "null argument");
    // The shorter table sets the length: from 65536 entries into 256 only the first 256 are
    // copied. If either image has no table, nothing is copied or marked.
    const size_t n = static_cast<size_t>(std::min(dst->data->lut_entries, src->data->lut_entries));
    for (int c = 0; c < 3; ++c)
        if (n) std::memcpy(dst->data->lut[c].data(), src->data->lut[c].data(), n);
    if (n) dst->changed = 1;
    return RVX_OK;
}

long rvSetBandsInfoOfRvx(rvx* img, long bandsInfo) {
    if (!img) return fail(RVX_ERR_ARGUMENT, "null argument");
    if (bandsInfo < 0 || bandsInfo > 5) return fail(RVX_ERR_ARGUMENT, "bad bands-info code " + std::to_string(bandsInfo));
    ImageData& d = *img->data;
    long entries = 0;
    rvComputeColorLutNums(img->cellType, bandsInfo, &entries);
    // Keeps the entries that still fit and zeroes added ones; any code but 4 empties the tables.
    for (auto& t : d.lut) t.resize(static_cast<size_t>(entries), 0);
    d.lut_entries = entries;
    // Keeps this count from exceeding the table that is left.
    d.geo.table_file_entries = std::min(d.geo.table_file_entries, entries);
    img->bandsInfo = bandsInfo;
    img->changed = 1;
    return RVX_OK;
}

// Makes a zeroed image in memory; no image file is written before the close. A null or empty path
// makes an image that is never saved. The file type is checked first, so that an output that
// cannot be written is refused before the cells are allocated.
long rvCreateNewRvxFileForReadWrite(const char* path, rvx** out, long cellType, long lines, long cells,
                                    long bands, long bandsInfo) {
    if (!out) return fail(RVX_ERR_ARGUMENT, "null argument");
    *out = nullptr;
    const std::string p = path ? path : "";
    if (!p.empty()) {
        FileFormat* fmt = format_for_write(p, default_write_options());
        if (!fmt) return RVX_ERR_UNSUPPORTED;  // format_for_write said why
        if (!fmt->writable()) return fail(RVX_ERR_UNSUPPORTED, p + ": this file type can be read but not written");
    }
    auto* img = new (std::nothrow) rvx{};
    if (!img) return fail(RVX_ERR_MEMORY, "not enough memory");
    img->data = new (std::nothrow) ImageData{};
    if (!img->data) {
        delete img;
        return fail(RVX_ERR_MEMORY, "not enough memory");
    }
    if (long code = allocate(img, cellType, lines, cells, bands, bandsInfo, true)) {
        release(img);
        return code;
    }
    img->data->path = p;
    img->data->write = default_write_options();
    img->data->is_new = true;
    // Makes the close write the file even if no cell is ever touched.
    img->changed = 1;
    *out = img;
    return RVX_OK;
}

// The buffer must hold all planes back to back: two bands of type 1 with 10 lines of 20 cells need
// 800 bytes, the second band starting at byte 400. The image gets no path, so closing it writes
// nothing and only calls `release_buffer`, which may be null.
long rvCreateRvxOverBuffer(rvx** out, long cellType, long lines, long cells, long bands, long bandsInfo,
                           void* buffer, void (*release_buffer)(void*), void* context) {
    if (!out) return fail(RVX_ERR_ARGUMENT, "null argument");
    *out = nullptr;
    if (!buffer) return fail(RVX_ERR_ARGUMENT, "null buffer");
    rvx* img = new_handle();
    if (!img) return RVX_ERR_MEMORY;
    if (long code = allocate(img, cellType, lines, cells, bands, bandsInfo, false,
                             static_cast<unsigned char*>(buffer))) {
        release(img);
        return code;
    }
    // Only now does the image answer for the buffer: a refused shape leaves
    // it to the caller.
    img->data->release_buffer = release_buffer;
    img->data->release_context = context;
    img->data->is_new = true;
    img->changed = 0;
    *out = img;
    return RVX_OK;
}

// Runs the ordinary reader with the describing flag set, so allocate records the shape and makes
// no planes. The image lives on the stack and needs no release. `*out` is left alone when the read
// fails.
long rvDescribeImageFile(const char* path, FileDescription* out) {
    if (!path || !out) return fail(RVX_ERR_ARGUMENT, "null argument");
    const std::string p = path;
    FileFormat* fmt = format_for_read(p);
    rvx img{};
    ImageData data;
    img.data = &data;
    struct Flag {
        // The destructor clears the flag on every way out, including the early return below.
        Flag() { t_describing = true; }
        ~Flag() { t_describing = false; }
    } flag;
    if (long code = fmt->read(p, &img)) return code;
    *out = FileDescription{};
    out->lines = img.lines;
    out->cells = img.cells;
    out->bands = img.bands;
    out->cell_type = img.cellType;
    out->bands_info = img.bandsInfo;
    out->table_entries = data.lut_entries;
    for (int c = 0; c < 3; ++c) out->table[c] = data.lut[static_cast<size_t>(c)];
    for (const Gcp& g : data.gcps) out->points.push_back({g.on_off, g.pixel, g.line, g.x, g.y});
    out->georeference = data.geo;
    out->georeference.bands.resize(static_cast<size_t>(georef_band_slots(&img)));
    out->layout = data.layout;
    if (out->layout.driver.empty() && fmt == &rvx_format()) out->layout.driver = "RVX";
    return RVX_OK;
}

// Makes the same two checks as rvCreateNewRvxFileForReadWrite, from the name and the default
// options. Success says nothing about permissions or free space.
long rvCheckWritableFile(const char* path) {
    if (!path || !*path) return fail(RVX_ERR_ARGUMENT, "no file name");
    FileFormat* fmt = format_for_write(path, default_write_options());
    if (!fmt) return RVX_ERR_UNSUPPORTED;  // format_for_write said why
    if (!fmt->writable()) return fail(RVX_ERR_UNSUPPORTED, std::string(path) + ": this file type can be read but not written");
    return RVX_OK;
}

long rvOpenRvxFileForReadWrite(const char* path, rvx** out) {
    if (!out || !path) return fail(RVX_ERR_ARGUMENT, "null argument");
    *out = nullptr;
    const std::string p = path;
    FileFormat* fmt = format_for_read(p);
    auto* img = new (std::nothrow) rvx{};
    if (!img) return fail(RVX_ERR_MEMORY, "not enough memory");
    img->data = new (std::nothrow) ImageData{};
    if (!img->data) {
        delete img;
        return fail(RVX_ERR_MEMORY, "not enough memory");
    }
    if (long code = fmt->read(p, img)) {
        release(img);
        return code;
    }
    img->data->path = p;
    img->data->on_disk = true;
    // Cleared after the read, so that nothing the reader marked makes the close rewrite an
    // untouched file.
    img->changed = 0;
    *out = img;
    return RVX_OK;
}

// Saves only a changed image that has a path. The handle is freed even when the write fails, so
// the caller must not use it again or retry.
static long close_image(rvx* img) {
    if (!img) return fail(RVX_ERR_ARGUMENT, "null argument");
    long code = RVX_OK;
    if (img->changed && !img->data->path.empty()) code = write_atomically(img);
    release(img);
    return code;
}

long rvCloseNewRvxFileForReadWrite(rvx* img) { return close_image(img); }
long rvCloseRvxFileForReadWrite(rvx* img) { return close_image(img); }

// Clearing the flag makes the close drop all edits; setting it forces a write.
long _rvSetChangeFlag(rvx* img, long flag) {
    if (!img) return fail(RVX_ERR_ARGUMENT, "null argument");
    img->changed = flag ? 1 : 0;
    return RVX_OK;
}

// The caller's buffer must hold 256 bytes; a longer path is cut to 255 and the terminator.
long rvGetRVXFileNmaeWithPath(rvx* img, char* path256) {
    if (!img || !path256) return fail(RVX_ERR_ARGUMENT, "null argument");
    std::snprintf(path256, 256, "%s", img->data->path.c_str());
    return RVX_OK;
}

// The pointer belongs to the image and ends with it.
const char* rvGetRvxFilePath(rvx* img) { return img ? img->data->path.c_str() : ""; }

long rvIsRvxFileOnDisk(rvx* img, long* onDisk) {
    if (!img || !onDisk) return fail(RVX_ERR_ARGUMENT, "null argument");
    *onDisk = img->data->on_disk ? 1 : 0;
    return RVX_OK;
}

long rvGetGCPNumsOfRVX(rvx* img, long* count) {
    if (!img || !count) return fail(RVX_ERR_ARGUMENT, "null argument");
    *count = static_cast<long>(img->data->gcps.size());
    return RVX_OK;
}

// Control points count from 1. The pointer holds only until the list is added to or cleared.
static Gcp* gcp_at(rvx* img, long index) {
    if (!img || index < 1 || static_cast<size_t>(index) > img->data->gcps.size()) return nullptr;
    return &img->data->gcps[static_cast<size_t>(index - 1)];
}

long rvGetOneGCPOfRVX(rvx* img, long index, double* pixel, double* line, double* x, double* y) {
    Gcp* g = gcp_at(img, index);
    if (!g) return fail(RVX_ERR_GCP_INDEX, "no control point " + std::to_string(index));
    if (pixel) *pixel = g->pixel;
    if (line) *line = g->line;
    if (x) *x = g->x;
    if (y) *y = g->y;
    return RVX_OK;
}

long rvGetOneGCPUseOnOffOfRVX(rvx* img, long index, long* onOff) {
    Gcp* g = gcp_at(img, index);
    if (!g) return fail(RVX_ERR_GCP_INDEX, "no control point " + std::to_string(index));
    if (onOff) *onOff = g->on_off;
    return RVX_OK;
}

// Replaces a point or appends one, leaving no gaps: with 3 points, 1 to 3 replace, 4 appends and 5
// is refused. The unnamed argument is ignored.
long rvAddOneControlPointOfRVX(rvx* img, long index, long onOff, long, double pixel, double line, double x,
                               double y) {
    if (!img) return fail(RVX_ERR_ARGUMENT, "null argument");
    auto& gcps = img->data->gcps;
    if (index < 1 || static_cast<size_t>(index) > gcps.size() + 1)
        return fail(RVX_ERR_GCP_INDEX, "control point index " + std::to_string(index) + " out of range");
    const Gcp g{onOff, pixel, line, x, y};
    if (static_cast<size_t>(index) == gcps.size() + 1) gcps.push_back(g);
    else gcps[static_cast<size_t>(index - 1)] = g;
    img->changed = 1;
    return RVX_OK;
}

long rvFreeControlPointFileOfRVX(rvx* img) {
    if (!img) return fail(RVX_ERR_ARGUMENT, "null argument");
    // Clearing an empty list changes nothing and so causes no rewrite at the close.
    if (!img->data->gcps.empty()) img->changed = 1;
    img->data->gcps.clear();
    return RVX_OK;
}

const char* rvGetErrorMessage(long code) {
    switch (code) {
        case RVX_OK: return "no error";
        case RVX_ERR_ARGUMENT: return "invalid argument";
        case RVX_ERR_OPEN: return "cannot open the file";
        case RVX_ERR_FORMAT: return "not an image file the store can read";
        case RVX_ERR_CORRUPT: return "the file is corrupted (checksum mismatch)";
        case RVX_ERR_TRUNCATED: return "the file is truncated or holds impossible sizes";
        case RVX_ERR_WRITE: return "cannot write the file";
        case RVX_ERR_MEMORY: return "not enough memory";
        case RVX_ERR_GCP_INDEX: return "no control point at that index";
        case RVX_ERR_UNSUPPORTED: return "unsupported file or cell type";
        default: return "unknown store error";
    }
}

// This thread's own buffer: read it on the thread that failed, and copy it before the next failure
// overwrites it.
const char* rvGetLastErrorText() { return g_last_error; }

// Call it right after the failure, since the detail added is whatever this thread recorded last.
long rvDispErrorMessage(long code) {
    std::string text = rvGetErrorMessage(code);
    if (g_last_error[0] != '\0') text += std::string(": ") + g_last_error;
    rvprep::message_box(text.c_str(), MB_ICONERROR, 0);
    return RVX_OK;
}

// Returns the previous setting, so that a caller can restore it; any non-zero value counts as 1.
long rvSetAcceptDamagedFiles(long accept) { return g_accept_damaged.exchange(accept ? 1 : 0); }
