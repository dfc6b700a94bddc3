// The pieces the whole-image GDAL format and the strip reader and writer
// share (gdal_shared.h).
//
// Plan:
//  1. Reading maps GDAL's data type to a cell type and the file's content
//     to a bands-info code (a colour-table band 4, three 8-bit bands 2, more
//     bands 1, one band 5; a code this store wrote into the file's metadata
//     wins when it fits); the colour table and the ground control points
//     (pixel, line, X, Y) come across, the points' on/off flags in a
//     metadata item, the georeference through gdal_georef.cpp.
//  2. Cells are read in chunks of lines, every band of a chunk in one
//     request (a pixel-interleaved block is then decoded once for all its
//     bands), straight into the store's buffers; the chunk's cached blocks
//     are dropped after it and GDAL's block cache is capped.
//  3. An output dataset gets the same items back, so a round trip keeps
//     what GDAL has no field for.
#include "gdal_shared.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <vector>

#include <cpl_conv.h>
#include <cpl_string.h>
#include <gdal_frmts.h>

#include "gdal_georef.h"
#include "hooks.h"
#include "safe_files.h"

namespace rvprep::store::gdal {

namespace {

// Metadata items this store writes into GeoTIFF files so that a round trip
// keeps what GDAL has no field for.
constexpr const char* kBandsInfoItem = "RVPREP_BANDS_INFO";
constexpr const char* kCellTypeItem = "RVPREP_CELL_TYPE";
constexpr const char* kGcpOnOffItem = "RVPREP_GCP_ON_OFF";
// A GeoTIFF holds either a geotransform or control points; with both, the
// points travel here as "pixel,line,X,Y" groups separated by ';'.
constexpr const char* kGcpItem = "RVPREP_GCPS";
// A TIFF palette always has 2^bits entries; how many the image really has
// travels beside it.
constexpr const char* kTableEntriesItem = "RVPREP_TABLE_ENTRIES";

// The store holds whole images (or strips) in memory; GDAL's cache only
// needs a chunk of lines of every band, and its blocks are dropped after
// each chunk.
constexpr GIntBig kCacheBytes = GIntBig{4} << 20;
constexpr size_t kChunkBytes = size_t{1} << 20;

// GDAL ends the process after a fatal error (CPLMalloc out of memory, for
// one) once its handler returns, with no word when the handler is quiet.
// The store says what happened and exits with status 1 instead: nothing
// can continue after such an error, but a user must learn why it stopped.
[[noreturn]] void fatal_gdal_error(CPLErrorNum number, const char* text) {
    const bool memory = number == CPLE_OutOfMemory || (text && std::strstr(text, "memory"));
    std::fprintf(stderr, "%s (GDAL: %s)\n", memory ? "not enough memory" : "fatal error in GDAL",
                 text ? text : "no reason given");
    std::fflush(stderr);
    std::_Exit(1);
}

thread_local DamageWatch* t_damage_watch = nullptr;

void note_warning(const char* text) {
    if (t_damage_watch) t_damage_watch->note(text);
}

void CPL_STDCALL quiet_errors(CPLErr kind, CPLErrorNum number, const char* text) {
    if (kind == CE_Fatal) fatal_gdal_error(number, text);
    if (kind == CE_Warning) note_warning(text);
}

// Outside the store's own scopes GDAL's messages go to stderr as usual.
void CPL_STDCALL loud_errors(CPLErr kind, CPLErrorNum number, const char* text) {
    if (kind == CE_Fatal) fatal_gdal_error(number, text);
    CPLDefaultErrorHandler(kind, number, text);
}

// The store's cell type for a GDAL data type; -1 when there is none.
long cell_type_of(GDALDataType t) {
    switch (t) {
        case GDT_Byte: return 0;
#if GDAL_VERSION_NUM >= GDAL_COMPUTE_VERSION(3, 7, 0)
        case GDT_Int8: return 1;  // kept exactly in 16 bits
#endif
        case GDT_Int16: return 1;
        case GDT_UInt16: return 3;
        case GDT_Int32: return 4;
        case GDT_Float32: return 5;
        // Doubles hold every 32-bit unsigned value exactly. 64-bit
        // integers are refused: a double would change values above 2^53.
        case GDT_UInt32:
        case GDT_Float64: return 6;
        default: return -1;
    }
}

// GDAL before 3.7 has no signed 8-bit type: such bands come as bytes marked
// SIGNEDBYTE. The store keeps them as 16-bit signed cells.
bool holds_signed_bytes(GDALDatasetH ds, GDALDataType type) {
    if (type != GDT_Byte) return false;
    const char* pixel_type = GDALGetMetadataItem(GDALGetRasterBand(ds, 1), "PIXELTYPE", "IMAGE_STRUCTURE");
    return pixel_type && std::strcmp(pixel_type, "SIGNEDBYTE") == 0;
}

// The low byte of each 16-bit cell holds a signed byte: widen it in place.
void widen_signed_bytes(unsigned char* p, size_t cells, size_t step) {
    for (size_t i = 0; i < cells; ++i, p += step) {
        const int16_t v = static_cast<int8_t>(p[0]);
        std::memcpy(p, &v, sizeof v);
    }
}

bool parse_long(const char* text, long* out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno || *end) return false;
    *out = v;
    return true;
}

bool is_virtual_name(const std::string& path) {
    return path.rfind("/vsi", 0) == 0 || path.find(':') != std::string::npos;
}

// Why a dataset has no band: a container of subdatasets names them.
std::string no_band_reason(GDALDatasetH ds) {
    char** sub = GDALGetMetadata(ds, "SUBDATASETS");
    std::string names;
    int shown = 0;
    for (char** item = sub; item && *item; ++item) {
        char* key = nullptr;
        const char* value = CPLParseNameValue(*item, &key);
        if (key && value && std::strstr(key, "_NAME") && shown < 8) {
            names += std::string(shown ? ", " : "") + value;
            ++shown;
        }
        CPLFree(key);
    }
    if (names.empty()) return "the file holds no raster band";
    return "the file holds subdatasets; open one of them by name: " + names;
}

// Whether a bands-info code written by this store still fits the file.
bool fits(long code, int count, bool has_table) {
    switch (code) {
        case 0:
        case 5: return true;
        case 1: return true;
        case 2: return count >= 3;
        case 3: return count >= 1;
        case 4: return count == 1 && has_table;
        default: return false;
    }
}

std::string points_text(const std::vector<Gcp>& gcps) {
    std::string t;
    char buf[160];
    for (const Gcp& g : gcps) {
        std::snprintf(buf, sizeof buf, "%s%.17g,%.17g,%.17g,%.17g", t.empty() ? "" : ";", g.pixel, g.line, g.x, g.y);
        t += buf;
    }
    return t;
}

std::vector<Gcp> parse_points(const char* text, const std::vector<long>& flags) {
    std::vector<Gcp> out;
    if (!text) return out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ';')) {
        Gcp g;
        if (std::sscanf(item.c_str(), "%lf,%lf,%lf,%lf", &g.pixel, &g.line, &g.x, &g.y) != 4) return {};
        g.on_off = out.size() < flags.size() ? flags[out.size()] : 1;
        out.push_back(g);
    }
    return out;
}

