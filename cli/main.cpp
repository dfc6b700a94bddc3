// rvprep: the command-line host of the library. Every operation is one
// subcommand; the library's messages appear on stderr with their kind, the
// command adds a one-line status, and the exit code tells the outcome
// (0 done, 1 failed, 2 usage error, 130 stopped by Ctrl-C, 143 by SIGTERM).
#include <CLI/CLI.hpp>

#include "commands.h"
#include "host.h"
#include "stop_signals.h"

int main(int argc, char** argv) {
    CLI::App app{"rvprep: raster image preprocessing for scanned maps and remote-sensing images.\n"
                 "Reads and writes GeoTIFF (.tif), PNG (.png) and the native .rvx; reads JPEG (.jpg).",
                 "rvprep"};
    app.footer(
        "Examples:\n"
        "  rvprep demo demo-output                      generate a sample map and run every step on it\n"
        "  rvprep info demo-output/map.png              describe an image\n"
        "  rvprep quantize demo-output/map.png q.tif --bits 4\n"
        "Each subcommand's --help shows its own example.");
    app.require_subcommand(1);
    app.fallthrough(false);

    cli::Run run;
    cli::add_info_commands(app, run);
    cli::add_segment_commands(app, run);
    cli::add_cleaning_commands(app, run);
    cli::add_filter_commands(app, run);
    cli::add_histogram_commands(app, run);
    cli::add_demo_command(app, run);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return cli::kExitUsage;
    }
    if (!run) return cli::kExitUsage;
    cli::install_stop_signals();
    cli::Host host;
    return cli::exit_code(run(host));
}
