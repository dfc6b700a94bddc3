// Strips of lines read from and written to GDAL files (gdal_strips.h).
//
// Plan:
//  1. A reader opens the file as the whole-image read does (gdal_shared.cpp)
//     and keeps a description of it: an image of no lines with the file's
//     shape, kind, table, points and georeference, from which strip images
//     are made. Strip reads are the whole-image read's line reads.
//  2. A writer takes the path through the same steps as the store's write:
//     the target behind links, only a regular file replaced, stale
//     temporaries swept, a registered temporary beside it, where the line
//     writer the whole-image write uses (gdal_lines.h) makes the file.
//     Strips go in as they come, so memory stays at a row of blocks at
//     most. finish() closes, checks, renames and adds the sidecar items,
//     as the store's close does.
#include "gdal_strips.h"

#include <algorithm>
#include <string>
#include <vector>

#include <cpl_string.h>
#include <gdal.h>

#include "gdal_georef.h"
#include "gdal_lines.h"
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
    std::unique_ptr<LineWriter> lines_out;
    UniqueImage like;  // no lines; the file's description
    long lines = 0;
    bool finished = false;

    // Closes the file and removes what was written.
    void abandon() {
        lines_out.reset();
        if (tmp) remove_sidecars(tmp->path());
        tmp.reset();
    }

    long write_failed(long code) {
        // A full disk makes drivers fail with texts of their own; the user
        // needs to know that space is what is missing.
        const std::string detail = rvGetLastErrorText();
        if (write_failure_text(target, 0) == "the disk is full" && detail.find("the disk is full") == std::string::npos)
            return fail(code, path + ": the disk is full (" + detail + ")");
        return fail(code, detail);
    }
};

StripWriter::StripWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}

StripWriter::~StripWriter() {
    if (state_ && !state_->finished) state_->abandon();
}

bool StripWriter::takes_strips(const std::string& path, rvx* like) {
    if (!like) return false;
    register_gdal();
    QuietErrors quiet;
    const std::string keep = rvGetLastErrorText();
    FileFormat* fmt = format_for_write(path, like->data->write);
    fail(RVX_OK, keep);  // asking is no failure
    DriverInfo info;
    return fmt && driver_info(fmt, &info) && LineWriter::takes(info, like);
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
    if (!driver_info(fmt, &state->info) || !LineWriter::takes(state->info, like))
        return fail(RVX_ERR_UNSUPPORTED, path + ": this file type is written whole, not in strips");
    if (stop_requested()) return fail(RVX_ERR_WRITE, path + ": stopped; the file was not written");
    if (long code = check_output(state->info.driver, state->info.label, like, lines, like->cells, path)) return code;
    state->target = write_target(path);
    // Only a regular file is replaced: a device or a pipe at the path
    // would be swapped for a file.
    if (!replaceable(state->target)) return fail(RVX_ERR_WRITE, path + ": not a regular file");
    if (long code = copy_described(like, 0, &state->like)) return code;

    remove_stale_temporaries(state->target);
    state->tmp = std::make_unique<TemporaryFile>(temporary_name(state->target));
    if (long code = LineWriter::create(state->tmp->path(), path, state->info, state->like.get(), lines,
                                       &state->lines_out)) {
        state->abandon();
        return state->write_failed(code);
    }
    writer->reset(new StripWriter(std::move(state)));
    return RVX_OK;
}

long StripWriter::block_lines() const { return state_->lines_out ? state_->lines_out->block_lines() : 1; }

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
    if (s.finished || !s.lines_out) return fail(RVX_ERR_WRITE, s.path + ": the file is no longer being written");
    if (!band_starts || cell_step < rvCellTypeBytes(h.cellType))
        return fail(RVX_ERR_ARGUMENT, s.path + ": bad buffers for the file's lines");
    if (first < 0 || first > last || last > s.lines) return lines_outside(s.path, first, last, s.lines);
    if (long code = s.lines_out->write(first, last, band_starts, cell_step, line_bytes)) {
        s.abandon();
        s.finished = true;
        return s.write_failed(code);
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
    if (long code = s.lines_out->close()) {
        s.abandon();
        return s.write_failed(code);
    }
    s.lines_out.reset();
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
