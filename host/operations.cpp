// The list of every operation, and the arguments many entries share.
#include "operations.h"

#include "context.h"
#include "images.h"

namespace rvprep::host {

void builtin_operations(Registry& r) {
    add_info_operations(r);
    add_segment_operations(r);
    add_cleaning_operations(r);
    add_filter_operations(r);
    add_histogram_operations(r);
    add_demo_operations(r);
}

std::function<int(const Call&, Context&)> image_to_file(const std::string& name, ImageBody body) {
    return [name, body](const Call& call, Context& ctx) {
        const Operation& op = *registry().find(name);
        const std::string output = call.text("output");
        Image src = open_checked(ctx, op, call);
        if (!src || !check_output(ctx, op.name, output, src.get())) return int(kExitFailed);
        return body(call, ctx, op, src.get(), output);
    };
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
    "{input} is not a colour-table image (kind {kind}); quantize it first, or read a one-band image with --kind lut";

Arg json_arg() { return Arg{"json", ArgType::flag, "print JSON"}; }

}  // namespace rvprep::host
