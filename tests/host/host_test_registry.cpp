// The operation registry: every entry is well formed and its examples fit
// it; values are checked against their entries with messages that name the
// argument; the help texts come from the entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <sstream>

#include "context.h"
#include "file_options.h"
#include "jobframe.h"
#include "pipeline.h"
#include "registry.h"

namespace host = rvprep::host;

namespace {

// Turns an example's words into a call the way the command does:
// positionals in order, --name VALUE or -alias VALUE, flags alone.
bool call_from_words(const host::Operation& op, const std::vector<std::string>& words, host::Call& call,
                     std::string& error) {
    // The words are only sorted into arguments here. Nothing in this function asks whether the
    // required ones are present; the example test calls host::complete on the result for that.
    call.operation = op.name;
    // The pointers lead into op.args, so op has to outlive the loop below. The order of
    // declaration is the order in which bare words are handed out.
    std::vector<const host::Arg*> positionals;
    for (const host::Arg& a : op.args)
        if (a.positional) positionals.push_back(&a);
    // Index of the positional that waits for the next bare word. It moves on after a single value
    // is read, and stays put on a list of file names.
    size_t next = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        const host::Arg* arg = nullptr;
        // rfind with position 0 can match at the start only, so this is a prefix test. The word
        // "--bits" is looked up as "bits", and an unknown name leaves a null pointer that is
        // reported further down.
        if (w.rfind("--", 0) == 0) {
            arg = op.arg(w.substr(2));
        } else if (w.size() == 2 && w[0] == '-') {
            // Exactly two characters starting with a dash are an alias, so "-k" looks for the
            // alias "k". A longer word with one dash falls through to the positionals.
            for (const host::Arg& a : op.args)
                if (a.alias == w.substr(1)) arg = &a;
        } else {
            // A list of file names takes every remaining positional word.
            if (next < positionals.size() && positionals[next]->type == host::ArgType::paths) {
                // The first push_back turns the null that operator[] creates into an array, and
                // later words append to it. Because next is not advanced, a positional declared
                // after such a list would receive no word.
                call.args[positionals[next]->name].push_back(w);
                continue;
            }
            // This has to come before positionals[next] is dereferenced below, where next equal to
            // the size would index past the end.
            if (next == positionals.size()) {
                error = "too many positionals at " + w;
                return false;
            }
            // The value is written straight into the call under the argument's name. On failure
            // parse_value has set the error text, and the half-filled call is given up by the
            // caller.
            if (!host::parse_value(*positionals[next], w, call.args[positionals[next]->name], error)) return false;
            ++next;
            continue;
        }
        // Besides unknown names this refuses a positional written as an option, so "--input a.tif"
        // is an error when input is positional.
        if (!arg || arg->positional) {
            error = "no option " + w;
            return false;
        }
        // A flag consumes no further word; whatever follows it is read as an argument in its own
        // right.
        if (arg->type == host::ArgType::flag) {
            call.args[arg->name] = true;
            continue;
        }
        // Stepping i here takes the value out of the loop's hands, so a value that starts with a
        // dash, such as "-1,-1,-1", is not mistaken for an option. An option at the very end of
        // the line has no value to step to.
        if (++i == words.size()) {
            error = w + " without a value";
            return false;
        }
        if (!host::parse_value(*arg, words[i], call.args[arg->name], error)) return false;
    }
    return true;
}

// Splits at white space, and a run of blanks yields no empty word. Quotes have no meaning here, so
// an example whose file name contains a space would come apart into two words.
std::vector<std::string> split(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// A value that passes an argument's own checks.
nlohmann::json some_value(const host::Arg& a) {
    // The default goes first so that the full call in EveryEntryIsWellFormed also puts the entry's
    // own defaults through the checks of host::complete.
    if (!a.fallback.is_null()) return a.fallback;
    switch (a.type) {
        case host::ArgType::flag:
            return true;
        case host::ArgType::choice:
            return a.choices.front();
        case host::ArgType::integer:
            // Choices are kept as text even for whole numbers, so the first is converted: choices
            // "4" and "8" give the number 4, not the string. Without choices the lower bound is
            // the value sure to be in range from below, or 0 if there is none.
            return a.choices.empty() ? nlohmann::json(a.min.value_or(0)) : nlohmann::json(std::stol(a.choices.front()));
        case host::ArgType::real:
            return a.min.value_or(1.0);
        case host::ArgType::numbers:
            // Repeats the lower bound as often as the list needs items: three numbers of at least
            // -1 become [-1, -1, -1].
            return nlohmann::json(std::vector<double>(size_t(a.min_items), a.min.value_or(0)));
        default:
            // The remaining types, paths among them, get a file name. No such file has to exist,
            // because the test that uses these values completes the calls without running them.
            return "x.tif";
    }
}

// Names may have two words, as in "template build". Callers must pass a registered name, since the
// entry is returned by reference.
const host::Operation& op(const std::string& name) {
    const host::Operation* o = host::registry().find(name);
    EXPECT_NE(o, nullptr) << name;
    return *o;
}

}  // namespace

