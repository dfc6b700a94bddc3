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
// a few inks, filled areas, specks. A few thousand distinct colours.
inline Rgb map_like(long lines = kSide, long cells = kSide, unsigned seed = 1) {
    Rgb img{lines, cells, std::vector<uint8_t>(static_cast<size_t>(lines * cells * 3))};
    std::mt19937 rng(seed);
    const uint8_t inks[5][3] = {{35, 35, 40}, {200, 40, 40}, {40, 90, 190}, {60, 150, 70}, {150, 100, 50}};
    std::uniform_int_distribution<int> noise(-6, 6);
    for (long y = 0; y < lines; ++y)
        for (long x = 0; x < cells; ++x) {
            uint8_t* p = &img.bytes[static_cast<size_t>((y * cells + x) * 3)];
            const int n = noise(rng);
            p[0] = static_cast<uint8_t>(235 + n);
            p[1] = static_cast<uint8_t>(230 + n);
            p[2] = static_cast<uint8_t>(215 + n);
            int ink = -1;
            if ((y % 97) < 1 + (y / 97) % 4) ink = 0;                       // contour lines
            else if (((x + y / 3) % 151) < 2) ink = 2;                       // rivers
            else if (((x / 64) + (y / 64)) % 7 == 0 && (x % 64) > 8) ink = 3;  // areas
            else if ((x * 7 + y * 13) % 1009 == 0) ink = 1;                  // specks
            if (ink >= 0)
                for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(inks[ink][c] + n / 2);
        }
    return img;
}

// A photograph: smooth gradients with texture; hundreds of thousands of colours.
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

}  // namespace bench
