#include "call.h"

#include <pythread.h>

namespace rvpy {

namespace {

unsigned long g_main_thread = 0;
std::atomic<rvprep::host::Language> g_language{rvprep::host::Language::english};

// How often a kernel on the main thread looks for a pending Ctrl-C: taking
// the GIL back costs a few microseconds, a line of a big image far more.
constexpr auto kSignalCheckEvery = std::chrono::milliseconds(20);

}  // namespace

void note_main_thread() { g_main_thread = PyThread_get_thread_ident(); }

void set_language(rvprep::host::Language language) { g_language = language; }
rvprep::host::Language language() { return g_language; }

Call::Call(py::object progress, bool answer_ok)
    : progress_(progress.is_none() ? py::object() : std::move(progress)),
      answer_ok_(answer_ok),
      language_(g_language),
      main_thread_(PyThread_get_thread_ident() == g_main_thread),
      scope_(rvprep::CallContext{this, &stop_, this}) {}

Call::~Call() {
    Py_XDECREF(error_type_);
    Py_XDECREF(error_value_);
    Py_XDECREF(error_trace_);
}

void Call::start() {
    std::lock_guard<std::mutex> lock(mutex_);
    title_.clear();
    low_ = 0;
    high_ = 100;
    step_ = 1;
    pos_ = 0;
    last_percent_ = -1;
}

void Call::main_name(const char* text) {
    std::lock_guard<std::mutex> lock(mutex_);
    title_ = rvprep::host::translate(text ? text : "", language_);
}

void Call::range(int low, int high) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        low_ = low;
        high_ = high;
        pos_ = low;
    }
    report(true);
}

void Call::step(int s) {
    std::lock_guard<std::mutex> lock(mutex_);
    step_ = s;
}

void Call::step_it() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pos_ += step_;
    }
    report(false);
}

void Call::end() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pos_ = high_;
    }
    report(false);
}

// Keeps the Python error just raised (with the GIL held) for raise_pending
// and asks the kernel to stop.
void Call::keep_error() {
    if (!error_type_) PyErr_Fetch(&error_type_, &error_value_, &error_trace_);
    else PyErr_Clear();
    stop_.request();
}

// Calls the progress callable when the whole percentage changes (at most
// about a hundred times a run), with the GIL taken back for the call.
void Call::report(bool force) {
    if (!progress_ || stop_.requested()) return;
    std::string title;
    long done = 0, total = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        total = high_ > low_ ? high_ - low_ : 0;
        done = pos_ - low_;
        if (done < 0) done = 0;
        if (done > total) done = total;
        const int percent = total ? static_cast<int>(done * 100 / total) : 100;
        if (!force && percent == last_percent_) return;
        last_percent_ = percent;
        title = title_;
    }
    py::gil_scoped_acquire gil;
    try {
        progress_(py::str(title), done, total);
    } catch (py::error_already_set& e) {
        e.restore();
        keep_error();
    }
}

bool Call::stop_requested() {
    if (stop_.requested()) return true;
    if (!main_thread_ || PyThread_get_thread_ident() != g_main_thread) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_signal_check_ < kSignalCheckEvery) return false;
    last_signal_check_ = now;
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) keep_error();
    return stop_.requested();
}

int Call::show(const char* text, unsigned type, unsigned) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string t = rvprep::host::translate(text ? text : "", language_);
    if ((type & 0x0Fu) == MB_OKCANCEL) {
        question_ = t;
        if (!answer_ok_) cancelled_ = true;
        return answer_ok_ ? IDOK : IDCANCEL;
    }
    // Success notes are not what an exception should carry.
    if ((type & 0xF0u) != MB_ICONINFORMATION) messages_.push_back(t);
    return IDOK;
}

void Call::raise_pending() {
    if (!error_type_) return;
    PyErr_Restore(error_type_, error_value_, error_trace_);
    error_type_ = error_value_ = error_trace_ = nullptr;
    throw py::error_already_set();
}

void Call::check(int result, const std::string& what) const {
    if (result) return;
    if (cancelled_)
        throw CancelledError(what + ": \"" + question_ +
                             "\" was answered Cancel (pass answer='ok' or assume_binary=True to go on)");
    std::string text = what;
    for (const std::string& m : messages_) text += (text == what ? ": " : "; ") + m;
    throw LibraryError(text);
}

}  // namespace rvpy
