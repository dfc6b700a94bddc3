// Strips of lines read from and written to GDAL files (gdal_strips.h).
//
// Plan:
//  1. A reader opens the file as the whole-image read does (gdal_shared.cpp)
//     and keeps a description of it: an image of no lines with the file's
//     shape, kind, table, points and georeference, from which strip images
//     are made. Strip reads are the whole-image read's line reads.
//  2. A writer takes the path through the same steps as the store's write:
//     the target behind links, only a regular file replaced, stale
//     temporaries swept, a registered temporary beside it. The GeoTIFF
//     driver creates the file there with the creation options and
//     description (table, kind, points, georeference) of the whole-image
//     write; strips go in as they come and the cache is flushed at the end
//     of each block row, so memory stays at a row of blocks. finish()
//     closes, checks, renames and adds the sidecar items, as the store's
//     close does.
#include "gdal_strips.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <cpl_string.h>
#include <gdal.h>

#include "gdal_georef.h"
#include "gdal_shared.h"
#include "hooks.h"
#include "safe_files.h"
#include "store_impl.h"
#include "temporaries.h"

namespace rvprep::store {

using namespace gdal;

namespace {

// A new image in memory of `lines` lines with the shape and description
// (table, points, georeference, layout, write options) of `from`; its cells
// in `buffer` when given (see StripReader::make_image).
long copy_described(rvx* from, long lines, UniqueImage* out, void* buffer = nullptr) {
    rvx* raw = nullptr;
    if (long code = buffer ? rvCreateRvxOverBuffer(&raw, from->cellType, lines, from->cells, from->bands,
                                                   from->bandsInfo, buffer, nullptr, nullptr)
                           : rvCreateNewRvxFileForReadWrite(nullptr, &raw, from->cellType, lines, from->cells,
                                                            from->bands, from->bandsInfo))
        return code;
    UniqueImage img(raw, Closer{true});
    const ImageData& s = *from->data;
    ImageData& d = *raw->data;
    d.lut = s.lut;
    d.lut_entries = s.lut_entries;
    d.gcps = s.gcps;
    d.geo = s.geo;
    d.layout = s.layout;
    d.write = s.write;
    raw->changed = 0;
    *out = std::move(img);
    return RVX_OK;
}

long lines_outside(const std::string& path, long first, long last, long lines) {
    return fail(RVX_ERR_ARGUMENT, path + ": lines " + std::to_string(first) + " to " + std::to_string(last) +
                                      " are not lines of the file's " + std::to_string(lines));
}

// An image view over a caller's buffers for the line reads and writes.
rvx view_of(const rvx* shape, unsigned char* const* band_starts, long cell_step, long lines) {
    rvx v{};
    v.lines = lines;
    v.cells = shape->cells;
    v.bands = shape->bands;
    v.bandsInfo = shape->bandsInfo;
    v.cellType = shape->cellType;
    v.reachable = shape->reachable;
    v.stride = cell_step;
    v.base = band_starts;
    return v;
}

}  // namespace

// --- reading ------------------------------------------------------------------

struct StripReader::State {
    std::string path;
    Dataset ds;
    InputCells cells;
    std::shared_ptr<rvx> header;  // no lines; the file's description
    long lines = 0, block_lines = 1, block_cells = 1;
};

StripReader::StripReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
StripReader::~StripReader() = default;

long StripReader::open(const std::string& path, std::unique_ptr<StripReader>* reader) {
    if (!reader) return fail(RVX_ERR_ARGUMENT, "null argument");
    reader->reset();
    if (format_for_read(path) == &rvx_format())
        return fail(RVX_ERR_UNSUPPORTED, path + ": an .rvx file is read whole, not in strips");
    register_gdal();
    QuietErrors quiet;
    auto state = std::make_unique<State>();
    state->path = path;
    if (long code = open_input(path, true, &state->ds)) return code;
    rvx* raw = nullptr;
    if (long code = rvCreateNewRvxFileForReadWrite(nullptr, &raw, 0, 0, 1, 1, 5)) return code;
    state->header = std::shared_ptr<rvx>(raw, Closer{true});
    if (long code = describe_input(state->ds.h, path, 0, raw, &state->cells)) return code;
    raw->changed = 0;
    state->lines = GDALGetRasterYSize(state->ds.h);
    int bx = 1, by = 1;
    GDALGetBlockSize(GDALGetRasterBand(state->ds.h, 1), &bx, &by);
    state->block_cells = std::max(1, bx);
    state->block_lines = std::max(1, by);
    reader->reset(new StripReader(std::move(state)));
    return RVX_OK;
}

long StripReader::another(std::unique_ptr<StripReader>* reader) const {
    if (!reader) return fail(RVX_ERR_ARGUMENT, "null argument");
    reader->reset();
    QuietErrors quiet;
    auto state = std::make_unique<State>();
    state->path = state_->path;
    if (long code = open_input(state_->path, true, &state->ds)) return code;
    // The file may have been replaced meanwhile: the other handle must see
    // the same image.
    if (GDALGetRasterXSize(state->ds.h) != state_->header->cells || GDALGetRasterYSize(state->ds.h) != state_->lines ||
        GDALGetRasterCount(state->ds.h) != state_->header->bands)
        return fail(RVX_ERR_FORMAT, state_->path + ": the file changed while it was read");
    state->cells = state_->cells;
    state->header = state_->header;
    state->lines = state_->lines;
    state->block_lines = state_->block_lines;
    state->block_cells = state_->block_cells;
    reader->reset(new StripReader(std::move(state)));
    return RVX_OK;
}

const std::string& StripReader::path() const { return state_->path; }
long StripReader::lines() const { return state_->lines; }
long StripReader::cells() const { return state_->header->cells; }
long StripReader::block_lines() const { return state_->block_lines; }
long StripReader::block_cells() const { return state_->block_cells; }

long StripReader::make_image(long lines, UniqueImage* image) const {
    if (!image) return fail(RVX_ERR_ARGUMENT, "null argument");
    return copy_described(state_->header.get(), lines, image);
}

long StripReader::make_image(long lines, void* buffer, UniqueImage* image) const {
    if (!image || !buffer) return fail(RVX_ERR_ARGUMENT, "null argument");
    return copy_described(state_->header.get(), lines, image, buffer);
}

long StripReader::read(long first, long last, rvx* image, long at) {
    const rvx& h = *state_->header;
    if (!image || image->cells != h.cells || image->cellType != h.cellType || image->reachable != h.reachable)
        return fail(RVX_ERR_ARGUMENT, state_->path + ": the image is not shaped like the file's lines");
    if (first < 0 || first > last || last > state_->lines || at < 0 || at > image->lines - (last - first))
        return lines_outside(state_->path, first, last, state_->lines);
    QuietErrors quiet;
    const CacheForBands cache(h.reachable);
    return read_lines(state_->ds.h, state_->path, state_->cells, first, last, image, at);
}

long StripReader::read(long first, long last, unsigned char* const* band_starts, long cell_step, size_t line_bytes) {
    const rvx& h = *state_->header;
    if (!band_starts || cell_step < rvCellTypeBytes(h.cellType))
        return fail(RVX_ERR_ARGUMENT, state_->path + ": bad buffers for the file's lines");
    if (first < 0 || first > last || last > state_->lines) return lines_outside(state_->path, first, last, state_->lines);
    rvx view = view_of(&h, band_starts, cell_step, last - first);
    QuietErrors quiet;
    const CacheForBands cache(h.reachable);
    return read_lines(state_->ds.h, state_->path, state_->cells, first, last, &view, 0, line_bytes);
}

// --- writing ------------------------------------------------------------------

struct StripWriter::State {
    std::string path, target;
    DriverInfo info;
    FileFormat* format = nullptr;
    std::unique_ptr<TemporaryFile> tmp;
    Dataset ds;
    UniqueImage like;  // no lines; the file's description
    long lines = 0, block_lines = 1;
    bool finished = false;
    int sync_fd = -1;  // the temporary, for starting its write-back early

