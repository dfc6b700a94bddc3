// The host context's defaults: results on stdout, status on stderr, no
// questions answered for the library, no stop.
#include "context.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "hooks.h"

namespace rvprep::host {

// Gives an operation its base behaviour where a host overrides nothing, and turns a library result
// into one status line and an exit code. finish() learns what happened through the virtual
// stopped(), cancelled() and messages(), so a derived host steers the outcome by overriding those.
Context::~Context() = default;

void Context::print(const std::string& text) { std::fputs(text.c_str(), stdout); }

void Context::status(const std::string& operation, const std::string& text) {
    std::fprintf(stderr, "rvprep %s: %s\n", operation.c_str(), text.c_str());
}

void Context::assume_ok(bool, const char*) {}

bool Context::stopped() const { return rvprep::stop_requested(); }

bool Context::cancelled() const { return false; }

std::vector<LibraryMessage> Context::messages() const { return {}; }

namespace {

// Each run of newlines and tabs becomes one space, or nothing at the start, and trailing spaces
// are cut: "a\n\tb\n" gives "a b". Spaces already in the text stay, even doubled.
std::string one_line(std::string text) {
    std::string out;
    for (char c : text) {
        if (c == '\n' || c == '\t') {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace

// The order of the checks decides the outcome: a nonzero result succeeds even if a stop was
// requested, and a stop outranks a cancel. Cancel and failure share an exit code, so only the
// status line tells them apart.
int Context::finish(const std::string& operation, int result, const std::string& done_text) {
    if (result) {
        status(operation, done_text);
        return kExitOk;
    }
    if (stopped()) {
        status(operation, "stopped by the user; nothing was written");
        return kExitStopped;
    }
    if (cancelled()) {
        status(operation, "cancelled at the question; nothing was written");
        return kExitFailed;
    }
    const std::vector<LibraryMessage> shown = messages();
    // Searches from the newest message back, so the last error is reported and later warnings are
    // passed over.
    for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
        if (it->kind != "error") continue;
        std::string said = one_line(it->text);
        if (it->text != it->original) said += " [" + one_line(it->original) + "]";
        status(operation, "failed: " + said + "; nothing was written");
        return kExitFailed;
    }
    status(operation, "failed; nothing was written");
    return kExitFailed;
}

std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list copy;
    // Measuring uses up its argument list, so it gets the copy and args stays fresh for the
    // writing pass.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        // The count excludes the terminator: "%d" with 42 gives n = 2 and needs 3 bytes.
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), fmt, args);
        out.assign(buf.data(), static_cast<size_t>(n));
    }
    va_end(args);
    return out;
}

}  // namespace rvprep::host
