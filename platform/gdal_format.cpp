// Foreign image files through GDAL: any raster GDAL opens is read, by its
// content; GeoTIFF, COG, PNG and every other driver that can create files
// are written.
//
// Plan:
//  1. Reading opens the file with whichever driver recognises it (paths
//     GDAL understands, /vsizip/ and subdatasets included), describes it as
//     an image and reads all its lines (gdal_shared.cpp, which the strip
//     reader shares), so memory stays near the image's own size.
//  2. A GeoTIFF is written by the line writer the strip writer uses
//     (gdal_lines.h), the image's lines in groups of block rows. Other
//     files wrap the store's buffers in a GDAL in-memory dataset without
//     copying and let the driver copy it to the temporary path. Sidecar
//     files are switched off for the write, and whatever the driver left is
//     removed when it fails, so a failed write leaves nothing behind. A
//     driver that writes several files (ENVI's header, for one) writes
//     them in a folder of their own, from which they are moved beside the
//     path under their own names.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal.h>
#include <gdal_frmts.h>

#include "gdal_georef.h"
#include "gdal_lines.h"
#include "gdal_shared.h"
#include "hooks.h"
#include "jobframe.h"
#include "safe_files.h"
#include "store_impl.h"

namespace rvprep::store {

using namespace gdal;

namespace {

// GeoTIFF files (COG included) are read on the strip driver's threads, each
// through a dataset handle of its own; other drivers decode in order.
int reading_threads(GDALDatasetH ds, long lines, long group) {
    const int threads = rvprep::threads();
    // A damaged input that is accepted warns once: on one thread.
    if (threads <= 1 || lines <= group || accepts_damaged_input()) return 1;
    const char* driver = GDALGetDriverShortName(GDALGetDatasetDriver(ds));
    if (!driver || std::strcmp(driver, "GTiff") != 0) return 1;
    return static_cast<int>(std::min<long>(threads, (lines + group - 1) / group));
}

// What one thread does with a group of lines: the group from line y0.
using GroupBody = std::function<long(long y0)>;

// Runs groups of `group` lines of `height` on `workers` threads (the
// calling thread one of them, in its call context, GDAL's messages kept),
// each thread taking the next group not yet taken with the body `begin`
// gives it. The first failure stops the others and is returned with its
// text; memory a thread cannot get fails with `memory_text`. Threads the
// system will not give (a memory limit) leave the work to those there are.
long on_threads(int workers, long height, long group, const std::function<GroupBody()>& begin,
                const std::string& memory_text) {
    const rvprep::CallContext context = rvprep::current_call_context();
    std::atomic<long> next{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    long code = RVX_OK;
    std::string text;
    auto work = [&] {
        long mine = RVX_OK;
        try {
            const rvprep::ScopedCallContext scope(context);
            QuietErrors quiet;
            const GroupBody body = begin();
            while (mine == RVX_OK && !failed.load(std::memory_order_relaxed)) {
                const long y0 = next.fetch_add(1, std::memory_order_relaxed) * group;
                if (y0 >= height) break;
                mine = body(y0);
            }
        } catch (const std::bad_alloc&) {
            mine = fail(RVX_ERR_MEMORY, memory_text);
        }
        if (mine == RVX_OK) return;
        std::lock_guard<std::mutex> lock(mutex);
        if (!failed.exchange(true)) code = mine, text = rvGetLastErrorText();
    };
    std::vector<std::thread> pool;
    try {
        for (int w = 1; w < workers; ++w) pool.emplace_back(work);
    } catch (const std::system_error&) {
    }
    work();
    for (std::thread& t : pool) t.join();
    return code == RVX_OK ? RVX_OK : fail(code, text);
}

// Reads every line of the file into the image. On several threads the
// lines go in groups of whole block rows (see below), each
// thread taking the next group not yet taken, with GDAL's block cache
// raised for the scope to hold the blocks being decoded side by side. The
// cells are those of one thread: each lands where its line belongs.
long read_all_lines(GDALDatasetH ds, const std::string& path, const InputCells& cells, rvx* img) {
    const long height = img->lines;
    int block_cells = 0, block_lines = 0;
    GDALGetBlockSize(GDALGetRasterBand(ds, 1), &block_cells, &block_lines);
    const long bh = std::max(1, block_lines);
    const size_t line_bytes = static_cast<size_t>(img->cells) * static_cast<size_t>(img->stride) *
                              static_cast<size_t>(img->reachable);
    // Groups of about 4 MiB, less when the image is mapped: what every
    // thread holds between two looks at the resident pages stays within a
    // quarter of the memory budget.
    size_t group_bytes = size_t{4} << 20;
    if (img->data->block.mapped)
        group_bytes = std::min<size_t>(group_bytes, memory_budget() / 4 / static_cast<size_t>(std::max(1, rvprep::threads())));
    const long group = std::max<long>(1, static_cast<long>(group_bytes / std::max<size_t>(1, line_bytes * bh))) * bh;
    const int workers = reading_threads(ds, height, group);
    if (workers <= 1) return read_lines(ds, path, cells, 0, height, img, 0);

    const GIntBig block_bytes = static_cast<GIntBig>(std::max(1, block_cells)) * bh *
                                static_cast<GIntBig>(img->stride) * img->reachable;
    const GIntBig need = GDALGetCacheMax64() + 2 * workers * block_bytes;
    const GIntBig before = GDALGetCacheMax64();
    const bool raise = !CPLGetConfigOption("GDAL_CACHEMAX", nullptr);
    if (raise) GDALSetCacheMax64(need);
    const char* drivers[] = {"GTiff", nullptr};
    const long code = on_threads(workers, height, group, [&] {
        auto own = std::make_shared<Dataset>(GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, drivers, nullptr, nullptr));
        const long opened = own->h ? RVX_OK : fail(RVX_ERR_FORMAT, path + ": cannot open it again (" + QuietErrors::text() + ")");
        return GroupBody([&, own, opened](long y0) {
            if (opened != RVX_OK) return opened;
            const long done = read_lines(own->h, path, cells, y0, std::min(height, y0 + group), img, y0);
            look_at_resident_pages();
            return done;
        });
    }, path + ": not enough memory to read it");
    if (raise) GDALSetCacheMax64(before);
    return code;
}

class GdalFormat final : public FileFormat {
public:
    GdalFormat(const char* driver, const char* label, bool writable, bool keeps_metadata)
        : driver_(driver), label_(label), writable_(writable), keeps_metadata_(keeps_metadata) {}

