// Gray conversion and neighbourhood smoothing beside OpenCV, single-threaded,
// on 4096 x 4096 images. Each figure is reported as Mcells/s.
#include <benchmark/benchmark.h>

#include <memory>

#include "common.h"

#if RVPREP_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Times gray conversion and 4- and 8-neighbour averaging on images derived from one generated
// photograph. The rvprep benchmarks share a single Inputs object, built on first use, and write
// into its one output band, so what that band holds depends on which of them ran before. CvInputs
// takes its pixels from the same object, which gives the OpenCV benchmarks equal input. Set-up and
// one warm-up call, where a benchmark has one, happen before the timed loop.
class Silent : public rvprep::ProgressSink {};

struct Inputs {
    // The library is handed this member's address, so it has to live as long as benchmarks run;
    // the static object in inputs() sees to that.
    Silent silent;
    // Filled by its initializer before the constructor body runs, which the lambdas there rely on
    // when they read its bytes.
    bench::Rgb photo = bench::photo_like();
    rvx* rgb = nullptr;       // three 8-bit bands
    rvx* lut = nullptr;       // 8-bit colour-table indices
    rvx* band = nullptr;      // one 8-bit band (the red of the photo)
    rvx* out = nullptr;       // one 8-bit band
    Inputs() {
        rvprep::set_progress_sink(&silent);
        rgb = bench::to_store(photo);
        band = bench::band_image(bench::kSide, bench::kSide, RVX_BANDS_MULTI, [this](long y, long x) {
            return photo.bytes[static_cast<size_t>((y * bench::kSide + x) * 3)];
        });
        lut = bench::band_image(bench::kSide, bench::kSide, RVX_BANDS_LUT, [this](long y, long x) {
            const uint8_t* p = &photo.bytes[static_cast<size_t>((y * bench::kSide + x) * 3)];
            // Packs a colour as 3 bits of red, 3 of green and 2 of blue: (200, 100, 50) gives 192
            // | 12 | 0 = 204.
            return (p[0] & 0xE0) | ((p[1] >> 3) & 0x1C) | (p[2] >> 6);
        });
        unsigned char *r, *g, *b;
        rvGetColorLut(lut, &r, &g, &b);
        // The table undoes the packing with the dropped low bits as zero, so index 204 reads back
        // as (192, 96, 0). Packing and table have to change together.
        for (int k = 0; k < 256; ++k) {
            r[k] = static_cast<unsigned char>(k & 0xE0);
            g[k] = static_cast<unsigned char>((k & 0x1C) << 3);
            b[k] = static_cast<unsigned char>((k & 0x03) << 6);
        }
        rvCreateNewRvxFileForReadWrite(nullptr, &out, 0, bench::kSide, bench::kSide, 1, RVX_BANDS_MULTI);
    }
};

Inputs& inputs() {
    static Inputs in;
    return in;
}

