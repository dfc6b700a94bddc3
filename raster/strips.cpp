#include "strips.h"

#include "jobframe.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace rvprep {
namespace {

// Strips of 64 lines: long enough that taking one costs nothing against its
// lines, short enough that the threads share the work evenly.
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
                 const std::function<void(int worker, long line)>& line_body) {
    const long count = (last - first + strip_lines - 1) / strip_lines;
    workers = static_cast<int>(std::min<long>(workers, count));
    std::atomic<long> next{0};
    std::atomic<bool> stop{false};
    // Lines done of each strip (a strip's lines are done in order).
    std::unique_ptr<std::atomic<long>[]> done(new std::atomic<long>[static_cast<size_t>(count)]);
    for (long s = 0; s < count; ++s) done[s].store(0, std::memory_order_relaxed);
    std::mutex mutex;
    std::condition_variable line_done;

    auto work = [&](int worker) {
        for (;;) {
            const long s = next.fetch_add(1, std::memory_order_relaxed);
            if (s >= count) return;
            const long begin = first + s * strip_lines, end = std::min(last, begin + strip_lines);
            for (long line = begin; line < end; ++line) {
                if (stop.load(std::memory_order_relaxed)) return;
                line_body(worker, line);
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    done[s].store(line - begin + 1, std::memory_order_release);
                }
                line_done.notify_one();
            }
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(static_cast<size_t>(workers));
    for (int w = 0; w < workers; ++w) pool.emplace_back(work, w);

    int result = 1;
    for (long line = first; line < last; ++line) {
        const long s = (line - first) / strip_lines, within = line - (first + s * strip_lines);
        {
            std::unique_lock<std::mutex> lock(mutex);
            line_done.wait(lock, [&] { return done[s].load(std::memory_order_acquire) > within; });
        }
        StepIt();
        if (IsStopProgress()) {
            stop.store(true, std::memory_order_relaxed);
            result = 0;
            break;
        }
    }
    for (std::thread& t : pool) t.join();
    return result;
}

}  // namespace strips
}  // namespace rvprep
