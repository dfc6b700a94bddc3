// Opening, checking and describing images for the hosts.
#include "images.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <sstream>

#include "context.h"
#include "file_options.h"
#include "registry.h"

namespace rvprep::host {

Shape shape(rvx* img) {
    Shape s;
    rvGetLines(img, &s.lines);
    rvGetLineCells(img, &s.cells);
    rvGetBands(img, &s.bands);
    rvGetBandsInfo(img, &s.bands_info);
    rvGetCellType(img, &s.cell_type);
    // Cell type 2 holds three components per cell, so bands 0 to 2 can be read whatever the band
    // count says. Band checks and loops use `reachable`; messages to the user may still give
    // `bands`.
    s.reachable = s.cell_type == 2 ? 3 : s.bands;
    return s;
}

const std::vector<std::pair<std::string, long>>& kinds() {
    static const std::vector<std::pair<std::string, long>> k = {
        {"binary", RVX_BANDS_BINARY},
        {"multi", RVX_BANDS_MULTI},
        {"rgb", RVX_BANDS_RGB},
        {"lut", RVX_BANDS_LUT},
        {"gray", 5},
    };
    return k;
}

// Also names code 3, which has no entry in kinds(): such an image can be described, but the kind
// cannot be asked for.
const char* kind_name(long bandsInfo) {
    switch (bandsInfo) {
        case 0:
            return "binary";
        case 1:
            return "multi";
        case 2:
            return "rgb";
        case 3:
            return "code 3";
        case 4:
            return "lut";
        case 5:
            return "gray";
        default:
            return "unknown";
    }
}

const char* cell_type_name(long cellType) {
    switch (cellType) {
        case 0:
            return "uint8";
        case 1:
            return "int16";
        case 2:
            return "rgb24";
        case 3:
            return "uint16";
        case 4:
            return "int32";
        case 5:
            return "float32";
        case 6:
            return "float64";
        default:
            return "unknown";
    }
}

Image open_input(Context& ctx, const std::string& operation, const std::string& path,
                 const std::optional<std::string>& kind) {
    rvx* raw = nullptr;
    if (rvOpenRvxFileForReadWrite(path.c_str(), &raw) != RVX_OK) {
        ctx.status(operation, std::string("cannot open ") + path + ": " + rvGetLastErrorText());
        return nullptr;
    }
    // From here the image is owned, so a refusal in prepare_input closes it on return.
    Image img(raw, rvprep::store::Closer{true});  // an input: never written back
    if (!prepare_input(ctx, operation, path, img.get(), kind)) return nullptr;
    return img;
}

// The order matters: the nodata settings come first, then the kind, then the cells are normalised
// according to the final kind, and the change flag is cleared last because the earlier steps may
// set it.
bool prepare_input(Context& ctx, const std::string& operation, const std::string& path, rvx* img,
                   const std::optional<std::string>& kind) {
    apply_input_settings(img);
    if (kind) {
        long code = -1;
        for (const auto& [name, c] : kinds())
            if (name == *kind) code = c;
        const Shape s = shape(img);
        if (code == RVX_BANDS_LUT && s.reachable != 1) {
            ctx.status(operation, path + " has " + std::to_string(s.bands) + " bands; --kind lut needs one band");
            return false;
        }
        if (code == RVX_BANDS_RGB && s.reachable < 3) {
            ctx.status(operation, path + " has " + std::to_string(s.bands) + " band(s); --kind rgb needs three");
            return false;
        }
        // Must be read before the kind is set. Afterwards the image would report a table either
        // way, and a file's own colours would be overwritten by the gray ramp.
        const bool had_table = s.bands_info == RVX_BANDS_LUT;
        rvSetBandsInfoOfRvx(img, code);
        if (code == RVX_BANDS_LUT && !had_table) {
            unsigned char *r, *g, *b;
            long n = 0;
            rvGetColorLut(img, &r, &g, &b);
            rvComputeColorLutNums(s.cell_type, code, &n);
            // A band without a table gets a gray ramp. With 256 entries the index is the gray
            // level; a larger table uses the high byte, so with 65536 entries index 4660 becomes
            // gray 18.
            for (long i = 0; i < n; ++i) r[i] = g[i] = b[i] = static_cast<unsigned char>(n > 256 ? i >> 8 : i);
        }
    }
    // A band read as binary holds 0 and 255 only, whatever the file stored
    // for set cells (1, 255, any nonzero value), so that every output of it
    // holds 0 and 255 only as well.
    if (shape(img).bands_info == RVX_BANDS_BINARY) normalise_binary(img);
    _rvSetChangeFlag(img, 0);
    return true;
}

// A negative `band` means all reachable bands. A band beyond the last makes the loop run zero
// times, so nothing is changed and no error is raised.
void normalise_binary(rvx* img, long band, bool invert) {
    const Shape s = shape(img);
    const double set = invert ? 0.0 : 255.0, clear = invert ? 255.0 : 0.0;
    const long lines = rvprep::lines_to_walk(s.lines, s.cells);
    for (long b = band < 0 ? 0 : band; b < (band < 0 ? s.reachable : std::min(band + 1, s.reachable)); ++b) {
        if (s.cell_type == 0) {
            // Each row on its own: in strips. A row that is already 0 and
            // 255 (as every row a binary kernel wrote) is only read: the
            // pages of a big image in a scratch file stay clean, and are
            // not written to the disk once more.
            const unsigned char on = static_cast<unsigned char>(set), off = static_cast<unsigned char>(clear);
            rvprep::for_each_line_in_strips_quietly(0, lines, [&](long y) {
                unsigned char* row = rvprep::store::row(img, b, y);
                long x = 0;
                while (x < s.cells && (row[x] ? on : off) == row[x]) ++x;
                // Writing starts at the first cell that differs. For the row 0, 255, 1, 0 the scan
                // stops at the third cell, and only the last two are written.
                for (; x < s.cells; ++x) row[x] = row[x] ? on : off;
            });
            continue;
        }
        for (long y = 0; y < lines; ++y)
            for (long x = 0; x < s.cells; ++x) {
                // Truncated toward zero, as the binary kernels read cells.
                const double v = rvGetCell(img, 0, b, y, x);
                // The fraction is dropped, so 0.7 and -0.5 both count as clear. NaN also becomes
                // clear: it is the one value not equal to itself, and it has to be replaced first
                // because converting it to an integer is undefined.
                rvSetCell(img, 0, b, y, x, static_cast<long long>(v == v ? v : 0) != 0 ? set : clear);
            }
    }
}

// Makes an image without a file, of the size of `src`, and lets the kernel fill it. Null means
// that either the creation or the kernel failed; only the first is reported here, so a kernel must
// report its own failure.
Image kernel_image(Context& ctx, const std::string& operation, rvx* src, long cellType, long bands, long bandsInfo,
                   const std::function<int(rvx* out)>& kernel, const rvprep::GeorefCopy& how) {
    const Shape s = shape(src);
    rvx* raw = nullptr;
    if (rvCreateNewRvxFileForReadWrite(nullptr, &raw, cellType, s.lines, s.cells, bands, bandsInfo) != RVX_OK) {
        ctx.status(operation, std::string("cannot make the image in memory: ") + rvGetLastErrorText());
        return nullptr;
    }
    Image out(raw, rvprep::store::Closer{true});
    if (!kernel(raw)) return nullptr;
    // Losing the control points is only a warning: the computed cells are still good, and the
    // image is returned.
    if (!_rvCopyControlPoints(src, raw)) ctx.status(operation, "warning: the control points could not be copied");
    rvprep::copy_georeference(src, raw, how);
    return out;
}

int write_image(Context& ctx, const std::string& operation, rvx* img, const std::string& path) {
    const Shape s = shape(img);
    // The copy runs as a kernel, so writing an image shares the creation, georeference and closing
    // steps, and their messages, with every other job.
    return run_kernel_job(ctx, operation, img, path, s.cell_type, s.bands, s.bands_info,
                          [img](rvx* out) { return copy_cells(img, out); });
}

// An empty string means the band exists; otherwise the text is ready to show. It counts reachable
// bands, so an image of cell type 2 is said to have bands 0 to 2.
std::string missing_band(rvx* img, long band) {
    const long reachable = shape(img).reachable;
    if (band >= 0 && band < reachable) return "";
    return "band " + std::to_string(band) + " does not exist (the image has " + std::to_string(reachable) +
           (reachable == 1 ? " band, band 0" : " bands, 0 to " + std::to_string(reachable - 1)) + ")";
}

namespace {

std::string replace_all(std::string text, const std::string& key, const std::string& value) {
    // The search goes on behind the inserted text. A value that itself contains the key, such as a
    // path with "{input}" in it, would otherwise be replaced forever.
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

}  // namespace

bool check_input(Context& ctx, const Operation& op, const Call& call, rvx* img) {
    const long code = shape(img).bands_info;
    // Each kind is one bit of the mask, so code 4 tests the value 16. The range is tested first
    // because shifting by a negative or too large amount is undefined.
    if (code < 0 || code > 31 || !(op.accepts.kinds & (1u << code))) {
        const long bands = shape(img).bands;
        std::string refusal = op.accepts.refusal;
        refusal = replace_all(refusal, "{input}", call.text("input"));
        refusal = replace_all(refusal, "{kind}", kind_name(code));
        refusal = replace_all(refusal, "{bands}", std::to_string(bands) + (bands == 1 ? " band" : " bands"));
        refusal = replace_all(refusal, "{operation}", op.name);
        ctx.status(op.name, refusal);
        return false;
    }
    for (const Arg& a : op.args) {
        // Arguments the call does not give are skipped, so a band taken from a default is not
        // checked here.
        if (!a.input_band || !call.has(a.name)) continue;
        std::vector<double> bands = a.type == ArgType::numbers ? call.numbers(a.name)
                                                               : std::vector<double>{double(call.integer(a.name))};
        for (double b : bands) {
            // -1 stands for "no band" where the argument allows it.
            if (b == -1 && a.min && *a.min <= -1) continue;
            const std::string refusal = missing_band(img, static_cast<long>(b));
            if (!refusal.empty()) {
                ctx.status(op.name, refusal);
                return false;
            }
        }
    }
    return true;
}

Image open_checked(Context& ctx, const Operation& op, const Call& call) {
    Image img = open_input(ctx, op.name, call.text("input"), call.optional_text("kind"));
    // The null test comes first, as check_input reads the image at once; open_input has already
    // reported why there is none.
    if (!img || !check_input(ctx, op, call, img.get())) return nullptr;
    return img;
}

// Checks the path before any output is created, so a bad name costs no computing. `src` may be
// null, and then the note about control points is left out.
bool check_output(Context& ctx, const std::string& operation, const std::string& path, rvx* src) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder: "maps.d/out" has no extension, while
    // "maps.d/out.TIF" gives "tif" after the lowering below.
    std::string ext =
        dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "" : path.substr(dot + 1);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes outside ASCII can be where char is signed.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool named_driver = !rvprep::store::default_write_options().driver.empty();
    if (!named_driver && (ext == "jpg" || ext == "jpeg")) {
        ctx.status(operation, path + ": JPEG files are read only; write .tif, .png or .rvx (or name a driver with --of)");
        return false;
    }
    if (rvCheckWritableFile(path.c_str()) != RVX_OK) {
        ctx.status(operation, named_driver ? std::string(rvGetLastErrorText())
                                           : path + ": unknown output type; write .tif, .png or .rvx, or name a GDAL "
                                                    "driver with --of");
        return false;
    }
    // A bare name is looked for in the current folder. For "/out.tif" the slash itself is kept,
    // since cutting before it would leave an empty folder name.
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        ctx.status(operation, path + ": the folder " + dir + " does not exist");
        return false;
    }
    long points = 0;
    // This is a note and not a refusal; the check still succeeds.
    if (src && ext == "png" && rvGetGCPNumsOfRVX(src, &points) == RVX_OK && points > 0)
        ctx.status(operation, "note: PNG keeps no control points; the input's " + std::to_string(points) +
                                  " are left out (write .tif or .rvx to keep them)");
    return true;
}

