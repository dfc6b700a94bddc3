// Streamed runs of operations through their files (streaming.h).
//
// Plan:
//  1. Workers (rvprep::threads() of them, each with its own dataset handle
//     and a thread setting of one) take strips in line order. A worker
//     reads the strip's lines with the halo into a strip image, prepares it
//     as the whole input would be, runs the kernel into an output strip
//     image of the same lines, and hands the output over, together with
//     the record of the kernel's progress calls.
//  2. The calling thread takes the outputs in line order: the first one
//     gives the output file its description (the kernel may have set some
//     of it) and its progress record the opening of the display, with the
//     range of the whole image; each strip's lines (without the halo) go to
//     the file and its steps to the display, each step followed by the
//     stop question. After the last strip the display is closed as the
//     kernel closed it, and the file is put in place.
//  3. Strips in the work at once (read, in a kernel, waiting to be written)
//     fit a fixed amount of memory; the threads that leaves over run inside
//     each kernel (its own strip driver). So memory holds a few strips of
//     source and output whatever the size of the image: each worker's
//     source buffer, and one output buffer per worker besides the one being
//     written, all sized for the longest strip and kept for the whole run.
//     Workers run one strip ahead of the writes, so reading and computing
//     the next strip overlap writing the last.
#include "streaming.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "context.h"
#include "file_options.h"
#include "hooks.h"
#include "jobframe.h"
#include "registry.h"

namespace rvprep::host {

namespace {

using rvprep::store::StripReader;
using rvprep::store::StripWriter;

std::atomic<long> g_strip_lines{0};

// About this many bytes of source per strip: big enough that a strip costs
// little more than its lines, small enough that a strip per thread stays
// small beside the image.
constexpr size_t kStripBytes = size_t{4} << 20;
// Source and output strips in the work at once, at most (one strip when a
// strip alone is larger): memory stays near this whatever the image.
constexpr size_t kInFlightBytes = size_t{16} << 20;

long strip_lines_for(const StripReader& reader, rvx* header) {
    const long block = std::max(1L, reader.block_lines());
    long lines = g_strip_lines.load();
    if (lines <= 0) {
        const size_t line_bytes = static_cast<size_t>(std::max(1L, header->cells)) *
                                  static_cast<size_t>(rvCellTypeBytes(header->cellType)) *
                                  static_cast<size_t>(header->reachable);
        lines = static_cast<long>(std::max<size_t>(16, kStripBytes / line_bytes));
    }
    // Whole rows of the source's blocks, so that each block is read once;
    // and of the output's when the call names them.
    long out_block = 1;
    for (const std::string& o : rvprep::store::default_write_options().creation)
        if (o.rfind("BLOCKYSIZE=", 0) == 0 || o.rfind("blockysize=", 0) == 0)
            out_block = std::max(1L, std::atol(o.c_str() + 11));
    const long unit = block % out_block == 0 ? block : out_block % block == 0 ? out_block : block * out_block;
    return (lines + unit - 1) / unit * unit;
}

// A progress sink that keeps a kernel's calls for the calling thread: the
// opening calls before the first step, the count of steps, and whether the
// display was closed. Its stop is the run's.
class Recorder final : public rvprep::ProgressSink {
public:
    struct Call {
        enum Kind { start, main_name, sub_name, range, step } kind;
        std::string text;
        int low = 0, high = 0;
    };

    explicit Recorder(const std::atomic<bool>* stop) : stop_(stop) {}
    void reset() {
        opening.clear();
        steps = 0;
        ended = false;
    }
    void start() override { keep({Call::start, {}, 0, 0}); }
    void end() override { ended = true; }
    void main_name(const char* t) override { keep({Call::main_name, t ? t : "", 0, 0}); }
    void sub_name(const char* t) override { keep({Call::sub_name, t ? t : "", 0, 0}); }
    void range(int low, int high) override { keep({Call::range, {}, low, high}); }
    void step(int n) override { keep({Call::step, {}, n, 0}); }
    void step_it() override { ++steps; }
    bool stop_requested() override { return stop_->load(std::memory_order_relaxed); }