// Walks the whole registry, so a newly added operation is covered without touching this test. The
// traces put the operation's and the argument's name into each failure message.
TEST(Registry, EveryEntryIsWellFormed) {
    std::set<std::string> names;
    // With an empty registry the loop below would pass without checking anything.
    ASSERT_FALSE(host::registry().operations().empty());
    for (const host::Operation& o : host::registry().operations()) {
        SCOPED_TRACE(o.name);
        // insert reports false in second when the name is already in the set, which is how a
        // duplicate shows up.
        EXPECT_TRUE(names.insert(o.name).second);
        EXPECT_FALSE(o.summary.empty());
        // Asks whether a callable has been set, without calling it; no operation runs in this
        // test.
        EXPECT_TRUE(static_cast<bool>(o.run));
        ASSERT_FALSE(o.examples.empty());
        // Declared inside the loop, so two operations may share an argument name while one
        // operation may not use it twice.
        std::set<std::string> args;
        // Stays true from the first optional positional to the end of the entry, so the
        // declaration order of the arguments matters: an optional one followed by a required one
        // fails at the second.
        bool optional_positional = false;
        for (const host::Arg& a : o.args) {
            SCOPED_TRACE(a.name);
            EXPECT_TRUE(args.insert(a.name).second) << "two arguments of one name";
            EXPECT_FALSE(a.help.empty());
            if (a.type == host::ArgType::choice) {
                EXPECT_FALSE(a.choices.empty());
            }
            // A required positional after an optional one could never be given alone.
            if (a.positional && !a.required) optional_positional = true;
            if (a.positional && a.required) {
                EXPECT_FALSE(optional_positional);
            }
            // A limit on the accepted kinds and a refusal text belong together. An entry that
            // takes any kind and has no text is skipped; one with either must have a text, and
            // that text must contain the {kind} marker.
            if (!o.accepts.refusal.empty() || o.accepts.kinds != host::kAnyKind) {
                EXPECT_FALSE(o.accepts.refusal.empty());
                EXPECT_NE(o.accepts.refusal.find("{kind}"), std::string::npos);
            }
        }
        // A call with every argument given a value of its own kind, and one
        // with the required ones only, both complete; the defaults pass
        // their own checks.
        host::Call full, minimal;
        for (const host::Arg& a : o.args) {
            full.args[a.name] = some_value(a);
            if (a.required) minimal.args[a.name] = some_value(a);
        }
        std::string error;
        // complete takes the call by reference and may add to it, which the loop below relies on.
        EXPECT_TRUE(host::complete(o, full, error)) << error;
        EXPECT_TRUE(host::complete(o, minimal, error)) << error;
        for (const host::Arg& a : o.args) {
            // minimal was given the required arguments alone, so an optional one that it has now
            // can only have come from its default.
            if (!a.fallback.is_null()) {
                EXPECT_TRUE(minimal.has(a.name)) << a.name << " default not filled in";
            }
        }
    }
}

