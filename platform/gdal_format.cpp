// Foreign image files through GDAL: any raster GDAL opens is read, by its
// content; GeoTIFF, COG, PNG and every other driver that can create files
// are written.
//
// Plan:
//  1. Reading opens the file with whichever driver recognises it (paths
//     GDAL understands, /vsizip/ and subdatasets included), maps GDAL's data
//     type to a cell type and the file's content to a bands-info code (a
//     colour-table band 4, three 8-bit bands 2, more bands 1, one band 5;
//     a code this store wrote into the file's metadata wins when it fits).
//  2. Cells are read in chunks of lines, every band of a chunk before the
//     next, straight into the store's buffers; the chunk's cached blocks are
//     dropped after it and GDAL's block cache is capped, so memory stays
//     near the image's own size.
//  3. The colour table and the ground control points (pixel, line, X, Y)
//     come across; the points' on/off flags travel in a metadata item; the
//     georeference comes across through gdal_georef.cpp.
//  4. Writing wraps the store's buffers in a GDAL in-memory dataset without
//     copying and lets the driver copy it to the temporary path. Sidecar
//     files are switched off for the write, and whatever the driver left is
//     removed when it fails, so a failed write leaves nothing behind. A
//     driver that writes several files (ENVI's header, for one) writes
//     them in a folder of their own, from which they are moved beside the
//     path under their own names.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal.h>
#include <gdal_frmts.h>

#include "gdal_georef.h"
#include "hooks.h"
#include "safe_files.h"
#include "store_impl.h"

namespace rvprep::store {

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

// The store holds whole images in memory; GDAL's cache only needs a chunk of
// lines of every band, and its blocks are dropped after each chunk.
constexpr GIntBig kCacheBytes = GIntBig{4} << 20;

// GDAL keeps one cached block per band at least; with thousands of bands
// (a 1 x 1 x 32000 image) the capped cache would drop and reload blocks for
// every band in turn and take minutes. For the scope, the cache holds the
// chunk plus a kilobyte per band; the user's GDAL_CACHEMAX still wins.
class CacheForBands {
public:
    explicit CacheForBands(long bands) {
        const GIntBig need = kCacheBytes + GIntBig{1024} * bands;
        if (CPLGetConfigOption("GDAL_CACHEMAX", nullptr) || GDALGetCacheMax64() >= need) return;
        before_ = GDALGetCacheMax64();
        GDALSetCacheMax64(need);
    }
    ~CacheForBands() {
        if (before_ >= 0) GDALSetCacheMax64(before_);
    }
    CacheForBands(const CacheForBands&) = delete;
    CacheForBands& operator=(const CacheForBands&) = delete;

private:
    GIntBig before_ = -1;
};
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

// Warnings of a decoder (a truncated or corrupt JPEG, for one) mean cells
// that were never in the file; DamageWatch collects them while cells are
// read and turns them into a failure of that input.
class DamageWatch;
void note_warning(const char* text);

void CPL_STDCALL quiet_errors(CPLErr kind, CPLErrorNum number, const char* text) {
    if (kind == CE_Fatal) fatal_gdal_error(number, text);
    if (kind == CE_Warning) note_warning(text);
}

// Outside the store's own scopes GDAL's messages go to stderr as usual.
void CPL_STDCALL loud_errors(CPLErr kind, CPLErrorNum number, const char* text) {
    if (kind == CE_Fatal) fatal_gdal_error(number, text);
    CPLDefaultErrorHandler(kind, number, text);
}

void register_gdal() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Every driver: inputs are recognised by content, and outputs may
        // name any driver (about 3 ms).
        GDALAllRegister();
        if (!CPLGetConfigOption("GDAL_CACHEMAX", nullptr) && GDALGetCacheMax64() > kCacheBytes)
            GDALSetCacheMax64(kCacheBytes);
        CPLSetErrorHandler(loud_errors);
    });
}

// GDAL's progress callback of a write: a stop asked for the calling
// thread's context ends the write at the next line GDAL reports.
int CPL_STDCALL stop_write(double, const char*, void*) { return stop_requested() ? FALSE : TRUE; }