    ~State() {
        if (sync_fd >= 0) ::close(sync_fd);
    }

    // Closes the dataset (sidecars off: they would not follow the rename)
    // and removes what was written.
    void abandon() {
        if (ds.h) {
            QuietErrors quiet;
            ScopedOption no_pam("GDAL_PAM_ENABLED", "NO");
            ds.close();
        }
        if (tmp) remove_sidecars(tmp->path());
        tmp.reset();
    }

    long write_failed(long code, const std::string& detail) {
        // A full disk makes drivers fail with texts of their own; the user
        // needs to know that space is what is missing.
        if (write_failure_text(target, 0) == "the disk is full" && detail.find("the disk is full") == std::string::npos)
            return fail(code, path + ": the disk is full (" + detail + ")");
        return fail(code, path + ": " + detail);
    }
};

StripWriter::StripWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}

StripWriter::~StripWriter() {
    if (state_ && !state_->finished) state_->abandon();
}

namespace {

// GeoTIFF files of one image; not three or more byte bands other than one
// RGB image: GDAL creates those as RGB(A) with no way to say, as the
// whole-image copy does, that their bands are no colours.
bool strips_fit(const DriverInfo& info, rvx* like) {
    const bool byte_bands = like->reachable >= 3 && gdal_type_of(like->cellType) == GDT_Byte;
    return info.driver == "GTiff" && info.single_file &&
           (!byte_bands || (like->bandsInfo == 2 && like->reachable == 3));
}

}  // namespace

