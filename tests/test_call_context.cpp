// Call contexts: which hook a call sees (innermost context, enclosing
// contexts, process-wide hook, default), the stop request, and two
// operations on two threads each with its own progress, stop and messages.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rvprep.h"
#include "test_doubles.h"
#include "test_support.h"

namespace {

using rvprep::CallContext;
using rvprep::ScopedCallContext;
using rvprep::StopRequest;
using rvprep::testing::FixedScratchDir;
using rvprep::testing::cells_of;
using rvprep::testing::Image;
using rvprep::testing::RecordingProgress;
using rvprep::testing::ScopedHooks;
using rvprep::testing::ScriptedMessageBox;

TEST(CallContext, InnermostMemberThenEnclosingThenProcessWideThenDefault) {
    FixedScratchDir process("/process"), outer("/outer"), inner("/inner");
    ScriptedMessageBox process_box, outer_box;
    ScopedHooks hooks(nullptr, &process_box, nullptr, &process);
    EXPECT_EQ(rvprep::scratch_dir(), "/process");
    {
        ScopedCallContext a({nullptr, nullptr, &outer_box, nullptr, &outer});
        EXPECT_EQ(rvprep::scratch_dir(), "/outer");
        {
            CallContext c;
            c.scratch_dir = &inner;
            ScopedCallContext b(c);
            EXPECT_EQ(rvprep::scratch_dir(), "/inner");
            AfxMessageBox("from the inner scope", MB_ICONERROR);  // inherited from the outer scope
            EXPECT_EQ(rvprep::current_call_context().message_box, &outer_box);
        }
        EXPECT_EQ(rvprep::scratch_dir(), "/outer");
    }
    EXPECT_EQ(rvprep::scratch_dir(), "/process");
    EXPECT_EQ(rvprep::current_call_context().scratch_dir, nullptr);
    AfxMessageBox("from no scope", MB_ICONERROR);
    ASSERT_EQ(outer_box.boxes.size(), 1u);
    EXPECT_EQ(outer_box.boxes[0].text, "from the inner scope");
    ASSERT_EQ(process_box.boxes.size(), 1u);
    EXPECT_EQ(process_box.boxes[0].text, "from no scope");
}

TEST(CallContext, ScopeOnOneThreadIsNotSeenOnAnother) {
    FixedScratchDir mine("/mine");
    ScopedCallContext scope({nullptr, nullptr, nullptr, nullptr, &mine});
    std::string other;
    std::thread([&] { other = rvprep::scratch_dir(); }).join();
    EXPECT_EQ(rvprep::scratch_dir(), "/mine");
    EXPECT_NE(other, "/mine");
    // Carried explicitly, the context is the same on the worker.
    const CallContext carried = rvprep::current_call_context();
    std::thread([&] {
        ScopedCallContext worker(carried);
        other = rvprep::scratch_dir();
    }).join();
    EXPECT_EQ(other, "/mine");
}

TEST(CallContext, StopRequestStopsWhileTheSinkIsStillPolled) {
    RecordingProgress progress;
    StopRequest stop;
    ScopedCallContext scope({&progress, &stop});
    _rvStartProgress("t", 0, 3);
    EXPECT_EQ(IsStopProgress(), 0);
    EXPECT_FALSE(rvprep::stop_requested());
    stop.request();
    EXPECT_EQ(IsStopProgress(), 1);
    EXPECT_TRUE(rvprep::stop_requested());
    EXPECT_EQ(progress.count("IsStopProgress"), 2);
    // A new display does not clear the request: only the host does.
    _rvStartProgress("t", 0, 3);
    EXPECT_EQ(IsStopProgress(), 1);
    stop.clear();
    EXPECT_EQ(IsStopProgress(), 0);
}

TEST(CallContext, StopRequestAlsoStopsTheDefaultDisplay) {
    ScopedHooks hooks;  // the default display, which never stops by itself
    StopRequest stop;
    ScopedCallContext scope({nullptr, &stop});
    _rvStartProgress("t", 0, 3);
    EXPECT_EQ(IsStopProgress(), 0);
    stop.request();
    EXPECT_EQ(IsStopProgress(), 1);
}

// --- a preview and a job at once -------------------------------------------

// Records like RecordingProgress; at its `gate`-th step it says so and waits
// until `open` says it may go on (the test then fails rather than hang).
class GatedProgress : public RecordingProgress {
public:
    GatedProgress(long gate, std::mutex& m, std::condition_variable& cv, int& at_gate,
                  std::function<bool()> open)
        : gate_(gate), m_(m), cv_(cv), at_gate_(at_gate), open_(std::move(open)) {}
    void step_it() override {
        RecordingProgress::step_it();
        if (steps != gate_) return;
        std::unique_lock<std::mutex> lock(m_);
        ++at_gate_;
        cv_.notify_all();
        passed = cv_.wait_for(lock, std::chrono::seconds(30), open_);
    }
    bool passed = true;

private:
    long gate_;
    std::mutex& m_;
    std::condition_variable& cv_;
    int& at_gate_;
    std::function<bool()> open_;
};

constexpr long kGate = 3;

Image gray_image(long lines, long cells) {
    Image img(0, lines, cells, 1, RVX_BANDS_MULTI);
    unsigned v = 12345;
    for (long l = 0; l < lines; ++l)
        for (long c = 0; c < cells; ++c) {
            v = v * 1103515245u + 12345u;
            rvSetCell(img, 0, 0, l, c, static_cast<double>((v >> 16) & 0xFF));
        }
    return img;
}

Image rgb_image(long lines, long cells) {
    Image img(2, lines, cells, 3, RVX_BANDS_RGB);
    rvprep::testing::fill_noise(img, 777);
    return img;
}

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What one operation left: its result, its progress record, its boxes and
// its output (the preview's cells, the job's file).
struct Outcome {
    int result = -1;
    std::vector<std::string> calls;
    std::vector<std::string> boxes;
    std::vector<double> cells;
    std::string file;
    bool file_exists = false;
};

struct Operations {
    Image preview_src = gray_image(160, 130);
    Image job_src = rgb_image(140, 110);

