// Calls from Python against the same calls in C++, and against the
// scikit-image, OpenCV-Python and Pillow calls a Python user would make
// otherwise, in one run on the same 4096 x 4096 scanned map.
//
//  1. The interpreter is embedded; the package is imported from the build
//     tree (RVPREP_PYTHON_DIR) with Debian's numpy, cv2, skimage and PIL.
//  2. C++ cases make their output image and run the kernel, as a C++ host
//     does; Python cases call the package's function, which lays an image
//     over the array, makes the output and runs the same kernel.
//  3. The ratio of a pair is the Python time over the C++ time (the call
//     overhead); peers are compared by their times in the same run.
#include <benchmark/benchmark.h>
#include <pybind11/embed.h>
#include <pybind11/numpy.h>

#include <cstring>
#include <memory>

#include "common.h"
#include "rvprep.h"

namespace py = pybind11;

namespace {


struct Quiet {
    rvprep::ProgressSink sink;
    Quiet() { rvprep::set_progress_sink(&sink); }
    ~Quiet() { rvprep::set_progress_sink(nullptr); }
};

using Handle = rvprep::store::UniqueImage;

// A new zero-filled 8-bit image of side x side cells.
Handle made(long side, long bands, long kind) {
    rvx* img = nullptr;
    rvCreateNewRvxFileForReadWrite(nullptr, &img, 0, side, side, bands, kind);
    return Handle(img);
}

// The inputs, once: the store images for C++, the arrays for Python.
struct Inputs {
    bench::Rgb map = bench::map_like();
    Handle rgb{bench::to_store(map)};
    Handle binary{bench::binary_map()};
    py::object ns;  // the Python side's globals: arrays, modules, functions

    Inputs() {
        ns = py::dict();
        py::exec(R"(
import numpy as np, rvprep, cv2
from PIL import Image as PILImage
import skimage.color, skimage.morphology, scipy.ndimage
)", ns);
        const auto side = static_cast<py::ssize_t>(bench::kSide);
        py::array_t<uint8_t> hwc({side, side, py::ssize_t{3}});
        std::memcpy(hwc.mutable_data(), map.bytes.data(), map.bytes.size());
        ns["hwc"] = hwc;
        py::array_t<uint8_t> mask({side, side});
        for (long y = 0; y < bench::kSide; ++y)
            std::memcpy(mask.mutable_data(y, 0), rvprep::store::row(binary.get(), 0, y), static_cast<size_t>(bench::kSide));
        ns["mask"] = mask;
        py::exec(R"(
rgb = np.ascontiguousarray(hwc.transpose(2, 0, 1))       # rvprep's planes
gray8 = rvprep.gray(rgb)
binary = rvprep.from_array(mask, kind="binary")
mask01 = mask > 0
ink = rvprep.Template([rvprep.Layer("blue", [rvprep.Condition("hsv", 0, (200, 260))])])
k8 = np.array([[1, 1, 1], [1, 0, 1], [1, 1, 1]], np.float32) / 8
pil = PILImage.fromarray(hwc)
rgb_small = np.ascontiguousarray(rgb[:, :8, :8])
binary_small = rvprep.from_array(np.ascontiguousarray(mask[:8, :8]), kind="binary")
)", ns);
    }
};

// Made after the interpreter starts and released before it ends.
std::unique_ptr<Inputs> g_inputs;
Inputs& inputs() { return *g_inputs; }

void set_rate(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * bench::kSide * bench::kSide);
}

// A Python statement run once per iteration; `rate` counts 4096 x 4096
// cells per iteration.
void python(benchmark::State& state, const char* statement, bool rate = true) {
    Inputs& in = inputs();
    py::object builtins = py::module_::import("builtins");
    py::object code = builtins.attr("compile")(statement, "<bench>", "exec");
    py::object run = builtins.attr("exec");
    for (auto _ : state) run(code, in.ns);
    if (rate) set_rate(state);
}

// One C++ kernel call per iteration, kernel(out), into a new output of
// `bands` bands of kind `kind` and side x side cells (the rate counts the
// cells of the 4096 x 4096 inputs).
template <class Kernel>
void cpp(benchmark::State& state, long side, long bands, long kind, Kernel&& kernel) {
    Quiet quiet;
    for (auto _ : state) {
        Handle out = made(side, bands, kind);
        benchmark::DoNotOptimize(kernel(out.get()));
    }
    if (side == bench::kSide) set_rate(state);
}

