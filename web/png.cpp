/*
 * Assembles a PNG in memory: each pixel row gets a leading filter byte, the rows are packed as one
 * zlib stream, and the signature is followed by the header, data and end chunks in that order.
 */
#include "png.h"

#include <stdexcept>
#include <vector>

#include <zlib.h>

namespace rvprep::web {

namespace {

void put32(std::string& out, uint32_t v) {
    // PNG numbers are big-endian: 258 is stored as 0, 0, 1, 2.
    const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
    out.append(b, 4);
}

void chunk(std::string& out, const char type[4], const uint8_t* data, size_t size) {
    put32(out, static_cast<uint32_t>(size));
    const size_t at = out.size();
    out.append(type, 4);
    if (size) out.append(reinterpret_cast<const char*>(data), size);
    // The checksum covers the type and the data but not the length, so it starts at the type's
    // offset.
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(out.data() + at), static_cast<uInt>(size + 4));
    put32(out, static_cast<uint32_t>(crc));
}

}  // namespace

std::string encode_png(const uint8_t* pixels, int width, int height, int channels) {
    if (width <= 0 || height <= 0 || (channels != 3 && channels != 4))
        throw std::invalid_argument("encode_png: bad shape");
    const size_t row = static_cast<size_t>(width) * static_cast<size_t>(channels);
    // Two RGB pixels by two rows take (6 + 1) * 2 = 14 bytes.
    std::vector<uint8_t> raw((row + 1) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        uint8_t* dst = raw.data() + static_cast<size_t>(y) * (row + 1);
        dst[0] = 0;  // filter: none
        std::copy(pixels + static_cast<size_t>(y) * row, pixels + static_cast<size_t>(y + 1) * row, dst + 1);
    }
    // compressBound() gives room for the worst case; compress2() then sets packed_size to the real
    // length, which is the size the data chunk must use.
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packed_size);
    if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 1) != Z_OK)
        throw std::runtime_error("encode_png: compression failed");

    std::string out("\x89PNG\r\n\x1a\n", 8);
    uint8_t header[13] = {};
    for (int i = 0; i < 4; ++i) {
        header[i] = static_cast<uint8_t>(static_cast<uint32_t>(width) >> (24 - 8 * i));
        header[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(height) >> (24 - 8 * i));
    }
    header[8] = 8;                         // bits per channel
    header[9] = channels == 4 ? 6 : 2;     // colour type: RGBA or RGB
    chunk(out, "IHDR", header, sizeof header);
    chunk(out, "IDAT", packed.data(), packed_size);
    chunk(out, "IEND", nullptr, 0);
    return out;
}

}  // namespace rvprep::web