void rate(benchmark::State& state) {
    state.counters["Mcells/s"] = benchmark::Counter(static_cast<double>(bench::kSide) * bench::kSide / 1e6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Gray_rvRGB2Gray(benchmark::State& state) {
    Inputs& in = inputs();
    long bands[3] = {0, 1, 2};
    _rvRGB2Gray(in.rgb, bands, in.out, 0);  // untimed: builds the table of corrections
    for (auto _ : state) benchmark::DoNotOptimize(_rvRGB2Gray(in.rgb, bands, in.out, 0));
    rate(state);
}

void BM_Gray_rvLutRGB2Gray(benchmark::State& state) {
    Inputs& in = inputs();
    for (auto _ : state) benchmark::DoNotOptimize(_rvLutRGB2Gray(in.lut, in.out, 0));
    rate(state);
}

void BM_Smooth_rvAvg4Adjacent(benchmark::State& state) {
    Inputs& in = inputs();
    for (auto _ : state) benchmark::DoNotOptimize(_rvAvg4Adjacent(in.band, 0, in.out, 0));
    rate(state);
}

void BM_Smooth_rvAvg8Adjacent(benchmark::State& state) {
    Inputs& in = inputs();
    for (auto _ : state) benchmark::DoNotOptimize(_rvAvg8Adjacent(in.band, 0, in.out, 0));
    rate(state);
}

// Into the source's own band (the image changes from run to run; the
// work does not).
void BM_Smooth_rvAvg8Adjacent_in_place(benchmark::State& state) {
    Inputs& in = inputs();
    // Source and output are the same band, so each iteration smooths the result of the one before.
    // Run alone, it starts from the band as it was created.
    for (auto _ : state) benchmark::DoNotOptimize(_rvAvg8Adjacent(in.out, 0, in.out, 0));
    rate(state);
}

BENCHMARK(BM_Gray_rvRGB2Gray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gray_rvLutRGB2Gray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Smooth_rvAvg4Adjacent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Smooth_rvAvg8Adjacent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Smooth_rvAvg8Adjacent_in_place)->Unit(benchmark::kMillisecond);

#if RVPREP_HAVE_OPENCV
struct CvInputs {
    cv::Mat rgb, band, gray, smooth;
    CvInputs() {
        cv::setNumThreads(1);
        Inputs& in = inputs();
        // The inner matrix only points into the photograph's bytes; clone() gives this object
        // pixels of its own.
        rgb = cv::Mat(bench::kSide, bench::kSide, CV_8UC3, in.photo.bytes.data()).clone();
        band.create(bench::kSide, bench::kSide, CV_8UC1);
        // Channel 0 is red because the photograph's bytes run R, G, B, so this band equals
        // Inputs::band.
        for (int y = 0; y < bench::kSide; ++y)
            for (int x = 0; x < bench::kSide; ++x) band.at<uint8_t>(y, x) = rgb.at<cv::Vec3b>(y, x)[0];
    }
};

CvInputs& cv_inputs() {
    static CvInputs in;
    return in;
}

void BM_Gray_OpenCV_cvtColor(benchmark::State& state) {
    CvInputs& in = cv_inputs();
    cv::cvtColor(in.rgb, in.gray, cv::COLOR_RGB2GRAY);  // untimed, as ours
    for (auto _ : state) {
        cv::cvtColor(in.rgb, in.gray, cv::COLOR_RGB2GRAY);
        benchmark::DoNotOptimize(in.gray.data);
    }
    rate(state);
}

void smooth_peer(benchmark::State& state, bool eight) {
    CvInputs& in = cv_inputs();
    // Either kernel leaves out the centre cell and has weights that sum to 1, so a flat area keeps
    // its value. With four neighbours 10, 20, 30 and 41 the sum is 25.25, stored as 25.
    cv::Mat k = eight ? (cv::Mat_<float>(3, 3) << 0.125f, 0.125f, 0.125f, 0.125f, 0, 0.125f, 0.125f, 0.125f, 0.125f)
                      : (cv::Mat_<float>(3, 3) << 0, 0.25f, 0, 0.25f, 0, 0.25f, 0, 0.25f, 0);
    // Depth -1 keeps the source's 8-bit depth. This call also allocates the output, which the
    // timed calls then reuse.
    cv::filter2D(in.band, in.smooth, -1, k);  // untimed, as ours
    for (auto _ : state) {
        cv::filter2D(in.band, in.smooth, -1, k);
        benchmark::DoNotOptimize(in.smooth.data);
    }
    rate(state);
}

void BM_Smooth4_OpenCV_filter2D(benchmark::State& state) { smooth_peer(state, false); }
void BM_Smooth8_OpenCV_filter2D(benchmark::State& state) { smooth_peer(state, true); }

BENCHMARK(BM_Gray_OpenCV_cvtColor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Smooth4_OpenCV_filter2D)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Smooth8_OpenCV_filter2D)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
