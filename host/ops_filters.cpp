// gray and smooth: the gray conversion and neighbourhood smoothing kernels,
// each run into a new one-band file.
#include <array>
#include <memory>

#include "context.h"
#include "file_options.h"
#include "images.h"
#include "nodata.h"
#include "operations.h"
#include "scale.h"

namespace rvprep::host {

namespace {

bool plan_gray(const Call& call, Context& ctx, const Operation& op, rvx* src, KernelPlan& plan) {
    const long code = shape(src).bands_info;
    std::array<long, 3> bands = {0, 1, 2};
    if (call.has("bands")) {
        const std::vector<double> v = call.numbers("bands");
        for (int k = 0; k < 3; ++k) bands[static_cast<size_t>(k)] = static_cast<long>(v[static_cast<size_t>(k)]);
    }
    // A colour-table image reads its table, not bands.
    if (code != RVX_BANDS_LUT)
        for (long b : bands) {
            const std::string refusal = missing_band(src, b);
            if (!refusal.empty()) {
                ctx.status(op.name, refusal);
                return false;
            }
        }
    // Bands of other values than 8-bit colours are refused or scaled; the
    // source's nodata cells are nodata in the output.
    const std::vector<long> read = code == RVX_BANDS_LUT ? std::vector<long>{} : std::vector<long>(bands.begin(), bands.end());
    auto colours = std::make_shared<ColourSource>();
    if (!colour_source(ctx, op, call, src, read, *colours)) return false;
    const NodataRule rule = nodata_rule(src, code == RVX_BANDS_LUT ? std::vector<long>{0} : read);
    plan.cell_type = 0;
    plan.bands = 1;
    plan.bands_info = 5;
    plan.what = "one gray band";
    plan.kernel = [src, colours, bands, code, rule, &ctx, name = op.name](rvx* out) mutable {
        rvx* in = colours->img;
        if (!(code == RVX_BANDS_LUT ? _rvLutRGB2Gray(in, out, 0) : _rvRGB2Gray(in, bands.data(), out, 0))) return 0;
        report_mark(ctx, name, mark_gray(src, rule, out));
        return 1;
    };
    // Strips of colours read as they are; the value that marks nodata is
    // chosen from the whole output, so nodata keeps the whole image.
    if (!colours->scaled && rule.empty())
        plan.strips = StripKernel{0, [bands, code](rvx* from, rvx* out) mutable {
                                      return code == RVX_BANDS_LUT ? _rvLutRGB2Gray(from, out, 0)
                                                                   : _rvRGB2Gray(from, bands.data(), out, 0);
                                  }};
    return true;
}

bool plan_smooth(const Call& call, Context&, const Operation&, rvx* src, KernelPlan& plan) {
    // The means are stored in the source's cell type (truncated) unless
    // --float keeps them whole.
    const long type = shape(src).cell_type;
    const long band = call.integer("band");
    const long neighbours = call.integer("neighbours");
    plan.cell_type = call.flag("float") ? 5 : (type == 2 ? 0 : type);
    plan.bands = 1;
    plan.bands_info = 5;
    plan.what = std::to_string(neighbours) + "-neighbour means";
    // A band with a nodata value keeps it out of the means (unless
    // --no-nodata), and its nodata cells stay nodata in the output.
    const std::optional<double> nodata = band_nodata(src, band);
    if (nodata) plan.what += ", nodata kept out";
    // Each mean reads the lines next to its own: strips need one line of
    // the source above and below.
    plan.from_source(src, 1, [band, neighbours, nodata](rvx* from, rvx* out) {
        if (nodata) {
            if (!rvprep::avg_adjacent_without_nodata(from, band, out, 0, static_cast<int>(neighbours), *nodata))
                return 0;
            rvSetBandNodataOfRvx(out, 0, 1, *nodata);
            return 1;
        }
        return neighbours == 4 ? _rvAvg4Adjacent(from, band, out, 0) : _rvAvg8Adjacent(from, band, out, 0);
    });
    return true;
}

}  // namespace

void add_filter_operations(Registry& r) {
    Arg bands{"bands", ArgType::numbers, "bands read for R,G,B (default 0,1,2)"};
    bands.min_items = bands.max_items = 3;
    bands.placeholder = "R,G,B";
    {
        Operation op("gray", "convert a colour image to one band of gray values (0.3 R + 0.59 G + 0.11 B, truncated)");
        op.args = {input_arg("RGB, multi-band or colour-table image"), output_arg("output file: one 8-bit gray band"),
                   bands, kind_arg()};
        op.accepts =
            Accepts{kLut | kRgb | kMulti, kNoColour};
        op.reads_colour_bytes = true;
        op.output = "one 8-bit gray band";
        op.examples = {"rvprep gray demo-output/map.png gray.png"};
        op.run = kernel_to_file("gray", plan_gray);
        op.step = kernel_step("gray", plan_gray);
        r.add(std::move(op));
    }
    Arg neighbours{"neighbours", ArgType::integer, "4 or 8"};
    neighbours.fallback = 8;
    neighbours.choices = {"4", "8"};
    {
        Operation op(
            "smooth",
            "replace every inner cell of a band by the mean of its 4 or 8 neighbours; border cells are copied");
        op.args = {input_arg("image"),
                   output_arg("output file: one band"),
                   neighbours,
                   band_arg("band to smooth"),
                   Arg{"float", ArgType::flag, "store the means as 32-bit floats instead of the input's cell type"},
                   kind_arg()};
        op.output = "one band in the input's cell type (32-bit float with --float)";
        op.examples = {"rvprep smooth demo-output/gray.png smooth.png --neighbours 4"};
        op.run = kernel_to_file("smooth", plan_smooth);
        op.step = kernel_step("smooth", plan_smooth);
        r.add(std::move(op));
    }
}

}  // namespace rvprep::host
