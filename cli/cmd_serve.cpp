// serve: the interactive host in a browser (see web/server.h).
#include <memory>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "server.h"

namespace cli {

void add_serve_command(CLI::App& app, Run& run) {
    auto o = std::make_shared<rvprep::web::ServeOptions>();
    CLI::App* sub = app.add_subcommand(
        "serve", "walk the road of a segmentation in a browser: view, histograms, layers, preview, jobs");
    sub->add_option("dir", o->dir, "folder whose images and templates the page may read and write")
        ->capture_default_str();
    sub->add_option("--port", o->port, "port to listen on (0: any free port)")->capture_default_str();
    sub->add_option("--bind", o->bind, "address to listen on")->capture_default_str();
    sub->add_flag("--open", o->open_browser, "open the page in the desktop's browser");
    sub->footer("Example:\n  rvprep serve demo-output --port 8150\n"
                "Open the URL it prints (it carries the access token); Ctrl-C ends the server.");
    sub->callback([o, &run] { run = [o](Host&) { return rvprep::web::serve(*o); }; });
}

}  // namespace cli
