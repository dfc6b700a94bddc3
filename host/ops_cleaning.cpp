// clean-binary, deburr, clean-colour and quantize: the file-level jobs of
// the cleaning and quantization subsystems.
#include "context.h"
#include "images.h"
#include "operations.h"

namespace rvprep::host {

namespace {

// Binary cleaning and burr removal share everything but their rule. A band
// marked binary goes through the library's own job; any other through the
// same job with the kernel asking its question.
int run_binary(const Call& call, Context& ctx, const Operation& op, rvx* src, const std::string& output, bool burrs) {
    ctx.assume_ok(call.flag("assume-binary"), "--assume-binary");
    const double t0 = now_seconds();
    const long band = call.integer("band");
    const CString path(output);
    const Shape s = shape(src);
    int result;
    if (s.bands_info == RVX_BANDS_BINARY)
        result = burrs ? _rvCleanBurr1bitImg(src, band, path) : _rvCleaning1bitImg(src, band, path);
    else result = burrs ? deburr_job_asking(src, band, path) : clean_binary_job_asking(src, band, path);
    return ctx.finish(op.name, result,
                      "wrote " + output + " (" + std::to_string(s.cells) + " x " + std::to_string(s.lines) +
                          " cells, one binary band) in " + seconds_since(t0));
}

int run_clean_colour(const Call& call, Context& ctx, const Operation& op, rvx* src, const std::string& output) {
    const double t0 = now_seconds();
    const int result = _rvCleaning8bitsImg(CString(output), src, call.integer("band"));
    return ctx.finish(op.name, result, "wrote " + output + " in " + seconds_since(t0));
}

int run_quantize(const Call& call, Context& ctx, const Operation& op, rvx* src, const std::string& output) {
    long b[3] = {0, 1, 2};
    const Shape s = shape(src);
    if (call.has("bands")) {
        const std::vector<double> v = call.numbers("bands");
        for (int k = 0; k < 3; ++k) b[k] = static_cast<long>(v[static_cast<size_t>(k)]);
    } else if (s.bands_info == RVX_BANDS_LUT || (s.bands_info == RVX_BANDS_MULTI && s.reachable < 3)) {
        b[1] = b[2] = -1;
    }
    const int bits = static_cast<int>(call.integer("bits"));
    const double t0 = now_seconds();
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
        {
            Operation op(name, burrs ? "remove burrs and one-cell strokes from a binary band, fill one-cell notches"
                                     : "remove specks and fill pin holes in a binary band");
            op.args = {input_arg("binary image (nonzero cells are set)"), output_arg("output file: one binary band"),
                       band_arg("band to clean"), assume, kind_arg()};
            op.output = "one binary band";
            op.examples = {"rvprep " + name + " demo-output/ink-binary.tif " + name + ".tif"};
            op.run = image_to_file(
                name, [burrs](const Call& call, Context& ctx, const Operation& op, rvx* src,
                              const std::string& output) { return run_binary(call, ctx, op, src, output, burrs); });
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
        op.output = "one colour-table band of at most 2^bits colours";
        op.examples = {"rvprep quantize demo-output/map.png quantized.tif --bits 5"};
        op.run = image_to_file("quantize", run_quantize);
        r.add(std::move(op));
    }
}

}  // namespace rvprep::host
