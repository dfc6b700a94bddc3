// Operations run through their files strip by strip: the source is read a
// strip of lines at a time (with the lines around it that the kernel
// reads), the library's own kernel makes the output strip from it, and the
// strip goes to the output file, on the host's threads, so that memory
// holds a few strips instead of two whole images.
//
// Conventions:
//  - An operation streams when its output lines depend only on source lines
//    within `halo` lines of them (gray, smoothing, segmentation, masks, a
//    copy). Each strip image holds the strip's lines and up to `halo` lines
//    above and below; the kernel works on the whole strip image, which it
//    sees as an image whose border lines are the halo (or the source's own
//    border), and only the strip's lines of its output are written.
//  - The result is the whole-image run's, byte for byte: the output's
//    cells, colour table, description and messages, and the progress calls
//    (the first strip's opening of the display with the whole image's
//    range, then one step per line in line order, the display closed after
//    the last). A stop is honoured after each step, as the kernel would.
//  - choose_streaming() is the one place where the path is chosen: a file
//    that is read in strips (any GDAL raster; not `.rvx`), more lines than
//    one strip, and an output written in strips (a GeoTIFF; see
//    StripWriter::takes_strips). Otherwise the whole image is read.
//  - Threads: rvprep::threads() strips at a time, each kernel on one
//    thread, each thread reading through its own dataset handle. The
//    writes, the progress and the stop are the calling thread's.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "gdal_strips.h"
#include "images.h"
#include "jobframe.h"
#include "registry.h"

namespace rvprep::host {

class Context;

// How a streamed operation makes its output from a source shaped like the
// planned one: the output's lines from the source's same lines, reading up
// to `halo` lines beyond them.
struct StripKernel {
    long halo = 0;
    std::function<int(rvx* src, rvx* out)> run;  // empty: the operation does not stream
};

// An input read in strips: its reader and an image of no lines described
// as open_input gives the whole file (kind, input settings).
struct StreamedInput {
    std::unique_ptr<rvprep::store::StripReader> reader;
    Image header;
    std::string path;
    std::optional<std::string> kind;
    Call call;  // its file settings hold on every thread of the run
};

// The input's shape (its header has no lines; the file has).
Shape shape(const StreamedInput& in);

// Opens the call's "input" for streaming when it is read in strips and is
// longer than one strip; false (nothing said) otherwise, and the caller
// takes the whole-image path, which reports any fault of the input. An
// operation that reads colours as bytes (`colour_bytes`, by default its
// entry's reads_colour_bytes) streams only where colours_as_bytes holds.
bool choose_streaming(const Call& call, StreamedInput& in);
bool choose_streaming(const Call& call, StreamedInput& in, bool colour_bytes);

// Whether the call reads the image's colours as they are: no --scale, and
// bytes or a colour table (other values are checked or scaled over the
// whole image first, scale.h).
bool colours_as_bytes(const Call& call, rvx* img);

// Whether an output of this shape at `path` is written in strips.
bool streams_to(const std::string& path, long cellType, long bands, long bandsInfo);

// Lines per strip of streamed runs: at least `lines` (0 restores the
// default, about 4 MiB of source), rounded up to the source's blocks. For
// tests and benchmarks.
void set_stream_strip_lines(long lines);

// An image for a strip kernel's own intermediate result, its cells in a
// buffer the calling thread keeps for its next strips (a worker's strips are
// of one length, but for the first and last), so that a strip costs no new
// memory. The cells are not cleared. Null when memory is short.
Image strip_scratch(long cellType, long lines, long cells, long bands, long bandsInfo);

// The outcome of a streamed run.
enum class Streamed {
    done,      // the output was written
    failed,    // stopped or failed after the output was begun (status said)
    whole,     // the first strip's kernel failed: run the whole image instead
};

// Runs `kernel` from the streamed input into a new file `output` of the
// given shape, as run_kernel_job does with the whole image; `result` gets
// the kernel's result (0 when stopped, or when the output cannot be created
// or written, which the status line says). With `job`, as the library's
// job frame runs that job instead: its messages, no status lines.
Streamed run_streamed(Context& ctx, const std::string& operation, StreamedInput& in, const std::string& output,
                      long cellType, long bands, long bandsInfo, const StripKernel& kernel, int* result,
                      const rvprep::JobSpec* job = nullptr);

// The same into a new image of the input's size and the given shape, as
// kernel_image makes it from the whole input: the kernel's cells, colour
// table and description, the source's control points and georeference.
// Beyond the memory budget the image is a mapped scratch file, and the
// lines of each strip written leave the process's memory at once. Null
// unless `outcome` is done.
Image stream_to_image(Context& ctx, const std::string& operation, StreamedInput& in, long cellType, long bands,
                      long bandsInfo, const StripKernel& kernel, Streamed* outcome);

// Calls body(strip, first, last) for the input's strips [first, last) in
// line order on the calling thread, each strip image prepared as
// open_input prepares the whole image (statistics, which read every line
// once and keep their counters). 1 when every strip was read and `body`
// returned 1; 0 otherwise (the status line says why a read failed).
int for_each_input_strip(Context& ctx, const std::string& operation, StreamedInput& in, long first, long last,
                         const std::function<int(rvx* strip, long first, long last)>& body);

// Runs a statistic of the library strip by strip over the rows of `rect`
// (in the input's cells; only the strips it covers are read): `kernel`
// counts a strip image over `strip_rect`, the rectangle's part in the
// strip, adding to its counters. The display shows one run: the first
// strip's opening with the range of all the rows, a step per row, closed
// after the last strip. 1 when every strip was counted.
int statistic_in_strips(Context& ctx, const std::string& operation, StreamedInput& in, const CLRect& rect,
                        const std::function<int(rvx* strip, CLRect& strip_rect)>& kernel);

// The area a statistic records for a rectangle: (height - less) x (width -
// less) in 32 bits, wrapping as the record's field does.
int32_t area_field(const CLRect& rect, long less);

}  // namespace rvprep::host
