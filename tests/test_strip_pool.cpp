// The threads that help the strip driver: made once and kept for the later
// walks, shared by callers on several threads and by walks started inside a
// strip, stopped by the call context's stop request within a strip per
// thread, passing a strip's exception to the caller, and made anew in a
// child of fork(); short walks cut into strips for every worker.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "hooks.h"
#include "jobframe.h"
#include "raster/strips.h"
#include "test_doubles.h"

namespace {

using rvprep::testing::RecordingProgress;
using rvprep::testing::ScopedHooks;

long thread_id() { return static_cast<long>(syscall(SYS_gettid)); }

// The threads that did the lines of one walk, and each line's count.
struct Walked {
    std::mutex mutex;
    std::set<long> threads;
    std::vector<std::atomic<int>> lines;
    explicit Walked(long n) : lines(static_cast<size_t>(n)) {}
    void did(long line) {
        lines[static_cast<size_t>(line)].fetch_add(1);
        std::lock_guard<std::mutex> lock(mutex);
        threads.insert(thread_id());
    }
    bool each_once() const {
        for (const auto& n : lines)
            if (n.load() != 1) return false;
        return true;
    }
};

struct Threads {
    explicit Threads(int n, long strip_lines) {
        rvprep::set_threads(n);
        rvprep::strips::set_lines_per_strip(strip_lines);
    }
    ~Threads() {
        rvprep::set_threads(1);
        rvprep::strips::set_lines_per_strip(0);
    }
};

// A little work per line, so that every thread gets some strips.
void busy() { std::this_thread::sleep_for(std::chrono::microseconds(50)); }

TEST(StripPool, WalksReuseTheSameThreads) {
    const Threads threads(6, 2);
    std::set<long> all;
    for (int walk = 0; walk < 20; ++walk) {
        Walked w(97);
        RecordingProgress progress;
        ScopedHooks hooks(&progress);
        EXPECT_EQ(rvprep::for_each_line_in_strips(0, 97, [&](long line) {
                      busy();
                      w.did(line);
                  }),
                  1);
        EXPECT_TRUE(w.each_once());
        EXPECT_EQ(progress.steps, 97);
        all.insert(w.threads.begin(), w.threads.end());
    }
    // The caller and five helpers, whatever the number of walks.
    EXPECT_LE(all.size(), 6u);
    EXPECT_GT(all.size(), 1u);
    EXPECT_GE(rvprep::strips::pool_threads(), 5);
}

TEST(StripPool, CallersOnSeveralThreadsAndWalksInsideAStripEachDoEveryLineOnce) {
    const Threads threads(4, 3);
    std::atomic<bool> all_once{true};
    auto caller = [&](int walks) {
        for (int k = 0; k < walks; ++k) {
            Walked outer(41);
            std::vector<std::atomic<int>> inner(41 * 23);
            rvprep::for_each_line_in_strips_quietly(0, 41, [&](long line) {
                outer.did(line);
                // A walk from inside a strip: its caller does strips too, so
                // it ends even when every pool thread is in the outer walk.
                rvprep::for_each_line_in_strips_quietly(0, 23, [&](long y) {
                    busy();
                    inner[static_cast<size_t>(line * 23 + y)].fetch_add(1);
                });
            });
            bool once = outer.each_once();
            for (const auto& n : inner) once = once && n.load() == 1;
            if (!once) all_once = false;
        }
    };
    std::thread a(caller, 3), b(caller, 3);
    caller(2);
    a.join();
    b.join();
    EXPECT_TRUE(all_once.load());
}

TEST(StripPool, AStripThatThrowsReachesTheCallerAndThePoolWorksOn) {
    const Threads threads(5, 1);
    std::atomic<long> done{0};
    EXPECT_THROW(rvprep::for_each_line_in_strips_quietly(0, 200,
                                                         [&](long line) {
                                                             busy();
                                                             if (line == 60) throw std::runtime_error("strip 60");
                                                             ++done;
                                                         }),
                 std::runtime_error);
    // The walk stopped: the strips taken before the throw were finished,
    // none after.
    EXPECT_LT(done.load(), 199);
    Walked w(50);
    rvprep::for_each_line_in_strips_quietly(0, 50, [&](long line) { w.did(line); });
    EXPECT_TRUE(w.each_once());
}

TEST(StripPool, AStopRequestEndsEachThreadWithinItsStrip) {
    constexpr int kThreads = 7;
    constexpr long kStrip = 4;
    const Threads threads(kThreads, kStrip);
    rvprep::StopRequest stop;
    const rvprep::ScopedCallContext scope({nullptr, &stop});
    RecordingProgress progress;
    ScopedHooks hooks(&progress);
    std::atomic<long> done{0};
    // The display is stepped, but slowly: the helpers see the request
    // before their next strip without waiting for the caller's steps.
    const int result = rvprep::for_each_line_in_strips(0, 100000, [&](long line) {
        if (line == 0) stop.request();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++done;
    });
    EXPECT_EQ(result, 0);
    EXPECT_LE(done.load(), (kThreads + 1) * kStrip);
    EXPECT_EQ(progress.steps, 1);
}

// A short walk (a streamed strip of a few hundred lines) still goes to every
// thread; long walks keep strips of 64 lines; a length set holds.
TEST(StripPool, ShortWalksAreCutForEveryWorker) {
    struct Case {
        int threads;
        long lines, set;
        int workers;
        long strip_lines;
    };
    for (const Case& c : {Case{8, 256, 0, 8, 8}, Case{15, 16384, 0, 15, 64}, Case{15, 10, 0, 10, 1},
                          Case{4, 1000, 0, 4, 63}, Case{1, 500, 0, 1, 64}, Case{8, 256, 5, 8, 5},
                          Case{8, 12, 5, 3, 5}}) {
        const Threads threads(c.threads, c.set);
        const rvprep::strips::Split split = rvprep::strips::split(100, 100 + c.lines);
        EXPECT_EQ(split.workers, c.workers) << c.threads << " threads, " << c.lines << " lines";
        EXPECT_EQ(split.strip_lines, c.strip_lines) << c.threads << " threads, " << c.lines << " lines";
    }
}

TEST(StripPool, AChildOfForkGetsThreadsOfItsOwn) {
    const Threads threads(4, 1);
    rvprep::for_each_line_in_strips_quietly(0, 64, [](long) { busy(); });
    ASSERT_GE(rvprep::strips::pool_threads(), 3);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(60);  // a child that hangs fails instead of hanging the test
        Walked w(64);
        rvprep::for_each_line_in_strips_quietly(0, 64, [&](long line) {
            busy();
            w.did(line);
        });
        _exit(w.each_once() && w.threads.size() > 1 && rvprep::strips::pool_threads() == 3 ? 0 : 1);  // made for this walk
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child did not end by itself";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
