// rvprep: the command-line host of the library. Every operation of the
// registry is one subcommand ("template show" is "show" under "template"),
// with its arguments as positionals and options and its help and example
// from the entry; this file only parses the words into a call. The
// library's messages appear on stderr with their kind, the operation adds a
// one-line status, and the exit code tells the outcome (0 done, 1 failed,
// 2 usage error, 130 stopped by Ctrl-C, 143 by SIGTERM).
#include <malloc.h>

#include <cstdio>
#include <map>
#include <memory>

#include <CLI/CLI.hpp>

#include "host.h"
#include "operation.h"
#include "registry.h"
#include "stop_signals.h"
#include "threads_option.h"

namespace {

namespace host = rvprep::host;

// The words given for the chosen subcommand, by argument name.
struct Words {
    const host::Operation* op = nullptr;
    std::map<std::string, std::vector<std::string>> values;
};

std::string default_text(const nlohmann::json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// The value name in the help. CLI11 writes " ..." itself after an option
// that takes several values, so a list's own "..." is left out.
std::string value_name(const host::Arg& a) {
    std::string name = host::placeholder(a);
    const std::string dots = "...";
    if (a.type == host::ArgType::paths && name.size() > dots.size() &&
        name.compare(name.size() - dots.size(), dots.size(), dots) == 0)
        name.resize(name.size() - dots.size());
    return name;
}

// Adds one operation's subcommand to `parent`; when it is chosen, its
// words are kept in `chosen`.
void add_operation(CLI::App& parent, const std::string& name, const host::Operation& op,
                   std::shared_ptr<Words> chosen) {
    auto words = std::make_shared<std::map<std::string, std::vector<std::string>>>();
    CLI::App* sub = parent.add_subcommand(name, op.summary);
    for (const host::Arg& a : op.args) {
        const std::string key = a.name;
        CLI::Option* opt;
        if (a.type == host::ArgType::texts) {
            // Given once for each item.
            opt = sub->add_option_function<std::vector<std::string>>(
                "--" + a.name + (a.alias.empty() ? "" : ",-" + a.alias),
                [words, key](const std::vector<std::string>& v) { (*words)[key] = v; },
                host::describe_arg(a));
            opt->type_name(value_name(a));
            opt->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
            opt->expected(1);
        } else if (a.type == host::ArgType::flag) {
            opt = sub->add_flag_function(
                "--" + a.name + (a.alias.empty() ? "" : ",-" + a.alias),
                [words, key](std::int64_t) { (*words)[key] = {"true"}; }, host::describe_arg(a));
        } else {
            const std::string names = a.positional ? a.name : "--" + a.name + (a.alias.empty() ? "" : ",-" + a.alias);
            if (a.type == host::ArgType::paths)
                opt = sub->add_option_function<std::vector<std::string>>(
                    names, [words, key](const std::vector<std::string>& v) { (*words)[key] = v; },
                    host::describe_arg(a));
            else
                opt = sub->add_option_function<std::string>(
                    names, [words, key](const std::string& v) { (*words)[key] = {v}; }, host::describe_arg(a));
            opt->type_name(value_name(a));
            if (!a.fallback.is_null()) opt->default_str(default_text(a.fallback));
        }
        if (a.required) opt->required();
    }
    sub->footer(host::footer(op));
    const host::Operation* chosen_op = &op;
    sub->callback([words, chosen, chosen_op] {
        chosen->op = chosen_op;
        chosen->values = *words;
    });
}

// The call for the chosen subcommand's words; false with the message when
// a word is not of its argument's type.
bool make_call(const Words& w, host::Call& call, std::string& error) {
    call.operation = w.op->name;
    for (const auto& [name, words] : w.values) {
        const host::Arg& arg = *w.op->arg(name);
        nlohmann::json value;
        if (arg.type == host::ArgType::paths || arg.type == host::ArgType::texts) value = words;
        else if (!host::parse_value(arg, words.front(), value, error)) return false;
        call.args[name] = value;
    }
    return true;
}


// Takes --lang en|zh (or --lang=...) out of the words, wherever it stands;
// false when its value is neither.
bool take_language(std::vector<char*>& words, std::string& lang) {
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string w = words[i];
        if (w == "--lang" && i + 1 < words.size()) {
            lang = words[i + 1];
            words.erase(words.begin() + static_cast<long>(i), words.begin() + static_cast<long>(i) + 2);
        } else if (w.rfind("--lang=", 0) == 0) {
            lang = w.substr(7);
            words.erase(words.begin() + static_cast<long>(i));
        } else {
            continue;
        }
        return lang == "en" || lang == "zh";
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // GDAL's blocks are allocated and freed again for every tile of a big
    // image; glibc would give each one back to the system and fault its
    // pages in anew. Blocks below 4 MiB come from the heap and freed memory
    // is kept up to 256 MiB. From 4 MiB blocks are mapped: a streamed
    // run's strip buffers are made once for the run, and a kernel's large
    // zeroed tables (the 4 MiB of a segmentation's colour results, one per
    // thread and strip) then come zeroed from the system with only the
    // pages of the colours met resident, where the heap would clear and
    // keep all of each (some 30 MiB on 8 threads).
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    std::vector<char*> words(argv, argv + argc);
    std::string lang;
    if (!take_language(words, lang)) {
        std::fprintf(stderr, "rvprep: --lang is en or zh; not %s\n", lang.c_str());
        return host::kExitUsage;
    }
    CLI::App app{
        "rvprep: raster image preprocessing for scanned maps and remote-sensing images.\n"
        "Reads and writes GeoTIFF (.tif), PNG (.png) and the native .rvx; reads JPEG (.jpg).",
        "rvprep"};
    app.footer(
        "Examples:\n"
        "  rvprep demo demo-output                      generate a sample map and run every step on it\n"
        "  rvprep info demo-output/map.png              describe an image\n"
        "  rvprep quantize demo-output/map.png q.tif --bits 4\n"
        "Each subcommand's --help shows its own example.\n"
        "The library's messages are shown in English; --lang zh (or a locale LANG=zh_*) shows their original\n"
        "Chinese, --lang en forces English.");
    app.require_subcommand(1);
    app.fallthrough(false);

    auto chosen = std::make_shared<Words>();
    // Operations named "group leaf" are leaves of one group subcommand,
    // whose help lists the leaves' examples.
    std::map<std::string, CLI::App*> groups;
    std::map<std::string, std::string> group_examples;
    for (const host::Operation& op : host::registry().operations()) {
        const size_t space = op.name.find(' ');
        if (space == std::string::npos) {
            add_operation(app, op.name, op, chosen);
            continue;
        }
        const std::string group = op.name.substr(0, space);
        CLI::App*& g = groups[group];
        if (!g) {
            g = app.add_subcommand(group, host::registry().group_summary(group));
            g->require_subcommand(1);
        }
        add_operation(*g, op.name.substr(space + 1), op, chosen);
        for (const std::string& e : op.examples) group_examples[group] += "\n  " + e;
    }
    for (const auto& [group, g] : groups) g->footer("Examples:" + group_examples[group]);
    // The web host's operation: a host of its own above the registry.
    static const host::Operation serve = rvprep::web::serve_operation();
    add_operation(app, serve.name, serve, chosen);

    try {
        app.parse(static_cast<int>(words.size()), words.data());
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return host::kExitUsage;
    }
    if (!chosen->op) return host::kExitUsage;
    // Every core the process may use, for the library's strip kernels;
    // --threads limits a call. The web host keeps the library's choice.
    if (chosen->op != &serve) rvprep::set_threads(host::usable_cores());
    cli::install_stop_signals();
    cli::Host context(host::choose_language(lang.empty() ? nullptr : lang.c_str()));
    host::Call call;
    std::string error;
    if (!make_call(*chosen, call, error)) {
        context.status(chosen->op->name, error);
        return host::kExitUsage;
    }
    return cli::exit_code(host::run(*chosen->op, call, context));
}
