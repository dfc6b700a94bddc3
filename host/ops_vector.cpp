// skeleton and vectorize: binary layers to centrelines and polygons.
#include <algorithm>
#include <cmath>
#include <new>

#include <nlohmann/json.hpp>

#include "context.h"
#include "images.h"
#include "operations.h"
#include "streaming.h"

namespace rvprep::host {

namespace {

using namespace rvprep::vectors;

// Progress through the store's display (its stop included), in percent.
class DisplayProgress {
public:
    // The range 0 to 100 matches the percent that callback() works out, so one StepIt stands for
    // one percent.
    explicit DisplayProgress(const char* title) { _rvStartProgress(title, 0, 100); }
    // The display ends with the scope, so it is closed on normal ends, early returns and
    // exceptions alike.
    ~DisplayProgress() { EndProgress(); }
    // Not copyable: callback() captures this, and a copy would call EndProgress a second time for
    // one start.
    DisplayProgress(const DisplayProgress&) = delete;
    DisplayProgress& operator=(const DisplayProgress&) = delete;
    // The returned function holds a pointer to this object and must not outlive it. The callers
    // here declare the display in the same block as the work it reports on.
    Progress callback() {
        return [this](double done) {
            const int pct = static_cast<int>(done * 100);
            // The display moves in single steps, so it is brought up to the new percent by the
            // difference: with 10 shown and done at 0.135, pct is 13 and StepIt runs three times.
            // A value that repeats or falls back adds no step, and the count ends at 100 even if
            // done goes above 1.
            for (; shown_ < pct && shown_ < 100; ++shown_) StepIt();
            // False once a stop was asked for; this is how the stop reaches the running work.
            return !IsStopProgress();
        };
    }

private:
    // Percent already stepped; it only grows.
    int shown_ = 0;
};

Arg assume_binary_arg() {
    return {"assume-binary", ArgType::flag,
            "answer OK when the band is not marked binary (otherwise the question is asked on a terminal, and "
            "answered Cancel without one)"};
}

Arg real_arg(const char* name, double fallback, const char* help) {
    Arg a{name, ArgType::real, help};
    // The fallback lets the run functions read the option without asking first whether it was
    // given. Only a lower limit is set here; a caller that needs an upper one adds it to the
    // result, as "angle" does with 180.
    a.fallback = fallback;
    a.min = 0;
    return a;
}

Arg integer_arg(const char* name, long fallback, const char* help) {
    Arg a{name, ArgType::integer, help};
    a.fallback = fallback;
    a.min = 0;
    return a;
}

int run_skeleton(const Call& call, Context& ctx, const Operation& op, rvx* src, const std::string& output) {
    // Set before the kernel runs, because the question about a band not marked binary would
    // otherwise be put to the user during the job.
    ctx.assume_ok(call.flag("assume-binary"), "--assume-binary");
    const double t0 = now_seconds();
    SkeletonOptions options;
    options.spur_length = call.integer("spur");
    const long band = call.integer("band");
    const int result = run_kernel_job(ctx, op.name, src, output, 0, 1, RVX_BANDS_BINARY, [&](rvx* out) {
        // Opened inside the kernel, so the display covers the thinning alone and is closed before
        // the closing message.
        DisplayProgress display("skeleton");
        return skeletonize(src, band, out, 0, 0, options, display.callback());
    });
    return ctx.finish(op.name, result, "wrote " + output + " (one-cell-wide centrelines) in " + seconds_since(t0));
}

nlohmann::json topology_json(const Topology& t) {
    // A braced list of pairs that each start with a string becomes a JSON object, not an array;
    // the strings are the keys a reader of the --json report sees.
    return {{"dangles", t.dangles},
            {"crossings", t.crossings},
            {"self_intersections", t.self_intersections},
            {"short_segments", t.short_segments},
            {"gaps", t.gaps}};
}

// Base of the layer names when --layer is not given. Only the last extension goes:
// "maps/ink.v2.png" gives "ink.v2". A leading dot is not taken as an extension, so ".png" stays
// whole, and a path ending in a slash leaves nothing and gives "layer".
std::string stem_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name.empty() ? "layer" : name;
}

// The checks of the output and of what to write, before any image is read:
// "" when they pass, else the usage message.
std::string vector_output_problem(const Call& call, const std::string& output) {
    // The order matters for the message: what to write is asked first, then whether there is a
    // path, then its type, and last whether that type can hold both layers.
    const bool lines = call.flag("lines"), polygons = call.flag("polygons");
    if (!lines && !polygons) return "give --lines, --polygons or both";
    if (output.empty()) return "give the vector file to write (a pipeline step names it with \"vectors\")";
    if (!is_vector_path(output)) return "cannot write " + output + ": use .gpkg, .shp, .geojson, .json or .fgb";
    // The length is tested first because size() - 5 is unsigned and would wrap round on a shorter
    // path. Both layers go into the one output path in two separate writes, hence the type that
    // can hold more than one layer.
    if (lines && polygons && !(output.size() >= 5 && output.compare(output.size() - 5, 5, ".gpkg") == 0))
        return "lines and polygons together need a GeoPackage (.gpkg); give one of them for " + output;
    return "";
}

// The band to vectorize at one bit a cell, and where it lies.
struct Source {
    PackedMask packed;
    Georeference georef;
    // Whether a georeference was found; when false, the closing message says that the coordinates
    // are image coordinates.
    bool located = false;
};

// From an image in memory. An `owned` image is closed as soon as its band
// and georeference are read, so that its cells and the vectors' work are not
// in memory together.
bool source_of_image(const Call& call, rvx* src, Source& out, Image* owned) {
    if (!read_mask(src, call.integer("band"), 0, out.packed)) return false;
    // Must come before the reset below, which destroys the image that src points to.
    out.located = georeference_of_image(src, out.georef);
    // From here on src dangles when the caller passed its own image. The pipeline step passes null
    // instead, since it still has to copy the cells of src afterwards.
    if (owned) owned->reset();
    return true;
}

// From a file read strip by strip: only the packed band is ever held whole.
bool source_of_strips(const Call& call, Context& ctx, StreamedInput& in, Source& out) {
    const long band = call.integer("band");
    rvx* header = in.header.get();
    // The question for a band not marked binary, asked once for the file.
    if (!read_mask(header, band, 0, out.packed)) return false;
    // The size comes from the streamed input. The mask read from the header above served for the
    // check and is replaced here by one of the full size.
    const Shape s = shape(in);
    try {
        out.packed = PackedMask(s.cells, s.lines);
    } catch (const std::bad_alloc&) {
        // The whole packed band is the one large allocation of this path, so running out of memory
        // is reported as a plain failure instead of ending the program.
        ctx.status("vectorize", "not enough memory for the layer");
        return false;
    }
    // Strips are as wide as the full band, so one word count serves for the rows of both masks.
    const size_t words = out.packed.row_words();
    PackedMask part;
    const int read = for_each_input_strip(ctx, "vectorize", in, 0, s.lines, [&](rvx* strip, long first, long last) {
        // The strip must hold exactly the rows first to last - 1, since the copy below relies on
        // it: a shorter one would be read past its end. The 1, where the header was read with 0,
        // goes with the question having been settled once already.
        if (!read_mask(strip, band, 1, part) || part.height() != last - first) return 0;
        // Rows are numbered from the strip's start in part and from the file's start in out: for a
        // strip from 512 to 1024, row 0 of part becomes row 512 of the band. Whole words are
        // copied, with no unpacking.
        for (long y = first; y < last; ++y) std::copy(part.row(y - first), part.row(y - first) + words, out.packed.row(y));
        return 1;
    });
    if (!read) return false;
    out.located = georeference_of_image(header, out.georef);
    return true;
}

// Vectorizes the band of `input` into the vector file `output`.
int vectorize_source(const Call& call, Context& ctx, Source& source, const std::string& input,
                     const std::string& output, double t0) {
    const Operation& op = *registry().find("vectorize");
    const bool lines = call.flag("lines"), polygons = call.flag("polygons");
    // Not const, unlike the georeference: the lines branch may release the band early.
    PackedMask& packed = source.packed;
    const Georeference& georef = source.georef;
    const bool located = source.located;
    // Shared by both outputs, which add "_lines" and "_areas" to it, so the two layers of one file
    // never get the same name.
    const std::string layer = call.has("layer") ? call.text("layer") : stem_of(input);
    const std::string rule = call.text("rule");
    // Filled in along the way whether or not --json was given, and printed once at the end.
    nlohmann::json report{{"input", input}, {"output", output}, {"georeferenced", located}};
    std::string error, done;

    // Lines come before polygons and work on an unpacked copy, so the outlines are still traced
    // from the full shapes and not from the thinned ones.
    if (lines) {
        LineOptions o;
        o.spur_length = call.integer("spur");
        o.gaps.distance = call.real("close-gaps");
        o.gaps.angle = call.real("angle");
        o.simplify = call.real("simplify");
        o.min_length = call.real("min-length");
        o.short_length = call.real("short");
        LineResult r;
        int ok;
        {
            // Thinned in place: the packed band stays for the polygons.
            Mask layer;
            // The block limits the life of this large unpacked mask: it is freed, and the display
            // closed, before the lines are written and the polygons begun.
            if (!unpack(packed, layer)) {
                ctx.status(op.name, "not enough memory for the layer");
                return kExitFailed;
            }
            // With no polygons to follow, nothing reads the packed band again; assigning an empty
            // one frees it before the thinning needs its own memory.
            if (!polygons) packed = PackedMask();
            DisplayProgress display("centrelines");
            ok = vectorize_lines_in_place(layer, o, r, display.callback());
        }
        // A stop or a failure of the work ends here, before the output is touched.
        if (!ok) return ctx.finish(op.name, 0, "");
        if (!write_lines(output, {layer + "_lines", rule}, r.network, georef, error)) {
            ctx.status(op.name, error);
            return kExitFailed;
        }
        nlohmann::json joins = nlohmann::json::array();
        for (const Join& j : r.joins)
            joins.push_back({{"from", {j.from.x, j.from.y}}, {"to", {j.to.x, j.to.y}}, {"distance", j.distance},
                             {"turn", j.turn}});
        report["lines"] = {{"layer", layer + "_lines"},
                           {"count", r.network.lines.size()},
                           {"spurs_removed", r.spurs_removed},
                           {"dropped", r.lines_dropped},
                           {"joins", joins},
                           {"topology", topology_json(r.topology)}};
        const Topology& t = r.topology;
        // With --json the text is held back, so that what is printed is one JSON document.
        if (!call.flag("json"))
            ctx.print(format("lines: %zu, joins made: %zu, spurs removed: %ld, short lines dropped: %ld\n"
                             "topology: %ld dangles, %ld crossings without a junction, %ld self-intersections, "
                             "%ld short segments, %ld gaps left\n",
                             r.network.lines.size(), r.joins.size(), r.spurs_removed, r.lines_dropped, t.dangles,
                             t.crossings, t.self_intersections, t.short_segments, t.gaps));
        done += std::to_string(r.network.lines.size()) + " lines";
    }
    if (polygons) {
        std::vector<Polygon> areas;
        int ok;
        {
            DisplayProgress display("outlines");
            ok = outline(packed, call.real("min-area"), areas, error, display.callback());
        }
        if (!ok) {
            // A stop also makes outline return 0, but is no error of its own: it goes to finish,
            // while other failures report the text in error.
            if (ctx.stopped()) return ctx.finish(op.name, 0, "");
            ctx.status(op.name, error);
            return kExitFailed;
        }
        if (!write_polygons(output, {layer + "_areas", rule}, areas, georef, error)) {
            ctx.status(op.name, error);
            return kExitFailed;
        }
        long holes = 0;
        // The first ring of a polygon is its outer outline and the others are holes: 3 rings count
        // as 2 holes. The cast comes before the subtraction to keep it signed.
        for (const Polygon& p : areas) holes += static_cast<long>(p.rings.size()) - 1;
        report["polygons"] = {{"layer", layer + "_areas"}, {"count", areas.size()}, {"holes", holes}};
        if (!call.flag("json")) ctx.print(format("polygons: %zu, holes: %ld\n", areas.size(), holes));
        // Joins the parts of the closing message: "12 lines, 4 polygons" with both, "4 polygons"
        // alone.
        done += std::string(done.empty() ? "" : ", ") + std::to_string(areas.size()) + " polygons";
    }
    if (call.flag("json")) ctx.print(report.dump(2) + "\n");
    return ctx.finish(op.name, 1,
                      "wrote " + output + " (" + done + (located ? "" : "; no georeference, image coordinates") +
                          ") in " + seconds_since(t0));
}

int run_vectorize(const Call& call, Context& ctx) {
    const Operation& op = *registry().find("vectorize");
    const std::string output = call.text("output");
    // Checked before the input is opened, so a wrong option costs no reading time and ends as a
    // usage error.
    const std::string problem = vector_output_problem(call, output);
    if (!problem.empty()) {
        ctx.status(op.name, problem);
        return kExitUsage;
    }
    // Has to precede both ways of reading below, since each calls read_mask, where the question
    // can come up.
    ctx.assume_ok(call.flag("assume-binary"), "--assume-binary");
    Source source;
    StreamedInput in;
    // Both ways fill the same Source, and the rest of the work does not know which was taken. When
    // streaming is not chosen, the image is opened whole.
    if (choose_streaming(call, in)) {
        if (!check_input(ctx, op, call, in.header.get())) return kExitFailed;
        const double t0 = now_seconds();
        if (!source_of_strips(call, ctx, in, source)) return ctx.finish(op.name, 0, "");
        return vectorize_source(call, ctx, source, call.text("input"), output, t0);
    }
    Image src = open_checked(ctx, op, call);
    if (!src) return kExitFailed;
    const double t0 = now_seconds();
    // Hands over src to be closed early; it is empty after this call and must not be used again.
    if (!source_of_image(call, src.get(), source, &src)) return ctx.finish(op.name, 0, "");
    return vectorize_source(call, ctx, source, call.text("input"), output, t0);
}

// As a pipeline step: writes the step's "vectors" file and hands its image
// on unchanged, so that a pipeline can end with it and still write its layer.
Image vectorize_step(const Call& call, Context& ctx, rvx* src) {
    // The step's file is named by "vectors", not "output", as the step's own result is an image.
    const std::string output = call.text("vectors");
    const std::string problem = vector_output_problem(call, output);
    if (!problem.empty()) {
        ctx.status("vectorize", problem);
        return nullptr;
    }
    ctx.assume_ok(call.flag("assume-binary"), "--assume-binary");
    const double t0 = now_seconds();
    Source source;
    if (!source_of_image(call, src, source, nullptr)) {
        ctx.finish("vectorize", 0, "");
        return nullptr;
    }
    // A null image marks the step as failed, so a layer that could not be written is not passed
    // over.
    if (vectorize_source(call, ctx, source, call.text("input"), output, t0) != kExitOk) return nullptr;
    const Shape s = shape(src);
    // The result is a new image of the same cell type, bands and kind, filled from src, which was
    // only read until now.
    return kernel_image(ctx, "vectorize", src, s.cell_type, s.bands, s.bands_info,
                        [src](rvx* out) { return copy_cells(src, out); });
}

}  // namespace

