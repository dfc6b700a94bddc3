// run: a pipeline over one input, or over many into a folder.
//
// Plan:
//  1. Read and check the pipeline before any image.
//  2. One input: IN OUT. Several: IN... --out-dir DIR, each output named
//     after its input (DIR/<name>.<format>); with --skip-existing an output
//     that already opens as an image is left as it is.
//  3. Go on after a failed input; list the failed ones at the end (exit 1).
//     A stop ends the whole run.
#include <sys/stat.h>

#include "context.h"
#include "images.h"
#include "operations.h"
#include "pipeline.h"

namespace rvprep::host {

namespace {

std::string stem_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

bool is_folder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An output is complete when it opens as an image (outputs are renamed
// into place whole, so one that opens was written to its end).
bool complete_output(const std::string& path) {
    rvx* img = nullptr;
    if (rvOpenRvxFileForReadWrite(path.c_str(), &img) != RVX_OK) return false;
    Image closing(img, rvprep::store::Closer{true});
    return true;
}

int run_run(const Call& call, Context& ctx) {
    Pipeline pipeline;
    std::string error;
    if (!load_pipeline(call.text("pipeline"), pipeline, error)) {
        ctx.status("run", error);
        return kExitUsage;
    }
    const std::vector<std::string> files = call.texts("files");
    PipelineRun base;
    base.kind = call.optional_text("kind");
    base.keep_dir = call.optional_text("keep");
    if (base.keep_dir && !is_folder(*base.keep_dir)) {
        ctx.status("run", "--keep: the folder " + *base.keep_dir + " does not exist");
        return kExitUsage;
    }
    if (!call.has("out-dir")) {
        if (files.size() != 2) {
            ctx.status("run", "give IN OUT, or several inputs with --out-dir DIR");
            return kExitUsage;
        }
        PipelineRun one = base;
        one.input = files[0];
        one.output = files[1];
        if (call.flag("skip-existing") && complete_output(one.output)) {
            ctx.status("run", one.output + " is already complete; skipped");
            return kExitOk;
        }
        return run_pipeline(pipeline, ctx, one);
    }
    const std::string dir = call.text("out-dir");
    if (!is_folder(dir)) {
        ctx.status("run", "--out-dir: the folder " + dir + " does not exist");
        return kExitUsage;
    }
    std::vector<std::string> failed;
    int written = 0, skipped = 0;
    for (const std::string& input : files) {
        PipelineRun one = base;
        one.input = input;
        one.output = dir + "/" + stem_of(input) + "." + call.text("format");
        one.keep_prefix = stem_of(input) + "-";
        if (call.flag("skip-existing") && complete_output(one.output)) {
            ctx.status("run", one.output + " is already complete; skipped");
            ++skipped;
            continue;
        }
        ctx.status("run", "input " + input + " -> " + one.output);
        const int code = run_pipeline(pipeline, ctx, one);
        if (code == kExitStopped) return code;
        if (code == kExitOk) ++written;
        else failed.push_back(input);
    }
    std::string summary = format("%d written, %d skipped, %zu failed of %zu inputs", written, skipped, failed.size(),
                                 files.size());
    if (failed.empty()) {
        ctx.status("run", summary);
        return kExitOk;
    }
    summary += "; failed:";
    for (const std::string& f : failed) summary += " " + f;
    ctx.status("run", summary);
    return kExitFailed;
}

}  // namespace

void add_pipeline_operations(Registry& r) {
    Arg pipeline{"pipeline", ArgType::path, "pipeline file (JSON, see docs/pipeline.md)"};
    pipeline.positional = pipeline.required = true;
    Arg files{"files", ArgType::paths, "IN OUT, or with --out-dir the inputs IN..."};
    files.positional = files.required = true;
    files.max_items = 1 << 20;
    Arg out_dir{"out-dir", ArgType::path, "write one output per input into this folder, named after the input"};
    Arg format{"format", ArgType::choice, "file type of the outputs written into --out-dir"};
    format.choices = {"tif", "png", "rvx"};
    format.fallback = "tif";
    Operation op("run", "run the steps of a pipeline file on an image in memory, or on many images into a folder");
    op.args = {pipeline,
               files,
               out_dir,
               format,
               Arg{"skip-existing", ArgType::flag, "leave outputs that are already complete as they are"},
               Arg{"keep", ArgType::path, "also write each step's result into this folder (NN-operation.tif)"},
               kind_arg()};
    op.output = "the last step's result";
    op.examples = {"rvprep run demo-output/pipeline.json demo-output/map.png ink-layer.tif"};
    op.notes =
        "A pipeline file: {\"steps\": [{\"op\": \"segment\", \"template\": \"ink.tem\", \"layer\": 1, \"mask\": true},\n"
        "                             {\"op\": \"clean-binary\"}, {\"op\": \"deburr\"}]}\n"
        "Steps: the operations with an image in and an image out, their options without the dashes.";
    op.run = run_run;
    r.add(std::move(op));
}

}  // namespace rvprep::host
