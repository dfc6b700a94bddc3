// Writes a map-like RGB GeoTIFF of any size with bounded memory, for the
// big-image benchmarks (bench/big_images.sh): paper, coloured areas with
// wavy borders, blue rivers, brown contour lines, black roads, a grid and
// a sprinkle of scan noise, so that a segmentation finds something and
// compression sees realistic runs.
//
// Usage: make_big_map OUT.tif WIDTH HEIGHT [--strips] [--co KEY=VALUE]...
// Tiled (512 x 512) DEFLATE by default, BIGTIFF when needed, compressed on
// every core; --strips writes strips of 64 lines instead.
//
// Plan:
//  1. The pattern is a function of (x, y) built from per-row and
//     per-column tables, so that a cell costs a few integer operations.
//  2. Rows are made a block row at a time by one thread per core, then
//     written with one RasterIO; GDAL compresses the tiles on its threads.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <cpl_conv.h>
#include <cpl_string.h>
#include <gdal.h>
#include <ogr_srs_api.h>

namespace {

uint32_t mix(uint32_t v) {
    v ^= v >> 16;
    v *= 0x7feb352dU;
    v ^= v >> 15;
    v *= 0x846ca68bU;
    v ^= v >> 16;
    return v;
}

const unsigned char kAreas[6][3] = {{242, 236, 218}, {200, 225, 170}, {250, 230, 160},
                                    {235, 200, 200}, {215, 215, 215}, {170, 210, 150}};

struct Tables {
    std::vector<int> warp_x, warp_y;      // border waviness by row and by column
    std::vector<int> contour_x, contour_y;  // a smooth height, separable
    explicit Tables(long w, long h) : warp_x(h), warp_y(w), contour_x(w), contour_y(h) {
        for (long y = 0; y < h; ++y) {
            warp_x[y] = static_cast<int>(60 * std::sin(y / 97.0) + 25 * std::sin(y / 23.0));
            contour_y[y] = static_cast<int>(900 * std::sin(y / 1310.0) + 300 * std::cos(y / 377.0));
        }
        for (long x = 0; x < w; ++x) {
            warp_y[x] = static_cast<int>(60 * std::cos(x / 113.0) + 25 * std::cos(x / 29.0));
            contour_x[x] = static_cast<int>(900 * std::cos(x / 1170.0) + 300 * std::sin(x / 411.0));
        }
    }
};

void make_row(const Tables& t, long y, long w, unsigned char* r, unsigned char* g, unsigned char* b) {
    for (long x = 0; x < w; ++x) {
        const long wx = x + t.warp_x[y], wy = y + t.warp_y[x];
        const uint32_t area = mix(static_cast<uint32_t>((wx / 1400) * 7919 + (wy / 1100) * 104729)) % 6;
        unsigned char c[3] = {kAreas[area][0], kAreas[area][1], kAreas[area][2]};
        const int height = t.contour_x[x] + t.contour_y[y] + 4000;
        const long river = (wx + 3 * wy / 5) % 3700;
        const long road = (2 * wy - wx / 3 + 1000000) % 2900;
        if (river < 9) c[0] = 40, c[1] = 90, c[2] = 200;                                 // river
        else if (road < 4) c[0] = c[1] = c[2] = 25;                                      // road
        else if (height % 150 < 3) c[0] = 150, c[1] = 100, c[2] = 60;                    // contour
        else if (x % 5000 < 2 || y % 5000 < 2) c[0] = 90, c[1] = 120, c[2] = 230;       // grid
        const uint32_t n = mix(static_cast<uint32_t>(x * 2654435761u) ^ static_cast<uint32_t>(y * 40503u));
        if ((n & 7) == 0) {
            const int d = static_cast<int>((n >> 8) % 17) - 8;
            for (unsigned char& v : c) v = static_cast<unsigned char>(std::min(255, std::max(0, v + d)));
        }
        r[x] = c[0], g[x] = c[1], b[x] = c[2];
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: make_big_map OUT.tif WIDTH HEIGHT [--strips] [--co KEY=VALUE]...\n");
        return 2;
    }
    const std::string out = argv[1];
    const long w = std::atol(argv[2]), h = std::atol(argv[3]);
    if (w < 1 || h < 1 || w > 0x7fffffffL || h > 0x7fffffffL) {
        std::fprintf(stderr, "make_big_map: bad size\n");
        return 2;
    }
    bool strips = false;
    CPLStringList co;
    for (int i = 4; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--strips")) strips = true;
        else if (!std::strcmp(argv[i], "--co") && i + 1 < argc) co.AddString(argv[++i]);
    }
    if (!co.FetchNameValue("COMPRESS")) co.SetNameValue("COMPRESS", "DEFLATE");
    if (!co.FetchNameValue("NUM_THREADS")) co.SetNameValue("NUM_THREADS", "ALL_CPUS");
    if (!co.FetchNameValue("BIGTIFF")) co.SetNameValue("BIGTIFF", "IF_SAFER");
    const long block_lines = strips ? 64 : 512;
    if (strips) co.SetNameValue("BLOCKYSIZE", "64");
    else co.SetNameValue("TILED", "YES"), co.SetNameValue("BLOCKXSIZE", "512"), co.SetNameValue("BLOCKYSIZE", "512");

    GDALAllRegister();
    GDALDriverH drv = GDALGetDriverByName("GTiff");
    GDALDatasetH ds = GDALCreate(drv, out.c_str(), static_cast<int>(w), static_cast<int>(h), 3, GDT_Byte, co.List());
    if (!ds) {
        std::fprintf(stderr, "make_big_map: cannot create %s: %s\n", out.c_str(), CPLGetLastErrorMsg());
        return 1;
    }
    double gt[6] = {500000.0, 1.0, 0.0, 4000000.0 + static_cast<double>(h), 0.0, -1.0};
    GDALSetGeoTransform(ds, gt);
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(srs, 32633);
    GDALSetSpatialRef(ds, srs);
    OSRDestroySpatialReference(srs);

    const Tables tables(w, h);
    const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    std::vector<unsigned char> buf(static_cast<size_t>(w) * static_cast<size_t>(block_lines) * 3);
    const size_t plane = static_cast<size_t>(w) * static_cast<size_t>(block_lines);
    for (long y0 = 0; y0 < h; y0 += block_lines) {
        const long rows = std::min(block_lines, h - y0);
        std::vector<std::thread> pool;
        for (unsigned k = 0; k < workers; ++k)
            pool.emplace_back([&, k] {
                for (long y = y0 + k; y < y0 + rows; y += workers) {
                    const size_t at = static_cast<size_t>(y - y0) * static_cast<size_t>(w);
                    make_row(tables, y, w, &buf[at], &buf[plane + at], &buf[2 * plane + at]);
                }
            });
        for (std::thread& t : pool) t.join();
        int bands[3] = {1, 2, 3};
        if (GDALDatasetRasterIOEx(ds, GF_Write, 0, static_cast<int>(y0), static_cast<int>(w), static_cast<int>(rows),
                                buf.data(), static_cast<int>(w), static_cast<int>(rows), GDT_Byte, 3, bands, 1,
                                static_cast<GSpacing>(w), static_cast<GSpacing>(plane), nullptr) != CE_None) {
            std::fprintf(stderr, "make_big_map: writing failed: %s\n", CPLGetLastErrorMsg());
            GDALClose(ds);
            return 1;
        }
    }
    GDALClose(ds);
    return CPLGetLastErrorType() >= CE_Failure ? 1 : 0;
}