void add_vector_operations(Registry& r) {
    {
        Operation op("skeleton",
                     "thin a binary band to one-cell-wide 8-connected centrelines (topology and line ends kept)");
        op.args = {input_arg("binary image (nonzero cells are set)"), output_arg("output file: one binary band"),
                   band_arg("band to thin"),
                   integer_arg("spur", 0, "prune branches shorter than this many cells (0: none)"),
                   assume_binary_arg(), kind_arg()};
        op.output = "one binary band";
        op.examples = {"rvprep skeleton demo-output/ink-binary.tif skeleton.tif --spur 4"};
        op.run = image_to_file("skeleton", run_skeleton);
        // The same thinning as run_skeleton, but with the result kept in memory for the next step.
        // An option added to one has to be read in the other as well.
        op.step = [](const Call& call, Context& ctx, rvx* src) {
            ctx.assume_ok(call.flag("assume-binary"), "--assume-binary");
            SkeletonOptions options;
            options.spur_length = call.integer("spur");
            const long band = call.integer("band");
            return kernel_image(ctx, "skeleton", src, 0, 1, RVX_BANDS_BINARY, [&](rvx* out) {
                DisplayProgress display("skeleton");
                return skeletonize(src, band, out, 0, 0, options, display.callback());
            });
        };
        r.add(std::move(op));
    }
    {
        Arg lines{"lines", ArgType::flag, "write centrelines (a layer <layer>_lines)"};
        Arg polygons{"polygons", ArgType::flag, "write outlines with their holes (a layer <layer>_areas)"};
        Arg layer{"layer", ArgType::text, "layer name (default: the input's name without extension)"};
        Arg rule{"rule", ArgType::text, "the colour rule the layer came from, kept in every feature"};
        // An empty rule stands in when none is given, so it can be read without a test; "layer"
        // has no fallback because its default depends on the input's name.
        rule.fallback = "";
        Arg vectors{"vectors", ArgType::path,
                    "in a pipeline step: the vector file to write (the step hands its image on unchanged)"};
        Arg angle = real_arg("angle", 45, "degrees each end may turn to reach the end it joins");
        angle.max = 180;
        Operation op("vectorize",
                     "turn a binary band into georeferenced centrelines and/or polygons (GeoPackage, Shapefile, "
                     "GeoJSON, FlatGeobuf)");
        op.args = {input_arg("binary image (nonzero cells are set)"),
                   output_arg("vector file: .gpkg (lines and polygons), .shp, .geojson, .json or .fgb"), lines,
                   polygons, band_arg("band to vectorize"),
                   real_arg("close-gaps", 0, "join line ends at most this many cells apart (0: none)"), angle,
                   real_arg("simplify", 0.5, "Douglas-Peucker tolerance in cells (0: a vertex per cell)"),
                   real_arg("min-length", 0, "drop lines with a free end shorter than this many cells"),
                   integer_arg("spur", 0, "prune skeleton branches shorter than this many cells"),
                   real_arg("min-area", 0, "drop polygons smaller than this many cells"),
                   real_arg("short", 2, "report lines shorter than this many cells as short segments"), layer, rule,
                   vectors, json_arg(), assume_binary_arg(), kind_arg()};
        op.examples = {"rvprep vectorize demo-output/ink-deburred.png ink.gpkg --kind binary --lines --polygons "
                       "--close-gaps 6 --spur 4"};
        op.notes =
            "Coordinates come from the input's geotransform and coordinate system, else from its control points; "
            "without either they are image coordinates (cells). Distances are in cells. The topology counts "
            "printed (and under --json) are what is left after gap closing.";
        // Set directly, without the image_to_file wrapper that skeleton uses: the output is no
        // image, and run_vectorize opens its input itself.
        op.run = run_vectorize;
        op.step = vectorize_step;
        r.add(std::move(op));
    }
}

}  // namespace rvprep::host