// Keeps GDAL's messages off stderr for the scope and collects the last one.
class QuietErrors {
public:
    QuietErrors() {
        CPLPushErrorHandler(quiet_errors);
        CPLErrorReset();
    }
    ~QuietErrors() { CPLPopErrorHandler(); }
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;
    static bool failed() { return CPLGetLastErrorType() >= CE_Failure; }
    static std::string text() {
        const char* m = CPLGetLastErrorMsg();
        return m && *m ? std::string(m) : std::string("no reason given");
    }
};

thread_local DamageWatch* t_damage_watch = nullptr;

class DamageWatch {
public:
    DamageWatch() : outer_(t_damage_watch) { t_damage_watch = this; }
    ~DamageWatch() { t_damage_watch = outer_; }
    DamageWatch(const DamageWatch&) = delete;
    DamageWatch& operator=(const DamageWatch&) = delete;

    void note(const char* text) {
        if (!first_.empty()) return;
        first_ = text && *text ? text : "the decoder reported damaged data";
        // GDAL's hint on its own configuration means nothing to a user here.
        const size_t hint = first_.find(" (this warning can be turned");
        if (hint != std::string::npos) first_.erase(hint);
    }

    // RVX_OK while nothing was reported, or when damaged inputs are accepted
    // (then a warning is shown once); else a failure naming the input.
    long verdict(const std::string& path) {
        if (first_.empty() || warned_) return RVX_OK;
        if (!accepts_damaged_input())
            return fail(RVX_ERR_CORRUPT, path + ": the file is damaged (" + first_ + ")");
        warned_ = true;
        const std::string text = path + ": the file is damaged (" + first_ + "); its cells are read as the decoder gives them";
        rvprep::message_box(text.c_str(), MB_ICONWARNING, 0);
        return RVX_OK;
    }

private:
    DamageWatch* outer_;
    std::string first_;
    bool warned_ = false;
};

void note_warning(const char* text) {
    if (t_damage_watch) t_damage_watch->note(text);
}

struct Dataset {
    GDALDatasetH h = nullptr;
    Dataset() = default;
    explicit Dataset(GDALDatasetH d) : h(d) {}
    ~Dataset() {
        if (h) GDALClose(h);
    }
    Dataset(const Dataset&) = delete;
    Dataset& operator=(const Dataset&) = delete;
    // Closes now; false when GDAL reported a failure while closing.
    bool close() {
        if (!h) return true;
        CPLErrorReset();
        GDALClose(h);
        h = nullptr;
        return !QuietErrors::failed();
    }
};

// Sets a configuration option for this thread for the scope.
class ScopedOption {
public:
    ScopedOption(const char* key, const char* value) : key_(key) {
        const char* old = CPLGetThreadLocalConfigOption(key, nullptr);
        had_ = old != nullptr;
        if (had_) old_ = old;
        CPLSetThreadLocalConfigOption(key, value);
    }
    ~ScopedOption() { CPLSetThreadLocalConfigOption(key_, had_ ? old_.c_str() : nullptr); }
    ScopedOption(const ScopedOption&) = delete;
    ScopedOption& operator=(const ScopedOption&) = delete;

private:
    const char* key_;
    std::string old_;
    bool had_ = false;
};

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
void widen_signed_bytes(unsigned char* p, size_t cells) {
    for (size_t i = 0; i < cells; ++i, p += 2) {
        const int16_t v = static_cast<int8_t>(p[0]);
        std::memcpy(p, &v, sizeof v);
    }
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

bool parse_long(const char* text, long* out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno || *end) return false;
    *out = v;
    return true;
}

// Removes the files a GDAL driver may put beside an image.
void remove_sidecars(const std::string& path) {
    for (const char* suffix : {".aux.xml", ".ovr", ".msk", ".aux"}) ::unlink((path + suffix).c_str());
}

class GdalFormat final : public FileFormat {
public:
    GdalFormat(const char* driver, const char* label, bool writable, bool keeps_metadata)
        : driver_(driver), label_(label), writable_(writable), keeps_metadata_(keeps_metadata) {}

    bool writable() const override { return writable_; }
    const std::string& name() const { return driver_; }