std::vector<long> parse_flags(const char* text) {
    std::vector<long> flags;
    if (!text) return flags;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        long v = 1;
        flags.push_back(parse_long(item.c_str(), &v) ? v : 1);
    }
    return flags;
}

bool ends_with_png_end_chunk(const std::string& path) {
    static const unsigned char kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    unsigned char tail[12];
    const bool ok =
        std::fseek(f, -12, SEEK_END) == 0 && std::fread(tail, 1, 12, f) == 12 && std::memcmp(tail, kEnd, 12) == 0;
    std::fclose(f);
    return ok;
}

}  // namespace

namespace {

std::atomic<bool> g_all_drivers{false};

// Every driver (about 3 ms): inputs are recognised by content and outputs
// may name any driver. Those registered already keep their place before the
// others, which none of them would have claimed a file from.
void register_every_driver() {
    static std::once_flag once;
    std::call_once(once, [] {
        GDALAllRegister();
        g_all_drivers.store(true);
    });
}

}  // namespace

void register_gdal() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The drivers of nearly every run first: registering all of GDAL's
        // touches some 9 MiB of its code and tables in every process. The
        // rest come the first time a file or a driver name needs them
        // (register_all_gdal). A user's GDAL_SKIP is applied only by the
        // full registration, so it takes that at once.
        if (CPLGetConfigOption("GDAL_SKIP", nullptr)) {
            register_every_driver();
        } else {
            GDALRegister_GTiff();
            GDALRegister_PNG();
            GDALRegister_JPEG();
            GDALRegister_MEM();
        }
        if (!CPLGetConfigOption("GDAL_CACHEMAX", nullptr) && GDALGetCacheMax64() > kCacheBytes)
            GDALSetCacheMax64(kCacheBytes);
        CPLSetErrorHandler(loud_errors);
    });
}

