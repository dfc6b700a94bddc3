// Kernel throughput on 1 and 15 threads (rvprep::set_threads), 16384 x
// 16384: wall time per call, as Mcells/s. Beside each kernel the bytes it
// reads and writes per cell ("bytes/cell"), and a plain copy on 1 and 15
// threads in the same run (BM_Stream_Copy, "GB/s" read + written), so that
// the memory-bandwidth bound of each kernel at 15 threads is bytes/cell x
// cells / GB/s. The outputs are the same bytes on any number of threads
// (tests/test_threads.cpp); this measures only the speed.
//
// After the runs a table gives for each kernel the medians on 1 and 15
// threads, their ratio with the range of the ratios of the repetitions
// (paired by repetition), and the ratio the memory allows: the 1-thread
// time over the time of moving the kernel's bytes at the 15-thread copy
// rate. A kernel whose ratio comes near that figure (within 15 %, marked *)
// is at its bound; more threads cannot take it further. The last column is
// the processor time of all threads on many threads over that on one: near
// 1, the threads add no work and a ratio below the thread count comes from
// cores that other processes hold (the load average is printed above).
//
// Run with --benchmark_enable_random_interleaving=true
// --benchmark_repetitions=5 and compare medians within the run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common.h"
#include "quantize/colour_tree.h"
#include "raster/colour_rows.h"

