#include "strips.h"

#include "store_impl.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "hooks.h"
#include "jobframe.h"

namespace rvprep {
namespace {

// Strips of 64 lines: long enough that taking one and waking the stepping
// thread cost nothing against its lines, short enough that the threads
// share the work evenly and a stop is seen soon.
constexpr long kDefaultStripLines = 64;

std::atomic<long> strip_lines_setting{0};
std::atomic<int> thread_setting{1};

// This thread's own setting (ScopedThreads); 0 when none.
thread_local int t_thread_setting = 0;

}  // namespace

void set_threads(int n) { thread_setting.store(std::max(1, n), std::memory_order_relaxed); }
int threads() { return t_thread_setting > 0 ? t_thread_setting : thread_setting.load(std::memory_order_relaxed); }

ScopedThreads::ScopedThreads(int n) : previous_(t_thread_setting) { t_thread_setting = std::max(1, n); }
ScopedThreads::~ScopedThreads() { t_thread_setting = previous_; }

namespace strips {

long lines_per_strip() {
    const long n = strip_lines_setting.load(std::memory_order_relaxed);
    return n > 0 ? n : kDefaultStripLines;
}

void set_lines_per_strip(long lines) { strip_lines_setting.store(std::max(0L, lines), std::memory_order_relaxed); }

int workers() { return threads(); }

int run_parallel(long first, long last, long strip_lines, int workers,
                 const std::function<void(const Strip&)>& strip_body, long* stepped, bool display) {
    const long count = strip_count(first, last, strip_lines);
    if (stepped) *stepped = 0;
    workers = static_cast<int>(std::min<long>(workers, count));
    std::atomic<long> next{0};
    std::atomic<bool> stop{false};
    // Strips done (each flag set once, by the worker that did the strip).
    std::unique_ptr<std::atomic<bool>[]> done(new std::atomic<bool>[static_cast<size_t>(count)]);
    for (long s = 0; s < count; ++s) done[s].store(false, std::memory_order_relaxed);
    std::mutex mutex;
    std::condition_variable strip_done;
    long waiting_for = 0;  // the strip the stepping thread waits for (under the mutex)
    const CallContext context = current_call_context();

    auto work = [&](int worker) {
        const ScopedCallContext scope(context);
        for (;;) {
            if (stop.load(std::memory_order_relaxed)) return;
            const long s = next.fetch_add(1, std::memory_order_relaxed);
            if (s >= count) return;
            const long begin = first + s * strip_lines, end = std::min(last, begin + strip_lines);
            strip_body(Strip{worker, s, begin, end, &stop});
            // Pages of images larger than memory that this strip touched
            // leave the process before the next strip (big_images.cpp).
            store::lines_done(begin, end);
            bool wake;
            {
                std::lock_guard<std::mutex> lock(mutex);
                done[s].store(true, std::memory_order_release);
                wake = waiting_for == s;
            }
            if (wake) strip_done.notify_one();
        }
    };
    // Threads the system cannot give (a limit on processes or on address
    // space) leave the work to those it gave; with none, the calling thread
    // does the strips itself, one at a time, stepping after each.
    std::vector<std::thread> pool;
    try {
        pool.reserve(static_cast<size_t>(workers));
        for (int w = 0; w < workers; ++w) pool.emplace_back(work, w);
    } catch (const std::exception&) {
    }
    if (pool.empty()) {
        long steps = 0;
        for (long s = 0; s < count; ++s) {
            const long begin = first + s * strip_lines, end = std::min(last, begin + strip_lines);
            strip_body(Strip{0, s, begin, end, &stop});
            for (long line = begin; line < end && display; ++line) {
                StepIt();
                ++steps;
                if (IsStopProgress()) {
                    if (stepped) *stepped = steps;
                    return 0;
                }
            }
        }
        if (stepped) *stepped = steps;
        return 1;
    }

    int result = 1;
    long steps = 0;
    for (long s = 0; s < count && result; ++s) {
        if (!done[s].load(std::memory_order_acquire)) {
            std::unique_lock<std::mutex> lock(mutex);
            waiting_for = s;
            strip_done.wait(lock, [&] { return done[s].load(std::memory_order_acquire); });
            waiting_for = -1;
        }
        const long begin = first + s * strip_lines, end = std::min(last, begin + strip_lines);
        for (long line = begin; line < end && display; ++line) {
            StepIt();
            ++steps;
            if (IsStopProgress()) {
                stop.store(true, std::memory_order_relaxed);
                result = 0;
                break;
            }
        }
    }
    for (std::thread& t : pool) t.join();
    if (stepped) *stepped = steps;
    return result;
}

}  // namespace strips
int for_each_line_in_strips(long first, long last, const std::function<void(long line)>& body) {
    return for_each_strip(first, last, body);
}

void for_each_line_in_strips_quietly(long first, long last, const std::function<void(long line)>& body) {
    for_each_line_quietly(first, last, body);
}

}  // namespace rvprep
