// The command's host hooks and exit codes.
#include "host.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "rvxbase.h"

namespace cli {

namespace {

std::atomic<bool> g_interrupted{false};

// Outside the store's display a Ctrl-C is remembered, so that the next
// display stops at once; a second one ends the process as usual.
void on_sigint(int) {
    if (g_interrupted.exchange(true)) {
        std::signal(SIGINT, SIG_DFL);
        std::raise(SIGINT);
    }
}

const char* kind_of(unsigned type) {
    switch (type & 0xF0u) {
        case MB_ICONERROR:
            return "error";
        case MB_ICONWARNING:
            return "warning";
        case MB_ICONINFORMATION:
            return "info";
        default:
            return "message";
    }
}

}  // namespace

bool interrupted() { return g_interrupted.load(); }

int StderrBox::show(const char* text, unsigned type, unsigned) {
    const unsigned icon = type & 0xF0u;
    if (icon == MB_ICONERROR) ++errors;
    if (icon == MB_ICONWARNING) ++warnings;
    const std::string original = text ? text : "";
    const std::string shown_text = rvprep::host::translate(original, language);
    shown.push_back({kind_of(type), shown_text, original});
    std::fprintf(stderr, "[%s] %s\n", kind_of(type), shown_text.c_str());
    if ((type & 0x0Fu) != MB_OKCANCEL) return IDOK;

    if (policy.assume_ok) {
        std::fprintf(stderr, "  answered OK (%s)\n", policy.flag_name);
        return IDOK;
    }
    if (::isatty(STDIN_FILENO) && ::isatty(STDERR_FILENO)) {
        // y, o or Enter answer OK; anything else Cancel.
        std::fprintf(stderr, "%s", language == rvprep::host::Language::chinese
                                       ? "  确认还是取消？[Y/n，回车即确认] "
                                       : "  OK or Cancel? [Y/n, Enter for OK] ");
        std::fflush(stderr);
        std::string answer;
        if (std::getline(std::cin, answer) &&
            (answer.empty() || answer[0] == 'o' || answer[0] == 'O' || answer[0] == 'y' || answer[0] == 'Y')) {
            return IDOK;
        }
        cancelled = true;
        return IDCANCEL;
    }
    std::fprintf(stderr, "  answered Cancel (no terminal to ask; %s answers OK)\n", policy.flag_name);
    cancelled = true;
    return IDCANCEL;
}

StoppableProgress::StoppableProgress(rvprep::ProgressSink& display) : display_(display) {
    if (const char* env = std::getenv("RVPREP_TEST_STOP_AFTER")) stop_after_ = std::atol(env);
}

void StoppableProgress::start() { display_.start(); }
void StoppableProgress::end() { display_.end(); }
void StoppableProgress::main_name(const char* t) {
    display_.main_name(rvprep::host::translate(t ? t : "", language).c_str());
}
void StoppableProgress::sub_name(const char* t) {
    display_.sub_name(rvprep::host::translate(t ? t : "", language).c_str());
}
void StoppableProgress::range(int low, int high) { display_.range(low, high); }
void StoppableProgress::step(int s) { display_.step(s); }
void StoppableProgress::step_it() {
    ++steps_;
    display_.step_it();
}

bool StoppableProgress::stop_requested() {
    const bool asked = display_.stop_requested() || g_interrupted.load() || (stop_after_ >= 0 && steps_ >= stop_after_);
    if (asked) stopped_ = true;
    return asked;
}

Host::Host(rvprep::host::Language lang) : progress(rvprep::progress_sink()) {
    language = lang;
    box.language = lang;
    progress.language = lang;
    struct sigaction sa {};
    sa.sa_handler = on_sigint;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    rvprep::set_message_box_hook(&box);
    rvprep::set_progress_sink(&progress);
}

Host::~Host() {
    rvprep::set_progress_sink(nullptr);
    rvprep::set_message_box_hook(nullptr);
}

void Host::assume_ok(bool yes, const char* flag) {
    box.policy.assume_ok = yes;
    box.policy.flag_name = flag;
}

bool Host::stopped() const { return progress.stopped() || interrupted(); }

bool Host::cancelled() const { return box.cancelled; }

std::vector<rvprep::host::LibraryMessage> Host::messages() const { return box.shown; }

}  // namespace cli