bool StripWriter::takes_strips(const std::string& path, rvx* like) {
    if (!like) return false;
    register_gdal();
    QuietErrors quiet;
    const std::string keep = rvGetLastErrorText();
    FileFormat* fmt = format_for_write(path, like->data->write);
    fail(RVX_OK, keep);  // asking is no failure
    DriverInfo info;
    return fmt && driver_info(fmt, &info) && strips_fit(info, like);
}

long StripWriter::create(const std::string& path, rvx* like, long lines, std::unique_ptr<StripWriter>* writer) {
    if (!like || !writer) return fail(RVX_ERR_ARGUMENT, "null argument");
    writer->reset();
    register_gdal();
    QuietErrors quiet;
    auto state = std::make_unique<State>();
    state->path = path;
    state->lines = lines;
    FileFormat* fmt = format_for_write(path, like->data->write);
    if (!fmt) return RVX_ERR_UNSUPPORTED;  // format_for_write said why
    state->format = fmt;
    if (!driver_info(fmt, &state->info) || !strips_fit(state->info, like))
        return fail(RVX_ERR_UNSUPPORTED, path + ": this file type is written whole, not in strips");
    if (stop_requested()) return fail(RVX_ERR_WRITE, path + ": stopped; the file was not written");
    if (long code = check_output(state->info.driver, state->info.label, like, lines, like->cells, path)) return code;
    state->target = write_target(path);
    // Only a regular file is replaced: a device or a pipe at the path
    // would be swapped for a file.
    if (!replaceable(state->target)) return fail(RVX_ERR_WRITE, path + ": not a regular file");
    if (long code = copy_described(like, 0, &state->like)) return code;
    GDALDriverH driver = gdal_driver(state->info.driver);
    if (!driver) return fail(RVX_ERR_UNSUPPORTED, path + ": GDAL lacks the " + state->info.label + " driver");

    remove_stale_temporaries(state->target);
    state->tmp = std::make_unique<TemporaryFile>(temporary_name(state->target));
    const std::string& tmp = state->tmp->path();
    CPLStringList create;
    for (const std::string& o : creation_options(state->info.driver, state->like.get())) create.AddString(o.c_str());
    {
        ScopedOption no_pam("GDAL_PAM_ENABLED", "NO");
        state->ds.h = GDALCreate(driver, tmp.c_str(), static_cast<int>(like->cells), static_cast<int>(lines),
                                 static_cast<int>(like->reachable), gdal_type_of(like->cellType), create.List());
        if (!state->ds.h) {
            const std::string why = QuietErrors::text();
            state->abandon();
            return state->write_failed(RVX_ERR_WRITE, "writing the " + state->info.label + " file failed (" + why + ")");
        }
        describe_output(state->ds.h, state->like.get(), state->info.keeps_metadata);
    }
    if (QuietErrors::failed()) {
        const std::string why = QuietErrors::text();
        state->abandon();
        return state->write_failed(RVX_ERR_WRITE, "writing the " + state->info.label + " file failed (" + why + ")");
    }
    int bx = 1, by = 1;
    GDALGetBlockSize(GDALGetRasterBand(state->ds.h, 1), &bx, &by);
    state->block_lines = std::max(1, by);
    state->sync_fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
    writer->reset(new StripWriter(std::move(state)));
    return RVX_OK;
}

long StripWriter::block_lines() const { return state_->block_lines; }

long StripWriter::write(long first, long last, rvx* image, long at) {
    const rvx& h = *state_->like;
    if (!image || image->cells != h.cells || image->cellType != h.cellType || image->reachable != h.reachable)
        return fail(RVX_ERR_ARGUMENT, state_->path + ": the image is not shaped like the file's lines");
    if (at < 0 || at > image->lines - (last - first)) return lines_outside(state_->path, first, last, state_->lines);
    std::vector<unsigned char*> starts(static_cast<size_t>(h.reachable));
    const size_t line_bytes = static_cast<size_t>(image->cells) * static_cast<size_t>(image->stride);
    for (long b = 0; b < h.reachable; ++b)
        starts[static_cast<size_t>(b)] = image->base[b] + static_cast<size_t>(at) * line_bytes;
    return write(first, last, starts.data(), image->stride, line_bytes);
}

