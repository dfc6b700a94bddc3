// Inputs shared by the benchmarks: generated images held in the store (and
// the same pixels as plain interleaved bytes, for the peer libraries).
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "rvprep.h"

namespace bench {

constexpr long kSide = 4096;

struct Rgb {
    long lines = 0, cells = 0;
    std::vector<uint8_t> bytes;  // interleaved R, G, B
};

// A scanned map: paper with a little noise, strokes of one to four cells in
// a few inks, filled areas, specks; the scanner's noise is independent per
// component (paper +-5, inks +-2) and the cells at stroke edges mix paper and
// ink by quarters. 5,329 distinct colours with the default size and seed.
inline Rgb map_like(long lines = kSide, long cells = kSide, unsigned seed = 1) {
    Rgb img{lines, cells, std::vector<uint8_t>(static_cast<size_t>(lines * cells * 3))};
    std::mt19937 rng(seed);
    const int paper[3] = {235, 230, 215};
    const int inks[5][3] = {{35, 35, 40}, {200, 40, 40}, {40, 90, 190}, {60, 150, 70}, {150, 100, 50}};
    for (long y = 0; y < lines; ++y) {
        const long width = 1 + (y / 97) % 4, at = y % 97;
        for (long x = 0; x < cells; ++x) {
            // One draw per cell: a byte per component, scaled to the noise.
            const uint32_t draw = rng();
            int paper_noise[3], ink_noise[3];
            for (int c = 0; c < 3; ++c) {
                const uint32_t byte = (draw >> (8 * c)) & 0xFFu;
                paper_noise[c] = static_cast<int>((byte * 11u) >> 8) - 5;
                ink_noise[c] = static_cast<int>((byte * 5u) >> 8) - 2;
            }
            // The ink and how many quarters of the cell it covers.
            int ink = -1, cover = 0;
            const long river = (x + y / 3) % 151;
            if (at < width) ink = 0, cover = 4;                                   // contour lines
            else if (at == width || at == 96) ink = 0, cover = at == 96 ? 1 : 2;  // their edges
            else if (river < 2) ink = 2, cover = 4;                               // rivers
            else if (river == 2) ink = 2, cover = 3 - static_cast<int>(y % 3);
            else if (river == 150) ink = 2, cover = 1 + static_cast<int>(y % 3);
            else if (((x / 64) + (y / 64)) % 7 == 0 && (x % 64) >= 8) ink = 3, cover = (x % 64) == 8 ? 2 : 4;  // areas
            else if ((x * 7 + y * 13) % 1009 == 0) ink = 1, cover = 4;           // specks
            uint8_t* p = &img.bytes[static_cast<size_t>((y * cells + x) * 3)];
            for (int c = 0; c < 3; ++c) {
                const int base = paper[c] + paper_noise[c];
                const int v = ink < 0 ? base : (base * (4 - cover) + (inks[ink][c] + ink_noise[c]) * cover) / 4;
                p[c] = static_cast<uint8_t>(v);
            }
        }
    }
    return img;
}

// A photograph: smooth gradients with texture and noise; 2,591,611 distinct
// colours with the default size and seed (more than most photographs hold).
inline Rgb photo_like(long lines = kSide, long cells = kSide, unsigned seed = 2) {
    Rgb img{lines, cells, std::vector<uint8_t>(static_cast<size_t>(lines * cells * 3))};
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-12, 12);
    for (long y = 0; y < lines; ++y)
        for (long x = 0; x < cells; ++x) {
            uint8_t* p = &img.bytes[static_cast<size_t>((y * cells + x) * 3)];
            const int n = noise(rng);
            auto clamp = [](long v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
            p[0] = clamp((x * 255) / cells + n);
            p[1] = clamp((y * 255) / lines + n);
            p[2] = clamp(((x + y) * 127) / (cells + lines) + 64 + ((x ^ y) & 31) + n);
        }
    return img;
}

// Stores an RGB image into a new in-memory image of three 8-bit bands.
inline rvx* to_store(const Rgb& src, long bandsInfo = RVX_BANDS_RGB) {
    rvx* img = nullptr;
    rvCreateNewRvxFileForReadWrite(nullptr, &img, 0, src.lines, src.cells, 3, bandsInfo);
    for (long b = 0; b < 3; ++b)
        for (long y = 0; y < src.lines; ++y) {
            unsigned char* row = rvprep::store::row(img, b, y);
            const uint8_t* s = &src.bytes[static_cast<size_t>(y * src.cells * 3 + b)];
            for (long x = 0; x < src.cells; ++x) row[x] = s[x * 3];
        }
    return img;
}

// A one-band 8-bit image filled by f(line, column).
template <class F>
inline rvx* band_image(long lines, long cells, long bandsInfo, F&& f) {
    rvx* img = nullptr;
    rvCreateNewRvxFileForReadWrite(nullptr, &img, 0, lines, cells, 1, bandsInfo);
    for (long y = 0; y < lines; ++y) {
        unsigned char* row = rvprep::store::row(img, 0, y);
        for (long x = 0; x < cells; ++x) row[x] = static_cast<unsigned char>(f(y, x));
    }
    return img;
}

// A binary band of a scanned map: strokes of 0/255 with specks and holes.
inline rvx* binary_map(long lines = kSide, long cells = kSide) {
    return band_image(lines, cells, RVX_BANDS_BINARY, [](long y, long x) {
        const bool ink = (y % 97) < 1 + (y / 97) % 4 || ((x + y / 3) % 151) < 2 || (x * 7 + y * 13) % 1009 == 0;
        const bool hole = (x * 11 + y * 5) % 2003 == 0;
        return (ink != hole) ? 255 : 0;
    });
}

// One segmentation layer keeping hue 200 to 260 degrees: the blue inks of
// the map.
struct HueLayer {
    CTypedPtrList<CPtrList, CSegLayInfo*> list;
    HueLayer() {
        auto* layer = new CSegLayInfo;
        layer->m_nLayerNo = 1;
        layer->m_nParentNo = 0;
        layer->m_nUserData = 0;
        layer->m_SegOperLst.AddTail(new CSegOper(CLR_HSV, 0, 0, 200.0, 260.0));
        list.AddTail(layer);
    }
    ~HueLayer() { _rvFreeSegLayInfoLst(&list); }
    HueLayer(const HueLayer&) = delete;
    HueLayer& operator=(const HueLayer&) = delete;
};

}  // namespace bench
