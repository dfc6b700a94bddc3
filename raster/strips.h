// The strip driver: the line loop of the kernels whose output lines depend
// only on their source (never on output lines written before them), so that
// their lines may be done in strips, in any order and side by side.
//
// A kernel declares that dependence by calling for_each_strip instead of
// for_each_line. The driver splits the lines into strips, gives each worker
// its own scratch (made once per worker by `make`), steps the progress
// display once per line in line order from the calling thread, and asks
// for a stop after each line. With one worker (the library's default) it
// is exactly for_each_line: one StepIt per line, in order, and a stop ends
// the loop at once with the lines before it done.
#pragma once

#include <functional>
#include <vector>

#include "raster.h"

namespace rvprep {

namespace strips {

// Lines per strip (at least 1).
long lines_per_strip();
// Sets the lines per strip; 0 restores the default. For tests.
void set_lines_per_strip(long lines);

// Workers for the strip driver: 1 unless a host asked for more.
int workers();

// Lines `first` .. `last` - 1 in strips of `strip_lines` on `workers`
// threads, each taking the next strip not yet taken and calling
// line_body(worker, line) for its lines in order; the calling thread steps
// the display once per line in line order and asks for a stop after each
// step. A stop is seen by every worker before its next line. 1 when every
// line was done, 0 after a stop.
int run_parallel(long first, long last, long strip_lines, int workers,
                 const std::function<void(int worker, long line)>& line_body);

}  // namespace strips

// Calls body(scratch, line) for each line from `first` up to `last` - 1,
// scratch being the worker's own `make()`; the display must be open.
// Returns 1 when every line was done, 0 after a stop (EndProgress is left
// to the caller).
template <class Make, class Body>
int for_each_strip(long first, long last, Make&& make, Body&& body) {
    const long per_strip = strips::lines_per_strip();
    const int workers = strips::workers();
    if (workers > 1 && last - first > per_strip) {
        using Scratch = decltype(make());
        std::vector<Scratch> scratch;
        scratch.reserve(static_cast<size_t>(workers));
        for (int w = 0; w < workers; ++w) scratch.push_back(make());
        return strips::run_parallel(first, last, per_strip, workers,
                                    [&](int worker, long line) { body(scratch[static_cast<size_t>(worker)], line); });
    }
    auto scratch = make();
    for (long strip = first; strip < last; strip += per_strip) {
        const long end = last - strip > per_strip ? strip + per_strip : last;
        for (long line = strip; line < end; ++line) {
            body(scratch, line);
            StepIt();
            if (IsStopProgress()) return 0;
        }
    }
    return 1;
}

// The same without scratch: body(line).
template <class Body>
int for_each_strip(long first, long last, Body&& body) {
    struct None {};
    return for_each_strip(first, last, [] { return None{}; }, [&](None&, long line) { body(line); });
}

}  // namespace rvprep
