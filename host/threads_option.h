// --threads N for every operation: how many threads the library's strip
// kernels use for the call. Without it a call uses what the host set up
// (the command: every core it may run on; the web host and Python: their
// own choice, the library's single thread unless they ask for more).
#pragma once

#include <memory>

#include "jobframe.h"
#include "registry.h"

namespace rvprep::host {

// Adds --threads to an operation (Registry::add calls it).
void add_threads_option(Operation& op);

// The cores this process may run on: its CPU affinity mask, else what the
// machine reports, at least 1.
int usable_cores();

// Installs the call's --threads, when given, on the calling thread for the
// life of the scope.
class ThreadSettings {
public:
    explicit ThreadSettings(const Call& call);

private:
    std::unique_ptr<rvprep::ScopedThreads> scope_;
};

}  // namespace rvprep::host
