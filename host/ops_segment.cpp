// segment and template: colour segmentation by a layer of a template, and
// templates turned into JSON and back so that rules can be written as text.
#include <climits>

#include "context.h"
#include "images.h"
#include "nodata.h"
#include "operations.h"
#include "safe_files.h"
#include "scale.h"
#include "segmentation.h"
#include "streaming.h"
#include "templates.h"

namespace rvprep::host {

namespace {

bool read_template(Context& ctx, const std::string& operation, const std::string& path, LayerList& list) {
    if (_rvReadSegTem(&list, CString(path))) return true;
    ctx.status(operation, "cannot read the template " + path + " (missing, not a template file, or damaged)");
    return false;
}

int run_show(const Call& call, Context& ctx) {
    const std::string input = call.text("template"), output = call.text("output");
    Layers layers;
    if (!read_template(ctx, "template show", input, layers.list)) return kExitFailed;
    const std::string text = layers_to_json(layers.list);
    if (output.empty()) {
        ctx.print(text);
        return kExitOk;
    }
    std::string why;
    if (!write_file_atomically(output, text.data(), text.size(), &why)) {
        ctx.status("template show", "cannot write " + output + ": " + why);
        return kExitFailed;
    }
    ctx.status("template show", "wrote " + output);
    return kExitOk;
}

int run_build(const Call& call, Context& ctx) {
    const std::string input = call.text("json"), output = call.text("template");
    std::string text, why;
    if (!read_regular_file(input, &text, &why)) {
        ctx.status("template build", "cannot open " + input + ": " + why);
        return kExitFailed;
    }
    Layers layers;
    try {
        layers_from_json(text, layers.list);
    } catch (const std::exception& e) {
        ctx.status("template build", input + ": " + e.what());
        return kExitFailed;
    }
    CString name(output);
    if (!_rvSaveSegTem(&layers.list, &name)) {
        ctx.status("template build", "cannot write " + output);
        return kExitFailed;
    }
    ctx.status("template build", "wrote " + output + " (" + std::to_string(layers.list.GetCount()) + " layers)");
    return kExitOk;
}

// A segmentation call, read and checked: the template's layers, the layer,
// the bands and the number of the layer's own conditions.
struct Segmentation {
    Layers layers;
    int layer = 0;
    long bands[3] = {0, 1, 2};
    int conditions = INT_MAX;
};

bool prepare_segmentation(const Call& call, Context& ctx, const Operation& op, rvx* src, Segmentation& seg) {
    const std::string input = call.text("input");
    if (!read_template(ctx, op.name, call.text("template"), seg.layers.list)) return false;
    const long layer = call.integer("layer");
    if (layer < 0 || layer >= seg.layers.list.GetCount()) {
        ctx.status(op.name, "the template has " + std::to_string(seg.layers.list.GetCount()) + " layers; --layer " +
                                std::to_string(layer) + " names none (positions count from 0)");
        return false;
    }
    seg.layer = static_cast<int>(layer);
    const Shape s = shape(src);
    if (s.bands_info != RVX_BANDS_LUT && s.reachable < 3 && !call.has("bands")) {
        ctx.status(op.name, input + " has fewer than three bands; name the R,G,B bands with --bands");
        return false;
    }
    if (call.flag("lut") && s.bands_info != RVX_BANDS_LUT) {
        ctx.status(op.name, "--lut needs a colour-table input; " + input + " is " + kind_name(s.bands_info));
        return false;
    }
    if (call.flag("lut") && call.flag("mask")) {
        ctx.status(op.name, "--lut and --mask each choose the output; give one of them");
        return false;
    }
    if (call.has("bands")) {
        const std::vector<double> v = call.numbers("bands");
        for (int k = 0; k < 3; ++k) seg.bands[k] = static_cast<long>(v[static_cast<size_t>(k)]);
    }
    if (call.has("conditions")) seg.conditions = static_cast<int>(call.integer("conditions"));
    return true;
}

// The segmentation in memory: three RGB bands (white where a cell is not
// kept), one colour-table band with --lut, or with --mask one binary band of
// 255 where a cell is kept and 0 elsewhere. The mask is read from the RGB
// result: a cell is kept when its result is not white, or when it is white
// and the layer keeps white (a kept white cell looks like a rejected one).
// The bands a segmentation reads as colours, and its nodata rule.
std::vector<long> colour_bands(rvx* src, const Segmentation& seg) {
    if (shape(src).bands_info == RVX_BANDS_LUT) return {};
    return {seg.bands[0], seg.bands[1], seg.bands[2]};
}

NodataRule segment_nodata(rvx* src, const Segmentation& seg) {
    return shape(src).bands_info == RVX_BANDS_LUT ? nodata_rule(src, {0}) : nodata_rule(src, colour_bands(src, seg));
}

// The segmentation kernel over the whole of `from` into `out`.
int segment_into(Segmentation& seg, bool lut, rvx* from, rvx* out) {
    CLRect whole;
    _rvGetImgRange(from, &whole);
    return _rvHistoBasedClrSeg(from, out, &seg.layers.list, seg.layer, seg.bands, lut ? 1 : 0, &whole,
                               seg.conditions);
}

// The mask of an RGB segmentation result: a cell is kept when its result
// is not white, or when it is white and the layer keeps white (a kept white
// cell looks like a rejected one).
int mask_of(rvx* rgb, bool keeps_white, rvx* out) {
    const Shape s = shape(rgb);
    for (long y = 0; y < rvprep::lines_to_walk(s.lines, s.cells); ++y) {
        const unsigned char* r = rvprep::store::row(rgb, 0, y);
        const unsigned char* g = rvprep::store::row(rgb, 1, y);
        const unsigned char* b = rvprep::store::row(rgb, 2, y);
        unsigned char* o = rvprep::store::row(out, 0, y);
        for (long x = 0; x < s.cells; ++x) o[x] = (r[x] & g[x] & b[x]) != 255 || keeps_white ? 255 : 0;
    }
    return 1;
}

// The segmentation of each strip on its own (every cell's result depends on
// its own colour only): into RGB, a colour table, or with `mask` through a
// strip of RGB of its own into the binary mask.
StripKernel segment_kernel(Segmentation& seg, bool lut, bool mask) {
    if (!mask) return StripKernel{0, [&seg, lut](rvx* from, rvx* out) { return segment_into(seg, lut, from, out); }};
    const unsigned char white[3] = {255, 255, 255};
    const bool keeps_white = layer_keeps_colour(&seg.layers.list, seg.layer, seg.conditions, white) == 1;
    return StripKernel{0, [&seg, keeps_white](rvx* from, rvx* out) -> int {
                           Image rgb = strip_scratch(0, from->lines, from->cells, 3, RVX_BANDS_RGB);
                           return rgb && segment_into(seg, false, from, rgb.get()) &&
                                  mask_of(rgb.get(), keeps_white, out);
                       }};
}

Image segment_step(const Call& call, Context& ctx, rvx* src) {
    const Operation& op = *registry().find("segment");
    Segmentation seg;
    if (!prepare_segmentation(call, ctx, op, src, seg)) return nullptr;
    ColourSource colours;
    if (!colour_source(ctx, op, call, src, colour_bands(src, seg), colours)) return nullptr;
    const NodataRule rule = segment_nodata(src, seg);
    const bool lut = call.flag("lut");
    CLRect whole;
    _rvGetImgRange(src, &whole);
    Image result = kernel_image(ctx, op.name, src, 0, lut ? 1 : 3, lut ? RVX_BANDS_LUT : RVX_BANDS_RGB, [&](rvx* out) {
        return _rvHistoBasedClrSeg(colours.img, out, &seg.layers.list, seg.layer, seg.bands, lut ? 1 : 0, &whole,
                                   seg.conditions);
    });
    if (!result) return result;
    // Marked after the georeference came across, which would put the
    // source's nodata value back on bands of the same kind.
    if (!call.flag("mask")) {
        report_mark(ctx, op.name, lut ? mark_table(src, rule, result.get()) : mark_rgb(src, rule, result.get()));
        return result;
    }
    const unsigned char white[3] = {255, 255, 255};
    const bool keeps_white = layer_keeps_colour(&seg.layers.list, seg.layer, seg.conditions, white) == 1;
    rvx* rgb = result.get();
    return kernel_image(ctx, op.name, src, 0, 1, RVX_BANDS_BINARY, [&](rvx* out) {
        mask_of(rgb, keeps_white, out);
        report_mark(ctx, op.name, clear_nodata(src, rule, out));
        return 1;
    });
}

// The library's own job writes RGB and colour-table results; a mask goes
// through the in-memory form.
int run_segment(const Call& call, Context& ctx, const Operation& op, rvx* src, const std::string& output) {
    const double t0 = now_seconds();
    if (call.flag("mask")) {
        Image mask = segment_step(call, ctx, src);
        const int result = mask && write_image(ctx, op.name, mask.get(), output);
        return ctx.finish(op.name, result, "wrote " + output + " (one binary band: 255 kept, 0 not) in " +
                                               seconds_since(t0));
    }
    Segmentation seg;
    if (!prepare_segmentation(call, ctx, op, src, seg)) return kExitFailed;
    // Nodata to mark, or colours to scale: through the in-memory form.
    const NodataRule rule = segment_nodata(src, seg);
    ColourSource colours;
    if (!call.has("scale") && !colour_source(ctx, op, call, src, colour_bands(src, seg), colours)) return kExitFailed;
    if (call.has("scale") || count_nodata(src, rule).nodata > 0) {
        Image out = segment_step(call, ctx, src);
        const int result = out && write_image(ctx, op.name, out.get(), output);
        return ctx.finish(op.name, result, "wrote " + output + " in " + seconds_since(t0));
    }
    const int result = _rvHistoBasedClrSeg(src, output.c_str(), &seg.layers.list, seg.layer, seg.bands,
                                           call.flag("lut") ? 1 : 0, seg.conditions);
    return ctx.finish(op.name, result, "wrote " + output + " in " + seconds_since(t0));
}

// Segmentation strip by strip when the files allow (streaming.h): each
// cell's result depends on its own colour only. The job's messages are the
// library job's; a mask is made from each strip's RGB result. Bands with
// nodata keep the whole image, where the value that marks it is chosen.
int run_segment_call(const Call& call, Context& ctx) {
    const Operation& op = *registry().find("segment");
    const std::string output = call.text("output");
    const bool mask = call.flag("mask"), lut = call.flag("lut");
    const long bands = mask || lut ? 1 : 3, kind = mask ? RVX_BANDS_BINARY : lut ? RVX_BANDS_LUT : RVX_BANDS_RGB;
    StreamedInput in;
    if (choose_streaming(call, in) && streams_to(output, 0, bands, kind)) {
        rvx* header = in.header.get();
        Segmentation seg;
        if (!check_input(ctx, op, call, header) || !prepare_segmentation(call, ctx, op, header, seg))
            return kExitFailed;
        if (segment_nodata(header, seg).empty()) {
            if (!check_output(ctx, op.name, output, header)) return kExitFailed;
            const double t0 = now_seconds();
            int result = 0;
            if (mask) {
                const StripKernel kernel = segment_kernel(seg, false, true);
                if (run_streamed(ctx, op.name, in, output, 0, 1, RVX_BANDS_BINARY, kernel, &result) != Streamed::whole)
                    return ctx.finish(op.name, result,
                                      "wrote " + output + " (one binary band: 255 kept, 0 not) in " + seconds_since(t0));
            } else {
                const rvprep::JobSpec job =
                    rvprep::segmentation_job(in.reader->lines(), in.reader->cells(), output.c_str(), lut ? 1 : 0);
                const StripKernel kernel = segment_kernel(seg, lut, false);
                if (run_streamed(ctx, op.name, in, output, 0, bands, kind, kernel, &result, &job) != Streamed::whole)
                    return ctx.finish(op.name, result, "wrote " + output + " in " + seconds_since(t0));
            }
        }
    }
    return image_to_file("segment", run_segment)(call, ctx);
}

// A first pipeline step strip by strip from the file, where the command
// streams too (no nodata to mark): the mask of a 28 GiB sheet needs no
// more than its own one byte a cell, and no whole RGB result beside it.
Image segment_file_step(const Call& call, Context& ctx, StreamedInput& in, bool* whole) {
    *whole = false;
    const Operation& op = *registry().find("segment");
    rvx* header = in.header.get();
    Segmentation seg;
    if (!prepare_segmentation(call, ctx, op, header, seg)) return nullptr;
    if (!segment_nodata(header, seg).empty()) {
        *whole = true;
        return nullptr;
    }
    const bool mask = call.flag("mask"), lut = call.flag("lut");
    const long bands = mask || lut ? 1 : 3, kind = mask ? RVX_BANDS_BINARY : lut ? RVX_BANDS_LUT : RVX_BANDS_RGB;
    Streamed outcome = Streamed::failed;
    Image out = stream_to_image(ctx, op.name, in, 0, bands, kind, segment_kernel(seg, lut, mask), &outcome);
    *whole = outcome == Streamed::whole;
    return out;
}

}  // namespace

void add_segment_operations(Registry& r) {
    Arg templ{"template", ArgType::path, "segmentation template (.tem)"};
    templ.required = true;
    templ.alias = "t";
    Arg layer{"layer", ArgType::integer, "position of the layer in the template, from 0"};
    layer.alias = "l";
    layer.fallback = 0;
    Arg conditions{"conditions", ArgType::integer, "how many of the layer's own conditions to use (default: all)"};
    conditions.alias = "n";
    conditions.min = 0;
    conditions.max = INT_MAX;
    Arg bands{"bands", ArgType::numbers, "bands read for R,G,B (default 0,1,2)"};
    bands.min_items = bands.max_items = 3;
    bands.placeholder = "R,G,B";
    {
        Operation op("segment",
                     "keep the cells whose colour passes a template layer (and its ancestors); the rest turn white");
        op.args = {input_arg("colour image (RGB, multi-band or colour table)"),
                   output_arg("output file: three RGB bands, or one colour-table band with --lut"),
                   templ,
                   layer,
                   conditions,
                   Arg{"lut", ArgType::flag, "write a colour-table image (needs a colour-table input)"},
                   Arg{"mask", ArgType::flag, "write one binary band instead: 255 for kept cells, 0 for the rest"},
                   bands,
                   kind_arg()};
        op.accepts =
            Accepts{kLut | kRgb | kMulti, kNoColour};
        op.reads_colour_bytes = true;
        op.output =
            "three RGB bands (white where a cell is not kept), one colour-table band with --lut, or one binary band "
            "with --mask";
        op.examples = {"rvprep segment demo-output/map.png ink.tif --template demo-output/ink.tem --layer 1"};
        op.run = run_segment_call;
        op.step = segment_step;
        op.file_step = segment_file_step;
        r.add(std::move(op));
    }

    r.add_group("template", "segmentation templates as JSON text and back");
    Arg show_in{"template", ArgType::path, "template file"};
    show_in.positional = show_in.required = true;
    Arg show_out{"output", ArgType::path, "write the JSON to this file instead of stdout"};
    show_out.alias = "o";
    {
        Operation op("template show", "print a template (.tem) as JSON");
        op.args = {show_in, show_out};
        op.examples = {"rvprep template show demo-output/ink.tem"};
        op.run = run_show;
        r.add(std::move(op));
    }
    Arg json{"json", ArgType::path, "JSON file as 'template show' prints it"};
    json.positional = json.required = true;
    Arg build_out{"template", ArgType::path, "template file to write"};
    build_out.positional = build_out.required = true;
    {
        Operation op("template build", "write a template (.tem) from JSON");
        op.args = {json, build_out};
        op.examples = {"rvprep template build demo-output/ink.json ink.tem"};
        op.notes =
            "JSON: {\"layers\": [{\"name\": \"ink\", \"number\": 1, \"parent\": 0, \"user_data\": 0,\n"
            "        \"conditions\": [{\"space\": \"hsv\", \"channel\": 2, \"outside\": 0, \"range\": [0, 120]}]}]}\n"
            "  space: gray rgb i1i2i3 hsi nrgb xyz xyy ucs luv hsv hls (or its number); parent: 1-based\n"
            "  position of the parent layer, 0 for none; outside: 0 keeps values inside the range.";
        op.run = run_build;
        r.add(std::move(op));
    }
}

}  // namespace rvprep::host
