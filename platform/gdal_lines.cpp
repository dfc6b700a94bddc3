// Lines of cells written into a new GeoTIFF (gdal_lines.h).
//
// Plan:
//  1. The GeoTIFF driver creates the file with the whole-image write's
//     creation options and description. For an uncompressed file it is
//     asked for a file without blocks (SPARSE_OK) and closed at once: the
//     header, the description and a table of block offsets and sizes, all
//     zero, are then on disk.
//  2. The header is read back: the size, the cell layout (one sample per
//     band, side by side in each cell), the block shape and where the two
//     tables lie. Anything but the plain layout this store writes (another
//     byte order, bands in planes, a block table the file's offsets would
//     not fit) goes back to the driver's own writing (step 5).
//  3. Blocks follow the header in block order, each at a fixed place. A row
//     of blocks is made from the lines given (cells interleaved by band,
//     tiles cut from the lines and padded with 0 beyond the image's edges,
//     as the driver pads them) and written with one
//     system call per few MiB; the system starts writing it to the disk
//     at once, so that dirty pages never pile up.
//  4. close() writes the rows no line reached (the nodata value, or 0, as
//     the driver fills blocks never written), then the
//     tables of offsets and sizes, in the types the driver chose for them.
//  5. Through the driver (compressed files): lines go in as GDAL writes,
//     the cache flushed at the end of each block row, which compresses the
//     row's blocks on the driver's threads.
#include "gdal_lines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <cpl_string.h>
#include <gdal.h>
#include <libdeflate.h>

#include "cpu.h"
#include "gdal_georef.h"
#include "jobframe.h"
#include "raster/strips.h"
#include "safe_files.h"