// --- pairs: the same call from C++ and from Python ---------------------------

void BM_Cpp_Gray(benchmark::State& state) {
    long bands[3] = {0, 1, 2};
    cpp(state, bench::kSide, 1, 5, [&](rvx* out) { return _rvRGB2Gray(inputs().rgb.get(), bands, out, 0); });
}
void BM_Python_Gray(benchmark::State& state) { python(state, "rvprep.gray(rgb)"); }

void BM_Cpp_Smooth8(benchmark::State& state) {
    cpp(state, bench::kSide, 1, 5, [](rvx* out) { return _rvAvg8Adjacent(inputs().rgb.get(), 1, out, 0); });
}
void BM_Python_Smooth8(benchmark::State& state) { python(state, "rvprep.smooth(rgb, band=1)"); }

void BM_Cpp_Segment(benchmark::State& state) {
    bench::HueLayer layer;
    long bands[3] = {0, 1, 2};
    cpp(state, bench::kSide, 3, RVX_BANDS_RGB, [&](rvx* out) {
        CLRect whole(0, 0, bench::kSide, bench::kSide);
        return _rvHistoBasedClrSeg(inputs().rgb.get(), out, &layer.list, 0, bands, 0, &whole, 1);
    });
}
void BM_Python_Segment(benchmark::State& state) { python(state, "rvprep.segment(rgb, ink, 0)"); }

void BM_Cpp_CleanBinary(benchmark::State& state) {
    cpp(state, bench::kSide, 1, RVX_BANDS_BINARY,
        [](rvx* out) { return _rvCleaning1bitImg(inputs().binary.get(), 0, out, 0, 1, nullptr); });
}
void BM_Python_CleanBinary(benchmark::State& state) { python(state, "rvprep.clean_binary(binary)"); }

void BM_Cpp_Quantize(benchmark::State& state) {
    cpp(state, bench::kSide, 1, RVX_BANDS_LUT, [](rvx* out) { return _rvClrQuantize(inputs().rgb.get(), out, 8, 0, 1, 2); });
}
void BM_Python_Quantize(benchmark::State& state) { python(state, "rvprep.quantize(rgb, bits=8)"); }

void BM_Cpp_HistogramHsv(benchmark::State& state) {
    Quiet quiet;
    long bands[3] = {0, 1, 2};
    for (auto _ : state) {
        tagCLR_HISTOGRAM rec[3] = {};
        double ranges[6] = {0, 360, 0, 1, 0, 255};
        double widths[3] = {360.0 / 255, 1.0 / 255, 1.0};
        _rvResetClrHisto(rec, CLR_HSV, ranges, widths, nullptr, nullptr, 3);
        benchmark::DoNotOptimize(_rvStatClrxHistoInRect(inputs().rgb.get(), CLR_HSV, rec, bands, 0, nullptr));
        _rvFreeClrHisto(rec, 3);
    }
    set_rate(state);
}
void BM_Python_HistogramHsv(benchmark::State& state) { python(state, "rvprep.histogram(rgb, 'hsv')"); }

// --- the fixed cost of a call: the same pairs on an 8 x 8 image ---------------
// The kernel's time is then a few microseconds, so the difference is what
// a call from Python adds (argument checks, the image laid over the array,
// the output made, the call context, the GIL released and taken back).

void BM_Cpp_Gray_8x8(benchmark::State& state) {
    long bands[3] = {0, 1, 2};
    Handle src = made(8, 3, RVX_BANDS_RGB);
    cpp(state, 8, 1, 5, [&](rvx* out) { return _rvRGB2Gray(src.get(), bands, out, 0); });
}
void BM_Python_Gray_8x8(benchmark::State& state) { python(state, "rvprep.gray(rgb_small)", false); }