    std::vector<Call> opening;
    long steps = 0;
    bool ended = false;

private:
    void keep(Call c) {
        if (steps == 0) opening.push_back(std::move(c));
    }
    const std::atomic<bool>* stop_;
};

// Opens the display as the first strip's kernel opened it, with the range
// the whole image gives: a strip of `strip_lines` lines stood for `lines`.
void replay_opening(const std::vector<Recorder::Call>& calls, long strip_lines, long lines) {
    for (const Recorder::Call& c : calls) switch (c.kind) {
            case Recorder::Call::start: StartProgress(); break;
            case Recorder::Call::main_name: SetMainProgressName(c.text.c_str()); break;
            case Recorder::Call::sub_name: SetSubProgressName(c.text.c_str()); break;
            case Recorder::Call::range:
                SetRange(c.low, static_cast<int>(c.high + (lines - strip_lines)));
                break;
            case Recorder::Call::step: SetStep(c.low); break;
        }
}

// What a worker hands over for one strip.
struct Done {
    bool ready = false;
    int result = 0;
    Image out;
    size_t buffer = 0;  // the output buffer under `out` (Buffers)
    long at = 0;  // the strip's first line in `out`
    std::vector<Recorder::Call> opening;
    long steps = 0;
    bool ended = false;
    std::string error;  // a failed read
    bool out_of_memory = false;
};

// The output strips' memory: a fixed set of buffers, each sized for the
// longest strip, taken for a strip and given back once it is written, so
// that the memory of a run is counted in buffers and the first and last
// strips (shorter by a halo) need none of their own. A buffer used for a
// strip of another length than before is zeroed first: every strip starts
// as a new image of its length would, or as the previous one of the same
// length left it.
class Buffers {
public:
    Buffers(size_t count, size_t bytes) : slots_(count), bytes_(bytes) {
        for (size_t i = 0; i < count; ++i) free_.push_back(i);
    }
    // A free buffer's index, its memory made on first use; false when it
    // cannot be had. There is always one free when strips in the work are
    // at most the count (the plan in run_streamed).
    bool take(long lines, size_t bytes, size_t* index) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (free_.empty()) return false;
        const size_t i = free_.back();
        Slot& slot = slots_[i];
        if (!slot.p) slot.p.reset(new (std::nothrow) unsigned char[std::max<size_t>(1, bytes_)]);
        if (!slot.p) return false;
        free_.pop_back();
        if (slot.lines != lines) std::memset(slot.p.get(), 0, std::min(bytes, bytes_));
        slot.lines = lines;
        *index = i;
        return true;
    }
    unsigned char* at(size_t index) { return slots_[index].p.get(); }
    void give(size_t index) {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(index);
    }

private:
    struct Slot {
        std::unique_ptr<unsigned char[]> p;
        long lines = -1;
    };
    std::mutex mutex_;
    std::vector<Slot> slots_;
    std::vector<size_t> free_;
    size_t bytes_;
};

// Bytes of the cells of an image of this shape in memory (the store's
// planes one after another).
size_t image_bytes(long cellType, long lines, long cells, long bands) {
    const size_t per_cell = cellType == 2 ? 3 : static_cast<size_t>(rvCellTypeBytes(cellType));
    const size_t planes = cellType == 2 ? 1 : static_cast<size_t>(std::max(1L, bands));
    return static_cast<size_t>(std::max(0L, lines)) * static_cast<size_t>(std::max(0L, cells)) * per_cell * planes;
}

// A context that says nothing: the strips repeat what was said for the
// whole input.
struct Mute : Context {
    void status(const std::string&, const std::string&) override {}
};

Image new_image(long cellType, long lines, long cells, long bands, long bandsInfo) {
    rvx* raw = nullptr;
    if (rvCreateNewRvxFileForReadWrite(nullptr, &raw, cellType, lines, cells, bands, bandsInfo) != RVX_OK)
        return nullptr;
    return Image(raw, rvprep::store::Closer{true});
}

}  // namespace

Shape shape(const StreamedInput& in) {
    Shape s = shape(in.header.get());
    s.lines = in.reader->lines();
    return s;
}

Image strip_scratch(long cellType, long lines, long cells, long bands, long bandsInfo) {
    // Kept while the thread lives: a streamed run's workers end with it.
    thread_local std::unique_ptr<unsigned char[]> buffer;
    thread_local size_t capacity = 0;
    const size_t bytes = std::max<size_t>(1, image_bytes(cellType, lines, cells, bands));
    if (bytes > capacity) {
        buffer.reset();
        capacity = 0;
        buffer.reset(new (std::nothrow) unsigned char[bytes]);
        if (!buffer) return nullptr;
        capacity = bytes;
    }
    rvx* raw = nullptr;
    if (rvCreateRvxOverBuffer(&raw, cellType, lines, cells, bands, bandsInfo, buffer.get(), nullptr, nullptr) != RVX_OK)
        return nullptr;
    return Image(raw, rvprep::store::Closer{true});
}

