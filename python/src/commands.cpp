// The command's operations, from the host's registry: their descriptions
// for the Python layer to make functions of, and a call of one, with what
// it printed, its status lines and the library's messages.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <nlohmann/json.hpp>

#include "call.h"
#include "context.h"
#include "pipeline.h"
#include "registry.h"

namespace rvpy {

namespace {

namespace host = rvprep::host;

const char* type_name(host::ArgType t) {
    switch (t) {
        case host::ArgType::text: return "text";
        case host::ArgType::path: return "path";
        case host::ArgType::integer: return "integer";
        case host::ArgType::real: return "real";
        case host::ArgType::flag: return "flag";
        case host::ArgType::choice: return "choice";
        case host::ArgType::numbers: return "numbers";
        case host::ArgType::texts: return "texts";
        case host::ArgType::paths: return "paths";
    }
    return "text";
}

// A context that keeps what the operation prints and says, and answers the
// library's questions as the operation decides.
class Collecting final : public host::Context {
public:
    explicit Collecting(Call& call) : call_(call) { language = call.language(); }
    void print(const std::string& text) override { printed += text; }
    void status(const std::string& operation, const std::string& text) override {
        statuses.push_back("rvprep " + operation + ": " + text);
    }
    void assume_ok(bool yes, const char*) override { call_.set_answer(yes); }
    bool stopped() const override { return call_.stopped(); }
    bool cancelled() const override { return call_.cancelled(); }

    std::string printed;
    std::vector<std::string> statuses;

private:
    Call& call_;
};

}  // namespace

// JSON text: [{name, summary, output, notes, examples, args: [...]}].
std::string operations_json() {
    nlohmann::json ops = nlohmann::json::array();
    for (const host::Operation& op : host::registry().operations()) {
        nlohmann::json args = nlohmann::json::array();
        for (const host::Arg& a : op.args) {
            nlohmann::json j{{"name", a.name},         {"type", type_name(a.type)}, {"help", host::describe_arg(a)},
                             {"positional", a.positional}, {"required", a.required}, {"default", a.fallback},
                             {"choices", a.choices},   {"min_items", a.min_items}, {"max_items", a.max_items}};
            if (a.min) j["min"] = *a.min;
            if (a.max) j["max"] = *a.max;
            args.push_back(j);
        }
        ops.push_back({{"name", op.name}, {"summary", op.summary}, {"output", op.output}, {"notes", op.notes},
                       {"examples", op.examples}, {"args", args}});
    }
    return ops.dump();
}

// Runs one operation with its arguments (JSON text); returns the exit
// code, what it printed, its status lines and the library's messages.
py::tuple run_operation(const std::string& name, const std::string& args_json, py::object progress) {
    const host::Operation* op = host::registry().find(name);
    if (!op) throw py::value_error("no operation \"" + name + "\"");
    host::Call call;
    call.operation = name;
    call.args = nlohmann::json::parse(args_json);
    Call py_call(std::move(progress), false);
    Collecting context(py_call);
    const int code = py_call.run([&] { return host::run(*op, call, context); });
    return py::make_tuple(code, context.printed, context.statuses, py_call.messages());
}

// The error of a pipeline description (JSON text), or "" when it can run.
std::string check_pipeline(const std::string& json_text, const std::string& base_dir) {
    host::Pipeline pipeline;
    std::string error;
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(json_text);
    } catch (const std::exception& e) {
        return std::string("not JSON: ") + e.what();
    }
    return host::parse_pipeline(j, base_dir, pipeline, error) ? std::string() : error;
}

// Runs a pipeline on one input into one output, as `rvprep run` does.
py::tuple run_pipeline(const std::string& json_text, const std::string& base_dir, const std::string& input,
                       const std::string& output, std::optional<std::string> kind, py::object progress) {
    host::Pipeline pipeline;
    std::string error;
    if (!host::parse_pipeline(nlohmann::json::parse(json_text), base_dir, pipeline, error))
        throw py::value_error(error);
    host::PipelineRun run;
    run.input = input;
    run.output = output;
    run.kind = kind;
    Call py_call(std::move(progress), false);
    Collecting context(py_call);
    const int code = py_call.run([&] { return host::run_pipeline(pipeline, context, run); });
    return py::make_tuple(code, context.printed, context.statuses, py_call.messages());
}

}  // namespace rvpy
