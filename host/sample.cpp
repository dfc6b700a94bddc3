// The demo's scanned map.
//
// Plan:
//  1. Paper: a warm off-white with a slow lighting gradient and cell noise.
//  2. Features are painted as ink masks in order (forest hatching, contours,
//     roads, rivers, text), each cell taking the last ink painted on it.
//  3. Scanning faults: isolated specks of each ink on the paper, pin holes
//     left as paper inside strokes, one-cell burrs sticking out of rivers.
//  4. Every ink cell gets its ink colour plus a little noise, so the image
//     holds a few thousand distinct colours, as a real scan does.
#include "sample.h"

#include <cmath>
#include <random>
#include <vector>

namespace rvprep::host {

namespace {

const Ink kInks[] = {
    {"contour brown", {150, 95, 50}}, {"river blue", {40, 95, 195}},   {"road red", {205, 45, 40}},
    {"text black", {35, 35, 40}},     {"forest green", {70, 150, 75}},
};
enum { kContour, kRiver, kRoad, kText, kForest, kPaper = -1 };

}  // namespace

const Ink* sample_inks() { return kInks; }
int sample_ink_count() { return static_cast<int>(sizeof kInks / sizeof kInks[0]); }

rvx* make_sample_map(long lines, long cells, unsigned seed, std::vector<SampleCurve>* rivers) {
    rvx* img = nullptr;
    if (rvCreateNewRvxFileForReadWrite(nullptr, &img, 0, lines, cells, 3, RVX_BANDS_RGB) != RVX_OK) return nullptr;
    std::mt19937 rng(seed);
    std::vector<int> ink(static_cast<size_t>(lines * cells), kPaper);
    auto at = [&](long y, long x) -> int& { return ink[static_cast<size_t>(y * cells + x)]; };
    auto inside = [&](long y, long x) { return y >= 0 && y < lines && x >= 0 && x < cells; };
    auto dab = [&](double cy, double cx, int width, int which) {
        // A square pen of `width` cells centred on the point.
        const long y0 = static_cast<long>(std::floor(cy - (width - 1) / 2.0));
        const long x0 = static_cast<long>(std::floor(cx - (width - 1) / 2.0));
        for (long y = y0; y < y0 + width; ++y)
            for (long x = x0; x < x0 + width; ++x)
                if (inside(y, x)) at(y, x) = which;
    };
    std::uniform_real_distribution<double> unit(0.0, 1.0);

    // Forest: hatched rectangles.
    for (int k = 0; k < 4; ++k) {
        const long y0 = static_cast<long>(unit(rng) * lines * 0.8), x0 = static_cast<long>(unit(rng) * cells * 0.8);
        const long h = lines / 8 + static_cast<long>(unit(rng) * lines / 8),
                   w = cells / 8 + static_cast<long>(unit(rng) * cells / 6);
        for (long y = y0; y < std::min(lines, y0 + h); ++y)
            for (long x = x0; x < std::min(cells, x0 + w); ++x)
                if ((x + y) % 6 < 2) at(y, x) = kForest;
    }
    // Contours: wavy lines across the map, widths 1 to 4.
    for (int k = 0; k < 9; ++k) {
        const double base = lines * (k + 0.5) / 9.0, amp = lines / 30.0 * (1 + k % 3), phase = unit(rng) * 6.3;
        const int width = 1 + k % 4;
        for (double x = 0; x < cells; x += 0.25)
            dab(base + amp * std::sin(x / (cells / 5.0) + phase), x, width, kContour);
    }
    // Roads: straight lines, widths 2 and 3.
    for (int k = 0; k < 3; ++k) {
        const double y0 = unit(rng) * lines, y1 = unit(rng) * lines;
        for (double t = 0; t <= 1.0; t += 0.25 / cells) dab(y0 + (y1 - y0) * t, t * (cells - 1), 2 + k % 2, kRoad);
    }
    // Rivers: meandering, widths 2 to 4, with one-cell burrs.
    std::vector<std::pair<long, long>> river_cells;
    for (int k = 0; k < 3; ++k) {
        const double x_base = cells * (0.2 + 0.3 * k), phase = unit(rng) * 6.3;
        const int width = 2 + k;
        if (rivers) rivers->push_back({width, {}});
        for (double y = 0; y < lines; y += 0.25) {
            const double x =
                x_base + cells / 12.0 * std::sin(y / (lines / 4.0) + phase) + cells / 40.0 * std::sin(y / 9.0);
            dab(y, x, width, kRiver);
            // The pen covers floor(c - (w - 1) / 2) to w cells on: centred on c on average.
            if (rivers) rivers->back().points.emplace_back(x, y);
            if (unit(rng) < 0.004) {
                // A burr: one cell sticking out sideways, two cells long.
                const long yy = static_cast<long>(y), xx = static_cast<long>(x) + width;
                for (long d = 0; d < 2; ++d)
                    if (inside(yy, xx + d)) at(yy, xx + d) = kRiver;
            }
            river_cells.emplace_back(static_cast<long>(y), static_cast<long>(x));
        }
    }
    // Text: blocks of letter-like strokes.
    for (int k = 0; k < 10; ++k) {
        const long y0 = static_cast<long>(unit(rng) * (lines - 12)), x0 = static_cast<long>(unit(rng) * (cells - 60));
        for (int c = 0; c < 8; ++c) {
            const long cx = x0 + c * 7;
            const int shape = static_cast<int>(unit(rng) * 4);
            for (long y = 0; y < 9; ++y)
                for (long x = 0; x < 5; ++x) {
                    const bool on = shape == 0   ? (x == 0 || y == 0 || y == 8)
                                    : shape == 1 ? (x == 2 || y == 0)
                                    : shape == 2 ? (x == 0 || x == 4 || y == 4)
                                                 : (x == 0 || y == 8);
                    if (on && inside(y0 + y, cx + x)) at(y0 + y, cx + x) = kText;
                }
        }
    }
    // Scanning faults: specks on the paper and pin holes in the rivers.
    const long specks = lines * cells / 900;
    for (long k = 0; k < specks; ++k) {
        const long y = static_cast<long>(unit(rng) * lines), x = static_cast<long>(unit(rng) * cells);
        if (at(y, x) == kPaper) at(y, x) = static_cast<int>(unit(rng) * 5);
    }
    for (size_t k = 0; k < river_cells.size(); k += 97) {
        const auto [y, x] = river_cells[k];
        if (inside(y, x)) at(y, x) = kPaper;
    }

    std::normal_distribution<double> noise(0.0, 3.0);
    for (long y = 0; y < lines; ++y) {
        unsigned char* r = rvprep::store::row(img, 0, y);
        unsigned char* g = rvprep::store::row(img, 1, y);
        unsigned char* b = rvprep::store::row(img, 2, y);
        for (long x = 0; x < cells; ++x) {
            const double light = -10.0 * (static_cast<double>(x) / cells + static_cast<double>(y) / lines);
            const int which = at(y, x);
            const double n = noise(rng);
            double c[3];
            if (which == kPaper) {
                c[0] = 240 + light + n;
                c[1] = 234 + light + n;
                c[2] = 214 + light + n;
            } else {
                for (int k = 0; k < 3; ++k) c[k] = kInks[which].rgb[k] + light / 2 + n;
            }
            auto clamp = [](double v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v); };
            r[x] = clamp(c[0]);
            g[x] = clamp(c[1]);
            b[x] = clamp(c[2]);
        }
    }
    // Corners tied to map coordinates (metres, 1 cell = 2.5 m).
    const double x0 = 500000.0, y0 = 4200000.0;
    rvAddOneControlPointOfRVX(img, 1, 1, 1, 0, 0, x0, y0);
    rvAddOneControlPointOfRVX(img, 2, 1, 1, cells, 0, x0 + 2.5 * cells, y0);
    rvAddOneControlPointOfRVX(img, 3, 1, 1, 0, lines, x0, y0 - 2.5 * lines);
    rvAddOneControlPointOfRVX(img, 4, 1, 1, cells, lines, x0 + 2.5 * cells, y0 - 2.5 * lines);
    return img;
}

}  // namespace rvprep::host
