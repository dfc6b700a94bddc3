// info, convert and colour: describing an image, copying it into another
// format, and converting one colour into the colour spaces.
#include <cstdio>
#include <cstring>
#include <memory>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "host.h"
#include "images.h"

namespace cli {

namespace {

const SpaceName kSpaces[] = {
    {"gray", CLR_GRAY, {"gray", "", ""}},      {"rgb", CLR_RGB, {"R", "G", "B"}},
    {"i1i2i3", CLR_I1I2I3, {"I1", "I2", "I3"}}, {"hsi", CLR_HSI, {"H", "S", "I"}},
    {"nrgb", CLR_NRGB, {"r", "g", "b"}},       {"xyz", CLR_XYZ, {"X", "Y", "Z"}},
    {"xyy", CLR_XYY, {"x", "y", "Y"}},         {"ucs", CLR_UCS, {"Y", "u'", "v'"}},
    {"luv", CLR_LUV, {"L*", "u*", "v*"}},      {"hsv", CLR_HSV, {"H", "S", "V"}},
    {"hls", CLR_HLS, {"H", "L", "S"}},
};

struct InfoOptions {
    std::string input;
    std::optional<std::string> kind;
    bool json = false;
};

int run_info(const InfoOptions& o) {
    Image img = open_input("info", o.input, o.kind);
    if (!img) return kExitFailed;
    long gcps = 0, entries = 0;
    rvGetGCPNumsOfRVX(img.get(), &gcps);
    rvComputeColorLutNums(img->cellType, img->bandsInfo, &entries);
    nlohmann::json j;
    j["file"] = o.input;
    j["cells_per_line"] = img->cells;
    j["lines"] = img->lines;
    j["bands"] = img->bands;
    j["cell_type"] = img->cellType;
    j["cell_type_name"] = cell_type_name(img->cellType);
    j["bands_info"] = img->bandsInfo;
    j["kind"] = kind_name(img->bandsInfo);
    j["colour_table_entries"] = entries;
    j["control_points"] = nlohmann::json::array();
    for (long i = 1; i <= gcps; ++i) {
        double p = 0, l = 0, x = 0, y = 0;
        long on = 0;
        rvGetOneGCPOfRVX(img.get(), i, &p, &l, &x, &y);
        rvGetOneGCPUseOnOffOfRVX(img.get(), i, &on);
        j["control_points"].push_back({{"pixel", p}, {"line", l}, {"x", x}, {"y", y}, {"on", on}});
    }
    if (o.json) {
        std::printf("%s\n", j.dump(2).c_str());
        return kExitOk;
    }
    std::printf("%s\n", o.input.c_str());
    std::printf("  size            %ld x %ld cells, %ld %s\n", img->cells, img->lines, img->bands,
                img->bands == 1 ? "band" : "bands");
    std::printf("  cell type       %s (%ld)\n", cell_type_name(img->cellType), img->cellType);
    std::printf("  kind            %s (bands-info code %ld)\n", kind_name(img->bandsInfo), img->bandsInfo);
    if (entries) std::printf("  colour table    %ld entries\n", entries);
    else std::printf("  colour table    none\n");
    std::printf("  control points  %ld\n", gcps);
    for (const auto& g : j["control_points"])
        std::printf("    %-3s pixel %.10g  line %.10g  ->  X %.12g  Y %.12g\n", g["on"].get<long>() ? "on" : "off",
                    g["pixel"].get<double>(), g["line"].get<double>(), g["x"].get<double>(), g["y"].get<double>());
    return kExitOk;
}

struct ConvertOptions {
    std::string input, output;
    std::optional<std::string> kind;
};

int run_convert(Host& host, const ConvertOptions& o) {
    Image src = open_input("convert", o.input, o.kind);
    if (!src || !check_output("convert", o.output, src.get())) return kExitFailed;
    rvx* s = src.get();
    const int result = run_kernel_job("convert", s, o.output, s->cellType, s->bands, s->bandsInfo,
                                      [s](rvx* out) { return copy_cells(s, out); });
    return host.finish("convert", result, "wrote " + o.output + " (" + describe(s) + ")");
}

struct ColourOptions {
    std::string rgb;
    std::string space;
    bool json = false;
};

int run_colour(const ColourOptions& o) {
    std::vector<double> v;
    if (!parse_list(o.rgb, v) || v.size() != 3) {
        status("colour", "the colour must be three numbers R,G,B, e.g. 200,100,50");
        return kExitUsage;
    }
    double rgb[3] = {v[0], v[1], v[2]};
    nlohmann::json j = nlohmann::json::object();
    for (const SpaceName& s : kSpaces) {
        if (!o.space.empty() && o.space != s.name) continue;
        double out[3] = {0, 0, 0};
        _rvRGB2ClrX(s.space, rgb, out);
        const int n = s.space == CLR_GRAY ? 1 : 3;
        if (o.json) {
            nlohmann::json c = nlohmann::json::object();
            for (int k = 0; k < n; ++k) c[s.channels[k]] = out[k];
            j[s.name] = c;
        } else {
            std::printf("%-7s", s.name);
            for (int k = 0; k < n; ++k) std::printf("  %s %-12.8g", s.channels[k], out[k]);
            std::printf("\n");
        }
    }
    if (o.json) std::printf("%s\n", j.dump(2).c_str());
    return kExitOk;
}

}  // namespace

const SpaceName* spaces() { return kSpaces; }
int space_count() { return static_cast<int>(sizeof kSpaces / sizeof kSpaces[0]); }

const SpaceName* find_space(const std::string& name) {
    for (const SpaceName& s : kSpaces)
        if (name == s.name) return &s;
    return nullptr;
}

std::string space_name(int space) {
    for (const SpaceName& s : kSpaces)
        if (s.space == space) return s.name;
    return std::to_string(space);
}

CLI::Option* add_kind_option(CLI::App& sub, std::optional<std::string>& kind) {
    return sub
        .add_option_function<std::string>(
            "--kind", [&kind](const std::string& k) { kind = k; },
            "read the input as this kind instead of the one the file gives")
        ->check(CLI::IsMember({"binary", "gray", "multi", "rgb", "lut"}));
}

void add_info_commands(CLI::App& app, Run& run) {
    {
        auto o = std::make_shared<InfoOptions>();
        CLI::App* sub = app.add_subcommand("info", "describe an image: size, bands, kind, colour table, control points");
        sub->add_option("input", o->input, "image file")->required();
        add_kind_option(*sub, o->kind);
        sub->add_flag("--json", o->json, "print JSON");
        sub->footer("Example:\n  rvprep info demo-output/map.png --json");
        sub->callback([o, &run] { run = [o](Host&) { return run_info(*o); }; });
    }
    {
        auto o = std::make_shared<ConvertOptions>();
        CLI::App* sub = app.add_subcommand(
            "convert", "copy an image into another file type (chosen by extension: .tif .png .rvx)");
        sub->add_option("input", o->input, "image file")->required();
        sub->add_option("output", o->output, "output file")->required();
        add_kind_option(*sub, o->kind);
        sub->footer("Example:\n  rvprep convert demo-output/map.png map.tif");
        sub->callback([o, &run] { run = [o](Host& h) { return run_convert(h, *o); }; });
    }
    {
        auto o = std::make_shared<ColourOptions>();
        CLI::App* sub = app.add_subcommand("colour", "convert one RGB colour into every colour space, or into one");
        sub->add_option("rgb", o->rgb, "the colour as R,G,B (0 to 255)")->required();
        sub->add_option("--space", o->space, "only this space")
            ->check(CLI::IsMember({"gray", "rgb", "i1i2i3", "hsi", "nrgb", "xyz", "xyy", "ucs", "luv", "hsv", "hls"}));
        sub->add_flag("--json", o->json, "print JSON");
        sub->footer("Example:\n  rvprep colour 200,100,50 --space hsv");
        sub->callback([o, &run] { run = [o](Host&) { return run_colour(*o); }; });
    }
}

}  // namespace cli
