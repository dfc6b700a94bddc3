// The serve operation, described like the registry's operations so that the
// command makes its subcommand, options and help from it. It lives beside
// the server because the registry (host/) sits below every host.
#pragma once

#include "registry.h"

namespace rvprep::web {

host::Operation serve_operation();

}  // namespace rvprep::web
