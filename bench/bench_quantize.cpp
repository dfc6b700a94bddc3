// Colour quantization of 4096 x 4096 photo-like and map-like images, beside
// ImageMagick's octree quantizer (QuantizeImage through Magick++, no
// dithering) and Leptonica's pixOctreeColorQuant, single-threaded. Every
// benchmark reports Mcells/s and the PSNR of its result against its input.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>

#include "common.h"

#ifdef RVPREP_HAVE_MAGICK
#include <Magick++.h>
#endif
#ifdef RVPREP_HAVE_LEPTONICA
#include <leptonica/allheaders.h>
#endif

namespace {

// Times colour quantizers on a photo-like and a map-like image and measures how close each result
// comes to its input. input() builds an image on first request and keeps both its plain RGB bytes
// and its rvprep copy, so the quantizers start from the same colours. Each benchmark keeps the
// result of its last iteration, and after the loop psnr() compares it with the RGB bytes through a
// small function that looks up a cell's colour. report() then publishes speed and quality
// together.
struct Input {
    bench::Rgb rgb;
    rvx* store = nullptr;
};

// Returns a reference into the cache, which stays valid when the other image is added later
// because std::map does not move its elements. Selector 0 is the photo and any other value the
// map-like image, as in name_of.
const Input& input(int which) {
    static std::map<int, Input> inputs;
    auto it = inputs.find(which);
    if (it == inputs.end()) {
        Input in;
        in.rgb = which == 0 ? bench::photo_like() : bench::map_like();
        in.store = bench::to_store(in.rgb);
        // Moving hands over the pixel buffer, about 50 MB for 4096 x 4096 cells, instead of
        // copying it.
        it = inputs.emplace(which, std::move(in)).first;
    }
    return it->second;
}

const char* name_of(int which) { return which == 0 ? "photo" : "map"; }

// PSNR over the three channels of every cell; `colour(i, rgb)` gives the
// result's colour of cell i.
template <class Colour>
double psnr(const bench::Rgb& src, Colour&& colour) {
    const size_t n = static_cast<size_t>(src.lines * src.cells);
    double sq = 0;
    for (size_t i = 0; i < n; ++i) {
        uint8_t c[3];
        colour(i, c);
        for (int k = 0; k < 3; ++k) {
            const double d = static_cast<double>(src.bytes[i * 3 + k]) - c[k];
            sq += d * d;
        }
    }
    const double mse = sq / (3.0 * static_cast<double>(n));
    // Equal images have no error to divide by, so they report a fixed 99 dB. If every channel is
    // off by 5, the mean square is 25 and the result 10 * log10(2601), about 34.15 dB.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

void report(benchmark::State& state, const bench::Rgb& src, double quality) {
    const double cells = static_cast<double>(src.lines * src.cells);
    state.counters["Mcells/s"] = benchmark::Counter(cells / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    // A plain value without the rate flag, so it is shown as given and not divided by time.
    state.counters["PSNR_dB"] = quality;
}

// The PSNR of a colour-table result against its RGB input.
double lut_psnr(const bench::Rgb& in, rvx* out) {
    unsigned char *r = nullptr, *g = nullptr, *b = nullptr;
    rvGetColorLut(out, &r, &g, &b);
    const long cells = in.cells;
    return psnr(in, [&](size_t i, uint8_t* c) {
        // A running cell number is split into row and column: with 4096 cells per line, cell 5000
        // is row 1, column 904. The table pointers fetched above then turn the index into a
        // colour.
        const unsigned char idx = rvprep::store::row(out, 0, static_cast<long>(i) / cells)[i % cells];
        c[0] = r[idx];
        c[1] = g[idx];
        c[2] = b[idx];
    });
}

void BM_rvprep(benchmark::State& state) {
    // The first argument picks the image, the second the palette size as a power of two: 8 bits
    // for 256 colours, 5 for 32.
    const int which = static_cast<int>(state.range(0));
    const int bits = static_cast<int>(state.range(1));
    const Input& in = input(which);
    rvprep::ProgressSink silent;
    rvprep::set_progress_sink(&silent);
    rvx* out = nullptr;
    rvCreateNewRvxFileForReadWrite(nullptr, &out, 0, in.rgb.lines, in.rgb.cells, 1, RVX_BANDS_LUT);
    for (auto _ : state) {
        if (_rvClrQuantize(in.store, out, bits, 0, 1, 2) != 1) state.SkipWithError("quantization failed");
        // Makes the compiler assume the output's memory is read here, so writes to it cannot be
        // dropped.
        benchmark::ClobberMemory();
    }
    const double q = lut_psnr(in.rgb, out);
    report(state, in.rgb, q);
    state.SetLabel(std::string(name_of(which)) + " bits " + std::to_string(bits));
    _rvSetChangeFlag(out, 0);
    rvCloseNewRvxFileForReadWrite(out);
    // The sink is a local object, so it has to be withdrawn before the function returns.
    rvprep::set_progress_sink(nullptr);
}
BENCHMARK(BM_rvprep)->ArgsProduct({{0, 1}, {8, 5}})->Unit(benchmark::kMillisecond);

// A colour-table source: the map-like image quantized to 256 colours, then
// quantized again to 2^bits colours (palette by the tree, cells by table).
void BM_rvprep_colour_table_source(benchmark::State& state) {
    const int bits = static_cast<int>(state.range(0));
    const Input& in = input(1);
    rvprep::ProgressSink silent;
    rvprep::set_progress_sink(&silent);
    rvx* lut = nullptr;
    rvx* out = nullptr;
    rvCreateNewRvxFileForReadWrite(nullptr, &lut, 0, in.rgb.lines, in.rgb.cells, 1, RVX_BANDS_LUT);
    rvCreateNewRvxFileForReadWrite(nullptr, &out, 0, in.rgb.lines, in.rgb.cells, 1, RVX_BANDS_LUT);
    // Untimed preparation: only the second quantization, from this table image, is measured.
    _rvClrQuantize(in.store, lut, 8, 0, 1, 2);
    for (auto _ : state) {
        if (_rvClrQuantize(lut, out, bits, 0, -1, -1) != 1) state.SkipWithError("quantization failed");
        benchmark::ClobberMemory();
    }
    // Compared with the original RGB image, not with the 256-colour one, so the figure includes
    // the loss of both passes.
    const double q = lut_psnr(in.rgb, out);
    report(state, in.rgb, q);
    state.SetLabel("map as a colour table, bits " + std::to_string(bits));
    for (rvx* img : {lut, out}) {
        _rvSetChangeFlag(img, 0);
        rvCloseNewRvxFileForReadWrite(img);
    }
    rvprep::set_progress_sink(nullptr);
}
BENCHMARK(BM_rvprep_colour_table_source)->Arg(8)->Arg(5)->Unit(benchmark::kMillisecond);

#ifdef RVPREP_HAVE_MAGICK
void BM_ImageMagick(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const size_t colours = static_cast<size_t>(state.range(1));
    const Input& in = input(which);
    const auto w = static_cast<size_t>(in.rgb.cells), h = static_cast<size_t>(in.rgb.lines);
    Magick::Image result;
    for (auto _ : state) {
        state.PauseTiming();
        // quantize() changes the image in place, so every iteration needs a fresh one from the RGB
        // bytes. Building it and keeping the result are done with the clock stopped, which leaves
        // quantize() as the timed work.
        Magick::Image img(w, h, "RGB", Magick::CharPixel, in.rgb.bytes.data());
        img.quantizeColors(colours);
        img.quantizeDither(false);
        state.ResumeTiming();
        img.quantize();
        state.PauseTiming();
        result = img;
        state.ResumeTiming();
    }
    std::vector<uint8_t> px(w * h * 3);
    // Expands the palette image back to 8-bit R, G, B bytes, the layout psnr() compares against.
    result.write(0, 0, w, h, "RGB", Magick::CharPixel, px.data());
    const double q = psnr(in.rgb, [&](size_t i, uint8_t* c) {
        for (int k = 0; k < 3; ++k) c[k] = px[i * 3 + k];
    });
    report(state, in.rgb, q);
    state.SetLabel(std::string(name_of(which)) + " " + std::to_string(colours) + " colours");
}
BENCHMARK(BM_ImageMagick)->ArgsProduct({{0, 1}, {256, 32}})->Unit(benchmark::kMillisecond);
#endif

#ifdef RVPREP_HAVE_LEPTONICA
// pixOctreeColorQuant takes 128 to 240 colours; 240 is the nearest to 256.
void BM_Leptonica(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const int colours = static_cast<int>(state.range(1));
    const Input& in = input(which);
    const auto w = static_cast<l_int32>(in.rgb.cells), h = static_cast<l_int32>(in.rgb.lines);
    PIX* pixs = pixCreate(w, h, 32);
    l_uint32* data = pixGetData(pixs);
    const l_int32 wpl = pixGetWpl(pixs);
    for (l_int32 y = 0; y < h; ++y)
        for (l_int32 x = 0; x < w; ++x) {
            // The product is formed in size_t. Source bytes are packed three to a cell, whereas a
            // 32-bit PIX holds one word per pixel and steps rows by its own word count.
            const uint8_t* p = &in.rgb.bytes[(static_cast<size_t>(y) * w + x) * 3];
            l_uint32 v = 0;
            composeRGBPixel(p[0], p[1], p[2], &v);
            data[y * wpl + x] = v;
        }
    PIX* result = nullptr;
    for (auto _ : state) {
        // Frees the previous iteration's result and sets the pointer to null; on the first pass it
        // is already null and nothing happens. The last result survives the loop for the PSNR.
        pixDestroy(&result);
        result = pixOctreeColorQuant(pixs, colours, 0);
        if (!result) state.SkipWithError("pixOctreeColorQuant failed");
    }
    double q = 0;
    // After a failed call there is no image to read, and the quality stays 0.
    if (result) {
        PIXCMAP* cmap = pixGetColormap(result);
        const l_uint32* rd = pixGetData(result);
        const l_int32 rwpl = pixGetWpl(result);
        const l_int32 depth = pixGetDepth(result);
        q = psnr(in.rgb, [&](size_t i, uint8_t* c) {
            const l_int32 y = static_cast<l_int32>(i / static_cast<size_t>(w));
            const l_int32 x = static_cast<l_int32>(i % static_cast<size_t>(w));
            const l_uint32* line = rd + y * rwpl;
            // The index is stored in 8, 4 or 2 bits depending on the result's depth, so the
            // matching macro has to pick it out of the row's words.
            const l_int32 idx = depth == 8 ? GET_DATA_BYTE(line, x) : depth == 4 ? GET_DATA_QBIT(line, x)
                                                                                  : GET_DATA_DIBIT(line, x);
            l_int32 r = 0, g = 0, b = 0;
            pixcmapGetColor(cmap, idx, &r, &g, &b);
            c[0] = static_cast<uint8_t>(r);
            c[1] = static_cast<uint8_t>(g);
            c[2] = static_cast<uint8_t>(b);
        });
    }
    pixDestroy(&result);
    pixDestroy(&pixs);
    report(state, in.rgb, q);
    state.SetLabel(std::string(name_of(which)) + " " + std::to_string(colours) + " colours");
}
BENCHMARK(BM_Leptonica)->ArgsProduct({{0, 1}, {240}})->Unit(benchmark::kMillisecond);
#endif

}  // namespace

// Written out in place of BENCHMARK_MAIN because the peer libraries must be set up before a
// benchmark runs: ImageMagick is initialized and held to one thread, and Leptonica prints only
// errors.
int main(int argc, char** argv) {
#ifdef RVPREP_HAVE_MAGICK
    Magick::InitializeMagick(nullptr);
    Magick::ResourceLimits::thread(1);
#endif
#ifdef RVPREP_HAVE_LEPTONICA
    setMsgSeverity(L_SEVERITY_ERROR);
#endif
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
