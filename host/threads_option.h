// --threads N for every operation: how many threads the library's strip
// kernels use for the call. Without it a call uses what the host set up
// (the command: every core it may run on; the web host and Python: their
// own choice, the library's single thread unless they ask for more).
// The registry's table of host options (registry.h) adds it and reads it
// with parse_threads_option; ThreadSettings installs it for the call.
#pragma once

#include <memory>

#include "jobframe.h"
#include "registry.h"

namespace rvprep::host {

// The parse of the option's value into the call's settings (HostOption::parse).
bool parse_threads_option(const Call& call, CallSettings& into, std::string& error);

// The cores this process may run on: its CPU affinity mask, else what the
// machine reports, at least 1.
int usable_cores();

// Installs the call's --threads, when given, on the calling thread for the
// life of the scope.
class ThreadSettings {
public:
    explicit ThreadSettings(const CallSettings& settings);

private:
    std::unique_ptr<rvprep::ScopedThreads> scope_;
};

}  // namespace rvprep::host
