// Line-at-a-time cell access for the quantizer: the colours of a line of a
// three-band source and the palette indices of a line of the output. Both
// reach 8-bit cells straight through the store's rows and fall back to the
// cell functions for every other cell type, with the same values.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "raster.h"

namespace rvprep::quantize {

// The colour of every cell of a line, as _rvGetCellRGB reads it from the
// three bands (a band the image lacks reads as 0). Rows of 8-bit cells are
// handed out as they stand in the store; other lines are copied into
// buffers of the reader's own.
class RgbLines {
public:
    RgbLines(rvx* img, long bandR, long bandG, long bandB) : img_(img), bands_{bandR, bandG, bandB} {
        long cellType = 0;
        rvGetBandsInfo(img, &bandsInfo_);
        rvGetLineCells(img, &cells_);
        rvGetCellType(img, &cellType);
        direct_ = (bandsInfo_ == RVX_BANDS_MULTI || bandsInfo_ == RVX_BANDS_RGB) && (cellType == 0 || cellType == 2);
        for (auto& buffer : buffers_) buffer.resize(static_cast<size_t>(cells_));
    }
    long cells() const { return cells_; }

    // Points r, g and b at the line's channels, valid until the next read.
    void read(long line, const unsigned char*& r, const unsigned char*& g, const unsigned char*& b) {
        const unsigned char** dst[3] = {&r, &g, &b};
        if (cells_ <= 0) {
            r = g = b = nullptr;
            return;
        }
        if (direct_) {
            const long stride = img_->stride;
            for (int k = 0; k < 3; ++k) {
                const unsigned char* row = store::row(img_, bands_[k], line);
                unsigned char* buffer = buffers_[k].data();
                if (row && stride == 1) {
                    *dst[k] = row;
                    continue;
                }
                if (!row) std::memset(buffer, 0, static_cast<size_t>(cells_));
                else
                    for (long x = 0; x < cells_; ++x) buffer[x] = row[x * stride];
                *dst[k] = buffer;
            }
            return;
        }
        for (long x = 0; x < cells_; ++x) {
            unsigned char rgb[3] = {0, 0, 0};
            _rvGetCellRGB(img_, 0, bands_, bandsInfo_, line, x, rgb, nullptr);
            for (int k = 0; k < 3; ++k) buffers_[k][static_cast<size_t>(x)] = rgb[k];
        }
        for (int k = 0; k < 3; ++k) *dst[k] = buffers_[k].data();
    }

private:
    rvx* img_;
    long bands_[3];
    long bandsInfo_ = 0;
    long cells_ = 0;
    bool direct_ = false;
    std::vector<unsigned char> buffers_[3];
};

// Writes a line of palette indices into band 0 of the output, as rvSetCell
// would: cells outside the output are skipped.
class IndexLines {
public:
    explicit IndexLines(rvx* out) : out_(out) {
        long cellType = 0;
        rvGetCellType(out, &cellType);
        direct_ = cellType == 0;
    }
    void write(long line, const unsigned char* index, long cells) {
        if (direct_) {
            unsigned char* row = store::row(out_, 0, line);
            const long n = std::min(cells, out_->cells);
            if (!row || n <= 0) return;
            std::memcpy(row, index, static_cast<size_t>(n));
            out_->changed = 1;
            return;
        }
        for (long x = 0; x < cells; ++x) rvSetCell(out_, 0, 0, line, x, static_cast<double>(index[x]));
    }

private:
    rvx* out_;
    bool direct_ = false;
};

}  // namespace rvprep::quantize
