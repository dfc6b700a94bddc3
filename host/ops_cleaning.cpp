// clean-binary, deburr, clean-colour and quantize: the file-level jobs of
// the cleaning and quantization subsystems.
#include <array>

#include "context.h"
#include "images.h"
#include "nodata.h"
#include "operations.h"
#include "scale.h"

namespace rvprep::host {

namespace {

// Binary cleaning and burr removal share everything but their rule. The
// band is read as binary: 0 and 255 only (inverted for --ink zero, so that
// the rule sees the ink as set, and inverted back in the output).
void prepare_binary(const Call& call, Context& ctx, rvx* src) {
    ctx.assume_ok(call.flag("assume-binary"), "--assume-binary");
    normalise_binary(src, call.integer("band"), call.text("ink") == "zero");
}

Image binary_step(const Call& call, Context& ctx, rvx* src, bool burrs) {
    prepare_binary(call, ctx, src);
    const long band = call.integer("band");
    // 0: a band not marked binary makes the kernel ask its question.
    Image out = kernel_image(ctx, burrs ? "deburr" : "clean-binary", src, 0, 1, RVX_BANDS_BINARY, [&](rvx* o) {
        return burrs ? _rvCleanBurr1bitImg(src, band, o, 0, 0, nullptr) : _rvCleaning1bitImg(src, band, o, 0, 0, nullptr);
    });
    if (out && call.text("ink") == "zero") normalise_binary(out.get(), 0, true);
    return out;
}

// A band marked binary goes through the library's own job, any other
// through the same job with the kernel asking its question; ink that is 0
// goes through the in-memory form, which inverts before and after.
int run_binary(const Call& call, Context& ctx, const Operation& op, rvx* src, const std::string& output, bool burrs) {
    const double t0 = now_seconds();
    const Shape s = shape(src);
    const std::string done = "wrote " + output + " (" + std::to_string(s.cells) + " x " + std::to_string(s.lines) +
                             " cells, one binary band) in ";
    if (call.text("ink") == "zero") {
        Image out = binary_step(call, ctx, src, burrs);
        const int result = out && write_image(ctx, op.name, out.get(), output);
        return ctx.finish(op.name, result, done + seconds_since(t0));
    }
    prepare_binary(call, ctx, src);
    const long band = call.integer("band");
    const CString path(output);
    int result;
    if (s.bands_info == RVX_BANDS_BINARY)
        result = burrs ? _rvCleanBurr1bitImg(src, band, path) : _rvCleaning1bitImg(src, band, path);
    else result = burrs ? deburr_job_asking(src, band, path) : clean_binary_job_asking(src, band, path);
    return ctx.finish(op.name, result, done + seconds_since(t0));
}

int run_clean_colour(const Call& call, Context& ctx, const Operation& op, rvx* src, const std::string& output) {
    const double t0 = now_seconds();
    const int result = _rvCleaning8bitsImg(CString(output), src, call.integer("band"));
    return ctx.finish(op.name, result, "wrote " + output + " in " + seconds_since(t0));
}

Image clean_colour_step(const Call& call, Context& ctx, rvx* src) {
    const long band = call.integer("band");
    return kernel_image(ctx, "clean-colour", src, 0, 1, RVX_BANDS_LUT,
                        [&](rvx* out) { return _rvCleaning8bitsImg(src, band, out, nullptr, nullptr); });
}

// The bands quantize reads for R, G, B: the call's, else 0, 1, 2, or the
// first alone for a colour-table image or a multi-band image of fewer
// than three bands.
std::array<long, 3> quantize_bands(const Call& call, rvx* src) {
    std::array<long, 3> b = {0, 1, 2};
    const Shape s = shape(src);
    if (call.has("bands")) {
        const std::vector<double> v = call.numbers("bands");
        for (int k = 0; k < 3; ++k) b[k] = static_cast<long>(v[static_cast<size_t>(k)]);
    } else if (s.bands_info == RVX_BANDS_LUT || (s.bands_info == RVX_BANDS_MULTI && s.reachable < 3)) {
        b[1] = b[2] = -1;
    }
    return b;
}

// The bands quantize reads as colours (none from a colour table), and the
// nodata rule of the bands it reads.
std::vector<long> quantize_colour_bands(rvx* src, const std::array<long, 3>& b) {
    if (shape(src).bands_info == RVX_BANDS_LUT) return {};
    std::vector<long> read;
    for (long k : b)
        if (k >= 0) read.push_back(k);
    return read;
}

NodataRule quantize_nodata(rvx* src, const std::array<long, 3>& b) {
    return shape(src).bands_info == RVX_BANDS_LUT ? nodata_rule(src, {b[0]})
                                                  : nodata_rule(src, quantize_colour_bands(src, b));
}

// The output's palette is new: the source's nodata, classes and table size
// do not come across. Nodata cells are kept out of the palette and get an
// entry of their own.
Image quantize_step(const Call& call, Context& ctx, rvx* src) {
    const Operation& op = *registry().find("quantize");
    const std::array<long, 3> b = quantize_bands(call, src);
    const int bits = static_cast<int>(call.integer("bits"));
    ColourSource colours;
    if (!colour_source(ctx, op, call, src, quantize_colour_bands(src, b), colours)) return nullptr;
    const NodataRule rule = quantize_nodata(src, b);
    const bool nodata = count_nodata(src, rule).nodata > 0;
    NodataMark mark;
    rvprep::GeorefCopy how;
    how.new_colour_table = true;
    Image out = kernel_image(
        ctx, op.name, src, 0, 1, RVX_BANDS_LUT,
        [&](rvx* out) {
            return nodata ? quantize_without_nodata(src, rule, colours.img, out, bits, b.data(), mark)
                          : _rvClrQuantize(colours.img, out, bits, b[0], b[1], b[2]);
        },
        how);
    if (out) report_mark(ctx, op.name, mark);
    return out;
}

int run_quantize(const Call& call, Context& ctx, const Operation& op, rvx* src, const std::string& output) {
    const std::array<long, 3> b = quantize_bands(call, src);
    const int bits = static_cast<int>(call.integer("bits"));
    const double t0 = now_seconds();
    // Nodata to keep out, or colours to scale: through the in-memory form.
    ColourSource colours;
    if (!call.has("scale") && !colour_source(ctx, op, call, src, quantize_colour_bands(src, b), colours))
        return kExitFailed;
    if (call.has("scale") || count_nodata(src, quantize_nodata(src, b)).nodata > 0) {
        Image out = quantize_step(call, ctx, src);
        const int result = out && write_image(ctx, op.name, out.get(), output);
        return ctx.finish(op.name, result,
                          "wrote " + output + " (at most " + std::to_string(1 << bits) + " colours) in " +
                              seconds_since(t0));
    }
    const int result = _rvClrQuantize(src, output.c_str(), bits, b[0], b[1], b[2]);
    return ctx.finish(
        op.name, result,
        "wrote " + output + " (at most " + std::to_string(1 << bits) + " colours) in " + seconds_since(t0));
}

}  // namespace

void add_cleaning_operations(Registry& r) {
    for (const bool burrs : {false, true}) {
        const std::string name = burrs ? "deburr" : "clean-binary";
        Arg assume{"assume-binary", ArgType::flag,
                   "answer OK when the band is not marked binary (otherwise the question is asked on a terminal, "
                   "and answered Cancel without one)"};
        Arg ink{"ink", ArgType::choice, "which cells are ink: nonzero (the usual), or zero for pages whose ink is 0"};
        ink.choices = {"nonzero", "zero"};
        ink.fallback = "nonzero";
        {
            Operation op(name, burrs ? "remove burrs and one-cell strokes from a binary band, fill one-cell notches"
                                     : "remove specks and fill pin holes in a binary band");
            op.args = {input_arg("binary image (nonzero cells are set)"), output_arg("output file: one binary band"),
                       band_arg("band to clean"), assume, ink, kind_arg()};
            op.output = "one binary band";
            op.examples = {"rvprep " + name + " demo-output/ink-binary.tif " + name + ".tif"};
            op.run = image_to_file(
                name, [burrs](const Call& call, Context& ctx, const Operation& op, rvx* src,
                              const std::string& output) { return run_binary(call, ctx, op, src, output, burrs); });
            op.step = [burrs](const Call& call, Context& ctx, rvx* src) { return binary_step(call, ctx, src, burrs); };
            r.add(std::move(op));
        }
    }
    {
        Operation op("clean-colour",
                     "give isolated cells and one-cell lines of a colour-table image their surroundings' colour");
        op.args = {input_arg("colour-table image"), output_arg("output file: one colour-table band"),
                   band_arg("band of colour indices"), kind_arg()};
        op.accepts = Accepts{kLut, kNotColourTable};
        op.output = "one colour-table band with the input's table";
        op.examples = {"rvprep clean-colour demo-output/quantized.png clean.png"};
        op.run = image_to_file("clean-colour", run_clean_colour);
        op.step = clean_colour_step;
        r.add(std::move(op));
    }
    Arg bits{"bits", ArgType::integer, "palette of 2^bits colours, 3 to 8"};
    bits.fallback = 8;
    bits.min = 3;
    bits.max = 8;
    Arg bands{"bands", ArgType::numbers,
              "bands read for R,G,B (default 0,1,2; -1,-1 after the first for a one-band multi image)"};
    bands.min_items = bands.max_items = 3;
    bands.min = -1;
    bands.input_band = true;
    bands.placeholder = "R,G,B";
    {
        Operation op("quantize", "reduce an image to a palette of at most 2^bits colours (a colour-table image)");
        op.args = {input_arg("RGB, multi-band or colour-table image"), output_arg("output file: one colour-table band"),
                   bits, bands, kind_arg()};
        op.accepts = Accepts{kLut | kRgb | kMulti, kNoColour};
        op.reads_colour_bytes = true;
        op.output = "one colour-table band of at most 2^bits colours";
        op.examples = {"rvprep quantize demo-output/map.png quantized.tif --bits 5"};
        op.run = image_to_file("quantize", run_quantize);
        op.step = quantize_step;
        r.add(std::move(op));
    }
}

}  // namespace rvprep::host
