// rvprep serve: the interactive host of the library as a local web
// application. One page walks the road of a segmentation: open an image of
// the served folder, mark a region, read its colour-space histograms, turn
// value ranges into conditions and layers, preview them live, save the
// template, run the file-level jobs with their progress, Stop and questions.
//
// Conventions:
//  - The server binds to 127.0.0.1 unless told otherwise and prints the URL
//    to open; it carries a random token made at start. Every request must
//    present the token (the cookie the page gets from that URL, or the
//    X-Rvprep-Token header), name this server in its Host header, and come
//    from this server's own origin when it names one. Anything else is
//    refused with 403 before it is looked at.
//  - Files are read and written only inside the served folder (see paths.h).
//  - One job runs at a time; a second is refused with 409 while one runs.
//    Tiles, histograms and previews run beside it, each with a call context
//    of its own, so they never touch the job's progress, stop or messages.
#pragma once

#include <functional>
#include <string>

namespace rvprep::web {

struct ServeOptions {
    std::string dir = ".";          // the served folder
    std::string bind = "127.0.0.1";
    int port = 0;                   // 0: any free port
    bool open_browser = false;      // start the desktop's browser on the URL
    // Called once the server listens, with the URL to open (default: print
    // it on stdout).
    std::function<void(const std::string& url)> on_listening;
};

// Runs the server until SIGINT or SIGTERM. Returns the exit code: 0 after a
// stop, 1 when the folder or the port cannot be used.
int serve(const ServeOptions& options);

}  // namespace rvprep::web