    bool writable() const override { return writable_; }
    const std::string& name() const { return driver_; }
    DriverInfo info() const { return DriverInfo{driver_, label_, keeps_metadata_, single_file_}; }

    long read(const std::string& path, rvx* img) override { return decode(path, img, true); }

    // Reads any name GDAL opens (a file, or /vsimem/ in the fuzz target
    // without the file check).
    long decode(const std::string& path, rvx* img, bool check_file) {
        register_gdal();
        QuietErrors quiet;
        Dataset ds;
        if (long code = open_input(path, check_file, &ds)) return code;
        const CacheForBands cache(GDALGetRasterCount(ds.h));
        InputCells cells;
        const long height = GDALGetRasterYSize(ds.h);
        if (long code = describe_input(ds.h, path, height, img, &cells)) return code;
        if (describing()) return RVX_OK;
        return read_all_lines(ds.h, path, cells, img);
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
        return single_file_ ? verify_written(driver_, label_, path, img->lines, img->cells, img->reachable) : RVX_OK;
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
    long write_file(const std::string& path, rvx* img) {
        if (single_file_ && LineWriter::takes(info(), img)) return write_lines(path, img);
        GDALDriverH driver = gdal_driver(driver_);
        GDALDriverH mem_driver = gdal_driver("MEM");
        if (!driver || !mem_driver) return fail(RVX_ERR_UNSUPPORTED, path + ": GDAL lacks the " + label_ + " driver");
        const GDALDataType type = gdal_type_of(img->cellType);
        if (long code = check_output(driver_, label_, img, img->lines, img->cells, path)) return code;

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
        describe_output(mem.h, img, keeps_metadata_);

        // No sidecar may be written under the temporary name: it would not
        // follow the rename.
        ScopedOption no_pam("GDAL_PAM_ENABLED", "NO");
        CPLStringList create;
        for (const std::string& o : creation_options(driver_, img)) create.AddString(o.c_str());
        if (single_file_) return copy_to(driver, path, mem.h, create);
        return copy_to_folder(driver, path, img, mem.h, create);
    }

    // GeoTIFF files get their lines as streamed runs give them
    // (gdal_lines.h), in groups of block rows on the host's threads where
    // the writer takes them side by side. Other files (PNG, COG, several
    // files of one image, byte bands GDAL would take for colours) are
    // copied whole by their driver from a dataset over the image's planes,
    // as COG and PNG drivers only create files that way.
    long write_lines(const std::string& path, rvx* img) {
        if (long code = check_output(driver_, label_, img, img->lines, img->cells, path)) return code;
        std::unique_ptr<LineWriter> out;
        if (long code = LineWriter::create(path, path, info(), img, img->lines, &out)) return code;
        const long height = img->lines, bh = std::max(1L, out->block_lines());
        const size_t line_bytes = static_cast<size_t>(img->cells) * static_cast<size_t>(img->stride);
        // Groups of about 4 MiB, less when the image is mapped (as reading
        // does: what every thread touches between two looks at the
        // resident pages stays within a quarter of the budget).
        size_t group_bytes = size_t{4} << 20;
        const int threads = out->concurrent() ? std::max(1, rvprep::threads()) : 1;
        if (img->data->block.mapped)
            group_bytes = std::min<size_t>(group_bytes, memory_budget() / 4 / static_cast<size_t>(threads));
        const size_t row_bytes = line_bytes * static_cast<size_t>(std::max(1L, img->reachable)) * static_cast<size_t>(bh);
        const long group = std::max<long>(1, static_cast<long>(group_bytes / std::max<size_t>(1, row_bytes))) * bh;
        const long groups = (height + group - 1) / group;
        const int workers = static_cast<int>(std::min<long>(threads, groups));
        const long code = on_threads(workers, height, group, [&] {
            return GroupBody([&, starts = std::vector<unsigned char*>(static_cast<size_t>(img->reachable))](long y0) mutable {
                if (stop_requested()) return fail(RVX_ERR_WRITE, path + ": stopped; the file was not written");
                for (long b = 0; b < img->reachable; ++b)
                    starts[static_cast<size_t>(b)] = img->base[b] + static_cast<size_t>(y0) * line_bytes;
                const long done = out->write(y0, std::min(height, y0 + group), starts.data(), img->stride, line_bytes);
                if (img->data->block.mapped) look_at_resident_pages();
                return done;
            });
        }, path + ": not enough memory to write it");
        if (code != RVX_OK) return code;
        return out->close();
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
        if (long code = verify_written(driver_, label_, inner, img->lines, img->cells, img->reachable)) return code;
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
    return format->decode(name, img, false);
}

FileFormat& gdal_reader() {
    // Reading is by content; the label only shows in write messages.
    static GdalFormat reader("GTiff", "GDAL", false, true);
    return reader;
}

FileFormat* gdal_writer(const std::string& name, std::string* why) {
    GDALDriverH drv = gdal_driver(name);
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
    register_all_gdal();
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

namespace gdal {

bool driver_info(FileFormat* format, DriverInfo* info) {
    auto* g = dynamic_cast<GdalFormat*>(format);
    if (!g) return false;
    *info = g->info();
    return true;
}

}  // namespace gdal

}  // namespace rvprep::store
