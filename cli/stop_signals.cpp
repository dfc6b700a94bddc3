// The command's handler for SIGINT and SIGTERM. It only touches atomics and
// calls functions that are safe in a signal handler (unlink, _exit).
#include "stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace cli {

namespace {

rvprep::StopRequest g_stop;
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set in a signal handler");

void on_stop_signal(int sig) {
    int first = 0;
    if (g_signal.compare_exchange_strong(first, sig)) {
        g_stop.request();
        return;
    }
    rvprep::remove_registered_temporaries();
    ::_exit(128 + sig);
}

}  // namespace

void install_stop_signals() {
    sigset_t unblock;
    sigemptyset(&unblock);
    for (int sig : {SIGINT, SIGTERM}) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction sa {};
        sa.sa_handler = on_stop_signal;
        sigemptyset(&sa.sa_mask);
        // No SA_RESTART: a blocking call (the answer to a question, a slow
        // write) returns at once, and the stop decides what follows.
        sa.sa_flags = 0;
        sigaction(sig, &sa, nullptr);
        sigaddset(&unblock, sig);
    }
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
}

rvprep::StopRequest& stop_request() { return g_stop; }

int stop_signal() { return g_signal.load(); }

}  // namespace cli
