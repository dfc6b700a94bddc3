// What one kernel call leaves, for comparing runs of the same call under
// other settings (vector widths, threads, strip lengths): its result, every
// cell of its output with its colour table, its records, and the progress
// calls it made.
#pragma once

#include <string>
#include <vector>

#include "histogram.h"
#include "jobframe.h"
#include "raster/strips.h"
#include "rvxbase.h"
#include "test_doubles.h"
#include "test_support.h"

namespace rvprep::testing {

struct Outcome {
    int result = -1;
    std::vector<double> values;
    std::vector<std::string> progress;
    bool operator==(const Outcome& o) const {
        return result == o.result && values == o.values && progress == o.progress;
    }
};

// Every cell of every band (the three of packed colour), then the table.
inline void add_image(Outcome& o, rvx* img) {
    long bands = 0, type = 0;
    rvGetBands(img, &bands);
    rvGetCellType(img, &type);
    if (type == 2) bands = 3;
    for (long b = 0; b < bands; ++b) {
        const std::vector<double> band = cells_of(img, b);
        o.values.insert(o.values.end(), band.begin(), band.end());
    }
    unsigned char *r = nullptr, *g = nullptr, *bl = nullptr;
    rvGetColorLut(img, &r, &g, &bl);
    if (r && g && bl)
        for (int i = 0; i < 256; ++i) o.values.insert(o.values.end(), {double(r[i]), double(g[i]), double(bl[i])});
}

// Each record's bounds, area, background, peak, whether it has bins, and
// its counts.
inline void add_records(Outcome& o, const tagCLR_HISTOGRAM* h, int n) {
    for (int k = 0; k < n; ++k) {
        o.values.insert(o.values.end(), {double(h[k].lowBin), double(h[k].highBin), double(h[k].area),
                                         double(h[k].backCells), double(h[k].peakCount), double(h[k].counts != nullptr)});
        if (h[k].counts) o.values.insert(o.values.end(), h[k].counts, h[k].counts + h[k].bins);
    }
}

// Runs a case's call (c.run()) with a recording display that asks for a
// stop after `stop_after` steps when that is not negative; the progress
// calls are kept in order, without the start time the display is given.
template <class Case>
Outcome run_counted(const Case& c, long stop_after = -1) {
    RecordingProgress progress(stop_after);
    ScopedHooks hooks(&progress);
    Outcome o = c.run();
    for (const std::string& call : progress.calls)
        if (call.rfind("SetSubProgressName", 0) != 0) o.progress.push_back(call);
    return o;
}

// Threads and strip lengths for one scope.
struct ScopedStrips {
    ScopedStrips(int threads, long lines) {
        rvprep::set_threads(threads);
        rvprep::strips::set_lines_per_strip(lines);
    }
    ~ScopedStrips() {
        rvprep::set_threads(1);
        rvprep::strips::set_lines_per_strip(0);
    }
    ScopedStrips(const ScopedStrips&) = delete;
    ScopedStrips& operator=(const ScopedStrips&) = delete;
};

}  // namespace rvprep::testing