std::string describe(rvx* img) { return describe(shape(img)); }

std::string describe(const Shape& s) {
    std::ostringstream out;
    out << s.cells << " x " << s.lines << " cells, " << s.bands << (s.bands == 1 ? " band" : " bands") << ", "
        << kind_name(s.bands_info);
    return out.str();
}

int run_kernel_job(Context& ctx, const std::string& operation, rvx* src, const std::string& path, long cellType,
                   long bands, long bandsInfo, const std::function<int(rvx* out)>& kernel) {
    const Shape s = shape(src);
    rvx* raw = nullptr;
    if (rvCreateNewRvxFileForReadWrite(path.c_str(), &raw, cellType, s.lines, s.cells, bands, bandsInfo) != RVX_OK) {
        ctx.status(operation, std::string("cannot create ") + path + ": " + rvGetLastErrorText());
        return 0;
    }
    // Discarded unless the kernel and the control points are done.
    Image out(raw, rvprep::store::Closer{true});
    // A kernel that returns 0 ends the job without a message here, and `out` then discards the new
    // file.
    const int result = kernel(raw);
    if (!result) return 0;
    if (!_rvCopyControlPoints(src, raw)) ctx.status(operation, "warning: the control points could not be copied");
    rvprep::copy_georeference(src, raw);
    // Ownership passes to the closing call, so `out` must let go or the image would be closed
    // twice. The result is tested because a write may fail only at this point.
    if (rvCloseNewRvxFileForReadWrite(out.release()) != RVX_OK) {
        ctx.status(operation, std::string("cannot write ") + path + ": " + rvGetLastErrorText());
        return 0;
    }
    // The kernel's own value is handed on, so a caller can use results other than 1.
    return result;
}

