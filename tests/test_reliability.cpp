// Inputs that must be refused before they can hang or mislead, and outputs
// that must reach the disk whole or not at all.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <cpl_error.h>
#include <gdal.h>

#include "safe_files.h"
#include "store_impl.h"
#include "test_doubles.h"
#include "test_support.h"

namespace {

using rvprep::testing::file_exists;
using rvprep::testing::Image;
using rvprep::testing::temp_path;

// Checks how the image store and the atomic writer behave on damaged files, special files and lack
// of memory. The tests build real files at temp_path, some of them altered with read_all and
// write_all, and then open, replace or verify them. They look at the return code, at the text of
// rvGetLastErrorText and at what is on disk afterwards. That text belongs to the latest failure,
// so it is read before another call can fail. The death tests at the end run in a child process
// and judge it by its exit code.
std::vector<unsigned char> read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators copy the bytes as they are, white space included. A path that cannot
    // be opened gives an empty vector, not an error.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const std::string& path, const std::vector<unsigned char>& bytes) {
    // trunc matters when a file is rewritten shorter, as jpeg_fixture does: no old tail may stay
    // behind the new bytes.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Writes an image with the store, then lets `patch` change its header and
// puts a correct checksum back, so that only the size checks can refuse it.
std::string rvx_with_header(const std::string& name, void (*patch)(unsigned char* header)) {
    const std::string path = temp_path(name);
    rvx* img = nullptr;
    // An image of 0 lines and 0 cells keeps the file at 72 bytes, the last 8 of them the checksum.
    EXPECT_EQ(rvCreateNewRvxFileForReadWrite(path.c_str(), &img, 0, 0, 0, 1, 5), RVX_OK);
    EXPECT_EQ(rvCloseNewRvxFileForReadWrite(img), RVX_OK);
    std::vector<unsigned char> bytes = read_all(path);
    EXPECT_EQ(bytes.size(), 72u);
    patch(bytes.data());
    // The sum runs over the first 64 bytes and must be taken after the patch, or the file would be
    // refused for its checksum and not for its shape.
    const uint64_t sum = rvprep::store::rvx_checksum(bytes.data(), bytes.size() - 8);
    std::memcpy(bytes.data() + bytes.size() - 8, &sum, 8);
    write_all(path, bytes);
    return path;
}

// memcpy writes in the machine's own byte order and needs no alignment of p.
void put64(unsigned char* p, int64_t v) { std::memcpy(p, &v, 8); }

long open_code(const std::string& path) {
    rvx* img = nullptr;
    const long code = rvOpenRvxFileForReadWrite(path.c_str(), &img);
    // Closed again at once: the caller gets the code and owns nothing.
    if (img) rvCloseRvxFileForReadWrite(img);
    return code;
}

TEST(Reliability, HeadersClaimingShapesNoImageCanHaveAreRefusedAtOpen) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*patch)(unsigned char*);
    };
    // Offset 24 holds the lines and offset 32 the cells. Only one is changed and the other stays
    // 0, so lines times cells is still 0 and a check of the product alone would let these through.
    // 2^31 is the first value past the limit.
    const Case cases[] = {
        {"lines_2_62.rvx", [](unsigned char* h) { put64(h + 24, int64_t{1} << 62); }},
        {"cells_2_62.rvx", [](unsigned char* h) { put64(h + 32, int64_t{1} << 62); }},
        {"lines_2_31.rvx", [](unsigned char* h) { put64(h + 24, int64_t{1} << 31); }},
        {"cells_max.rvx", [](unsigned char* h) { put64(h + 32, INT64_MAX); }},
    };
    for (const Case& c : cases) {
        const std::string path = rvx_with_header(c.name, c.patch);
        EXPECT_EQ(open_code(path), RVX_ERR_TRUNCATED) << c.name;
        EXPECT_NE(std::string(rvGetLastErrorText()).find("no image can have"), std::string::npos) << c.name;
        std::remove(path.c_str());
    }
    // The largest side a 32-bit field holds is still an image.
    const std::string path = rvx_with_header("lines_2_31_less_1.rvx", [](unsigned char* h) {
        // 2147483647 lines of 0 cells need no data, so the 72-byte file is complete and must open.
        put64(h + 24, (int64_t{1} << 31) - 1);
    });
    EXPECT_EQ(open_code(path), RVX_OK);
    std::remove(path.c_str());
}

