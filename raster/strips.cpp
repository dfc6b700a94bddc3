#include "strips.h"

#include "store_impl.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "hooks.h"
#include "jobframe.h"

namespace rvprep {
namespace {

// Strips of 64 lines at most: long enough that taking one costs nothing
// against its lines, short enough that the threads share the work evenly
// and a stop is seen soon.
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

long lines_per_strip(long lines, int workers) {
    const long n = strip_lines_setting.load(std::memory_order_relaxed);
    if (n > 0) return n;
    const long shares = 4L * std::max(1, workers);
    return std::clamp((std::max(0L, lines) + shares - 1) / shares, 1L, kDefaultStripLines);
}

void set_lines_per_strip(long lines) { strip_lines_setting.store(std::max(0L, lines), std::memory_order_relaxed); }

int workers() { return threads(); }

namespace {

// One walk of run_parallel: its strips, how far they are, and the pool
// threads that help with it. It lives on the caller's stack; the caller
// leaves only when no pool thread is in it any more.
struct Walk {
    long first, last, strip_lines, count;
    int workers;
    const std::function<void(const Strip&)>* body;
    CallContext context;
    std::atomic<long> next{0};
    std::atomic<bool> stop{false};
    std::unique_ptr<std::atomic<bool>[]> done;  // each set once, by the thread that did the strip
    std::mutex mutex;
    std::condition_variable strip_done;
    long waiting_for = -1;        // the strip the caller waits for (under mutex)
    std::atomic<bool> failed{false};
    std::exception_ptr failure;  // the first strip that threw (under mutex)
    // Under the pool's mutex:
    int slots_given = 1;  // worker numbers handed out; 0 is the caller's
    int helpers = 0;      // pool threads working in the walk now

    // Does strip s as `worker` and marks it done; a strip that throws stops
    // the walk and is kept for the caller to rethrow.
    void run_strip(long s, int worker) {
        const long begin = first + s * strip_lines, end = std::min(last, begin + strip_lines);
        try {
            (*body)(Strip{worker, s, begin, end, &stop});
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex);
            if (!failure) failure = std::current_exception();
            failed.store(true, std::memory_order_relaxed);
            stop.store(true, std::memory_order_relaxed);
        }
        // Pages of images larger than memory that this strip touched leave
        // the process before the next strip (big_images.cpp).
        store::lines_done(begin, end);
        bool wake;
        {
            std::lock_guard<std::mutex> lock(mutex);
            done[s].store(true, std::memory_order_release);
            wake = waiting_for == s;
        }
        if (wake) strip_done.notify_one();
    }

    // A pool thread's share: strips until none is left or the walk stops.
    // A stop asked through the context is seen here before each strip, so
    // the helpers end without waiting for the caller to step its display.
    void help(int worker) {
        const ScopedCallContext scope(context);
        for (;;) {
            if (stop.load(std::memory_order_relaxed)) return;
            if (stop_requested()) {
                stop.store(true, std::memory_order_relaxed);
                return;
            }
            const long s = next.fetch_add(1, std::memory_order_relaxed);
            if (s >= count) return;
            run_strip(s, worker);
        }
    }
};

thread_local bool t_pool_thread = false;

// The threads that help callers of run_parallel: made when a walk first
// wants more than there are (up to the thread setting less the caller),
// kept idle between walks, joined at exit. Several callers may walk at
// once (a preview and a job, the streamed path's workers); each walk takes
// the idle threads it wants and its caller does strips too, so a walk ends
// even when no thread helps (all busy, or refused by the system) and a
// walk started from inside a strip cannot wait on itself.
class Pool {
public:
    ~Pool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        work_.notify_all();
        for (std::thread& t : threads_) {
            // exit() called from a strip cannot wait for its own thread.
            if (t.get_id() == std::this_thread::get_id()) t.detach();
            else t.join();
        }
    }

    // Offers the walk to up to `wanted` pool threads, making threads when
    // there are fewer; threads the system refuses leave the strips to the
    // others.
    void offer(Walk& walk, int wanted) {
        bool all;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            while (static_cast<int>(threads_.size()) < wanted) {
                try {
                    threads_.emplace_back([this] { serve(); });
                } catch (const std::system_error&) {
                    break;  // asked again on the next walk
                }
            }
            walks_.push_back(&walk);
            all = wanted >= idle_;
        }
        if (all) work_.notify_all();
        else
            for (int k = 0; k < wanted; ++k) work_.notify_one();
    }

