#include "context.h"

#include <pythread.h>

#include "hooks.h"

namespace rvpy {

namespace {

thread_local Call* t_call = nullptr;
unsigned long g_main_thread = 0;

// How often a kernel on the main thread looks for a pending Ctrl-C: taking
// the GIL back costs a few microseconds, a line of a big image far more.
constexpr auto kSignalCheckEvery = std::chrono::milliseconds(20);

class Sink final : public rvprep::ProgressSink {
public:
    void start() override {
        if (Call* c = Call::current()) c->start();
    }
    void end() override {
        if (Call* c = Call::current()) c->end();
    }
    void main_name(const char* t) override {
        if (Call* c = Call::current()) c->main_name(t);
    }
    void range(int low, int high) override {
        if (Call* c = Call::current()) c->range(low, high);
    }
    void step(int s) override {
        if (Call* c = Call::current()) c->step(s);
    }
    void step_it() override {
        if (Call* c = Call::current()) c->step_it();
    }
    bool stop_requested() override {
        Call* c = Call::current();
        return c && c->stop_requested();
    }
};

// Outside a call (a library function reached some other way) messages go
// to stderr and questions are answered Cancel, as without a GUI.
class Box final : public rvprep::MessageBoxHook {
public:
    int show(const char* text, unsigned type, unsigned) override {
        if (Call* c = Call::current()) return c->show(text, type);
        std::fprintf(stderr, "[rvprep] %s\n", text ? text : "");
        return (type & 0x0Fu) == MB_OKCANCEL ? IDCANCEL : IDOK;
    }
};

Sink g_sink;
Box g_box;

}  // namespace

void install_hooks() {
    g_main_thread = PyThread_get_thread_ident();
    rvprep::set_progress_sink(&g_sink);
    rvprep::set_message_box_hook(&g_box);
}

Call::Call(py::object progress, bool answer_ok)
    : progress_(std::move(progress)),
      answer_ok_(answer_ok),
      main_thread_(PyThread_get_thread_ident() == g_main_thread),
      previous_(t_call) {
    if (progress_.is_none()) progress_ = py::object();
    t_call = this;
}

Call::~Call() {
    t_call = previous_;
    Py_XDECREF(error_type_);
    Py_XDECREF(error_value_);
    Py_XDECREF(error_trace_);
}

Call* Call::current() { return t_call; }

void Call::start() {
    title_.clear();
    low_ = 0;
    high_ = 100;
    step_ = 1;
    pos_ = 0;
    last_percent_ = -1;
}

void Call::main_name(const char* text) { title_ = text ? text : ""; }

void Call::range(int low, int high) {
    low_ = low;
    high_ = high;
    pos_ = low;
    report(true);
}

void Call::step(int s) { step_ = s; }

void Call::step_it() {
    pos_ += step_;
    report(false);
}

void Call::end() {
    pos_ = high_;
    report(false);
}

// Calls the progress callable when the whole percentage changes (at most
// about a hundred times a run), with the GIL taken back for the call.
void Call::report(bool force) {
    if (!progress_ || stop_) return;
    const long total = high_ > low_ ? high_ - low_ : 0;
    long done = pos_ - low_;
    if (done < 0) done = 0;
    if (done > total) done = total;
    const int percent = total ? static_cast<int>(done * 100 / total) : 100;
    if (!force && percent == last_percent_) return;
    last_percent_ = percent;
    py::gil_scoped_acquire gil;
    try {
        progress_(py::str(title_), done, total);
    } catch (py::error_already_set& e) {
        e.restore();
        PyErr_Fetch(&error_type_, &error_value_, &error_trace_);
        stop_ = true;
    }
}

bool Call::stop_requested() {
    if (stop_) return true;
    if (!main_thread_) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_signal_check_ < kSignalCheckEvery) return false;
    last_signal_check_ = now;
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) {
        PyErr_Fetch(&error_type_, &error_value_, &error_trace_);
        stop_ = true;
    }
    return stop_;
}

int Call::show(const char* text, unsigned type) {
    const std::string t = text ? text : "";
    if ((type & 0x0Fu) == MB_OKCANCEL) {
        question_ = t;
        if (!answer_ok_) cancelled_ = true;
        return answer_ok_ ? IDOK : IDCANCEL;
    }
    const unsigned icon = type & 0xF0u;
    // Success notes are not what an exception should carry.
    if (icon != MB_ICONINFORMATION) messages_.push_back(t);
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
