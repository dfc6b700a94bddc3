// histogram and census: channel histograms of an image rectangle (text,
// JSON, SVG drawn by the library), and the colours in use in a colour-table
// image.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "context.h"
#include "histo.h"
#include "file_options.h"
#include "images.h"
#include "nodata.h"
#include "scale.h"
#include "operations.h"
#include "spaces.h"
#include "streaming.h"

namespace rvprep::host {

namespace {

// "nodata": {"cells": N, "values": [...], "bands": [...]}, or null when the
// bands read have no nodata value.
void add_nodata_json(nlohmann::json& j, const NodataRule& rule, long long cells) {
    // An empty rule writes null and drops the cell count, so a reader of the JSON can tell "no
    // nodata value" from "a nodata value that marked 0 cells", which comes out as an object with
    // cells 0.
    if (rule.empty()) {
        j["nodata"] = nullptr;
        return;
    }
    // JSON has no number for NaN, so a NaN nodata value goes out as the string "nan"; other values
    // stay numbers.
    nlohmann::json values = nlohmann::json::array();
    for (double v : rule.values) values.push_back(std::isnan(v) ? nlohmann::json("nan") : nlohmann::json(v));
    j["nodata"] = {{"cells", cells}, {"values", values}, {"bands", rule.bands}};
}

// The request of a call for an image of this shape.
HistoRequest histogram_request(const Call& call, const Shape& s) {
    HistoRequest r;
    // Without --space the choice depends on the image: RGB, colour-table and multi-band images
    // with at least three reachable bands give "rgb", everything else "band". A multi-band image
    // with 2 reachable bands is therefore counted as a single band.
    r.space = call.has("space") ? call.text("space")
              : (s.bands_info == RVX_BANDS_RGB || s.bands_info == RVX_BANDS_LUT ||
                 (s.bands_info == RVX_BANDS_MULTI && s.reachable >= 3))
                  ? "rgb"
                  : "band";
    r.band = call.integer("band");
    r.bin_width = call.real("bin-width");
    // The cast drops the fraction, so a background value of 254.9 is compared as 254.
    for (double d : call.numbers("background")) r.background.push_back(static_cast<int>(d));
    return r;
}

// Prints counted histograms (table or JSON), draws the SVG and says so.
int report_histograms(const Call& call, Context& ctx, const Histograms& h, const Shape& s) {
    // Both the streamed and the whole-image path end here, so their output is the same. The JSON
    // flag and the SVG path are independent: a call may ask for both.
    const std::string input = call.text("input"), svg = call.text("svg");
    if (call.flag("json")) {
        nlohmann::json j;
        j["file"] = input;
        j["space"] = h.space;
        j["channels"] = histograms_json(h);
        add_nodata_json(j, h.nodata, h.nodata_cells);
        if (!background_note(h).empty()) j["background_note"] = background_note(h);
        add_messages(j, ctx);
        ctx.print(j.dump(2) + "\n");
    } else {
        std::string t;
        for (int k = 0; k < h.count; ++k) {
            const tagCLR_HISTOGRAM& rec = h.records[k];
            // A band's record is labelled once ("band 0:"), a channel with its space ("hsv H:").
            const std::string& name = h.names[static_cast<size_t>(k)];
            const std::string label = name == h.space ? name : h.space + " " + name;
            t += format("%s: %d bins of %.6g from %.6g; %lld cells counted, area %d, background cells %d, peak %u",
                        label.c_str(), rec.bins, rec.binWidth, rec.minValue, counted(rec), rec.area, rec.backCells,
                        rec.peakCount);
            t += h.nodata.empty() ? "\n" : format(", nodata cells %lld\n", h.nodata_cells);
            t += format("  %6s  %14s  %14s  %10s\n", "bin", "from", "below", "cells");
            // Empty bins are left out of the table, so bin numbers may jump. Each row gives the
            // half-open range of its bin: with minValue 0 and binWidth 10, bin 3 runs from 30 to
            // below 40.
            for (int b = 0; b < rec.bins; ++b)
                if (rec.counts[b])
                    t += format("  %6d  %14.6g  %14.6g  %10u\n", b, rec.minValue + b * rec.binWidth,
                                rec.minValue + (b + 1) * rec.binWidth, rec.counts[b]);
        }
        if (!h.nodata.empty())
            t += format("nodata: %lld cells of %s not counted\n", h.nodata_cells, describe_rule(h.nodata).c_str());
        if (!background_note(h).empty()) t += "background: " + background_note(h) + "\n";
        ctx.print(t);
    }
    // The drawing comes after the printing, so when the SVG can't be written the table or JSON is
    // already out and only the exit code and the status line tell of the failure.
    if (!svg.empty() && !write_histogram_svg(h, input + " (" + h.space + ")", svg)) {
        ctx.status("histogram", "cannot write " + svg);
        return kExitFailed;
    }
    std::string done = "counted " + describe(s);
    if (!h.nodata.empty()) done += format("; %lld nodata cells left out", h.nodata_cells);
    // The warning is kept to a single channel whose cell type is neither 0 nor 2, because there
    // 255 can be an ordinary measured value and not white.
    if (!background_note(h).empty() && h.count == 1 && h.cell_type != 0 && h.cell_type != 2)
        done += format("; warning: %d cells of value 255 skipped as background (see background)", h.records[0].backCells);
    ctx.status("histogram", done + (svg.empty() ? "" : "; drew " + svg));
    return kExitOk;
}

// The histograms of a file read strip by strip: the records are set up once
// (a band of other cells than bytes is read once more for its range), every
// strip of the rectangle adds to their counters and to the count of nodata
// cells, the fields the statistic sets from the whole rectangle (area,
// background cells) are those of the whole rectangle, and the nodata cells
// are taken out at the end.
int streamed_histograms(const Call& call, Context& ctx, StreamedInput& in) {
    const Operation& op = *registry().find("histogram");
    const Shape s = shape(in);
    HistoRequest r = histogram_request(call, s);
    std::optional<CLRect> rect;
    // A nonzero return is the exit code of a refused rectangle; zero means go on, with rect left
    // empty when the whole image is to be counted.
    if (const int refused = rect_checked(ctx, op, call, s, rect)) return refused;
    CLRect whole;
    whole.SetRect(0, 0, s.cells, s.lines);
    // This is a reference to one of two locals, not a copy, so rect and whole must stay unchanged
    // while the strips are counted.
    const CLRect& area = rect ? *rect : whole;
    Histograms h;
    std::string error;
    bool read = true;
    // The range is taken over all lines of the image and not just the rectangle. lo and hi are
    // handed to band_range again for every strip, and a failed read is noted in the outer flag
    // because the callback returns nothing.
    const auto range_of = [&](const NodataRule& rule, double& lo, double& hi) {
        read = for_each_input_strip(ctx, op.name, in, 0, s.lines, [&](rvx* strip, long, long) {
            band_range(strip, r.band, rule, lo, hi);
            return 1;
        });
    };
    rvx* header = in.header.get();
    // The read flag is tested as well as the result, since a range pass that broke off would leave
    // bins set up from only part of the image. It starts as true for the spaces and cell types
    // that need no such pass.
    if (!prepare_histograms(header, s, r, range_of, h, error) || !read) {
        if (!error.empty()) ctx.status("histogram", error);
        return kExitFailed;
    }
    uint32_t back = 0;  // wraps like the records' field
    long long nodata = 0;
    // Every strip counts into the same h, so the bin counters grow from strip to strip, while the
    // background field is collected on the side in back. Nodata cells are still in the counters at
    // this point and are only tallied here.
    const int result = statistic_in_strips(ctx, op.name, in, area, [&](rvx* strip, CLRect& part) {
        const int ok = count_histograms(strip, r, h, &part);
        back += static_cast<uint32_t>(h.records[0].backCells);
        if (!h.nodata.empty()) nodata += count_nodata(strip, h.nodata, &part).nodata;
        return ok;
    });
    if (!result) return ctx.finish("histogram", 0, "");
    // After the loop the records hold the area and background count of the last strip only. With
    // strips of 3, 5 and 2 background cells the field would say 2; back holds 10, and every
    // channel gets that same total.
    for (int k = 0; k < h.count; ++k) {
        h.records[k].area = area_field(area, r.space == "band" ? 0 : 1);
        h.records[k].backCells = static_cast<int32_t>(back);
    }
    // The total must be complete before this call, so it stands after the last strip and before
    // the report.
    if (!remove_counted_nodata(header, r, h, nodata, error)) {
        ctx.status("histogram", error);
        return kExitFailed;
    }
    return report_histograms(call, ctx, h, s);
}

int run_histogram(const Call& call, Context& ctx) {
    const std::string input = call.text("input");
    // Colours are read in strips when they are bytes already (or a table).
    StreamedInput in;
    // choose_streaming has to run first because it fills in, which the other two tests read. If
    // the colours can't be taken as bytes, control falls through and the whole image is opened
    // instead.
    if (choose_streaming(call, in, false) &&
        (histogram_request(call, shape(in)).space == "band" || colours_as_bytes(call, in.header.get())))
        return streamed_histograms(call, ctx, in);
    Image img = open_input(ctx, "histogram", input, call.optional_text("kind"));
    if (!img) return kExitFailed;
    const Shape s = shape(img.get());
    HistoRequest r = histogram_request(call, s);
    std::optional<CLRect> rect;
    if (const int refused = rect_checked(ctx, *registry().find("histogram"), call, img.get(), rect)) return refused;
    // Here the rectangle travels inside the request, whereas the streamed path passes the part
    // belonging to each strip as an argument.
    if (rect) {
        r.rect.SetRect(rect->left, rect->top, rect->right, rect->bottom);
        r.has_rect = true;
    }
    // A colour space reads the bands as 8-bit colours: other values are
    // refused or scaled (a colour table reads its table).
    ColourSource colours;
    if (r.space != "band") {
        const bool table = s.bands_info == RVX_BANDS_LUT;
        if (!colour_source(ctx, *registry().find("histogram"), call, img.get(),
                           table || s.reachable < 3 ? std::vector<long>{} : std::vector<long>{0, 1, 2}, colours))
            return kExitFailed;
        // The counts come from the scaled copy, so the nodata values must be scaled the same way
        // to be found in it. The list is indexed by band: one without a nodata value still gets an
        // entry, made from 0, to keep the positions aligned.
        if (colours.scaled) {
            r.source = img.get();
            for (long b = 0; b < 3; ++b)
                r.read_nodata.push_back(colours.as_read(band_nodata(img.get(), b).value_or(0)));
        }
    }
    Histograms h;
    std::string error;
    const int result = compute_histograms(colours.scaled ? colours.img : img.get(), r, h, error);
    // Failures arrive in two ways: a message in error is reported here, while a zero result
    // without one is left to ctx.finish.
    if (!error.empty()) {
        ctx.status("histogram", error);
        return kExitFailed;
    }
    if (!result) return ctx.finish("histogram", 0, "");
    return report_histograms(call, ctx, h, s);
}

// The census of a file read strip by strip: every strip's counts added by
// table index (in 32 bits, as the census counts), then kept in ascending
// index order with the peak and the whole rectangle's area; the nodata
// cells of every strip are counted with them.
struct Census {
    // Once streamed_census has filled it, info points into the two vectors below. A copy of this
    // struct would still point into the original's vectors, and adding to them later could leave
    // the pointers dangling.
    tagRVXCLRSINFO info{};
    std::vector<int32_t> index;
    std::vector<uint32_t> cells;
};

int streamed_census(Context& ctx, StreamedInput& in, long band, const CLRect& area, const NodataRule& rule,
                    Census& out, long long& nodata) {
    rvx* header = in.header.get();
    long entries = 0;
    rvComputeColorLutNums(header->cellType, header->bandsInfo, &entries);
    std::vector<uint32_t> counts(static_cast<size_t>(entries), 0);
    // _rvStatColorInfo lists only the entries in use in its strip, so the same k means different
    // colours in different strips; the sums therefore go by table index. Indices outside the table
    // are skipped, as counts has no slot for them.
    const int result = statistic_in_strips(ctx, "census", in, area, [&](rvx* strip, CLRect& part) {
        tagRVXCLRSINFO c{};
        const int ok = _rvStatColorInfo(strip, band, &c, &part);
        for (int k = 0; ok && k < c.colorCount; ++k)
            if (c.colorIndex[k] >= 0 && c.colorIndex[k] < entries)
                counts[static_cast<size_t>(c.colorIndex[k])] += c.colorCells[k];
        // Each strip gets its own arrays, so they are released on every pass, also when the
        // statistic failed.
        _rvFreeClrsInfo(&c);
        if (ok) nodata += count_nodata(strip, rule, &part).nodata;
        return ok;
    });
    if (!result) return 0;
    tagRVXCLRSINFO& c = out.info;
    rvGetColorLut(header, &c.lutRed, &c.lutGreen, &c.lutBlue);
    // Going through the table in order gives ascending indices. Counts of {0, 4, 0, 9} become
    // index {1, 3}, cells {4, 9} and a peak of 9.
    for (long i = 0; i < entries; ++i)
        if (counts[static_cast<size_t>(i)]) {
            out.index.push_back(static_cast<int32_t>(i));
            out.cells.push_back(counts[static_cast<size_t>(i)]);
            c.peakCount = std::max(c.peakCount, counts[static_cast<size_t>(i)]);
        }
    c.lutSize = static_cast<int32_t>(entries);
    c.colorCount = static_cast<int32_t>(out.index.size());
    // The pointers are taken only after the last push_back, because a growing vector may move its
    // storage.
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
    // The destructor releases the library's arrays on every return below. The streamed result is
    // kept apart in merged, since its arrays belong to vectors and must not go through
    // _rvFreeClrsInfo.
    struct Info {
        tagRVXCLRSINFO info{};
        ~Info() { _rvFreeClrsInfo(&info); }
    } census;
    Census merged;
    tagRVXCLRSINFO* found = nullptr;
    const NodataRule rule = nodata_rule(img ? img.get() : in.header.get(), {call.integer("band")});
    long long nodata = 0;
    // An empty img means that streaming was chosen. Both branches leave found pointing at a filled
    // record, so the code after them need not know which one ran.
    if (img) {
        if (!_rvStatColorInfo(img.get(), call.integer("band"), &census.info, rect ? &*rect : nullptr))
            return ctx.finish("census", 0, "");
        nodata = count_nodata(img.get(), rule, rect ? &*rect : nullptr).nodata;
        found = &census.info;
    } else {
        CLRect whole;
        whole.SetRect(0, 0, s.cells, s.lines);
        if (!streamed_census(ctx, in, call.integer("band"), rect ? *rect : whole, rule, merged, nodata))
            return ctx.finish("census", 0, "");
        found = &merged.info;
    }
    // This comes before the sum and both outputs, so that the total, the entries and the closing
    // status line all describe the same census.
    remove_nodata(*found, rule, nodata);
    const tagRVXCLRSINFO& c = *found;
    long long cells = 0;
    for (int k = 0; k < c.colorCount; ++k) cells += c.colorCells[k];
    if (call.flag("json")) {
        nlohmann::json j{{"file", input},  {"table_size", c.lutSize}, {"colours", c.colorCount},
                         {"area", c.area}, {"counted", cells},        {"peak", c.peakCount}};
        j["entries"] = nlohmann::json::array();
        // k runs over the entries in use and i is the position in the colour table: the cells are
        // looked up by k, the colours by i.
        for (int k = 0; k < c.colorCount; ++k) {
            const int i = c.colorIndex[k];
            j["entries"].push_back(
                {{"index", i}, {"rgb", {c.lutRed[i], c.lutGreen[i], c.lutBlue[i]}}, {"cells", c.colorCells[k]}});
        }
        add_nodata_json(j, rule, nodata);
        add_messages(j, ctx);
        ctx.print(j.dump(2) + "\n");
    } else {
        std::string t = format("%d of %d table entries in use; %lld cells counted, area %d, peak %u\n", c.colorCount,
                               c.lutSize, cells, c.area, c.peakCount);
        if (!rule.empty())
            t += format("nodata: %lld cells of %s not counted\n", nodata, describe_rule(rule).c_str());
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
    // 2 to the power -1074 is the smallest positive double, so as a lower limit it shuts out zero
    // and negative widths and nothing else.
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
        op.reads_colour_bytes = true;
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
        // Only colour-table images are let in, which run_census relies on when it looks up the
        // red, green and blue of each entry.
        op.accepts = Accepts{kLut, kNotColourTable};
        op.examples = {"rvprep census demo-output/quantized.png --json"};
        op.run = run_census;
        r.add(std::move(op));
    }
}

}  // namespace rvprep::host