// Reads the examples as a user would type them, so an example that goes out of date after an
// option is renamed or its range changed fails here.
TEST(Registry, EveryExampleFitsItsEntry) {
    for (const host::Operation& o : host::registry().operations()) {
        for (const std::string& line : o.examples) {
            SCOPED_TRACE(line);
            std::vector<std::string> words = split(line);
            const std::vector<std::string> name = split(o.name);
            // Guarantees at least one word more than the name has, which keeps words[k + 1] in
            // range for every k below.
            ASSERT_GT(words.size(), name.size());
            EXPECT_EQ(words[0], "rvprep");
            for (size_t k = 0; k < name.size(); ++k) {
                EXPECT_EQ(words[k + 1], name[k]);
            }
            // Drops the program name and the words of the operation's name. For "rvprep template
            // build ..." that is three words, and the rest are arguments.
            words.erase(words.begin(), words.begin() + static_cast<long>(name.size() + 1));
            host::Call call;
            std::string error;
            // Stops at the first line that cannot be read, because completing a partly filled call
            // would only add a misleading second failure.
            ASSERT_TRUE(call_from_words(o, words, call, error)) << error;
            EXPECT_TRUE(host::complete(o, call, error)) << error;
        }
    }
}

TEST(Registry, HelpComesFromTheEntry) {
    const host::Operation& q = op("quantize");
    const std::string f = host::footer(q);
    // The complete footer is compared, so this holds while quantize has a single example and no
    // notes. Giving it either changes the expected text.
    EXPECT_EQ(f, "Example:\n  " + q.examples[0]);
    const host::Operation& b = op("template build");
    EXPECT_EQ(host::footer(b).rfind(b.notes, 0), 0u) << "the notes come first";
    // The choices appear in the order in which the entry lists them; reordering them there breaks
    // this line.
    EXPECT_NE(host::describe_arg(*op("info").arg("kind")).find("binary, gray, multi, rgb, lut"), std::string::npos);
    // A list of numbers names its parts in the placeholder, while a plain whole number shows the
    // general word for its type.
    EXPECT_EQ(host::placeholder(*q.arg("bands")), "R,G,B");
    EXPECT_EQ(host::placeholder(*q.arg("bits")), "INT");
}

// Uses a registry of its own, so the shared one is left alone. The count afterwards shows that the
// refused entry was not stored before the exception.
TEST(Registry, AddingANameTwiceIsRefused) {
    host::Registry r;
    host::Operation o;
    o.name = "x";
    r.add(o);
    EXPECT_THROW(r.add(o), std::logic_error);
    EXPECT_EQ(r.operations().size(), 1u);
}