namespace {

constexpr long kBig = 16384;

class Silent : public rvprep::ProgressSink {};

rvx* empty(long bands, long bandsInfo) {
    rvx* img = nullptr;
    rvCreateNewRvxFileForReadWrite(nullptr, &img, 0, kBig, kBig, bands, bandsInfo);
    return img;
}

struct Inputs {
    Silent silent;
    rvx* photo = nullptr;  // three 8-bit bands
    rvx* map = nullptr;
    rvx* band = nullptr;   // one 8-bit band
    rvx* lut = nullptr;    // 8-bit colour-table indices of few colours
    rvx* binary = nullptr;
    rvx* gray = nullptr;   // one 8-bit band out
    rvx* rgb_out = nullptr;
    rvx* lut_out = nullptr;
    CTypedPtrList<CPtrList, CSegLayInfo*> layers;
    Inputs() {
        rvprep::set_progress_sink(&silent);
        {
            const bench::Rgb p = bench::photo_like(kBig, kBig);
            photo = bench::to_store(p);
            band = bench::band_image(kBig, kBig, RVX_BANDS_MULTI, [&](long y, long x) {
                return p.bytes[static_cast<size_t>((y * kBig + x) * 3)];
            });
        }
        map = bench::to_store(bench::map_like(kBig, kBig));
        lut = bench::band_image(kBig, kBig, RVX_BANDS_LUT,
                                [](long y, long x) { return ((y / 37) * 7 + (x / 53) * 3 + (x * y) % 11 / 10) % 6; });
        binary = bench::binary_map(kBig, kBig);
        gray = empty(1, RVX_BANDS_MULTI);
        rgb_out = empty(3, RVX_BANDS_RGB);
        lut_out = empty(1, RVX_BANDS_LUT);
        auto* layer = new CSegLayInfo;
        layer->m_nParentNo = 0;
        layer->m_SegOperLst.AddTail(new CSegOper(CLR_HSV, 0, 0, 200.0, 260.0));
        layers.AddTail(layer);
    }
};

Inputs& inputs() {
    static Inputs in;
    return in;
}

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

template <class Run>
void on_threads(benchmark::State& state, double bytes_per_cell, Run&& run,
                double cells = static_cast<double>(kBig) * kBig) {
    rvprep::set_threads(static_cast<int>(state.range(0)));
    run();  // untimed: tables built, output pages in place
    const double cpu_before = process_cpu_seconds();
    for (auto _ : state) benchmark::DoNotOptimize(run());
    const double cpu = process_cpu_seconds() - cpu_before;
    rvprep::set_threads(1);
    state.counters["cells"] = cells;
    state.counters["Mcells/s"] = benchmark::Counter(cells / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes/cell"] = bytes_per_cell;
    // The processor time of all threads per call: beside the wall time on
    // one thread it tells work added by the threads (waiting, merging,
    // memory stalls) from cores taken by other processes.
    state.counters["cpu ms"] = 1e3 * cpu / static_cast<double>(state.iterations());
}

// A copy of 1 GiB on N threads, each its own contiguous part: what the
// memory gives to a kernel that reads and writes in long runs.
constexpr size_t kCopyBytes = size_t{1} << 29;  // each way

void BM_Stream_Copy(benchmark::State& state) {
    constexpr size_t kBytes = kCopyBytes;
    static std::vector<unsigned char> from(kBytes, 1), to(kBytes, 0);
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::vector<std::thread> pool;
        for (int t = 0; t < n; ++t)
            pool.emplace_back([&, t] {
                const size_t a = kBytes * t / n, b = kBytes * (t + 1) / n;
                std::memcpy(to.data() + a, from.data() + a, b - a);
            });
        for (std::thread& t : pool) t.join();
        benchmark::DoNotOptimize(to.data());
    }
    state.counters["GB/s"] = benchmark::Counter(2.0 * kBytes / 1e9, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Threads_Gray(benchmark::State& state) {
    Inputs& in = inputs();
    long bands[3] = {0, 1, 2};
    on_threads(state, 4, [&] { return _rvRGB2Gray(in.photo, bands, in.gray, 0); });
}

// Gray over 256 lines of 16384 cells, the size of one strip of a streamed
// run, where the threads' start is paid per call.
void BM_Threads_Gray_256_lines(benchmark::State& state) {
    Inputs& in = inputs();
    static rvx* strip = [&] {
        rvx* img = nullptr;
        rvCreateNewRvxFileForReadWrite(nullptr, &img, 0, 256, kBig, 3, RVX_BANDS_RGB);
        for (long b = 0; b < 3; ++b)
            for (long y = 0; y < 256; ++y)
                for (long x = 0; x < kBig; ++x) rvSetCell(img, 0, b, y, x, rvGetCell(in.photo, 0, b, y, x));
        return img;
    }();
    static rvx* out = [] {
        rvx* img = nullptr;
        rvCreateNewRvxFileForReadWrite(nullptr, &img, 0, 256, kBig, 1, RVX_BANDS_MULTI);
        return img;
    }();
    long bands[3] = {0, 1, 2};
    on_threads(state, 4, [&] { return _rvRGB2Gray(strip, bands, out, 0); }, 256.0 * kBig);
}

void BM_Threads_Smooth8(benchmark::State& state) {
    Inputs& in = inputs();
    on_threads(state, 2, [&] { return _rvAvg8Adjacent(in.band, 0, in.gray, 0); });
}

void BM_Threads_Segment_photo(benchmark::State& state) {
    Inputs& in = inputs();
    long bands[3] = {0, 1, 2};
    on_threads(state, 6,
               [&] { return _rvHistoBasedClrSeg(in.photo, in.rgb_out, &in.layers, 0, bands, 0, nullptr, 2); });
}

void BM_Threads_Segment_map(benchmark::State& state) {
    Inputs& in = inputs();
    long bands[3] = {0, 1, 2};
    on_threads(state, 6,
               [&] { return _rvHistoBasedClrSeg(in.map, in.rgb_out, &in.layers, 0, bands, 0, nullptr, 2); });
}

// A histogram of one byte band in bins of one value.
int band_histogram(rvx* img) {
    tagCLR_HISTOGRAM h = {};
    double range[2] = {0, 255}, width = 1;
    _rvResetClrHisto(&h, CLR_RGB, range, &width, nullptr, nullptr, 1);
    const int r = _rvStatGrayHistoInRect(img, 0, 0, &h, nullptr);
    _rvFreeClrHisto(&h, 1);
    return r;
}

void BM_Threads_BandHistogram(benchmark::State& state) {
    Inputs& in = inputs();
    on_threads(state, 1, [&] { return band_histogram(in.band); });
}

// A band of two values (0 and 255): each thread's counts of both are
// written every few cells.
void BM_Threads_BandHistogram_binary(benchmark::State& state) {
    Inputs& in = inputs();
    on_threads(state, 1, [&] { return band_histogram(in.binary); });
}

void BM_Threads_ArrayHistogram(benchmark::State& state) {
    Inputs& in = inputs();
    on_threads(state, 1, [&] {
        uint32_t counters[256];
        return _rvStatGrayHistogramInRect(in.band, 0, counters, nullptr);
    });
}

// The colour statistic converts every cell: HSV through its tables, LUV
// (the slowest space) through the line converter.
template <CLR_SPACE Space>
void BM_Threads_ColourHistogram(benchmark::State& state) {
    Inputs& in = inputs();
    on_threads(state, 3, [&] {
        tagCLR_HISTOGRAM h[3] = {};
        double ranges[6] = {0, 360, 0, 1, 0, 255}, widths[3] = {1, 0.01, 1};
        if (Space == CLR_LUV) {
            const double luv[6] = {0, 100, -140, 240, -140, 120};
            std::copy(luv, luv + 6, ranges);
            widths[0] = widths[1] = widths[2] = 0.5;
        }
        _rvResetClrHisto(h, Space, ranges, widths, nullptr, nullptr, 3);
        long bands[3] = {0, 1, 2};
        const int r = _rvStatClrxHistoInRect(in.photo, Space, h, bands, 0, nullptr);
        _rvFreeClrHisto(h, 3);
        return r;
    });
}

void BM_Threads_Census(benchmark::State& state) {
    Inputs& in = inputs();
    on_threads(state, 1, [&] {
        tagRVXCLRSINFO info = {};
        const int r = _rvStatColorInfo(in.lut, 0, &info, nullptr);
        _rvFreeClrsInfo(&info);
        return r;
    });
}

void BM_Threads_CleanColour(benchmark::State& state) {
    Inputs& in = inputs();
    on_threads(state, 2, [&] { return _rvCleaning8bitsImg(in.lut, 0, in.lut_out, nullptr, nullptr); });
}

void BM_Threads_CleanBinary(benchmark::State& state) {
    Inputs& in = inputs();
    on_threads(state, 2, [&] { return _rvCleaning1bitImg(in.binary, 0, in.gray, 0, 1, nullptr); });
}

void BM_Threads_Quantize_photo_bits8(benchmark::State& state) {
    Inputs& in = inputs();
    on_threads(state, 7, [&] { return _rvClrQuantize(in.photo, in.lut_out, 8, 0, 1, 2); });
}

// The palette build is serial by nature: the tree grows and merges in cell
// order and each leaf's means are folded in that order. What could be done
// ahead on other threads, exactly, is every cell's path key; the keys alone
// on one thread, beside the whole build on one thread, bound what that
// would save (the table prints the share).
void BM_Octree_Build_photo_bits8(benchmark::State& state) {
    Inputs& in = inputs();
    for (auto _ : state) {
        tagCLR_TREENODE* root = _rvBuildPaletteFromRGB(in.photo, in.lut_out, 8, 256, 0, 1, 2);
        benchmark::DoNotOptimize(root);
        _rvClrTreeFree(&root);
    }
}

void BM_Octree_PathKeys_photo(benchmark::State& state) {
    Inputs& in = inputs();
    long bands[3] = {0, 1, 2}, bandsInfo = 0;
    rvGetBandsInfo(in.photo, &bandsInfo);
    const rvprep::quantize::PathKeys& keys = rvprep::quantize::PathKeys::get();
    std::vector<uint32_t> line(static_cast<size_t>(kBig));
    for (auto _ : state) {
        rvprep::ColourRows reader(in.photo, bands, bandsInfo, 0, kBig);
        for (long y = 0; y < kBig; ++y) {
            const unsigned char* rgb[3];
            reader.planes(y, rgb);
            for (long x = 0; x < kBig; ++x) line[static_cast<size_t>(x)] = keys.key(rgb[0][x], rgb[1][x], rgb[2][x]);
            benchmark::DoNotOptimize(line.data());
            benchmark::ClobberMemory();
        }
    }
}

BENCHMARK(BM_Octree_Build_photo_bits8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Octree_PathKeys_photo)->UseRealTime()->Unit(benchmark::kMillisecond);

#define RVPREP_THREADS(...) \
    BENCHMARK(__VA_ARGS__)->Arg(1)->Arg(15)->UseRealTime()->Unit(benchmark::kMillisecond)
RVPREP_THREADS(BM_Stream_Copy);
RVPREP_THREADS(BM_Threads_Gray);
RVPREP_THREADS(BM_Threads_Gray_256_lines);
RVPREP_THREADS(BM_Threads_Smooth8);
RVPREP_THREADS(BM_Threads_Segment_photo);
RVPREP_THREADS(BM_Threads_Segment_map);
RVPREP_THREADS(BM_Threads_BandHistogram);
RVPREP_THREADS(BM_Threads_BandHistogram_binary);
RVPREP_THREADS(BM_Threads_ArrayHistogram);
RVPREP_THREADS(BM_Threads_ColourHistogram<CLR_HSV>);
RVPREP_THREADS(BM_Threads_ColourHistogram<CLR_LUV>);
RVPREP_THREADS(BM_Threads_Census);
RVPREP_THREADS(BM_Threads_CleanColour);
RVPREP_THREADS(BM_Threads_CleanBinary);
RVPREP_THREADS(BM_Threads_Quantize_photo_bits8);

// Prints the runs as the console does and keeps each repetition's time per
// kernel and thread count for the table at the end.
class ScalingTable : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            Kernel& k = kernels_[run.run_name.function_name];
            const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            if (run.run_name.args.empty()) {
                k.serial.push_back(seconds);
                continue;
            }
            k.seconds[std::stoi(run.run_name.args)].push_back(seconds);
            const auto bytes = run.counters.find("bytes/cell");
            if (bytes != run.counters.end()) k.bytes_per_cell = bytes->second.value;
            const auto cells = run.counters.find("cells");
            if (cells != run.counters.end()) k.cells = cells->second.value;
            const auto cpu = run.counters.find("cpu ms");
            if (cpu != run.counters.end()) k.cpu_ms[std::stoi(run.run_name.args)].push_back(cpu->second.value);
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        print_octree_share();
        const auto copy = kernels_.find("BM_Stream_Copy");
        if (copy == kernels_.end() || copy->second.seconds.size() < 2) return;
        const int most = copy->second.seconds.rbegin()->first;
        // Bytes moved per second by the copy on the most threads.
        const double rate = 2.0 * kCopyBytes / median(copy->second.seconds.rbegin()->second);
        std::printf("\nScaling %d threads / 1, medians of the repetitions [range of the paired ratios]\n", most);
        std::printf("copy at %d threads: %.1f GB/s read + written; load average %s -> %s\n", most, rate / 1e9,
                    load_at_start_.c_str(), load_average().c_str());
        std::printf("%-36s %9s %9s %20s %10s %12s %9s\n", "kernel", "1 thr ms", "many ms", "ratio", "bytes/cell",
                    "memory bound", "cpu many/1");
        for (const auto& [name, k] : kernels_) {
            if (name == "BM_Stream_Copy" || k.seconds.size() < 2) continue;
            const std::vector<double>& one = k.seconds.begin()->second;
            const std::vector<double>& many = k.seconds.rbegin()->second;
            std::vector<double> paired;
            for (size_t r = 0; r < std::min(one.size(), many.size()); ++r) paired.push_back(one[r] / many[r]);
            const double ratio = median(one) / median(many);
            const auto [low, high] = std::minmax_element(paired.begin(), paired.end());
            const double bound = median(one) / (k.bytes_per_cell * k.cells / rate);
            char range[64];
            std::snprintf(range, sizeof range, "%.2f [%.2f-%.2f]", ratio, *low, *high);
            const auto& cpu = k.cpu_ms;
            const double work = cpu.size() < 2 ? 0 : median(cpu.rbegin()->second) / median(cpu.begin()->second);
            std::printf("%-36s %9.1f %9.1f %20s %10.0f %11.1fx%s %9.2f\n", name.c_str(), 1e3 * median(one),
                        1e3 * median(many), range, k.bytes_per_cell, bound, ratio >= 0.85 * bound ? "*" : " ", work);
        }
    }

    // The share of the palette build that its path keys take.
    void print_octree_share() {
        const auto build = kernels_.find("BM_Octree_Build_photo_bits8");
        const auto keys = kernels_.find("BM_Octree_PathKeys_photo");
        if (build == kernels_.end() || keys == kernels_.end() || build->second.serial.empty() ||
            keys->second.serial.empty())
            return;
        const double b = median(build->second.serial), k = median(keys->second.serial);
        std::printf("\noctree palette build %.1f ms, its path keys alone %.1f ms (%.1f %%): keys made on other\n"
                    "threads could make the build at most %.2fx faster\n",
                    1e3 * b, 1e3 * k, 100 * k / b, b / std::max(1e-9, b - k));
    }

    // What /proc/loadavg says now (the three averages).
    static std::string load_average() {
        std::ifstream in("/proc/loadavg");
        std::string a, b, c;
        in >> a >> b >> c;
        return a + " " + b + " " + c;
    }

private:
    struct Kernel {
        std::map<int, std::vector<double>> seconds;  // per thread count, one per repetition
        std::map<int, std::vector<double>> cpu_ms;   // the same, processor time of all threads
        std::vector<double> serial;                  // a benchmark without a thread count
        double bytes_per_cell = 0;
        double cells = 0;
    };
    static double median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    std::map<std::string, Kernel> kernels_;
    std::string load_at_start_ = load_average();
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ScalingTable table;
    benchmark::RunSpecifiedBenchmarks(&table);
    benchmark::Shutdown();
    return 0;
}
