// Binary cleaning and burr removal beside OpenCV's 3 x 3 opening then
// closing, and colour-table cleaning beside OpenCV's 3 x 3 median, on
// 4096 x 4096 generated maps, single-threaded.
#include <benchmark/benchmark.h>

#include "common.h"

#if defined(RVPREP_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Times cleaning passes over one generated binary map and one generated colour-table map, with the
// matching OpenCV filters reading the same bytes. Inputs are built on first use and kept for later
// benchmarks; outputs are made before the timed loop, so neither map generation nor output
// allocation enters the figure. Each iteration handles a whole map, and set_rate turns the
// iterations into Mcells/s.
constexpr double kMcells = static_cast<double>(bench::kSide) * bench::kSide / 1e6;

// The counter holds the work of one iteration, about 16.78 million cells; the flag scales it by
// the iteration count and divides by elapsed time, so 10 ms per iteration reads as about 1,678.
void set_rate(benchmark::State& state) {
    state.counters["Mcells/s"] = benchmark::Counter(kMcells, benchmark::Counter::kIsIterationInvariantRate);
}

rvx* binary_input() {
    static rvx* img = bench::binary_map();
    return img;
}

// A colour-table map: ground, contour lines, rivers, filled areas and specks
// as indices 0 to 4, with a sprinkle of stray indices from scanning.
rvx* lut_input() {
    // The first matching test wins, so cell (0, 0) takes stray index 5 although it also lies on a
    // contour line. Contour lines start every 97 rows and are 1 to 4 rows thick: rows 97 and 98
    // form a line of 2.
    static rvx* img = bench::band_image(bench::kSide, bench::kSide, RVX_BANDS_LUT, [](long y, long x) {
        if ((x * 31 + y * 17) % 211 == 0) return 5 + static_cast<int>((x + y) % 7);
        if ((y % 97) < 1 + (y / 97) % 4) return 1;
        // A river is two cells wide and moves one cell left every three rows, since x + y / 3
        // stays constant along it.
        if (((x + y / 3) % 151) < 2) return 2;
        if (((x / 64) + (y / 64)) % 7 == 0 && (x % 64) > 8) return 3;
        if ((x * 7 + y * 13) % 1009 == 0) return 4;
        return 0;
    });
    return img;
}

rvx* blank_like(long bands_info) {
    rvx* img = nullptr;
    rvCreateNewRvxFileForReadWrite(nullptr, &img, 0, bench::kSide, bench::kSide, 1, bands_info);
    return img;
}

void BM_rvCleaning1bitImg(benchmark::State& state) {
    rvx* src = binary_input();
    rvx* dst = blank_like(RVX_BANDS_BINARY);
    for (auto _ : state) benchmark::DoNotOptimize(_rvCleaning1bitImg(src, 0, dst, 0, 1, nullptr));
    set_rate(state);
    rvCloseNewRvxFileForReadWrite(dst);
}
BENCHMARK(BM_rvCleaning1bitImg)->Unit(benchmark::kMillisecond);

void BM_rvCleanBurr1bitImg(benchmark::State& state) {
    rvx* src = binary_input();
    rvx* dst = blank_like(RVX_BANDS_BINARY);
    for (auto _ : state) benchmark::DoNotOptimize(_rvCleanBurr1bitImg(src, 0, dst, 0, 1, nullptr));
    set_rate(state);
    rvCloseNewRvxFileForReadWrite(dst);
}
BENCHMARK(BM_rvCleanBurr1bitImg)->Unit(benchmark::kMillisecond);

// The same band held as 16-bit cells goes cell by cell through row pointers:
// what the word pass saves.
void BM_rvCleaning1bitImg_16bit_cells(benchmark::State& state) {
    // Built once and kept, because the library may call this function several times while it
    // settles the iteration count.
    static rvx* src = [] {
        rvx* img = nullptr;
        rvCreateNewRvxFileForReadWrite(nullptr, &img, 3, bench::kSide, bench::kSide, 1, RVX_BANDS_BINARY);
        rvx* bytes = binary_input();
        for (long y = 0; y < bench::kSide; ++y)
            for (long x = 0; x < bench::kSide; ++x) rvSetCell(img, 0, 0, y, x, rvGetCell(bytes, 0, 0, y, x));
        return img;
    }();
    rvx* dst = nullptr;
    rvCreateNewRvxFileForReadWrite(nullptr, &dst, 3, bench::kSide, bench::kSide, 1, RVX_BANDS_BINARY);
    for (auto _ : state) benchmark::DoNotOptimize(_rvCleaning1bitImg(src, 0, dst, 0, 1, nullptr));
    set_rate(state);
    rvCloseNewRvxFileForReadWrite(dst);
}
BENCHMARK(BM_rvCleaning1bitImg_16bit_cells)->Unit(benchmark::kMillisecond);

void BM_rvCleaning8bitsImg(benchmark::State& state) {
    rvx* src = lut_input();
    rvx* dst = blank_like(RVX_BANDS_LUT);
    for (auto _ : state) benchmark::DoNotOptimize(_rvCleaning8bitsImg(src, 0, dst, nullptr, nullptr));
    set_rate(state);
    rvCloseNewRvxFileForReadWrite(dst);
}
BENCHMARK(BM_rvCleaning8bitsImg)->Unit(benchmark::kMillisecond);

#if defined(RVPREP_HAVE_OPENCV)
// The matrix is only a header over the image's cells: nothing is copied, the image has to outlive
// it, and its rows must lie end to end in memory because no row step is given.
cv::Mat as_mat(rvx* img) { return cv::Mat(bench::kSide, bench::kSide, CV_8UC1, rvprep::store::row(img, 0, 0)); }

void BM_cv_morphologyEx_open_close_3x3(benchmark::State& state) {
    cv::setNumThreads(1);
    const cv::Mat src = as_mat(binary_input());
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
    cv::Mat opened(src.size(), CV_8UC1), closed(src.size(), CV_8UC1);
    for (auto _ : state) {
        cv::morphologyEx(src, opened, cv::MORPH_OPEN, kernel);
        cv::morphologyEx(opened, closed, cv::MORPH_CLOSE, kernel);
        benchmark::DoNotOptimize(closed.data);
    }
    set_rate(state);
}
BENCHMARK(BM_cv_morphologyEx_open_close_3x3)->Unit(benchmark::kMillisecond);

void BM_cv_medianBlur_3(benchmark::State& state) {
    cv::setNumThreads(1);
    const cv::Mat src = as_mat(lut_input());
    cv::Mat out(src.size(), CV_8UC1);
    for (auto _ : state) {
        // Indices are sorted as plain numbers, and the fifth of nine is one already in the window:
        // 0, 1, 1, 1, 1, 3, 3, 3, 3 gives 1.
        cv::medianBlur(src, out, 3);
        benchmark::DoNotOptimize(out.data);
    }
    set_rate(state);
}
BENCHMARK(BM_cv_medianBlur_3)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