namespace rvprep::store::gdal {

// gdal_lines_avx2.cpp
void interleave_avx2(unsigned char* out, const unsigned char* const* planes, int bands, size_t n);

namespace {

std::atomic<bool> g_direct_blocks{true};

// A block row is written this many bytes at a time at most.
constexpr size_t kWriteBytes = size_t{2} << 20;

// The value of option KEY= in `options`, upper case; empty when not given.
std::string option(const std::vector<std::string>& options, const std::string& key) {
    std::string value;
    creation_option(options, key, &value);
    return value;
}

// What the header of a GeoTIFF without blocks says about its blocks.
struct Layout {
    bool big = false;
    uint64_t size = 0;  // of the file: the first block goes there
    uint64_t width = 0, height = 0, samples = 1, bits = 0, compression = 1, planar = 1, predictor = 1;
    bool tiled = false;
    uint64_t block_cells = 0, block_lines = 0;
    // The two tables: where their values lie, their TIFF type, how many.
    uint64_t offsets_at = 0, sizes_at = 0, count = 0;
    uint16_t offsets_type = 0, sizes_type = 0;
    bool empty = true;  // every offset and size is 0
};

uint64_t get(const std::string& d, uint64_t at, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(d[at + static_cast<uint64_t>(i)]);
    return v;
}

int type_bytes(uint16_t type) { return type == 3 ? 2 : type == 4 ? 4 : type == 16 ? 8 : 0; }

// Reads the first directory of a little-endian TIFF; false for anything
// this writer does not fill itself.
bool read_layout(const std::string& path, Layout* L) {
    std::string d;
    std::string why;
    if (!read_regular_file(path, &d, &why) || d.size() < 16 || d.compare(0, 2, "II") != 0) return false;
    const uint64_t magic = get(d, 2, 2);
    if (magic != 42 && magic != 43) return false;
    L->big = magic == 43;
    L->size = d.size();
    const uint64_t ifd = L->big ? get(d, 8, 8) : get(d, 4, 4);
    const int count_bytes = L->big ? 8 : 2, entry = L->big ? 20 : 12, word = L->big ? 8 : 4;
    if (ifd + static_cast<uint64_t>(count_bytes) > d.size()) return false;
    const uint64_t n = get(d, ifd, count_bytes);
    if (ifd + count_bytes + n * static_cast<uint64_t>(entry) > d.size()) return false;
    bool have_offsets = false, have_sizes = false;
    uint64_t offsets_count = 0, sizes_count = 0;
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t e = ifd + static_cast<uint64_t>(count_bytes) + i * static_cast<uint64_t>(entry);
        const uint16_t tag = static_cast<uint16_t>(get(d, e, 2)), type = static_cast<uint16_t>(get(d, e + 2, 2));
        const uint64_t count = L->big ? get(d, e + 4, 8) : get(d, e + 4, 4);
        const uint64_t field = e + 4 + static_cast<uint64_t>(word);
        const int tb = type_bytes(type);
        if (tb == 0) continue;  // no tag this writer reads has another type
        const uint64_t at = count * static_cast<uint64_t>(tb) <= static_cast<uint64_t>(word) ? field : get(d, field, word);
        if (count == 0 || at + count * static_cast<uint64_t>(tb) > d.size()) return false;
        const uint64_t first = get(d, at, tb);
        switch (tag) {
            case 256: L->width = first; break;
            case 257: L->height = first; break;
            case 258:
                L->bits = first;
                for (uint64_t k = 1; k < count; ++k)
                    if (get(d, at + k * static_cast<uint64_t>(tb), tb) != first) return false;
                break;
            case 259: L->compression = first; break;
            case 277: L->samples = first; break;
            case 278: L->block_lines = L->tiled ? L->block_lines : first; break;
            case 284: L->planar = first; break;
            case 317: L->predictor = first; break;
            case 322: L->tiled = true; L->block_cells = first; break;
            case 323: L->tiled = true; L->block_lines = first; break;
            case 273:
            case 324:
                have_offsets = true, L->offsets_at = at, L->offsets_type = type, offsets_count = count;
                break;
            case 279:
            case 325:
                have_sizes = true, L->sizes_at = at, L->sizes_type = type, sizes_count = count;
                break;
            default: break;
        }
        if (tag == 273 || tag == 279 || tag == 324 || tag == 325)
            for (uint64_t k = 0; k < count; ++k) L->empty = L->empty && get(d, at + k * static_cast<uint64_t>(tb), tb) == 0;
    }
    if (!have_offsets || !have_sizes || offsets_count != sizes_count) return false;
    L->count = offsets_count;
    if (!L->tiled) L->block_cells = L->width;
    // A strip may say it is longer than the image (all lines in one); a
    // tile keeps its size past the image's edge.
    if (!L->tiled) L->block_lines = std::min(L->block_lines == 0 ? L->height : L->block_lines, L->height);
    return true;
}

// A DEFLATE compressor of one thread, kept for its next blocks.
struct Compressor {
    libdeflate_compressor* z = nullptr;
    int level = 0;
    ~Compressor() {
        if (z) libdeflate_free_compressor(z);
    }
    libdeflate_compressor* get(int wanted) {
        if (z && level == wanted) return z;
        if (z) libdeflate_free_compressor(z);
        z = libdeflate_alloc_compressor(wanted);
        level = wanted;
        return z;
    }
};

// Cells of a strip of lines as the callers give them.
struct Source {
    unsigned char* const* starts = nullptr;
    long step = 0;
    size_t line_bytes = 0;
    long first = 0;  // the file line at starts
};

// Byte planes side by side into cells of B bytes.
template <int B>
void interleave(unsigned char* __restrict out, const unsigned char* const* planes, size_t n) {
    const unsigned char* __restrict p0 = planes[0];
    const unsigned char* __restrict p1 = planes[1];
    const unsigned char* __restrict p2 = B > 2 ? planes[2] : planes[0];
    const unsigned char* __restrict p3 = B > 3 ? planes[3] : planes[0];
    for (size_t i = 0; i < n; ++i) {
        out[i * B] = p0[i];
        out[i * B + 1] = p1[i];
        if (B > 2) out[i * B + 2] = p2[i];
        if (B > 3) out[i * B + 3] = p3[i];
    }
}

}  // namespace

void set_direct_blocks(bool on) { g_direct_blocks.store(on); }

struct LineWriter::State {
    std::string path, name, label;  // the file, and its name in messages
    long lines = 0, cells = 0, bands = 0;
    size_t cell_bytes = 0, pixel = 0;  // a sample, all samples of a cell
    long block_lines = 1;
    std::mutex mutex;

