// Images beyond the memory budget: where their cells live, that nothing of
// their scratch files is ever left, that a scratch folder without room is
// a clear error, and that their files read and write the same bytes as
// images in memory. (Every kernel on mapped images: test_kernel_runs.cpp.)
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "jobframe.h"
#include "filters.h"
#include "store_impl.h"
#include "test_doubles.h"
#include "test_support.h"

namespace {

using rvprep::store::ScopedMemoryBudget;
using rvprep::testing::Image;
using rvprep::testing::TempFolder;

long mapped(rvx* img) {
    long m = -1;
    EXPECT_EQ(rvIsRvxMapped(img, &m), RVX_OK);
    return m;
}

std::vector<char> bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void fill(rvx* img, unsigned seed) {
    long lines = 0, cells = 0, bands = 0, type = 0;
    rvGetLines(img, &lines);
    rvGetLineCells(img, &cells);
    rvGetBands(img, &bands);
    rvGetCellType(img, &type);
    std::mt19937 rng(seed);
    for (long b = 0; b < (type == 2 ? 3 : bands); ++b)
        for (long y = 0; y < lines; ++y)
            for (long x = 0; x < cells; ++x) rvSetCell(img, 0, b, y, x, static_cast<double>(rng() % 70000) - 3000.5);
}

TEST(BigImages, ImagesBeyondTheBudgetAreMappedAndTheRestStayInMemory) {
    {
        ScopedMemoryBudget budget(1 << 20);
        Image small(0, 100, 100, 1, RVX_BANDS_MULTI);  // 10 KB: on the heap
        Image big(0, 1000, 700, 3, RVX_BANDS_RGB);     // 2.1 MB: beyond the budget
        EXPECT_EQ(mapped(small), 0);
        EXPECT_EQ(mapped(big), 1);
        // A new image reads as zeros and keeps what is written, as any image.
        EXPECT_EQ(rvGetCell(big, 0, 2, 999, 699), 0.0);
        rvSetCell(big, 0, 2, 999, 699, 77);
        rvSetCell(big, 0, 0, 0, 0, 300);
        rvprep::store::drop_resident_pages();
        EXPECT_EQ(rvGetCell(big, 0, 2, 999, 699), 77.0);
        EXPECT_EQ(rvGetCell(big, 0, 0, 0, 0), 255.0);
        // The heap images count: several that fit one by one go beyond it together.
        Image a(0, 600, 600, 1, RVX_BANDS_MULTI);
        Image b(0, 600, 600, 1, RVX_BANDS_MULTI);
        Image c(0, 600, 600, 1, RVX_BANDS_MULTI);
        EXPECT_EQ(mapped(a) + mapped(b) + mapped(c), 1);
    }
    Image none(0, 1000, 700, 3, RVX_BANDS_RGB);  // no budget: in memory
    EXPECT_EQ(mapped(none), 0);
}

// The process's resident bytes now.
unsigned long long resident_now() {
    std::ifstream in("/proc/self/statm");
    unsigned long long size = 0, resident = 0;
    in >> size >> resident;
    return resident * static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE));
}

TEST(BigImages, MemoryBesideTheImagesCountsAgainstTheBudget) {
    // 64 MiB of a kernel's own memory, touched, beside a 512 MiB mapped
    // image written line by line (a progress step a MiB, as kernels step):
    // the image's pages get only what the budget leaves beside everything
    // else, so the process stays near the budget, not the budget above
    // what it held before.
    const unsigned long long mib = 1ull << 20, budget = 128 * mib;
    std::vector<unsigned char> own(64 * mib, 1);
    ScopedMemoryBudget scoped(budget);
    Image big(0, 512, 1 << 20, 1, RVX_BANDS_MULTI);
    ASSERT_EQ(mapped(big), 1);
    const unsigned long long before = resident_now();
    unsigned long long peak = before;
    for (long y = 0; y < 512; ++y) {
        std::memset(rvprep::store::row(big, 0, y), static_cast<int>(y), 1 << 20);
        rvprep::store::note_progress();
        peak = std::max(peak, resident_now());
    }
    EXPECT_EQ(rvGetCell(big, 0, 0, 511, 7) + own[7], 256.0);
    // At most the budget, or what was resident before and an eighth of the
    // budget, and what is touched between two looks.
    EXPECT_LE(peak, std::max(budget, before + budget / 8) + 24 * mib)
        << "before " << before / mib << " MiB, peak " << peak / mib << " MiB";
}

