// The store's cell access against a plain array walk, and .rvx file I/O
// against a plain read and write of the same number of bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "common.h"

namespace {

// With a side of 4096, kN * kN is 16,777,216 cells. The 8-bit images hold one byte per cell, so kN
// is also the byte length of a row in the memcpy and memset calls below.
constexpr long kN = bench::kSide;

// Both counters are scaled by the iteration count and divided by the elapsed time; kInvert then
// turns cells per second into time per cell. For 16,777,216 cells in 16.78 ms they show about 1000
// Mcells/s and 1 ns/cell.
void set_rate(benchmark::State& state, double per_iteration) {
    state.counters["Mcells/s"] =
        benchmark::Counter(per_iteration / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["ns/cell"] = benchmark::Counter(per_iteration * 1e-9,
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

// The mask keeps each value within 0 to 255: y = 10, x = 100 gives 370, stored as 114. The caller
// owns the image and must close it.
rvx* gray_image() {
    return bench::band_image(kN, kN, 5, [](long y, long x) { return (x * 3 + y * 7) & 0xFF; });
}

void BM_PlainArrayWalk(benchmark::State& state) {
    std::vector<uint8_t> a(static_cast<size_t>(kN * kN));
    for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(i * 7);
    for (auto _ : state) {
        // A double holds the largest possible sum, 255 * 16,777,216, exactly, and matches the
        // accumulator of the rvGetCell loop, so the two differ only in how a cell is reached.
        double sum = 0;
        for (long y = 0; y < kN; ++y) {
            const uint8_t* row = &a[static_cast<size_t>(y * kN)];
            for (long x = 0; x < kN; ++x) sum += row[x];
        }
        benchmark::DoNotOptimize(sum);
    }
    set_rate(state, static_cast<double>(kN * kN));
}
BENCHMARK(BM_PlainArrayWalk)->Unit(benchmark::kMillisecond);

void BM_rvGetCell_u8(benchmark::State& state) {
    rvx* img = gray_image();
    for (auto _ : state) {
        double sum = 0;
        for (long y = 0; y < kN; ++y)
            for (long x = 0; x < kN; ++x) sum += rvGetCell(img, 0, 0, y, x);
        benchmark::DoNotOptimize(sum);
    }
    set_rate(state, static_cast<double>(kN * kN));
    rvCloseNewRvxFileForReadWrite(img);
}
BENCHMARK(BM_rvGetCell_u8)->Unit(benchmark::kMillisecond);

void BM_rvSetCell_u8(benchmark::State& state) {
    rvx* img = gray_image();
    for (auto _ : state) {
        for (long y = 0; y < kN; ++y)
            for (long x = 0; x < kN; ++x) rvSetCell(img, 0, 0, y, x, static_cast<double>((x + y) & 0xFF));
        // Nothing reads the cells back, so this barrier makes the compiler treat the stores as
        // observed.
        benchmark::ClobberMemory();
    }
    set_rate(state, static_cast<double>(kN * kN));
    rvCloseNewRvxFileForReadWrite(img);
}
BENCHMARK(BM_rvSetCell_u8)->Unit(benchmark::kMillisecond);

void BM_rvGetCellRGB(benchmark::State& state) {
    rvx* img = bench::to_store(bench::map_like(kN, kN));
    long bands[3] = {0, 1, 2};
    for (auto _ : state) {
        // Unsigned arithmetic wraps by definition, and the sum serves only to keep the reads
        // alive.
        unsigned sum = 0;
        unsigned char rgb[3];
        for (long y = 0; y < kN; ++y)
            for (long x = 0; x < kN; ++x) {
                _rvGetCellRGB(img, 0, bands, RVX_BANDS_RGB, y, x, rgb, nullptr);
                sum += rgb[0] + rgb[1] + rgb[2];
            }
        benchmark::DoNotOptimize(sum);
    }
    set_rate(state, static_cast<double>(kN * kN));
    rvCloseNewRvxFileForReadWrite(img);
}
BENCHMARK(BM_rvGetCellRGB)->Unit(benchmark::kMillisecond);

// An unset or empty TMPDIR falls back to /tmp. The process id keeps concurrent runs apart: id 1234
// with ".rvx" gives /tmp/rvprep_bench_1234.rvx.
std::string bench_path(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/rvprep_bench_" + std::to_string(::getpid()) + name;
}

// Open and close (with a write back) of a 4096 x 4096 three-band file.
void BM_RvxOpenWriteClose(benchmark::State& state) {
    const std::string path = bench_path(".rvx");
    rvx* img = bench::to_store(bench::photo_like(kN, kN));
    {
        rvx* out = nullptr;
        rvCreateNewRvxFileForReadWrite(path.c_str(), &out, 0, kN, kN, 3, RVX_BANDS_RGB);
        for (long b = 0; b < 3; ++b)
            for (long y = 0; y < kN; ++y)
                std::memcpy(rvprep::store::row(out, b, y), rvprep::store::row(img, b, y), static_cast<size_t>(kN));
        // The file is closed here, before the timed loop opens the same path.
        rvCloseNewRvxFileForReadWrite(out);
    }
    rvCloseNewRvxFileForReadWrite(img);
    for (auto _ : state) {
        rvx* f = nullptr;
        if (rvOpenRvxFileForReadWrite(path.c_str(), &f) != RVX_OK) {
            // SkipWithError does not leave the loop by itself, hence the break; the file is still
            // removed below.
            state.SkipWithError(rvGetLastErrorText());
            break;
        }
        // No cell is modified, so the flag is what makes the close write the data back.
        _rvSetChangeFlag(f, 1);
        rvCloseRvxFileForReadWrite(f);
    }
    // The factor 2 counts the read and the write back: 100,663,296 bytes per iteration.
    state.SetBytesProcessed(state.iterations() * kN * kN * 3 * 2);
    std::remove(path.c_str());
}
BENCHMARK(BM_RvxOpenWriteClose)->Unit(benchmark::kMillisecond);

// The same bytes read with fread and written with fwrite.
void BM_PlainFileReadWrite(benchmark::State& state) {
    const std::string path = bench_path(".raw");
    const size_t n = static_cast<size_t>(kN * kN * 3);
    std::vector<unsigned char> buf(n, 7);
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(buf.data(), 1, n, f);
        std::fclose(f);
    }
    for (auto _ : state) {
        // Allocating and zero-filling the buffer is part of the timed work.
        std::vector<unsigned char> in(n);
        std::FILE* f = std::fopen(path.c_str(), "rb");
        const size_t got = std::fread(in.data(), 1, n, f);
        std::fclose(f);
        // Mode "wb" truncates the file, and writing back the bytes just read leaves the same
        // length for the next iteration.
        f = std::fopen(path.c_str(), "wb");
        std::fwrite(in.data(), 1, got, f);
        std::fclose(f);
        benchmark::DoNotOptimize(in.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(n) * 2);
    std::remove(path.c_str());
}
BENCHMARK(BM_PlainFileReadWrite)->Unit(benchmark::kMillisecond);

// A new 4096 x 4096 three-band image made, written row by row, read back
// and closed: without a memory budget (0), within one (1: the heap path
// with its budget check) and beyond one (2: a mapped scratch file). 0 and 1
// must not differ; 2 is what an image larger than memory pays.
void BM_NewImageBudget(benchmark::State& state) {
    // The benchmark argument indexes this array, so it must stay within 0 to 2. The image takes
    // 50,331,648 bytes, well under 1ull << 30 and far over 1.
    const unsigned long long budgets[3] = {0, 1ull << 30, 1};
    rvprep::store::ScopedMemoryBudget budget(budgets[state.range(0)]);
    for (auto _ : state) {
        rvx* img = nullptr;
        if (rvCreateNewRvxFileForReadWrite(nullptr, &img, 0, kN, kN, 3, RVX_BANDS_RGB) != RVX_OK) {
            state.SkipWithError(rvGetLastErrorText());
            break;
        }
        unsigned long sum = 0;
        for (long b = 0; b < 3; ++b)
            for (long y = 0; y < kN; ++y) {
                unsigned char* row = rvprep::store::row(img, b, y);
                // memset keeps the low byte of the value: y = 300, b = 1 gives 301, stored as 45.
                std::memset(row, static_cast<int>(y + b), static_cast<size_t>(kN));
                sum += row[kN / 2];
            }
        benchmark::DoNotOptimize(sum);
        // Closing inside the loop times the release too and keeps images from piling up against
        // the budget.
        rvCloseNewRvxFileForReadWrite(img);
    }
    // Only the bytes written count here; the single cell read back per row is left out.
    state.SetBytesProcessed(state.iterations() * kN * kN * 3);
}
BENCHMARK(BM_NewImageBudget)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