void register_all_gdal() {
    register_gdal();
    register_every_driver();
}

bool all_gdal_registered() { return g_all_drivers.load(); }

GDALDriverH gdal_driver(const std::string& name) {
    register_gdal();
    GDALDriverH driver = GDALGetDriverByName(name.c_str());
    if (!driver && !all_gdal_registered()) {
        register_all_gdal();
        driver = GDALGetDriverByName(name.c_str());
    }
    return driver;
}

int CPL_STDCALL stop_write(double, const char*, void*) { return stop_requested() ? FALSE : TRUE; }

QuietErrors::QuietErrors() {
    CPLPushErrorHandler(quiet_errors);
    CPLErrorReset();
}
QuietErrors::~QuietErrors() { CPLPopErrorHandler(); }
bool QuietErrors::failed() { return CPLGetLastErrorType() >= CE_Failure; }
std::string QuietErrors::text() {
    const char* m = CPLGetLastErrorMsg();
    return m && *m ? std::string(m) : std::string("no reason given");
}

DamageWatch::DamageWatch() : outer_(t_damage_watch) { t_damage_watch = this; }
DamageWatch::~DamageWatch() { t_damage_watch = outer_; }

void DamageWatch::note(const char* text) {
    if (!first_.empty()) return;
    first_ = text && *text ? text : "the decoder reported damaged data";
    // GDAL's hint on its own configuration means nothing to a user here.
    const size_t hint = first_.find(" (this warning can be turned");
    if (hint != std::string::npos) first_.erase(hint);
}

long DamageWatch::verdict(const std::string& path) {
    if (first_.empty() || warned_) return RVX_OK;
    if (!accepts_damaged_input())
        return fail(RVX_ERR_CORRUPT, path + ": the file is damaged (" + first_ + ")");
    warned_ = true;
    const std::string text =
        path + ": the file is damaged (" + first_ + "); its cells are read as the decoder gives them";
    rvprep::message_box(text.c_str(), MB_ICONWARNING, 0);
    return RVX_OK;
}

Dataset::~Dataset() {
    if (h) GDALClose(h);
}

bool Dataset::close() {
    if (!h) return true;
    CPLErrorReset();
    GDALClose(h);
    h = nullptr;
    return !QuietErrors::failed();
}

ScopedOption::ScopedOption(const char* key, const char* value) : key_(key) {
    const char* old = CPLGetThreadLocalConfigOption(key, nullptr);
    had_ = old != nullptr;
    if (had_) old_ = old;
    CPLSetThreadLocalConfigOption(key, value);
}
ScopedOption::~ScopedOption() { CPLSetThreadLocalConfigOption(key_, had_ ? old_.c_str() : nullptr); }

CacheForBands::CacheForBands(long bands) {
    const GIntBig need = kCacheBytes + GIntBig{1024} * bands;
    if (CPLGetConfigOption("GDAL_CACHEMAX", nullptr) || GDALGetCacheMax64() >= need) return;
    before_ = GDALGetCacheMax64();
    GDALSetCacheMax64(need);
}
CacheForBands::~CacheForBands() {
    if (before_ >= 0) GDALSetCacheMax64(before_);
}