TEST(Reliability, ANamedPipeIsRefusedForEveryFormatWithoutBlocking) {
    for (const char* ext : {"rvx", "tif", "png", "jpg"}) {
        const std::string path = temp_path(std::string("pipe.") + ext);
        ::unlink(path.c_str());
        // mkfifo fails if the path exists, hence the unlink before it, which clears what an
        // earlier run may have left.
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        // Opening a pipe for reading normally waits for a writer, and there is none here: a store
        // that tried it would hang this test rather than fail it.
        EXPECT_EQ(open_code(path), RVX_ERR_OPEN) << ext;
        EXPECT_NE(std::string(rvGetLastErrorText()).find("not a regular file"), std::string::npos) << ext;
        ::unlink(path.c_str());
    }
}

// A JPEG written by GDAL from a gradient, cut to `keep` of its bytes.
std::string jpeg_fixture(const std::string& name, double keep) {
    // GDAL's JPEG driver can only copy an existing dataset, not create an empty one, so the cells
    // go through a TIFF first.
    const std::string tif = temp_path(name + ".tif"), jpg = temp_path(name);
    {
        rvx* img = nullptr;
        EXPECT_EQ(rvCreateNewRvxFileForReadWrite(tif.c_str(), &img, 0, 256, 256, 3, 2), RVX_OK);
        // The values wrap at 256: in band 1, x = 200 and y = 100 give 500 & 255 = 244.
        for (long b = 0; b < 3; ++b)
            for (long y = 0; y < 256; ++y)
                for (long x = 0; x < 256; ++x) rvSetCell(img, 0, b, y, x, static_cast<double>((x * (b + 1) + y) & 255));
        // The TIFF has to be closed before GDALOpen reads it back from disk.
        EXPECT_EQ(rvCloseNewRvxFileForReadWrite(img), RVX_OK);
    }
    GDALAllRegister();
    GDALDatasetH src = GDALOpen(tif.c_str(), GA_ReadOnly);
    GDALDatasetH out = GDALCreateCopy(GDALGetDriverByName("JPEG"), jpg.c_str(), src, FALSE, nullptr, nullptr, nullptr);
    // Closing the copy finishes the JPEG on disk, so it must come before read_all.
    GDALClose(out);
    GDALClose(src);
    std::remove(tif.c_str());
    std::vector<unsigned char> bytes = read_all(jpg);
    // The cut takes the tail. With 0.5 the file still starts like a valid JPEG, and the damage
    // shows only further on.
    bytes.resize(static_cast<size_t>(static_cast<double>(bytes.size()) * keep));
    write_all(jpg, bytes);
    return jpg;
}

TEST(Reliability, ADamagedJpegFailsWithTheDecodersMessageUnlessAccepted) {
    // Records the message boxes, so the test can count them and nothing waits for a click.
    rvprep::testing::ScriptedMessageBox box;
    rvprep::testing::ScopedHooks hooks(nullptr, &box);
    const std::string whole = jpeg_fixture("whole.jpg", 1.0);
    const std::string cut = jpeg_fixture("cut.jpg", 0.5);
    EXPECT_EQ(open_code(whole), RVX_OK);
    EXPECT_EQ(open_code(cut), RVX_ERR_CORRUPT);
    const std::string text = rvGetLastErrorText();
    EXPECT_NE(text.find("damaged"), std::string::npos) << text;
    // These are libjpeg's own words for data that stops early, so the store has to pass the
    // decoder's message on.
    EXPECT_NE(text.find("Premature end of JPEG file"), std::string::npos) << text;
    EXPECT_TRUE(box.boxes.empty());

    // The call returns the setting it replaces: 0 here, and 1 when the test switches it back so
    // that later tests refuse damaged files again.
    EXPECT_EQ(rvSetAcceptDamagedFiles(1), 0);
    EXPECT_EQ(open_code(cut), RVX_OK);
    ASSERT_EQ(box.boxes.size(), 1u);
    // 0xF0 keeps the icon bits of a message box type and drops the buttons in the low four bits.
    EXPECT_EQ(box.boxes[0].type & 0xF0u, static_cast<unsigned>(MB_ICONWARNING));
    EXPECT_NE(box.boxes[0].text.find("damaged"), std::string::npos);
    EXPECT_EQ(rvSetAcceptDamagedFiles(0), 1);
    std::remove(whole.c_str());
    std::remove(cut.c_str());
}

