// Pipelines: several operations run one after another on an image in
// memory, described in JSON (docs/pipeline.md), shared by `rvprep run`, the
// web host and Python batch runs.
//
// Conventions:
//  - A pipeline is {"steps": [{"op": NAME, ARGUMENT: VALUE, ...}, ...]};
//    each step is an operation of the registry that has a step form, with
//    its arguments as the registry names them (the command's options
//    without dashes). "input" and "output" belong to the pipeline, not to
//    its steps. Relative file names in steps (a template) are read from the
//    pipeline file's folder.
//  - load_pipeline() checks everything before any image is read; each
//    error names the step (its position from 0 and its operation) and the
//    field.
//  - run_pipeline() reads the input, runs every step in memory (the control
//    points and the kind travel from step to step), optionally writes each
//    step's result into a folder, and writes the last result. A failed or
//    stopped step writes nothing more.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "registry.h"

namespace rvprep::host {

struct PipelineStep {
    const Operation* op = nullptr;
    Call call;  // the step's arguments, checked and completed
};

struct Pipeline {
    std::vector<PipelineStep> steps;
};

// A pipeline from its JSON; relative paths are taken from `base_dir`.
// False with a message naming the step and the field.
bool parse_pipeline(const nlohmann::json& j, const std::string& base_dir, Pipeline& out, std::string& error);
// The same from a file (its folder is the base of relative paths).
bool load_pipeline(const std::string& path, Pipeline& out, std::string& error);

struct PipelineRun {
    std::string input, output;
    std::optional<std::string> kind;      // read the input as this kind
    std::optional<std::string> keep_dir;  // write each step's result here
    std::string keep_prefix;              // before each kept file's name ("map-")
};

// Runs the pipeline on one input; returns the exit code (ExitCode).
int run_pipeline(const Pipeline& pipeline, Context& ctx, const PipelineRun& run);

// The operations that can be pipeline steps, by name.
std::vector<std::string> step_operations();

}  // namespace rvprep::host
