// The body shared by the two `.rvx` reader targets: the bytes are read from
// memory as a file of their length. Whatever the reader accepts must be an
// image whose every cell can be reached.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "store_impl.h"

namespace rvprep::fuzz {

inline void read_rvx_bytes(const uint8_t* data, size_t size) {
    // fmemopen refuses a zero-sized buffer; one byte of it stays unread.
    static const unsigned char none[1] = {0};
    std::FILE* f = fmemopen(const_cast<uint8_t*>(size ? data : none), size ? size : 1, "rb");
    if (!f) return;
    rvx img{};
    store::ImageData d;
    img.data = &d;
    const long code = store::read_rvx_stream(f, size, "fuzz.rvx", &img);
    std::fclose(f);
    if (code != RVX_OK) return;
    if (img.lines < 0 || img.cells < 0 || img.reachable < 1 || img.lines > 0x7fffffffL || img.cells > 0x7fffffffL)
        std::abort();
    // The last cell of every band lies inside its buffer (the sanitizer
    // tells otherwise). Float cells of a file may hold any value, NaN too.
    volatile double sink = 0;
    if (img.lines > 0 && img.cells > 0)
        for (long b = 0; b < img.reachable; ++b) sink = sink + rvGetCell(&img, 0, b, img.lines - 1, img.cells - 1);
}

}  // namespace rvprep::fuzz
