/*
 * Turns the parsed thread count into a scoped override and counts the cores available to the
 * process.
 */
#include "threads_option.h"

#include <sched.h>

#include <thread>

namespace rvprep::host {

bool parse_threads_option(const Call& call, CallSettings& into, std::string&) {
    into.threads = static_cast<int>(call.integer("threads"));
    return true;
}

int usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    // Reached when the kernel's CPU mask is larger than cpu_set_t, for example; 0 here means
    // unknown.
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
}

ThreadSettings::ThreadSettings(const CallSettings& settings) {
    // Without a count scope_ stays null and the thread's current setting holds.
    if (settings.threads) scope_ = std::make_unique<rvprep::ScopedThreads>(*settings.threads);
}

}  // namespace rvprep::host
