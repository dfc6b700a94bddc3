// Masks: a binary layer framed by a clear border, read from and written to
// the bands of images.
#include <algorithm>
#include <cstring>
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

PackedMask::PackedMask(long width, long height)
    : width_(width > 0 ? width : 0),
      height_(height > 0 ? height : 0),
      row_words_((static_cast<size_t>(width_) + 63) / 64),
      words_(row_words_ * static_cast<size_t>(height_), 0) {}

void PackedMask::set(long x, long y, bool on) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    uint64_t& w = row(y)[static_cast<size_t>(x) >> 6];
    const uint64_t bit = uint64_t{1} << (x & 63);
    w = on ? (w | bit) : (w & ~bit);
}

long PackedMask::count() const {
    long n = 0;
    for (uint64_t w : words_) n += __builtin_popcountll(w);
    return n;
}

namespace {

// Packs a row of cells (set where bit 0 is) into words.
void pack_row(const uint8_t* cells, long width, uint64_t* words) {
    for (long x0 = 0; x0 < width; x0 += 64) {
        const long n = std::min<long>(64, width - x0);
        uint64_t w = 0;
        for (long b = 0; b < n; ++b) w |= static_cast<uint64_t>(cells[x0 + b] & kSet) << b;
        words[x0 >> 6] = w;
    }
}

// Packs a row of bytes, set where nonzero, eight cells a step: each byte's
// high bit is set when the byte is nonzero, and the eight high bits are
// gathered into one byte by a multiplication.
void pack_bytes(const unsigned char* cells, long width, uint64_t* words) {
    constexpr uint64_t low7 = 0x7f7f7f7f7f7f7f7fULL, high = 0x8080808080808080ULL;
    constexpr uint64_t gather = 0x0102040810204080ULL;
    long x = 0;
    // Byte b of the word is cell x + b where words are little-endian;
    // elsewhere every cell takes the plain loop below.
    constexpr bool little = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
    for (; little && x + 8 <= width; x += 8) {
        uint64_t v;
        std::memcpy(&v, cells + x, 8);
        const uint64_t nonzero = (((v & low7) + low7) | v) & high;
        const uint64_t bits = ((nonzero >> 7) * gather) >> 56;
        if ((x & 63) == 0) words[x >> 6] = 0;
        words[x >> 6] |= (bits & 0xffu) << (x & 63);
    }
    for (; x < width; ++x) {
        if ((x & 63) == 0) words[x >> 6] = 0;
        words[x >> 6] |= static_cast<uint64_t>(cells[x] != 0) << (x & 63);
    }
}

// The band's shape, when it can be read: the image holds it, and it is
// marked binary or the question is answered OK.
bool readable(rvx* src, long band, int confirmed, long& lines, long& cells) {
    if (!src) return false;
    rvGetLines(src, &lines);
    rvGetLineCells(src, &cells);
    return store::holds(src, band, lines, cells) && binary::binary_band_confirmed(src, confirmed);
}

// Line y of the band as cells 0 / 1.
void read_row(rvx* src, long band, long y, long cells, long type, uint8_t* to) {
    const unsigned char* row = store::row(src, band, y);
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

// Makes a mask of the band's shape and lets fill(mask, lines, cells, type)
// read the band into it; 0 when the band cannot be read or the mask does
// not fit in memory (out is then untouched).
template <class M, class Fill>
int read_into(rvx* src, long band, int confirmed, M& out, Fill fill) {
    long lines = 0, cells = 0, type = 0;
    if (!readable(src, band, confirmed, lines, cells)) return 0;
    rvGetCellType(src, &type);
    try {
        M m(cells, lines);
        fill(m, lines, cells, type);
        out = std::move(m);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}

}  // namespace

int read_mask(rvx* src, long band, int confirmed, Mask& out) {
    return read_into(src, band, confirmed, out, [&](Mask& m, long lines, long cells, long type) {
        for (long y = 0; y < lines; ++y) read_row(src, band, y, cells, type, m.data() + m.index(0, y));
    });
}

int read_mask(rvx* src, long band, int confirmed, PackedMask& out) {
    return read_into(src, band, confirmed, out, [&](PackedMask& m, long lines, long cells, long type) {
        if (type == 0 && src->stride == 1) {
            for (long y = 0; y < lines; ++y) pack_bytes(store::row(src, band, y), cells, m.row(y));
            return;
        }
        std::vector<uint8_t> line(static_cast<size_t>(cells));
        for (long y = 0; y < lines; ++y) {
            read_row(src, band, y, cells, type, line.data());
            pack_row(line.data(), cells, m.row(y));
        }
    });
}

PackedMask pack(const Mask& mask) {
    PackedMask p(mask.width(), mask.height());
    for (long y = 0; y < mask.height(); ++y) pack_row(mask.data() + mask.index(0, y), mask.width(), p.row(y));
    return p;
}

int unpack(const PackedMask& packed, Mask& out) {
    try {
        Mask m(packed.width(), packed.height());
        for (long y = 0; y < packed.height(); ++y) {
            const uint64_t* words = packed.row(y);
            uint8_t* to = m.data() + m.index(0, y);
            for (long x = 0; x < packed.width(); ++x) to[x] = (words[x >> 6] >> (x & 63)) & 1u;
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