TEST(Reliability, SignedBytesKeepTheirValuesAsSixteenBitCells) {
    const std::string path = temp_path("signed8.tif");
    GDALAllRegister();
    // The band type stays GDT_Byte and only this option marks the cells as signed. Going by the
    // type alone, a reader would take -14 for 242.
    char* options[] = {const_cast<char*>("PIXELTYPE=SIGNEDBYTE"), nullptr};
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), 4, 2, 1, GDT_Byte, options);
    ASSERT_NE(ds, nullptr);
    const signed char cells[8] = {-14, 5, -128, 127, 0, -1, 64, -64};
    // GDT_Byte on both sides moves the bytes unchanged. The const_cast is needed because
    // GDALRasterIO takes one non-const buffer for reading and writing.
    ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Write, 0, 0, 4, 2, const_cast<signed char*>(cells), 4, 2,
                           GDT_Byte, 0, 0),
              CE_None);
    GDALClose(ds);

    rvx* img = nullptr;
    ASSERT_EQ(rvOpenRvxFileForReadWrite(path.c_str(), &img), RVX_OK);
    Image owned(img);
    long type = -1;
    rvGetCellType(img, &type);
    EXPECT_EQ(type, 1);
    for (long i = 0; i < 8; ++i) EXPECT_EQ(rvGetCell(img, 0, 0, i / 4, i % 4), cells[i]) << i;
    std::remove(path.c_str());
}

mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    // Keeps the permission bits, with set-user-ID, set-group-ID and sticky, and drops the file
    // type. stat follows links, so for a link this is the target's mode.
    return st.st_mode & 07777;
}

bool is_link(const std::string& path) {
    struct stat st {};
    // lstat looks at the link itself, where stat would report its target. A path that does not
    // exist gives false.
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

void write_image(const std::string& path, double value) {
    rvx* img = nullptr;
    // ASSERT_ macros return without a value, so they fit this void function; cell_of returns a
    // double and has to use EXPECT_.
    ASSERT_EQ(rvCreateNewRvxFileForReadWrite(path.c_str(), &img, 0, 2, 3, 1, 5), RVX_OK);
    rvSetCell(img, 0, 0, 1, 2, value);
    ASSERT_EQ(rvCloseNewRvxFileForReadWrite(img), RVX_OK) << rvGetLastErrorText();
}

double cell_of(const std::string& path) {
    rvx* img = nullptr;
    EXPECT_EQ(rvOpenRvxFileForReadWrite(path.c_str(), &img), RVX_OK);
    Image owned(img);
    // -1 stands for an image that did not open; no test writes that value.
    return img ? rvGetCell(img, 0, 0, 1, 2) : -1;
}

TEST(Reliability, ReplacingAFileKeepsItsModeAndWritesThroughALink) {
    for (const char* ext : {"rvx", "tif", "png"}) {
        const std::string target = temp_path(std::string("target.") + ext);
        const std::string link = temp_path(std::string("link.") + ext);
        ::unlink(link.c_str());
        write_image(target, 7);
        // 0640 differs from the 0644 a new file usually gets, so a replacement that forgot the old
        // mode would show.
        ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);

        write_image(link, 9);
        // Renaming a new file onto the link's path would turn the link into a plain file and leave
        // 7 in the target.
        EXPECT_TRUE(is_link(link)) << ext;
        EXPECT_EQ(cell_of(target), 9) << ext;
        EXPECT_EQ(mode_of(target), 0640u) << ext;
        ::unlink(link.c_str());
        std::remove(target.c_str());
    }
}