long StripWriter::write(long first, long last, unsigned char* const* band_starts, long cell_step, size_t line_bytes) {
    State& s = *state_;
    const rvx& h = *s.like;
    if (s.finished || !s.ds.h) return fail(RVX_ERR_WRITE, s.path + ": the file is no longer being written");
    if (!band_starts || cell_step < rvCellTypeBytes(h.cellType))
        return fail(RVX_ERR_ARGUMENT, s.path + ": bad buffers for the file's lines");
    if (first < 0 || first > last || last > s.lines) return lines_outside(s.path, first, last, s.lines);
    if (first == last || h.cells == 0) return RVX_OK;
    QuietErrors quiet;
    const GDALDataType type = gdal_type_of(h.cellType);
    const long bands = h.reachable;
    bool even = true;
    for (long b = 2; b < bands; ++b) even = even && band_starts[b] - band_starts[b - 1] == band_starts[1] - band_starts[0];
    CPLErr e = CE_None;
    if (even && bands > 1) {
        e = GDALDatasetRasterIO(s.ds.h, GF_Write, 0, static_cast<int>(first), static_cast<int>(h.cells),
                                static_cast<int>(last - first), band_starts[0], static_cast<int>(h.cells),
                                static_cast<int>(last - first), type, static_cast<int>(bands), nullptr,
                                static_cast<int>(cell_step), static_cast<GSpacing>(line_bytes),
                                static_cast<GSpacing>(band_starts[1] - band_starts[0]));
    } else {
        for (long b = 0; b < bands && e == CE_None; ++b)
            e = GDALRasterIO(GDALGetRasterBand(s.ds.h, static_cast<int>(b + 1)), GF_Write, 0, static_cast<int>(first),
                             static_cast<int>(h.cells), static_cast<int>(last - first), band_starts[b],
                             static_cast<int>(h.cells), static_cast<int>(last - first), type,
                             static_cast<int>(cell_step), static_cast<GSpacing>(line_bytes));
    }
    // A finished row of blocks goes to the file now, so the cache holds
    // one row at most; the system starts writing it to the disk meanwhile,
    // so that the check at the finish (which syncs the file) waits only for
    // the last rows instead of the whole file.
    if (e == CE_None && (last % s.block_lines == 0 || last == s.lines)) {
        GDALFlushCache(s.ds.h);
        if (s.sync_fd >= 0) ::sync_file_range(s.sync_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    if (e != CE_None || QuietErrors::failed()) {
        const std::string why = QuietErrors::text();
        s.abandon();
        s.finished = true;
        return s.write_failed(RVX_ERR_WRITE, "writing the " + s.info.label + " file failed (" + why + ")");
    }
    return RVX_OK;
}

long StripWriter::finish() {
    State& s = *state_;
    if (s.finished) return fail(RVX_ERR_WRITE, s.path + ": the file is no longer being written");
    s.finished = true;
    const auto stopped = [&] {
        s.abandon();
        return fail(RVX_ERR_WRITE, s.path + ": stopped; the file was not written");
    };
    if (stop_requested()) return stopped();
    QuietErrors quiet;
    bool closed = false;
    {
        ScopedOption no_pam("GDAL_PAM_ENABLED", "NO");
        closed = s.ds.close();
    }
    if (!closed) {
        const std::string why = QuietErrors::text();
        s.abandon();
        return s.write_failed(RVX_ERR_WRITE, "writing the " + s.info.label + " file failed (" + why + ")");
    }
    const std::string tmp = s.tmp->path();
    if (long code = verify_written(s.info.driver, s.info.label, tmp, s.lines, s.like->cells, s.like->reachable)) {
        s.abandon();
        return code;
    }
    if (stop_requested()) return stopped();
    std::string why;
    const bool committed = commit_temporary(tmp, s.target, -1, &why);
    s.tmp->release();  // renamed into place, or removed by the commit
    s.tmp.reset();
    if (!committed) return fail(RVX_ERR_WRITE, s.path + ": " + why);
    // As the store's close does after a write (a sidecar of the old file
    // goes, what the driver keeps only in a sidecar is added).
    s.format->replaced(s.target, s.like.get());
    return RVX_OK;
}

}  // namespace rvprep::store
