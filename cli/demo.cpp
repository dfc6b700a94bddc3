// demo: a generated scanned map through every step.
#include <CLI/CLI.hpp>

#include "commands.h"
#include "host.h"

namespace cli {
void add_demo_command(CLI::App& app, Run& run) {
    auto dir = std::make_shared<std::string>("demo-output");
    CLI::App* sub = app.add_subcommand("demo", "generate a scanned-map-like sample and run every step on it");
    sub->add_option("dir", *dir, "output folder")->capture_default_str();
    sub->callback([dir, &run] { run = [dir](Host&) { return 0; }; });
}
}  // namespace cli
