// The command's host hooks and exit codes.
#include "host.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "rvxbase.h"
#include "stop_signals.h"

namespace cli {

namespace {

// Answers the library's calls back to the command: messages go to stderr, OK/Cancel questions get
// an answer, and progress titles are translated on their way to the display. Host ties its box,
// its progress and the signals' stop request into one call context when it is built. The box keeps
// what it showed and whether a question ended in Cancel, and Host reports both afterwards.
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

int StderrBox::show(const char* text, unsigned type, unsigned) {
    const unsigned icon = type & 0xF0u;
    if (icon == MB_ICONERROR) ++errors;
    if (icon == MB_ICONWARNING) ++warnings;
    const std::string original = text ? text : "";
    const std::string shown_text = rvprep::host::translate(original, language);
    shown.push_back({kind_of(type), shown_text, original});
    std::fprintf(stderr, "[%s] %s\n", kind_of(type), shown_text.c_str());
    // Anything but an OK/Cancel question needs no answer; by now it is counted, recorded and
    // printed.
    if ((type & 0x0Fu) != MB_OKCANCEL) return IDOK;

    if (policy.assume_ok) {
        std::fprintf(stderr, "  answered OK (%s)\n", policy.flag_name);
        return IDOK;
    }
    // The prompt goes to stderr and the answer comes from stdin, so with either redirected nothing
    // is asked and the answer is Cancel.
    if (::isatty(STDIN_FILENO) && ::isatty(STDERR_FILENO)) {
        // y, o or Enter answer OK; anything else Cancel.
        std::fprintf(stderr, "%s", language == rvprep::host::Language::chinese
                                       ? "  确认还是取消？[Y/n，回车即确认] "
                                       : "  OK or Cancel? [Y/n, Enter for OK] ");
        std::fflush(stderr);
        std::string answer;
        // Only the first character counts, so "yes" is OK and "no" is Cancel. End of input or a
        // read broken off by a signal fails here and cancels, unlike an empty line.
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

void TranslatedProgress::start() { display_.start(); }
void TranslatedProgress::end() { display_.end(); }
void TranslatedProgress::main_name(const char* t) {
    display_.main_name(rvprep::host::translate(t ? t : "", language).c_str());
}
void TranslatedProgress::sub_name(const char* t) {
    display_.sub_name(rvprep::host::translate(t ? t : "", language).c_str());
}
void TranslatedProgress::range(int low, int high) { display_.range(low, high); }
void TranslatedProgress::step(int s) { display_.step(s); }
void TranslatedProgress::step_it() { display_.step_it(); }
bool TranslatedProgress::stop_requested() { return display_.stop_requested(); }

// The call context holds pointers to box and progress, so host.h must declare it after them: it is
// then built last and destroyed first.
Host::Host(rvprep::host::Language lang)
    : progress(rvprep::progress_sink()), call_context_({&progress, &stop_request(), &box}) {
    language = lang;
    box.language = lang;
    progress.language = lang;
}

// A failed command stopped by SIGINT (2) gives 130; success stays 0 even if a signal came late.
int exit_code(int code) { return code != rvprep::host::kExitOk && stop_signal() ? 128 + stop_signal() : code; }

void Host::assume_ok(bool yes, const char* flag) {
    box.policy.assume_ok = yes;
    // Only the pointer is kept, so the text must outlive the questions.
    box.policy.flag_name = flag;
}

bool Host::cancelled() const { return box.cancelled; }

std::vector<rvprep::host::LibraryMessage> Host::messages() const { return box.shown; }

}  // namespace cli
