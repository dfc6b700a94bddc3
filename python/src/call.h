// What one Python call gives the library while its kernel runs: a progress
// callable, the answer to OK/Cancel questions, Ctrl-C as the stop request,
// and the messages the library shows, which become the exception's text.
//
// Each call installs its own call context (progress sink, stop request,
// message box) on its thread for its duration, so calls on different
// threads (the GIL is released inside every kernel) keep their progress,
// stops and messages apart.
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "hooks.h"
#include "texts.h"

namespace rvpy {

namespace py = pybind11;

// The language the library's texts (messages, questions, progress titles)
// reach Python in, for the whole process: English unless asked otherwise.
void set_language(rvprep::host::Language language);
rvprep::host::Language language();

// Raised with the library's own message when it refuses or fails.
struct LibraryError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Raised when a question of the library was answered Cancel.
struct CancelledError : LibraryError {
    using LibraryError::LibraryError;
};

class Call final : public rvprep::ProgressSink, public rvprep::MessageBoxHook {
public:
    // `progress`: None or a callable (title, done, total); `answer_ok`: the
    // answer to OK/Cancel questions.
    Call(py::object progress, bool answer_ok);
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // Runs the kernel without the GIL, then raises what the progress
    // callable raised or the KeyboardInterrupt that stopped the kernel.
    template <class Fn>
    int run(Fn&& kernel) {
        int result = 0;
        {
            py::gil_scoped_release nogil;
            result = kernel();
        }
        raise_pending();
        return result;
    }

    // Raises LibraryError (CancelledError after a Cancel) naming `what` and
    // the library's messages when `result` is 0.
    void check(int result, const std::string& what) const;

    // For hosts that decide the answer while the call runs (the command's
    // operations), and want to know how it went.
    void set_answer(bool ok) { answer_ok_ = ok; }
    bool cancelled() const { return cancelled_; }
    bool stopped() const { return stop_.requested(); }
    const std::vector<std::string>& messages() const { return messages_; }
    // The language this call shows the library's texts in (fixed at its start).
    rvprep::host::Language language() const { return language_; }

    // The sink and the box. The library calls them on the calling thread,
    // or on threads it hands this call's work to.
    void start() override;
    void main_name(const char* text) override;
    void range(int low, int high) override;
    void step(int s) override;
    void step_it() override;
    void end() override;
    bool stop_requested() override;
    int show(const char* text, unsigned type, unsigned help_id) override;

private:
    void report(bool force);
    void raise_pending();
    void keep_error();

    py::object progress_;
    bool answer_ok_;
    rvprep::host::Language language_;
    bool main_thread_;
    std::mutex mutex_;  // the state below, when the work runs on several threads
    std::string title_;
    long low_ = 0, high_ = 100, step_ = 1, pos_ = 0;
    int last_percent_ = -1;
    rvprep::StopRequest stop_;
    bool cancelled_ = false;
    std::string question_;
    std::vector<std::string> messages_;
    std::chrono::steady_clock::time_point last_signal_check_{};
    // What Python raised inside the kernel (the progress callable, Ctrl-C).
    PyObject* error_type_ = nullptr;
    PyObject* error_value_ = nullptr;
    PyObject* error_trace_ = nullptr;
    rvprep::ScopedCallContext scope_;  // last: installed once the rest exists
};

// Notes the interpreter's main thread (the one Ctrl-C reaches), at import.
void note_main_thread();

}  // namespace rvpy