void set_stream_strip_lines(long lines) { g_strip_lines.store(std::max(0L, lines)); }

bool colours_as_bytes(const Call& call, rvx* img) {
    const Shape s = shape(img);
    return !call.has("scale") && (s.bands_info == RVX_BANDS_LUT || s.cell_type == 0 || s.cell_type == 2);
}

bool choose_streaming(const Call& call, StreamedInput& in) {
    const Operation* op = registry().find(call.operation);
    return choose_streaming(call, in, op && op->reads_colour_bytes);
}

bool choose_streaming(const Call& call, StreamedInput& in, bool colour_bytes) {
    const std::string path = call.text("input");
    std::unique_ptr<StripReader> reader;
    // Quiet: a file that is not read in strips is read whole, and that
    // read reports what is wrong with it.
    if (StripReader::open(path, &reader) != RVX_OK) return false;
    rvprep::store::UniqueImage header;
    if (reader->make_image(0, &header) != RVX_OK) return false;
    // Settings and kinds the whole read would refuse are refused there.
    Mute mute;
    const std::optional<std::string> kind = call.optional_text("kind");
    if (!prepare_input(mute, call.operation, path, header.get(), kind)) return false;
    if (reader->lines() <= strip_lines_for(*reader, header.get())) return false;
    if (colour_bytes && !colours_as_bytes(call, header.get())) return false;
    in.call = call;
    in.reader = std::move(reader);
    in.header = Image(header.release(), rvprep::store::Closer{true});
    in.path = path;
    in.kind = kind;
    return true;
}

bool streams_to(const std::string& path, long cellType, long bands, long bandsInfo) {
    Image like = new_image(cellType, 0, 1, bands, bandsInfo);
    return like && StripWriter::takes_strips(path, like.get());
}

namespace {

// Where the output strips of a streamed run go, in line order, from the
// calling thread: a file written in strips, or a whole image.
class StripSink {
public:
    virtual ~StripSink() = default;
    // Starts an output of `lines` lines described by `like` (the first
    // strip's output).
    virtual long create(rvx* like, long lines) = 0;
    // The strip image's lines from `at` become the output's [first, last).
    virtual long write(long first, long last, rvx* strip, long at) = 0;
    virtual long finish() = 0;
};

class FileSink final : public StripSink {
public:
    explicit FileSink(const std::string& path) : path_(path) {}
    long create(rvx* like, long lines) override {
        // The call's write options, which the worker's image lacks.
        rvSetWriteOptionsOfRvx(like, &rvprep::store::default_write_options());
        return StripWriter::create(path_, like, lines, &writer_);
    }
    long write(long first, long last, rvx* strip, long at) override { return writer_->write(first, last, strip, at); }
    long finish() override { return writer_->finish(); }

private:
    std::string path_;
    std::unique_ptr<StripWriter> writer_;
};

// A new image of the whole output (beyond the memory budget its planes are
// a mapped scratch file): the first strip's description, every strip's
// lines. The pages of the lines written leave the process at once, so a
// mapped image holds no more resident memory than the strips at hand.
class ImageSink final : public StripSink {
public:
    long create(rvx* like, long lines) override {
        const Shape s = shape(like);
        rvx* raw = nullptr;
        const long r = rvCreateNewRvxFileForReadWrite(nullptr, &raw, s.cell_type, lines, s.cells, s.bands,
                                                      s.bands_info);
        if (r != RVX_OK) return r;
        image = Image(raw, rvprep::store::Closer{true});
        unsigned char *fr, *fg, *fb, *tr, *tg, *tb;
        long entries = 0;
        rvGetColorLut(like, &fr, &fg, &fb);
        rvGetColorLut(raw, &tr, &tg, &tb);
        rvComputeColorLutNums(s.cell_type, s.bands_info, &entries);
        if (entries > 0 && fr && tr) {
            std::memcpy(tr, fr, static_cast<size_t>(entries));
            std::memcpy(tg, fg, static_cast<size_t>(entries));
            std::memcpy(tb, fb, static_cast<size_t>(entries));
        }
        // The strip's description is the whole output's: its grid too.
        _rvCopyControlPoints(like, raw);
        rvprep::store::Georeference geo;
        if (rvGetGeoreferenceOfRvx(like, &geo) == RVX_OK) rvSetGeoreferenceOfRvx(raw, &geo);
        rvprep::store::FileLayout layout;
        if (rvGetFileLayoutOfRvx(like, &layout) == RVX_OK) rvSetFileLayoutOfRvx(raw, &layout);
        return RVX_OK;
    }
    long write(long first, long last, rvx* strip, long at) override {
        const Shape s = shape(strip);
        // Cell type 2 keeps its three components side by side in one plane.
        const size_t bytes = static_cast<size_t>(s.cells) *
                             static_cast<size_t>(s.cell_type == 2 ? 3 : rvCellTypeBytes(s.cell_type));
        const long planes = s.cell_type == 2 ? 1 : s.reachable;
        if (s.cells > 0)
            for (long b = 0; b < planes; ++b)
                for (long y = first; y < last; ++y)
                    std::memcpy(rvprep::store::row(image.get(), b, y), rvprep::store::row(strip, b, at + y - first),
                                bytes);
        rvprep::store::mark_changed(image.get());
        rvReleaseRvxLines(image.get(), first, last);
        return RVX_OK;
    }
    long finish() override { return RVX_OK; }

