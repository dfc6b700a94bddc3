// Host hooks: the settings through which a host gives the library its
// progress display, stop request, message box, file dialog, scratch
// directory and view area.
//
// Conventions:
//  - Two levels of settings. A call context (CallContext, installed on one
//    thread by a ScopedCallContext) holds the hooks of one call or one
//    thread; below it, the process-wide hooks (set_progress_sink and the
//    other setters). Every lookup takes the innermost context's member, then
//    the enclosing contexts' on the same thread, then the process-wide hook,
//    then the default. So a preview and a job, or two threads of a binding,
//    each see their own progress, stop and messages, while a host that runs
//    one thing at a time can keep installing process-wide hooks.
//  - Hooks are not owned: the host keeps them alive while installed. A
//    ScopedCallContext is destroyed on the thread that made it, innermost
//    first (it is a stack variable). Process-wide installation is not
//    synchronised with calls in progress; install before calling.
//  - The stop: IsStopProgress is non-zero when the progress sink asks for a
//    stop or when the context's StopRequest is set. A StopRequest may be set
//    from any thread, and from a signal handler (one lock-free atomic
//    store); it stays set until the host clears it. The store honours it
//    too: a file it is about to write or writing is abandoned (its temporary
//    removed, a file that stood at the path kept) and the close reports an
//    error. Opening and reading images are not stopped.
//  - The library installs no signal handler. A host that wants Ctrl-C to
//    stop the work sets its StopRequest from its own handler; a host that
//    ends the process from its handler first calls
//    remove_registered_temporaries(), so that no half-written file is left.
//  - Work handed to other threads keeps its context: take
//    current_call_context() on the calling thread and install it in each
//    worker with a ScopedCallContext.
//  - Defaults work without a GUI:
//      progress      a bar on stderr when stderr is a terminal, nothing
//                    otherwise (one display per thread); it never asks for a
//                    stop by itself.
//      message box   the text on stderr, prefixed by its kind; a question
//                    (OK/Cancel) is answered Cancel, every other box OK.
//      file dialog   cancels.
//      scratch dir   $TMPDIR, else /tmp, without a trailing separator.
//      view area     the area the window handle itself records.
//  - Test doubles for each hook are in test_doubles.h.
//
// Example: a preview on its own thread, stoppable from the UI thread.
//
//     rvprep::StopRequest stop;               // shared with the UI thread
//     MyProgress progress;                    // a ProgressSink
//     std::thread preview([&] {
//         rvprep::ScopedCallContext scope({&progress, &stop});
//         _rvAvg8Adjacent(src, 0, out, 0, nullptr);
//     });
//     ...  stop.request();                    // from the UI thread
#pragma once

#include <atomic>
#include <string>

#include "rvprep_export.h"
#include "win.h"

// Message box types and answers, with the Windows values.
enum : unsigned {
    MB_OK = 0x00,
    MB_OKCANCEL = 0x01,
    MB_ICONERROR = 0x10,
    MB_ICONWARNING = 0x30,
    MB_ICONINFORMATION = 0x40,
};
enum : int { IDOK = 1, IDCANCEL = 2 };

namespace rvprep {

class RVPREP_API ProgressSink {
public:
    virtual ~ProgressSink();
    virtual void start() {}
    virtual void end() {}
    virtual void main_name(const char*) {}
    virtual void sub_name(const char*) {}
    virtual void range(int /*low*/, int /*high*/) {}
    virtual void step(int) {}
    virtual void step_it() {}
    virtual bool stop_requested() { return false; }
};

class RVPREP_API MessageBoxHook {
public:
    virtual ~MessageBoxHook();
    // Shows a text with a type (icon and buttons); returns IDOK or IDCANCEL.
    virtual int show(const char* text, unsigned type, unsigned help_id) = 0;
};

struct FileDialogRequest {
    bool open = true;               // an open dialog, else a save dialog
    const char* default_ext = "";
    const char* file_name = "";     // initial file name
    unsigned flags = 0;             // 2: ask before overwriting; 4: hide read-only
    const char* filter = "";        // "Name|pattern|...||"
};

class RVPREP_API FileDialogHook {
public:
    virtual ~FileDialogHook();
    // Returns true and the full path when the user chose one.
    virtual bool choose(const FileDialogRequest& request, std::string& path) = 0;
};

class RVPREP_API ScratchDirHook {
public:
    virtual ~ScratchDirHook();
    // The directory for scratch images, without a trailing separator.
    virtual std::string scratch_dir() = 0;
};

class RVPREP_API ViewAreaHook {
public:
    virtual ~ViewAreaHook();
    // The part of its image a window shows, in cell units, horizontal from
    // the image's left edge, vertical upward from its bottom edge.
    virtual void visible_area(HWND window, D_RECT& area) = 0;
};

// A stop asked for the work of one context. Set from any thread or from a
// signal handler; cleared only by the host.
class StopRequest {
public:
    void request() noexcept { flag_.store(true, std::memory_order_release); }
    void clear() noexcept { flag_.store(false, std::memory_order_release); }
    bool requested() const noexcept { return flag_.load(std::memory_order_acquire); }

private:
    static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler sets the stop");
    std::atomic<bool> flag_{false};
};

// The hooks of one call or one thread; a null member falls back (see the
// conventions above).
struct CallContext {
    ProgressSink* progress = nullptr;
    StopRequest* stop = nullptr;
    MessageBoxHook* message_box = nullptr;
    FileDialogHook* file_dialog = nullptr;
    ScratchDirHook* scratch_dir = nullptr;
    ViewAreaHook* view_area = nullptr;
};

// Installs a context on the current thread for the life of the scope.
class RVPREP_API ScopedCallContext {
public:
    explicit ScopedCallContext(const CallContext& context);
    ~ScopedCallContext();
    ScopedCallContext(const ScopedCallContext&) = delete;
    ScopedCallContext& operator=(const ScopedCallContext&) = delete;

private:
    CallContext merged_;  // this scope's members, the enclosing ones where null
    const CallContext* previous_;
};

// The context in force on this thread (null members where the process-wide
// settings apply), to carry work to another thread.
RVPREP_API CallContext current_call_context();

RVPREP_API void set_progress_sink(ProgressSink* sink);
RVPREP_API void set_message_box_hook(MessageBoxHook* hook);
RVPREP_API void set_file_dialog_hook(FileDialogHook* hook);
RVPREP_API void set_scratch_dir_hook(ScratchDirHook* hook);
RVPREP_API void set_view_area_hook(ViewAreaHook* hook);

// The hooks in force on this thread.
RVPREP_API ProgressSink& progress_sink();
RVPREP_API int message_box(const char* text, unsigned type, unsigned help_id);
RVPREP_API bool file_dialog(const FileDialogRequest& request, std::string& path);
RVPREP_API std::string scratch_dir();
RVPREP_API void view_area(HWND window, D_RECT& area);

// Removes every temporary file the store is writing at this moment, on any
// thread (they are named "<output>.tmp<pid>-<n>", beside the output). Only
// calls unlink, so it may be called from a signal handler; the writes in
// progress then fail. A later write to the same output also removes such
// files left by a process that no longer exists.
RVPREP_API void remove_registered_temporaries() noexcept;

// The context's stop request is set (the progress sink is not asked: use
// IsStopProgress for the full answer).
RVPREP_API bool stop_requested();

}  // namespace rvprep

// MFC's message box, through the hook.
RVPREP_API int AfxMessageBox(const char* text, unsigned type = MB_OK, unsigned help_id = 0);
