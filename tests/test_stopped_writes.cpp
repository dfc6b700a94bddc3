// Writes that a stop or a host's signal handler ends: no temporary left, the
// old file at the path kept, and temporaries of processes that are gone
// removed by the next write.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "hooks.h"
#include "rvprep.h"
#include "temporaries.h"
#include "test_support.h"

namespace {

using rvprep::ScopedCallContext;
using rvprep::StopRequest;
using rvprep::testing::file_exists;
using rvprep::testing::Image;

// Gives the whole file as raw bytes. A file that cannot be opened gives an empty string, so a
// comparison with "the old file" fails both when the file was replaced and when it is gone.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A fresh folder of its own for each test, so that listing it shows every
// leftover.
class StoppedWrites : public ::testing::Test {
protected:
    // The folder carries the name of the running test. If it is still there from an earlier run,
    // mkdir fails without harm, and the loop then removes the files found in it, so that the
    // listing starts empty.
    void SetUp() override {
        dir_ = rvprep::testing::temp_path(::testing::UnitTest::GetInstance()->current_test_info()->name());
        ::mkdir(dir_.c_str(), 0755);
        for (const auto& name : names()) std::remove((dir_ + "/" + name).c_str());
    }
    // The files go first, as rmdir removes nothing but an empty folder.
    void TearDown() override {
        for (const auto& name : names()) std::remove((dir_ + "/" + name).c_str());
        ::rmdir(dir_.c_str());
    }
    // Lists the bare names in the test's folder, without the two dot entries. readdir promises no
    // order, so the result is sorted and can be compared with a whole expected list. A folder that
    // cannot be opened counts as empty.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        if (DIR* d = ::opendir(dir_.c_str())) {
            while (const dirent* e = ::readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
            ::closedir(d);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    bool has_temporary() const {
        for (const auto& n : names())
            if (n.find(".tmp") != std::string::npos) return true;
        return false;
    }
    // A new RGB image of noise at `path` (noise, so that a PNG takes a
    // while to write).
    static rvx* noise_image(const std::string& path, long size) {
        // Starts as null so that a failed creation skips the fill. The check is an EXPECT because
        // an ASSERT returns without a value, which a function that returns a pointer does not
        // allow.
        rvx* img = nullptr;
        EXPECT_EQ(rvCreateNewRvxFileForReadWrite(path.c_str(), &img, 2, size, size, 3, RVX_BANDS_RGB), RVX_OK);
        if (img) rvprep::testing::fill_noise(img, 99);
        return img;
    }
    std::string dir_;
};

// The stop is requested before the close begins, so the close has to fail with the write error
// while the old bytes stay at the path, whichever of the three drivers the extension picks.
TEST_F(StoppedWrites, AStopBeforeTheCloseWritesNothingInEveryFormat) {
    for (const char* ext : {".rvx", ".tif", ".png"}) {
        SCOPED_TRACE(ext);
        const std::string path = dir_ + "/out" + ext;
        write_all(path, "the old file");
        rvx* img = noise_image(path, 8);
        // Declared before the scope that points to it, so that it is destroyed after that scope
        // has ended.
        StopRequest stop;
        ScopedCallContext scope({nullptr, &stop});
        stop.request();
        EXPECT_EQ(rvCloseNewRvxFileForReadWrite(img), RVX_ERR_WRITE);
        EXPECT_EQ(read_all(path), "the old file");
        EXPECT_FALSE(has_temporary());
        std::remove(path.c_str());
    }
}

// Runs `close` of a large PNG on this thread while another thread waits for
// its temporary to appear and then calls `at_temporary`.
template <class Action>
long close_while(rvx* img, const std::string& dir, Action at_temporary, bool* seen) {
    // Lets the watcher end when the close returned before a temporary was ever seen; without it
    // the join below would wait for ever.
    std::atomic<bool> done{false};
    *seen = false;
    std::thread watcher([&] {
        while (!done.load()) {
            bool found = false;
            if (DIR* d = ::opendir(dir.c_str())) {
                while (const dirent* e = ::readdir(d)) found |= std::string(e->d_name).find(".tmp") != std::string::npos;
                ::closedir(d);
            }
            if (found) {
                *seen = true;
                // Runs on the watcher's thread, at most once, while the close may still be under
                // way on the caller's thread.
                at_temporary();
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const long code = rvCloseNewRvxFileForReadWrite(img);
    // Set once the close has returned, whatever its result. The join that follows also makes the
    // plain variables written by the watcher, `seen` and those its action captures, readable here
    // without a lock.
    done.store(true);
    watcher.join();
    return code;
}

TEST_F(StoppedWrites, AStopFromAnotherThreadEndsAPngWriteAtOnceAndRemovesItsTemporary) {
    const std::string full = dir_ + "/full.png";
    // An undisturbed write of the same size and noise gives the full length that the stopped write
    // is measured against. It runs before the stop context exists.
    ASSERT_EQ(rvCloseNewRvxFileForReadWrite(noise_image(full, 1500)), RVX_OK);
    struct stat full_st {};
    ASSERT_EQ(::stat(full.c_str(), &full_st), 0);
    std::remove(full.c_str());

    const std::string path = dir_ + "/out.png";
    write_all(path, "the old file");
    rvx* img = noise_image(path, 1500);
    StopRequest stop;
    ScopedCallContext scope({nullptr, &stop});
    bool seen = false;
    int fd = -1;  // the temporary, held open to see how far the driver got
    const long code = close_while(
        img, dir_,
        [&] {
            // The request comes first, then the temporary is opened. An open descriptor keeps the
            // file's data reachable after its name is removed, so the length can still be read
            // when the close is over.
            stop.request();
            for (const auto& n : names())
                if (n.find(".tmp") != std::string::npos) fd = ::open((dir_ + "/" + n).c_str(), O_RDONLY);
        },
        &seen);
    ASSERT_TRUE(seen) << "the write was over before its temporary was seen";
    EXPECT_EQ(code, RVX_ERR_WRITE);
    EXPECT_NE(std::string(rvGetLastErrorText()).find("stopped"), std::string::npos) << rvGetLastErrorText();
    EXPECT_EQ(read_all(path), "the old file");
    // The exact list shows more than a missing temporary: the old output is the one entry left.
    EXPECT_EQ(names(), std::vector<std::string>{"out.png"});
    ASSERT_GE(fd, 0);
    // Asked through the descriptor, since the listing above shows that the name no longer exists.
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    ::close(fd);
    // Half the full length leaves wide room for the lines written before the stop is noticed, yet
    // fails if the driver runs on to the end and the temporary is dropped afterwards.
    EXPECT_LT(st.st_size, full_st.st_size / 2) << "the driver stopped at a line soon after the request";
}

TEST_F(StoppedWrites, ASignalHandlersRemovalTakesTheTemporaryBeingWritten) {
    const std::string path = dir_ + "/out.png";
    write_all(path, "the old file");
    rvx* img = noise_image(path, 1500);
    bool seen = false, gone = false;
    const long code = close_while(
        img, dir_,
        [&] {
            // Called from the watcher thread in place of a real signal handler, while the main
            // thread is inside the close.
            rvprep::remove_registered_temporaries();
            // Listed straight after the removal and kept for later, because a listing made after
            // the close could not tell this removal from the close's own clean-up.
            gone = names() == std::vector<std::string>{"out.png"};
        },
        &seen);
    ASSERT_TRUE(seen);
    EXPECT_TRUE(gone) << "the temporary is removed at once, while the driver still writes";
    EXPECT_NE(code, RVX_OK) << "a write whose temporary vanished fails";
    EXPECT_EQ(read_all(path), "the old file");
    EXPECT_EQ(names(), std::vector<std::string>{"out.png"});
}

// The first block removes a file that is still registered. The second moves the temporary to its
// final name, releases it and shows that a later file under the old name is left alone.
TEST_F(StoppedWrites, RegisteredTemporaryIsRemovedUntilReleased) {
    const std::string a = dir_ + "/a", b = dir_ + "/b";
    {
        rvprep::store::TemporaryFile tmp(a + ".tmp1-0");
        write_all(tmp.path(), "x");
        rvprep::remove_registered_temporaries();
        EXPECT_FALSE(file_exists(tmp.path()));
    }
    {
        rvprep::store::TemporaryFile tmp(b + ".tmp1-0");
        write_all(tmp.path(), "y");
        // The order is that of a finished write: rename to the final name, then release, so the
        // file stays registered until the rename has succeeded.
        ASSERT_EQ(std::rename(tmp.path().c_str(), b.c_str()), 0);
        tmp.release();
        write_all(tmp.path(), "a new file under the old temporary name is not ours");
        rvprep::remove_registered_temporaries();
        EXPECT_TRUE(file_exists(tmp.path()));
    }
    EXPECT_EQ(read_all(b), "y");
    // Listed after the block has ended, so it also shows that destroying a released object leaves
    // the file at its path.
    EXPECT_EQ(names(), (std::vector<std::string>{"b", "b.tmp1-0"}));
}

// A process id that existed and no longer does.
long gone_pid() {
    // The child ends at once through _exit, which skips the exit handlers and stream buffers
    // copied from the parent. Waiting for it matters: an ended child that was not waited for still
    // holds its process id and would look alive.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

TEST_F(StoppedWrites, TheNextWriteRemovesOnlyStaleTemporariesOfItsOwnOutput) {
    const std::string dead = std::to_string(gone_pid());
    // The parent is a handy process that is not this one and is still running.
    const std::string alive = std::to_string(::getppid());
    const std::string self = std::to_string(::getpid());
    // Two different numbers after the dead process id, so that the clean-up cannot pass by trying
    // just the number 0.
    const std::vector<std::string> stale = {"out.rvx.tmp" + dead + "-0", "out.rvx.tmp" + dead + "-17"};
    const std::vector<std::string> kept = {
        "out.rvx.tmp" + alive + "-0",   // a writer that still runs
        "out.rvx.tmp" + self + "-999",  // ours: an ordinary path removes it
        "other.rvx.tmp" + dead + "-0",  // another output's
        "out.rvx.tmp" + dead + "-x",    // not our pattern
        "out.rvx.tmp" + dead,           // nor this
        "out.rvx.tmp-" + dead + "-0",   // nor this
        "out.rvxtmp" + dead + "-0",     // nor this
    };
    for (const auto& n : stale) write_all(dir_ + "/" + n, "left by a killed run");
    for (const auto& n : kept) write_all(dir_ + "/" + n, "not stale");
    // Only regular files go: not a folder, nor a link, named like one.
    const std::string dir_named_like_one = "out.rvx.tmp" + dead + "-5";
    ::mkdir((dir_ + "/" + dir_named_like_one).c_str(), 0755);
    const std::string link_named_like_one = "out.rvx.tmp" + dead + "-6";
    // The link's target does not exist in the folder. names() still lists it, since a listing
    // shows entries without following them.
    ASSERT_EQ(::symlink("other.rvx.tmp0-0", (dir_ + "/" + link_named_like_one).c_str()), 0);

    // The folder a driver with companion files writes in, with its files.
    const std::string stale_folder = "out.rvx.tmp" + dead + "-3.d";
    ::mkdir((dir_ + "/" + stale_folder).c_str(), 0755);
    // The folder with the ".d" ending has files in it, so it has to be emptied before it can go.
    // It is missing from the expected list below, unlike the plain folder named like a temporary.
    write_all(dir_ + "/" + stale_folder + "/out.rvx", "x");
    write_all(dir_ + "/" + stale_folder + "/out.hdr", "x");

    // Writing out.rvx is what sets off the clean-up; nothing in the test calls it directly.
    rvx* img = noise_image(dir_ + "/out.rvx", 4);
    ASSERT_EQ(rvCloseNewRvxFileForReadWrite(img), RVX_OK);

    std::vector<std::string> want = kept;
    want.push_back("out.rvx");
    want.push_back(dir_named_like_one);
    want.push_back(link_named_like_one);
    // names() returns a sorted list, so the expected one is sorted too.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names(), want);
    ::rmdir((dir_ + "/" + dir_named_like_one).c_str());
}

}  // namespace
