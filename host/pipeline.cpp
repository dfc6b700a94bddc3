// The pipeline runner.
//
// Plan:
//  1. Read the description: every step names an operation with a step
//     form; its arguments are completed and checked by the registry with
//     the input and output standing in, relative paths made absolute.
//  2. Open the input, check the output name.
//  3. For each step: check the current image against the step's entry
//     (kind, bands), run its step form into a new image in memory, keep it
//     in the folder when asked, and go on with it.
//  4. Write the last image to the output.
#include "pipeline.h"

#include <fstream>
#include <iterator>

#include "context.h"
#include "file_options.h"
#include "gdal_strips.h"
#include "images.h"
#include "streaming.h"

namespace rvprep::host {

namespace {

std::string folder_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

std::string join_path(const std::string& dir, const std::string& name) {
    if (name.empty() || name[0] == '/' || dir.empty() || dir == ".") return name;
    return dir + "/" + name;
}

std::string step_name(size_t i, const std::string& op) { return "steps[" + std::to_string(i) + "] (" + op + ")"; }

}  // namespace

std::vector<std::string> step_operations() {
    std::vector<std::string> names;
    for (const Operation& op : registry().operations())
        if (op.step) names.push_back(op.name);
    return names;
}

bool parse_pipeline(const nlohmann::json& j, const std::string& base_dir, Pipeline& out, std::string& error) {
    out.steps.clear();
    if (!j.is_object() || !j.contains("steps") || !j["steps"].is_array()) {
        error = "a pipeline is an object with an array \"steps\": {\"steps\": [{\"op\": \"quantize\", \"bits\": 5}]}";
        return false;
    }
    for (auto it = j.begin(); it != j.end(); ++it)
        if (it.key() != "steps" && it.key() != "description") {
            error = "\"" + it.key() + "\" is not a field of a pipeline (steps, description)";
            return false;
        }
    if (j["steps"].empty()) {
        error = "the pipeline has no steps";
        return false;
    }
    std::string names;
    for (const std::string& n : step_operations()) names += (names.empty() ? "" : ", ") + n;
    const auto& steps = j["steps"];
    for (size_t i = 0; i < steps.size(); ++i) {
        const auto& s = steps[i];
        const std::string at = "steps[" + std::to_string(i) + "]";
        if (!s.is_object() || !s.contains("op") || !s["op"].is_string()) {
            error = at + " is not an object with an \"op\" naming an operation (" + names + ")";
            return false;
        }
        const std::string name = s["op"].get<std::string>();
        const Operation* op = registry().find(name);
        if (!op || !op->step) {
            error = at + ": \"" + name + "\" is not an operation a pipeline can run (" + names + ")";
            return false;
        }
        PipelineStep step;
        step.op = op;
        step.call.operation = name;
        for (auto it = s.begin(); it != s.end(); ++it) {
            if (it.key() == "op") continue;
            if (it.key() == "input" || it.key() == "output" || it.key() == "kind") {
                error = step_name(i, name) + ": \"" + it.key() + "\" belongs to the pipeline, not to a step";
                return false;
            }
            step.call.args[it.key()] = it.value();
        }
        // The pipeline's input and output stand in for the step's own.
        if (op->arg("input")) step.call.args["input"] = "input";
        if (op->arg("output")) step.call.args["output"] = "output.tif";
        if (!check_step_options(step.call, error) || !complete(*op, step.call, error) ||
            !check_file_options(step.call, error)) {
            error = step_name(i, name) + ": " + error;
            return false;
        }
        for (const Arg& a : op->args)
            if (a.type == ArgType::path && a.name != "input" && a.name != "output" && step.call.has(a.name))
                step.call.args[a.name] = join_path(base_dir, step.call.text(a.name));
        out.steps.push_back(std::move(step));
    }
    return true;
}

bool load_pipeline(const std::string& path, Pipeline& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open the pipeline " + path;
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(text);
    } catch (const std::exception& e) {
        error = path + " is not JSON: " + e.what();
        return false;
    }
    if (!parse_pipeline(j, folder_of(path), out, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

namespace {

// A step's call on the pipeline's files: "input" names the image it reads
// in messages, "output" the pipeline's output.
Call step_call(const PipelineStep& step, const std::string& input, const PipelineRun& run) {
    Call call = step.call;
    call.args["input"] = input;
    call.args["output"] = run.output;
    return call;
}

// Writes the last image to `path`: a GeoTIFF straight from the image
// through the strip writer, so that a big image (mapped beyond the budget)
// needs no copy of itself in the scratch folder to be written; any other
// file as the store writes an image. 1 when written; 0 with the reason in
// the status line.
int write_result(Context& ctx, rvx* img, const std::string& path) {
    using rvprep::store::StripWriter;
    if (!StripWriter::takes_strips(path, img)) return write_image(ctx, "run", img, path);
    // The run's write options, as a new image made for the file gets them.
    rvSetWriteOptionsOfRvx(img, &rvprep::store::default_write_options());
    const long lines = shape(img).lines;
    std::unique_ptr<StripWriter> writer;
    if (StripWriter::create(path, img, lines, &writer) != RVX_OK) {
        ctx.status("run", "cannot create " + path + ": " + rvGetLastErrorText());
        return 0;
    }
    if (writer->write(0, lines, img, 0) != RVX_OK || writer->finish() != RVX_OK) {
        ctx.status("run", "cannot write " + path + ": " + rvGetLastErrorText());
        return 0;
    }
    return 1;
}

}  // namespace

int run_pipeline(const Pipeline& pipeline, Context& ctx, const PipelineRun& run) {
    const double t_all = now_seconds();
    Image current;
    std::string name = run.input;
    // Keeps a step's result when asked and goes on with it; an exit code
    // when the step failed or its result cannot be kept, else -1.
    const auto step_done = [&](size_t i, Image next, double t0) -> int {
        const PipelineStep& step = pipeline.steps[i];
        const std::string what = step_name(i, step.op->name);
        if (!next) return ctx.finish("run", 0, "");
        // Where the image lies travels with it from step to step: every step
        // makes its image with kernel_image, which copies the georeference
        // as the library's jobs do (and a step's own nodata marks stay).
        if (run.keep_dir) {
            const std::string kept = format("%s/%s%02zu-%s.tif", run.keep_dir->c_str(), run.keep_prefix.c_str(), i + 1,
                                            step.op->name.c_str());
            if (!check_output(ctx, "run", kept) || !write_image(ctx, "run", next.get(), kept)) return kExitFailed;
        }
        ctx.status("run", what + " done in " + seconds_since(t0) + ": " + describe(next.get()));
        current = std::move(next);
        name = "the result of " + what;
        return -1;
    };
    size_t first = 0;
    bool output_checked = false;
    // A first step that can read the file strip by strip does, so that the
    // whole input is never in memory (a sheet far larger than memory goes
    // through segmentation into its one-byte mask); where the file or the
    // call needs the whole image, it is read whole as for any step.
    if (const PipelineStep& step = pipeline.steps[0]; step.op->file_step) {
        // The file is read as the run's kind, as open_input reads it.
        Call call = step_call(step, run.input, run);
        if (run.kind) call.args["kind"] = *run.kind;
        FileSettings settings;
        std::string error;
        if (!settings.install(call, error)) {
            ctx.status("run", step_name(0, step.op->name) + ": " + error);
            return kExitUsage;
        }
        StreamedInput in;
        if (choose_streaming(call, in)) {
            if (!check_output(ctx, "run", run.output, in.header.get())) return kExitFailed;
            output_checked = true;
            const double t0 = now_seconds();
            if (!check_input(ctx, *step.op, call, in.header.get())) {
                ctx.status("run", step_name(0, step.op->name) + " refused its input; nothing was written");
                return kExitFailed;
            }
            bool whole = false;
            Image next = step.op->file_step(call, ctx, in, &whole);
            if (!whole) {
                if (const int code = step_done(0, std::move(next), t0); code >= 0) return code;
                first = 1;
            }
        }
    }
    if (first == 0) {
        current = open_input(ctx, "run", run.input, run.kind);
        if (!current || (!output_checked && !check_output(ctx, "run", run.output, current.get()))) return kExitFailed;
    }
    for (size_t i = first; i < pipeline.steps.size(); ++i) {
        const PipelineStep& step = pipeline.steps[i];
        const Call call = step_call(step, name, run);
        const std::string what = step_name(i, step.op->name);
        const double t0 = now_seconds();
        if (!check_input(ctx, *step.op, call, current.get())) {
            ctx.status("run", what + " refused its input; nothing was written");
            return kExitFailed;
        }
        Image next;
        {
            // The step's own nodata and file options hold while it runs, as
            // they do for the command: "nodata" sets the image's nodata
            // value from this step on, "no-nodata" ignores it in this step.
            FileSettings settings;
            std::string error;
            if (!settings.install(call, error)) {
                ctx.status("run", what + ": " + error);
                return kExitUsage;
            }
            apply_input_settings(current.get());
            next = step.op->step(call, ctx, current.get());
        }
        if (const int code = step_done(i, std::move(next), t0); code >= 0) return code;
    }
    const int result = write_result(ctx, current.get(), run.output);
    return ctx.finish("run", result, "wrote " + run.output + " (" + describe(current.get()) + ") in " +
                                         seconds_since(t_all));
}

}  // namespace rvprep::host