    // Through the driver.
    Dataset ds;
    int sync_fd = -1;

    // Blocks written here.
    bool direct = false;
    int fd = -1;
    Layout L;
    long block_cells = 0, across = 0, down = 0;
    size_t block_bytes = 0;
    std::vector<unsigned char> fill;  // a cell never written: nodata or 0, every sample
    std::vector<char> row_done;
    // Block rows whose lines came in parts: their lines in file order, and
    // how many have come.
    struct Pending {
        std::vector<unsigned char> cells;
        long lines = 0;
    };
    std::map<long, Pending> pending;
    long failure = RVX_OK;
    std::string failure_text;
    // DEFLATE blocks (level > 0): placed one row after another from the
    // end of the header, where each went and its size.
    int level = 0, helpers = 1;
    std::mutex place_mutex;
    std::map<long, std::vector<std::vector<unsigned char>>> waiting;
    long next_row = 0;
    uint64_t end = 0;
    std::vector<uint64_t> placed_offsets, placed_sizes;

    ~State() {
        if (sync_fd >= 0) ::close(sync_fd);
        if (fd >= 0) ::close(fd);
        if (ds.h) {
            QuietErrors quiet;
            ScopedOption no_pam("GDAL_PAM_ENABLED", "NO");
            ds.close();
        }
    }

    long failed(long code, const std::string& detail) {
        return fail(code, name + ": writing the " + label + " file failed (" + detail + ")");
    }

    uint64_t block_offset(long k) const { return L.size + static_cast<uint64_t>(k) * block_bytes; }
    long lines_of_row(long r) const { return std::min(lines, (r + 1) * block_lines) - r * block_lines; }
    size_t row_bytes(long r) const {
        // A file in strips ends with a short strip; tiles are always whole.
        return L.tiled ? block_bytes * static_cast<size_t>(across)
                       : static_cast<size_t>(lines_of_row(r)) * static_cast<size_t>(cells) * pixel;
    }

    // Writes `n` cells from cell x of file line y of `src` (null: padding)
    // interleaved into `out`.
    void put_cells(unsigned char* out, const Source* src, long y, long x, long n) const {
        if (!src) {
            std::memset(out, 0, static_cast<size_t>(n) * pixel);
            return;
        }
        const size_t line = static_cast<size_t>(y - src->first) * src->line_bytes;
        bool packed = static_cast<size_t>(src->step) == pixel;
        for (long b = 1; b < bands && packed; ++b)
            packed = src->starts[b] == src->starts[0] + static_cast<size_t>(b) * cell_bytes;
        if (packed) {
            std::memcpy(out, src->starts[0] + line + static_cast<size_t>(x) * pixel, static_cast<size_t>(n) * pixel);
            return;
        }
        if (cell_bytes == 1 && src->step == 1 && bands >= 2 && bands <= 4) {
            const unsigned char* p[4] = {};
            for (long b = 0; b < bands; ++b) p[b] = src->starts[b] + line + static_cast<size_t>(x);
            const size_t count = static_cast<size_t>(n);
            if (rvprep::cpu::allows(rvprep::cpu::Width::avx2)) interleave_avx2(out, p, static_cast<int>(bands), count);
            else if (bands == 2) interleave<2>(out, p, count);
            else if (bands == 3) interleave<3>(out, p, count);
            else interleave<4>(out, p, count);
            return;
        }
        for (long b = 0; b < bands; ++b) {
            const unsigned char* s = src->starts[b] + line + static_cast<size_t>(x) * static_cast<size_t>(src->step);
            unsigned char* o = out + static_cast<size_t>(b) * cell_bytes;
            if (cell_bytes == 1)
                for (long i = 0; i < n; ++i) o[static_cast<size_t>(i) * pixel] = s[static_cast<size_t>(i * src->step)];
            else
                for (long i = 0; i < n; ++i)
                    std::memcpy(o + static_cast<size_t>(i) * pixel, s + static_cast<size_t>(i * src->step), cell_bytes);
        }
    }

    size_t block_size(long r) const { return L.tiled ? block_bytes : row_bytes(r); }

