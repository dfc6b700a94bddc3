// Opening, checking and describing images for the command.
#include "images.h"

#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <cstdlib>
#include <sstream>

#include "host.h"
#include "raster/job.h"

namespace cli {

// Carries an image from its file name to a written result: inputs are opened with an optional kind
// override, output names are checked before work starts, and a kernel is run into a newly created
// file. Failures are reported through status lines and come back as null, false or 0, so callers
// need only stop. The copying function has the result a kernel must give, nonzero for success, and
// can serve as one.
const std::vector<std::pair<std::string, long>>& kinds() {
    static const std::vector<std::pair<std::string, long>> k = {
        {"binary", RVX_BANDS_BINARY}, {"multi", RVX_BANDS_MULTI}, {"rgb", RVX_BANDS_RGB},
        {"lut", RVX_BANDS_LUT},       {"gray", 5},
    };
    return k;
}

const char* kind_name(long bandsInfo) {
    switch (bandsInfo) {
        case 0: return "binary";
        case 1: return "multi";
        case 2: return "rgb";
        case 3: return "code 3";
        case 4: return "lut";
        case 5: return "gray";
        default: return "unknown";
    }
}

const char* cell_type_name(long cellType) {
    switch (cellType) {
        case 0: return "uint8";
        case 1: return "int16";
        case 2: return "rgb24";
        case 3: return "uint16";
        case 4: return "int32";
        case 5: return "float32";
        case 6: return "float64";
        default: return "unknown";
    }
}

Image open_input(const std::string& command, const std::string& path, const std::optional<std::string>& kind) {
    rvx* raw = nullptr;
    if (rvOpenRvxFileForReadWrite(path.c_str(), &raw) != RVX_OK) {
        status(command, std::string("cannot open ") + path + ": " + rvGetLastErrorText());
        return nullptr;
    }
    // From here the image is owned, so the early returns below close it too.
    Image img(raw, rvprep::store::Closer{true});  // an input: never written back
    if (kind) {
        long code = -1;
        for (const auto& [name, c] : kinds())
            if (name == *kind) code = c;
        if (code == RVX_BANDS_LUT && img->reachable != 1) {
            status(command, path + " has " + std::to_string(img->bands) + " bands; --kind lut needs one band");
            return nullptr;
        }
        if (code == RVX_BANDS_RGB && img->reachable < 3) {
            status(command, path + " has " + std::to_string(img->bands) + " band(s); --kind rgb needs three");
            return nullptr;
        }
        // Read before the override changes the kind; otherwise a file's own colour table would
        // look missing or a missing one present.
        const bool had_table = img->bandsInfo == RVX_BANDS_LUT;
        rvSetBandsInfoOfRvx(img.get(), code);
        if (code == RVX_BANDS_LUT && !had_table) {
            unsigned char *r, *g, *b;
            long n = 0;
            rvGetColorLut(img.get(), &r, &g, &b);
            rvComputeColorLutNums(img->cellType, code, &n);
            // Up to 256 entries the gray equals the index; a larger table uses the index's high
            // byte, so in one of 65536 entries index 4660 gets gray 18.
            for (long i = 0; i < n; ++i) r[i] = g[i] = b[i] = static_cast<unsigned char>(n > 256 ? i >> 8 : i);
        }
        // Neither the override nor the ramp is to count as a change to the input.
        _rvSetChangeFlag(img.get(), 0);
    }
    return img;
}

bool check_output(const std::string& command, const std::string& path, rvx* src) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder: "maps.v2/sheet" has no extension and is
    // refused below, while "maps.v2/sheet.TIF" gives "tif" after lowering.
    std::string ext = dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "" : path.substr(dot + 1);
    // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values,
    // which it does not accept.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "jpg" || ext == "jpeg") {
        status(command, path + ": JPEG files are read only; write .tif, .png or .rvx");
        return false;
    }
    if (ext != "rvx" && ext != "tif" && ext != "tiff" && ext != "png") {
        status(command, path + ": unknown output type; write .tif, .png or .rvx");
        return false;
    }
    // "map.tif" is checked against ".", "out/map.tif" against "out", and "/map.tif" against "/",
    // where a plain cut at the slash would leave an empty name.
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        status(command, path + ": the folder " + dir + " does not exist");
        return false;
    }
    long points = 0;
    // Losing control points is only worth a note: the name is still accepted.
    if (src && ext == "png" && rvGetGCPNumsOfRVX(src, &points) == RVX_OK && points > 0)
        status(command, "note: PNG keeps no control points; the input's " + std::to_string(points) +
                            " are left out (write .tif or .rvx to keep them)");
    return true;
}

std::string describe(rvx* img) {
    std::ostringstream s;
    s << img->cells << " x " << img->lines << " cells, " << img->bands << (img->bands == 1 ? " band" : " bands")
      << ", " << kind_name(img->bandsInfo);
    return s.str();
}

int run_kernel_job(const std::string& command, rvx* src, const std::string& path, long cellType, long bands,
                   long bandsInfo, const std::function<int(rvx* out)>& kernel) {
    rvx* out = nullptr;
    if (rvCreateNewRvxFileForReadWrite(path.c_str(), &out, cellType, src->lines, src->cells, bands, bandsInfo) !=
        RVX_OK) {
        status(command, std::string("cannot create ") + path + ": " + rvGetLastErrorText());
        return 0;
    }
    const int result = kernel(out);
    if (!result) {
        // The flag must be cleared before the close, so that the partly filled image is not kept
        // as a result.
        _rvSetChangeFlag(out, 0);
        rvCloseNewRvxFileForReadWrite(out);
        return 0;
    }
    // Control points and georeference must go in before the close, which ends the use of out.
    // Missing control points only warn; the cells are still worth keeping.
    if (!_rvCopyControlPoints(src, out)) status(command, "warning: the control points could not be copied");
    rvprep::copy_georeference(src, out);
    // The close can still fail to write, so a kernel's success counts only after it.
    if (rvCloseNewRvxFileForReadWrite(out) != RVX_OK) {
        status(command, std::string("cannot write ") + path + ": " + rvGetLastErrorText());
        return 0;
    }
    return result;
}

int copy_cells(rvx* s, rvx* out) {
    // Bytes in one line of one plane: 1000 cells with stride 3 take 3000. The output must have the
    // same cell type and size, since this count is used for both sides.
    const size_t bytes = static_cast<size_t>(s->cells) * static_cast<size_t>(s->stride);
    // Cell type 2 keeps its three components side by side in one buffer
    // (stride 3), so its line is copied once from band 0.
    const long planes = s->cellType == 2 ? 1 : s->reachable;
    for (long b = 0; b < planes; ++b)
        for (long y = 0; y < s->lines; ++y)
            std::memcpy(rvprep::store::row(out, b, y), rvprep::store::row(s, b, y), bytes);
    rvCopyColorLutOfRvx(out, s);
    return 1;
}

// Use the list only when true is returned: for "1,x" the 1 is already stored when x fails. An item
// must be a number to its last character, so "2 " and the gap in "1,,2" are refused, while strtod
// skips the space in "1, 2". Empty text gives false.
bool parse_list(const std::string& text, std::vector<double>& out) {
    out.clear();
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        char* end = nullptr;
        const double v = std::strtod(item.c_str(), &end);
        if (item.empty() || *end) return false;
        out.push_back(v);
    }
    return !out.empty();
}

}  // namespace cli