    // Takes the walk back from the queue and waits until no pool thread is
    // in it.
    void withdraw(Walk& walk) {
        std::unique_lock<std::mutex> lock(mutex_);
        unqueue(walk);
        left_.wait(lock, [&] { return walk.helpers == 0; });
    }

    int size() {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<int>(threads_.size());
    }

private:
    void unqueue(Walk& walk) {
        const auto at = std::find(walks_.begin(), walks_.end(), &walk);
        if (at != walks_.end()) walks_.erase(at);
    }

    void serve() {
        t_pool_thread = true;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            ++idle_;
            work_.wait(lock, [&] { return closing_ || !walks_.empty(); });
            --idle_;
            if (closing_) return;
            Walk& walk = *walks_.front();
            const int worker = walk.slots_given++;
            if (walk.slots_given >= walk.workers) walks_.pop_front();
            ++walk.helpers;
            lock.unlock();
            walk.help(worker);
            lock.lock();
            // No strip is left for a thread that comes later.
            unqueue(walk);
            if (--walk.helpers == 0) left_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable work_;  // a walk queued, or closing
    std::condition_variable left_;  // a pool thread left a walk
    std::deque<Walk*> walks_;       // walks that want more threads
    std::vector<std::thread> threads_;
    int idle_ = 0;
    bool closing_ = false;
};

// The process's pool, made on first use. A child made by fork() has none
// of its parent's threads: it gets a pool of its own on its first walk, the
// parent's is left unused (and reachable) rather than joined.
std::mutex pool_mutex;
Pool* pool_now = nullptr;
Pool* pool_of_parent = nullptr;

struct PoolOwner {
    ~PoolOwner() {
        std::lock_guard<std::mutex> lock(pool_mutex);
        delete pool_now;
        pool_now = nullptr;
    }
};

Pool& pool() {
    static PoolOwner owner;
    std::lock_guard<std::mutex> lock(pool_mutex);
    if (!pool_now) {
        static const int registered = pthread_atfork(
            [] { pool_mutex.lock(); }, [] { pool_mutex.unlock(); },
            [] {
                if (pool_now) pool_of_parent = pool_now;
                pool_now = nullptr;
                pool_mutex.unlock();
            });
        (void)registered;
        pool_now = new Pool;
    }
    return *pool_now;
}

}  // namespace

int pool_threads() { return pool().size(); }

int run_parallel(long first, long last, long strip_lines, int workers,
                 const std::function<void(const Strip&)>& strip_body, long* stepped, bool display) {
    const long count = strip_count(first, last, strip_lines);
    if (stepped) *stepped = 0;
    if (count == 0) return 1;
    Walk walk;
    walk.first = first, walk.last = last, walk.strip_lines = strip_lines, walk.count = count;
    walk.workers = static_cast<int>(std::max(1L, std::min<long>(workers, count)));
    walk.body = &strip_body;
    walk.context = current_call_context();
    walk.done.reset(new std::atomic<bool>[static_cast<size_t>(count)]);
    for (long s = 0; s < count; ++s) walk.done[s].store(false, std::memory_order_relaxed);
    if (walk.workers > 1) pool().offer(walk, walk.workers - 1);

    // The caller is worker 0: it steps the display once per line in line
    // order over the strips done, and between its steps does the next
    // strip nobody has taken, or waits for the one it must step next.
    int result = 1;
    long steps = 0;
    for (long s = 0; s < count && !walk.failed.load(std::memory_order_relaxed);) {
        if (walk.done[s].load(std::memory_order_acquire)) {
            const long begin = first + s * strip_lines, end = std::min(last, begin + strip_lines);
            for (long line = begin; line < end && display; ++line) {
                StepIt();
                ++steps;
                if (IsStopProgress()) {
                    walk.stop.store(true, std::memory_order_relaxed);
                    result = 0;
                    break;
                }
            }
            if (!result) break;
            ++s;
            continue;
        }
        // After the helpers stopped, only the strip to step next is done.
        if (!walk.stop.load(std::memory_order_relaxed) || walk.next.load(std::memory_order_relaxed) <= s) {
            const long mine = walk.next.fetch_add(1, std::memory_order_relaxed);
            if (mine < count) {
                walk.run_strip(mine, 0);
                continue;
            }
        }
        std::unique_lock<std::mutex> lock(walk.mutex);
        walk.waiting_for = s;
        walk.strip_done.wait(lock, [&] { return walk.done[s].load(std::memory_order_acquire); });
        walk.waiting_for = -1;
    }
    if (walk.workers > 1) pool().withdraw(walk);
    if (stepped) *stepped = steps;
    // No helper is in the walk any more: its failure may be read.
    if (walk.failure) std::rethrow_exception(walk.failure);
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
