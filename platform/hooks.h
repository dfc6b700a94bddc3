// Host hooks: the settings through which a host gives the library its
// progress display, message box, file dialog, scratch directory and view
// area.
//
// Conventions:
//  - A host installs a hook once, before it calls the library; passing null
//    restores the default. Hooks are not owned: the host keeps them alive
//    while installed. Installing is not synchronised with calls in progress.
//  - Defaults work without a GUI:
//      progress      a bar on stderr when stderr is a terminal, nothing
//                    otherwise; SIGINT (Ctrl-C) while a display is open asks
//                    for a stop.
//      message box   the text on stderr, prefixed by its kind; a question
//                    (OK/Cancel) is answered Cancel, every other box OK.
//      file dialog   cancels.
//      scratch dir   $TMPDIR, else /tmp, without a trailing separator.
//      view area     the area the window handle itself records.
//  - Test doubles for each hook are in test_doubles.h.
#pragma once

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

RVPREP_API void set_progress_sink(ProgressSink* sink);
RVPREP_API void set_message_box_hook(MessageBoxHook* hook);
RVPREP_API void set_file_dialog_hook(FileDialogHook* hook);
RVPREP_API void set_scratch_dir_hook(ScratchDirHook* hook);
RVPREP_API void set_view_area_hook(ViewAreaHook* hook);

RVPREP_API ProgressSink& progress_sink();  // the installed sink or the default
RVPREP_API int message_box(const char* text, unsigned type, unsigned help_id);
RVPREP_API bool file_dialog(const FileDialogRequest& request, std::string& path);
RVPREP_API std::string scratch_dir();
RVPREP_API void view_area(HWND window, D_RECT& area);

// The default progress display's state, for hosts that want to tell a stop
// by Ctrl-C from other failures.
RVPREP_API bool default_progress_was_stopped();

}  // namespace rvprep

// MFC's message box, through the hook.
RVPREP_API int AfxMessageBox(const char* text, unsigned type = MB_OK, unsigned help_id = 0);
