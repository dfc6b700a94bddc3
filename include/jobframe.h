// The pieces shared by every kernel and file-level job: the working
// rectangle, the line loop with progress and stop, the border copy, the
// control-point copy and the job frame. Hosts may use them to write file-level
// jobs of their own that behave like the library's.
#pragma once

#include <functional>

#include "raster.h"

// Copies the source's ground control points to the destination. 1 when all
// were copied, 0 after a store error (shown with rvDispErrorMessage).
RVPREP_API int _rvCopyControlPoints(rvx* src, rvx* dst);

namespace rvprep {

// Threads for the kernels whose output cells depend only on source cells:
// gray conversion, smoothing into another image, segmentation, colour
// cleaning, the quantizer's path digits and mapping, the statistics, the
// census and the colour statistic. 1, the default, keeps every call on
// the calling thread with one StepIt per line in order. With more, the
// lines go in strips to that many threads: every output byte and every
// figure of a statistic stays the same (each thread counts on its own,
// the counts are added after the walk), the calling thread still steps
// the display once per line in order (in bursts of a strip), and a stop is
// honoured before each thread's next line. A value below 1 means 1. For
// the whole process; ScopedThreads sets it for one thread's calls.
RVPREP_API void set_threads(int threads);
// The threads the calls made on this thread use.
RVPREP_API int threads();

// Threads for the calls made on this thread while the scope lives, in place
// of the process-wide setting (a value below 1 means 1): for a host that
// already runs calls side by side on threads of its own, each with one.
class RVPREP_API ScopedThreads {
public:
    explicit ScopedThreads(int threads);
    ~ScopedThreads();
    ScopedThreads(const ScopedThreads&) = delete;
    ScopedThreads& operator=(const ScopedThreads&) = delete;

private:
    int previous_;
};

// How an output relates to its source, for copy_georeference.
struct GeorefCopy {
    // The output's colour table is a new palette (quantization): its indices
    // no longer name the source's classes.
    bool new_colour_table = false;
};

// Copies the source's georeference to an output made from it (next to the
// control points): the coordinate system, the metadata items and the
// source file's layout always; the geotransform when the output has the
// source's grid; per band the nodata value, description and colour
// interpretation when the output's bands hold the same kind of values
// (same band count, cell type and kind); the colour table's file entries
// and attribute table when both are colour-table images of the same
// classes. Band entries that do not come across keep what the output has
// (a job may give its output a nodata value of its own).
RVPREP_API void copy_georeference(rvx* src, rvx* dst, const GeorefCopy& how = {});

// The kernel's own copy of the caller's rectangle, or the whole image.
inline CLRect working_rect(rvx* img, const CLRect* rect) {
    CLRect r;
    if (rect) r.SetRect(rect->left, rect->top, rect->right, rect->bottom);
    else _rvGetImgRange(img, &r);
    return r;
}

// The lines a whole-image kernel walks: none when a line holds no cell, so
// that an image of 2^31 empty lines is done at once.
inline long lines_to_walk(long lines, long cells) { return cells > 0 ? lines : 0; }

// Calls body(line) for each line from `first` up to `last` - 1, stepping the
// progress display after each and stopping with 0 at once when a stop is
// asked for. The display must be open. Returns 1 when every line was done;
// EndProgress is left to the caller.
template <class Body>
int for_each_line(long first, long last, Body&& body) {
    for (long line = first; line < last; ++line) {
        body(line);
        StepIt();
        if (IsStopProgress()) return 0;
    }
    return 1;
}

// for_each_line for a host's own loop whose output lines depend only on
// its source: the lines go in strips to the threads of the setting
// (set_threads, ScopedThreads), the calling thread steps the display once
// per line in order and a stop is seen before each thread's next line.
// body(line) is called on any of the threads.
RVPREP_API int for_each_line_in_strips(long first, long last, const std::function<void(long line)>& body);
// The same with no display and no stop: work between kernels, such as
// copying the rows of an image.
RVPREP_API void for_each_line_in_strips_quietly(long first, long last, const std::function<void(long line)>& body);

// Visits the border cells of a rectangle: its first row, its last row (once
// when they are the same), then for the rows between them the first column
// and the last column (once when they are the same). A rectangle with no row
// or no column has no border.
template <class Fn>
void for_each_border_cell(const CLRect& r, Fn&& fn) {
    if (r.Width() <= 0 || r.Height() <= 0) return;
    for (long col = r.left; col < r.right; ++col) fn(r.top, col);
    if (r.bottom - 1 != r.top)
        for (long col = r.left; col < r.right; ++col) fn(r.bottom - 1, col);
    for (long line = r.top + 1; line < r.bottom - 1; ++line) {
        fn(line, r.left);
        if (r.right - 1 != r.left) fn(line, r.right - 1);
    }
}

// Copies the border cells of a rectangle, in the order above, cell by cell
// through the store.
RVPREP_API void copy_rect_border(rvx* src, long src_band, rvx* dst, long dst_band, const CLRect& rect);

// What a file-level job supplies to the frame.
struct JobSpec {
    long out_bands = 1;
    long out_bands_info = 0;
    long out_cell_type = 0;
    long lines = -1;            // output shape; the source's when negative
    long cells = -1;
    const char* failure_text = "";
    CString success_text;
    // Shown (error icon) when the output cannot be created; null for silence.
    const char* create_failure_text = nullptr;
    // A failed output is disposed of with CloseScratchRvx instead of being
    // closed and deleted.
    bool scratch_on_failure = false;
    // How the output's georeference follows the source's.
    GeorefCopy georef;
};

// Creates the output, runs the kernel, copies the control points and the
// georeference, closes the output and tells the user the outcome. Returns the kernel's result, or 0
// when the output could not be created or written.
RVPREP_API int run_job(rvx* src, const char* path, const JobSpec& job, const std::function<int(rvx* out)>& kernel);

}  // namespace rvprep