    Image image;
};

// The streamed run into `sink`; `output` names it in messages.
Streamed stream(Context& ctx, const std::string& operation, StreamedInput& in, StripSink& sink,
                const std::string& output, long cellType, long bands, long bandsInfo, const StripKernel& kernel,
                int* result, const rvprep::JobSpec* job) {
    *result = 0;
    // What went wrong is told as the host's whole run tells it, or as the
    // library's job frame does.
    const auto cannot = [&](bool creating) {
        if (!job) {
            ctx.status(operation, std::string(creating ? "cannot create " : "cannot write ") + output + ": " +
                                      rvGetLastErrorText());
        } else if (creating) {
            if (job->create_failure_text) rvprep::message_box(job->create_failure_text, MB_ICONERROR, 0);
        } else {
            rvDispErrorMessage(RVX_ERR_WRITE);
            rvprep::message_box(job->failure_text, MB_ICONERROR, 0);
        }
        return Streamed::failed;
    };
    StripReader& reader = *in.reader;
    const long lines = reader.lines(), cells = reader.cells(), halo = std::max(0L, kernel.halo);
    const long per_strip = strip_lines_for(reader, in.header.get());
    const long count = (lines + per_strip - 1) / per_strip;
    // Strips at a time: each worker reads and computes one while the
    // calling thread writes the one before, so that reading, computing and
    // writing overlap. A worker holds its source strip; output strips are
    // one per worker and the one being written. As many workers as the
    // threads allow within the memory for strips in flight (at least one);
    // the threads left over run inside each kernel.
    const long longest = std::min(lines, per_strip + 2 * halo);
    const size_t src_bytes = image_bytes(in.header->cellType, longest, cells, in.header->bands);
    const size_t out_bytes = image_bytes(cellType, longest, cells, bands);
    const long threads = std::max(1, rvprep::threads());
    long fit = 1;
    while (fit < threads && (fit + 1) * src_bytes + (fit + 2) * out_bytes <= kInFlightBytes) ++fit;
    const int workers = static_cast<int>(std::clamp<long>(std::min(threads, fit), 1, count));
    const int inner = static_cast<int>(std::max(1L, threads / workers));
    const long ahead = workers + 1;

    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Done> done(static_cast<size_t>(count));
    long written = 0;  // strips written (guarded by mutex)
    std::atomic<long> next{0};
    Buffers outputs(static_cast<size_t>(ahead), out_bytes);
    const rvprep::CallContext parent = rvprep::current_call_context();

    // Each worker's own reader, opened here so that a failure is told once.
    std::vector<std::unique_ptr<StripReader>> readers(static_cast<size_t>(workers));
    for (int w = 0; w < workers; ++w)
        if (reader.another(&readers[static_cast<size_t>(w)]) != RVX_OK) {
            ctx.status(operation, std::string("cannot open ") + in.path + ": " + rvGetLastErrorText());
            return Streamed::failed;
        }

    // A worker that runs out of memory fails its strip and every strip not
    // yet taken, so that the writer never waits for a strip nobody does.
    auto give_up = [&](long current) {
        auto fail = [&](long s) {
            std::lock_guard<std::mutex> lock(mutex);
            Done& d = done[static_cast<size_t>(s)];
            d.out.reset();
            d.result = 0;
            d.out_of_memory = true;
            d.ready = true;
        };
        if (current >= 0) fail(current);
        for (long s = next.fetch_add(1); s < count; s = next.fetch_add(1)) fail(s);
        changed.notify_all();
    };
    auto work = [&](int w) {
        long current = -1;  // the strip taken and not yet handed over
        try {
        Recorder recorder(&stop);
        rvprep::CallContext mine = parent;
        mine.progress = &recorder;
        rvprep::ScopedCallContext scope(mine);
        rvprep::ScopedThreads kernel_threads(inner);
        StripReader& r = *readers[static_cast<size_t>(w)];
        // The worker's source strip, sized for the longest.
        std::unique_ptr<unsigned char[]> source(new (std::nothrow) unsigned char[std::max<size_t>(1, src_bytes)]);
        Mute mute;
        // The call's file settings hold on this thread too (input nodata,
        // the output's write options).
        FileSettings settings;
        std::string unused;
        settings.install(in.call, unused);
        for (;;) {
            const long s = next.fetch_add(1);
            if (s >= count) return;
            current = s;
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return stop.load() || s < written + ahead; });
            }
            if (stop.load()) return;
            const long first = s * per_strip, last = std::min(lines, first + per_strip);
            const long top = std::max(0L, first - halo), bottom = std::min(lines, last + halo);
            Done d;
            Image src, out;
            if (source) {
                rvprep::store::UniqueImage made;
                if (r.make_image(bottom - top, source.get(), &made) == RVX_OK)
                    src = Image(made.release(), rvprep::store::Closer{true});
            }
            size_t buffer = 0;
            if (outputs.take(bottom - top, image_bytes(cellType, bottom - top, cells, bands), &buffer)) {
                rvx* raw = nullptr;
                if (rvCreateRvxOverBuffer(&raw, cellType, bottom - top, cells, bands, bandsInfo, outputs.at(buffer),
                                          nullptr, nullptr) == RVX_OK) {
                    out = Image(raw, rvprep::store::Closer{true});
                    d.buffer = buffer;
                } else {
                    outputs.give(buffer);
                }
            }
            if (!src || !out) {
                d.error = "not enough memory for a strip";
            } else if (r.read(top, bottom, src.get(), 0) != RVX_OK) {
                d.error = rvGetLastErrorText();
            } else {
                prepare_input(mute, operation, in.path, src.get(), in.kind);
                recorder.reset();
                d.result = kernel.run(src.get(), out.get());
                // As the whole run does after its kernel.
                _rvCopyControlPoints(src.get(), out.get());
                rvprep::copy_georeference(src.get(), out.get());
                d.opening = std::move(recorder.opening);
                d.steps = recorder.steps;
                d.ended = recorder.ended;
                d.at = first - top;
            }
            d.out = std::move(out);
            d.ready = true;
            {
                std::lock_guard<std::mutex> lock(mutex);
                done[static_cast<size_t>(s)] = std::move(d);
                current = -1;
            }
            changed.notify_all();
        }
        } catch (const std::bad_alloc&) {
            give_up(current);
        }
    };
    // Threads the system will not give leave the strips to the others; with
    // none at all the whole-image path runs instead (nothing is written yet).
    std::vector<std::thread> pool;
    try {
        for (int w = 0; w < workers; ++w) pool.emplace_back(work, w);
    } catch (const std::system_error&) {
    }
    if (pool.empty()) return Streamed::whole;
    auto end_workers = [&] {
        stop.store(true);
        changed.notify_all();
        for (std::thread& t : pool) t.join();
        pool.clear();
    };

    bool created = false;
    Streamed outcome = Streamed::done;
    bool ended = false;
    for (long s = 0; s < count; ++s) {
        Done d;
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return done[static_cast<size_t>(s)].ready; });
            d = std::move(done[static_cast<size_t>(s)]);
        }
        if (d.out_of_memory) d.error = "not enough memory for a strip";
        if (!d.error.empty()) {
            ctx.status(operation, "cannot read " + in.path + ": " + d.error);
            outcome = Streamed::failed;
            break;
        }
        const long first = s * per_strip, last = std::min(lines, first + per_strip);
        if (s == 0) {
            // A kernel that refuses its input refuses it from the first
            // strip: the whole run then gives its own messages.
            if (!d.result && !rvprep::stop_requested() && !stop.load()) {
                outcome = Streamed::whole;
                break;
            }
            replay_opening(d.opening, d.out->lines, lines);
        }
        if (d.result && !created) {
            if (sink.create(d.out.get(), lines) != RVX_OK) {
                outcome = cannot(true);
                break;
            }
            created = true;
        }
        if (d.result && sink.write(first, last, d.out.get(), d.at) != RVX_OK) {
            outcome = cannot(false);
            break;
        }
        bool stopped = !d.result;
        for (long k = 0; k < d.steps && !stopped; ++k) {
            StepIt();
            stopped = IsStopProgress() != 0;
        }
        ended = d.ended;
        d.out.reset();
        outputs.give(d.buffer);
        if (stopped) {
            if (job) rvprep::message_box(job->failure_text, MB_ICONERROR, 0);
            outcome = Streamed::failed;
            break;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            written = s + 1;
        }
        changed.notify_all();
    }
    end_workers();
    if (outcome != Streamed::done) return outcome;
    if (ended) EndProgress();
    if (sink.finish() != RVX_OK) return cannot(false);
    if (job) rvprep::message_box(job->success_text, MB_ICONINFORMATION, 0);
    *result = 1;
    return Streamed::done;
}

}  // namespace