// The scratch file has no name at any moment: the folder stays empty while
// images are mapped, after they close, and after a job stopped half-way.
TEST(BigImages, ScratchFilesLeaveNothingInTheFolder) {
    TempFolder scratch;
    rvprep::testing::FixedScratchDir dir(scratch.path);
    rvprep::testing::RecordingProgress progress(40);  // stops after 40 steps
    rvprep::testing::ScopedHooks hooks(&progress, nullptr, nullptr, &dir);
    ScopedMemoryBudget budget(4096);
    {
        Image src(0, 301, 257, 3, RVX_BANDS_RGB);
        fill(src, 3);
        Image out(0, 301, 257, 1, RVX_BANDS_MULTI);
        EXPECT_EQ(mapped(src), 1);
        EXPECT_EQ(mapped(out), 1);
        EXPECT_TRUE(scratch.files().empty());
        long bands[3] = {0, 1, 2};
        EXPECT_EQ(_rvRGB2Gray(src, bands, out, 0), 0);  // stopped
        EXPECT_EQ(progress.steps, 40);
        EXPECT_TRUE(scratch.files().empty());
    }
    EXPECT_TRUE(scratch.files().empty());
}

// A folder with less room than the image: a clear error when the image is
// made, nothing written, no space taken.
TEST(BigImages, AScratchFolderWithoutRoomIsAClearErrorAndNoFile) {
    TempFolder scratch;
    rvprep::testing::FixedScratchDir dir(scratch.path);
    rvprep::testing::ScopedHooks hooks(nullptr, nullptr, nullptr, &dir);
    struct statvfs vs {};
    ASSERT_EQ(::statvfs(scratch.path.c_str(), &vs), 0);
    const unsigned long long free = static_cast<unsigned long long>(vs.f_bavail) * vs.f_frsize;
    // Square RGB images of 16-bit cells, just larger than the free space.
    const long side = static_cast<long>(std::sqrt(double(free) / 6.0)) + 1024;
    if (6.0 * double(side) * double(side) > double(1ull << 40)) GTEST_SKIP() << "more free space than an image can take";
    ScopedMemoryBudget budget(1 << 20);
    rvx* img = nullptr;
    EXPECT_EQ(rvCreateNewRvxFileForReadWrite(nullptr, &img, 3, side, side, 3, RVX_BANDS_RGB), RVX_ERR_MEMORY);
    EXPECT_EQ(img, nullptr);
    const std::string text = rvGetLastErrorText();
    EXPECT_NE(text.find("not enough space for scratch in " + scratch.path + ": the image needs "), std::string::npos)
        << text;
    EXPECT_NE(text.find("GiB free"), std::string::npos) << text;
    EXPECT_TRUE(scratch.files().empty());
}

// Where the free space is there but the blocks cannot be reserved (here a
// file size limit, a real limit of the kernel's), the reservation fails
// before anything is mapped, with its reason and no file.
TEST(BigImages, AReservationThatFailsIsAClearErrorAndNoFile) {
    TempFolder scratch;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1 << 20, 1 << 20};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        rvprep::testing::FixedScratchDir dir(scratch.path);
        rvprep::set_scratch_dir_hook(&dir);
        rvSetMemoryBudget(4096);
        rvx* img = nullptr;
        const long code = rvCreateNewRvxFileForReadWrite(nullptr, &img, 0, 2048, 4096, 1, RVX_BANDS_MULTI);
        const std::string text = rvGetLastErrorText();
        const bool clear = text.find("cannot reserve 8.0 MiB for scratch in " + scratch.path) != std::string::npos;
        ::_exit(code == RVX_ERR_MEMORY && !img && clear ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(scratch.files().empty());
}

