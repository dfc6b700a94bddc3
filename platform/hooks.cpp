// The host hooks, their defaults, the call contexts that scope them to a
// thread, and the store's progress calls, which forward to the sink in
// force.
#include "hooks.h"
#include "store_impl.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "rvxbase.h"

namespace rvprep {

// Defining the destructors out of line gives each hook class a non-inline virtual function here,
// so under the common C++ ABIs its vtable is emitted once, in this translation unit.
ProgressSink::~ProgressSink() = default;
MessageBoxHook::~MessageBoxHook() = default;
FileDialogHook::~FileDialogHook() = default;
ScratchDirHook::~ScratchDirHook() = default;
ViewAreaHook::~ViewAreaHook() = default;

namespace {

// A bar on stderr: the title, the start-time line, a percentage and the
// rate in steps per second. It never asks for a stop itself.
class TerminalProgress final : public ProgressSink {
public:
    void start() override {
        tty_ = ::isatty(STDERR_FILENO) != 0;
        title_.clear();
        sub_.clear();
        low_ = 0;
        high_ = 100;
        step_ = 1;
        pos_ = 0;
        began_ = std::chrono::steady_clock::now();
        // Backdating the last draw by a second, well over the 100 ms throttle, lets the first step
        // draw at once.
        last_draw_ = began_ - std::chrono::seconds(1);
        drawn_ = false;
    }
    void end() override {
        // Moving to the end of the range makes the last drawing show 100% wherever the steps
        // stopped, provided high is above low. The forced draw passes the throttle, and the
        // newline then leaves the finished bar on its own line.
        pos_ = high_;
        draw(true);
        if (tty_ && drawn_) std::fputc('\n', stderr);
    }
    void main_name(const char* text) override { title_ = text ? text : ""; }
    void sub_name(const char* text) override { sub_ = text ? text : ""; }
    void range(int low, int high) override {
        low_ = low;
        high_ = high;
        pos_ = low;
    }
    void step(int s) override { step_ = s; }
    void step_it() override {
        pos_ += step_;
        draw(false);
    }

private:
    void draw(bool force) {
        if (!tty_) return;
        const auto now = std::chrono::steady_clock::now();
        // Steps may arrive far faster than a terminal can usefully show, so unforced drawings are
        // kept at least 100 ms apart. A skipped drawing loses nothing, because pos_ has already
        // moved.
        if (!force && now - last_draw_ < std::chrono::milliseconds(100)) return;
        last_draw_ = now;
        drawn_ = true;
        // An empty or reversed range would divide by zero or flip the sign, so its span counts as
        // 1.
        const double span = high_ > low_ ? static_cast<double>(high_ - low_) : 1.0;
        double frac = (pos_ - low_) / span;
        // The clamp matters beyond looks: fill and width - fill become string lengths, and a
        // negative value cast to size_t would ask for a huge string. With range 0 to 200 and pos_
        // at 50, frac is 0.25, fill is 7 (7.5 truncated), 23 dots follow and the text says 25%.
        if (frac < 0) frac = 0;
        if (frac > 1) frac = 1;
        const int width = 30;
        const int fill = static_cast<int>(frac * width);
        const double secs = std::chrono::duration<double>(now - began_).count();
        const double rate = secs > 0 ? (pos_ - low_) / secs : 0.0;
        std::string bar(static_cast<size_t>(fill), '#');
        bar.append(static_cast<size_t>(width - fill), '.');
        std::fprintf(stderr, "\r%s  %s  [%s] %3d%%  %.0f/s ", title_.c_str(), sub_.c_str(), bar.c_str(),
                     static_cast<int>(frac * 100), rate);
        std::fflush(stderr);
    }

