// binarize: a binary band (255 set, 0 clear) from any band by a threshold,
// a range or Otsu's threshold, from the white / non-white of a segmentation
// result, or from a colour-table image by a list of entries.
//
// Plan:
//  1. Choose the rule from the call: exactly one of --threshold, --range,
//     --otsu, --non-white, --entries (--non-white when none is given for an
//     image with colour).
//  2. For --otsu, count the band's values in 256 bins over its range and
//     take the bin that best splits them into two classes (largest
//     between-class variance); cells above it are set.
//  3. Decide each cell line by line with progress and stop; --invert flips
//     the result.
#include <cmath>
#include <functional>
#include <limits>

#include "context.h"
#include "images.h"
#include "operations.h"
#include "streaming.h"
#include "scale.h"

namespace rvprep::host {

namespace {

enum class Rule { threshold, range, otsu, non_white, entries };

const char* const kRules = "--threshold, --range, --otsu, --non-white or --entries";

// Otsu's threshold of a band: the value below which the darker class lies.
double otsu_threshold(rvx* img, long band) {
    const Shape s = shape(img);
    // Lines without cells are not walked (there may be 2^31 of them).
    const long lines = rvprep::lines_to_walk(s.lines, s.cells);
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (long y = 0; y < lines; ++y)
        for (long x = 0; x < s.cells; ++x) {
            const double v = rvGetCell(img, 0, band, y, x);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    if (!(lo < hi)) return lo;
    constexpr int kBins = 256;
    std::vector<double> count(kBins, 0.0);
    const double width = (hi - lo) / kBins;
    auto bin = [&](double v) { return std::min(kBins - 1, static_cast<int>((v - lo) / width)); };
    for (long y = 0; y < lines; ++y)
        for (long x = 0; x < s.cells; ++x) count[static_cast<size_t>(bin(rvGetCell(img, 0, band, y, x)))] += 1;
    double total = 0, sum = 0;
    for (int b = 0; b < kBins; ++b) {
        total += count[static_cast<size_t>(b)];
        sum += b * count[static_cast<size_t>(b)];
    }
    double below = 0, below_sum = 0, best = -1;
    int best_bin = 0;
    for (int b = 0; b < kBins - 1; ++b) {
        below += count[static_cast<size_t>(b)];
        below_sum += b * count[static_cast<size_t>(b)];
        const double above = total - below;
        if (below == 0 || above == 0) continue;
        const double m0 = below_sum / below, m1 = (sum - below_sum) / above;
        const double between = below * above * (m0 - m1) * (m0 - m1);
        if (between > best) {
            best = between;
            best_bin = b;
        }
    }
    // Cells in bins above best_bin are set: the threshold is that bin's top.
    return lo + (best_bin + 1) * width;
}

// The rule a call names (--non-white when it names none), and how many it
// names.
int rule_of(const Call& call, Rule& rule) {
    int given = 0;
    rule = Rule::non_white;
    for (const auto& [name, r] : {std::pair<const char*, Rule>{"threshold", Rule::threshold},
                                  {"range", Rule::range}, {"otsu", Rule::otsu}, {"non-white", Rule::non_white},
                                  {"entries", Rule::entries}})
        if (call.has(name) && (call.args.at(name) != false)) {
            ++given;
            rule = r;
        }
    return given;
}

// Makes a mask from a source's cells, reading colours from `colours` (the
// source, or its scaled copy).
using MaskKernel = std::function<int(rvx* src, rvx* colours, rvx* out)>;

// The mask of a call from a source shaped like `src`: its kernel reads
// cells line by line and writes 255 or 0. False after a refusal.
bool plan_binarize(const Call& call, Context& ctx, rvx* src, ColourSource& colours, MaskKernel& kernel) {
    const Operation& op = *registry().find("binarize");
    const Shape s = shape(src);
    Rule rule;
    const int given = rule_of(call, rule);
    const bool colour = s.bands_info == RVX_BANDS_RGB || s.bands_info == RVX_BANDS_LUT ||
                        (s.bands_info == RVX_BANDS_MULTI && s.reachable >= 3);
    if (given > 1) {
        ctx.status(op.name, std::string("give one rule of ") + kRules);
        return false;
    }
    if (given == 0 && !colour) {
        ctx.status(op.name, call.text("input") + " is " + kind_name(s.bands_info) +
                                " with no colour, so there is no white to tell from: give " + kRules);
        return false;
    }
    if (rule == Rule::non_white && !colour) {
        ctx.status(op.name, "--non-white reads colours; " + call.text("input") + " is " + kind_name(s.bands_info) +
                                " (use --threshold or --range for a band)");
        return false;
    }
    if (rule == Rule::entries && s.bands_info != RVX_BANDS_LUT) {
        ctx.status(op.name, "--entries names colour-table entries; " + call.text("input") + " is " +
                                kind_name(s.bands_info) + " (quantize it first, or use --threshold or --range)");
        return false;
    }
    const long band = call.integer("band");
    double lo = 0, hi = 0;
    if (rule == Rule::threshold) {
        lo = call.real("threshold");
        hi = std::numeric_limits<double>::infinity();
    } else if (rule == Rule::range) {
        const std::vector<double> r = call.numbers("range");
        lo = r[0];
        hi = r[1];
        if (lo > hi) {
            ctx.status(op.name, "--range LO,HI needs LO at most HI");
            return false;
        }
    } else if (rule == Rule::otsu) {
        lo = otsu_threshold(src, band);
        hi = std::numeric_limits<double>::infinity();
        ctx.status(op.name, format("Otsu's threshold of band %ld: cells of %.6g and above are set", band, lo));
    }
    std::vector<bool> entry_set;
    if (rule == Rule::entries) {
        long entries = 0;
        rvComputeColorLutNums(s.cell_type, s.bands_info, &entries);
        entry_set.assign(static_cast<size_t>(entries), false);
        for (double e : call.numbers("entries")) {
            if (e < 0 || e >= entries || e != std::floor(e)) {
                ctx.status(op.name, format("--entries: %g is no entry of the table (0 to %ld)", e, entries - 1));
                return false;
            }
            entry_set[static_cast<size_t>(e)] = true;
        }
    }
    // --non-white reads colours as 8-bit components: other values are
    // refused or scaled; the other rules read the band's own values.
    if (rule == Rule::non_white) {
        if (!colour_source(ctx, op, call, src, s.bands_info == RVX_BANDS_LUT ? std::vector<long>{} : std::vector<long>{0, 1, 2},
                           colours))
            return false;
    } else if (call.has("scale")) {
        ctx.status(op.name, "--scale applies to --non-white, which reads colours; the other rules read the band's values");
        return false;
    }
    const bool invert = call.flag("invert");
    kernel = [rule, band, lo, hi, entry_set, invert](rvx* from, rvx* colour_img, rvx* out) {
        const Shape f = shape(from);
        long rgb_bands[3] = {0, 1, 2};
        _rvStartProgress("binarize", 0, static_cast<int>(f.lines));
        // Each line reads its own cells and writes its own row: in strips.
        const int done = rvprep::for_each_line_in_strips(0, f.lines, [&](long y) {
            unsigned char* o = rvprep::store::row(out, 0, y);
            for (long x = 0; x < f.cells; ++x) {
                bool set;
                if (rule == Rule::non_white) {
                    unsigned char rgb[3];
                    double value = 0;
                    _rvGetCellRGB(colour_img, 0, rgb_bands, f.bands_info, y, x, rgb, &value);
                    set = (rgb[0] & rgb[1] & rgb[2]) != 255;
                } else if (rule == Rule::entries) {
                    const double v = rvGetCell(from, 0, band, y, x);
                    set = v >= 0 && v < static_cast<double>(entry_set.size()) && entry_set[static_cast<size_t>(v)];
                } else {
                    const double v = rvGetCell(from, 0, band, y, x);
                    set = lo <= v && v <= hi;
                }
                o[x] = set != invert ? 255 : 0;
            }
        });
        if (!done) return 0;
        EndProgress();
        return 1;
    };
    return true;
}

// The mask in memory; null with `refused` set when the call's rule was
// refused (the status line has said why), null alone when making it failed.
Image binarize_image(const Call& call, Context& ctx, rvx* src, bool& refused) {
    ColourSource colours;
    MaskKernel kernel;
    refused = !plan_binarize(call, ctx, src, colours, kernel);
    if (refused) return nullptr;
    rvx* colour_img = colours.img ? colours.img : src;
    return kernel_image(ctx, "binarize", src, 0, 1, RVX_BANDS_BINARY,
                        [&](rvx* out) { return kernel(src, colour_img, out); });
}

Image binarize_step(const Call& call, Context& ctx, rvx* src) {
    bool refused = false;
    return binarize_image(call, ctx, src, refused);
}

int run_binarize(const Call& call, Context& ctx) {
    const Operation& op = *registry().find("binarize");
    const std::string output = call.text("output");
    const double t0 = now_seconds();
    // In strips, except Otsu's threshold (it needs every cell before the
    // first is set) and colours that are scaled or checked over the whole
    // image first.
    StreamedInput in;
    Rule rule;
    if (rule_of(call, rule) <= 1 && rule != Rule::otsu && choose_streaming(call, in, false) &&
        (rule != Rule::non_white || colours_as_bytes(call, in.header.get())) &&
        streams_to(output, 0, 1, RVX_BANDS_BINARY)) {
        ColourSource colours;
        MaskKernel kernel;
        if (!check_input(ctx, op, call, in.header.get()) || !check_output(ctx, op.name, output, in.header.get()) ||
            !plan_binarize(call, ctx, in.header.get(), colours, kernel))
            return int(kExitFailed);
        int result = 0;
        const StripKernel strips{0, [kernel](rvx* from, rvx* out) { return kernel(from, from, out); }};
        if (run_streamed(ctx, op.name, in, output, 0, 1, RVX_BANDS_BINARY, strips, &result) != Streamed::whole)
            return ctx.finish(op.name, result, "wrote " + output + " (one binary band) in " + seconds_since(t0));
    }
    return image_to_file("binarize", [t0](const Call& call, Context& ctx, const Operation& op, rvx* src,
                                          const std::string& output) {
        bool refused = false;
        Image mask = binarize_image(call, ctx, src, refused);
        if (refused) return int(kExitFailed);
        const int result = mask && write_image(ctx, op.name, mask.get(), output);
        return ctx.finish(op.name, result, "wrote " + output + " (one binary band) in " + seconds_since(t0));
    })(call, ctx);
}

}  // namespace

void add_mask_operations(Registry& r) {
    Arg threshold{"threshold", ArgType::real, "set the cells of the band whose value is at least T"};
    threshold.placeholder = "T";
    Arg range{"range", ArgType::numbers, "set the cells of the band whose value lies from LO to HI (both included)"};
    range.min_items = range.max_items = 2;
    range.placeholder = "LO,HI";
    Arg entries{"entries", ArgType::numbers, "set the cells of a colour-table image whose entry is in the list"};
    entries.min_items = 1;
    entries.max_items = 65536;
    entries.placeholder = "E,...";
    Operation op("binarize", "make a binary band (255 set, 0 clear) from a band, a segmentation result or colour-table entries");
    op.args = {input_arg("image"),
               output_arg("output file: one binary band"),
               threshold,
               range,
               Arg{"otsu", ArgType::flag, "set the cells above Otsu's threshold of the band"},
               Arg{"non-white", ArgType::flag,
                   "set every cell whose colour is not white (a segmentation result; the default for colour images)"},
               entries,
               band_arg("band read by --threshold, --range, --otsu and --entries"),
               Arg{"invert", ArgType::flag, "set the cells the rule leaves clear, and clear the others"},
               kind_arg()};
    op.output = "one binary band: 255 set, 0 clear";
    op.reads_colour_bytes = true;
    op.examples = {"rvprep binarize demo-output/ink.png ink-mask.tif"};
    op.run = run_binarize;
    op.step = binarize_step;
    r.add(std::move(op));
}

}  // namespace rvprep::host
