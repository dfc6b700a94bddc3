// The subcommands of rvprep. Each add_* function adds its subcommands to the
// application; when one is chosen, its callback stores the work to do in
// `run`, which main calls after parsing and whose result is the exit code.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "colour.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace cli {

class Host;
using Run = std::function<int(Host& host)>;

void add_info_commands(CLI::App& app, Run& run);      // info, convert, colour
void add_cleaning_commands(CLI::App& app, Run& run);  // clean-binary, deburr, clean-colour, quantize
void add_segment_commands(CLI::App& app, Run& run);   // segment, template show|build
void add_filter_commands(CLI::App& app, Run& run);    // gray, smooth
void add_histogram_commands(CLI::App& app, Run& run); // histogram, census
void add_demo_command(CLI::App& app, Run& run);       // demo
void add_serve_command(CLI::App& app, Run& run);      // serve

// The --kind option of an input.
CLI::Option* add_kind_option(CLI::App& sub, std::optional<std::string>& kind);

// Colour-space names ("rgb", "hsv", ...) and their CLR_SPACE values.
struct SpaceName {
    const char* name;
    CLR_SPACE space;
    const char* channels[3];
};
const SpaceName* spaces();  // 11 entries, gray first
int space_count();
const SpaceName* find_space(const std::string& name);
std::string space_name(int space);  // the name, or the number for an unknown value

}  // namespace cli
