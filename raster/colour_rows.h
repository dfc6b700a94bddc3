// The colours of lines of an image as _rvGetCellRGB reads them (lead 0), a
// line at a time, for kernels that walk colours: three byte planes or colour
// keys. Rows of byte bands are handed out as they stand in the store (or
// gathered from their cells), colour-table rows go through the table, and
// anything else through the cell call, with the same values.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "raster/rows.h"

namespace rvprep {

// A colour as one number: R << 16 | G << 8 | B.
inline uint32_t colour_key(const unsigned char* rgb) {
    return (uint32_t{rgb[0]} << 16) | (uint32_t{rgb[1]} << 8) | rgb[2];
}

class ColourRows {
public:
    // Columns left .. left + width - 1 of the bands bandList names (three of
    // them, or the first alone for a colour-table image); the list must
    // outlive the reader.
    ColourRows(rvx* img, long* bandList, long bandsInfo, long left, long width)
        : img_(img), bands_(bandList), info_(bandsInfo), left_(left), width_(width > 0 ? width : 0),
          rows_(img, bandList, bandsInfo == RVX_BANDS_LUT ? 1 : 3, CLRect(left, 0, left + width_, 0)) {
        for (auto& b : buffers_) b.resize(static_cast<size_t>(width_));
        keys_.resize(static_cast<size_t>(width_));
        if (!rows_.bytes()) return;
        if (info_ == RVX_BANDS_LUT) {
            long entries = 0;
            rvComputeColorLutNums(rows_.cell_type(), RVX_BANDS_LUT, &entries);
            rvGetColorLut(img, &lut_[0], &lut_[1], &lut_[2]);
            by_table_ = entries >= 256 && lut_[0] && lut_[1] && lut_[2];
            if (by_table_)
                for (int v = 0; v < 256; ++v) {
                    const unsigned char c[3] = {lut_[0][v], lut_[1][v], lut_[2][v]};
                    lut_keys_[v] = colour_key(c);
                }
        } else {
            by_planes_ = info_ == RVX_BANDS_RGB || info_ == RVX_BANDS_MULTI;
        }
    }
    ColourRows(const ColourRows&) = delete;
    ColourRows& operator=(const ColourRows&) = delete;
    ColourRows(ColourRows&&) = default;

    long width() const { return width_; }

    // rgb[0], rgb[1], rgb[2]: the R, G and B of the line's cells, valid
    // until the next read.
    void planes(long line, const unsigned char** rgb) {
        if (direct_planes(line, rgb)) return;
        for (int k = 0; k < 3; ++k) rgb[k] = buffers_[k].data();
        unsigned char* out[3] = {buffers_[0].data(), buffers_[1].data(), buffers_[2].data()};
        const long step = rows_.step();
        if (by_planes_ && rows_.reaches(line)) {
            for (int k = 0; k < 3; ++k) {
                if (!rows_.band(k)) {
                    std::memset(out[k], 0, static_cast<size_t>(width_));
                    continue;
                }
                const unsigned char* p = rows_.row(k, line);
                for (long i = 0; i < width_; ++i) out[k][i] = p[i * step];
            }
            return;
        }
        if (by_table_ && rows_.reaches(line) && rows_.band(0)) {
            const unsigned char* p = rows_.row(0, line);
            for (long i = 0; i < width_; ++i) {
                const unsigned char v = p[i * step];
                for (int k = 0; k < 3; ++k) out[k][i] = lut_[k][v];
            }
            return;
        }
        for (long i = 0; i < width_; ++i) {
            unsigned char c[3] = {0, 0, 0};
            _rvGetCellRGB(img_, 0, bands_, info_, line, left_ + i, c, nullptr);
            for (int k = 0; k < 3; ++k) out[k][i] = c[k];
        }
    }

    // The same without copying, only where the three bands' cells lie one
    // byte apart in the store on this line; false otherwise.
    bool direct_planes(long line, const unsigned char** rgb) const {
        if (!by_planes_ || !rows_.unit_bytes() || !rows_.reaches(line)) return false;
        for (int k = 0; k < 3; ++k) {
            if (!rows_.band(k)) return false;
            rgb[k] = rows_.row(k, line);
        }
        return true;
    }

    // The colour keys of the line's cells, valid until the next read.
    const uint32_t* keys(long line) {
        uint32_t* out = keys_.data();
        if (by_table_ && rows_.reaches(line) && rows_.band(0)) {
            const unsigned char* p = rows_.row(0, line);
            const long step = rows_.step();
            for (long i = 0; i < width_; ++i) out[i] = lut_keys_[p[i * step]];
            return out;
        }
        const unsigned char* rgb[3];
        planes(line, rgb);
        const unsigned char *r = rgb[0], *g = rgb[1], *b = rgb[2];
        for (long i = 0; i < width_; ++i) out[i] = (uint32_t{r[i]} << 16) | (uint32_t{g[i]} << 8) | b[i];
        return out;
    }

private:
    rvx* img_;
    long* bands_;
    long info_;
    long left_;
    long width_;
    RowAccess rows_;
    bool by_planes_ = false;  // byte bands of a three-band image
    bool by_table_ = false;   // byte indices of a table of at least 256 entries
    unsigned char* lut_[3] = {nullptr, nullptr, nullptr};
    uint32_t lut_keys_[256] = {};
    std::vector<unsigned char> buffers_[3];
    std::vector<uint32_t> keys_;
};

}  // namespace rvprep
