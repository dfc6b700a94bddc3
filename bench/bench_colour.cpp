// Colour-space conversion beside OpenCV's cvtColor, single-threaded, on a
// 4096 x 4096 photograph of 8-bit colours. Ours converts every cell into
// three exact doubles, a line at a time into a reused buffer, in two ways:
// the line converter (BM_*_lines) and the exported one-colour conversion
// called for each cell (BM_*_rvRGB2ClrX). OpenCV converts into 8-bit
// channels. Each figure is reported as Mcells/s.
#include <benchmark/benchmark.h>

#include <vector>

#include "colour/convert_row.h"
#include "common.h"

#if RVPREP_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

const bench::Rgb& photo() {
    static const bench::Rgb img = bench::photo_like();
    return img;
}

void rate(benchmark::State& state) {
    state.counters["Mcells/s"] = benchmark::Counter(static_cast<double>(bench::kSide) * bench::kSide / 1e6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

// The exported conversion, one call per cell.
void convert_cells(benchmark::State& state, CLR_SPACE space) {
    const bench::Rgb& img = photo();
    std::vector<double> line(static_cast<size_t>(img.cells) * 3);
    std::vector<uint8_t> bytes = img.bytes;
    // One untimed pass first: tables built on first use are not part of the
    // rate (OpenCV's are not either).
    for (long x = 0; x < img.cells; ++x) _rvRGB2ClrX(space, &bytes[static_cast<size_t>(3 * x)], &line[static_cast<size_t>(3 * x)]);
    for (auto _ : state) {
        for (long y = 0; y < img.lines; ++y) {
            unsigned char* p = &bytes[static_cast<size_t>(y * img.cells * 3)];
            for (long x = 0; x < img.cells; ++x) _rvRGB2ClrX(space, p + 3 * x, &line[static_cast<size_t>(3 * x)]);
            benchmark::DoNotOptimize(line.data());
        }
    }
    rate(state);
}

// The internal line converter (the same doubles).
void convert_lines(benchmark::State& state, CLR_SPACE space) {
    const bench::Rgb& img = photo();
    std::vector<double> line(static_cast<size_t>(img.cells) * 3);
    rvprep::colour::rgb_bytes_to_space(space, img.bytes.data(), img.cells, line.data());  // untimed, see below
    for (auto _ : state) {
        for (long y = 0; y < img.lines; ++y) {
            rvprep::colour::rgb_bytes_to_space(space, &img.bytes[static_cast<size_t>(y * img.cells * 3)], img.cells,
                                               line.data());
            benchmark::DoNotOptimize(line.data());
        }
    }
    rate(state);
}

void BM_HSV_lines(benchmark::State& s) { convert_lines(s, CLR_HSV); }
void BM_HLS_lines(benchmark::State& s) { convert_lines(s, CLR_HLS); }
void BM_XYZ_lines(benchmark::State& s) { convert_lines(s, CLR_XYZ); }
void BM_Luv_lines(benchmark::State& s) { convert_lines(s, CLR_LUV); }
void BM_HSI_lines(benchmark::State& s) { convert_lines(s, CLR_HSI); }

BENCHMARK(BM_HSV_lines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HLS_lines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XYZ_lines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Luv_lines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HSI_lines)->Unit(benchmark::kMillisecond);

void BM_HSV_rvRGB2ClrX(benchmark::State& s) { convert_cells(s, CLR_HSV); }
void BM_HLS_rvRGB2ClrX(benchmark::State& s) { convert_cells(s, CLR_HLS); }
void BM_XYZ_rvRGB2ClrX(benchmark::State& s) { convert_cells(s, CLR_XYZ); }
void BM_Luv_rvRGB2ClrX(benchmark::State& s) { convert_cells(s, CLR_LUV); }
void BM_HSI_rvRGB2ClrX(benchmark::State& s) { convert_cells(s, CLR_HSI); }

// The remaining spaces, for the record (OpenCV has no counterpart).
void BM_Gray_rvRGB2ClrX(benchmark::State& s) { convert_cells(s, CLR_GRAY); }
void BM_I1I2I3_rvRGB2ClrX(benchmark::State& s) { convert_cells(s, CLR_I1I2I3); }
void BM_NRGB_rvRGB2ClrX(benchmark::State& s) { convert_cells(s, CLR_NRGB); }
void BM_xyY_rvRGB2ClrX(benchmark::State& s) { convert_cells(s, CLR_XYY); }
void BM_UCS_rvRGB2ClrX(benchmark::State& s) { convert_cells(s, CLR_UCS); }

BENCHMARK(BM_HSV_rvRGB2ClrX)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HLS_rvRGB2ClrX)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XYZ_rvRGB2ClrX)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Luv_rvRGB2ClrX)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HSI_rvRGB2ClrX)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gray_rvRGB2ClrX)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_I1I2I3_rvRGB2ClrX)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NRGB_rvRGB2ClrX)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_xyY_rvRGB2ClrX)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UCS_rvRGB2ClrX)->Unit(benchmark::kMillisecond);

#if RVPREP_HAVE_OPENCV
void convert_peer(benchmark::State& state, int code) {
    cv::setNumThreads(1);
    const bench::Rgb& img = photo();
    cv::Mat src(static_cast<int>(img.lines), static_cast<int>(img.cells), CV_8UC3,
                const_cast<uint8_t*>(img.bytes.data()));
    cv::Mat dst;
    cv::cvtColor(src, dst, code);  // untimed: OpenCV builds its tables on first use
    for (auto _ : state) {
        cv::cvtColor(src, dst, code);
        benchmark::DoNotOptimize(dst.data);
    }
    rate(state);
}

void BM_HSV_OpenCV_cvtColor(benchmark::State& s) { convert_peer(s, cv::COLOR_RGB2HSV); }
void BM_HLS_OpenCV_cvtColor(benchmark::State& s) { convert_peer(s, cv::COLOR_RGB2HLS); }
void BM_XYZ_OpenCV_cvtColor(benchmark::State& s) { convert_peer(s, cv::COLOR_RGB2XYZ); }
void BM_Luv_OpenCV_cvtColor(benchmark::State& s) { convert_peer(s, cv::COLOR_RGB2Luv); }

BENCHMARK(BM_HSV_OpenCV_cvtColor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HLS_OpenCV_cvtColor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XYZ_OpenCV_cvtColor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Luv_OpenCV_cvtColor)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