Streamed run_streamed(Context& ctx, const std::string& operation, StreamedInput& in, const std::string& output,
                      long cellType, long bands, long bandsInfo, const StripKernel& kernel, int* result,
                      const rvprep::JobSpec* job) {
    FileSink sink(output);
    return stream(ctx, operation, in, sink, output, cellType, bands, bandsInfo, kernel, result, job);
}

Image stream_to_image(Context& ctx, const std::string& operation, StreamedInput& in, long cellType, long bands,
                      long bandsInfo, const StripKernel& kernel, Streamed* outcome) {
    ImageSink sink;
    int result = 0;
    *outcome = stream(ctx, operation, in, sink, "the image in memory", cellType, bands, bandsInfo, kernel, &result,
                      nullptr);
    return *outcome == Streamed::done && result ? std::move(sink.image) : nullptr;
}

namespace {

// Messages a strip read on another thread would show (a damaged block's
// warning), kept to be shown on the calling thread when the strip's turn
// comes: a strip read ahead and never used says nothing.
class DeferredBoxes final : public rvprep::MessageBoxHook {
public:
    int show(const char* text, unsigned type, unsigned help_id) override {
        kept_.push_back({text ? text : "", type, help_id});
        return IDOK;
    }
    void replay() {
        for (const Box& b : kept_) rvprep::message_box(b.text.c_str(), b.type, b.help_id);
        kept_.clear();
    }

private:
    struct Box {
        std::string text;
        unsigned type, help_id;
    };
    std::vector<Box> kept_;
};

// One strip read into a buffer of the longest strip.
struct StripRead {
    std::unique_ptr<unsigned char[]> buffer;
    Image image;
    long top = 0, bottom = 0;
    long code = RVX_OK;
    std::string error;
    DeferredBoxes boxes;