TEST(Registry, ValuesAreCheckedWithTheArgumentNamed) {
    struct Case {
        const char* operation;
        const char* args;   // JSON
        const char* error;  // "" when the call completes
    };
    // Options are named with their dashes, positionals such as output and rgb without. A number
    // with a zero fraction (4.0) passes as whole while 3.7 does not; the text "4" is refused for a
    // number, yet a list may come as the text "0,-1,-1".
    const Case cases[] = {
        {"quantize", R"({"input": "a.tif", "output": "b.tif"})", ""},
        {"quantize", R"({"input": "a.tif", "output": "b.tif", "bits": 9})", "--bits is 3 to 8; not 9"},
        {"quantize", R"({"input": "a.tif", "output": "b.tif", "bits": 2})", "--bits is 3 to 8; not 2"},
        {"quantize", R"({"input": "a.tif", "output": "b.tif", "bits": 3.7})", "--bits takes a whole number; not 3.7"},
        {"quantize", R"({"input": "a.tif", "output": "b.tif", "bits": 4.0})", ""},
        {"quantize", R"({"input": "a.tif", "output": "b.tif", "bits": "4"})", "--bits takes a whole number"},
        {"quantize", R"({"input": "a.tif"})", "output is required"},
        {"quantize", R"({"input": "a.tif", "output": "b.tif", "colours": 4})", "quantize has no argument \"colours\""},
        {"quantize", R"({"input": "a.tif", "output": "b.tif", "bands": [0, 1]})", "--bands takes 3 numbers R,G,B"},
        {"quantize", R"({"input": "a.tif", "output": "b.tif", "bands": [0, -1, -2]})",
         "--bands: each number is at least -1; not -2"},
        {"quantize", R"({"input": "a.tif", "output": "b.tif", "bands": "0,-1,-1"})", ""},
        {"smooth", R"({"input": "a.tif", "output": "b.tif", "neighbours": 5})", "--neighbours is 4 or 8; not 5"},
        {"info", R"({"input": "a.tif", "kind": "purple"})",
         "--kind is one of binary, gray, multi, rgb, lut; not purple"},
        {"info", R"({"input": "a.tif", "json": 1})", "--json is true or false"},
        {"colour", R"({"rgb": [300, 0, 0]})", "rgb: each number is 0 to 255; not 300"},
        {"colour", R"({"rgb": [1, 2]})", "rgb takes 3 numbers R,G,B"},
        {"histogram", R"({"input": "a.tif", "bin-width": 0})", "--bin-width is at least"},
        {"histogram", R"({"input": "a.tif", "rect": [0, 0, 10]})", "--rect takes 4 numbers L,T,R,B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " " + c.args);
        host::Call call;
        call.args = nlohmann::json::parse(c.args);
        std::string error;
        const bool ok = host::complete(op(c.operation), call, error);
        // An empty expected text means that the call must complete.
        if (!*c.error) {
            EXPECT_TRUE(ok) << error;
        } else {
            EXPECT_FALSE(ok);
            // Compares the beginning only. The argument's name therefore has to lead the message,
            // while a row may leave the rest open, as "--bin-width is at least" does with the
            // bound.
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        }
    }
}

// Covers the text form of values, as the command line gives them, where the test above starts from
// JSON.
TEST(Registry, WordsAreReadByType) {
    struct Case {
        const char* operation;
        const char* arg;
        const char* word;
        const char* value;  // JSON, or null for a refusal
    };
    // The refusals are the near misses of number parsing: characters left over after the number,
    // an empty word, an empty item in the middle or at the end of a list, and "nan", which many
    // parsers accept as a real.
    const Case cases[] = {
        {"quantize", "bits", "5", "5"},           {"quantize", "bits", "5x", nullptr},
        {"quantize", "bits", "", nullptr},        {"quantize", "bands", "0,-1,-1", "[0.0,-1.0,-1.0]"},
        {"quantize", "bands", "0,,1", nullptr},   {"quantize", "bands", "0,1,", nullptr},
        {"histogram", "bin-width", "0.5", "0.5"}, {"histogram", "bin-width", "nan", nullptr},
        {"info", "kind", "lut", "\"lut\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.arg) + " " + c.word);
        nlohmann::json v;
        std::string error;
        const bool ok = host::parse_value(*op(c.operation).arg(c.arg), c.word, v, error);
        if (c.value) {
            ASSERT_TRUE(ok) << error;
            // Comparing the dumped text also checks the kind of number: bits must give 5 and not
            // 5.0, while the whole numbers typed for bands must come back as reals.
            EXPECT_EQ(v.dump(), c.value);
        } else {
            EXPECT_FALSE(ok);
            // The wording of the refusal is left free here; it just has to name the option
            // somewhere.
            EXPECT_NE(error.find("--" + std::string(c.arg)), std::string::npos) << error;
        }
    }
}

// host::run makes the check itself, so a caller that skipped host::complete still gets the usage
// exit code and one status line.
TEST(Registry, RunRefusesAnIncompleteCallAsAUsageError) {
    struct Recorder : host::Context {
        std::string line;
        void status(const std::string& operation, const std::string& text) override { line = operation + ": " + text; }
    } ctx;
    host::Call call;
    // The file names point at nothing in particular: bits is out of range, and the expected line
    // is about bits, not about an input that cannot be opened.
    call.args = {{"input", "a.tif"}, {"output", "b.tif"}, {"bits", 12}};
    EXPECT_EQ(host::run(op("quantize"), call, ctx), host::kExitUsage);
    EXPECT_EQ(ctx.line, "quantize: --bits is 3 to 8; not 12");
}

// finish takes the operation's name, a result where 0 is failure, and the text for success. The
// test changes the messages between calls to see which of them get into the line.
TEST(Context, AFailureCarriesTheLibrarysLastErrorInBothForms) {
    struct Recorder : host::Context {
        std::vector<std::string> lines;
        std::vector<host::LibraryMessage> shown;
        void status(const std::string& operation, const std::string& text) override {
            lines.push_back(operation + ": " + text);
        }
        // Fixed to false, so the zero results below are reported as failures and not as a stop by
        // the user.
        bool stopped() const override { return false; }
        std::vector<host::LibraryMessage> messages() const override { return shown; }
    } ctx;
    // With no library message to quote, the line falls back to a plain failure.
    EXPECT_EQ(ctx.finish("quantize", 0, "wrote"), host::kExitFailed);
    EXPECT_EQ(ctx.lines.back(), "quantize: failed; nothing was written");
    // Two sentences with a blank line between them. A status is one line, so the break is expected
    // to come out as a single space.
    const std::string original = "颜色量化失败!\n\n用户中断或写文件错误!";
    // The error stands between an info and a warning, so picking simply the first or the last
    // message would fail the comparison below.
    ctx.shown = {{"info", "a note", "a note"},
                 {"error", host::translate(original, host::Language::english), original},
                 {"warning", "later", "later"}};
    EXPECT_EQ(ctx.finish("quantize", 0, "wrote"), host::kExitFailed);
    // When the text shown differs from the original, the original follows in square brackets.
    EXPECT_EQ(ctx.lines.back(),
              "quantize: failed: Colour quantization failed! Stopped by the user, or the output could not be "
              "written! [颜色量化失败! 用户中断或写文件错误!]; nothing was written");
    ctx.shown[1].text = original;  // shown in Chinese: said once
    ctx.finish("quantize", 0, "wrote");
    EXPECT_EQ(ctx.lines.back(), "quantize: failed: 颜色量化失败! 用户中断或写文件错误!; nothing was written");
    // The error is still in shown, so this also checks that a success does not quote older
    // messages.
    EXPECT_EQ(ctx.finish("quantize", 1, "wrote q.tif"), host::kExitOk);
    EXPECT_EQ(ctx.lines.back(), "quantize: wrote q.tif");
}

// The options the registry adds beside an operation's own: each reaches the
// operations it fits, in one order, and their values are refused before the
// run with the option named, the first of several in that order.
TEST(HostOptions, EachReachesTheOperationsItFits) {
    // The order counts as well as the names: it is the order in which the options are added, and
    // the first bad value is reported by it.
    const std::vector<std::string> gray = {"of",      "co",      "nodata", "no-nodata",    "memory",
                                           "scratch", "threads", "scale",  "allow-damaged"};
    // Keeps gray's arguments in their own order and leaves out those that are not in the list.
    // Equality then shows at once that no option is missing, doubled or out of place.
    std::vector<std::string> added;
    for (const host::Arg& a : op("gray").args)
        if (std::find(gray.begin(), gray.end(), a.name) != gray.end()) added.push_back(a.name);
    EXPECT_EQ(added, gray);
    // info opens an image and writes none, so it takes the options about reading and not those
    // about the output file.
    EXPECT_TRUE(op("info").arg("nodata") && op("info").arg("memory") && op("info").arg("allow-damaged"));
    EXPECT_FALSE(op("info").arg("co") || op("info").arg("of") || op("info").arg("scale"));
    EXPECT_FALSE(op("smooth").arg("scale"));
    for (const char* name : {"of", "nodata", "memory", "scratch", "scale", "allow-damaged"})
        EXPECT_FALSE(op("colour").arg(name)) << name;
    // colour works on numbers given in the call and opens no image, yet the thread count still
    // applies to it.
    EXPECT_TRUE(op("colour").arg("threads"));
    // An output that is no image (JSON, vectors) takes no image options.
    for (const char* name : {"of", "co", "memory", "scratch", "nodata"}) {
        EXPECT_FALSE(op("template show").arg(name)) << name;
        EXPECT_FALSE(op("template build").arg(name)) << name;
    }
    // An image goes in and something else comes out, so the reading options stay and the image
    // output options go.
    EXPECT_FALSE(op("vectorize").arg("of") || op("vectorize").arg("co"));
    EXPECT_TRUE(op("vectorize").arg("memory") && op("vectorize").arg("nodata"));
    for (const host::Operation& o : host::registry().operations())
        if (o.arg("output") && !o.output.empty()) EXPECT_TRUE(o.arg("of") && o.arg("co")) << o.name;
    // The default is kept as the text a user would type, with its unit, not as a count of bytes.
    EXPECT_EQ(op("gray").arg("memory")->fallback, "1G");
}

TEST(HostOptions, BadValuesAreUsageErrorsBeforeTheRun) {
    struct Case {
        const char* args;  // JSON, beside an input and an output
        const char* line;
    };
    // In the first row one good pair comes before the bad one, so the whole list has to be
    // checked. "=1" fails for want of a key, and "3,2" because MIN is not below MAX. The last rows
    // drop the leading error one at a time to bring out the next in order.
    const Case cases[] = {
        {R"({"co": ["COMPRESS=LZW", "NOEQUALS"]})", "gray: --co takes KEY=VALUE; not NOEQUALS"},
        {R"({"co": ["=1"]})", "gray: --co takes KEY=VALUE; not =1"},
        {R"({"scale": "3,2"})", "gray: --scale takes MIN,MAX with MIN below MAX, or auto; not 3,2"},
        {R"({"nodata": 0, "no-nodata": true})", "gray: --nodata and --no-nodata exclude each other"},
        {R"({"memory": "2Q"})", "gray: --memory takes a size such as 512M or 2G; not 2Q"},
        {R"({"scratch": "/nonexistent/rvprep"})",
         "gray: --scratch /nonexistent/rvprep: not a folder this process can write in"},
        // Several at once: the first in the options' order.
        {R"({"co": ["X"], "scale": "auto?", "memory": "x"})", "gray: --co takes KEY=VALUE; not X"},
        {R"({"scale": "x", "nodata": 0, "no-nodata": true, "memory": "x"})",
         "gray: --scale takes MIN,MAX with MIN below MAX, or auto; not x"},
        {R"({"nodata": 0, "no-nodata": true, "memory": "x"})", "gray: --nodata and --no-nodata exclude each other"},
        {R"({"memory": "x", "scratch": "/nonexistent/rvprep"})",
         "gray: --memory takes a size such as 512M or 2G; not x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        struct Recorder : host::Context {
            std::string line;
            void status(const std::string& operation, const std::string& text) override {
                line = operation + ": " + text;
            }
        } ctx;
        host::Call call;
        call.args = nlohmann::json::parse(c.args);
        // Neither path exists. A usage error that names the option therefore shows that the values
        // were checked before the files were touched.
        call.args["input"] = "/nonexistent/in.tif";
        call.args["output"] = "/nonexistent/out.tif";
        EXPECT_EQ(host::run(op("gray"), call, ctx), host::kExitUsage);
        EXPECT_EQ(ctx.line, c.line);
    }
}

// Runs a probe operation that reads the settings from inside a run, then compares them with the
// call, and reads them again afterwards to see that they were put back.
TEST(HostOptions, TheirSettingsHoldForTheRunOnly) {
    host::Registry r;
    host::Operation probe{"probe", "records the settings it runs with"};
    host::Arg input{"input", host::ArgType::path, "input"};
    input.positional = true;
    host::Arg output{"output", host::ArgType::path, "output"};
    output.positional = true;
    probe.args = {input, output};
    // The test above ties a filled-in output text to the options of and co, both of which the call
    // below gives.
    probe.output = "the input's cells";
    // The starting values differ from all those expected later, so a probe that was not called
    // cannot pass.
    struct Seen {
        unsigned long long budget = 0;
        std::string driver, scratch;
        std::vector<std::string> creation;
        std::optional<double> nodata;
        int threads = 0;
        long damaged = 0;
    } seen;
    probe.run = [&seen](const host::Call&, host::Context&) {
        seen.budget = rvGetMemoryBudget();
        seen.driver = rvprep::store::default_write_options().driver;
        seen.creation = rvprep::store::default_write_options().creation;
        seen.nodata = host::input_settings().nodata;
        seen.scratch = rvprep::scratch_dir();
        seen.threads = rvprep::threads();
        // The setter returns the value it replaces, which serves here as the way to read it. The
        // next line puts the value back so that the probe leaves the run's setting as it found it.
        seen.damaged = rvSetAcceptDamagedFiles(0);
        rvSetAcceptDamagedFiles(seen.damaged);
        return host::kExitOk;
    };
    r.add(probe);
    // The entry is fetched back from the registry because the shared options are added to the
    // entry held there; probe itself declares input and output alone.
    const host::Operation& o = *r.find("probe");
    // The scratch folder is checked for write access before the run, so a real folder is needed
    // here.
    const std::string dir = ::testing::TempDir();
    host::Call call;
    call.args = {{"input", "a.tif"},  {"output", "b.tif"}, {"of", "ENVI"},     {"co", {"INTERLEAVE=BSQ"}},
                 {"nodata", -9999.0}, {"memory", "3M"},    {"scratch", dir},  {"threads", 3},
                 {"allow-damaged", true}};
    // Taken before the run, because another test or the environment may have set values other than
    // the built-in ones.
    const unsigned long long budget_before = rvGetMemoryBudget();
    const int threads_before = rvprep::threads();
    struct Quiet : host::Context {
        void status(const std::string&, const std::string&) override {}
    } ctx;
    ASSERT_EQ(host::run(o, call, ctx), host::kExitOk);
    // 3M counts in powers of two: 3 x 1048576 = 3145728 bytes.
    EXPECT_EQ(seen.budget, 3ull << 20);
    EXPECT_EQ(seen.driver, "ENVI");
    EXPECT_EQ(seen.creation, std::vector<std::string>{"INTERLEAVE=BSQ"});
    EXPECT_EQ(seen.nodata, -9999.0);
    EXPECT_EQ(seen.scratch, dir);
    EXPECT_EQ(seen.threads, 3);
    EXPECT_EQ(seen.damaged, 1);
    EXPECT_EQ(rvGetMemoryBudget(), budget_before);
    EXPECT_EQ(rvprep::threads(), threads_before);
    EXPECT_TRUE(rvprep::store::default_write_options().empty());
    EXPECT_FALSE(host::input_settings().nodata);
    // Reads the flag through the setter once more: 0 means that the run took its permission back.
    EXPECT_EQ(rvSetAcceptDamagedFiles(0), 0);

    // What a pipeline step checks when the pipeline is read: the file options.
    std::string error;
    // The step has neither input nor output, and the check accepts that: it looks at the options
    // alone, so its message carries no operation name either.
    host::Call step;
    step.args = {{"nodata", 0}, {"no-nodata", true}};
    EXPECT_FALSE(host::check_file_options(step, error));
    EXPECT_EQ(error, "--nodata and --no-nodata exclude each other");
    step.args = {{"co", {"COMPRESS=LZW"}}, {"no-nodata", true}};
    EXPECT_TRUE(host::check_file_options(step, error)) << error;
}

// A pipeline step refuses the options read once around the whole run
// (they would be accepted and change nothing); its file options stay its
// own.
TEST(HostOptions, APipelineStepRefusesTheRunsOwnOptions) {
    // Counts the options tested, so the loop cannot pass by finding none of them.
    int refused = 0;
    for (const host::HostOption& o : host::host_options()) {
        if (o.stage != host::OptionStage::run) continue;
        SCOPED_TRACE(o.arg.name);
        // The refusal sends the user to the rvprep run command line, so the option must really
        // exist there.
        ASSERT_TRUE(op("run").arg(o.arg.name)) << "rvprep run does not take --" << o.arg.name;
        // Picks a valid value for the argument's type (true, 2, a folder or a size), so that the
        // refusal is about the place of the option and not about its value.
        const nlohmann::json value = o.arg.type == host::ArgType::flag      ? nlohmann::json(true)
                                     : o.arg.type == host::ArgType::integer ? nlohmann::json(2)
                                     : o.arg.type == host::ArgType::path    ? nlohmann::json("/tmp")
                                                                            : nlohmann::json("2G");
        // The offending option sits in the second step, behind a good one. Steps are counted from
        // 0, hence steps[1] in the message.
        const nlohmann::json pipeline = {{"steps", {{{"op", "quantize"}}, {{"op", "gray"}, {o.arg.name, value}}}}};
        host::Pipeline p;
        std::string error;
        EXPECT_FALSE(host::parse_pipeline(pipeline, ".", p, error));
        EXPECT_EQ(error, "steps[1] (gray): \"" + o.arg.name + "\" belongs on the rvprep run command line (--" +
                             o.arg.name + "), not to a step");
        ++refused;
    }
    EXPECT_EQ(refused, 4);  // memory, scratch, threads, allow-damaged
    host::Pipeline p;
    std::string error;
    // The counterpart: options that describe a step's own files are accepted in the step.
    const nlohmann::json own = {{"steps", {{{"op", "gray"}, {"nodata", 0}, {"co", {"COMPRESS=LZW"}}}}}};
    EXPECT_TRUE(host::parse_pipeline(own, ".", p, error)) << error;
}