    // Block c of row r cut from `src` (null: padding only) into `out`.
    void encode_block(long r, long c, const Source* src, unsigned char* out) const {
        const long top = r * block_lines, rows = lines_of_row(r);
        if (!L.tiled) {
            const size_t line = static_cast<size_t>(cells) * pixel;
            for (long y = 0; y < rows; ++y) put_cells(out + static_cast<size_t>(y) * line, src, top + y, 0, cells);
            return;
        }
        const long x0 = c * block_cells, n = std::min(cells - x0, block_cells);
        const size_t tile_line = static_cast<size_t>(block_cells) * pixel;
        for (long y = 0; y < block_lines; ++y) {
            unsigned char* o = out + static_cast<size_t>(y) * tile_line;
            put_cells(o, y < rows ? src : nullptr, top + y, x0, n);
            if (n < block_cells) put_cells(o + static_cast<size_t>(n) * pixel, nullptr, 0, 0, block_cells - n);
        }
    }

    long write_at(const unsigned char* p, size_t bytes, uint64_t at) {
        for (size_t left = bytes; left > 0;) {
            const ssize_t n = ::pwrite(fd, p, left, static_cast<off_t>(at + (bytes - left)));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return failed(RVX_ERR_WRITE, write_failure_text(path, n < 0 ? errno : ENOSPC));
            left -= static_cast<size_t>(n);
            p += n;
        }
        return RVX_OK;
    }

    // Pages left dirty pile up until the system throttles the writer;
    // starting their write-back as soon as a row is in keeps the writing at
    // the disk's pace and leaves the final sync little to wait for.
    void start_write_back(uint64_t at, uint64_t bytes) const {
        ::sync_file_range(fd, static_cast<off_t>(at), static_cast<off_t>(bytes), SYNC_FILE_RANGE_WRITE);
    }

    // Makes block row r from `src` (null: padding only) and writes it.
    long write_row(long r, const Source* src) {
        if (level > 0) return write_compressed_row(r, src);
        thread_local std::vector<unsigned char> buf;
        // A few MiB of blocks (or one strip) at a time.
        const long per_write = std::max<long>(1, static_cast<long>(kWriteBytes / std::max<size_t>(1, block_size(r))));
        const uint64_t row_start = block_offset(r * across);
        for (long c0 = 0; c0 < across; c0 += per_write) {
            const long c1 = std::min(across, c0 + per_write);
            buf.resize(static_cast<size_t>(c1 - c0) * block_size(r));
            for (long c = c0; c < c1; ++c) encode_block(r, c, src, buf.data() + static_cast<size_t>(c - c0) * block_size(r));
            if (long code = write_at(buf.data(), buf.size(), row_start + static_cast<uint64_t>(c0) * block_size(r)))
                return code;
        }
        start_write_back(row_start, row_bytes(r));
        return RVX_OK;
    }

    // Compressed: the row's blocks are compressed on up to `helpers`
    // threads, then the row goes after the rows before it (rows that come
    // early wait), so that the blocks lie in block order whatever the
    // threads and the order of the lines: the file is the same every time.
    long write_compressed_row(long r, const Source* src) {
        std::vector<std::vector<unsigned char>> packed(static_cast<size_t>(across));
        std::atomic<bool> no_memory{false};
        // On the threads the strip driver keeps (with their compressors),
        // or the calling thread alone when none can help.
        auto compress = [&](const rvprep::strips::Strip& strip) {
            thread_local Compressor compressor;
            thread_local std::vector<unsigned char> raw, out;
            libdeflate_compressor* z = compressor.get(level);
            if (!z) {
                no_memory = true;
                return;
            }
            for (long c = strip.begin; c < strip.end && !no_memory; ++c) {
                raw.resize(block_size(r));
                encode_block(r, c, src, raw.data());
                // Into a buffer of the largest size, kept; the row keeps
                // only the compressed bytes.
                out.resize(libdeflate_zlib_compress_bound(z, raw.size()));
                const size_t n = libdeflate_zlib_compress(z, raw.data(), raw.size(), out.data(), out.size());
                packed[static_cast<size_t>(c)].assign(out.begin(), out.begin() + static_cast<long>(n));
            }
        };
        try {
            rvprep::strips::run_parallel(0, across, 1, static_cast<int>(std::min<long>(helpers, across)), compress,
                                         nullptr, false);
        } catch (const std::bad_alloc&) {
            no_memory = true;
        }
        if (no_memory) return failed(RVX_ERR_MEMORY, "not enough memory to compress its blocks");
        std::lock_guard<std::mutex> lock(place_mutex);
        waiting[r] = std::move(packed);
        while (!waiting.empty() && waiting.begin()->first == next_row) {
            const std::vector<std::vector<unsigned char>> row = std::move(waiting.begin()->second);
            waiting.erase(waiting.begin());
            const uint64_t start = end;
            for (long c = 0; c < across; ++c) {
                const std::vector<unsigned char>& b = row[static_cast<size_t>(c)];
                if (long code = write_at(b.data(), b.size(), end)) return code;
                const size_t k = static_cast<size_t>(next_row * across + c);
                placed_offsets[k] = end;
                placed_sizes[k] = b.size();
                end += b.size();
            }
            start_write_back(start, end - start);
            ++next_row;
        }
        return RVX_OK;
    }