GDALDataType gdal_type_of(long cellType) {
    switch (cellType) {
        case 0:
        case 2: return GDT_Byte;
        case 1: return GDT_Int16;
        case 3: return GDT_UInt16;
        case 4: return GDT_Int32;
        case 5: return GDT_Float32;
        case 6: return GDT_Float64;
        default: return GDT_Unknown;
    }
}

void remove_sidecars(const std::string& path) {
    for (const char* suffix : {".aux.xml", ".ovr", ".msk", ".aux"}) ::unlink((path + suffix).c_str());
}

long open_input(const std::string& path, bool check_file, Dataset* ds) {
    if (check_file) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            // Names GDAL resolves itself (/vsizip/..., subdatasets such as
            // NETCDF:"f.nc":var) are not files on disk.
            if (!is_virtual_name(path)) return fail(RVX_ERR_OPEN, path + ": " + std::strerror(errno));
        } else if (!S_ISREG(st.st_mode)) {
            return fail(RVX_ERR_OPEN, path + ": not a regular file");
        }
    }
    register_gdal();
    ds->h = GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
    // A file none of the common drivers reads may be one of the others'.
    if (!ds->h && !all_gdal_registered()) {
        register_all_gdal();
        CPLErrorReset();
        ds->h = GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
    }
    if (!ds->h) return fail(RVX_ERR_FORMAT, path + ": not an image GDAL can read (" + QuietErrors::text() + ")");
    return RVX_OK;
}

long describe_input(GDALDatasetH ds, const std::string& path, long lines, rvx* img, InputCells* cells) {
    const int width = GDALGetRasterXSize(ds);
    const int count = GDALGetRasterCount(ds);
    if (count < 1) return fail(RVX_ERR_FORMAT, path + ": " + no_band_reason(ds));
    const GDALDataType type = GDALGetRasterDataType(GDALGetRasterBand(ds, 1));
    for (int b = 2; b <= count; ++b)
        if (GDALGetRasterDataType(GDALGetRasterBand(ds, b)) != type)
            return fail(RVX_ERR_UNSUPPORTED, path + ": its bands have different data types");
    long cell_type = cell_type_of(type);
    const bool signed_bytes = holds_signed_bytes(ds, type);
    if (signed_bytes) cell_type = 1;
    if (cell_type < 0)
        return fail(RVX_ERR_UNSUPPORTED,
                    path + ": data type " + GDALGetDataTypeName(type) + " has no cell type in the store");
    cells->signed_bytes = signed_bytes;

    GDALColorTableH table = GDALGetRasterColorTable(GDALGetRasterBand(ds, 1));
    long bands_info = count == 1 ? (table ? 4 : 5) : (count == 3 && type == GDT_Byte ? 2 : 1);
    long written_info = 0, written_type = 0;
    if (parse_long(GDALGetMetadataItem(ds, kBandsInfoItem, nullptr), &written_info) &&
        fits(written_info, count, table != nullptr))
        bands_info = written_info;
    if (parse_long(GDALGetMetadataItem(ds, kCellTypeItem, nullptr), &written_type) && written_type == 2 &&
        count == 3 && type == GDT_Byte)
        cell_type = 2;

    if (long code = allocate(img, cell_type, lines, width, count, bands_info, false)) return code;

    ImageData& d = *img->data;
    if (table && d.lut_entries > 0) {
        const long n = std::min<long>(GDALGetColorEntryCount(table), d.lut_entries);
        for (long i = 0; i < n; ++i) {
            const GDALColorEntry* e = GDALGetColorEntry(table, static_cast<int>(i));
            d.lut[0][static_cast<size_t>(i)] = static_cast<unsigned char>(std::clamp<short>(e->c1, 0, 255));
            d.lut[1][static_cast<size_t>(i)] = static_cast<unsigned char>(std::clamp<short>(e->c2, 0, 255));
            d.lut[2][static_cast<size_t>(i)] = static_cast<unsigned char>(std::clamp<short>(e->c3, 0, 255));
        }
    }
    const int gcp_count = GDALGetGCPCount(ds);
    const GDAL_GCP* gcps = GDALGetGCPs(ds);
    std::vector<long> flags = parse_flags(GDALGetMetadataItem(ds, kGcpOnOffItem, nullptr));
    d.gcps.clear();
    for (int i = 0; i < gcp_count && gcps; ++i) {
        Gcp g;
        g.on_off = static_cast<size_t>(i) < flags.size() ? flags[static_cast<size_t>(i)] : 1;
        g.pixel = gcps[i].dfGCPPixel;
        g.line = gcps[i].dfGCPLine;
        g.x = gcps[i].dfGCPX;
        g.y = gcps[i].dfGCPY;
        d.gcps.push_back(g);
    }
    if (gcp_count == 0) d.gcps = parse_points(GDALGetMetadataItem(ds, kGcpItem, nullptr), flags);
    read_georeference(ds, img);
    long entries = 0;
    if (table && parse_long(GDALGetMetadataItem(ds, kTableEntriesItem, nullptr), &entries) && entries > 0 &&
        entries <= d.geo.table_file_entries)
        d.geo.table_file_entries = entries;
    return RVX_OK;
}

