// gray and smooth: the gray conversion and neighbourhood smoothing kernels,
// each run into a new one-band file.
#include <chrono>
#include <cstdio>
#include <memory>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "filters.h"
#include "host.h"
#include "images.h"

namespace cli {

namespace {

// Called after the kernel job has returned, while the final message is put together, so opening
// and checking the input are not part of the time shown.
std::string seconds_since(std::chrono::steady_clock::time_point t0) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f s",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    return buf;
}

// `bands` stays text until run_gray parses it, since an empty string there means that the defaults
// 0,1,2 apply.
struct GrayOptions {
    std::string input, output, bands;
    std::optional<std::string> kind;
};

// Two kernels share this path: colour-table images go through their table, RGB and multi-band
// images through three chosen bands. Both write a single new band by way of run_kernel_job.
int run_gray(Host& host, const GrayOptions& o) {
    Image src = open_input("gray", o.input, o.kind);
    if (!src || !check_output("gray", o.output, src.get())) return kExitFailed;
    const long code = src->bandsInfo;
    // Later steps rely on this test: once it has passed, any code other than RVX_BANDS_LUT means a
    // kind that is read through three bands.
    if (code != RVX_BANDS_LUT && code != RVX_BANDS_RGB && code != RVX_BANDS_MULTI) {
        status("gray", o.input + " has no colour to read (kind " + kind_name(code) +
                           "); gray takes rgb, multi or lut images (see --kind)");
        return kExitFailed;
    }
    long bands[3] = {0, 1, 2};
    if (!o.bands.empty()) {
        std::vector<double> v;
        if (!parse_list(o.bands, v) || v.size() != 3) {
            status("gray", "--bands takes three band numbers R,G,B, e.g. 0,1,2");
            return kExitUsage;
        }
        // The cast drops fractions, so 2.7 selects band 2; the loop below then checks the
        // resulting whole numbers.
        for (int k = 0; k < 3; ++k) bands[k] = static_cast<long>(v[static_cast<size_t>(k)]);
    }
    // Colour-table images are exempt because their kernel is given no band list. For the others
    // the defaults are checked as well: a two-band multi image without --bands fails on band 2.
    for (long b : bands)
        if (code != RVX_BANDS_LUT && (b < 0 || b >= src->reachable)) {
            status("gray", "band " + std::to_string(b) + " does not exist (the image has " +
                               std::to_string(src->reachable) + ")");
            return kExitFailed;
        }
    rvx* s = src.get();
    const auto t0 = std::chrono::steady_clock::now();
    // The lambda holds `bands` by reference and the source as a bare pointer, so it may be used
    // only while this function is running. `src` keeps owning the image until the return.
    const int result = run_kernel_job("gray", s, o.output, 0, 1, 5, [s, &bands, code](rvx* out) {
        return code == RVX_BANDS_LUT ? _rvLutRGB2Gray(s, out, 0) : _rvRGB2Gray(s, bands, out, 0);
    });
    return host.finish("gray", result, "wrote " + o.output + " (one gray band) in " + seconds_since(t0));
}

struct SmoothOptions {
    std::string input, output;
    std::optional<std::string> kind;
    int neighbours = 8;
    long band = 0;
    bool real = false;
};

// The band and the neighbour count pick the source data and the kernel, while --float decides only
// how the means are stored.
int run_smooth(Host& host, const SmoothOptions& o) {
    Image src = open_input("smooth", o.input, o.kind);
    if (!src || !check_output("smooth", o.output, src.get())) return kExitFailed;
    if (o.band < 0 || o.band >= src->reachable) {
        status("smooth", "band " + std::to_string(o.band) + " does not exist (the image has " +
                             std::to_string(src->reachable) + ")");
        return kExitFailed;
    }
    rvx* s = src.get();
    // The means are stored in the source's cell type (truncated) unless
    // --float keeps them whole.
    const long cell_type = o.real ? 5 : (s->cellType == 2 ? 0 : s->cellType);
    const long band = o.band;
    // Any value other than 4 would select the eight-neighbour kernel; the option's own check lets
    // only 4 and 8 through.
    const bool four = o.neighbours == 4;
    const auto t0 = std::chrono::steady_clock::now();
    // The output type follows the source except for type 2, which becomes 0: a type 2 source gives
    // a type 0 file, a type 5 source stays 5, and --float gives 5 whatever the source is. The
    // lambda copies all it needs, so it depends only on the source image staying open.
    const int result = run_kernel_job("smooth", s, o.output, cell_type, 1, 5, [s, band, four](rvx* out) {
        return four ? _rvAvg4Adjacent(s, band, out, 0) : _rvAvg8Adjacent(s, band, out, 0);
    });
    return host.finish("smooth", result,
                       "wrote " + o.output + " (" + std::to_string(o.neighbours) + "-neighbour means) in " +
                           seconds_since(t0));
}

}  // namespace

// As with the other command groups, a callback records the chosen job in `run` and does not
// execute it. The shared pointer captured by value keeps the options alive from parsing to that
// later call, and `run` has to outlive the parse.
void add_filter_commands(CLI::App& app, Run& run) {
    {
        auto o = std::make_shared<GrayOptions>();
        CLI::App* sub = app.add_subcommand("gray", "convert a colour image to one band of gray values (0.3 R + 0.59 G "
                                                   "+ 0.11 B, truncated)");
        sub->add_option("input", o->input, "RGB, multi-band or colour-table image")->required();
        sub->add_option("output", o->output, "output file: one 8-bit gray band")->required();
        sub->add_option("--bands", o->bands, "bands read for R,G,B (default 0,1,2)");
        add_kind_option(*sub, o->kind);
        sub->footer("Example:\n  rvprep gray demo-output/map.png gray.png");
        sub->callback([o, &run] { run = [o](Host& h) { return run_gray(h, *o); }; });
    }
    {
        auto o = std::make_shared<SmoothOptions>();
        CLI::App* sub = app.add_subcommand("smooth", "replace every inner cell of a band by the mean of its 4 or 8 "
                                                     "neighbours; border cells are copied");
        sub->add_option("input", o->input, "image")->required();
        sub->add_option("output", o->output, "output file: one band")->required();
        // run_smooth does not check the count again, so this validator is what keeps a value such
        // as 6 from being treated as 8.
        sub->add_option("--neighbours", o->neighbours, "4 or 8")->check(CLI::IsMember({4, 8}))->capture_default_str();
        sub->add_option("--band", o->band, "band to smooth")->capture_default_str();
        sub->add_flag("--float", o->real, "store the means as 32-bit floats instead of the input's cell type");
        add_kind_option(*sub, o->kind);
        sub->footer("Example:\n  rvprep smooth demo-output/gray.png smooth.png --neighbours 4");
        sub->callback([o, &run] { run = [o](Host& h) { return run_smooth(h, *o); }; });
    }
}

}  // namespace cli
