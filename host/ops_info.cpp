// info, convert and colour: describing an image, copying it into another
// format, and converting one colour into the colour spaces.
#include <nlohmann/json.hpp>

#include "context.h"
#include "images.h"
#include "operations.h"
#include "spaces.h"

namespace rvprep::host {

namespace {

int run_info(const Call& call, Context& ctx) {
    const std::string input = call.text("input");
    Image img = open_input(ctx, "info", input, call.optional_text("kind"));
    if (!img) return kExitFailed;
    const Shape s = shape(img.get());
    long gcps = 0, entries = 0;
    rvGetGCPNumsOfRVX(img.get(), &gcps);
    rvComputeColorLutNums(s.cell_type, s.bands_info, &entries);
    nlohmann::json j;
    j["file"] = input;
    j["cells_per_line"] = s.cells;
    j["lines"] = s.lines;
    j["bands"] = s.bands;
    j["cell_type"] = s.cell_type;
    j["cell_type_name"] = cell_type_name(s.cell_type);
    j["bands_info"] = s.bands_info;
    j["kind"] = kind_name(s.bands_info);
    j["colour_table_entries"] = entries;
    j["control_points"] = nlohmann::json::array();
    for (long i = 1; i <= gcps; ++i) {
        double p = 0, l = 0, x = 0, y = 0;
        long on = 0;
        rvGetOneGCPOfRVX(img.get(), i, &p, &l, &x, &y);
        rvGetOneGCPUseOnOffOfRVX(img.get(), i, &on);
        j["control_points"].push_back({{"pixel", p}, {"line", l}, {"x", x}, {"y", y}, {"on", on}});
    }
    if (call.flag("json")) {
        add_messages(j, ctx);
        ctx.print(j.dump(2) + "\n");
        return kExitOk;
    }
    std::string t = input + "\n";
    t += format("  size            %ld x %ld cells, %ld %s\n", s.cells, s.lines, s.bands,
                s.bands == 1 ? "band" : "bands");
    t += format("  cell type       %s (%ld)\n", cell_type_name(s.cell_type), s.cell_type);
    t += format("  kind            %s (bands-info code %ld)\n", kind_name(s.bands_info), s.bands_info);
    if (entries) t += format("  colour table    %ld entries\n", entries);
    else t += "  colour table    none\n";
    t += format("  control points  %ld\n", gcps);
    for (const auto& g : j["control_points"])
        t += format("    %-3s pixel %.10g  line %.10g  ->  X %.12g  Y %.12g\n", g["on"].get<long>() ? "on" : "off",
                    g["pixel"].get<double>(), g["line"].get<double>(), g["x"].get<double>(), g["y"].get<double>());
    ctx.print(t);
    return kExitOk;
}

int run_convert(const Call& call, Context& ctx) {
    const std::string output = call.text("output");
    Image src = open_input(ctx, "convert", call.text("input"), call.optional_text("kind"));
    if (!src || !check_output(ctx, "convert", output, src.get())) return kExitFailed;
    rvx* s = src.get();
    const Shape sh = shape(s);
    const int result = run_kernel_job(ctx, "convert", s, output, sh.cell_type, sh.bands, sh.bands_info,
                                      [s](rvx* out) { return copy_cells(s, out); });
    return ctx.finish("convert", result, "wrote " + output + " (" + describe(s) + ")");
}

int run_colour(const Call& call, Context& ctx) {
    const std::vector<double> v = call.numbers("rgb");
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
        const int n = s.space == CLR_GRAY ? 1 : 3;
        if (json) {
            nlohmann::json c = nlohmann::json::object();
            for (int k = 0; k < n; ++k) c[s.channels[k]] = out[k];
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

void add_info_operations(Registry& r) {
    {
        Operation op("info", "describe an image: size, bands, kind, colour table, control points");
        op.args = {input_arg("image file"), kind_arg(), json_arg()};
        op.examples = {"rvprep info demo-output/map.png --json"};
        op.run = run_info;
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
    rgb.min_items = rgb.max_items = 3;
    rgb.placeholder = "R,G,B";
    rgb.min = 0;
    rgb.max = 255;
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