namespace {

// Reads the window of columns x0 .. x0 + cols - 1 of the file's lines
// y0 .. y0 + rows - 1 of every band into the image, whose line y0 is
// `dest_line`. Spacings go to GDAL as 64-bit numbers: the planes of a big
// image lie more than 2^31 bytes apart.
CPLErr read_window(GDALDatasetH ds, rvx* img, GDALDataType buf_type, bool even, long x0, long y0, long cols, long rows,
                   long dest_line, size_t line_bytes) {
    const long bands = img->reachable;
    const size_t offset = static_cast<size_t>(dest_line) * line_bytes + static_cast<size_t>(x0) * static_cast<size_t>(img->stride);
    if (even && bands > 1)
        return GDALDatasetRasterIOEx(ds, GF_Read, static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(cols),
                                     static_cast<int>(rows), img->base[0] + offset, static_cast<int>(cols),
                                     static_cast<int>(rows), buf_type, static_cast<int>(bands), nullptr,
                                     static_cast<GSpacing>(img->stride), static_cast<GSpacing>(line_bytes),
                                     static_cast<GSpacing>(img->base[1] - img->base[0]), nullptr);
    CPLErr e = CE_None;
    for (long b = 0; b < bands && e == CE_None; ++b)
        e = GDALRasterIOEx(GDALGetRasterBand(ds, static_cast<int>(b + 1)), GF_Read, static_cast<int>(x0),
                           static_cast<int>(y0), static_cast<int>(cols), static_cast<int>(rows), img->base[b] + offset,
                           static_cast<int>(cols), static_cast<int>(rows), buf_type, static_cast<GSpacing>(img->stride),
                           static_cast<GSpacing>(line_bytes), nullptr);
    return e;
}

}  // namespace

