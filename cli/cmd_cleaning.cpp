// clean-binary, deburr, clean-colour and quantize: the file-level jobs of
// the cleaning and quantization subsystems.
#include <chrono>
#include <cstdio>
#include <memory>

#include <CLI/CLI.hpp>

#include "cleaning.h"
#include "cleaning/binary_frame.h"
#include "commands.h"
#include "host.h"
#include "images.h"
#include "quantize.h"

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;

// The text is built as an argument of host.finish, before that call begins, so the time covers the
// job but not the final report. The steady clock is used because it never jumps when the system
// time is set.
std::string seconds_since(Clock::time_point t0) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f s", std::chrono::duration<double>(Clock::now() - t0).count());
    return buf;
}

// Accepts 0 to reachable - 1: with three reachable bands, 2 passes and 3 is refused with a
// message. A value of -1 is refused too, so a caller that uses -1 for "no band" has to leave it
// out before calling.
bool check_band(const std::string& command, rvx* img, long band) {
    if (band >= 0 && band < img->reachable) return true;
    status(command, "band " + std::to_string(band) + " does not exist (the image has " +
                        std::to_string(img->reachable) + ")");
    return false;
}

// The command-line parser writes into these fields, so the object has to stay at one address until
// the job has run; add_cleaning_commands holds it in a shared pointer for that.
struct BinaryOptions {
    std::string input, output;
    std::optional<std::string> kind;
    long band = 0;
    bool assume_binary = false;
};

// Binary cleaning and burr removal share everything but their rule.
int run_binary(Host& host, const BinaryOptions& o, const std::string& command, bool burrs) {
    // The image is opened first because the next two checks dereference it. The || chain stops at
    // the first failure, so a null image never reaches them.
    Image src = open_input(command, o.input, o.kind);
    if (!src || !check_output(command, o.output, src.get()) || !check_band(command, src.get(), o.band))
        return kExitFailed;
    // Set before the job starts, because the question is asked while it runs. It is assigned in
    // both cases, so a value already in the policy does not carry over.
    host.box.policy.assume_ok = o.assume_binary;
    const auto t0 = Clock::now();
    // A band marked binary goes through the library's own job; any other
    // through the same frame with the kernel asking its question.
    const rvprep::binary::Rule& rule = burrs ? rvprep::binary::burr_rule() : rvprep::binary::clean_rule();
    const int result = src->bandsInfo == RVX_BANDS_BINARY
                           ? rvprep::binary::run_file_job(rule, src.get(), o.band, CString(o.output))
                           : rvprep::binary::run_file_job_asking(rule, src.get(), o.band, CString(o.output));
    return host.finish(command, result,
                       "wrote " + o.output + " (" + std::to_string(src->cells) + " x " + std::to_string(src->lines) +
                           " cells, one binary band) in " + seconds_since(t0));
}

// There is no counterpart of assume_binary here: an image of the wrong kind is refused outright
// instead of raising a question.
struct ColourCleanOptions {
    std::string input, output;
    std::optional<std::string> kind;
    long band = 0;
};

int run_clean_colour(Host& host, const ColourCleanOptions& o) {
    Image src = open_input("clean-colour", o.input, o.kind);
    if (!src || !check_output("clean-colour", o.output, src.get()) || !check_band("clean-colour", src.get(), o.band))
        return kExitFailed;
    // The rule works on table indices, so the image must be marked as a colour table. A plain
    // one-band image stops here until the user declares its values to be indices with --kind lut.
    if (src->bandsInfo != RVX_BANDS_LUT) {
        status("clean-colour", o.input + " is not a colour-table image (kind " + kind_name(src->bandsInfo) +
                                   "); quantize it first, or read a one-band image with --kind lut");
        return kExitFailed;
    }
    const auto t0 = Clock::now();
    const int result = _rvCleaning8bitsImg(CString(o.output), src.get(), o.band);
    return host.finish("clean-colour", result, "wrote " + o.output + " in " + seconds_since(t0));
}

struct QuantizeOptions {
    std::string input, output;
    std::optional<std::string> kind;
    int bits = 8;
    std::string bands;
};