    long read(const std::string& path, rvx* img) override {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            // Names GDAL resolves itself (/vsizip/..., subdatasets such as
            // NETCDF:"f.nc":var) are not files on disk.
            if (!is_virtual_name(path)) return fail(RVX_ERR_OPEN, path + ": " + std::strerror(errno));
        } else if (!S_ISREG(st.st_mode)) {
            return fail(RVX_ERR_OPEN, path + ": not a regular file");
        }
        return decode(path, img);
    }

    // Reads any name GDAL opens (a file, or /vsimem/ in the fuzz target).
    long decode(const std::string& path, rvx* img) {
        register_gdal();
        QuietErrors quiet;
        Dataset ds(GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
        if (!ds.h) return fail(RVX_ERR_FORMAT, path + ": not an image GDAL can read (" + QuietErrors::text() + ")");

        const int width = GDALGetRasterXSize(ds.h);
        const int height = GDALGetRasterYSize(ds.h);
        const int count = GDALGetRasterCount(ds.h);
        if (count < 1) return fail(RVX_ERR_FORMAT, path + ": " + no_band_reason(ds.h));
        const CacheForBands cache(count);
        const GDALDataType type = GDALGetRasterDataType(GDALGetRasterBand(ds.h, 1));
        for (int b = 2; b <= count; ++b)
            if (GDALGetRasterDataType(GDALGetRasterBand(ds.h, b)) != type)
                return fail(RVX_ERR_UNSUPPORTED, path + ": its bands have different data types");
        long cell_type = cell_type_of(type);
        const bool signed_bytes = holds_signed_bytes(ds.h, type);
        if (signed_bytes) cell_type = 1;
        if (cell_type < 0)
            return fail(RVX_ERR_UNSUPPORTED,
                        path + ": data type " + GDALGetDataTypeName(type) + " has no cell type in the store");

        GDALColorTableH table = GDALGetRasterColorTable(GDALGetRasterBand(ds.h, 1));
        long bands_info = count == 1 ? (table ? 4 : 5) : (count == 3 && type == GDT_Byte ? 2 : 1);
        long written_info = 0, written_type = 0;
        if (parse_long(GDALGetMetadataItem(ds.h, kBandsInfoItem, nullptr), &written_info) &&
            fits(written_info, count, table != nullptr))
            bands_info = written_info;
        if (parse_long(GDALGetMetadataItem(ds.h, kCellTypeItem, nullptr), &written_type) && written_type == 2 &&
            count == 3 && type == GDT_Byte)
            cell_type = 2;

        if (long code = allocate(img, cell_type, height, width, count, bands_info, false)) return code;
        if (!describing())
            if (long code = read_cells(ds.h, path, img, signed_bytes)) return code;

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
        const int gcp_count = GDALGetGCPCount(ds.h);
        const GDAL_GCP* gcps = GDALGetGCPs(ds.h);
        std::vector<long> flags = parse_flags(GDALGetMetadataItem(ds.h, kGcpOnOffItem, nullptr));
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
        if (gcp_count == 0) d.gcps = parse_points(GDALGetMetadataItem(ds.h, kGcpItem, nullptr), flags);
        read_georeference(ds.h, img);
        long entries = 0;
        if (table && parse_long(GDALGetMetadataItem(ds.h, kTableEntriesItem, nullptr), &entries) && entries > 0 &&
            entries <= d.geo.table_file_entries)
            d.geo.table_file_entries = entries;
        return RVX_OK;
    }

    long write(const std::string& path, rvx* img) override {
        register_gdal();
        QuietErrors quiet;
        const CacheForBands cache(img->reachable);
        const long code = write_file(path, img);
        if (code != RVX_OK) remove_sidecars(path);
        return code;
    }

    // Files written through a folder were checked there, with their
    // companions beside them.
    long verify(const std::string& path, rvx* img) override {
        return single_file_ ? verify_written(path, img) : RVX_OK;
    }

    // A sidecar left by another program beside the replaced file would
    // describe the old image and override the new file's own table or
    // points when read; it goes with the old file.
    void replaced(const std::string& path, rvx* img) override {
        ::unlink((path + ".aux.xml").c_str());
        QuietErrors quiet;
        write_sidecar_items(path, img);
    }

    // A writer of any GDAL driver: several files may come of it.
    explicit GdalFormat(const std::string& driver)
        : driver_(driver), label_(driver), writable_(true), keeps_metadata_(driver == "COG"),
          single_file_(driver == "COG") {}

private:
    static bool is_virtual_name(const std::string& path) {
        return path.rfind("/vsi", 0) == 0 || path.find(':') != std::string::npos;
    }

    // Why a dataset has no band: a container of subdatasets names them.
    static std::string no_band_reason(GDALDatasetH ds) {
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
    static bool fits(long code, int count, bool has_table) {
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

    static std::string points_text(const std::vector<Gcp>& gcps) {
        std::string t;
        char buf[160];
        for (const Gcp& g : gcps) {
            std::snprintf(buf, sizeof buf, "%s%.17g,%.17g,%.17g,%.17g", t.empty() ? "" : ";", g.pixel, g.line, g.x, g.y);
            t += buf;
        }
        return t;
    }

    static std::vector<Gcp> parse_points(const char* text, const std::vector<long>& flags) {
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

    static std::vector<long> parse_flags(const char* text) {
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

    static long read_cells(GDALDatasetH ds, const std::string& path, rvx* img, bool signed_bytes) {
        const long width = img->cells, height = img->lines;
        if (width == 0 || height == 0) return RVX_OK;
        // Signed bytes land in the low byte of each 16-bit cell and are
        // widened after each chunk; GDAL would read them as 0 to 255.
        const GDALDataType buf_type = signed_bytes ? GDT_Byte : gdal_type_of(img->cellType);
        DamageWatch damage;
        const size_t line_bytes = static_cast<size_t>(width) * static_cast<size_t>(img->stride);
        const size_t all_bands = line_bytes * static_cast<size_t>(img->reachable);
        const long chunk = static_cast<long>(std::max<size_t>(1, kChunkBytes / std::max<size_t>(1, all_bands)));
        for (long y0 = 0; y0 < height; y0 += chunk) {
            const long rows = std::min(chunk, height - y0);
            for (long b = 0; b < img->reachable; ++b) {
                unsigned char* dst = img->base[b] + static_cast<size_t>(y0) * line_bytes;
                const CPLErr e = GDALRasterIO(GDALGetRasterBand(ds, static_cast<int>(b + 1)), GF_Read, 0,
                                              static_cast<int>(y0), static_cast<int>(width), static_cast<int>(rows),
                                              dst, static_cast<int>(width), static_cast<int>(rows), buf_type,
                                              static_cast<int>(img->stride), static_cast<GSpacing>(line_bytes));
                if (e != CE_None)
                    return fail(RVX_ERR_TRUNCATED, path + ": reading the cells failed (" + QuietErrors::text() + ")");
                if (signed_bytes) widen_signed_bytes(dst, static_cast<size_t>(width) * static_cast<size_t>(rows));
            }
            if (long code = damage.verdict(path)) return code;
            // The chunk now lives in the store; its cached blocks would
            // only double the memory.
            for (long b = 0; b < img->reachable; ++b) GDALFlushRasterCache(GDALGetRasterBand(ds, static_cast<int>(b + 1)));
        }
        return RVX_OK;
    }

    long write_file(const std::string& path, rvx* img) {
        GDALDriverH driver = GDALGetDriverByName(driver_.c_str());
        GDALDriverH mem_driver = GDALGetDriverByName("MEM");
        if (!driver || !mem_driver) return fail(RVX_ERR_UNSUPPORTED, path + ": GDAL lacks the " + label_ + " driver");
        const ImageData& d = *img->data;
        const GDALDataType type = gdal_type_of(img->cellType);
        if (img->cells > 0x7fffffffL || img->lines > 0x7fffffffL || img->cells == 0 || img->lines == 0)
            return fail(RVX_ERR_UNSUPPORTED, path + ": " + label_ + " cannot hold an image of this size");
        // A colour table the file cannot hold would be dropped without a
        // word; refusing keeps the round trip honest.
        if (img->bandsInfo == 4 && d.lut_entries > 0 && (type != GDT_Byte && type != GDT_UInt16))
            return fail(RVX_ERR_UNSUPPORTED, path + ": " + label_ + " holds colour tables only for 8- and 16-bit "
                                                                    "unsigned cells");
        if (img->bandsInfo == 4 && d.lut_entries > 0 && img->reachable != 1)
            return fail(RVX_ERR_UNSUPPORTED, path + ": " + label_ + " holds a colour table only for one band");
        if (driver_ == "PNG") {
            if (type != GDT_Byte && type != GDT_UInt16)
                return fail(RVX_ERR_UNSUPPORTED, path + ": PNG holds only 8- and 16-bit cells");
            if (img->reachable > 4) return fail(RVX_ERR_UNSUPPORTED, path + ": PNG holds at most 4 bands");
            if (img->bandsInfo == 4 && type != GDT_Byte)
                return fail(RVX_ERR_UNSUPPORTED, path + ": PNG holds colour tables only for 8-bit cells");
        }

        // An in-memory dataset over the store's own buffers.
        Dataset mem(GDALCreate(mem_driver, "", static_cast<int>(img->cells), static_cast<int>(img->lines), 0, type,
                               nullptr));
        if (!mem.h) return fail(RVX_ERR_MEMORY, path + ": " + QuietErrors::text());
        const GSpacing line_bytes = static_cast<GSpacing>(img->cells) * img->stride;
        for (long b = 0; b < img->reachable; ++b) {
            char pointer[64] = {};
            CPLPrintPointer(pointer, img->base[b], sizeof pointer);
            CPLStringList options;
            options.SetNameValue("DATAPOINTER", pointer);
            options.SetNameValue("PIXELOFFSET", std::to_string(img->stride).c_str());
            options.SetNameValue("LINEOFFSET", std::to_string(line_bytes).c_str());
            if (GDALAddBand(mem.h, type, options.List()) != CE_None)
                return fail(RVX_ERR_MEMORY, path + ": " + QuietErrors::text());
        }
        if (img->bandsInfo == 2 && img->reachable == 3) {
            const GDALColorInterp rgb[3] = {GCI_RedBand, GCI_GreenBand, GCI_BlueBand};
            for (int b = 0; b < 3; ++b) GDALSetRasterColorInterpretation(GDALGetRasterBand(mem.h, b + 1), rgb[b]);
        }
        if (img->bandsInfo == 4 && d.lut_entries > 0 && img->reachable == 1) {
            GDALColorTableH table = GDALCreateColorTable(GPI_RGB);
            const long entries = table_entries_to_write(img);
            for (long i = 0; i < entries; ++i) {
                const size_t k = static_cast<size_t>(i);
                const GDALColorEntry e{d.lut[0][k], d.lut[1][k], d.lut[2][k], 255};
                GDALSetColorEntry(table, static_cast<int>(i), &e);
            }
            GDALSetRasterColorTable(GDALGetRasterBand(mem.h, 1), table);
            GDALDestroyColorTable(table);
        }
        if (keeps_metadata_) {
            GDALSetMetadataItem(mem.h, kBandsInfoItem, std::to_string(img->bandsInfo).c_str(), nullptr);
            if (img->cellType == 2) GDALSetMetadataItem(mem.h, kCellTypeItem, "2", nullptr);
            if (img->bandsInfo == 4 && d.geo.table_file_entries > 0)
                GDALSetMetadataItem(mem.h, kTableEntriesItem, std::to_string(table_entries_to_write(img)).c_str(), nullptr);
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
                if (d.geo.has_geotransform) GDALSetMetadataItem(mem.h, kGcpItem, points_text(d.gcps).c_str(), nullptr);
                else GDALSetGCPs(mem.h, static_cast<int>(gcps.size()), gcps.data(), "");
                GDALSetMetadataItem(mem.h, kGcpOnOffItem, flags.c_str(), nullptr);
            }
        }

        write_georeference(mem.h, img);

        // No sidecar may be written under the temporary name: it would not
        // follow the rename.
        ScopedOption no_pam("GDAL_PAM_ENABLED", "NO");
        CPLStringList create;
        for (const std::string& o : creation_options(driver_, img)) create.AddString(o.c_str());
        if (single_file_) return copy_to(driver, path, mem.h, create);
        return copy_to_folder(driver, path, img, mem.h, create);
    }

    long copy_to(GDALDriverH driver, const std::string& path, GDALDatasetH mem, const CPLStringList& create) {
        CPLErrorReset();
        Dataset out(GDALCreateCopy(driver, path.c_str(), mem, FALSE, create.List(), stop_write, nullptr));
        if (!out.h || QuietErrors::failed())
            return fail(RVX_ERR_WRITE, path + ": writing the " + label_ + " file failed (" + QuietErrors::text() + ")");
        if (!out.close())
            return fail(RVX_ERR_WRITE, path + ": writing the " + label_ + " file failed (" + QuietErrors::text() + ")");
        return RVX_OK;
    }

    // Drivers that may write companions of the file (a header, a world
    // file) write into a fresh folder beside the path under the final name
    // and are checked there; the companions then move beside the final
    // path, and the file itself to `path` for the store's rename.
    long copy_to_folder(GDALDriverH driver, const std::string& path, rvx* img, GDALDatasetH mem,
                        const CPLStringList& create) {
        const std::string& final_path = img->data->path;
        const size_t slash = final_path.find_last_of('/');
        const std::string final_dir = slash == std::string::npos ? "." : final_path.substr(0, slash);
        const std::string base = slash == std::string::npos ? final_path : final_path.substr(slash + 1);
        const std::string folder = path + ".d";
        if (::mkdir(folder.c_str(), 0777) != 0) return fail(RVX_ERR_WRITE, path + ": " + std::strerror(errno));
        struct Cleanup {
            std::string folder;
            ~Cleanup() {
                if (char** names = VSIReadDir(folder.c_str())) {
                    for (char** n = names; *n; ++n)
                        if (std::strcmp(*n, ".") && std::strcmp(*n, "..")) ::unlink((folder + "/" + *n).c_str());
                    CSLDestroy(names);
                }
                ::rmdir(folder.c_str());
            }
        } cleanup{folder};
        const std::string inner = folder + "/" + base;
        if (long code = copy_to(driver, inner, mem, create)) return code;
        struct stat st {};
        if (::stat(inner.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return fail(RVX_ERR_WRITE, path + ": the " + label_ + " driver wrote no file of that name");
        if (long code = verify_written(inner, img)) return code;
        if (char** names = VSIReadDir(folder.c_str())) {
            for (char** n = names; *n; ++n) {
                if (!std::strcmp(*n, ".") || !std::strcmp(*n, "..") || base == *n) continue;
                const std::string to = final_dir + "/" + *n;
                if (::rename((folder + "/" + *n).c_str(), to.c_str()) != 0) {
                    CSLDestroy(names);
                    return fail(RVX_ERR_WRITE, to + ": " + std::strerror(errno));
                }
            }
            CSLDestroy(names);
        }
        if (::rename(inner.c_str(), path.c_str()) != 0) return fail(RVX_ERR_WRITE, path + ": " + std::strerror(errno));
        return RVX_OK;
    }

    // GDAL does not report every failed final write (a PNG's last flush on
    // a full disk), so the written file is checked: a PNG must end with its
    // IEND chunk, and any file must open again with the image's shape.
    long verify_written(const std::string& path, rvx* img) {
        const std::string incomplete =
            path + ": the written " + label_ + " file is incomplete (" + write_failure_text(path, 0) + ")";
        if (driver_ == "PNG" && !ends_with_png_end_chunk(path)) return fail(RVX_ERR_WRITE, incomplete);
        QuietErrors quiet;
        ScopedOption no_pam("GDAL_PAM_ENABLED", "NO");
        // COG files are read back by the GeoTIFF driver.
        const std::string reader = driver_ == "COG" ? "GTiff" : driver_;
        const char* drivers[] = {reader.c_str(), nullptr};
        Dataset ds(GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, drivers, nullptr, nullptr));
        if (!ds.h || GDALGetRasterXSize(ds.h) != img->cells || GDALGetRasterYSize(ds.h) != img->lines ||
            GDALGetRasterCount(ds.h) != img->reachable)
            return fail(RVX_ERR_WRITE, incomplete);
        return RVX_OK;
    }

    static bool ends_with_png_end_chunk(const std::string& path) {
        static const unsigned char kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return false;
        unsigned char tail[12];
        const bool ok = std::fseek(f, -12, SEEK_END) == 0 && std::fread(tail, 1, 12, f) == 12 &&
                        std::memcmp(tail, kEnd, 12) == 0;
        std::fclose(f);
        return ok;
    }

    std::string driver_;
    std::string label_;
    bool writable_;
    bool keeps_metadata_;
    bool single_file_ = true;
};

}  // namespace

long decode_with_gdal(const std::string& ext, const std::string& name, rvx* img) {
    auto* format = static_cast<GdalFormat*>(gdal_format_for(ext));
    if (!format) return fail(RVX_ERR_UNSUPPORTED, name + ": unsupported file type");
    return format->decode(name, img);
}

FileFormat& gdal_reader() {
    // Reading is by content; the label only shows in write messages.
    static GdalFormat reader("GTiff", "GDAL", false, true);
    return reader;
}

FileFormat* gdal_writer(const std::string& name, std::string* why) {
    register_gdal();
    GDALDriverH drv = GDALGetDriverByName(name.c_str());
    if (!drv) {
        *why = "GDAL has no driver named " + name;
        return nullptr;
    }
    const std::string driver = GDALGetDriverShortName(drv);
    if (!GDALGetMetadataItem(drv, GDAL_DCAP_RASTER, nullptr) ||
        (!GDALGetMetadataItem(drv, GDAL_DCAP_CREATE, nullptr) && !GDALGetMetadataItem(drv, GDAL_DCAP_CREATECOPY, nullptr))) {
        *why = "GDAL's " + driver + " driver cannot write raster files";
        return nullptr;
    }
    // An in-memory dataset or a reference to one would be lost at exit.
    if (driver == "MEM" || driver == "VRT") {
        *why = "GDAL's " + driver + " driver writes no file of its own";
        return nullptr;
    }
    if (driver == "GTiff") return gdal_format_for("tif");
    if (driver == "PNG") return gdal_format_for("png");
    static std::mutex mutex;
    static std::vector<std::unique_ptr<GdalFormat>> writers;
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& w : writers)
        if (w->name() == driver) return w.get();
    writers.push_back(std::make_unique<GdalFormat>(driver));
    return writers.back().get();
}

std::string gdal_driver_for_extension(const std::string& ext) {
    register_gdal();
    for (int i = 0; i < GDALGetDriverCount(); ++i) {
        GDALDriverH drv = GDALGetDriver(i);
        const char* exts = GDALGetMetadataItem(drv, GDAL_DMD_EXTENSIONS, nullptr);
        if (!exts || !GDALGetMetadataItem(drv, GDAL_DCAP_RASTER, nullptr)) continue;
        if (!GDALGetMetadataItem(drv, GDAL_DCAP_CREATE, nullptr) && !GDALGetMetadataItem(drv, GDAL_DCAP_CREATECOPY, nullptr))
            continue;
        const std::string name = GDALGetDriverShortName(drv);
        if (name == "VRT" || name == "MEM") continue;
        std::stringstream in(exts);
        std::string e;
        while (in >> e)
            if (EQUAL(e.c_str(), ext.c_str())) return name;
    }
    return {};
}

FileFormat* gdal_format_for(const std::string& ext) {
    static GdalFormat tiff("GTiff", "GeoTIFF", true, true);
    static GdalFormat png("PNG", "PNG", true, false);
    static GdalFormat jpeg("JPEG", "JPEG", false, false);
    if (ext == "tif" || ext == "tiff") return &tiff;
    if (ext == "png") return &png;
    if (ext == "jpg" || ext == "jpeg") return &jpeg;
    return nullptr;
}

}  // namespace rvprep::store