void BM_Cpp_CleanBinary_8x8(benchmark::State& state) {
    Handle src = made(8, 1, RVX_BANDS_BINARY);
    cpp(state, 8, 1, RVX_BANDS_BINARY, [&](rvx* out) { return _rvCleaning1bitImg(src.get(), 0, out, 0, 1, nullptr); });
}
void BM_Python_CleanBinary_8x8(benchmark::State& state) { python(state, "rvprep.clean_binary(binary_small)", false); }

// --- peers: what a Python user would call otherwise ---------------------------

void BM_Peer_Gray_cv2(benchmark::State& s) { python(s, "cv2.cvtColor(hwc, cv2.COLOR_RGB2GRAY)"); }
void BM_Peer_Gray_skimage(benchmark::State& s) { python(s, "skimage.color.rgb2gray(hwc)"); }
void BM_Python_Hsv(benchmark::State& s) { python(s, "rvprep.to_space(rgb, 'hsv')"); }
void BM_Peer_Hsv_cv2(benchmark::State& s) { python(s, "cv2.cvtColor(hwc, cv2.COLOR_RGB2HSV_FULL)"); }
void BM_Peer_Hsv_cv2_float(benchmark::State& s) {
    python(s, "cv2.cvtColor(hwc.astype(np.float32) / 255, cv2.COLOR_RGB2HSV)");
}
void BM_Peer_Hsv_skimage(benchmark::State& s) { python(s, "skimage.color.rgb2hsv(hwc)"); }
void BM_Peer_Smooth8_cv2(benchmark::State& s) { python(s, "cv2.filter2D(gray8, -1, k8)"); }
void BM_Peer_Smooth8_scipy(benchmark::State& s) { python(s, "scipy.ndimage.convolve(gray8, k8 * 8) // 8"); }
void BM_Peer_Segment_cv2(benchmark::State& s) {
    python(s, "cv2.inRange(cv2.cvtColor(hwc, cv2.COLOR_RGB2HSV_FULL), (142, 0, 0), (185, 255, 255))");
}
void BM_Peer_Segment_skimage(benchmark::State& s) {
    python(s, "h = skimage.color.rgb2hsv(hwc)[..., 0] * 360; (h >= 200) & (h <= 260)");
}
void BM_Peer_CleanBinary_cv2(benchmark::State& s) {
    python(s, "k = np.ones((3, 3), np.uint8); cv2.morphologyEx(cv2.morphologyEx(mask, cv2.MORPH_OPEN, k), "
              "cv2.MORPH_CLOSE, k)");
}
void BM_Peer_CleanBinary_skimage(benchmark::State& s) {
    python(s, "skimage.morphology.binary_closing(skimage.morphology.binary_opening(mask01))");
}
void BM_Peer_Quantize_pillow(benchmark::State& s) { python(s, "pil.quantize(256, method=PILImage.Quantize.FASTOCTREE)"); }
void BM_Peer_HistogramHsv_cv2(benchmark::State& s) {
    python(s, "v = cv2.cvtColor(hwc, cv2.COLOR_RGB2HSV_FULL); [cv2.calcHist([v], [c], None, [256], [0, 256]) for c in range(3)]");
}

}  // namespace

BENCHMARK(BM_Cpp_Gray)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Python_Gray)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cpp_Smooth8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Python_Smooth8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cpp_Segment)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Python_Segment)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cpp_CleanBinary)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Python_CleanBinary)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cpp_Quantize)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Python_Quantize)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cpp_HistogramHsv)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Python_HistogramHsv)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cpp_Gray_8x8)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Python_Gray_8x8)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Cpp_CleanBinary_8x8)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Python_CleanBinary_8x8)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Peer_Gray_cv2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Peer_Gray_skimage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Python_Hsv)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Peer_Hsv_cv2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Peer_Hsv_cv2_float)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Peer_Hsv_skimage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Peer_Smooth8_cv2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Peer_Smooth8_scipy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Peer_Segment_cv2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Peer_Segment_skimage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Peer_CleanBinary_cv2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Peer_CleanBinary_skimage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Peer_Quantize_pillow)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Peer_HistogramHsv_cv2)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    py::scoped_interpreter interpreter;
    py::module_::import("sys").attr("path").attr("insert")(0, RVPREP_PYTHON_DIR);
    g_inputs = std::make_unique<Inputs>();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_inputs.reset();
    return 0;
}
