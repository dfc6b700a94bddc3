// The strip driver: the line loop of the kernels whose output lines depend
// only on their source (never on output lines written before them), so that
// their lines may be done in strips, in any order and side by side.
//
// A kernel declares that dependence by calling for_each_strip instead of
// for_each_line. The driver splits the lines into strips, gives each worker
// its own scratch (made once per worker by `make`), steps the progress
// display once per line in line order from the calling thread, and asks
// for a stop after each step. With one worker (the library's default) it
// is exactly for_each_line: one StepIt per line, in order, and a stop ends
// the loop at once with the lines before it done.
//
// With more workers the calling thread is one of them: between its own
// strips it steps the lines of the strips done, in line order (the display
// moves in bursts of a strip). The others come from a pool of threads made
// once and kept for the later walks, so a streamed run does not start
// threads per call; a walk the pool cannot help (threads refused by the
// system, all busy with other walks) is done by the caller alone with the
// same results. A stop the caller sees is seen by every worker before its
// next line, and a stop asked through the call context is seen by each
// worker before its next strip, so each worker does at most the rest of the
// strip it is in. Workers run in the caller's call context (hooks.h). A
// strip that throws stops the walk; the exception reaches the caller once
// no worker is in the walk any more. Kernels that count (statistics) give
// each worker its own counters and add them up after the walk; sums of
// integers do not depend on the order they are added in.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <vector>

#include "raster.h"

namespace rvprep {

namespace strips {

// Lines per strip of a walk of `lines` lines on `workers` workers: 64, or
// fewer for a walk too short to give each worker about four strips (a
// streamed strip of a few hundred lines still goes to every thread, and a
// worker that starts late finds strips left). A length set for tests holds
// for every walk.
long lines_per_strip(long lines, int workers);
// Sets the lines per strip; 0 restores the default. For tests.
void set_lines_per_strip(long lines);

// Workers for the strip driver: 1 unless a host asked for more.
int workers();

// The threads of the pool that helps the walks (made as walks first want
// them, kept for the next walks): for tests.
int pool_threads();

// What a strip body is given: its worker, its lines, and the stop flag it
// looks at before each line.
struct Strip {
    int worker;
    long index;  // strip number, from 0
    long begin, end;
    const std::atomic<bool>* stop;
    bool stopped() const { return stop->load(std::memory_order_relaxed); }
};

// Lines `first` .. `last` - 1 in strips of `strip_lines` on `workers`
// threads, each taking the next strip not yet taken and calling
// strip_body(strip) for it; the calling thread steps the display once per
// line in line order as the strips complete and asks for a stop after each
// step. 1 when every line was stepped, 0 after a stop; `stepped` (when not
// null) receives the lines stepped.
// With `display` false the display is neither stepped nor asked (work
// outside any display: copies between kernels), and the call returns 1.
int run_parallel(long first, long last, long strip_lines, int workers,
                 const std::function<void(const Strip&)>& strip_body, long* stepped = nullptr, bool display = true);

// The lines of a walk and their strips: strip s holds lines
// first + s * strip_lines up to the next strip or `last`.
inline long strip_count(long first, long last, long strip_lines) {
    return last > first ? (last - first + strip_lines - 1) / strip_lines : 0;
}

// How a walk of lines `first` .. `last` - 1 is shared: its workers (the
// setting, at most `most` and at most one per strip, at least 1) and its
// lines per strip.
struct Split {
    int workers;
    long strip_lines;
};
inline Split split(long first, long last, int most = 1 << 30) {
    const int wanted = std::max(1, std::min(workers(), most));
    const long per = lines_per_strip(last - first, wanted);
    const long w = std::min<long>(wanted, strip_count(first, last, per));
    return {w > 1 ? static_cast<int>(w) : 1, per};
}

// The workers a walk gets (split(...).workers).
inline int workers_for(long first, long last, int most = 1 << 30) { return split(first, last, most).workers; }

// One worker's scratch or counts on cache lines of its own: counters that
// two workers write per cell must not share a line.
template <class T>
struct alignas(64) Own {
    T value;
};

}  // namespace strips

// Calls body(scratch, line) for each line from `first` up to `last` - 1,
// scratch being the worker's own `make()`; the display must be open.
// Returns 1 when every line was done, 0 after a stop (EndProgress is left
// to the caller).
template <class Make, class Body>
int for_each_strip(long first, long last, Make&& make, Body&& body) {
    const strips::Split split = strips::split(first, last);
    const long per_strip = split.strip_lines;
    const int workers = split.workers;
    if (workers > 1) {
        using Scratch = decltype(make());
        std::vector<strips::Own<Scratch>> scratch;
        scratch.reserve(static_cast<size_t>(workers));
        for (int w = 0; w < workers; ++w) scratch.push_back({make()});
        return strips::run_parallel(first, last, per_strip, workers, [&](const strips::Strip& s) {
            Scratch& mine = scratch[static_cast<size_t>(s.worker)].value;
            for (long line = s.begin; line < s.end && !s.stopped(); ++line) body(mine, line);
        });
    }
    auto scratch = make();
    for (long line = first; line < last; ++line) {
        body(scratch, line);
        StepIt();
        if (IsStopProgress()) return 0;
    }
    return 1;
}

// The same without scratch: body(line).
template <class Body>
int for_each_strip(long first, long last, Body&& body) {
    struct None {};
    return for_each_strip(first, last, [] { return None{}; }, [&](None&, long line) { body(line); });
}

// Calls body(line) for each line from `first` up to `last` - 1 in strips on
// the threads of the setting, with no progress display and no stop: work
// between kernels, such as copying the rows of an image.
template <class Body>
void for_each_line_quietly(long first, long last, Body&& body) {
    const strips::Split split = strips::split(first, last);
    if (split.workers == 1) {
        for (long line = first; line < last; ++line) body(line);
        return;
    }
    strips::run_parallel(
        first, last, split.strip_lines, split.workers,
        [&](const strips::Strip& s) {
            for (long line = s.begin; line < s.end; ++line) body(line);
        },
        nullptr, false);
}

// A walk that counts: each worker counts its lines into its own `Counts`
// (made by `make`), body(counts, line); after the walk merge(counts) is
// called for each worker's counts in worker order, on the calling thread,
// also after a stop (the caller decides what a stopped walk keeps). With
// one worker the counts are made once and merged once. At most `most`
// workers (counts that take much memory). Returns as for_each_strip;
// `stepped` (when not null) receives the lines stepped.
template <class Make, class Body, class Merge>
int count_in_strips(long first, long last, int most, Make&& make, Body&& body, Merge&& merge,
                    long* stepped = nullptr) {
    using Counts = decltype(make());
    std::vector<strips::Own<Counts>> counts;
    const strips::Split split = strips::split(first, last, most);
    const int workers = split.workers;
    counts.reserve(static_cast<size_t>(workers));
    for (int w = 0; w < workers; ++w) counts.push_back({make()});
    int done;
    if (workers == 1) {
        done = 1;
        long line = first;
        while (line < last) {
            body(counts[0].value, line++);
            StepIt();
            if (IsStopProgress()) {
                done = 0;
                break;
            }
        }
        if (stepped) *stepped = line - first;
    } else {
        done = strips::run_parallel(
            first, last, split.strip_lines, workers,
            [&](const strips::Strip& s) {
                Counts& mine = counts[static_cast<size_t>(s.worker)].value;
                for (long line = s.begin; line < s.end && !s.stopped(); ++line) body(mine, line);
            },
            stepped);
    }
    for (strips::Own<Counts>& c : counts) merge(c.value);
    return done;
}

}  // namespace rvprep
