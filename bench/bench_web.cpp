// The web host's interactive paths on a 16384 x 16384 scanned map, beside
// the 16 ms a frame that panning in a desktop GIS allows: a 256 x 256 tile
// at zoom 1:1 and at the coarsest level, the live preview of a 1600 x 1000
// view with three HSV conditions, and the three HSV histograms of a
// 1000 x 1000 region. Each figure is the whole server-side work of the
// request (sampling, kernel, PNG encoding), not the network.
#include <benchmark/benchmark.h>

#include <memory>

#include "common.h"
#include "ops.h"
#include "png.h"
#include "view.h"

namespace {

constexpr long kBig = 16384;

rvx* big_map() {
    static rvx* img = [] {
        // The map pattern of the other benchmarks, tiled: generating 2^28
        // cells of it would take longer than the benchmarks themselves.
        const bench::Rgb tile = bench::map_like(2048, 2048);
        rvx* out = nullptr;
        rvCreateNewRvxFileForReadWrite(nullptr, &out, 0, kBig, kBig, 3, RVX_BANDS_RGB);
        for (long y = 0; y < kBig; ++y)
            for (long b = 0; b < 3; ++b) {
                unsigned char* row = rvprep::store::row(out, b, y);
                const uint8_t* src = tile.bytes.data() + static_cast<size_t>(y % 2048) * 2048 * 3 + b;
                for (long x = 0; x < kBig; ++x) row[x] = src[(x % 2048) * 3];
            }
        return out;
    }();
    return img;
}

void tile(benchmark::State& state, int z) {
    rvx* img = big_map();
    long bands[3] = {0, 1, 2};
    rvprep::web::Sampling s;
    rvprep::web::tile_sampling(img, z, 1, 1, s);
    if (z == 6) rvprep::web::tile_sampling(img, z, 0, 0, s);
    for (auto _ : state) {
        const auto rgb = rvprep::web::render_rgb(img, s, rvprep::web::Stretch{}, bands);
        benchmark::DoNotOptimize(rvprep::web::encode_png(rgb.data(), s.width, s.height, 3));
    }
}

void BM_tile_zoom_1to1(benchmark::State& state) { tile(state, 0); }
void BM_tile_coarsest(benchmark::State& state) { tile(state, 6); }

void BM_preview_1600x1000_three_hsv_conditions(benchmark::State& state) {
    rvx* img = big_map();
    rvprep::web::Layers layers;
    rvprep::web::layers_from_json(R"({"layers":[{"name":"blue ink","number":1,"parent":0,"user_data":0,"conditions":[
        {"space":"hsv","channel":0,"outside":0,"range":[200,240]},
        {"space":"hsv","channel":1,"outside":0,"range":[0.45,1]},
        {"space":"hsv","channel":2,"outside":0,"range":[0,212]}]}]})",
                                  layers.list);
    long bands[3] = {0, 1, 2};
    rvprep::web::Sampling s;
    rvprep::web::view_sampling(img, 5000, 5000, 6600, 6000, 1600, 1000, s);
    for (auto _ : state) {
        rvprep::store::UniqueImage small = rvprep::web::sample_colours(img, s, bands);
        rvx* raw = nullptr;
        rvCreateNewRvxFileForReadWrite(nullptr, &raw, 0, s.height, s.width, 3, RVX_BANDS_RGB);
        rvprep::store::UniqueImage out(raw);
        _rvHistoBasedClrSeg(small.get(), raw, &layers.list, 0, bands, 0, nullptr, 3);
        const std::vector<uint8_t> rgb = rvprep::web::interleave_rgb(raw);
        benchmark::DoNotOptimize(rvprep::web::encode_png(rgb.data(), s.width, s.height, 3));
    }
}

void BM_histograms_hsv_1000x1000(benchmark::State& state) {
    rvx* img = big_map();
    CLRect rect(3000, 3000, 4000, 4000);
    for (auto _ : state) {
        nlohmann::json out;
        std::string svg, error;
        benchmark::DoNotOptimize(rvprep::web::channel_histograms(img, "hsv", rect, out, svg, error));
        benchmark::DoNotOptimize(out.dump());
    }
}

}  // namespace

BENCHMARK(BM_tile_zoom_1to1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_tile_coarsest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_preview_1600x1000_three_hsv_conditions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_histograms_hsv_1000x1000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