// Settles which three bands stand for R, G and B, checks them, then hands the job to the library,
// which writes the output by path.
int run_quantize(Host& host, const QuantizeOptions& o) {
    Image src = open_input("quantize", o.input, o.kind);
    if (!src || !check_output("quantize", o.output, src.get())) return kExitFailed;
    // The bands for R, G and B in that order, where -1 stands for no band.
    long b[3] = {0, 1, 2};
    if (!o.bands.empty()) {
        std::vector<double> v;
        // Anything but exactly three numbers is a usage error: "0,1" parses but has size 2, so it
        // ends here with kExitUsage and not kExitFailed.
        if (!parse_list(o.bands, v) || v.size() != 3) {
            status("quantize", "--bands takes three band numbers R,G,B (-1 for none), e.g. 0,1,2");
            return kExitUsage;
        }
        // The list is parsed as doubles and the cast cuts the fraction off, so 1.9 selects band 1.
        for (int k = 0; k < 3; ++k) b[k] = static_cast<long>(v[static_cast<size_t>(k)]);
    } else if (src->bandsInfo == RVX_BANDS_LUT || (src->bandsInfo == RVX_BANDS_MULTI && src->reachable < 3)) {
        // Without --bands, a colour-table image or a multi-band image of one or two bands is read
        // through band 0 alone, as 0,-1,-1. Other kinds keep 0,1,2 and must pass the check below.
        b[1] = b[2] = -1;
    }
    // Entries of -1 are skipped since check_band would refuse them; other numbers must name a
    // reachable band.
    for (long band : b)
        if (band != -1 && !check_band("quantize", src.get(), band)) return kExitFailed;
    const auto t0 = Clock::now();
    const int result = _rvClrQuantize(src.get(), o.output.c_str(), o.bits, b[0], b[1], b[2]);
    return host.finish("quantize", result,
                       "wrote " + o.output + " (at most " + std::to_string(1 << o.bits) + " colours) in " +
                           seconds_since(t0));
}

}  // namespace

// Parsing runs no job. Each subcommand's callback only stores a closure in `run`, which the caller
// invokes later with a Host. The closures share ownership of the options, because the parser keeps
// references to the fields and the job reads them after this function has returned. `run` itself
// is captured by reference and must outlive the parsing.
void add_cleaning_commands(CLI::App& app, Run& run) {
    for (const bool burrs : {false, true}) {
        // A fresh object on each pass, so clean-binary and deburr do not write into each other's
        // options.
        auto o = std::make_shared<BinaryOptions>();
        const std::string name = burrs ? "deburr" : "clean-binary";
        CLI::App* sub = app.add_subcommand(
            name, burrs ? "remove burrs and one-cell strokes from a binary band, fill one-cell notches"
                        : "remove specks and fill pin holes in a binary band");
        sub->add_option("input", o->input, "binary image (nonzero cells are set)")->required();
        sub->add_option("output", o->output, "output file: one binary band")->required();
        sub->add_option("--band", o->band, "band to clean")->capture_default_str();
        sub->add_flag("--assume-binary", o->assume_binary,
                      "answer OK when the band is not marked binary (otherwise the question is asked on a "
                      "terminal, and answered Cancel without one)");
        add_kind_option(*sub, o->kind);
        sub->footer("Example:\n  rvprep " + name + " demo-output/ink-binary.tif " + name + ".tif");
        sub->callback([o, &run, name, burrs] {
            run = [o, name, burrs](Host& h) { return run_binary(h, *o, name, burrs); };
        });
    }
    {
        auto o = std::make_shared<ColourCleanOptions>();
        CLI::App* sub = app.add_subcommand(
            "clean-colour", "give isolated cells and one-cell lines of a colour-table image their surroundings' colour");
        sub->add_option("input", o->input, "colour-table image")->required();
        sub->add_option("output", o->output, "output file: one colour-table band")->required();
        sub->add_option("--band", o->band, "band of colour indices")->capture_default_str();
        add_kind_option(*sub, o->kind);
        sub->footer("Example:\n  rvprep clean-colour demo-output/quantized.png clean.png");
        sub->callback([o, &run] { run = [o](Host& h) { return run_clean_colour(h, *o); }; });
    }
    {
        auto o = std::make_shared<QuantizeOptions>();
        CLI::App* sub = app.add_subcommand(
            "quantize", "reduce an image to a palette of at most 2^bits colours (a colour-table image)");
        sub->add_option("input", o->input, "RGB, multi-band or colour-table image")->required();
        sub->add_option("output", o->output, "output file: one colour-table band")->required();
        // The range check also keeps the shift in run_quantize's message small: 5 bits gives 1 <<
        // 5 = 32 colours, and 8 gives 256.
        sub->add_option("--bits", o->bits, "palette of 2^bits colours, 3 to 8")
            ->check(CLI::Range(3, 8))
            ->capture_default_str();
        sub->add_option("--bands", o->bands, "bands read for R,G,B (default 0,1,2; -1,-1 after the first for a "
                                             "one-band multi image)");
        add_kind_option(*sub, o->kind);
        sub->footer("Example:\n  rvprep quantize demo-output/map.png quantized.tif --bits 5");
        sub->callback([o, &run] { run = [o](Host& h) { return run_quantize(h, *o); }; });
    }
}

}  // namespace cli
