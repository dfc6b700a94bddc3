// The operation registry: one description of every operation that a host
// offers (the rvprep command, the web host, Python functions, pipeline
// steps), and one way to check and run a call of it.
//
// Conventions:
//  - An Operation is plain data plus a run function: its name ("quantize",
//    "template show"), a one-line summary, its arguments (Arg) with their
//    types, ranges, choices and defaults, the image kinds its input may have
//    and the refusal shown otherwise, a description of its output, examples
//    (command lines that run from a folder holding the demo's output) and
//    `run(call, context)`. Hosts build their user interface from it: the
//    command makes its subcommands, options, help texts and examples from
//    these fields and does nothing else of its own.
//  - A Call is an operation's name and a JSON object of argument values,
//    keyed by the argument's name ("band", "bits", "input"). Hosts that read
//    text (the command line) turn each word into its value with
//    parse_value(); hosts that hold values (JSON, Python) put them in as
//    they are. complete() checks every value against its Arg (type, range,
//    choice, list length) and fills in the defaults, with a message that
//    names the argument; run() does that first, so no operation checks its
//    own arguments again.
//  - Checks of the input image itself (its kind, whether a band exists)
//    are declared too: `accepts` for the kinds, Arg::input_band for band
//    numbers. open_checked() (images.h) applies them with their messages.
//  - run() returns the exit code of the call (ExitCode in context.h). What
//    the operation prints goes through the Context, never to a stream.
//
// Adding an operation: write its entry in a file host/ops_<subject>.cpp as
// a function `void add_<subject>_operations(Registry&)`, list that function
// in builtin_operations() (operations.cpp), and document it in docs/. The
// command picks it up with its help and example; the registry test checks
// the entry (unique names, help for every argument, defaults that pass
// their own checks, an example for every operation that runs). Adding an
// argument to an existing operation is one more Arg in its list; an option
// that several operations take is one more row of host_options()
// (registry.cpp) with the parse of its value beside what it sets.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "rvxbase.h"

namespace rvprep::host {

class Context;
struct StreamedInput;

enum class ArgType {
    text,     // any text
    path,     // a file or folder name
    integer,  // a whole number (JSON integer; the command line's digits)
    real,     // a number
    flag,     // on when given (JSON true/false)
    choice,   // one of Arg::choices
    numbers,  // a list of numbers, "a,b,c" on the command line, a JSON array elsewhere
    texts,    // a list of texts: the option given again for each (--co A=1 --co B=2), a JSON array elsewhere
    paths,    // several file names (the command's remaining positionals), a JSON array of texts
};

struct Arg {
    Arg() = default;
    Arg(std::string name_, ArgType type_, std::string help_)
        : name(std::move(name_)), type(type_), help(std::move(help_)) {}

    std::string name;  // the JSON key; the option --name unless positional
    ArgType type = ArgType::text;
    std::string help;
    bool positional = false;  // the command line takes it by position, in the order listed
    bool required = false;
    std::string alias;        // a short option ("t" for -t), or empty
    nlohmann::json fallback;  // the default; null: none (the argument is then absent)
    // integer, real, and each item of numbers: the smallest and largest value allowed.
    std::optional<double> min, max;
    // choice: the names allowed; integer: when not empty, the values allowed.
    std::vector<std::string> choices;
    // numbers and paths: how many items, from min_items to max_items.
    int min_items = 1, max_items = 1;
    // integer or numbers: band numbers that must exist in the input image
    // (-1 allowed for "none" where min says so).
    bool input_band = false;
    // How the value reads in help texts ("R,G,B", "L,T,R,B"); empty: from the type.
    std::string placeholder;
};

// Image kinds (bands-info codes) as bits of a set.
enum KindBit : unsigned {
    kBinary = 1u << 0,
    kMulti = 1u << 1,
    kRgb = 1u << 2,
    kLut = 1u << 4,
    kGray = 1u << 5,
    kAnyKind = 0xFFFFFFFFu,
};

struct Accepts {
    Accepts() = default;
    Accepts(unsigned kinds_, std::string refusal_) : kinds(kinds_), refusal(std::move(refusal_)) {}

    unsigned kinds = kAnyKind;
    // The refusal for any other kind; {input} is replaced by the input's
    // name and {kind} by its kind.
    std::string refusal;
};

struct Call {
    std::string operation;
    nlohmann::json args = nlohmann::json::object();

    bool has(const std::string& name) const { return args.contains(name) && !args.at(name).is_null(); }
    std::string text(const std::string& name) const;                // "" when absent
    long integer(const std::string& name) const;                    // 0 when absent
    double real(const std::string& name) const;                     // 0 when absent
    bool flag(const std::string& name) const;                       // false when absent
    std::vector<double> numbers(const std::string& name) const;     // empty when absent
    std::vector<std::string> texts(const std::string& name) const;  // paths or texts; empty when absent
    std::optional<std::string> optional_text(const std::string& name) const;
};

struct Operation {
    Operation() = default;
    Operation(std::string name_, std::string summary_) : name(std::move(name_)), summary(std::move(summary_)) {}

