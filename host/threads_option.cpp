#include "threads_option.h"

#include <sched.h>

#include <thread>

namespace rvprep::host {

void add_threads_option(Operation& op) {
    if (op.arg("threads")) return;
    Arg threads{"threads", ArgType::integer,
                "use at most N threads (the outputs and figures are the same on any number); the command uses "
                "every core by default"};
    threads.placeholder = "N";
    threads.min = 1;
    threads.max = 4096;
    op.args.push_back(threads);
}

int usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
}

ThreadSettings::ThreadSettings(const Call& call) {
    if (call.has("threads")) scope_ = std::make_unique<rvprep::ScopedThreads>(static_cast<int>(call.integer("threads")));
}

}  // namespace rvprep::host