TEST(Reliability, AnOutputPathHoldingNoRegularFileIsNeverReplaced) {
    const std::string path = temp_path("fifo_out.rvx");
    ::unlink(path.c_str());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    rvx* img = nullptr;
    ASSERT_EQ(rvCreateNewRvxFileForReadWrite(path.c_str(), &img, 0, 2, 2, 1, 5), RVX_OK);
    // Creating the image succeeds although a pipe is in the way; the refusal has to come from the
    // close.
    EXPECT_EQ(rvCloseNewRvxFileForReadWrite(img), RVX_ERR_WRITE);
    EXPECT_NE(std::string(rvGetLastErrorText()).find("not a regular file"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ::unlink(path.c_str());
}

TEST(Reliability, ATruncatedPngIsCaughtBeforeItReplacesAFile) {
    const std::string path = temp_path("whole.png");
    write_image(path, 200);
    rvx* img = nullptr;
    // The opened image is what verify compares the file with, for the whole file and for the
    // shortened ones.
    ASSERT_EQ(rvOpenRvxFileForReadWrite(path.c_str(), &img), RVX_OK);
    Image owned(img);
    rvprep::store::FileFormat* png = rvprep::store::format_for(path);
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(png->verify(path, img), RVX_OK);
    std::vector<unsigned char> bytes = read_all(path);
    // The closing chunk of a PNG is exactly 12 bytes long, so that cut leaves all the image data
    // and removes just the end mark. One byte damages the end mark, and half the file loses image
    // data.
    for (size_t cut : {size_t{1}, size_t{12}, bytes.size() / 2}) {
        const std::string part = temp_path("part.png");
        write_all(part, std::vector<unsigned char>(bytes.begin(), bytes.end() - static_cast<long>(cut)));
        EXPECT_EQ(png->verify(part, img), RVX_ERR_WRITE) << cut;
        EXPECT_NE(std::string(rvGetLastErrorText()).find("incomplete"), std::string::npos);
        std::remove(part.c_str());
    }
    std::remove(path.c_str());
}

TEST(Reliability, AtomicBytesReplaceTheWholeFileOrNothing) {
    const std::string path = temp_path("bytes.txt");
    std::string error;
    ASSERT_TRUE(rvprep::write_file_atomically(path, "old", 3, &error)) << error;
    // A mode unlike the usual default, to show below that the second write keeps it.
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    ASSERT_TRUE(rvprep::write_file_atomically(path, "new text", 8, &error)) << error;
    const std::vector<unsigned char> got = read_all(path);
    EXPECT_EQ(std::string(got.begin(), got.end()), "new text");
    EXPECT_EQ(mode_of(path), 0600u);
    // A folder that does not exist: nothing written, the reason given.
    EXPECT_FALSE(rvprep::write_file_atomically(temp_path("no/such/folder.txt"), "x", 1, &error));
    EXPECT_FALSE(error.empty());
    // A device is written into, never replaced by a file.
    ASSERT_TRUE(rvprep::write_file_atomically("/dev/null", "x", 1, &error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    // A process with enough rights that renamed a file over /dev/null would leave a regular file
    // here.
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    // /dev/full fails every write with ENOSPC: the text says so.
    EXPECT_EQ(rvprep::write_failure_text("/dev/full", ENOSPC), "the disk is full");
    std::remove(path.c_str());
}

}  // namespace

namespace {

// GDAL aborts after a fatal error (CPLMalloc out of memory) once its
// handler returns; the store's handler says why and exits with 1 instead.
TEST(ReliabilityDeathTest, AFatalGdalErrorSaysNotEnoughMemoryAndExitsOne) {
    // In this style the child starts the test program afresh instead of going on from a fork,
    // which matters once other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string path = temp_path("registers.tif");
    // CPLError aborts if the handler returns, so exit code 1 shows that the handler ended the
    // process itself. The pattern is matched against what the child wrote to stderr.
    EXPECT_EXIT(
        {
            // Writing any GDAL file installs the store's handlers.
            write_image(path, 1);
            CPLError(CE_Fatal, CPLE_OutOfMemory, "CPLMalloc(): Out of memory allocating 64 bytes.");
        },
        ::testing::ExitedWithCode(1), "not enough memory \\(GDAL: CPLMalloc");
    // The child wrote this file and exited, so the parent has to remove it.
    std::remove(path.c_str());
}

// A worker thread that runs out of memory records its failure and goes on:
// the failure's text is kept without asking the C library for memory (a
// thread_local with a destructor would be registered there on first use,
// and that registration aborts the process when nothing is left).
TEST(ReliabilityDeathTest, AThreadOutOfMemoryRecordsItsFailureWithoutAborting) {
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer's allocator reserves terabytes of address space and
    // neither returns null nor fails as the C library's malloc does.
    GTEST_SKIP() << "needs the C library's own malloc";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string long_text = "cannot read line 7: " + std::string(5000, 'x') + "\xC3\xA9";
    // The child's exit code tells the outcome: 0 both texts were right, 3 one was wrong, 4 the
    // memory limit could not be set. The limit holds in the child alone.
    EXPECT_EXIT(
        {
            // A little address space beyond what the process holds now.
            rlimit limit{};
            size_t vm_kib = 0;
            if (FILE* status = std::fopen("/proc/self/status", "r")) {
                // VmSize is given in KiB and the limit adds 64 MiB: 100000 kB gives (100000 +
                // 65536) * 1024 = 169508864 bytes. If no such line is found, vm_kib stays 0 and
                // the child exits with 4.
                char line[256];
                while (std::fgets(line, sizeof line, status))
                    if (std::sscanf(line, "VmSize: %zu kB", &vm_kib) == 1) break;
                std::fclose(status);
            }
            limit.rlim_cur = limit.rlim_max = (vm_kib + 64 * 1024) * 1024;
            if (vm_kib == 0 || setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(4);
            int code = 5;
            std::thread worker([&] {
                // Both texts are built while there is still memory, since strings of this length
                // need the heap.
                const std::string message = "no memory left in the worker";
                const std::string cut = "a " + std::string(4200, 'y');
                // Every block the heap will give, held in a list threaded
                // through the blocks themselves.
                struct Block { Block* next; };
                Block* held = nullptr;
                // Each size is asked for until malloc returns null, then halved, from 1 MiB down
                // to the size of one pointer. After that even the smallest request fails.
                for (size_t size = size_t{1} << 20; size >= sizeof(Block); size /= 2)
                    while (void* p = std::malloc(size)) held = new (p) Block{held};
                rvprep::store::fail(RVX_ERR_MEMORY, message);
                // strcmp compares in place; a std::string made from the text would need memory
                // that is no longer there.
                const bool kept = std::strcmp(rvGetLastErrorText(), message.c_str()) == 0;
                rvprep::store::fail(RVX_ERR_TRUNCATED, cut);
                // The text has 4202 characters, of which 4095 are kept.
                const bool cut_short = std::strlen(rvGetLastErrorText()) == 4095;
                while (held) {
                    // next lives inside the block, so it is read before the block is freed.
                    Block* next = held->next;
                    std::free(held);
                    held = next;
                }
                // Written by the worker and read only after join, so it needs no lock.
                code = kept && cut_short ? 0 : 3;
            });
            worker.join();
            std::_Exit(code);
        },
        ::testing::ExitedWithCode(0), "");
    // A long text keeps its start, cut before a UTF-8 sequence, never inside.
    rvprep::store::fail(RVX_ERR_TRUNCATED, long_text.substr(0, 4094) + "\xC3\xA9");
    // 4094 bytes and a two-byte character make 4096, one more than fits. Keeping 4095 would split
    // the character, so both its bytes go.
    EXPECT_EQ(std::string(rvGetLastErrorText()), long_text.substr(0, 4094));
    // A short text after a long one must leave nothing of the longer one behind.
    rvprep::store::fail(RVX_ERR_TRUNCATED, "short");
    EXPECT_STREQ(rvGetLastErrorText(), "short");
}

}  // namespace
