// Images over a host's buffer, and the store's own planes in one block.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "rvxbase.h"

namespace {

// Counts how often the store gives a buffer back. The function is static so that it fits a plain
// function pointer, and the object travels as the void pointer.
struct Releases {
    int calls = 0;
    static void count(void* self) { ++static_cast<Releases*>(self)->calls; }
};

TEST(StoreBuffers, CellsAreTheHostsBytesInBothDirections) {
    // Two bands of 2 x 3 signed 16-bit cells, band after band.
    std::vector<int16_t> cells = {1, 2, 3, 4, 5, 6, -1, -2, -3, -4, -5, -6};
    Releases rel;
    rvx* img = nullptr;
    ASSERT_EQ(rvCreateRvxOverBuffer(&img, 1, 2, 3, 2, 1, cells.data(), &Releases::count, &rel), RVX_OK);
    EXPECT_EQ(rvGetCell(img, 0, 0, 1, 2), 6.0);
    EXPECT_EQ(rvGetCell(img, 0, 1, 0, 1), -2.0);
    rvSetCell(img, 0, 1, 1, 0, 40000.0);  // saturates into the host's cell
    EXPECT_EQ(cells[9], 32767);
    EXPECT_EQ(rel.calls, 0);
    EXPECT_EQ(rvCloseNewRvxFileForReadWrite(img), RVX_OK);
    // The release runs at the close, once, and not before.
    EXPECT_EQ(rel.calls, 1);
    EXPECT_EQ(cells[0], 1);  // closing neither frees nor clears the buffer
}

TEST(StoreBuffers, PackedColourIsOnePlaneOfTriples) {
    std::vector<unsigned char> rgb = {10, 20, 30, 40, 50, 60};
    rvx* img = nullptr;
    ASSERT_EQ(rvCreateRvxOverBuffer(&img, 2, 1, 2, 3, 2, rgb.data(), nullptr, nullptr), RVX_OK);
    // Component 2 of cell 1 is byte 1 * 3 + 2 = 5, which holds 60.
    EXPECT_EQ(rvGetCell(img, 0, 2, 0, 1), 60.0);
    EXPECT_EQ(rvGetCell(img, 0, 0, 0, 1), 40.0);
    rvCloseNewRvxFileForReadWrite(img);
}

TEST(StoreBuffers, RefusedShapeLeavesTheBufferToTheCaller) {
    unsigned char byte = 0;
    Releases rel;
    // A pointer that is not null, so the check below shows that a refused call resets it.
    rvx* img = reinterpret_cast<rvx*>(&byte);
    EXPECT_NE(rvCreateRvxOverBuffer(&img, 9, 1, 1, 1, 1, &byte, &Releases::count, &rel), RVX_OK);
    EXPECT_EQ(img, nullptr);
    EXPECT_NE(rvCreateRvxOverBuffer(&img, 0, 1, 1, 1, 1, nullptr, &Releases::count, &rel), RVX_OK);
    // Without an image there is no release, so the caller still owns the buffer.
    EXPECT_EQ(rel.calls, 0);
}

TEST(StoreBuffers, StoreImagesKeepTheirBandsAtEqualDistances) {
    // Type 2 is left out because its colours share one plane.
    for (long type : {0L, 1L, 3L, 4L, 5L, 6L}) {
        rvx* img = nullptr;
        ASSERT_EQ(rvCreateNewRvxFileForReadWrite(nullptr, &img, type, 3, 5, 4, 1), RVX_OK);
        // For type 1, 3 * 5 * 2 = 30 bytes, so the bands start at 0, 30, 60 and 90.
        const std::ptrdiff_t plane = 3 * 5 * rvCellTypeBytes(type);
        for (long b = 1; b < 4; ++b) EXPECT_EQ(img->base[b] - img->base[0], b * plane) << "type " << type;
        rvCloseNewRvxFileForReadWrite(img);
    }
}

}  // namespace
