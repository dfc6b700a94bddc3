// The hosts' own walks over images: binary bands made 0 and 255 read the
// rows that are so already and write only the rows that change, so that
// the pages of a big image in a scratch file stay clean.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "images.h"
#include "rvprep.h"

namespace host = rvprep::host;

namespace {

TEST(HostImages, BinaryBandsAlreadyZeroAnd255AreOnlyRead) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const long lines = 40, cells = 4096;
    const size_t bytes = static_cast<size_t>(lines * cells);
    auto* p = static_cast<unsigned char*>(::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(p, MAP_FAILED);
    for (size_t i = 0; i < bytes; ++i) p[i] = (i * 7) % 5 == 0 ? 255 : 0;
    rvx* img = nullptr;
    ASSERT_EQ(rvCreateRvxOverBuffer(&img, 0, lines, cells, 1, RVX_BANDS_BINARY, p, nullptr, nullptr), RVX_OK);
    // Read-only pages: a single write to them ends the process.
    ASSERT_EQ(::mprotect(p, bytes, PROT_READ), 0);
    EXPECT_EXIT(
        {
            host::normalise_binary(img);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // A row with another value is made 0 and 255, all of it.
    ASSERT_EQ(::mprotect(p, bytes, PROT_READ | PROT_WRITE), 0);
    p[17 * cells + 3] = 7;
    p[17 * cells + 9] = 1;
    p[39 * cells + cells - 1] = 200;
    host::normalise_binary(img);
    EXPECT_EQ(p[17 * cells + 3], 255);
    EXPECT_EQ(p[17 * cells + 9], 255);
    EXPECT_EQ(p[39 * cells + cells - 1], 255);
    for (size_t i = 0; i < bytes; ++i) ASSERT_TRUE(p[i] == 0 || p[i] == 255) << i;
    // Inverted, every cell changes.
    host::normalise_binary(img, 0, true);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[1], 255);
    rvCloseRvxFileForReadWrite(img);
    ::munmap(p, bytes);
}

}  // namespace