long read_lines(GDALDatasetH ds, const std::string& path, const InputCells& cells, long first, long last, rvx* img,
                long at, size_t line_bytes) {
    const long width = img->cells;
    if (width == 0 || first >= last) return RVX_OK;
    // Signed bytes land in the low byte of each 16-bit cell and are
    // widened after each chunk; GDAL would read them as 0 to 255.
    const GDALDataType buf_type = cells.signed_bytes ? GDT_Byte : gdal_type_of(img->cellType);
    DamageWatch damage;
    if (line_bytes == 0) line_bytes = static_cast<size_t>(width) * static_cast<size_t>(img->stride);
    const size_t all_bands = line_bytes * static_cast<size_t>(img->reachable);
    // Requests never cut one of the file's blocks (a tile, or the rows of a
    // strip) in two, since the blocks of a chunk are dropped after it: the
    // lines go in whole block rows, and a row of tiles tile by tile, so that
    // every block is decoded once however wide the image.
    int block_cells = 0, block_lines = 0;
    GDALGetBlockSize(GDALGetRasterBand(ds, 1), &block_cells, &block_lines);
    const long bh = std::max(1, block_lines);
    const long bw = block_cells > 0 && block_cells < width ? block_cells : width;
    const long chunk_blocks =
        bw < width ? 1 : std::max<long>(1, static_cast<long>(kChunkBytes / std::max<size_t>(1, all_bands)) / bh);
    // The bands lie at equal distances from the first (one block, or the
    // components of packed colour cells side by side): then one request
    // reads every band of a chunk, and a block that holds every band is
    // decoded once instead of once per band.
    const long bands = img->reachable;
    bool even = true;
    for (long b = 2; b < bands; ++b)
        even = even && img->base[b] - img->base[b - 1] == img->base[1] - img->base[0];
    for (long y0 = first; y0 < last;) {
        const long y1 = std::min(last, (y0 / bh + chunk_blocks) * bh);
        const long rows = y1 - y0;
        const long dest = at + (y0 - first);
        for (long x0 = 0; x0 < width; x0 += bw) {
            const long cols = std::min(bw, width - x0);
            if (read_window(ds, img, buf_type, even, x0, y0, cols, rows, dest, line_bytes) != CE_None) {
                // Memory GDAL could not get is no fault of the file.
                if (CPLGetLastErrorNo() == CPLE_OutOfMemory)
                    return fail(RVX_ERR_MEMORY, path + ": not enough memory to read the cells (" + QuietErrors::text() + ")");
                return fail(RVX_ERR_TRUNCATED, path + ": reading the cells failed (" + QuietErrors::text() + ")");
            }
            // A tile is in the store once read: dropping it at once keeps
            // one tile per band cached instead of a row of them.
            if (bw < width)
                for (long b = 0; b < bands; ++b) GDALFlushRasterCache(GDALGetRasterBand(ds, static_cast<int>(b + 1)));
        }
        if (cells.signed_bytes)
            for (long b = 0; b < bands; ++b)
                for (long y = 0; y < rows; ++y)
                    widen_signed_bytes(img->base[b] + static_cast<size_t>(dest + y) * line_bytes,
                                       static_cast<size_t>(width), static_cast<size_t>(img->stride));
        if (long code = damage.verdict(path)) return code;
        // The chunk now lives in the store; its cached blocks would
        // only double the memory.
        for (long b = 0; b < bands; ++b) GDALFlushRasterCache(GDALGetRasterBand(ds, static_cast<int>(b + 1)));
        y0 = y1;
    }
    return RVX_OK;
}

long check_output(const std::string& driver, const std::string& label, rvx* img, long lines, long cells,
                  const std::string& path) {
    const ImageData& d = *img->data;
    const GDALDataType type = gdal_type_of(img->cellType);
    if (cells > 0x7fffffffL || lines > 0x7fffffffL || cells == 0 || lines == 0)
        return fail(RVX_ERR_UNSUPPORTED, path + ": " + label + " cannot hold an image of this size");
    // A colour table the file cannot hold would be dropped without a
    // word; refusing keeps the round trip honest.
    if (img->bandsInfo == 4 && d.lut_entries > 0 && (type != GDT_Byte && type != GDT_UInt16))
        return fail(RVX_ERR_UNSUPPORTED, path + ": " + label + " holds colour tables only for 8- and 16-bit "
                                                               "unsigned cells");
    if (img->bandsInfo == 4 && d.lut_entries > 0 && img->reachable != 1)
        return fail(RVX_ERR_UNSUPPORTED, path + ": " + label + " holds a colour table only for one band");
    if (driver == "PNG") {
        if (type != GDT_Byte && type != GDT_UInt16)
            return fail(RVX_ERR_UNSUPPORTED, path + ": PNG holds only 8- and 16-bit cells");
        if (img->reachable > 4) return fail(RVX_ERR_UNSUPPORTED, path + ": PNG holds at most 4 bands");
        if (img->bandsInfo == 4 && type != GDT_Byte)
            return fail(RVX_ERR_UNSUPPORTED, path + ": PNG holds colour tables only for 8-bit cells");
    }
    return RVX_OK;
}

