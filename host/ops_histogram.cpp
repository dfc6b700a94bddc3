// histogram and census: channel histograms of an image rectangle (text,
// JSON, SVG drawn by the library), and the colours in use in a colour-table
// image.
#include <algorithm>
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "context.h"
#include "histo.h"
#include "images.h"
#include "operations.h"
#include "spaces.h"
#include "streaming.h"

namespace rvprep::host {

namespace {

// The request of a call for an image of this shape.
HistoRequest histogram_request(const Call& call, const Shape& s) {
    HistoRequest r;
    r.space = call.has("space") ? call.text("space")
              : (s.bands_info == RVX_BANDS_RGB || s.bands_info == RVX_BANDS_LUT ||
                 (s.bands_info == RVX_BANDS_MULTI && s.reachable >= 3))
                  ? "rgb"
                  : "band";
    r.band = call.integer("band");
    r.bin_width = call.real("bin-width");
    for (double d : call.numbers("background")) r.background.push_back(static_cast<int>(d));
    return r;
}

// Prints counted histograms (table or JSON), draws the SVG and says so.
int report_histograms(const Call& call, Context& ctx, const Histograms& h, const Shape& s) {
    const std::string input = call.text("input"), svg = call.text("svg");
    if (call.flag("json")) {
        nlohmann::json j;
        j["file"] = input;
        j["space"] = h.space;
        j["channels"] = histograms_json(h);
        add_messages(j, ctx);
        ctx.print(j.dump(2) + "\n");
    } else {
        std::string t;
        for (int k = 0; k < h.count; ++k) {
            const tagCLR_HISTOGRAM& rec = h.records[k];
            // A band's record is labelled once ("band 0:"), a channel with its space ("hsv H:").
            const std::string& name = h.names[static_cast<size_t>(k)];
            const std::string label = name == h.space ? name : h.space + " " + name;
            t += format("%s: %d bins of %.6g from %.6g; %lld cells counted, area %d, background cells %d, peak %u\n",
                        label.c_str(), rec.bins, rec.binWidth, rec.minValue, counted(rec), rec.area, rec.backCells,
                        rec.peakCount);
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
    ctx.status("histogram", "counted " + describe(s) + (svg.empty() ? "" : "; drew " + svg));
    return kExitOk;
}

// The histograms of a file read strip by strip: the records are set up once
// (a band of other cells than bytes is read once more for its range), every
// strip of the rectangle adds to their counters, and the fields the
// statistic sets from the whole rectangle (area, background cells) are
// those of the whole rectangle.
int streamed_histograms(const Call& call, Context& ctx, StreamedInput& in) {
    const Operation& op = *registry().find("histogram");
    const Shape s = shape(in);
    HistoRequest r = histogram_request(call, s);
    std::optional<CLRect> rect;
    if (const int refused = rect_checked(ctx, op, call, s, rect)) return refused;
    CLRect whole;
    whole.SetRect(0, 0, s.cells, s.lines);
    const CLRect& area = rect ? *rect : whole;
    Histograms h;
    std::string error;
    bool read = true;
    const auto range_of = [&](double& lo, double& hi) {
        read = for_each_input_strip(ctx, op.name, in, 0, s.lines, [&](rvx* strip, long, long) {
            band_range(strip, r.band, lo, hi);
            return 1;
        });
    };
    if (!prepare_histograms(s, r, range_of, h, error) || !read) {
        if (!error.empty()) ctx.status("histogram", error);
        return kExitFailed;
    }
    uint32_t back = 0;  // wraps like the records' field
    const int result = statistic_in_strips(ctx, op.name, in, area, [&](rvx* strip, CLRect& part) {
        const int ok = count_histograms(strip, r, h, &part);
        back += static_cast<uint32_t>(h.records[0].backCells);
        return ok;
    });
    if (!result) return ctx.finish("histogram", 0, "");
    for (int k = 0; k < h.count; ++k) {
        h.records[k].area = area_field(area, r.space == "band" ? 0 : 1);
        h.records[k].backCells = static_cast<int32_t>(back);
    }
    return report_histograms(call, ctx, h, s);
}

int run_histogram(const Call& call, Context& ctx) {
    const std::string input = call.text("input");
    StreamedInput in;
    if (choose_streaming(call, in)) return streamed_histograms(call, ctx, in);
    Image img = open_input(ctx, "histogram", input, call.optional_text("kind"));
    if (!img) return kExitFailed;
    const Shape s = shape(img.get());
    HistoRequest r = histogram_request(call, s);
    std::optional<CLRect> rect;
    if (const int refused = rect_checked(ctx, *registry().find("histogram"), call, img.get(), rect)) return refused;
    if (rect) {
        r.rect.SetRect(rect->left, rect->top, rect->right, rect->bottom);
        r.has_rect = true;
    }
    Histograms h;
    std::string error;
    const int result = compute_histograms(img.get(), r, h, error);
    if (!error.empty()) {
        ctx.status("histogram", error);
        return kExitFailed;
    }
    if (!result) return ctx.finish("histogram", 0, "");
    return report_histograms(call, ctx, h, s);
}

// The census of a file read strip by strip: every strip's counts added by
// table index (in 32 bits, as the census counts), then kept in ascending
// index order with the peak and the whole rectangle's area.
struct Census {
    tagRVXCLRSINFO info{};
    std::vector<int32_t> index;
    std::vector<uint32_t> cells;
};

int streamed_census(const Call& call, Context& ctx, StreamedInput& in, const CLRect& area, Census& out) {
    rvx* header = in.header.get();
    long entries = 0;
    rvComputeColorLutNums(header->cellType, header->bandsInfo, &entries);
    std::vector<uint32_t> counts(static_cast<size_t>(entries), 0);
    const long band = call.integer("band");
    const int result = statistic_in_strips(ctx, "census", in, area, [&](rvx* strip, CLRect& part) {
        tagRVXCLRSINFO c{};
        const int ok = _rvStatColorInfo(strip, band, &c, &part);
        for (int k = 0; ok && k < c.colorCount; ++k)
            if (c.colorIndex[k] >= 0 && c.colorIndex[k] < entries) counts[static_cast<size_t>(c.colorIndex[k])] += c.colorCells[k];
        _rvFreeClrsInfo(&c);
        return ok;
    });
    if (!result) return 0;
    tagRVXCLRSINFO& c = out.info;
    rvGetColorLut(header, &c.lutRed, &c.lutGreen, &c.lutBlue);
    for (long i = 0; i < entries; ++i)
        if (counts[static_cast<size_t>(i)]) {
            out.index.push_back(static_cast<int32_t>(i));
            out.cells.push_back(counts[static_cast<size_t>(i)]);
            c.peakCount = std::max(c.peakCount, counts[static_cast<size_t>(i)]);
        }
    c.lutSize = static_cast<int32_t>(entries);
    c.colorCount = static_cast<int32_t>(out.index.size());
    c.colorIndex = out.index.data();
    c.colorCells = out.cells.data();
    c.area = area_field(area, 1);
    return 1;
}

int run_census(const Call& call, Context& ctx) {
    const Operation& op = *registry().find("census");
    const std::string input = call.text("input");
    StreamedInput in;
    Image img;
    Shape s;
    if (choose_streaming(call, in)) {
        if (!check_input(ctx, op, call, in.header.get())) return kExitFailed;
        s = shape(in);
    } else {
        img = open_checked(ctx, op, call);
        if (!img) return kExitFailed;
        s = shape(img.get());
    }
    std::optional<CLRect> rect;
    if (const int refused = rect_checked(ctx, op, call, s, rect)) return refused;
    struct Info {
        tagRVXCLRSINFO info{};
        ~Info() { _rvFreeClrsInfo(&info); }
    } census;
    Census merged;
    const tagRVXCLRSINFO* found = nullptr;
    if (img) {
        if (!_rvStatColorInfo(img.get(), call.integer("band"), &census.info, rect ? &*rect : nullptr))
            return ctx.finish("census", 0, "");
        found = &census.info;
    } else {
        CLRect whole;
        whole.SetRect(0, 0, s.cells, s.lines);
        if (!streamed_census(call, ctx, in, rect ? *rect : whole, merged)) return ctx.finish("census", 0, "");
        found = &merged.info;
    }
    const tagRVXCLRSINFO& c = *found;
    long long cells = 0;
    for (int k = 0; k < c.colorCount; ++k) cells += c.colorCells[k];
    if (call.flag("json")) {
        nlohmann::json j{{"file", input},  {"table_size", c.lutSize}, {"colours", c.colorCount},
                         {"area", c.area}, {"counted", cells},        {"peak", c.peakCount}};
        j["entries"] = nlohmann::json::array();
        for (int k = 0; k < c.colorCount; ++k) {
            const int i = c.colorIndex[k];
            j["entries"].push_back(
                {{"index", i}, {"rgb", {c.lutRed[i], c.lutGreen[i], c.lutBlue[i]}}, {"cells", c.colorCells[k]}});
        }
        add_messages(j, ctx);
        ctx.print(j.dump(2) + "\n");
    } else {
        std::string t = format("%d of %d table entries in use; %lld cells counted, area %d, peak %u\n", c.colorCount,
                               c.lutSize, cells, c.area, c.peakCount);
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
    {
        Operation op("histogram", "histograms of the three channels of a colour space, or of one band, in a rectangle");
        op.args = {input_arg("image"),
                   space,
                   band,
                   rect_arg("left,top,right,bottom in cells (right and bottom exclusive)"),
                   clip_arg(),
                   width,
                   background,
                   json_arg(),
                   Arg{"svg", ArgType::path, "draw the histograms into this SVG file"},
                   kind_arg()};
        op.examples = {"rvprep histogram demo-output/map.png --space hsv --svg hsv.svg"};
        op.run = run_histogram;
        r.add(std::move(op));
    }
    {
        Operation op("census", "the colour-table entries in use in a rectangle, and their cells");
        op.args = {input_arg("colour-table image"),
                   band_arg("band of colour indices"),
                   rect_arg("left,top,right,bottom in cells (right and bottom exclusive)"),
                   clip_arg(),
                   json_arg(),
                   kind_arg()};
        op.accepts = Accepts{kLut, kNotColourTable};
        op.examples = {"rvprep census demo-output/quantized.png --json"};
        op.run = run_census;
        r.add(std::move(op));
    }
}

}  // namespace rvprep::host
