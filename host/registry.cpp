// The registry: argument values read and checked by their entries, the
// help texts made from them, and the list of every operation.
#include "registry.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <new>
#include <sstream>
#include <stdexcept>

#include "context.h"
#include "file_options.h"
#include "memory_options.h"
#include "scale.h"
#include "operations.h"
#include "threads_option.h"
#include "rvxbase.h"

namespace rvprep::host {

// Gives a JSON string without its quotes and any other value as its JSON text, so 5 reads as "5"
// and true as "true". An absent argument reads as "", the same as an empty text; where the
// difference matters, optional_text() keeps it.
std::string Call::text(const std::string& name) const {
    if (!has(name)) return "";
    const auto& v = args.at(name);
    return v.is_string() ? v.get<std::string>() : v.dump();
}

// Gives 0 both for an absent argument and for a value that is not a number, so a caller for whom 0
// is a real value has to ask has() first. The value is converted without a range check here; that
// belongs to complete(), which runs before an operation sees its call.
long Call::integer(const std::string& name) const {
    if (!has(name)) return 0;
    const auto& v = args.at(name);
    return v.is_number() ? v.get<long>() : 0;
}

double Call::real(const std::string& name) const {
    if (!has(name)) return 0;
    const auto& v = args.at(name);
    return v.is_number() ? v.get<double>() : 0;
}

// Only a JSON true counts as on. A text "true" or the number 1 reads as off, so words from a
// command line have to pass through parse_value() first.
bool Call::flag(const std::string& name) const {
    return has(name) && args.at(name).is_boolean() && args.at(name).get<bool>();
}

// Elements that are not texts are skipped, not reported. After complete() there are none, since
// check_value() has refused them and has turned a lone text into an array of one.
std::vector<std::string> Call::texts(const std::string& name) const {
    std::vector<std::string> out;
    if (!has(name)) return out;
    for (const auto& v : args.at(name))
        if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
}

std::vector<double> Call::numbers(const std::string& name) const {
    std::vector<double> out;
    if (!has(name)) return out;
    for (const auto& v : args.at(name))
        if (v.is_number()) out.push_back(v.get<double>());
    return out;
}

// Tells an absent argument (nullopt) from one given as an empty text, which text() alone cannot
// do.
std::optional<std::string> Call::optional_text(const std::string& name) const {
    if (!has(name)) return std::nullopt;
    return text(name);
}

// The pointer leads into this operation's own list of arguments, so it must not be kept across a
// change of that list; null when no entry has the name.
const Arg* Operation::arg(const std::string& name) const {
    for (const Arg& a : args)
        if (a.name == name) return &a;
    return nullptr;
}

namespace {

// Accepts damaged inputs for the scope of one call when asked to.
class DamagedInputs {
public:
    // The library's switch is global, so the value it held before is kept and put back by the
    // destructor, also when the operation leaves by an exception. Nested scopes then unwind in the
    // right order; a copy would restore the value twice, hence no copying.
    explicit DamagedInputs(bool accept) : before_(rvSetAcceptDamagedFiles(accept ? 1 : 0)) {}
    ~DamagedInputs() { rvSetAcceptDamagedFiles(before_); }
    DamagedInputs(const DamagedInputs&) = delete;
    DamagedInputs& operator=(const DamagedInputs&) = delete;

private:
    long before_;
};

// The shared parser signature asks for an error text, but a flag has nothing left to refuse once
// check_value() has accepted it.
bool parse_allow_damaged_option(const Call& call, CallSettings& into, std::string&) {
    into.allow_damaged = call.flag("allow-damaged");
    return true;
}

// An image file: the entry says what image it writes. An "output" that is
// a JSON text (template show) or a vector file (vectorize) takes none of
// the image options.
bool writes_image(const Operation& op) { return op.arg("output") && !op.output.empty(); }
// Asks for an argument named "input" exactly. An operation that has only "files" is therefore
// offered neither nodata option, though it still gets the memory, scratch and damage options
// through opens_inputs().
bool reads_file(const Operation& op) { return op.arg("input") != nullptr; }
// `rvprep run` opens its inputs ("files") itself, for all of its steps.
bool opens_inputs(const Operation& op) { return reads_file(op) || op.arg("files"); }
bool holds_images(const Operation& op) { return opens_inputs(op) || writes_image(op); }
bool every_operation(const Operation&) { return true; }
bool reads_colour_bytes(const Operation& op) { return op.reads_colour_bytes; }

Arg option_arg(std::string name, ArgType type, std::string value_name, std::string help) {
    Arg a{std::move(name), type, std::move(help)};
    a.placeholder = std::move(value_name);
    return a;
}

// Each row holds the argument, the test for which operations take it, the stage at which it is
// read, its parser and the name of an option it excludes. Registry::add() appends the arguments in
// this order, which is then the order in which complete() checks them.
std::vector<HostOption> make_host_options() {
    using S = OptionStage;
    Arg memory = option_arg("memory", ArgType::text, "SIZE",
                            "keep the images' resident memory near SIZE (512M, 2G; 0: no limit); larger images live in "
                            "scratch files with the same results");
    // complete() fills this in wherever the option is absent, so parse_memory_option also runs for
    // a call that did not name a limit. The thread count has no fallback and its parser is skipped
    // when it is absent.
    memory.fallback = "1G";
    Arg threads = option_arg("threads", ArgType::integer, "N",
                             "use at most N threads (the outputs and figures are the same on any number); the command "
                             "uses every core by default");
    threads.min = 1;
    threads.max = 4096;
    return {
        {option_arg("of", ArgType::text, "DRIVER",
                    "write with this GDAL driver (GTiff, COG, PNG, ENVI, HFA...) instead of the one the extension "
                    "names"),
         writes_image, S::file, parse_of_option, ""},
        {option_arg("co", ArgType::texts, "KEY=VALUE",
                    "a GDAL creation option for the output, e.g. COMPRESS=DEFLATE, TILED=YES; give it once for each"),
         writes_image, S::file, parse_co_option, ""},
        {option_arg("nodata", ArgType::real, "", "treat this value as nodata in every band of the input"), reads_file,
         S::file, parse_nodata_option, ""},
        {option_arg("no-nodata", ArgType::flag, "", "ignore the input's nodata values (the plain library results)"),
         reads_file, S::file, parse_no_nodata_option, "nodata"},
        {memory, holds_images, S::run, parse_memory_option, ""},
        {option_arg("scratch", ArgType::path, "DIR",
                    "folder for the scratch files of images larger than --memory (default: $TMPDIR, else /tmp)"),
         holds_images, S::run, parse_scratch_option, ""},
        {threads, every_operation, S::run, parse_threads_option, ""},
        {option_arg("scale", ArgType::text, "MIN,MAX|auto",
                    "map the bands read from MIN..MAX linearly to the 8-bit colours 0..255 (clipped), or with auto "
                    "from their 2 % to 98 % cumulative range; needed for bands outside 0-255 or of floats in 0-1"),
         reads_colour_bytes, S::file, parse_scale_option, ""},
        {option_arg("allow-damaged", ArgType::flag, "",
                    "read an input whose decoder reports damage (a truncated JPEG) as decoded, with a warning, "
                    "instead of refusing it"),
         opens_inputs, S::run, parse_allow_damaged_option, ""},
    };
}

// A flag counts as given when it is on, any other option when it has a value.
bool given(const Call& call, const Arg& a) { return a.type == ArgType::flag ? call.flag(a.name) : call.has(a.name); }

}  // namespace

// Built on first use, so the registry can ask for it while it is itself being built, whatever the
// order in which static objects are initialised.
const std::vector<HostOption>& host_options() {
    static const std::vector<HostOption> table = make_host_options();
    return table;
}

// Reads the options of one stage into `into`, which may be partly filled when this returns false.
// Absent options are skipped and leave their settings as they were, so the two stages can be read
// one after the other into the same settings.
bool read_host_options(const Call& call, OptionStage stage, CallSettings& into, std::string& error) {
    for (const HostOption& o : host_options())
        if (o.stage == stage && call.has(o.arg.name) && !o.parse(call, into, error)) return false;
    // Exclusion is written on one row of a pair only. With nodata -9999 and no-nodata true the
    // call is refused; with no-nodata false it passes, because given() counts a flag only when it
    // is on.
    for (const HostOption& o : host_options()) {
        if (o.stage != stage || o.excludes.empty() || !given(call, o.arg)) continue;
        if (call.has(o.excludes)) {
            error = "--" + o.excludes + " and --" + o.arg.name + " exclude each other";
            return false;
        }
    }
    return true;
}

// Must run before complete(): that fills in the "memory" fallback for operations that hold images,
// and this check would then refuse a step whose description never named it.
bool check_step_options(const Call& step, std::string& error) {
    for (const HostOption& o : host_options())
        if (o.stage == OptionStage::run && step.args.contains(o.arg.name)) {
            error = "\"" + o.arg.name + "\" belongs on the rvprep run command line (--" + o.arg.name +
                    "), not to a step";
            return false;
        }
    return true;
}

// Registers an operation together with the host options it takes. A second operation of the same
// name throws, since find() stops at the first match and could not reach it.
void Registry::add(Operation op) {
    if (find(op.name)) throw std::logic_error("two operations are named " + op.name);
    std::vector<Arg> added;
    // An argument the operation declares itself wins over the host option of the same name. The
    // additions are gathered apart and appended afterwards, so every test sees the operation as it
    // was declared.
    for (const HostOption& o : host_options())
        if (o.takes(op) && !op.arg(o.arg.name)) added.push_back(o.arg);
    op.args.insert(op.args.end(), added.begin(), added.end());
    ops_.push_back(std::move(op));
}

// Null when there is no such operation. Pointers into the finished registry can be kept, as a
// pipeline's steps do, because registry() hands it out as const.
const Operation* Registry::find(const std::string& name) const {
    for (const Operation& op : ops_)
        if (op.name == name) return &op;
    return nullptr;
}

void Registry::add_group(const std::string& group, const std::string& summary) { groups_.emplace_back(group, summary); }

std::string Registry::group_summary(const std::string& group) const {
    for (const auto& [name, summary] : groups_)
        if (name == group) return summary;
    return group + " operations";
}

// Filled once, on the first call. builtin_operations() must not call registry() itself, directly
// or through a helper: entering the initialisation of a static again while it runs is undefined.
const Registry& registry() {
    static const Registry r = [] {
        Registry made;
        builtin_operations(made);
        return made;
    }();
    return r;
}

namespace {

std::string option_name(const Arg& a) { return a.positional ? a.name : "--" + a.name; }

// The stream's default of six significant digits applies: 4096 gives "4096", but 1000000 gives
// "1e+06". Besides messages, check_value() compares this text with the choices of an integer
// argument.
std::string number_text(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

// A whole number from text: digits with an optional sign, nothing else.
bool parse_integer(const std::string& word, long long& out) {
    if (word.empty()) return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good number fail.
    errno = 0;
    out = std::strtoll(word.c_str(), &end, 10);
    // `end` stands at the first character not read: "12x" stops at the x, and a lone "-" is not
    // read at all, so both fail.
    return *end == '\0' && errno == 0;
}

bool parse_real(const std::string& word, double& out) {
    if (word.empty()) return false;
    char* end = nullptr;
    out = std::strtod(word.c_str(), &end);
    // The finite check refuses "inf" and "nan", which strtod accepts, and also "1e999", which
    // overflows to infinity.
    return *end == '\0' && std::isfinite(out);
}

// Empty when the entry has no limits; in_range() then accepts every value, so no message is made
// from the empty text.
std::string range_text(const Arg& a) {
    if (a.min && a.max) return number_text(*a.min) + " to " + number_text(*a.max);
    if (a.min) return "at least " + number_text(*a.min);
    if (a.max) return "at most " + number_text(*a.max);
    return "";
}

// Both limits are inclusive and a missing one is not tested: for a thread count of 1 to 4096, 4096
// passes and 4097 does not.
bool in_range(const Arg& a, double v) { return !(a.min && v < *a.min) && !(a.max && v > *a.max); }

// Checks one value of a call against its entry; the value may be rewritten
// into its canonical form (a list given as text becomes an array).
bool check_value(const Arg& a, nlohmann::json& v, std::string& error) {
    const std::string who = option_name(a);
    switch (a.type) {
        case ArgType::text:
        case ArgType::path:
            if (!v.is_string()) {
                error = who + " takes a text";
                return false;
            }
            return true;
        case ArgType::flag:
            if (!v.is_boolean()) {
                error = who + " is true or false";
                return false;
            }
            return true;
        // A value that is not a text falls through to the same message as an unknown choice, only
        // without the "not ..." part.
        case ArgType::choice: {
            if (v.is_string())
                for (const std::string& c : a.choices)
                    if (c == v.get<std::string>()) return true;
            std::string list;
            for (const std::string& c : a.choices) list += (list.empty() ? "" : ", ") + c;
            error = who + " is one of " + list + (v.is_string() ? "; not " + v.get<std::string>() : "");
            return false;
        }
        case ArgType::integer: {
            // An integral JSON number, even written 3.0, is a whole number;
            // 3.7 is not.
            if (!v.is_number() || (v.is_number_float() && std::floor(v.get<double>()) != v.get<double>()) ||
                (v.is_number_float() && std::fabs(v.get<double>()) > 9.0e15)) {
                error = who + " takes a whole number" + (v.is_number() ? "; not " + v.dump() : "");
                return false;
            }
            // The range and the choices are tested on the double, so 3 and 3.0 are treated alike.
            // The size limit above keeps a floating value well inside what the cast to long long
            // below can hold.
            const double d = v.get<double>();
            if (!in_range(a, d)) {
                error = who + " is " + range_text(a) + "; not " + v.dump();
                return false;
            }
            if (!a.choices.empty()) {
                bool found = false;
                std::string list;
                for (const std::string& c : a.choices) {
                    list += (list.empty() ? "" : " or ") + c;
                    // A choice has to be spelled as number_text() writes the number: "8" matches
                    // both 8 and 8.0, while a choice spelled "8.0" would match neither.
                    found = found || c == number_text(d);
                }
                if (!found) {
                    error = who + " is " + list + "; not " + v.dump();
                    return false;
                }
            }
            // Stores the whole number in integer form, so that 3.0 becomes 3 and Call::text()
            // gives "3" rather than "3.0".
            v = static_cast<long long>(d);
            return true;
        }
        case ArgType::real:
            if (!v.is_number()) {
                error = who + " takes a number";
                return false;
            }
            if (!in_range(a, v.get<double>())) {
                error = who + " is " + range_text(a) + "; not " + v.dump();
                return false;
            }
            return true;
        case ArgType::paths: {
            // One name may be given without brackets: "a.tif" becomes ["a.tif"], and the operation
            // then has only arrays to read.
            if (v.is_string()) v = nlohmann::json::array({v});
            bool texts = v.is_array();
            for (const auto& item : v) texts = texts && item.is_string();
            if (!texts) {
                error = who + " takes file names";
                return false;
            }
            if (static_cast<int>(v.size()) < a.min_items || static_cast<int>(v.size()) > a.max_items) {
                error = who + " takes " + std::to_string(a.min_items) + " to " + std::to_string(a.max_items) +
                        " file names";
                return false;
            }
            return true;
        }
        case ArgType::numbers: {
            // A list written as text, such as "1,2.5", becomes [1.0, 2.5] and then goes through
            // the same count and range checks as an array. The value is replaced only when the
            // whole text could be read.
            if (v.is_string()) {
                nlohmann::json parsed;
                if (!parse_value(a, v.get<std::string>(), parsed, error)) return false;
                v = parsed;
            }
            if (!v.is_array() || static_cast<int>(v.size()) < a.min_items || static_cast<int>(v.size()) > a.max_items) {
                const std::string count = a.min_items == a.max_items
                                              ? std::to_string(a.min_items)
                                              : std::to_string(a.min_items) + " to " + std::to_string(a.max_items);
                error = who + " takes " + count + " numbers " + placeholder(a);
                return false;
            }
            for (const auto& item : v) {
                if (!item.is_number()) {
                    error = who + " takes numbers " + placeholder(a);
                    return false;
                }
                if (!in_range(a, item.get<double>())) {
                    error = who + ": each number is " + range_text(a) + "; not " + number_text(item.get<double>());
                    return false;
                }
            }
            return true;
        }
        case ArgType::texts: {
            if (v.is_string()) v = nlohmann::json::array({v});
            // The loop below also runs over a value that is not an array, but `ok` is already
            // false then and stays so. The number of texts is not limited here, and an empty array
            // passes.
            bool ok = v.is_array();
            for (const auto& item : v) ok = ok && item.is_string();
            if (!ok) error = who + " takes texts";
            return ok;
        }
    }
    return true;
}

}  // namespace

// Turns one word into the JSON form its type calls for and checks only that it can be read as
// such. Ranges, counts and choices are left to check_value(), which complete() applies to the
// whole call; a word such as "0" for a thread count passes here and fails there.
bool parse_value(const Arg& a, const std::string& word, nlohmann::json& value, std::string& error) {
    const std::string who = option_name(a);
    switch (a.type) {
        case ArgType::integer: {
            long long n = 0;
            if (!parse_integer(word, n)) {
                error = who + " takes a whole number; not " + word;
                return false;
            }
            value = n;
            return true;
        }
        case ArgType::real: {
            double d = 0;
            if (!parse_real(word, d)) {
                error = who + " takes a number; not " + word;
                return false;
            }
            value = d;
            return true;
        }
        case ArgType::flag:
            // Every word except "false" and "0" turns the flag on, the empty word included.
            value = word != "false" && word != "0";
            return true;
        case ArgType::texts:
            value = nlohmann::json::array({word});
            return true;
        case ArgType::numbers: {
            value = nlohmann::json::array();
            std::stringstream in(word);
            std::string item;
            while (std::getline(in, item, ',')) {
                double d = 0;
                if (!parse_real(item, d)) {
                    error = who + " takes numbers " + placeholder(a) + "; not " + word;
                    return false;
                }
                value.push_back(d);
            }
            // getline gives no last empty item, so "1,2," would read as two numbers and an empty
            // word as none; both are refused here. An empty item in the middle, as in "1,,2",
            // already fails in parse_real().
            if (word.empty() || word.back() == ',') {
                error = who + " takes numbers " + placeholder(a) + "; not " + word;
                return false;
            }
            return true;
        }
        // Text, path, choice and paths keep the word as it is. check_value() later compares a
        // choice with its list and wraps a single file name into an array.
        default:
            value = word;
            return true;
    }
}

// Checks a call against its operation and fills in the fallbacks, changing `call` in place; on
// failure some values may already have been filled in or rewritten. A call that passed can be
// completed again with the same result, as its values are then in their canonical form.
bool complete(const Operation& op, Call& call, std::string& error) {
    if (!call.args.is_object()) {
        error = "the arguments of " + op.name + " must be an object";
        return false;
    }
    // Unknown names are looked for first, so a misspelled argument is reported by its own name
    // rather than as a missing required one.
    for (auto it = call.args.begin(); it != call.args.end(); ++it)
        if (!op.arg(it.key())) {
            error = op.name + " has no argument \"" + it.key() + "\"";
            return false;
        }
    for (const Arg& a : op.args) {
        if (!call.has(a.name)) {
            if (a.required) {
                error = option_name(a) + " is required";
                return false;
            }
            // Without a fallback the argument stays absent, and the operation can still tell
            // through has() that it was not given.
            if (a.fallback.is_null()) continue;
            call.args[a.name] = a.fallback;
        }
        // Fallbacks pass through the same check as given values, so they obey the entry's limits
        // and take the same canonical form.
        if (!check_value(a, call.args[a.name], error)) return false;
    }
    return true;
}

// Takes the call by value, so completing it leaves the caller's copy alone. Arguments and the
// options of both stages are read before any setting is put in force: a usage error returns
// without having touched the library's state.
int run(const Operation& op, Call call, Context& context) {
    std::string error;
    if (!complete(op, call, error)) {
        context.status(op.name, error);
        return kExitUsage;
    }
    CallSettings settings;
    if (!read_host_options(call, OptionStage::file, settings, error) ||
        !read_host_options(call, OptionStage::run, settings, error)) {
        context.status(op.name, error);
        return kExitUsage;
    }
    // The settings objects have to stay named locals of this function: they live until the
    // operation has returned or thrown and are then destroyed in reverse order. As a temporary,
    // DamagedInputs would put the old value back before the operation began.
    FileSettings files;
    files.install(settings);
    const MemorySettings memory(settings);
    const DamagedInputs damaged(settings.allow_damaged);
    const ThreadSettings threads(settings);
    // Only a failed allocation becomes an exit code here; any other exception passes on to the
    // caller once the settings objects have been destroyed.
    try {
        return op.run(call, context);
    } catch (const std::bad_alloc&) {
        // The library's own allocations fail with their error codes; what
        // is left is the hosts' containers (and GDAL's, which ends the
        // process itself with the same words).
        context.status(op.name, "not enough memory");
        return kExitFailed;
    }
}

// An entry's own placeholder comes first. An empty one falls back to the type, so nodata, declared
// with "", shows NUMBER, while a flag shows nothing because it takes no value.
std::string placeholder(const Arg& a) {
    if (!a.placeholder.empty()) return a.placeholder;
    switch (a.type) {
        case ArgType::integer:
            return "INT";
        case ArgType::real:
            return "NUMBER";
        case ArgType::flag:
            return "";
        case ArgType::path:
            return "PATH";
        case ArgType::numbers:
            return "N,...";
        case ArgType::paths:
            return "PATH...";
        case ArgType::texts:
            return "TEXT";
        default:
            return "TEXT";
    }
}

std::string describe_arg(const Arg& a) {
    std::string text = a.help;
    // Only the choice type lists its values: the help "how to resample" with choices a and b
    // becomes "how to resample (a, b)". An integer limited to certain values has to name them in
    // its own help text.
    if (a.type == ArgType::choice) {
        std::string list;
        for (const std::string& c : a.choices) list += (list.empty() ? "" : ", ") + c;
        text += " (" + list + ")";
    }
    return text;
}

// Joins the notes and the examples, each example indented on its own line, and ends without a
// newline. With neither, the result is empty.
std::string footer(const Operation& op) {
    std::string text = op.notes;
    if (!text.empty() && text.back() != '\n') text += '\n';
    if (!op.examples.empty()) text += op.examples.size() == 1 ? "Example:\n" : "Examples:\n";
    for (const std::string& e : op.examples) text += "  " + e + "\n";
    // Every non-empty text ends in a newline at this point, so exactly that one is removed; the
    // test is needed because pop_back on an empty string is undefined.
    if (!text.empty()) text.pop_back();
    return text;
}

}  // namespace rvprep::host