    void read(StripReader& reader, long from, long to) {
        top = from;
        bottom = to;
        image.reset();
        error.clear();
        rvprep::store::UniqueImage made;
        code = reader.make_image(to - from, buffer.get(), &made);
        if (code == RVX_OK) {
            image = Image(made.release(), rvprep::store::Closer{true});
            code = reader.read(from, to, image.get(), 0);
        }
        if (code != RVX_OK) error = rvGetLastErrorText();
    }
};

}  // namespace

int for_each_input_strip(Context& ctx, const std::string& operation, StreamedInput& in, long first, long last,
                         const std::function<int(rvx* strip, long first, long last)>& body) {
    StripReader& reader = *in.reader;
    const long per_strip = strip_lines_for(reader, in.header.get());
    // Strips keep to the file's blocks: they start at multiples of the
    // strip length, the first and last cut to [first, last). The next
    // strip is read on a thread of its own while `body` takes the last, into
    // the second of two buffers; a thread the system refuses leaves the
    // reads to the calling thread.
    const long start = first / per_strip * per_strip;
    if (start >= last) return 1;
    const size_t bytes =
        std::max<size_t>(1, image_bytes(in.header->cellType, std::min(per_strip, last - start), reader.cells(),
                                        in.header->bands));
    StripRead reads[2];
    for (StripRead& r : reads) {
        r.buffer.reset(new (std::nothrow) unsigned char[bytes]);
        if (!r.buffer) {
            ctx.status(operation, "cannot read " + in.path + ": not enough memory for a strip");
            return 0;
        }
    }
    const rvprep::CallContext parent = rvprep::current_call_context();
    auto read_ahead = [&](StripRead& r, long top, long bottom) {
        rvprep::CallContext mine = parent;
        mine.message_box = &r.boxes;
        const rvprep::ScopedCallContext scope(mine);
        r.read(reader, top, bottom);
    };
    Mute mute;
    reads[0].read(reader, std::max(start, first), std::min(last, start + per_strip));
    for (long a = start, k = 0; a < last; a += per_strip, k ^= 1) {
        StripRead& now = reads[k];
        StripRead& next = reads[k ^ 1];
        const long next_a = a + per_strip;
        std::thread ahead;
        bool read_next = false;
        if (now.code == RVX_OK && next_a < last) {
            try {
                ahead = std::thread(read_ahead, std::ref(next), next_a, std::min(last, next_a + per_strip));
            } catch (const std::system_error&) {
                read_next = true;
            }
        }
        const auto join = [&] {
            if (ahead.joinable()) ahead.join();
        };
        now.boxes.replay();
        if (now.code != RVX_OK) {
            join();
            ctx.status(operation, std::string("cannot read ") + in.path + ": " + now.error);
            return 0;
        }
        prepare_input(mute, operation, in.path, now.image.get(), in.kind);
        const int ok = body(now.image.get(), now.top, now.bottom);
        join();
        if (!ok) return 0;
        if (read_next) next.read(reader, next_a, std::min(last, next_a + per_strip));
    }
    return 1;
}