    std::string title_, sub_;
    int low_ = 0, high_ = 100, step_ = 1;
    long pos_ = 0;
    bool tty_ = false, drawn_ = false;
    std::chrono::steady_clock::time_point began_, last_draw_;
};

class StderrMessageBox final : public MessageBoxHook {
public:
    int show(const char* text, unsigned type, unsigned) override {
        // The icon sits in the second hex digit of type and the buttons in the lowest. For
        // example, MB_ICONWARNING | MB_OKCANCEL is 0x31: the icon part 0x30 prints "warning", and
        // the button part 1 makes the answer IDCANCEL.
        const unsigned icon = type & 0xF0u;
        const char* kind = icon == MB_ICONERROR         ? "error"
                           : icon == MB_ICONWARNING     ? "warning"
                           : icon == MB_ICONINFORMATION ? "info"
                                                        : "message";
        std::fprintf(stderr, "[%s] %s\n", kind, text ? text : "");
        return (type & 0x0Fu) == MB_OKCANCEL ? IDCANCEL : IDOK;
    }
};

class CancellingDialog final : public FileDialogHook {
public:
    bool choose(const FileDialogRequest&, std::string& path) override {
        // The path is emptied as well, so a caller that ignores the result does not go on with an
        // old name.
        path.clear();
        return false;
    }
};

class TmpDir final : public ScratchDirHook {
public:
    std::string scratch_dir() override {
        const char* env = std::getenv("TMPDIR");
        // A TMPDIR that is set but empty counts as unset.
        std::string dir = env && *env ? env : "/tmp";
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        // The loop stops at one character, so the root is still "/" here. It becomes an empty
        // string, so that a caller appending "/name" gets "/name" and not "//name"; "/data//" has
        // already become "/data".
        if (dir == "/") dir.clear();
        return dir;
    }
};

class WindowView final : public ViewAreaHook {
public:
    void visible_area(HWND window, D_RECT& area) override {
        // A null window leaves area as the caller filled it.
        if (window) area = window->visible;
    }
};

// One display per thread, so that threads without a sink of their own do
// not share one display's state.
thread_local TerminalProgress g_default_progress;
// Unlike the progress bar, these defaults have no data members, so one instance serves all
// threads.
StderrMessageBox g_default_box;
CancellingDialog g_default_dialog;
TmpDir g_default_scratch;
WindowView g_default_view;

// Null means that no process-wide hook is installed, and pick() then takes the default. Passing
// null to a setter therefore restores the default.
ProgressSink* g_progress = nullptr;
MessageBoxHook* g_box = nullptr;
FileDialogHook* g_dialog = nullptr;
ScratchDirHook* g_scratch = nullptr;
ViewAreaHook* g_view = nullptr;

// The innermost context of this thread, its null members already filled
// from the enclosing ones.
thread_local const CallContext* t_context = nullptr;

// Chooses one hook by the order context, process-wide, default. The member pointer lets one body
// serve each hook type. Callers name Hook explicitly, because deduction would see both the
// interface and the derived class of the fallback and fail.
template <class Hook>
Hook& pick(Hook* CallContext::*member, Hook* process_wide, Hook& fallback) {
    if (t_context && t_context->*member) return *(t_context->*member);
    return process_wide ? *process_wide : fallback;
}

}  // namespace

// The context is copied, so the caller's object may be a temporary; the hooks it points to must
// outlive the scope. One step of inheritance is enough at any depth, since the enclosing merged_
// was itself completed when it was installed. If the outer scope sets progress and stop and the
// inner one only progress, the inner scope keeps its own progress and takes the outer stop.
ScopedCallContext::ScopedCallContext(const CallContext& context) : merged_(context), previous_(t_context) {
    if (previous_) {
        auto inherit = [this](auto CallContext::*member) {
            if (!(merged_.*member)) merged_.*member = previous_->*member;
        };
        inherit(&CallContext::progress);
        inherit(&CallContext::stop);
        inherit(&CallContext::message_box);
        inherit(&CallContext::file_dialog);
        inherit(&CallContext::scratch_dir);
        inherit(&CallContext::view_area);
    }
    // Published only once merged_ is complete. The pointer refers into this object, which is why
    // the class cannot be copied.
    t_context = &merged_;
}

// Restores the enclosing context, which is correct only when scopes end innermost first on the
// thread that made them.
ScopedCallContext::~ScopedCallContext() { t_context = previous_; }

// Returns a copy with inherited members filled in, so it stays usable after the scope ends, as
// long as the hooks themselves live.
CallContext current_call_context() { return t_context ? *t_context : CallContext{}; }

void set_progress_sink(ProgressSink* sink) { g_progress = sink; }
void set_message_box_hook(MessageBoxHook* hook) { g_box = hook; }
void set_file_dialog_hook(FileDialogHook* hook) { g_dialog = hook; }
void set_scratch_dir_hook(ScratchDirHook* hook) { g_scratch = hook; }
void set_view_area_hook(ViewAreaHook* hook) { g_view = hook; }

ProgressSink& progress_sink() {
    return pick<ProgressSink>(&CallContext::progress, g_progress, g_default_progress);
}

int message_box(const char* text, unsigned type, unsigned help_id) {
    // A null text becomes an empty one here, so hooks reached through this function get a valid
    // string.
    return pick<MessageBoxHook>(&CallContext::message_box, g_box, g_default_box).show(text ? text : "", type, help_id);
}

bool file_dialog(const FileDialogRequest& request, std::string& path) {
    return pick<FileDialogHook>(&CallContext::file_dialog, g_dialog, g_default_dialog).choose(request, path);
}

std::string scratch_dir() {
    return pick<ScratchDirHook>(&CallContext::scratch_dir, g_scratch, g_default_scratch).scratch_dir();
}

void view_area(HWND window, D_RECT& area) {
    pick<ViewAreaHook>(&CallContext::view_area, g_view, g_default_view).visible_area(window, area);
}

// The stop has no process-wide level: without a context, or with a null stop in it, the answer is
// false.
bool stop_requested() { return t_context && t_context->stop && t_context->stop->requested(); }

}  // namespace rvprep

int AfxMessageBox(const char* text, unsigned type, unsigned help_id) { return rvprep::message_box(text, type, help_id); }

// Each of these calls looks up the sink afresh, so a run from start to end should stay within one
// context; otherwise its steps reach a different sink from the one that was started.
void StartProgress() { rvprep::progress_sink().start(); }
void EndProgress() { rvprep::progress_sink().end(); }
void SetMainProgressName(const char* text) { rvprep::progress_sink().main_name(text); }
void SetSubProgressName(const char* text) { rvprep::progress_sink().sub_name(text); }
void SetRange(int low, int high) { rvprep::progress_sink().range(low, high); }
void SetStep(int step) { rvprep::progress_sink().step(step); }
void StepIt() {
    rvprep::progress_sink().step_it();
    // Work advances: the store looks at the resident pages of mapped images.
    rvprep::store::note_progress();
}
// The sink is always asked, so that it sees every poll, then the context's
// stop request.
int IsStopProgress() {
    // Stored first because || would skip its right operand, and a sink may rely on being polled.
    const bool sink_stop = rvprep::progress_sink().stop_requested();
    return sink_stop || rvprep::stop_requested() ? 1 : 0;
}
