// The registry's entries, one function per subject; builtin_operations()
// calls each in the order the command lists them.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "images.h"
#include "rvprep.h"
#include "streaming.h"

#include "registry.h"

namespace rvprep::host {

// Arguments many entries share.
Arg input_arg(const std::string& help);   // positional "input", required
Arg output_arg(const std::string& help);  // positional "output", required
Arg kind_arg();                           // --kind: read the input as this kind
Arg band_arg(const std::string& help);    // --band, default 0, a band of the input
Arg json_arg();                           // --json

// The run of an operation that turns its "input" image into its "output"
// file: opens and checks the input by the entry (open_checked), checks the
// output name, then calls `body` with both.
using ImageBody = std::function<int(const Call&, Context&, const Operation&, rvx* src, const std::string& output)>;
std::function<int(const Call&, Context&)> image_to_file(const std::string& name, ImageBody body);

// An operation whose library form is a kernel only: what it will make (the
// output's shape and the kernel that fills it), planned from the call and
// the source. A planner returns false after saying why it refuses.
struct KernelPlan {
    long cell_type = 0, bands = 1, bands_info = 5;
    std::function<int(rvx* out)> kernel;
    std::string what;  // for the status line: "one gray band"
    // The same kernel from any source shaped like the planned one, for an
    // operation that streams (streaming.h); a planner that sets it says
    // nothing when it succeeds, since a call may be planned twice.
    StripKernel strips;
    // Sets `strips` and a `kernel` that runs it from `src`.
    void from_source(rvx* src, long halo, std::function<int(rvx* src, rvx* out)> run);
};
using Planner = std::function<bool(const Call&, Context&, const Operation&, rvx* src, KernelPlan& plan)>;
// Its run (the output written to the call's "output") and its step (the
// output in memory).
std::function<int(const Call&, Context&)> kernel_to_file(const std::string& name, Planner planner);
std::function<Image(const Call&, Context&, rvx* src)> kernel_step(const std::string& name, Planner planner);

// The --rect of an operation that counts cells in a rectangle, and its
// --clip. rect_checked() holds the call's "rect" (left, top, right, bottom;
// right and bottom exclusive) against the image: a rectangle that leaves
// the image, or holds no cell, is a usage error naming the image's size,
// unless "clip" is given, which cuts it to the image and says so. Returns
// kExitOk with `rect` set (or left empty when the call gives none), or the
// exit code of the refusal.
Arg rect_arg(const std::string& help);
Arg clip_arg();
int rect_checked(Context& ctx, const Operation& op, const Call& call, rvx* img, std::optional<CLRect>& rect);
int rect_checked(Context& ctx, const Operation& op, const Call& call, const Shape& shape, std::optional<CLRect>& rect);

// Adds the library's messages of the call to a --json result, each with
// its kind, its text as shown and its original text ("messages"; nothing
// when there were none).
void add_messages(nlohmann::json& result, const Context& ctx);

// The refusals of an input that is not a colour-table image, and of one
// that has no colour; {input}, {kind}, {bands} and {operation} are filled in.
extern const char* const kNotColourTable;
extern const char* const kNoColour;

void add_info_operations(Registry& r);       // info, convert, colour
void add_segment_operations(Registry& r);    // segment, template show, template build
void add_cleaning_operations(Registry& r);   // clean-binary, deburr, clean-colour, quantize
void add_filter_operations(Registry& r);     // gray, smooth
void add_pipeline_operations(Registry& r);   // run
void add_mask_operations(Registry& r);       // binarize
void add_histogram_operations(Registry& r);  // histogram, census
void add_vector_operations(Registry& r);     // skeleton, vectorize
void add_demo_operations(Registry& r);       // demo

// Every operation of this build.
void builtin_operations(Registry& r);

}  // namespace rvprep::host
