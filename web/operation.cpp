/*
 * Describes the serve command as data, its arguments with their defaults and limits, and gives it
 * a run callback that copies a call's values into ServeOptions and stays in serve() until the
 * server ends.
 */
#include "operation.h"

#include "context.h"
#include "server.h"

namespace rvprep::web {

host::Operation serve_operation() {
    using host::Arg;
    using host::ArgType;
    host::Operation op;
    op.name = "serve";
    op.summary = "walk the road of a segmentation in a browser: view, histograms, layers, preview, jobs";
    Arg dir{"dir", ArgType::path, "folder whose images and templates the page may read and write"};
    dir.positional = true;
    dir.fallback = ".";
    Arg port{"port", ArgType::integer, "port to listen on (0: any free port)"};
    // With 0 the system picks the port, so the real one is known only from the URL that is
    // printed.
    port.fallback = 0;
    port.min = 0;
    port.max = 65535;
    Arg bind{"bind", ArgType::text, "address to listen on (other machines reach the page only when this is not "
                                    "a loopback address)"};
    bind.fallback = "127.0.0.1";
    op.args = {dir, port, bind, Arg{"open", ArgType::flag, "open the page in the desktop's browser"}};
    op.notes = "Open the URL it prints: it carries the access token. Ctrl-C ends the server.";
    op.examples = {"rvprep serve demo-output --port 8150"};
    op.run = [](const host::Call& call, host::Context&) {
        ServeOptions o;
        o.dir = call.text("dir");
        // The upper bound of 65535 on the argument is what lets the value fit an int.
        o.port = static_cast<int>(call.integer("port"));
        o.bind = call.text("bind");
        o.open_browser = call.flag("open");
        return serve(o);
    };
    return op;
}

}  // namespace rvprep::web
