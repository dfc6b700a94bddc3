// Internal row readers and byte counters shared by the statistics and the
// census. Each reads through the store's row pointers only where that gives
// exactly what rvGetCell / _rvGetCellRGB give: byte cells (cell types 0 and
// 2) of bands and lines inside the image.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "raster.h"

namespace rvprep {

// True when the rectangle lies inside the image and `band` is a band of
// byte cells, so that store::row gives every cell of it.
inline bool byte_rows_inside(const rvx* img, long band, const CLRect& r) {
    return (img->cellType == 0 || img->cellType == 2) && r.left >= 0 && r.top >= 0 &&
           store::holds(img, band, r.bottom, r.right);
}

// Counts byte values in eight interleaved tables, so that runs of one value
// do not wait on their own previous increment; bytes of a plain band are
// taken eight at a time.
class ByteCounter {
public:
    void clear() { std::memset(t_, 0, sizeof t_); }

    void add_row(const unsigned char* p, long n, long stride) {
        long i = 0;
        if (stride == 1) {
            for (; i + 8 <= n; i += 8) {
                uint64_t w;
                std::memcpy(&w, p + i, 8);
                ++t_[0][w & 0xFF];
                ++t_[1][(w >> 8) & 0xFF];
                ++t_[2][(w >> 16) & 0xFF];
                ++t_[3][(w >> 24) & 0xFF];
                ++t_[4][(w >> 32) & 0xFF];
                ++t_[5][(w >> 40) & 0xFF];
                ++t_[6][(w >> 48) & 0xFF];
                ++t_[7][w >> 56];
            }
        }
        for (; i < n; ++i) ++t_[i & 7][p[i * stride]];
    }

    // fn(value, count) for every value counted at least once, ascending.
    template <class Fn>
    void for_each(Fn&& fn) const {
        for (int v = 0; v < 256; ++v) {
            uint32_t n = 0;
            for (int k = 0; k < 8; ++k) n += t_[k][v];
            if (n) fn(v, n);
        }
    }

private:
    uint32_t t_[8][256];
};

// A colour as one number: R << 16 | G << 8 | B.
inline uint32_t colour_key(const unsigned char* rgb) {
    return (uint32_t{rgb[0]} << 16) | (uint32_t{rgb[1]} << 8) | rgb[2];
}

// Reads the colours of `width` cells of a line from column `left`, as
// _rvGetCellRGB reads them (lead 0), into colour keys.
class RgbRowReader {
public:
    RgbRowReader(rvx* img, long* bandList, long bandsInfo, long left, long width)
        : img_(img), bands_(bandList), info_(bandsInfo), left_(left), width_(width),
          buf_(static_cast<size_t>(width > 0 ? width : 0), 0) {
        const bool cols_inside = left >= 0 && left + width <= img->cells;
        const bool bytes = img->cellType == 0 || img->cellType == 2;
        if (!cols_inside || !bytes) return;
        if (info_ == RVX_BANDS_LUT) {
            long entries = 0;
            unsigned char* lut[3] = {nullptr, nullptr, nullptr};
            rvComputeColorLutNums(img->cellType, RVX_BANDS_LUT, &entries);
            rvGetColorLut(img, &lut[0], &lut[1], &lut[2]);
            fast_ = entries >= 256 && lut[0] && lut[1] && lut[2];
            if (fast_)
                for (int v = 0; v < 256; ++v) {
                    const unsigned char c[3] = {lut[0][v], lut[1][v], lut[2][v]};
                    lut_keys_[v] = colour_key(c);
                }
        } else {
            fast_ = true;
        }
    }

    const uint32_t* read(long line) {
        uint32_t* out = buf_.data();
        if (fast_ && read_fast(line, out)) return out;
        for (long i = 0; i < width_; ++i) {
            unsigned char c[3] = {0, 0, 0};
            _rvGetCellRGB(img_, 0, bands_, info_, line, left_ + i, c, nullptr);
            out[i] = colour_key(c);
        }
        return out;
    }

    // The R, G and B rows of the line from column `left`, when the cells of
    // three bands lie one byte after another there (then rgb[k][i] is what
    // read() gives in bits 16 - 8 k of key i); false otherwise.
    bool planes(long line, const unsigned char** rgb) const {
        if (!fast_ || info_ == RVX_BANDS_LUT || img_->stride != 1) return false;
        for (int k = 0; k < 3; ++k) {
            rgb[k] = store::row(img_, bands_[k], line);
            if (!rgb[k]) return false;
            rgb[k] += left_;
        }
        return true;
    }

private:
    bool read_fast(long line, uint32_t* out) {
        const long stride = img_->stride;
        if (info_ == RVX_BANDS_LUT) {
            const unsigned char* p = store::row(img_, bands_[0], line);
            if (!p) return false;
            p += left_ * stride;
            for (long i = 0; i < width_; ++i) out[i] = lut_keys_[p[i * stride]];
            return true;
        }
        const unsigned char* rows[3];
        for (int k = 0; k < 3; ++k) {
            rows[k] = store::row(img_, bands_[k], line);
            if (!rows[k]) return false;
            rows[k] += left_ * stride;
        }
        if (stride == 1) {  // the plain layout, in vector lanes
            const unsigned char *r = rows[0], *g = rows[1], *b = rows[2];
            for (long i = 0; i < width_; ++i) out[i] = (uint32_t{r[i]} << 16) | (uint32_t{g[i]} << 8) | b[i];
            return true;
        }
        for (long i = 0; i < width_; ++i)
            out[i] = (uint32_t{rows[0][i * stride]} << 16) | (uint32_t{rows[1][i * stride]} << 8) | rows[2][i * stride];
        return true;
    }

    rvx* img_;
    long* bands_;
    long info_;
    long left_;
    long width_;
    std::vector<uint32_t> buf_;
    uint32_t lut_keys_[256] = {};
    bool fast_ = false;
};

// The column walk of the array statistic over byte cells inside the image:
// counts columns r.left to r.right - 1 into counters, stepping the display
// (open) after each column. 0 on a stop, with exactly the columns up to the
// stopping one counted.
// `zeros_per_column` more zeros are counted with each column (the cells of
// the caller's rectangle above and below the image in that column).
int count_byte_columns(rvx* img, long band, const CLRect& r, uint32_t* counters, long strip_width,
                       uint32_t zeros_per_column = 0);

}  // namespace rvprep
