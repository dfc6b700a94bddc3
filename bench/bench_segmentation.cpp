// Colour segmentation with one HSV hue range on 4096 x 4096 RGB images
// (scanned-map-like: 5,329 colours; photo-like: about 2.6 million), beside
// OpenCV's cvtColor to HSV plus inRange in the same run (the mask only, and
// "full": the same kept-or-white RGB output); and the colour-table path on
// a 256-colour image. Single-threaded.
#include <benchmark/benchmark.h>

#include <memory>

#include "common.h"
#include "segmentation.h"

#ifdef RVPREP_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {


struct Images {
    bench::Rgb map = bench::map_like();
    bench::Rgb photo = bench::photo_like();
};

const Images& images() {
    static const Images all;
    return all;
}

struct Quiet {
    rvprep::ProgressSink sink;
    Quiet() { rvprep::set_progress_sink(&sink); }
    ~Quiet() { rvprep::set_progress_sink(nullptr); }
};

struct Closer {
    void operator()(rvx* img) const {
        _rvSetChangeFlag(img, 0);
        rvCloseNewRvxFileForReadWrite(img);
    }
};
using Handle = std::unique_ptr<rvx, Closer>;

void set_rate(benchmark::State& state, const bench::Rgb& img) {
    state.counters["Mcells/s"] = benchmark::Counter(static_cast<double>(img.lines * img.cells) / 1e6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

// Segments src, of img's size, into a new output of out_bands bands of the
// kind out_info on every iteration (lut: into a colour-table output).
void run_segment(benchmark::State& state, const bench::Rgb& img, Handle src, long out_bands, long out_info,
                 long* bands, int lut) {
    Quiet quiet;
    bench::HueLayer layer;
    rvx* raw = nullptr;
    rvCreateNewRvxFileForReadWrite(nullptr, &raw, 0, img.lines, img.cells, out_bands, out_info);
    Handle out(raw);
    for (auto _ : state) {
        const int ok = _rvHistoBasedClrSeg(src.get(), out.get(), &layer.list, 0, bands, lut, nullptr, 1);
        benchmark::DoNotOptimize(ok);
    }
    set_rate(state, img);
}

void run_rvprep(benchmark::State& state, const bench::Rgb& img) {
    long bands[3] = {0, 1, 2};
    run_segment(state, img, Handle(bench::to_store(img)), 3, RVX_BANDS_RGB, bands, 0);
}

void BM_Seg_MapLike_rvprep(benchmark::State& state) { run_rvprep(state, images().map); }
void BM_Seg_PhotoLike_rvprep(benchmark::State& state) { run_rvprep(state, images().photo); }
BENCHMARK(BM_Seg_MapLike_rvprep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Seg_PhotoLike_rvprep)->Unit(benchmark::kMillisecond);

// A colour-table image of the map's size: blocks of 16 x 16 cells cycling
// through 256 entries of a varied table.
Handle colour_table_source(const bench::Rgb& img) {
    Handle src(bench::band_image(img.lines, img.cells, RVX_BANDS_LUT,
                                 [](long y, long x) { return static_cast<int>((x / 16 + y / 16 * 3) & 0xFF); }));
    unsigned char *r, *g, *b;
    rvGetColorLut(src.get(), &r, &g, &b);
    for (int i = 0; i < 256; ++i) {
        r[i] = static_cast<unsigned char>(i);
        g[i] = static_cast<unsigned char>(i * 7);
        b[i] = static_cast<unsigned char>(255 - i);
    }
    return src;
}

// The colour-table path: 256 table entries tested once, then every cell
// mapped through the index table.
void BM_Seg_ColourTable_rvprep(benchmark::State& state) {
    long bands[1] = {0};
    run_segment(state, images().map, colour_table_source(images().map), 1, RVX_BANDS_LUT, bands, 1);
}
BENCHMARK(BM_Seg_ColourTable_rvprep)->Unit(benchmark::kMillisecond);

// A colour-table source segmented into an RGB output (the job's default
// kind): every cell's colour comes through the table.
void BM_Seg_ColourTableToRgb_rvprep(benchmark::State& state) {
    long bands[3] = {0, 0, 0};
    run_segment(state, images().map, colour_table_source(images().map), 3, RVX_BANDS_RGB, bands, 0);
}
BENCHMARK(BM_Seg_ColourTableToRgb_rvprep)->Unit(benchmark::kMillisecond);

#ifdef RVPREP_HAVE_OPENCV
// OpenCV's 8-bit hue runs 0 to 180: 100 to 130 is 200 to 260 degrees.
void run_opencv(benchmark::State& state, const bench::Rgb& img) {
    cv::setNumThreads(1);
    const cv::Mat rgb(static_cast<int>(img.lines), static_cast<int>(img.cells), CV_8UC3,
                      const_cast<uint8_t*>(img.bytes.data()));
    cv::Mat hsv, mask;
    for (auto _ : state) {
        cv::cvtColor(rgb, hsv, cv::COLOR_RGB2HSV);
        cv::inRange(hsv, cv::Scalar(100, 0, 0), cv::Scalar(130, 255, 255), mask);
        benchmark::DoNotOptimize(mask.data);
    }
    set_rate(state, img);
}

// The same output as the segmentation gives: the source colour where the
// hue is in range, white elsewhere, as three 8-bit channels.
void run_opencv_full(benchmark::State& state, const bench::Rgb& img) {
    cv::setNumThreads(1);
    const cv::Mat rgb(static_cast<int>(img.lines), static_cast<int>(img.cells), CV_8UC3,
                      const_cast<uint8_t*>(img.bytes.data()));
    cv::Mat hsv, mask, out;
    for (auto _ : state) {
        cv::cvtColor(rgb, hsv, cv::COLOR_RGB2HSV);
        cv::inRange(hsv, cv::Scalar(100, 0, 0), cv::Scalar(130, 255, 255), mask);
        out.create(rgb.size(), CV_8UC3);
        out.setTo(cv::Scalar(255, 255, 255));
        rgb.copyTo(out, mask);
        benchmark::DoNotOptimize(out.data);
    }
    set_rate(state, img);
}

void BM_Seg_MapLike_opencv(benchmark::State& state) { run_opencv(state, images().map); }
void BM_Seg_PhotoLike_opencv(benchmark::State& state) { run_opencv(state, images().photo); }
BENCHMARK(BM_Seg_MapLike_opencv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Seg_PhotoLike_opencv)->Unit(benchmark::kMillisecond);

void BM_Seg_MapLike_opencv_full(benchmark::State& state) { run_opencv_full(state, images().map); }
void BM_Seg_PhotoLike_opencv_full(benchmark::State& state) { run_opencv_full(state, images().photo); }
BENCHMARK(BM_Seg_MapLike_opencv_full)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Seg_PhotoLike_opencv_full)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