// Files read into mapped images hold the same cells, and mapped images
// write the same bytes, in the store's own format and through GDAL.
TEST(BigImages, MappedImagesReadAndWriteTheSameFiles) {
    TempFolder folder;
    struct Case {
        long cell_type, bands, bands_info;
        const char* ext;
    };
    const Case cases[] = {{0, 3, RVX_BANDS_RGB, "tif"}, {2, 3, RVX_BANDS_RGB, "tif"}, {1, 2, RVX_BANDS_MULTI, "rvx"},
                          {5, 1, RVX_BANDS_MULTI, "tif"}, {3, 4, RVX_BANDS_MULTI, "rvx"}};
    int k = 0;
    for (const Case& c : cases) {
        const std::string tag = std::to_string(k++) + "." + c.ext;
        const std::string heap_path = folder.path + "/heap" + tag, mapped_path = folder.path + "/mapped" + tag;
        for (const std::string& path : {heap_path, mapped_path}) {
            ScopedMemoryBudget budget(path == mapped_path ? 4096 : 0);
            rvx* img = nullptr;
            ASSERT_EQ(rvCreateNewRvxFileForReadWrite(path.c_str(), &img, c.cell_type, 133, 517, c.bands, c.bands_info),
                      RVX_OK);
            EXPECT_EQ(mapped(img), path == mapped_path ? 1 : 0);
            fill(img, 9);
            ASSERT_EQ(rvCloseNewRvxFileForReadWrite(img), RVX_OK) << rvGetLastErrorText();
        }
        EXPECT_EQ(bytes_of(heap_path), bytes_of(mapped_path)) << tag;
        rvx* in_memory = nullptr;
        ASSERT_EQ(rvOpenRvxFileForReadWrite(heap_path.c_str(), &in_memory), RVX_OK);
        Image a(in_memory);
        ScopedMemoryBudget budget(4096);
        rvx* in_file = nullptr;
        ASSERT_EQ(rvOpenRvxFileForReadWrite(heap_path.c_str(), &in_file), RVX_OK);
        Image b(in_file);
        EXPECT_EQ(mapped(b), 1);
        long lines = 0, cells = 0;
        rvGetLines(a, &lines);
        rvGetLineCells(a, &cells);
        bool same = true;
        for (long band = 0; band < c.bands; ++band)
            for (long y = 0; y < lines; ++y)
                for (long x = 0; x < cells; ++x) same = same && rvGetCell(a, 0, band, y, x) == rvGetCell(b, 0, band, y, x);
        EXPECT_TRUE(same) << tag;
    }
}

// A GeoTIFF read on several threads (one dataset handle each, groups of
// block rows) holds the cells of the same file read on one, whatever its
// blocks: tiles, compressed tiles of separate bands, strips; into memory
// or into a mapped image.
TEST(BigImages, ReadingOnSeveralThreadsGivesTheCellsOfOne) {
    TempFolder folder;
    const std::vector<std::vector<const char*>> layouts = {
        {"TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16"},
        {"COMPRESS=DEFLATE", "TILED=YES", "BLOCKXSIZE=32", "BLOCKYSIZE=48", "INTERLEAVE=BAND"},
        {"COMPRESS=LZW", "BLOCKYSIZE=5"},
    };
    // 20,011 lines: several groups of about 4 MiB, no multiple of a block.
    const long lines = 20011, cells = 173;
    int k = 0;
    for (const auto& layout : layouts) {
        const std::string path = folder.path + "/in" + std::to_string(k++) + ".tif";
        {
            rvprep::store::WriteOptions options;
            for (const char* o : layout) options.creation.push_back(o);
            rvprep::store::ScopedWriteOptions scoped(options);
            rvx* img = nullptr;
            ASSERT_EQ(rvCreateNewRvxFileForReadWrite(path.c_str(), &img, 0, lines, cells, 3, RVX_BANDS_RGB), RVX_OK);
            fill(img, 21);
            ASSERT_EQ(rvCloseNewRvxFileForReadWrite(img), RVX_OK) << rvGetLastErrorText();
        }
        rvx* one = nullptr;
        ASSERT_EQ(rvOpenRvxFileForReadWrite(path.c_str(), &one), RVX_OK);
        Image a(one);
        for (unsigned long long budget : {0ull, 4096ull}) {
            ScopedMemoryBudget scoped_budget(budget);
            rvprep::set_threads(4);
            rvx* many = nullptr;
            const long code = rvOpenRvxFileForReadWrite(path.c_str(), &many);
            rvprep::set_threads(1);
            ASSERT_EQ(code, RVX_OK) << rvGetLastErrorText();
            Image b(many);
            EXPECT_EQ(mapped(b), budget ? 1 : 0);
            bool same = true;
            for (long band = 0; band < 3; ++band)
                for (long y = 0; y < lines; ++y)
                    same = same && std::memcmp(rvprep::store::row(a, band, y), rvprep::store::row(b, band, y),
                                               static_cast<size_t>(cells)) == 0;
            EXPECT_TRUE(same) << layout[0] << " " << layout.size() << ", budget " << budget;
        }
    }
}

}  // namespace
