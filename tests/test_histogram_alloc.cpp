// Allocation failures of the histogram set-up and the colour census. This
// program replaces the array allocation functions so that the n-th array
// allocation can be made to fail.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "histogram_fixtures.h"

namespace {
std::atomic<long> g_arrays_left{-1};  // successes before failing; -1: never fail
}

void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    const long left = g_arrays_left.load();
    if (left == 0) return nullptr;
    if (left > 0) g_arrays_left.store(left - 1);
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

struct FailArraysAfter {
    explicit FailArraysAfter(long successes) { g_arrays_left.store(successes); }
    ~FailArraysAfter() { g_arrays_left.store(-1); }
};

TEST(HistogramAllocation, SetUpStopsAtTheRecordWhoseBinsFail) {
    tagCLR_HISTOGRAM h[3] = {};
    std::memset(&h[2], 0x5A, sizeof h[2]);
    h[2].counts = nullptr;  // set-up releases the bins of all three first
    tagCLR_HISTOGRAM untouched = h[2];
    double ranges[] = {0, 255, 0, 255, 0, 255};
    double widths[] = {1, 1, 1};
    {
        FailArraysAfter fail(1);
        EXPECT_EQ(_rvResetClrHisto(h, CLR_RGB, ranges, widths, nullptr, nullptr, 3), 0);
    }
    EXPECT_NE(h[0].counts, nullptr);
    EXPECT_EQ(h[0].bins, 256);
    EXPECT_EQ(h[1].counts, nullptr);
    EXPECT_EQ(h[1].bins, 256);
    EXPECT_EQ(std::memcmp(&h[2], &untouched, sizeof untouched), 0);
    _rvFreeClrHisto(h, 2);
}

TEST(HistogramAllocation, CensusFailsCleanlyWhenMemoryRunsOut) {
    hist_test::Image img = hist_test::band(2, 2, {1, 1, 2, 3}, RVX_BANDS_LUT);
    for (long successes : {0L, 1L, 2L}) {  // working counters, index array, count array
        SCOPED_TRACE(successes);
        tagRVXCLRSINFO info = {};
        {
            FailArraysAfter fail(successes);
            EXPECT_EQ(_rvStatColorInfo(img.get(), 0, &info, nullptr), 0);
        }
        EXPECT_EQ(info.colorIndex, nullptr);
        EXPECT_EQ(info.colorCells, nullptr);
        EXPECT_EQ(info.colorCount, 0);
    }
}

}  // namespace
