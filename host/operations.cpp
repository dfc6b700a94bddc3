// The list of every operation, and the arguments many entries share.
#include "operations.h"

#include <algorithm>

#include "context.h"
#include "images.h"

namespace rvprep::host {

// Fills the registry in a fixed order and supplies the glue between an entry and the work it does.
// A body receives an input that is already opened and an output name that is already checked,
// while a planner fills a KernelPlan that the run and step builders then execute. A planned run
// first tries to go through strips; when streaming does not apply, it falls back to the run on the
// whole image. The rest builds arguments that entries share and holds a --rect against the image's
// size.
void builtin_operations(Registry& r) {
    add_info_operations(r);
    add_segment_operations(r);
    add_cleaning_operations(r);
    add_mask_operations(r);
    add_filter_operations(r);
    add_histogram_operations(r);
    add_pipeline_operations(r);
    add_vector_operations(r);
    add_demo_operations(r);
}

// The entry is looked up at each call and not when the run is built, so the run can be made before
// its entry is added. The name must be registered by the time of the call, because the result of
// find is dereferenced at once.
std::function<int(const Call&, Context&)> image_to_file(const std::string& name, ImageBody body) {
    return [name, body](const Call& call, Context& ctx) {
        const Operation& op = *registry().find(name);
        const std::string output = call.text("output");
        Image src = open_checked(ctx, op, call);
        // The input comes first because check_output compares against it. The cast gives both
        // returns the type int, as the lambda deduces one return type.
        if (!src || !check_output(ctx, op.name, output, src.get())) return int(kExitFailed);
        return body(call, ctx, op, src.get(), output);
    };
}

// The kernel keeps the bare `src` pointer, so the image must outlive the plan; strips.run is
// handed its source on each call instead.
void KernelPlan::from_source(rvx* src, long halo, std::function<int(rvx* src, rvx* out)> run) {
    strips.halo = halo;
    strips.run = run;
    kernel = [src, run](rvx* out) { return run(src, out); };
}

// The planner may run twice in one call: on the streamed input's header, then again inside `whole`
// when streaming is turned down after planning.
std::function<int(const Call&, Context&)> kernel_to_file(const std::string& name, Planner planner) {
    auto whole = image_to_file(name, [planner](const Call& call, Context& ctx, const Operation& op, rvx* src,
                                               const std::string& output) {
        KernelPlan plan;
        // The planner has already told the user why it refuses, so no status is added here.
        if (!planner(call, ctx, op, src, plan)) return int(kExitFailed);
        const double t0 = now_seconds();
        const int result =
            run_kernel_job(ctx, op.name, src, output, plan.cell_type, plan.bands, plan.bands_info, plan.kernel);
        return ctx.finish(op.name, result, "wrote " + output + " (" + plan.what + ") in " + seconds_since(t0));
    });
    return [name, planner, whole](const Call& call, Context& ctx) {
        const Operation& op = *registry().find(name);
        StreamedInput in;
        if (choose_streaming(call, in)) {
            rvx* src = in.header.get();
            const std::string output = call.text("output");
            KernelPlan plan;
            if (!check_input(ctx, op, call, src) || !planner(call, ctx, op, src, plan)) return int(kExitFailed);
            // A plan without strips.run, or an output that cannot be written in strips, leaves
            // this block without a message and goes on to the whole-image run.
            if (plan.strips.run && streams_to(output, plan.cell_type, plan.bands, plan.bands_info)) {
                if (!check_output(ctx, op.name, output, src)) return int(kExitFailed);
                const double t0 = now_seconds();
                int result = 0;
                // Streamed::whole asks for the fallback; every other outcome is final, and
                // `result` then decides success or failure in finish.
                if (run_streamed(ctx, op.name, in, output, plan.cell_type, plan.bands, plan.bands_info, plan.strips,
                                 &result) != Streamed::whole)
                    return ctx.finish(op.name, result, "wrote " + output + " (" + plan.what + ") in " + seconds_since(t0));
            }
        }
        return whole(call, ctx);
    };
}

// Returns null when the planner refuses; otherwise the plan's kernel fills an image in memory and
// no output name is involved.
std::function<Image(const Call&, Context&, rvx* src)> kernel_step(const std::string& name, Planner planner) {
    return [name, planner](const Call& call, Context& ctx, rvx* src) -> Image {
        KernelPlan plan;
        if (!planner(call, ctx, *registry().find(name), src, plan)) return nullptr;
        return kernel_image(ctx, name, src, plan.cell_type, plan.bands, plan.bands_info, plan.kernel);
    };
}

void add_messages(nlohmann::json& result, const Context& ctx) {
    const std::vector<LibraryMessage> shown = ctx.messages();
    if (shown.empty()) return;
    nlohmann::json list = nlohmann::json::array();
    for (const LibraryMessage& m : shown) list.push_back({{"kind", m.kind}, {"text", m.text}, {"original", m.original}});
    result["messages"] = list;
}

Arg rect_arg(const std::string& help) {
    Arg a{"rect", ArgType::numbers, help};
    // Exactly four items, which rect_checked relies on when it reads v[0] to v[3].
    a.min_items = a.max_items = 4;
    a.placeholder = "L,T,R,B";
    return a;
}

Arg clip_arg() {
    return Arg{"clip", ArgType::flag, "cut a --rect that leaves the image to the part inside (else it is refused)"};
}

int rect_checked(Context& ctx, const Operation& op, const Call& call, rvx* img, std::optional<CLRect>& rect) {
    return rect_checked(ctx, op, call, shape(img), rect);
}

// With --clip on an image of 100 x 80 cells, 90,-5,120,10 becomes 90,0,100,10; without it the same
// rectangle is refused.
int rect_checked(Context& ctx, const Operation& op, const Call& call, const Shape& s, std::optional<CLRect>& rect) {
    // Cleared first, so a refusal or a call without --rect never leaves the caller an older
    // rectangle.
    rect.reset();
    if (!call.has("rect")) return kExitOk;
    const std::vector<double> v = call.numbers("rect");
    // The casts drop fractions towards zero, so 3.9 counts as 3.
    const long l = static_cast<long>(v[0]), t = static_cast<long>(v[1]), r = static_cast<long>(v[2]),
               b = static_cast<long>(v[3]);
    const std::string given = format("--rect %ld,%ld,%ld,%ld", l, t, r, b);
    const std::string size = format("the image is %ld x %ld cells: left and right 0 to %ld, top and bottom 0 to %ld",
                                    s.cells, s.lines, s.cells, s.lines);
    // Tested before clipping, so a reversed or empty rectangle is refused even with --clip.
    if (l >= r || t >= b) {
        ctx.status(op.name, given +
                                " holds no cell (left must be below right, top below bottom; right and bottom "
                                "are exclusive)");
        return kExitUsage;
    }
    const long cl = std::max(l, 0L), ct = std::max(t, 0L), cr = std::min(r, s.cells), cb = std::min(b, s.lines);
    const bool inside = cl == l && ct == t && cr == r && cb == b;
    if (!inside && !call.flag("clip")) {
        ctx.status(op.name, given + " leaves the image (" + size + "); --clip counts the part inside");
        return kExitUsage;
    }
    // Reached only with --clip: left 120 and right 150 on 100 cells clip to 120 and 100, which
    // leaves nothing to count.
    if (cl >= cr || ct >= cb) {
        ctx.status(op.name, given + " lies wholly outside the image (" + size + ")");
        return kExitUsage;
    }
    if (!inside)
        ctx.status(op.name, format("note: --rect clipped to %ld,%ld,%ld,%ld (the image is %ld x %ld cells)", cl, ct, cr,
                                   cb, s.cells, s.lines));
    rect.emplace();
    rect->SetRect(cl, ct, cr, cb);
    return kExitOk;
}

Arg input_arg(const std::string& help) {
    Arg a{"input", ArgType::path, help};
    a.positional = a.required = true;
    return a;
}

Arg output_arg(const std::string& help) {
    Arg a{"output", ArgType::path, help};
    a.positional = a.required = true;
    return a;
}

Arg kind_arg() {
    Arg a{"kind", ArgType::choice, "read the input as this kind instead of the one the file gives"};
    a.choices = {"binary", "gray", "multi", "rgb", "lut"};
    return a;
}

Arg band_arg(const std::string& help) {
    Arg a{"band", ArgType::integer, help};
    a.fallback = 0;
    a.input_band = true;
    return a;
}

const char* const kNotColourTable =
    "{input} is not a colour-table image (it is {kind} with {bands}); {operation} needs one band of colour-table "
    "indices: quantize it first, or read a one-band image with --kind lut";

const char* const kNoColour =
    "{input} has no colour to read (it is {kind} with {bands}); {operation} needs an rgb, multi or lut image: read "
    "three bands with --kind rgb or --kind multi (choose them with --bands), or a one-band image with --kind lut";

Arg json_arg() { return Arg{"json", ArgType::flag, "print JSON"}; }

}  // namespace rvprep::host