void describe_output(GDALDatasetH ds, rvx* img, bool keeps_metadata) {
    const ImageData& d = *img->data;
    if (img->bandsInfo == 2 && img->reachable == 3) {
        const GDALColorInterp rgb[3] = {GCI_RedBand, GCI_GreenBand, GCI_BlueBand};
        for (int b = 0; b < 3; ++b) GDALSetRasterColorInterpretation(GDALGetRasterBand(ds, b + 1), rgb[b]);
    }
    if (img->bandsInfo == 4 && d.lut_entries > 0 && img->reachable == 1) {
        GDALColorTableH table = GDALCreateColorTable(GPI_RGB);
        const long entries = table_entries_to_write(img);
        for (long i = 0; i < entries; ++i) {
            const size_t k = static_cast<size_t>(i);
            const GDALColorEntry e{d.lut[0][k], d.lut[1][k], d.lut[2][k], 255};
            GDALSetColorEntry(table, static_cast<int>(i), &e);
        }
        GDALSetRasterColorTable(GDALGetRasterBand(ds, 1), table);
        GDALDestroyColorTable(table);
    }
    if (keeps_metadata) {
        GDALSetMetadataItem(ds, kBandsInfoItem, std::to_string(img->bandsInfo).c_str(), nullptr);
        if (img->cellType == 2) GDALSetMetadataItem(ds, kCellTypeItem, "2", nullptr);
        if (img->bandsInfo == 4 && d.geo.table_file_entries > 0)
            GDALSetMetadataItem(ds, kTableEntriesItem, std::to_string(table_entries_to_write(img)).c_str(), nullptr);
        if (!d.gcps.empty()) {
            std::vector<GDAL_GCP> gcps(d.gcps.size());
            std::vector<std::string> ids(d.gcps.size());
            std::string flags;
            for (size_t i = 0; i < d.gcps.size(); ++i) {
                ids[i] = std::to_string(i + 1);
                gcps[i].pszId = const_cast<char*>(ids[i].c_str());
                gcps[i].pszInfo = const_cast<char*>("");
                gcps[i].dfGCPPixel = d.gcps[i].pixel;
                gcps[i].dfGCPLine = d.gcps[i].line;
                gcps[i].dfGCPX = d.gcps[i].x;
                gcps[i].dfGCPY = d.gcps[i].y;
                gcps[i].dfGCPZ = 0;
                if (i) flags += ',';
                flags += std::to_string(d.gcps[i].on_off);
            }
            if (d.geo.has_geotransform) GDALSetMetadataItem(ds, kGcpItem, points_text(d.gcps).c_str(), nullptr);
            else GDALSetGCPs(ds, static_cast<int>(gcps.size()), gcps.data(), "");
            GDALSetMetadataItem(ds, kGcpOnOffItem, flags.c_str(), nullptr);
        }
    }
    write_georeference(ds, img);
}

long verify_written(const std::string& driver, const std::string& label, const std::string& path, long lines,
                    long cells, long bands) {
    const std::string incomplete =
        path + ": the written " + label + " file is incomplete (" + write_failure_text(path, 0) + ")";
    if (driver == "PNG" && !ends_with_png_end_chunk(path)) return fail(RVX_ERR_WRITE, incomplete);
    QuietErrors quiet;
    ScopedOption no_pam("GDAL_PAM_ENABLED", "NO");
    // COG files are read back by the GeoTIFF driver.
    const std::string reader = driver == "COG" ? "GTiff" : driver;
    const char* drivers[] = {reader.c_str(), nullptr};
    Dataset ds(GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, drivers, nullptr, nullptr));
    if (!ds.h || GDALGetRasterXSize(ds.h) != cells || GDALGetRasterYSize(ds.h) != lines ||
        GDALGetRasterCount(ds.h) != bands)
        return fail(RVX_ERR_WRITE, incomplete);
    return RVX_OK;
}

}  // namespace rvprep::store::gdal
