// The command's side of the host hooks: messages on stderr with their kind,
// the binary question answered from the terminal or by a flag, the store's
// progress bar with Ctrl-C as its stop, and the exit codes.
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
// a terminal) and asks for a stop once Ctrl-C was pressed, also when it was
// pressed before the display opened. The environment variable
// RVPREP_TEST_STOP_AFTER=k asks for a stop after k steps, as a Ctrl-C would;
// the end-to-end tests use it.
class StoppableProgress final : public rvprep::ProgressSink {
public:
    explicit StoppableProgress(rvprep::ProgressSink& display);
    rvprep::host::Language language = rvprep::host::Language::english;  // of the titles
    void start() override;
    void end() override;
    void main_name(const char* t) override;
    void sub_name(const char* t) override;
    void range(int low, int high) override;
    void step(int s) override;
    void step_it() override;
    bool stop_requested() override;
    bool stopped() const { return stopped_; }

private:
    rvprep::ProgressSink& display_;
    long steps_ = 0;
    long stop_after_ = -1;
    bool stopped_ = false;
};

// The command's context: installs the hooks for the life of the command;
// results go to stdout, status lines to stderr.
class Host final : public rvprep::host::Context {
public:
    explicit Host(rvprep::host::Language language);
    ~Host() override;
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    void assume_ok(bool yes, const char* flag) override;
    bool stopped() const override;
    bool cancelled() const override;
    std::vector<rvprep::host::LibraryMessage> messages() const override;

    StderrBox box;
    StoppableProgress progress;
};

bool interrupted();  // Ctrl-C was pressed since the command started

}  // namespace cli
