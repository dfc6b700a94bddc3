// The command's side of the host hooks: messages on stderr with their kind,
// the binary question answered from the terminal or by a flag, the store's
// progress bar with Ctrl-C and SIGTERM as its stop (stop_signals.h), and the
// exit codes.
#pragma once

#include <string>

#include "context.h"
#include "hooks.h"

namespace cli {

// The answer to OK/Cancel questions: from the flag, else from the terminal
// (stdin and stderr both terminals), else Cancel.
struct QuestionPolicy {
    bool assume_ok = false;
    const char* flag_name = "--assume-binary";
};

// Shows every library message on stderr as "[kind] text" and answers
// questions by the policy. Counts the boxes by kind.
class StderrBox final : public rvprep::MessageBoxHook {
public:
    int show(const char* text, unsigned type, unsigned help_id) override;
    QuestionPolicy policy;
    int errors = 0;
    int warnings = 0;
    bool cancelled = false;  // a question was answered Cancel
};

// The command's context: installs its call context (its message box and
// the signals' stop request, with the store's own progress display) for the
// life of the command; results go to stdout, status lines to stderr.
class Host final : public rvprep::host::Context {
public:
    Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    void assume_ok(bool yes, const char* flag) override;
    bool cancelled() const override;

    StderrBox box;

private:
    rvprep::ScopedCallContext call_context_;
};

// The exit code of a command that ended with `code`: 128 + the signal's
// number when a stop signal came and the command did not succeed.
int exit_code(int code);

}  // namespace cli