    // An 8-neighbour smoothing into a fresh band.
    Outcome preview(RecordingProgress& progress, StopRequest* stop) {
        Image out(0, 160, 130, 1, RVX_BANDS_MULTI);
        ScriptedMessageBox box;
        ScopedCallContext scope({&progress, stop, &box});
        Outcome o;
        o.result = _rvAvg8Adjacent(preview_src, 0, out, 0);
        o.calls = progress.calls;
        for (const auto& b : box.boxes) o.boxes.push_back(b.text);
        o.cells = cells_of(out);
        return o;
    }

    // A colour quantization job that writes a file.
    Outcome job(RecordingProgress& progress, StopRequest* stop, const std::string& path) {
        std::remove(path.c_str());
        ScriptedMessageBox box;
        ScopedCallContext scope({&progress, stop, &box});
        Outcome o;
        o.result = _rvClrQuantize(job_src, path.c_str(), 4, 0, 1, 2);
        o.calls = progress.calls;
        for (const auto& b : box.boxes) o.boxes.push_back(b.text);
        o.file_exists = rvprep::testing::file_exists(path);
        if (o.file_exists) o.file = file_bytes(path);
        std::remove(path.c_str());
        return o;
    }
};

// The progress record without the display's start time, which differs
// between two runs that straddle a second.
std::vector<std::string> without_clock(std::vector<std::string> calls) {
    for (auto& c : calls)
        if (c.rfind("SetSubProgressName ", 0) == 0) c = "SetSubProgressName (start time)";
    return calls;
}

void expect_same(const Outcome& got, const Outcome& want, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(got.result, want.result);
    EXPECT_EQ(without_clock(got.calls), without_clock(want.calls));
    EXPECT_EQ(got.boxes, want.boxes);
    EXPECT_EQ(got.cells, want.cells);
    EXPECT_EQ(got.file_exists, want.file_exists);
    EXPECT_TRUE(got.file == want.file);
}

struct StopCase {
    const char* name;
    bool stop_preview;  // else the job is stopped
};

class PreviewBesideJob : public ::testing::TestWithParam<StopCase> {};

TEST_P(PreviewBesideJob, EachHasItsOwnProgressAndStopAndMatchesARunAlone) {
    const bool stop_preview = GetParam().stop_preview;
    Operations ops;
    const std::string path = rvprep::testing::temp_path(std::string("context_job_") + GetParam().name + ".tif");

    // Alone, one after the other; the stopped one stops after kGate steps.
    RecordingProgress alone_preview(stop_preview ? kGate : -1), alone_job(stop_preview ? -1 : kGate);
    const Outcome want_preview = ops.preview(alone_preview, nullptr);
    const Outcome want_job = ops.job(alone_job, nullptr, path);
    ASSERT_EQ(want_preview.result, stop_preview ? 0 : 1);
    ASSERT_EQ(want_job.result, stop_preview ? 1 : 0);
    ASSERT_EQ(want_job.file_exists, stop_preview);

    // At once: both wait at their gate step until both are there; then the
    // main thread asks one to stop (from this thread, through its
    // StopRequest) and lets both go on.
    std::mutex m;
    std::condition_variable cv;
    int at_gate = 0;
    bool go = false;
    auto open = [&] { return go; };
    GatedProgress preview_progress(kGate, m, cv, at_gate, open), job_progress(kGate, m, cv, at_gate, open);
    StopRequest preview_stop, job_stop;
    Outcome got_preview, got_job;
    std::thread preview([&] { got_preview = ops.preview(preview_progress, &preview_stop); });
    std::thread job([&] { got_job = ops.job(job_progress, &job_stop, path); });
    {
        std::unique_lock<std::mutex> lock(m);
        const bool both = cv.wait_for(lock, std::chrono::seconds(30), [&] { return at_gate == 2; });
        EXPECT_TRUE(both) << "both operations reach their gate while the other is running";
        (stop_preview ? preview_stop : job_stop).request();
        go = true;
    }
    cv.notify_all();
    preview.join();
    job.join();
    EXPECT_TRUE(preview_progress.passed && job_progress.passed);

    expect_same(got_preview, want_preview, "preview");
    expect_same(got_job, want_job, "job");
    EXPECT_EQ(preview_stop.requested(), stop_preview);
    EXPECT_EQ(job_stop.requested(), !stop_preview);
}

INSTANTIATE_TEST_SUITE_P(StopOne, PreviewBesideJob,
                         ::testing::Values(StopCase{"preview", true}, StopCase{"job", false}),
                         [](const auto& info) { return std::string("stop_") + info.param.name; });

}  // namespace
