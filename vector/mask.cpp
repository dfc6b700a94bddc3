// Masks: a binary layer framed by a clear border, read from and written to
// the bands of images.
#include <new>

#include "cleaning/binary_frame.h"
#include "neighbours.h"
#include "rvxbase.h"

namespace rvprep::vectors {

Mask::Mask(long width, long height)
    : width_(width > 0 ? width : 0),
      height_(height > 0 ? height : 0),
      cells_(static_cast<size_t>(width_ + 2) * static_cast<size_t>(height_ + 2), 0) {}

long Mask::count() const {
    long n = 0;
    for (uint8_t c : cells_) n += c & kSet;
    return n;
}

const PatternTables& pattern_tables() {
    static const PatternTables tables = [] {
        PatternTables t{};
        for (unsigned p = 0; p < 256; ++p) {
            auto clear = [&](int k) { return ((p >> (k & 7)) & 1u) ^ 1u; };
            int connectivity = 0;
            for (int k = 0; k < 8; k += 2) connectivity += clear(k) - clear(k) * clear(k + 1) * clear(k + 2);
            t.removable[p] = connectivity == 1 && popcount8(p) >= 2;
            unsigned links = p & 0x55u;
            for (int k = 1; k < 8; k += 2)
                if ((p >> k & 1u) && !(p >> (k - 1) & 1u) && !(p >> ((k + 1) & 7) & 1u)) links |= 1u << k;
            t.links[p] = static_cast<uint8_t>(links);
        }
        return t;
    }();
    return tables;
}

int read_mask(rvx* src, long band, int confirmed, Mask& out) {
    if (!src) return 0;
    long lines = 0, cells = 0;
    rvGetLines(src, &lines);
    rvGetLineCells(src, &cells);
    if (!store::holds(src, band, lines, cells)) return 0;
    if (!binary::binary_band_confirmed(src, confirmed)) return 0;
    try {
        Mask m(cells, lines);
        long type = 0;
        rvGetCellType(src, &type);
        for (long y = 0; y < lines; ++y) {
            const unsigned char* row = store::row(src, band, y);
            uint8_t* to = m.data() + m.index(0, y);
            if (type == 0 || type == 2) {
                for (long x = 0; x < cells; ++x) to[x] = row[static_cast<size_t>(x) * src->stride] != 0;
            } else {
                // Truncated toward zero: 0.7 and -0.7 are clear, NaN is clear.
                for (long x = 0; x < cells; ++x) {
                    const double v = store::read(row + static_cast<size_t>(x) * src->stride, type);
                    to[x] = v >= 1.0 || v <= -1.0;
                }
            }
        }
        out = std::move(m);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}

int write_mask(const Mask& mask, rvx* dst, long band) {
    if (!dst || !store::holds(dst, band, mask.height(), mask.width())) return 0;
    for (long y = 0; y < mask.height(); ++y) {
        const uint8_t* from = mask.data() + mask.index(0, y);
        for (long x = 0; x < mask.width(); ++x) rvSetCell(dst, 0, band, y, x, (from[x] & kSet) ? 255.0 : 0.0);
    }
    return 1;
}

}  // namespace rvprep::vectors
