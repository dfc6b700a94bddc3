// The command's one handler for SIGINT and SIGTERM.
//
//  - The first signal asks the running work to stop: it sets the stop
//    request of the command's call context. The library stops at its next
//    line, and a file being written is abandoned with its temporary removed;
//    the file that stood at the output path stays.
//  - A second signal removes the temporaries being written and ends the
//    process at once, for work that does not come back soon enough.
//  - A stopped command exits with 128 + the signal's number (130 for
//    SIGINT, 143 for SIGTERM). A command whose work was complete before the
//    signal could stop it (its file already in place) keeps its result.
//  - A signal the parent ignores stays ignored (as a shell arranges for
//    background jobs); a blocked one is unblocked, so a signal sent before
//    the command was ready is taken as soon as it is.
#pragma once

#include "hooks.h"

namespace cli {

// Installs the handler; call once, before any work.
void install_stop_signals();

// The stop request the handler sets, for the command's call context.
rvprep::StopRequest& stop_request();

// The first stop signal received (SIGINT or SIGTERM), 0 when none was.
int stop_signal();

}  // namespace cli