// Copies raw rows, so `out` must already have the size, cell type and bands of `src`; nothing is
// converted or checked here.
int copy_cells(rvx* src, rvx* out) {
    const Shape s = shape(src);
    // Cell type 2 keeps its three components side by side in one buffer,
    // so its line is copied once from band 0.
    const size_t bytes =
        static_cast<size_t>(s.cells) * static_cast<size_t>(s.cell_type == 2 ? 3 : rvCellTypeBytes(s.cell_type));
    // With 100 cells of type 2, one line is 300 bytes and holds all the components, so a single
    // plane covers the image.
    const long planes = s.cell_type == 2 ? 1 : s.reachable;
    // Lines without cells have no row to copy (and may be 2^31 of them).
    const long lines = rvprep::lines_to_walk(s.lines, s.cells);
    for (long b = 0; b < planes; ++b)
        rvprep::for_each_line_in_strips_quietly(0, lines, [&](long y) {
            std::memcpy(rvprep::store::row(out, b, y), rvprep::store::row(src, b, y), bytes);
        });
    rvCopyColorLutOfRvx(out, src);
    return 1;
}

// A steady clock does not jump when the system time is set. Its value has no meaning as a time of
// day; only differences, as in seconds_since, are useful.
double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string seconds_since(double t0) { return format("%.2f s", now_seconds() - t0); }

}  // namespace rvprep::host
