// Histogram statistics and the colour census on 4096 x 4096 images, beside
// OpenCV's calcHist (single-threaded) on the same bytes.
#include <benchmark/benchmark.h>

#include <vector>

#include "common.h"
#include "rvprep.h"

#if RVPREP_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Times histogram and colour-count statistics on a generated photograph and a generated map, and
// OpenCV's calcHist on the same bytes. The RGB images and the gray and colour-table bytes derived
// from them are function statics, built when a benchmark first asks for them and shared from then
// on. Each rvprep benchmark copies its input into an image of its own before the loop and closes
// it afterwards, while the OpenCV ones wrap the shared bytes directly.
constexpr double kCells = static_cast<double>(bench::kSide) * bench::kSide;

void rate(benchmark::State& state) {
    state.counters["Mcells/s"] = benchmark::Counter(kCells / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// The display of a benchmark run is silent.
struct Silent {
    rvprep::ProgressSink sink;
    // The library is given a pointer to the member, so the destructor withdraws it before the
    // member is destroyed. A benchmark therefore keeps its Silent object in scope for as long as
    // it calls the library.
    Silent() { rvprep::set_progress_sink(&sink); }
    ~Silent() { rvprep::set_progress_sink(nullptr); }
};

const bench::Rgb& photo() {
    static const bench::Rgb img = bench::photo_like();
    return img;
}
const bench::Rgb& map() {
    static const bench::Rgb img = bench::map_like();
    return img;
}

// An 8-bit band: the gray of the photograph.
const std::vector<uint8_t>& gray_bytes() {
    static const std::vector<uint8_t> bytes = [] {
        const bench::Rgb& p = photo();
        std::vector<uint8_t> g(static_cast<size_t>(kCells));
        for (size_t i = 0; i < g.size(); ++i)
            g[i] = static_cast<uint8_t>((77 * p.bytes[3 * i] + 150 * p.bytes[3 * i + 1] + 29 * p.bytes[3 * i + 2]) >> 8);
        return g;
    }();
    return bytes;
}
// Colour-table indices of the map: 3 bits of red, 3 of green, 2 of blue.
const std::vector<uint8_t>& lut_bytes() {
    static const std::vector<uint8_t> bytes = [] {
        const bench::Rgb& m = map();
        std::vector<uint8_t> v(static_cast<size_t>(kCells));
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<uint8_t>((m.bytes[3 * i] & 0xE0) | ((m.bytes[3 * i + 1] & 0xE0) >> 3) |
                                        (m.bytes[3 * i + 2] >> 6));
        return v;
    }();
    return bytes;
}

rvx* band_store(const std::vector<uint8_t>& bytes, long bandsInfo) {
    return bench::band_image(bench::kSide, bench::kSide, bandsInfo,
                             [&](long y, long x) { return bytes[static_cast<size_t>(y * bench::kSide + x)]; });
}

void BM_BandStatistic(benchmark::State& state) {
    Silent silent;
    rvx* img = band_store(gray_bytes(), RVX_BANDS_MULTI);
    tagCLR_HISTOGRAM h = {};
    double range[] = {0, 255}, width[] = {1};
    for (auto _ : state) {
        // Setting up the histogram is inside the loop, so its cost is part of the figure. The
        // zeroed h above gives the first call a defined state, and one release after the loop is
        // enough.
        _rvResetClrHisto(&h, CLR_GRAY, range, width, nullptr, nullptr, 1);
        benchmark::DoNotOptimize(_rvStatGrayHistoInRect(img, 0, 0, &h, nullptr));
    }
    _rvFreeClrHisto(&h, 1);
    rvCloseNewRvxFileForReadWrite(img);
    rate(state);
}
BENCHMARK(BM_BandStatistic)->Unit(benchmark::kMillisecond);

void BM_ArrayStatistic(benchmark::State& state) {
    Silent silent;
    rvx* img = band_store(gray_bytes(), RVX_BANDS_MULTI);
    // One counter for each value a byte can take. This path has no set-up call in the loop, unlike
    // BM_BandStatistic.
    uint32_t counters[256];
    for (auto _ : state) benchmark::DoNotOptimize(_rvStatGrayHistogramInRect(img, 0, counters, nullptr));
    rvCloseNewRvxFileForReadWrite(img);
    rate(state);
}
BENCHMARK(BM_ArrayStatistic)->Unit(benchmark::kMillisecond);

// The input comes as a function, not an image, so registering the benchmark generates nothing; the
// picture is built when the benchmark first runs.
void BM_ColourStatisticHsv(benchmark::State& state, const bench::Rgb& (*input)()) {
    Silent silent;
    rvx* img = bench::to_store(input());
    tagCLR_HISTOGRAM h[3] = {};
    // One low and high pair and one step for each of hue, saturation and value. Saturation runs
    // from 0 to 1, so it needs the fine step of 0.01 where the others use 1.
    double ranges[] = {0, 360, 0, 1, 0, 255}, widths[] = {1, 0.01, 1};
    long bands[] = {0, 1, 2};
    for (auto _ : state) {
        _rvResetClrHisto(h, CLR_HSV, ranges, widths, nullptr, nullptr, 3);
        benchmark::DoNotOptimize(_rvStatClrxHistoInRect(img, CLR_HSV, h, bands, 0, nullptr));
    }
    _rvFreeClrHisto(h, 3);
    rvCloseNewRvxFileForReadWrite(img);
    rate(state);
}
BENCHMARK_CAPTURE(BM_ColourStatisticHsv, map, map)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ColourStatisticHsv, photo, photo)->Unit(benchmark::kMillisecond);

void BM_Census(benchmark::State& state) {
    Silent silent;
    rvx* img = band_store(lut_bytes(), RVX_BANDS_LUT);
    for (auto _ : state) {
        tagRVXCLRSINFO info = {};
        benchmark::DoNotOptimize(_rvStatColorInfo(img, 0, &info, nullptr));
        // Released in every iteration because the next one starts with an empty info; without
        // this, memory could pile up over the run. The release is timed too.
        _rvFreeClrsInfo(&info);
    }
    rvCloseNewRvxFileForReadWrite(img);
    rate(state);
}
BENCHMARK(BM_Census)->Unit(benchmark::kMillisecond);

#if RVPREP_HAVE_OPENCV
void cv_hist_8u(const cv::Mat& m, cv::Mat& hist) {
    const int channels[] = {0};
    const int size[] = {256};
    // The upper bound is exclusive: 256 gives bins one value wide and lets 255 fall into the last
    // one.
    const float range[] = {0, 256};
    const float* ranges[] = {range};
    cv::calcHist(&m, 1, channels, cv::Mat(), hist, 1, size, ranges);
}

void BM_CvCalcHistGray(benchmark::State& state) {
    cv::setNumThreads(1);
    // The constructor wants a non-const pointer, but the matrix is only read by calcHist, so the
    // shared bytes stay as they are.
    cv::Mat m(bench::kSide, bench::kSide, CV_8UC1, const_cast<uint8_t*>(gray_bytes().data()));
    cv::Mat hist;
    for (auto _ : state) {
        cv_hist_8u(m, hist);
        benchmark::DoNotOptimize(hist.data);
    }
    rate(state);
}
BENCHMARK(BM_CvCalcHistGray)->Unit(benchmark::kMillisecond);

void BM_CvCalcHistLut(benchmark::State& state) {
    cv::setNumThreads(1);
    cv::Mat m(bench::kSide, bench::kSide, CV_8UC1, const_cast<uint8_t*>(lut_bytes().data()));
    cv::Mat hist;
    for (auto _ : state) {
        cv_hist_8u(m, hist);
        benchmark::DoNotOptimize(hist.data);
    }
    rate(state);
}
BENCHMARK(BM_CvCalcHistLut)->Unit(benchmark::kMillisecond);

// The colour peer: RGB to HSV (8-bit, hue in 0..179), then one calcHist per
// channel.
void BM_CvHsvCalcHist(benchmark::State& state, const bench::Rgb& (*input)()) {
    cv::setNumThreads(1);
    cv::Mat rgb(bench::kSide, bench::kSide, CV_8UC3, const_cast<uint8_t*>(input().bytes.data()));
    cv::Mat hsv, hist[3];
    for (auto _ : state) {
        // The conversion is timed with the counting, since the rvprep statistic also starts from
        // RGB cells.
        cv::cvtColor(rgb, hsv, cv::COLOR_RGB2HSV);
        for (int c = 0; c < 3; ++c) {
            const int channels[] = {c};
            // Hue gets 180 bins over [0, 180) and the other two channels 256 over [0, 256), so
            // each bin again holds exactly one value.
            const int size[] = {c == 0 ? 180 : 256};
            const float range[] = {0, c == 0 ? 180.f : 256.f};
            const float* ranges[] = {range};
            cv::calcHist(&hsv, 1, channels, cv::Mat(), hist[c], 1, size, ranges);
        }
        benchmark::DoNotOptimize(hist[2].data);
    }
    rate(state);
}
BENCHMARK_CAPTURE(BM_CvHsvCalcHist, map, map)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CvHsvCalcHist, photo, photo)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