namespace {

// The display of a statistic run strip by strip, as one run over the whole
// rectangle opens it: the first strip's opening goes on with the range of
// all the rows, every step goes on, and the close only after the last
// strip. The stop is the enclosing display's.
class OneDisplay final : public rvprep::ProgressSink {
public:
    OneDisplay(rvprep::ProgressSink& parent, long rows) : parent_(parent), rows_(rows) {}
    void strip(long rows, bool first) {
        strip_rows_ = rows;
        opening_ = first;
    }
    void start() override {
        if (opening_) parent_.start();
    }
    void main_name(const char* t) override {
        if (opening_) parent_.main_name(t);
    }
    void sub_name(const char* t) override {
        if (opening_) parent_.sub_name(t);
    }
    void range(int low, int high) override {
        if (opening_) parent_.range(low, static_cast<int>(high + (rows_ - strip_rows_)));
    }
    void step(int n) override {
        if (opening_) parent_.step(n);
    }
    void step_it() override {
        opening_ = false;
        parent_.step_it();
    }
    void end() override { ended_ = true; }
    bool stop_requested() override { return parent_.stop_requested(); }
    void finish() {
        if (ended_) parent_.end();
    }

private:
    rvprep::ProgressSink& parent_;
    long rows_, strip_rows_ = 0;
    bool opening_ = false, ended_ = false;
};

}  // namespace

int statistic_in_strips(Context& ctx, const std::string& operation, StreamedInput& in, const CLRect& rect,
                        const std::function<int(rvx* strip, CLRect& strip_rect)>& kernel) {
    OneDisplay display(rvprep::progress_sink(), rect.bottom - rect.top);
    rvprep::CallContext mine;
    mine.progress = &display;
    const rvprep::ScopedCallContext scope(mine);
    bool first = true;
    const int done = for_each_input_strip(ctx, operation, in, rect.top, rect.bottom,
                                          [&](rvx* strip, long top, long bottom) {
                                              display.strip(bottom - top, first);
                                              first = false;
                                              CLRect r;
                                              r.SetRect(rect.left, 0, rect.right, bottom - top);
                                              return kernel(strip, r);
                                          });
    if (done) display.finish();
    return done;
}

int32_t area_field(const CLRect& r, long less) {
    const uint64_t h = uint64_t(r.bottom) - uint64_t(r.top) - uint64_t(less),
                   w = uint64_t(r.right) - uint64_t(r.left) - uint64_t(less);
    return static_cast<int32_t>(static_cast<uint32_t>(h * w));
}

}  // namespace rvprep::host
