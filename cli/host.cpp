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
    std::fprintf(stderr, "[%s] %s\n", kind_of(type), text ? text : "");
    if ((type & 0x0Fu) != MB_OKCANCEL) return IDOK;

    if (policy.assume_ok) {
        std::fprintf(stderr, "  answered OK (%s)\n", policy.flag_name);
        return IDOK;
    }
    if (::isatty(STDIN_FILENO) && ::isatty(STDERR_FILENO)) {
        std::fprintf(stderr, "  OK or Cancel? [o/C] ");
        std::fflush(stderr);
        std::string answer;
        if (std::getline(std::cin, answer) && !answer.empty() &&
            (answer[0] == 'o' || answer[0] == 'O' || answer[0] == 'y' || answer[0] == 'Y')) {
            return IDOK;
        }
        cancelled = true;
        return IDCANCEL;
    }
    std::fprintf(stderr, "  answered Cancel (no terminal to ask; %s answers OK)\n", policy.flag_name);
    cancelled = true;
    return IDCANCEL;
}

Host::Host() : call_context_({nullptr, &stop_request(), &box}) {}

int exit_code(int code) { return code != rvprep::host::kExitOk && stop_signal() ? 128 + stop_signal() : code; }

void Host::assume_ok(bool yes, const char* flag) {
    box.policy.assume_ok = yes;
    box.policy.flag_name = flag;
}

bool Host::cancelled() const { return box.cancelled; }

}  // namespace cli
