// info, convert and colour: describing an image, copying it into another
// format, and converting one colour into the colour spaces.
#include <nlohmann/json.hpp>

#include "context.h"
#include "file_options.h"
#include "images.h"
#include "operations.h"
#include "streaming.h"
#include "spaces.h"

namespace rvprep::host {

namespace {

// GDAL's names of the colour interpretations, by their numbers.
const char* interp_name(long v) {
    // A name's position is its number: 3 gives Red and 16, the last, gives YCbCr_Cr. A name
    // inserted in the middle would shift all those after it.
    static const char* const names[] = {"Undefined", "Gray", "Palette", "Red", "Green", "Blue", "Alpha",
                                        "Hue", "Saturation", "Lightness", "Cyan", "Magenta", "Yellow", "Black",
                                        "YCbCr_Y", "YCbCr_Cb", "YCbCr_Cr"};
    // The bound follows the array's own size, so a negative number, or 17 and up, reads as
    // "Undefined" instead of past the end.
    return v >= 0 && v < static_cast<long>(sizeof names / sizeof *names) ? names[v] : "Undefined";
}

// The name a WKT gives its system: the first quoted text.
std::string crs_name(const std::string& wkt) {
    const size_t a = wkt.find('"');
    // A missing opening quote is passed on as npos, so the one test below covers both failures.
    // For GEOGCS["WGS 84",... a is 7 and b is 14, and the 6 characters from position 8 are the
    // name.
    const size_t b = a == std::string::npos ? a : wkt.find('"', a + 1);
    return b == std::string::npos ? std::string() : wkt.substr(a + 1, b - a - 1);
}

// Everything info says of one file, read without its cells.
bool describe_file(Context& ctx, const std::string& input, const std::optional<std::string>& kind, nlohmann::json& j) {
    rvprep::store::FileDescription d;
    if (rvDescribeImageFile(input.c_str(), &d) != RVX_OK) {
        ctx.status("info", "cannot open " + input + ": " + rvGetLastErrorText());
        return false;
    }
    // Cell type 2 counts as three bands whatever d.bands holds; band_list below then gives each of
    // them the name of type 0.
    const long reachable = d.cell_type == 2 ? 3 : d.bands;
    if (kind) {
        // The requested kind replaces the file's own code only after it fits the bands. Refusals
        // return before j gets its first key, so a failed call leaves it as it came.
        for (const auto& [name, code] : kinds())
            if (name == *kind) {
                if (code == RVX_BANDS_LUT && reachable != 1) {
                    ctx.status("info", input + " has " + std::to_string(d.bands) + " bands; --kind lut needs one band");
                    return false;
                }
                // Three is a minimum here, so a four-band file passes as rgb, whereas lut above
                // takes exactly one band.
                if (code == RVX_BANDS_RGB && reachable < 3) {
                    ctx.status("info", input + " has " + std::to_string(d.bands) + " band(s); --kind rgb needs three");
                    return false;
                }
                d.bands_info = code;
            }
    }
    const rvprep::store::Georeference& g = d.georeference;
    const InputSettings& in = input_settings();
    long store_entries = 0;
    // Must follow the --kind override, since the table size depends on bands_info as well as the
    // cell type. An image without a table is expected to leave the count at 0.
    rvComputeColorLutNums(d.cell_type, d.bands_info, &store_entries);
    j["file"] = input;
    j["driver"] = d.layout.driver;
    j["cells_per_line"] = d.cells;
    j["lines"] = d.lines;
    j["bands"] = d.bands;
    j["cell_type"] = d.cell_type;
    j["cell_type_name"] = cell_type_name(d.cell_type);
    j["bands_info"] = d.bands_info;
    j["kind"] = kind_name(d.bands_info);
    // The entries the file really has; the store's table holds more.
    j["colour_table_entries"] = store_entries ? (g.table_file_entries ? g.table_file_entries : store_entries) : 0;
    j["band_list"] = nlohmann::json::array();
    for (long b = 0; b < reachable; ++b) {
        // The georeference may describe fewer bands than are reachable; the rest get a
        // default-made entry instead of a read past the vector's end.
        const rvprep::store::BandGeoreference bg =
            static_cast<size_t>(b) < g.bands.size() ? g.bands[static_cast<size_t>(b)] : rvprep::store::BandGeoreference{};
        nlohmann::json band = {{"band", b},
                               {"type", cell_type_name(d.cell_type == 2 ? 0 : d.cell_type)},
                               {"description", bg.description},
                               {"colour_interpretation", interp_name(bg.colour_interp)}};
        // A nodata value from the settings wins even when ignore_nodata is set, as that flag only
        // hides the file's own value. With neither, the key is still written as null, because
        // info_text tests it.
        if (in.nodata) band["nodata"] = *in.nodata;
        else if (bg.has_nodata && !in.ignore_nodata) band["nodata"] = bg.nodata;
        else band["nodata"] = nullptr;
        j["band_list"].push_back(band);
    }
    // Optional parts are written as null first so that the key exists in any case: info_text reads
    // a const object, where operator[] on a missing key is undefined.
    j["crs"] = nullptr;
    // Either a WKT or an EPSG number is enough for an entry. A number of 0 counts as none and
    // becomes null; a number without WKT leaves the name empty.
    if (!g.crs_wkt.empty() || g.epsg)
        j["crs"] = {{"name", crs_name(g.crs_wkt)}, {"epsg", g.epsg ? nlohmann::json(g.epsg) : nlohmann::json()}, {"wkt", g.crs_wkt}};
    j["geotransform"] = nullptr;
    if (g.has_geotransform) {
        const double* t = g.geotransform;
        j["geotransform"] = std::vector<double>(t, t + 6);
        // Maps a pixel and line position to coordinates. With t = {100, 2, 0, 500, 0, -2} and 10
        // cells by 20 lines, the lower right is (100 + 10*2, 500 - 20*2) = (120, 460) and the
        // centre is (110, 480).
        auto at = [&](double px, double ln) { return std::vector<double>{t[0] + px * t[1] + ln * t[2], t[3] + px * t[4] + ln * t[5]}; };
        // Doubles keep the centre of an odd size exact: 5 cells give 2.5, not 2. The full width
        // and height are used, so the corners are the outer edges of the grid, not the centres of
        // its last cells.
        const double w = static_cast<double>(d.cells), h = static_cast<double>(d.lines);
        // This key exists only beside a geotransform; info_text reads it only in that same case.
        j["corner_coordinates"] = {{"upper_left", at(0, 0)}, {"lower_left", at(0, h)}, {"upper_right", at(w, 0)},
                                   {"lower_right", at(w, h)}, {"center", at(w / 2, h / 2)}};
    }
    j["compression"] = d.layout.compression.empty() ? nlohmann::json() : nlohmann::json(d.layout.compression);
    j["block"] = d.layout.block_cells ? nlohmann::json({d.layout.block_cells, d.layout.block_lines}) : nlohmann::json();
    j["tiled"] = d.layout.tiled;
    // Starting from an empty object makes a file without metadata give {} instead of null; the
    // control points below start as an array for the same reason.
    j["metadata"] = nlohmann::json::object();
    for (const auto& [k, v] : g.metadata) j["metadata"][k] = v;
    j["attribute_table"] = nullptr;
    if (!g.attribute_table.empty()) {
        nlohmann::json cols = nlohmann::json::array();
        for (const auto& c : g.attribute_table.columns) cols.push_back(c.name);
        j["attribute_table"] = {{"rows", g.attribute_table.rows}, {"columns", cols}};
    }
    j["control_points"] = nlohmann::json::array();
    for (const auto& p : d.points)
        j["control_points"].push_back({{"pixel", p.pixel}, {"line", p.line}, {"x", p.x}, {"y", p.y}, {"on", p.on_off}});
    return true;
}

// Lays out the object describe_file filled, and relies on its keys and value types. Values that
// may be null are tested before get, which throws when asked for a string or number from null.
std::string info_text(const nlohmann::json& j) {
    std::string t = j["file"].get<std::string>() + "\n";
    const long bands = j["bands"].get<long>();
    t += format("  driver          %s\n", j["driver"].get<std::string>().c_str());
    t += format("  size            %ld x %ld cells, %ld %s\n", j["cells_per_line"].get<long>(), j["lines"].get<long>(), bands,
                bands == 1 ? "band" : "bands");
    t += format("  cell type       %s (%ld)\n", j["cell_type_name"].get<std::string>().c_str(), j["cell_type"].get<long>());
    t += format("  kind            %s (bands-info code %ld)\n", j["kind"].get<std::string>().c_str(), j["bands_info"].get<long>());
    if (j["colour_table_entries"].get<long>()) t += format("  colour table    %ld entries\n", j["colour_table_entries"].get<long>());
    else t += "  colour table    none\n";
    if (!j["attribute_table"].is_null())
        t += format("  classes         %ld rows (attribute table: %s)\n", j["attribute_table"]["rows"].get<long>(),
                    j["attribute_table"]["columns"].dump().c_str());
    if (j["crs"].is_null()) t += "  crs             none\n";
    else
        t += format("  crs             %s%s\n", j["crs"]["name"].get<std::string>().c_str(),
                    j["crs"]["epsg"].is_null() ? "" : format(" (EPSG:%ld)", j["crs"]["epsg"].get<long>()).c_str());
    if (j["geotransform"].is_null()) t += "  geotransform    none\n";
    else {
        // The six numbers are regrouped for reading: 0 and 3 are the origin, 1 and 5 the cell
        // size, 2 and 4 the rotation terms.
        const auto& g = j["geotransform"];
        t += format("  geotransform    origin (%.12g, %.12g), cell (%.12g, %.12g), rotation (%.12g, %.12g)\n", g[0].get<double>(),
                    g[3].get<double>(), g[1].get<double>(), g[5].get<double>(), g[2].get<double>(), g[4].get<double>());
        // The names are listed here to fix their order; walking the JSON object would give them
        // alphabetically, with the centre first.
        for (const char* c : {"upper_left", "lower_left", "upper_right", "lower_right", "center"}) {
            const auto& p = j["corner_coordinates"][c];
            t += format("    %-12s  (%.12g, %.12g)\n", c, p[0].get<double>(), p[1].get<double>());
        }
    }
    // The temporary string lives until the whole statement ends, so its c_str() stays valid while
    // format runs.
    t += format("  compression     %s\n", j["compression"].is_null() ? "none" : j["compression"].get<std::string>().c_str());
    if (!j["block"].is_null())
        t += format("  block           %ld x %ld%s\n", j["block"][0].get<long>(), j["block"][1].get<long>(),
                    j["tiled"].get<bool>() ? " (tiled)" : "");
    for (const auto& b : j["band_list"]) {
        t += format("  band %ld          %s, %s", b["band"].get<long>(), b["type"].get<std::string>().c_str(),
                    b["colour_interpretation"].get<std::string>().c_str());
        // Seventeen significant digits are enough to read back the same double, which matters for
        // a value that cells are compared with exactly.
        if (!b["nodata"].is_null()) t += format(", nodata %.17g", b["nodata"].get<double>());
        if (!b["description"].get<std::string>().empty()) t += ", \"" + b["description"].get<std::string>() + "\"";
        t += "\n";
    }
    for (const auto& [k, v] : j["metadata"].items()) t += "  metadata        " + k + "=" + v.get<std::string>() + "\n";
    t += format("  control points  %zu\n", j["control_points"].size());
    for (const auto& g : j["control_points"])
        t += format("    %-3s pixel %.10g  line %.10g  ->  X %.12g  Y %.12g\n", g["on"].get<long>() ? "on" : "off",
                    g["pixel"].get<double>(), g["line"].get<double>(), g["x"].get<double>(), g["y"].get<double>());
    return t;
}

// One file gives one JSON object; several give an array of them.
int run_info(const Call& call, Context& ctx) {
    const std::vector<std::string> inputs = call.texts("input");
    nlohmann::json all = nlohmann::json::array();
    int rc = kExitOk;
    for (const std::string& input : inputs) {
        nlohmann::json j;
        // A file that fails is skipped after its status line, and the others are still described.
        // The exit code stays failed even if later files succeed.
        if (!describe_file(ctx, input, call.optional_text("kind"), j)) {
            rc = kExitFailed;
            continue;
        }
        all.push_back(j);
    }
    if (call.flag("json")) {
        for (auto& j : all) add_messages(j, ctx);
        // The form follows the number of files asked for, not the number that succeeded: two
        // inputs with one failure still give an array, of one object. If all fail, no JSON is
        // printed.
        if (!all.empty()) ctx.print((inputs.size() == 1 ? all[0] : all).dump(2) + "\n");
    } else {
        std::string t;
        for (const auto& j : all) t += (t.empty() ? "" : "\n") + info_text(j);
        ctx.print(t);
    }
    return rc;
}

// Tries to copy in strips first and falls back to holding the whole image when streaming is not
// chosen, the output cannot be streamed to, or run_streamed answers Streamed::whole. Both ways
// keep the input's cell type, bands and kind.
int run_convert(const Call& call, Context& ctx) {
    const std::string output = call.text("output");
    StreamedInput in;
    if (choose_streaming(call, in)) {
        const Shape sh = shape(in);
        if (streams_to(output, sh.cell_type, sh.bands, sh.bands_info)) {
            // The output is checked against the header before run_streamed gets to write, so a
            // refusal here ends the call without trying the other way.
            if (!check_output(ctx, "convert", output, in.header.get())) return kExitFailed;
            int result = 0;
            if (run_streamed(ctx, "convert", in, output, sh.cell_type, sh.bands, sh.bands_info, StripKernel{0, copy_cells},
                             &result) != Streamed::whole)
                return ctx.finish("convert", result, "wrote " + output + " (" + describe(sh) + ")");
        }
    }
    Image src = open_input(ctx, "convert", call.text("input"), call.optional_text("kind"));
    // The order matters: a failed open ends the test before src.get() is handed on. From here src
    // owns the image, and s is only borrowed until the function returns.
    if (!src || !check_output(ctx, "convert", output, src.get())) return kExitFailed;
    rvx* s = src.get();
    const Shape sh = shape(s);
    const int result = run_kernel_job(ctx, "convert", s, output, sh.cell_type, sh.bands, sh.bands_info,
                                      [s](rvx* out) { return copy_cells(s, out); });
    return ctx.finish("convert", result, "wrote " + output + " (" + describe(s) + ")");
}

// Runs the colour through each space, or only the named one, and gathers the result as JSON or
// text for a single print at the end.
int run_colour(const Call& call, Context& ctx) {
    const std::vector<double> v = call.numbers("rgb");
    // Indexing without a size check relies on the rgb argument being registered as required, with
    // exactly three items.
    double rgb[3] = {v[0], v[1], v[2]};
    const std::string only = call.text("space");
    const bool json = call.flag("json");
    nlohmann::json j = nlohmann::json::object();
    std::string t;
    for (int i = 0; i < space_count(); ++i) {
        const SpaceName& s = spaces()[i];
        if (!only.empty() && only != s.name) continue;
        double out[3] = {0, 0, 0};
        _rvRGB2ClrX(s.space, rgb, out);
        // Gray fills one channel, so only out[0] and channels[0] are used for it; the other spaces
        // show three.
        const int n = s.space == CLR_GRAY ? 1 : 3;
        if (json) {
            nlohmann::json c = nlohmann::json::object();
            for (int k = 0; k < n; ++k) c[s.channels[k]] = out[k];
            // Results are keyed by space name even when one space is asked for, so a reader of the
            // JSON finds the same nesting either way.
            j[s.name] = c;
        } else {
            t += format("%-7s", s.name);
            for (int k = 0; k < n; ++k) t += format("  %s %-12.8g", s.channels[k], out[k]);
            t += "\n";
        }
    }
    ctx.print(json ? j.dump(2) + "\n" : t);
    return kExitOk;
}

}  // namespace

// Registers the three operations. The argument names given here are the keys the run functions
// look up in the Call, so a rename has to be made in both places.
void add_info_operations(Registry& r) {
    {
        Operation op("info", "describe images: driver, size, bands, kind, colour table, coordinate system, grid, "
                             "compression, control points (cells are not read)");
        Arg files{"input", ArgType::paths, "image files"};
        files.positional = files.required = true;
        // At least one file is required, so run_info does not have to handle an empty list.
        files.min_items = 1;
        files.max_items = 100000;
        op.args = {files, kind_arg(), json_arg()};
        op.examples = {"rvprep info demo-output/map.png --json"};
        op.notes = "Several files may be given (rvprep info a.tif b.png); --json then prints an array of their objects.";
        op.run = run_info;
        // The registry takes over the operation; op is not to be used after the move, and each
        // block ends right there.
        r.add(std::move(op));
    }
    {
        Operation op("convert", "copy an image into another file type (chosen by extension: .tif .png .rvx)");
        op.args = {input_arg("image file"), output_arg("output file"), kind_arg()};
        op.output = "the input's cells, bands, kind, colour table and control points";
        op.examples = {"rvprep convert demo-output/map.png map.tif"};
        op.run = run_convert;
        r.add(std::move(op));
    }
    Arg rgb{"rgb", ArgType::numbers, "the colour as R,G,B (0 to 255)"};
    rgb.positional = rgb.required = true;
    // run_colour depends on this count of three; the limits below hold each component to 0 to 255.
    rgb.min_items = rgb.max_items = 3;
    rgb.placeholder = "R,G,B";
    rgb.min = 0;
    rgb.max = 255;
    // Not marked as required: when it is left out, run_colour sees an empty name and goes through
    // all the spaces.
    Arg space{"space", ArgType::choice, "only this space"};
    space.choices = space_names(true);
    {
        Operation op("colour", "convert one RGB colour into every colour space, or into one");
        op.args = {rgb, space, json_arg()};
        op.examples = {"rvprep colour 200,100,50 --space hsv"};
        op.run = run_colour;
        r.add(std::move(op));
    }
}

}  // namespace rvprep::host
