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
    return (img->cellType == 0 || img->cellType == 2) && band >= 0 && band < img->reachable && r.left >= 0 &&
           r.top >= 0 && r.right <= img->cells && r.bottom <= img->lines;
}

// Counts byte values in four interleaved tables, so that runs of one value
// do not wait on their own previous increment.
class ByteCounter {
public:
    void clear() { std::memset(t_, 0, sizeof t_); }

    void add_row(const unsigned char* p, long n, long stride) {
        long i = 0;
        if (stride == 1) {
            for (; i + 4 <= n; i += 4) {
                ++t_[0][p[i]];
                ++t_[1][p[i + 1]];
                ++t_[2][p[i + 2]];
                ++t_[3][p[i + 3]];
            }
        }
        for (; i < n; ++i) ++t_[i & 3][p[i * stride]];
    }

    // fn(value, count) for every value counted at least once, ascending.
    template <class Fn>
    void for_each(Fn&& fn) const {
        for (int v = 0; v < 256; ++v) {
            const uint32_t n = t_[0][v] + t_[1][v] + t_[2][v] + t_[3][v];
            if (n) fn(v, n);
        }
    }

private:
    uint32_t t_[4][256];
};

// Reads the colours of `width` cells of a line from column `left` into an
// interleaved R, G, B buffer, as _rvGetCellRGB reads them (lead 0).
class RgbRowReader {
public:
    RgbRowReader(rvx* img, long* bandList, long bandsInfo, long left, long width)
        : img_(img), bands_(bandList), info_(bandsInfo), left_(left), width_(width),
          buf_(static_cast<size_t>(width > 0 ? width : 0) * 3, 0) {
        const bool cols_inside = left >= 0 && left + width <= img->cells;
        const bool bytes = img->cellType == 0 || img->cellType == 2;
        if (!cols_inside || !bytes) return;
        if (info_ == RVX_BANDS_LUT) {
            long entries = 0;
            rvComputeColorLutNums(img->cellType, RVX_BANDS_LUT, &entries);
            rvGetColorLut(img, &lut_[0], &lut_[1], &lut_[2]);
            fast_ = entries >= 256 && lut_[0] && lut_[1] && lut_[2];
        } else {
            fast_ = true;
        }
    }

    const unsigned char* read(long line) {
        unsigned char* out = buf_.data();
        if (fast_ && read_fast(line, out)) return out;
        for (long i = 0; i < width_; ++i)
            _rvGetCellRGB(img_, 0, bands_, info_, line, left_ + i, out + 3 * i, nullptr);
        return out;
    }

private:
    bool read_fast(long line, unsigned char* out) {
        const long stride = img_->stride;
        if (info_ == RVX_BANDS_LUT) {
            const unsigned char* p = store::row(img_, bands_[0], line);
            if (!p) return false;
            p += left_ * stride;
            for (long i = 0; i < width_; ++i) {
                const unsigned char v = p[i * stride];
                out[3 * i] = lut_[0][v];
                out[3 * i + 1] = lut_[1][v];
                out[3 * i + 2] = lut_[2][v];
            }
            return true;
        }
        const unsigned char* rows[3];
        for (int k = 0; k < 3; ++k) {
            rows[k] = store::row(img_, bands_[k], line);
            if (!rows[k]) return false;
            rows[k] += left_ * stride;
        }
        for (long i = 0; i < width_; ++i)
            for (int k = 0; k < 3; ++k) out[3 * i + k] = rows[k][i * stride];
        return true;
    }

    rvx* img_;
    long* bands_;
    long info_;
    long left_;
    long width_;
    std::vector<unsigned char> buf_;
    unsigned char* lut_[3] = {nullptr, nullptr, nullptr};
    bool fast_ = false;
};

}  // namespace rvprep
