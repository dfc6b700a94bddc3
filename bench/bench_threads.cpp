// The kernels whose lines go through the strip driver, on 1 to 15 threads
// (rvprep::set_threads), 4096 x 4096: wall time, reported as Mcells/s. The
// outputs are the same bytes on any number of threads (tests/
// test_kernel_runs.cpp); this measures only the speed-up.
#include <benchmark/benchmark.h>

#include "common.h"

namespace {

class Silent : public rvprep::ProgressSink {};

struct Inputs {
    Silent silent;
    rvx* photo = nullptr;  // three 8-bit bands
    rvx* map = nullptr;
    rvx* band = nullptr;   // one 8-bit band
    rvx* lut = nullptr;    // 8-bit colour-table indices of few colours
    rvx* gray = nullptr;   // one 8-bit band out
    rvx* rgb_out = nullptr;
    rvx* lut_out = nullptr;
    CTypedPtrList<CPtrList, CSegLayInfo*> layers;
    Inputs() {
        rvprep::set_progress_sink(&silent);
        const bench::Rgb p = bench::photo_like();
        photo = bench::to_store(p);
        map = bench::to_store(bench::map_like());
        band = bench::band_image(bench::kSide, bench::kSide, RVX_BANDS_MULTI, [&](long y, long x) {
            return p.bytes[static_cast<size_t>((y * bench::kSide + x) * 3)];
        });
        lut = bench::band_image(bench::kSide, bench::kSide, RVX_BANDS_LUT,
                                [](long y, long x) { return ((y / 37) * 7 + (x / 53) * 3 + (x * y) % 11 / 10) % 6; });
        rvCreateNewRvxFileForReadWrite(nullptr, &gray, 0, bench::kSide, bench::kSide, 1, RVX_BANDS_MULTI);
        rvCreateNewRvxFileForReadWrite(nullptr, &rgb_out, 0, bench::kSide, bench::kSide, 3, RVX_BANDS_RGB);
        rvCreateNewRvxFileForReadWrite(nullptr, &lut_out, 0, bench::kSide, bench::kSide, 1, RVX_BANDS_LUT);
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

template <class Run>
void on_threads(benchmark::State& state, Run&& run) {
    rvprep::set_threads(static_cast<int>(state.range(0)));
    run();  // untimed: tables built once
    for (auto _ : state) benchmark::DoNotOptimize(run());
    rvprep::set_threads(1);
    state.counters["Mcells/s"] = benchmark::Counter(static_cast<double>(bench::kSide) * bench::kSide / 1e6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Threads_Gray(benchmark::State& state) {
    Inputs& in = inputs();
    long bands[3] = {0, 1, 2};
    on_threads(state, [&] { return _rvRGB2Gray(in.photo, bands, in.gray, 0); });
}

void BM_Threads_Smooth8(benchmark::State& state) {
    Inputs& in = inputs();
    on_threads(state, [&] { return _rvAvg8Adjacent(in.band, 0, in.gray, 0); });
}

void BM_Threads_Segment_photo(benchmark::State& state) {
    Inputs& in = inputs();
    long bands[3] = {0, 1, 2};
    on_threads(state, [&] { return _rvHistoBasedClrSeg(in.photo, in.rgb_out, &in.layers, 0, bands, 0, nullptr, 1); });
}

void BM_Threads_Segment_map(benchmark::State& state) {
    Inputs& in = inputs();
    long bands[3] = {0, 1, 2};
    on_threads(state, [&] { return _rvHistoBasedClrSeg(in.map, in.rgb_out, &in.layers, 0, bands, 0, nullptr, 1); });
}

void BM_Threads_CleanColour(benchmark::State& state) {
    Inputs& in = inputs();
    on_threads(state, [&] { return _rvCleaning8bitsImg(in.lut, 0, in.lut_out, nullptr, nullptr); });
}

void BM_Threads_Quantize_photo_bits8(benchmark::State& state) {
    Inputs& in = inputs();
    on_threads(state, [&] { return _rvClrQuantize(in.photo, in.lut_out, 8, 0, 1, 2); });
}

#define RVPREP_THREADS(name) \
    BENCHMARK(name)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(15)->UseRealTime()->Unit(benchmark::kMillisecond)
RVPREP_THREADS(BM_Threads_Gray);
RVPREP_THREADS(BM_Threads_Smooth8);
RVPREP_THREADS(BM_Threads_Segment_photo);
RVPREP_THREADS(BM_Threads_Segment_map);
RVPREP_THREADS(BM_Threads_CleanColour);
RVPREP_THREADS(BM_Threads_Quantize_photo_bits8);

}  // namespace

BENCHMARK_MAIN();
