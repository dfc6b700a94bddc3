// histogram and census: channel histograms of an image rectangle (text,
// JSON, SVG drawn by the library), and the colours in use in a colour-table
// image.
#include <nlohmann/json.hpp>

#include "context.h"
#include "histo.h"
#include "images.h"
#include "operations.h"
#include "spaces.h"

namespace rvprep::host {

namespace {

void to_rect(const std::vector<double>& v, CLRect& rect) {
    rect.SetRect(static_cast<long>(v[0]), static_cast<long>(v[1]), static_cast<long>(v[2]), static_cast<long>(v[3]));
}

int run_histogram(const Call& call, Context& ctx) {
    const std::string input = call.text("input"), svg = call.text("svg");
    Image img = open_input(ctx, "histogram", input, call.optional_text("kind"));
    if (!img) return kExitFailed;
    const Shape s = shape(img.get());
    HistoRequest r;
    r.space = call.has("space") ? call.text("space")
              : (s.bands_info == RVX_BANDS_RGB || s.bands_info == RVX_BANDS_LUT ||
                 (s.bands_info == RVX_BANDS_MULTI && s.reachable >= 3))
                  ? "rgb"
                  : "band";
    r.band = call.integer("band");
    r.bin_width = call.real("bin-width");
    if (call.has("rect")) {
        to_rect(call.numbers("rect"), r.rect);
        r.has_rect = true;
    }
    for (double d : call.numbers("background")) r.background.push_back(static_cast<int>(d));
    Histograms h;
    std::string error;
    const int result = compute_histograms(img.get(), r, h, error);
    if (!error.empty()) {
        ctx.status("histogram", error);
        return kExitFailed;
    }
    if (!result) return ctx.finish("histogram", 0, "");
    if (call.flag("json")) {
        nlohmann::json j;
        j["file"] = input;
        j["space"] = h.space;
        j["channels"] = nlohmann::json::array();
        for (int k = 0; k < h.count; ++k) {
            const tagCLR_HISTOGRAM& rec = h.records[k];
            nlohmann::json c{{"name", h.names[static_cast<size_t>(k)]},
                             {"channel", rec.channel},
                             {"min", rec.minValue},
                             {"max", rec.maxValue},
                             {"bin_width", rec.binWidth},
                             {"bins", rec.bins},
                             {"low_bin", rec.lowBin},
                             {"high_bin", rec.highBin},
                             {"peak", rec.peakCount},
                             {"area", rec.area},
                             {"background_cells", rec.backCells}};
            c["counts"] = std::vector<uint32_t>(rec.counts, rec.counts + rec.bins);
            j["channels"].push_back(c);
        }
        ctx.print(j.dump(2) + "\n");
    } else {
        std::string t;
        for (int k = 0; k < h.count; ++k) {
            const tagCLR_HISTOGRAM& rec = h.records[k];
            t += format("%s %s: %d bins of %.6g from %.6g; area %d, background cells %d, peak %u\n", h.space.c_str(),
                        h.names[static_cast<size_t>(k)].c_str(), rec.bins, rec.binWidth, rec.minValue, rec.area,
                        rec.backCells, rec.peakCount);
            t += format("  %6s  %14s  %14s  %10s\n", "bin", "from", "below", "cells");
            for (int b = 0; b < rec.bins; ++b)
                if (rec.counts[b])
                    t += format("  %6d  %14.6g  %14.6g  %10u\n", b, rec.minValue + b * rec.binWidth,
                                rec.minValue + (b + 1) * rec.binWidth, rec.counts[b]);
        }
        ctx.print(t);
    }
    if (!svg.empty() && !write_histogram_svg(h, input + " (" + h.space + ")", svg)) {
        ctx.status("histogram", "cannot write " + svg);
        return kExitFailed;
    }
    ctx.status("histogram", "counted " + describe(img.get()) + (svg.empty() ? "" : "; drew " + svg));
    return kExitOk;
}

int run_census(const Call& call, Context& ctx) {
    const Operation& op = *registry().find("census");
    const std::string input = call.text("input");
    Image img = open_checked(ctx, op, call);
    if (!img) return kExitFailed;
    CLRect rect;
    if (call.has("rect")) to_rect(call.numbers("rect"), rect);
    struct Info {
        tagRVXCLRSINFO info{};
        ~Info() { _rvFreeClrsInfo(&info); }
    } census;
    if (!_rvStatColorInfo(img.get(), call.integer("band"), &census.info, call.has("rect") ? &rect : nullptr))
        return ctx.finish("census", 0, "");
    const tagRVXCLRSINFO& c = census.info;
    if (call.flag("json")) {
        nlohmann::json j{{"file", input}, {"table_size", c.lutSize}, {"colours", c.colorCount},
                         {"area", c.area},  {"peak", c.peakCount}};
        j["entries"] = nlohmann::json::array();
        for (int k = 0; k < c.colorCount; ++k) {
            const int i = c.colorIndex[k];
            j["entries"].push_back({{"index", i},
                                    {"rgb", {c.lutRed[i], c.lutGreen[i], c.lutBlue[i]}},
                                    {"cells", c.colorCells[k]}});
        }
        ctx.print(j.dump(2) + "\n");
    } else {
        std::string t = format("%d of %d table entries in use; area %d, peak %u\n", c.colorCount, c.lutSize, c.area,
                               c.peakCount);
        t += format("  %6s  %3s %3s %3s  %10s\n", "index", "R", "G", "B", "cells");
        for (int k = 0; k < c.colorCount; ++k) {
            const int i = c.colorIndex[k];
            t += format("  %6d  %3d %3d %3d  %10u\n", i, c.lutRed[i], c.lutGreen[i], c.lutBlue[i], c.colorCells[k]);
        }
        ctx.print(t);
    }
    ctx.status("census", std::to_string(c.colorCount) + " colours in use");
    return kExitOk;
}

Arg rect_arg(const std::string& help) {
    Arg a{"rect", ArgType::numbers, help};
    a.min_items = a.max_items = 4;
    a.placeholder = "L,T,R,B";
    return a;
}

}  // namespace

void add_histogram_operations(Registry& r) {
    Arg space{"space", ArgType::choice, "colour space, or band (default: rgb for colour images, band otherwise)"};
    space.choices = space_names(false);
    space.choices.insert(space.choices.begin(), "band");
    Arg band{"band", ArgType::integer, "band for --space band"};
    band.fallback = 0;
    Arg width{"bin-width", ArgType::real, "width of one bin in channel units"};
    width.min = 0x1p-1074;  // positive
    Arg background{"background", ArgType::numbers, "colour R,G,B (or a band value) not counted; default white (255)"};
    background.min_items = 1;
    background.max_items = 3;
    background.placeholder = "R,G,B";
    r.add({"histogram",
           "histograms of the three channels of a colour space, or of one band, in a rectangle",
           {input_arg("image"), space, band,
            rect_arg("left,top,right,bottom in cells (right and bottom exclusive)"), width, background, json_arg(),
            Arg{"svg", ArgType::path, "draw the histograms into this SVG file"}, kind_arg()},
           {},
           "",
           {"rvprep histogram demo-output/map.png --space hsv --svg hsv.svg"},
           "",
           run_histogram});
    r.add({"census",
           "the colour-table entries in use in a rectangle, and their cells",
           {input_arg("colour-table image"), band_arg("band of colour indices"),
            rect_arg("left,top,right,bottom in cells"), json_arg(), kind_arg()},
           {kLut, kNotColourTable},
           "",
           {"rvprep census demo-output/quantized.png --json"},
           "",
           run_census});
}

}  // namespace rvprep::host
