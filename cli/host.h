// The command's side of the host hooks: messages on stderr with their kind,
// the binary question answered from the terminal or by a flag, the store's
// progress bar with Ctrl-C and SIGTERM as its stop (stop_signals.h), and the
// exit codes.
#pragma once

#include <string>

#include "hooks.h"

namespace cli {

// A stopped command exits with 128 + the signal's number (stop_signals.h).
enum ExitCode : int { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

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

// Installs the command's call context (its message box and the signals'
// stop request; the store's own progress display) for the life of the
// command.
class Host {
public:
    Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    StderrBox box;

    // The exit code for a library result, and the status line on stderr:
    // "rvprep <command>: <what happened>".
    int finish(const std::string& command, int result, const std::string& done_text);

private:
    rvprep::ScopedCallContext context_;
};

// The exit code of a command that ends with `code`: 128 + the signal's
// number when a stop signal came and the command did not succeed.
int exit_code(int code);

// One line on stderr: "rvprep <command>: <text>".
void status(const std::string& command, const std::string& text);

}  // namespace cli
