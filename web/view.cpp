/*
 * Picks cells of an image on a regular grid and turns them into RGB bytes. tile_sampling and
 * view_sampling reduce a zoom tile or a screen rectangle to a Sampling, which render_rgb and
 * sample_colours walk row by row without bounds checks, so it must come from a call that returned
 * true for the same image. gray_stretch supplies the value range render_rgb uses for images
 * without colour. interleave_rgb flattens a three-band byte image such as sample_colours makes.
 */
#include "view.h"

#include <algorithm>
#include <cmath>

namespace rvprep::web {

namespace {

// A multi-band image counts as colour from three bands up; with fewer, render_rgb falls back to
// gray from band 0.
bool has_colour(rvx* img) {
    long code = 0, bands = 0;
    rvGetBandsInfo(img, &code);
    rvGetBands(img, &bands);
    return code == RVX_BANDS_RGB || code == RVX_BANDS_LUT || (code == RVX_BANDS_MULTI && bands >= 3);
}

long image_lines(rvx* img) {
    long v = 0;
    rvGetLines(img, &v);
    return v;
}

long image_cells(rvx* img) {
    long v = 0;
    rvGetLineCells(img, &v);
    return v;
}

}  // namespace

Stretch gray_stretch(rvx* img) {
    const long lines = image_lines(img), cells = image_cells(img);
    if (lines <= 0 || cells <= 0) return {};
    // The cast makes the product a double before it can overflow a long. 10000 x 10000 cells give
    // step 10, so a million cells are read.
    const long step = std::max(1L, static_cast<long>(std::sqrt(static_cast<double>(lines) * cells / 1e6)));
    std::vector<double> v;
    for (long y = 0; y < lines; y += step)
        for (long x = 0; x < cells; x += step) {
            const double c = rvGetCell(img, 0, 0, y, x);
            // NaN has no order and would break the nth_element calls below.
            if (std::isfinite(c)) v.push_back(c);
        }
    if (v.empty()) return {};
    const size_t lo = v.size() * 2 / 100, hi = std::min(v.size() - 1, v.size() * 98 / 100);
    std::nth_element(v.begin(), v.begin() + static_cast<long>(lo), v.end());
    Stretch s;
    s.lo = v[lo];
    // This call may reorder the whole vector, so s.lo is copied out first. Of 1000 values, lo is
    // index 20 and hi index 980.
    std::nth_element(v.begin(), v.begin() + static_cast<long>(hi), v.end());
    s.hi = v[hi];
    if (!(s.hi > s.lo)) {
        // A band of (nearly) one value: show it against its whole range.
        const auto mm = std::minmax_element(v.begin(), v.end());
        // A band holding only 7 gets 0 to 7, one holding only 0 gets 0 to 1; render_rgb divides by
        // hi - lo.
        s.lo = std::min(*mm.first, 0.0);
        s.hi = std::max(*mm.second, s.lo + 1.0);
    }
    return s;
}

bool tile_sampling(rvx* img, int z, long tx, long ty, Sampling& s) {
    if (z < 0 || z > 30 || tx < 0 || ty < 0) return false;
    const long step = 1L << z;
    const long lines = image_lines(img), cells = image_cells(img);
    // Rounding up keeps a partial last step: 1000 cells at z = 1 give w = 500, so tile tx = 1
    // starts at cell 512, is 244 wide and ends at cell 998.
    const long w = (cells + step - 1) / step, h = (lines + step - 1) / step;  // the shrunk image
    // The division tests come first, so a huge tx is refused before tx * 256 could overflow.
    if (tx > w / 256 || ty > h / 256 || tx * 256 >= w || ty * 256 >= h) return false;
    s.step = step;
    s.left = tx * 256 * step;
    s.top = ty * 256 * step;
    s.width = static_cast<int>(std::min(256L, w - tx * 256));
    s.height = static_cast<int>(std::min(256L, h - ty * 256));
    return s.width > 0 && s.height > 0;
}

bool view_sampling(rvx* img, long left, long top, long right, long bottom, int max_w, int max_h, Sampling& s) {
    const long lines = image_lines(img), cells = image_cells(img);
    if (left < 0 || top < 0 || right > cells || bottom > lines || left >= right || top >= bottom) return false;
    // With a limit of 0 the loop below would not end, since the rounded-up count stays at least 1.
    if (max_w <= 0 || max_h <= 0) return false;
    // One step serves both directions, which keeps the proportions. 1000 cells for max_w 300 go
    // 1000, 500, 250, giving step 4.
    long step = 1;
    while ((right - left + step - 1) / step > max_w || (bottom - top + step - 1) / step > max_h) step *= 2;
    s.left = left;
    s.top = top;
    s.step = step;
    s.width = static_cast<int>((right - left + step - 1) / step);
    s.height = static_cast<int>((bottom - top + step - 1) / step);
    return true;
}

std::vector<uint8_t> render_rgb(rvx* img, const Sampling& s, const Stretch& stretch, long* bands) {
    std::vector<uint8_t> out(static_cast<size_t>(s.width) * static_cast<size_t>(s.height) * 3);
    long code = 0;
    rvGetBandsInfo(img, &code);
    const bool colour = has_colour(img);
    const double scale = 255.0 / (stretch.hi - stretch.lo);
    size_t at = 0;
    for (int j = 0; j < s.height; ++j) {
        const long line = s.top + j * s.step;
        for (int i = 0; i < s.width; ++i, at += 3) {
            const long col = s.left + i * s.step;
            if (colour) {
                unsigned char rgb[3];
                _rvGetCellRGB(img, 0, bands, code, line, col, rgb, nullptr);
                out[at] = rgb[0];
                out[at + 1] = rgb[1];
                out[at + 2] = rgb[2];
            } else {
                const double v = (rvGetCell(img, 0, 0, line, col) - stretch.lo) * scale;
                // Clamping comes before the cast, which is undefined for NaN or values out of
                // range; NaN shows black. With a stretch of 100 to 300, a cell of 200 gives 127.
                const uint8_t g = v <= 0 || !(v == v) ? 0 : v >= 255 ? 255 : static_cast<uint8_t>(v);
                out[at] = out[at + 1] = out[at + 2] = g;
            }
        }
    }
    return out;
}

store::UniqueImage sample_colours(rvx* img, const Sampling& s, long* bands) {
    rvx* raw = nullptr;
    if (rvCreateNewRvxFileForReadWrite(nullptr, &raw, 0, s.height, s.width, 3, RVX_BANDS_RGB) != RVX_OK)
        return nullptr;
    store::UniqueImage small(raw);
    long code = 0, type = 0;
    rvGetBandsInfo(img, &code);
    rvGetCellType(img, &type);
    // Byte RGB sources are read straight from their rows; every other kind
    // through the cell colour access.
    const bool rows = code == RVX_BANDS_RGB && type == 0 && bands[0] == 0 && bands[1] == 1 && bands[2] == 2;
    for (int j = 0; j < s.height; ++j) {
        const long line = s.top + j * s.step;
        unsigned char* out[3] = {store::row(raw, 0, j), store::row(raw, 1, j), store::row(raw, 2, j)};
        // The direct copy puts band b into band b, so it is valid only for the selection 0, 1, 2
        // in that order.
        if (rows) {
            for (long b = 0; b < 3; ++b) {
                const unsigned char* in = store::row(img, b, line);
                for (int i = 0; i < s.width; ++i) out[b][i] = in[s.left + i * s.step];
            }
            continue;
        }
        for (int i = 0; i < s.width; ++i) {
            unsigned char rgb[3];
            _rvGetCellRGB(img, 0, bands, code, line, s.left + i * s.step, rgb, nullptr);
            for (long b = 0; b < 3; ++b) out[b][i] = rgb[b];
        }
    }
    _rvSetChangeFlag(raw, 1);
    return small;
}

// Reads the first three bands as bytes without checking the cell type or band count, so the caller
// must pass such an image.
std::vector<uint8_t> interleave_rgb(rvx* img) {
    long lines = 0, cells = 0;
    rvGetLines(img, &lines);
    rvGetLineCells(img, &cells);
    std::vector<uint8_t> out(static_cast<size_t>(lines) * static_cast<size_t>(cells) * 3);
    size_t at = 0;
    for (long y = 0; y < lines; ++y) {
        const unsigned char* in[3] = {store::row(img, 0, y), store::row(img, 1, y), store::row(img, 2, y)};
        for (long x = 0; x < cells; ++x)
            for (long b = 0; b < 3; ++b) out[at++] = in[b][x];
    }
    return out;
}

}  // namespace rvprep::web
