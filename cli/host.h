// The command's side of the host hooks: messages on stderr with their kind,
// the binary question answered from the terminal or by a flag, the store's
// progress bar with Ctrl-C and SIGTERM as its stop (stop_signals.h), and the
// exit codes.
#pragma once

#include <string>
#include <vector>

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
    rvprep::host::Language language = rvprep::host::Language::english;
    std::vector<rvprep::host::LibraryMessage> shown;
    int errors = 0;
    int warnings = 0;
    bool cancelled = false;  // a question was answered Cancel
};

// Forwards to the store's own progress display (a bar on stderr when it is
// a terminal), with the titles in the chosen language. The stop comes from
// the signals' stop request in the command's call context.
class TranslatedProgress final : public rvprep::ProgressSink {
public:
    explicit TranslatedProgress(rvprep::ProgressSink& display) : display_(display) {}
    rvprep::host::Language language = rvprep::host::Language::english;  // of the titles
    void start() override;
    void end() override;
    void main_name(const char* t) override;
    void sub_name(const char* t) override;
    void range(int low, int high) override;
    void step(int s) override;
    void step_it() override;
    bool stop_requested() override;

private:
    rvprep::ProgressSink& display_;
};

// The command's context: installs its call context (its message box, its
// progress and the signals' stop request) for the life of the command;
// results go to stdout, status lines to stderr.
class Host final : public rvprep::host::Context {
public:
    explicit Host(rvprep::host::Language language);
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    void assume_ok(bool yes, const char* flag) override;
    bool cancelled() const override;
    std::vector<rvprep::host::LibraryMessage> messages() const override;

    StderrBox box;
    TranslatedProgress progress;

private:
    rvprep::ScopedCallContext call_context_;
};

// The exit code of a command that ended with `code`: 128 + the signal's
// number when a stop signal came and the command did not succeed.
int exit_code(int code);

}  // namespace cli