    std::string name;
    std::string summary;
    std::vector<Arg> args;
    Accepts accepts;
    // The image it writes, e.g. "one binary band"; empty when it writes no
    // image (it prints, or writes JSON or vectors): such an entry is not
    // offered the image options (--of, --co, --memory, --scratch).
    std::string output;
    std::vector<std::string> examples;  // command lines, each starting with "rvprep"
    std::string notes;                  // more help, shown before the examples
    // It reads colours as 8-bit components: it gets --scale, and refuses
    // bands of other values without it (scale.h).
    bool reads_colour_bytes = false;
    std::function<int(const Call&, Context&)> run;
    // The in-memory form of an operation that turns one image into another,
    // which makes it a pipeline step: the output as a new image in memory,
    // or null when the call fails (the reason told through the context or
    // the library's messages). "input" and "output" of the call only name
    // the images in messages. Empty for operations that are no step.
    std::function<rvprep::store::UniqueImage(const Call&, Context&, rvx* src)> step;
    // A first step's form that reads its input file strip by strip
    // (streaming.h): the image `step` would give, made without the whole
    // input in memory. Null with `*whole` set when the input or the call
    // needs the whole image (then `step` runs); null otherwise when the
    // call failed. Empty for steps that always read the whole image.
    std::function<rvprep::store::UniqueImage(const Call&, Context&, StreamedInput& in, bool* whole)> file_step;

    const Arg* arg(const std::string& name) const;
};

// The nodata settings of a call's input (--nodata, --no-nodata).
struct InputSettings {
    std::optional<double> nodata;  // --nodata
    bool ignore_nodata = false;    // --no-nodata
};

// What the host options of one call ask for: read from the call's values by
// the options' parse functions, then installed for the call's run.
struct CallSettings {
    rvprep::store::WriteOptions write;                // --of, --co
    InputSettings input;                              // --nodata, --no-nodata
    std::optional<unsigned long long> memory_budget;  // --memory
    std::optional<std::string> scratch;               // --scratch
    std::optional<int> threads;                       // --threads
    bool allow_damaged = false;                       // --allow-damaged
};

// When a host option is read and installed.
enum class OptionStage {
    // With the call's file settings (file_options.h), which every pipeline
    // step and every streamed strip worker installs for itself, and which
    // the pipeline reader checks when it reads a step.
    file,
    // Once, around the call's run (host::run).
    run,
};

// An option that the registry adds to every operation it fits, after the
// operation's own arguments: how it reads (its Arg: name, value name, help,
// default, range), which operations take it, and how its value is read into
// the call's settings. The command line, pipeline steps, the web host and
// Python all see it as one more Arg of the operation.
struct HostOption {
    Arg arg;
    bool (*takes)(const Operation& op) = nullptr;
    OptionStage stage = OptionStage::run;
    // Reads the option's value from a completed call that holds it; false
    // with the usage error. What it only checks (--scale, read later by
    // the operation itself) it writes nowhere.
    bool (*parse)(const Call& call, CallSettings& into, std::string& error) = nullptr;
    // An option this one cannot be given with (both given: a usage error).
    std::string excludes;
};

// Every host option, in the order they follow an operation's own arguments.
const std::vector<HostOption>& host_options();

// Reads the host options of one stage from a completed call: each option's
// parse in the table's order, then the options that exclude each other.
// False with the first usage error.
bool read_host_options(const Call& call, OptionStage stage, CallSettings& into, std::string& error);

// Refuses the host options a pipeline step gives that are read once around
// a whole call (OptionStage::run: --memory, --scratch, --threads,
// --allow-damaged): a step would accept them and change nothing, since the
// run's own settings hold for every step. Takes the step's values as given,
// before complete() fills in defaults. False with the usage error.
bool check_step_options(const Call& step, std::string& error);

class Registry {
public:
    // Adds an operation with the host options it takes (host_options());
    // a name already taken replaces nothing and throws std::logic_error
    // (two entries for one name are a programming error).
    void add(Operation op);
    const Operation* find(const std::string& name) const;
    const std::vector<Operation>& operations() const { return ops_; }

    // Operations named "group leaf" ("template show") form a group; its
    // one-line summary for hosts that list groups.
    void add_group(const std::string& group, const std::string& summary);
    std::string group_summary(const std::string& group) const;

private:
    std::vector<Operation> ops_;
    std::vector<std::pair<std::string, std::string>> groups_;
};

// Every operation of this build, made once.
const Registry& registry();

// The value of a command-line word for an argument; false with a message
// naming the argument when the word is not of its type.
bool parse_value(const Arg& arg, const std::string& word, nlohmann::json& value, std::string& error);

// Checks a call's values against the operation's arguments and fills in
// the defaults. False with a message naming the first argument that is
// missing, unknown, of the wrong type or out of its range.
bool complete(const Operation& op, Call& call, std::string& error);

// Completes the call and runs it. A call that does not complete is a usage
// error (the message goes to the context's status line).
int run(const Operation& op, Call call, Context& context);

// Help texts made from the entry: how an argument's value reads, the help
// of an argument with its choices or range, and the footer of an operation
// (notes, then "Example:" or "Examples:" and the examples).
std::string placeholder(const Arg& arg);
std::string describe_arg(const Arg& arg);
std::string footer(const Operation& op);

}  // namespace rvprep::host
