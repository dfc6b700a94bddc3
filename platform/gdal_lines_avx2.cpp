// Byte planes put side by side into cells (gdal_lines.cpp), 16 cells at a
// time with byte shuffles; the tail of a line cell by cell.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace rvprep::store::gdal {

namespace {

// For each of the three 16-byte parts of 16 three-byte cells and each
// plane: which byte of the plane's 16 goes to each place (0x80: none).
struct ThreeMasks {
    // The 16-byte alignment is required by the aligned loads (_mm_load_si128) that fetch these
    // masks.
    alignas(16) int8_t m[3][3][16];
    ThreeMasks() {
        for (int part = 0; part < 3; ++part)
            for (int plane = 0; plane < 3; ++plane)
                for (int i = 0; i < 16; ++i) {
                    // k is the place within the 48 output bytes; k % 3 names its plane and k / 3
                    // its cell. Part 1, place 0 gives k = 16: plane 1, byte 5.
                    const int k = part * 16 + i;
                    m[part][plane][i] = static_cast<int8_t>(k % 3 == plane ? k / 3 : 0x80);
                }
    }
};

}  // namespace

// Needs n readable bytes in each of the planes and bands * n writable bytes at out. The vector
// loops and the tail share i, so band counts other than 2, 3 and 4 go wholly through the tail.
void interleave_avx2(unsigned char* out, const unsigned char* const* planes, int bands, size_t n) {
    size_t i = 0;
    if (bands == 3) {
        // Built once, on the first three-band call; later calls only load the masks.
        static const ThreeMasks masks;
        __m128i m[3][3];
        for (int part = 0; part < 3; ++part)
            for (int plane = 0; plane < 3; ++plane)
                m[part][plane] = _mm_load_si128(reinterpret_cast<const __m128i*>(masks.m[part][plane]));
        // The bound keeps loads and stores inside the buffers: with n = 40 this stops at i = 32
        // and leaves 8 cells.
        for (; i + 16 <= n; i += 16) {
            const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes[0] + i));
            const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes[1] + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes[2] + i));
            for (int part = 0; part < 3; ++part) {
                // The shuffle writes zero where a mask byte has its high bit set, and just one
                // plane supplies each place, so OR merges the three without mixing values.
                const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(r, m[part][0]), _mm_shuffle_epi8(g, m[part][1])),
                                               _mm_shuffle_epi8(b, m[part][2]));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * i + 16 * part), v);
            }
        }
    } else if (bands == 2) {
        for (; i + 16 <= n; i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes[0] + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes[1] + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(a, b));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16), _mm_unpackhi_epi8(a, b));
        }
    } else if (bands == 4) {
        for (; i + 16 <= n; i += 16) {
            const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes[0] + i));
            const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes[1] + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes[2] + i));
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes[3] + i));
            // Bytes pair up first (r0 g0 r1 g1 ...), then the 16-bit unpacks join pairs into r0 g0
            // b0 a0. The four stores hold cells 0-3, 4-7, 8-11 and 12-15, in that order.
            const __m128i rg_lo = _mm_unpacklo_epi8(r, g), rg_hi = _mm_unpackhi_epi8(r, g);
            const __m128i ba_lo = _mm_unpacklo_epi8(b, a), ba_hi = _mm_unpackhi_epi8(b, a);
            __m128i* o = reinterpret_cast<__m128i*>(out + 4 * i);
            _mm_storeu_si128(o, _mm_unpacklo_epi16(rg_lo, ba_lo));
            _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(rg_lo, ba_lo));
            _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(rg_hi, ba_hi));
            _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(rg_hi, ba_hi));
        }
    }
    for (; i < n; ++i)
        for (int b = 0; b < bands; ++b) out[i * static_cast<size_t>(bands) + static_cast<size_t>(b)] = planes[b][i];
}

}  // namespace rvprep::store::gdal