    long write_direct(long first, long last, const Source& src) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (failure != RVX_OK) return fail(failure, failure_text);
        }
        const size_t line_cells_bytes = static_cast<size_t>(cells) * pixel;
        for (long r = first / block_lines; r * block_lines < last; ++r) {
            const long top = r * block_lines, bottom = top + lines_of_row(r);
            long code = RVX_OK;
            if (first <= top && last >= bottom) {
                code = write_row(r, &src);
            } else {
                // Part of a row: kept until its other lines come.
                Pending whole;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    Pending& p = pending[r];
                    if (p.cells.empty()) {
                        // Lines that never come hold the nodata value.
                        p.cells.resize(static_cast<size_t>(bottom - top) * line_cells_bytes);
                        for (size_t at = 0; at < p.cells.size(); at += pixel) std::memcpy(p.cells.data() + at, fill.data(), pixel);
                    }
                    const long a = std::max(first, top), b = std::min(last, bottom);
                    for (long y = a; y < b; ++y)
                        put_cells(p.cells.data() + static_cast<size_t>(y - top) * line_cells_bytes, &src, y, 0, cells);
                    p.lines += b - a;
                    if (p.lines < bottom - top) continue;
                    whole = std::move(p);
                    pending.erase(r);
                }
                std::vector<unsigned char*> starts(static_cast<size_t>(bands));
                for (long b = 0; b < bands; ++b) starts[static_cast<size_t>(b)] = whole.cells.data() + static_cast<size_t>(b) * cell_bytes;
                const Source kept{starts.data(), static_cast<long>(pixel), line_cells_bytes, top};
                code = write_row(r, &kept);
            }
            std::lock_guard<std::mutex> lock(mutex);
            if (code != RVX_OK) {
                if (failure == RVX_OK) failure = code, failure_text = rvGetLastErrorText();
                return code;
            }
            row_done[static_cast<size_t>(r)] = 1;
        }
        return RVX_OK;
    }

    // The block tables, in the types the driver gave them.
    long write_tables() {
        const auto holds = [](uint16_t t, uint64_t v) { return t == 16 || (t == 4 && v <= 0xffffffffu) || (t == 3 && v <= 0xffffu); };
        if (level > 0 && !holds(L.offsets_type, end))
            return failed(RVX_ERR_WRITE, "the compressed blocks go beyond what a classic TIFF addresses; ask for BIGTIFF=YES");
        const int ob = type_bytes(L.offsets_type), sb = type_bytes(L.sizes_type);
        std::vector<unsigned char> offsets(static_cast<size_t>(L.count) * static_cast<size_t>(ob)),
            sizes(static_cast<size_t>(L.count) * static_cast<size_t>(sb));
        auto put = [](unsigned char* p, uint64_t v, int bytes) {
            for (int i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
        };
        for (long k = 0; k < static_cast<long>(L.count); ++k) {
            const size_t i = static_cast<size_t>(k);
            const uint64_t at = level > 0 ? placed_offsets[i] : block_offset(k);
            const uint64_t bytes = level > 0 ? placed_sizes[i] : block_size(k / across);
            put(offsets.data() + i * static_cast<size_t>(ob), at, ob);
            put(sizes.data() + i * static_cast<size_t>(sb), bytes, sb);
        }
        for (const auto& [at, table] : {std::make_pair(L.offsets_at, &offsets), std::make_pair(L.sizes_at, &sizes)})
            if (::pwrite(fd, table->data(), table->size(), static_cast<off_t>(at)) != static_cast<ssize_t>(table->size()))
                return failed(RVX_ERR_WRITE, write_failure_text(path, errno));
        return RVX_OK;
    }
};

