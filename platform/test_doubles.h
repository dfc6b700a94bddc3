// Test doubles for the host hooks: each records what the library asked of
// it and answers from a script. ScopedHooks installs any of them for the
// lifetime of a scope and restores the defaults afterwards.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "hooks.h"

namespace rvprep::testing {

// Records every progress call as text ("StartProgress", "SetRange 0 10",
// "StepIt", ...) and asks for a stop once `stop_after_steps` StepIt calls
// have been made (never when negative).
class RecordingProgress : public ProgressSink {
public:
    explicit RecordingProgress(long stop_after_steps = -1) : stop_after_(stop_after_steps) {}
    void start() override { calls.push_back("StartProgress"); }
    void end() override { calls.push_back("EndProgress"); }
    void main_name(const char* t) override { calls.push_back(std::string("SetMainProgressName ") + t); }
    void sub_name(const char* t) override { calls.push_back(std::string("SetSubProgressName ") + t); }
    void range(int lo, int hi) override {
        calls.push_back("SetRange " + std::to_string(lo) + " " + std::to_string(hi));
    }
    void step(int s) override { calls.push_back("SetStep " + std::to_string(s)); }
    void step_it() override {
        calls.push_back("StepIt");
        ++steps;
    }
    bool stop_requested() override {
        calls.push_back("IsStopProgress");
        return stop_after_ >= 0 && steps >= stop_after_;
    }
    long count(const std::string& call) const {
        long n = 0;
        for (const auto& c : calls) n += c == call;
        return n;
    }
    bool ended() const { return count("EndProgress") > 0; }

    std::vector<std::string> calls;
    long steps = 0;

private:
    long stop_after_;
};

// Records every box; answers questions from a queue (IDOK when empty, or
// `default_answer`).
class ScriptedMessageBox : public MessageBoxHook {
public:
    struct Box {
        std::string text;
        unsigned type;
        unsigned help_id;
    };
    int show(const char* text, unsigned type, unsigned help_id) override {
        boxes.push_back({text, type, help_id});
        if (answers.empty()) return default_answer;
        const int a = answers.front();
        answers.pop_front();
        return a;
    }
    std::vector<Box> boxes;
    std::deque<int> answers;
    int default_answer = IDOK;
};

// Answers with `path` (cancels when it is empty) and records the requests.
class ScriptedFileDialog : public FileDialogHook {
public:
    struct Request {
        bool open;
        std::string default_ext, file_name, filter;
        unsigned flags;
    };
    bool choose(const FileDialogRequest& r, std::string& out) override {
        requests.push_back({r.open, r.default_ext, r.file_name, r.filter, r.flags});
        out = path;
        return !path.empty();
    }
    std::string path;
    std::vector<Request> requests;
};

class FixedScratchDir : public ScratchDirHook {
public:
    explicit FixedScratchDir(std::string d) : dir(std::move(d)) {}
    std::string scratch_dir() override { return dir; }
    std::string dir;
};

class FixedViewArea : public ViewAreaHook {
public:
    void visible_area(HWND, D_RECT& a) override { a = area; }
    D_RECT area;
};

// Installs the given doubles (null leaves a hook at its default) and
// restores every default when it goes out of scope.
class ScopedHooks {
public:
    explicit ScopedHooks(ProgressSink* progress = nullptr, MessageBoxHook* box = nullptr,
                         FileDialogHook* dialog = nullptr, ScratchDirHook* scratch = nullptr,
                         ViewAreaHook* view = nullptr) {
        set_progress_sink(progress);
        set_message_box_hook(box);
        set_file_dialog_hook(dialog);
        set_scratch_dir_hook(scratch);
        set_view_area_hook(view);
    }
    ~ScopedHooks() {
        set_progress_sink(nullptr);
        set_message_box_hook(nullptr);
        set_file_dialog_hook(nullptr);
        set_scratch_dir_hook(nullptr);
        set_view_area_hook(nullptr);
    }
    ScopedHooks(const ScopedHooks&) = delete;
    ScopedHooks& operator=(const ScopedHooks&) = delete;
};

}  // namespace rvprep::testing