LineWriter::LineWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
LineWriter::~LineWriter() = default;

namespace {

// Whether the blocks of such a file can be written here: uncompressed or
// DEFLATE without a predictor, little-endian (the system's order), one
// sample per band and cell. -1 when not; else the DEFLATE level (0 for
// none; GDAL's ZLEVEL, 6 unless given).
int direct_level(const std::vector<std::string>& options) {
    if (!g_direct_blocks.load()) return -1;
    const std::string c = option(options, "COMPRESS"), sparse = option(options, "SPARSE_OK"),
                      order = option(options, "ENDIANNESS"), interleave = option(options, "INTERLEAVE"),
                      predictor = option(options, "PREDICTOR"), zlevel = option(options, "ZLEVEL");
    const bool little = order.empty() || order == "LITTLE" || (order == "NATIVE" && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
    if (!little || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__ || !(sparse.empty() || sparse == "TRUE" || sparse == "YES") ||
        !(interleave.empty() || interleave == "PIXEL"))
        return -1;
    if (c.empty() || c == "NONE") return 0;
    if (c != "DEFLATE" || !(predictor.empty() || predictor == "1")) return -1;
    if (zlevel.empty()) return 6;
    const int z = std::atoi(zlevel.c_str());
    return z >= 1 && z <= 12 ? z : -1;
}

}  // namespace

bool LineWriter::takes(const DriverInfo& info, rvx* like) {
    const bool byte_bands = like->reachable >= 3 && gdal_type_of(like->cellType) == GDT_Byte;
    return info.driver == "GTiff" && info.single_file &&
           (!byte_bands || (like->bandsInfo == 2 && like->reachable == 3));
}

long LineWriter::create(const std::string& file, const std::string& name, const DriverInfo& info, rvx* like,
                        long lines, std::unique_ptr<LineWriter>* out) {
    out->reset();
    QuietErrors quiet;
    auto s = std::make_unique<State>();
    s->path = file;
    s->name = name;
    s->label = info.label;
    s->lines = lines;
    s->cells = like->cells;
    s->bands = like->reachable;
    s->cell_bytes = static_cast<size_t>(rvCellTypeBytes(like->cellType));
    s->pixel = s->cell_bytes * static_cast<size_t>(s->bands);
    GDALDriverH driver = gdal_driver(info.driver);
    if (!driver) return fail(RVX_ERR_UNSUPPORTED, file + ": GDAL lacks the " + info.label + " driver");
    const std::vector<std::string> options = creation_options(info.driver, like);
    const GDALDataType type = gdal_type_of(like->cellType);
    const int level = direct_level(options);
    for (bool direct : {level >= 0, false}) {
        if (!direct && s->direct) break;  // the first attempt held
        CPLStringList create;
        for (const std::string& o : options) create.AddString(o.c_str());
        if (direct && option(options, "SPARSE_OK").empty()) create.AddString("SPARSE_OK=TRUE");
        ScopedOption no_pam("GDAL_PAM_ENABLED", "NO");
        ::unlink(file.c_str());
        CPLErrorReset();
        s->ds.h = GDALCreate(driver, file.c_str(), static_cast<int>(like->cells), static_cast<int>(lines),
                             static_cast<int>(like->reachable), type, create.List());
        if (!s->ds.h) return s->failed(RVX_ERR_WRITE, QuietErrors::text());
        describe_output(s->ds.h, like, info.keeps_metadata);
        if (QuietErrors::failed()) return s->failed(RVX_ERR_WRITE, QuietErrors::text());
        int bx = 1, by = 1;
        GDALGetBlockSize(GDALGetRasterBand(s->ds.h, 1), &bx, &by);
        s->block_lines = std::max(1, by);
        if (!direct) break;
        // Blocks never written hold the nodata value, as the driver pads.
        s->fill.assign(s->pixel, 0);
        for (long b = 0; b < s->bands; ++b) {
            int has = 0;
            double v = GDALGetRasterNoDataValue(GDALGetRasterBand(s->ds.h, static_cast<int>(b + 1)), &has);
            if (has) GDALCopyWords(&v, GDT_Float64, 0, s->fill.data() + static_cast<size_t>(b) * s->cell_bytes, type, 0, 1);
        }
        if (!s->ds.close()) return s->failed(RVX_ERR_WRITE, QuietErrors::text());
        Layout& L = s->L;
        const bool fits = read_layout(file, &L) && L.empty && L.compression == (level > 0 ? 8u : 1u) && L.predictor == 1 && L.width == static_cast<uint64_t>(s->cells) &&
                          L.height == static_cast<uint64_t>(lines) && L.samples == static_cast<uint64_t>(s->bands) &&
                          L.bits == 8 * s->cell_bytes && (L.planar == 1 || s->bands == 1) && L.block_cells > 0 &&
                          L.block_lines > 0;
        if (fits) {
            s->block_cells = static_cast<long>(L.block_cells);
            s->block_lines = static_cast<long>(L.block_lines);
            s->across = L.tiled ? (s->cells + s->block_cells - 1) / s->block_cells : 1;
            s->down = (lines + s->block_lines - 1) / s->block_lines;
            s->block_bytes = static_cast<size_t>(L.tiled ? s->block_cells : s->cells) *
                             static_cast<size_t>(s->block_lines) * s->pixel;
            const uint64_t end = L.size + static_cast<uint64_t>(s->down) * static_cast<uint64_t>(s->across) * s->block_bytes;
            const auto holds = [](uint16_t t, uint64_t v) { return t == 16 || (t == 4 && v <= 0xffffffffu) || (t == 3 && v <= 0xffffu); };
            // Compressed blocks may come out a little larger than they went in.
            const uint64_t bound = level > 0 ? s->block_bytes + s->block_bytes / 64 + 1024 : s->block_bytes;
            const uint64_t last = level > 0 ? L.size + static_cast<uint64_t>(s->down) * static_cast<uint64_t>(s->across) * bound : end;
            if (L.count == static_cast<uint64_t>(s->across * s->down) && holds(L.offsets_type, last) &&
                holds(L.sizes_type, bound)) {
                s->level = level;
                s->helpers = std::max(1, rvprep::threads());
                s->end = L.size;
                if (level > 0) {
                    s->placed_offsets.assign(static_cast<size_t>(L.count), 0);
                    s->placed_sizes.assign(static_cast<size_t>(L.count), 0);
                }
                s->fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
                if (s->fd < 0) return s->failed(RVX_ERR_WRITE, write_failure_text(file, errno));
                s->direct = true;
                s->row_done.assign(static_cast<size_t>(s->down), 0);
            }
        }
    }
    if (!s->direct) s->sync_fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    out->reset(new LineWriter(std::move(s)));
    return RVX_OK;
}

long LineWriter::block_lines() const { return state_->block_lines; }
bool LineWriter::blocks_here() const { return state_->direct; }
bool LineWriter::concurrent() const { return state_->direct && state_->level == 0; }

long LineWriter::write(long first, long last, unsigned char* const* band_starts, long cell_step, size_t line_bytes) {
    State& s = *state_;
    if (first >= last || s.cells == 0) return RVX_OK;
    if (s.direct) return s.write_direct(first, last, Source{band_starts, cell_step, line_bytes, first});
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.ds.h) return s.failed(RVX_ERR_WRITE, "the file is no longer being written");
    QuietErrors quiet;
    const GDALDataType t = GDALGetRasterDataType(GDALGetRasterBand(s.ds.h, 1));
    const long bands = s.bands;
    bool even = true;
    for (long b = 2; b < bands; ++b) even = even && band_starts[b] - band_starts[b - 1] == band_starts[1] - band_starts[0];
    CPLErr e = CE_None;
    if (even && bands > 1) {
        e = GDALDatasetRasterIO(s.ds.h, GF_Write, 0, static_cast<int>(first), static_cast<int>(s.cells),
                                static_cast<int>(last - first), band_starts[0], static_cast<int>(s.cells),
                                static_cast<int>(last - first), t, static_cast<int>(bands), nullptr,
                                static_cast<int>(cell_step), static_cast<GSpacing>(line_bytes),
                                static_cast<GSpacing>(band_starts[1] - band_starts[0]));
    } else {
        for (long b = 0; b < bands && e == CE_None; ++b)
            e = GDALRasterIO(GDALGetRasterBand(s.ds.h, static_cast<int>(b + 1)), GF_Write, 0, static_cast<int>(first),
                             static_cast<int>(s.cells), static_cast<int>(last - first), band_starts[b],
                             static_cast<int>(s.cells), static_cast<int>(last - first), t,
                             static_cast<int>(cell_step), static_cast<GSpacing>(line_bytes));
    }
    // A finished row of blocks goes to the file now (compressed on the
    // driver's threads), so the cache holds one row at most; its
    // write-back starts meanwhile.
    if (e == CE_None && (last % s.block_lines == 0 || last == s.lines)) {
        GDALFlushCache(s.ds.h);
        if (s.sync_fd >= 0) ::sync_file_range(s.sync_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    if (e != CE_None || QuietErrors::failed()) {
        const std::string why = QuietErrors::text();
        ScopedOption no_pam("GDAL_PAM_ENABLED", "NO");
        s.ds.close();
        return s.failed(RVX_ERR_WRITE, why);
    }
    return RVX_OK;
}

long LineWriter::close() {
    State& s = *state_;
    if (!s.direct) {
        QuietErrors quiet;
        if (!s.ds.h) return s.failed(RVX_ERR_WRITE, "the file is no longer being written");
        ScopedOption no_pam("GDAL_PAM_ENABLED", "NO");
        if (!s.ds.close()) return s.failed(RVX_ERR_WRITE, QuietErrors::text());
        return RVX_OK;
    }
    if (s.fd < 0) return s.failed(RVX_ERR_WRITE, "the file is no longer being written");
    if (s.failure != RVX_OK) return fail(s.failure, s.failure_text);
    for (auto& [r, p] : s.pending) {
        std::vector<unsigned char*> starts(static_cast<size_t>(s.bands));
        for (long b = 0; b < s.bands; ++b) starts[static_cast<size_t>(b)] = p.cells.data() + static_cast<size_t>(b) * s.cell_bytes;
        const Source kept{starts.data(), static_cast<long>(s.pixel), static_cast<size_t>(s.cells) * s.pixel, r * s.block_lines};
        if (long code = s.write_row(r, &kept)) return code;
        s.row_done[static_cast<size_t>(r)] = 1;
    }
    s.pending.clear();
    // Rows no line reached hold the nodata value, as the driver fills
    // blocks never written.
    std::vector<unsigned char> blank;
    std::vector<unsigned char*> blank_starts(static_cast<size_t>(s.bands));
    const size_t line_cells_bytes = static_cast<size_t>(s.cells) * s.pixel;
    for (long r = 0; r < s.down; ++r) {
        if (s.row_done[static_cast<size_t>(r)]) continue;
        if (blank.empty()) {
            blank.resize(line_cells_bytes);  // every line of such a row
            for (size_t at = 0; at < blank.size(); at += s.pixel) std::memcpy(blank.data() + at, s.fill.data(), s.pixel);
            for (long b = 0; b < s.bands; ++b) blank_starts[static_cast<size_t>(b)] = blank.data() + static_cast<size_t>(b) * s.cell_bytes;
        }
        const Source none{blank_starts.data(), static_cast<long>(s.pixel), 0, r * s.block_lines};
        if (long code = s.write_row(r, &none)) return code;
    }
    if (long code = s.write_tables()) return code;
    const int fd = s.fd;
    s.fd = -1;
    if (::close(fd) != 0) return s.failed(RVX_ERR_WRITE, write_failure_text(s.path, errno));
    return RVX_OK;
}

}  // namespace rvprep::store::gdal
