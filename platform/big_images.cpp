// Images larger than the memory budget: their planes live in a scratch file
// mapped into memory, so that every pointer to a cell (the handle's bases,
// the row access, the inline cell accessors) stays an ordinary pointer and
// every kernel works on them unchanged, byte for byte.
//
// Plan:
//  1. The store counts the bytes of the planes it holds on the heap. An image
//     whose planes would take that count above three quarters of the budget
//     (rvSetMemoryBudget; none by default) gets them from a scratch file
//     instead; the mapped images' resident pages have the rest.
//  2. The scratch file has no name: it is made with O_TMPFILE in the scratch
//     folder (the call context's, else $TMPDIR, else /tmp), or, where the
//     file system cannot, made and unlinked at once. Nothing of it survives
//     the process, however the process ends (a stop, a signal, a crash).
//  3. Its blocks are reserved before it is mapped: the free space is checked
//     first (statvfs), then every block is allocated (posix_fallocate), so a
//     disk too small is a clear error as the image is made, never a SIGBUS
//     while a kernel writes a cell.
//  4. The file is mapped shared. A page dropped from the process
//     (MADV_DONTNEED) keeps its contents in the page cache and the file, and
//     comes back on the next touch.
//  5. The strip driver's workers drop the pages of the lines of each strip
//     they finish, in every mapped image tall enough: walks on many threads
//     keep only the strips at hand.
//  6. While any image is mapped, a watcher thread reads the process's
//     resident pages every few milliseconds (and the thread that steps
//     the progress display does every few steps, since many threads touch
//     pages faster than a watcher is scheduled), and drops the resident
//     pages of every mapped image when the process holds more than the
//     budget: the heap images, the kernels' own memory and the libraries
//     count too, the mapped images keep at least an eighth of it. It
//     needs no help from the kernels: every walk (the kernels, the hosts'
//     copies, reading and writing files) stays within the budget, give or
//     take what is touched between two looks.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hooks.h"
#include "store_impl.h"

namespace rvprep::store {

namespace {

std::atomic<unsigned long long> g_budget{0};
std::atomic<unsigned long long> g_heap_bytes{0};
std::atomic<unsigned long long> g_mapped_made{0};
std::atomic<long> g_mapped_now{0};
std::atomic<unsigned long> g_progress{0};

// Progress calls between two wakes of the watcher.
constexpr unsigned long kStepsPerLook = 4;

// How often the watcher looks at the resident pages.
constexpr auto kWatchInterval = std::chrono::milliseconds(5);

std::string gib(unsigned long long bytes) {
    char text[64];
    if (bytes >= (1ull << 30)) std::snprintf(text, sizeof text, "%.1f GiB", double(bytes) / double(1ull << 30));
    else std::snprintf(text, sizeof text, "%.1f MiB", double(bytes) / double(1ull << 20));
    return text;
}

// The process's resident pages (the second number of /proc/self/statm)
// and those of them backed by a file (the third).
struct Resident {
    unsigned long long total = 0, file = 0;
};
Resident resident_bytes() {
    static const long page = ::sysconf(_SC_PAGESIZE);
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return {};
    unsigned long long size = 0, resident = 0, shared = 0;
    const int n = std::fscanf(f, "%llu %llu %llu", &size, &resident, &shared);
    std::fclose(f);
    if (n != 3) return {};
    return {resident * static_cast<unsigned long long>(page), shared * static_cast<unsigned long long>(page)};
}

// The mapped images and the thread that keeps their resident pages within
// the budget. Made once and never destroyed: the thread may still look at
// it while the process exits.
class Residency {
public:
    static Residency& get() {
        static Residency* r = new Residency;
        return *r;
    }

    void add(unsigned char* p, size_t n, long lines, long planes) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (maps_.empty()) baseline_ = resident_bytes().file;
        maps_.push_back({p, n, lines, planes});
        if (!started_) {
            started_ = true;
            std::thread([this] { watch(); }).detach();
        }
        wake_.notify_one();
    }

    // Unmaps under the lock, so that no drop works on an address that is
    // being given back.
    void remove(unsigned char* p, size_t n) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = 0; i < maps_.size(); ++i)
            if (maps_[i].p == p) {
                maps_.erase(maps_.begin() + static_cast<long>(i));
                break;
            }
        ::munmap(p, n);
    }

    // Looks now, on the calling thread, unless the watcher is looking.
    void look_now() {
        std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
        if (lock.owns_lock() && !maps_.empty()) look_locked();
    }

    // Drops the pages that lie wholly within lines [begin, end) of every
    // plane of every mapped image of at least `end` lines.
    void drop_lines(long begin, long end) {
        static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Map& m : maps_) {
            if (m.lines < end || m.lines <= 0 || m.planes <= 0) continue;
            const size_t plane = m.n / static_cast<size_t>(m.planes);
            const size_t line = plane / static_cast<size_t>(m.lines);
            for (long k = 0; k < m.planes; ++k) {
                const size_t lo = static_cast<size_t>(k) * plane + static_cast<size_t>(begin) * line;
                const size_t hi = static_cast<size_t>(k) * plane + static_cast<size_t>(end) * line;
                const size_t first = (lo + page - 1) / page * page, last = hi / page * page;
                if (last > first) ::madvise(m.p + first, last - first, MADV_DONTNEED);
            }
        }
    }

    void drop_all() {
        std::lock_guard<std::mutex> lock(mutex_);
        drop_locked();
    }

private:
    struct Map {
        unsigned char* p;
        size_t n;
        long lines;   // of each plane
        long planes;  // n / planes bytes each
    };

    void drop_locked() {
        for (const Map& m : maps_) ::madvise(m.p, m.n, MADV_DONTNEED);
    }

    void watch() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (maps_.empty()) {
                wake_.wait(lock, [&] { return !maps_.empty(); });
                continue;
            }
            wake_.wait_for(lock, kWatchInterval);
            if (!maps_.empty()) look_locked();
        }
    }

    // Drops the mapped images' resident pages when the process as a whole
    // holds more than the budget: whatever else is resident (the images in
    // memory, the kernels' own tables and lines, the libraries, GDAL's
    // cache) counts, and the mapped images have the rest, at least an
    // eighth of the budget, so that the strips being worked on always have
    // room.
    void look_locked() {
        const unsigned long long budget = g_budget.load(std::memory_order_relaxed);
        if (budget == 0) return;
        const Resident now = resident_bytes();
        const unsigned long long mapped = now.file > baseline_ ? now.file - baseline_ : 0;
        const unsigned long long other = now.total > mapped ? now.total - mapped : 0;
        const unsigned long long room = std::max(budget > other ? budget - other : 0, budget / 8);
        if (mapped > room) drop_locked();
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Map> maps_;
    unsigned long long baseline_ = 0;  // resident file pages before the first map
    bool started_ = false;
};

// A nameless file in `dir` holding `bytes` reserved bytes; -1 with the
// reason in `why`.
int scratch_file(const std::string& dir, unsigned long long bytes, std::string* why) {
    struct statvfs vs {};
    if (::statvfs(dir.c_str(), &vs) == 0) {
        const unsigned long long free = static_cast<unsigned long long>(vs.f_bavail) * vs.f_frsize;
        if (bytes > free) {
            *why = "not enough space for scratch in " + dir + ": the image needs " + gib(bytes) + ", " + gib(free) +
                   " free";
            return -1;
        }
    }
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without nameless files: the name lives only for
        // the moment between these two calls.
        std::string name = dir + "/rvprep-scratch-XXXXXX";
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) ::unlink(name.c_str());
    }
    if (fd < 0) {
        *why = "cannot make a scratch file in " + dir + ": " + std::strerror(errno);
        return -1;
    }
    const int e = ::posix_fallocate(fd, 0, static_cast<off_t>(bytes));
    if (e != 0) {
        ::close(fd);
        if (e == ENOSPC) *why = "not enough space for scratch in " + dir + ": the image needs " + gib(bytes);
        else *why = "cannot reserve " + gib(bytes) + " for scratch in " + dir + ": " + std::strerror(e);
        return -1;
    }
    return fd;
}

}  // namespace

unsigned long long memory_budget() { return g_budget.load(std::memory_order_relaxed); }

unsigned long long mapped_images_made() { return g_mapped_made.load(std::memory_order_relaxed); }

long allocate_planes(size_t bytes, long lines, long planes, bool zero, Block* out) {
    *out = Block{};
    const unsigned long long budget = g_budget.load(std::memory_order_relaxed);
    const unsigned long long heap = g_heap_bytes.load(std::memory_order_relaxed);
    // Heap images take at most three quarters of the budget, so that the
    // mapped images always have the last quarter for the strips at hand.
    if (budget == 0 || bytes == 0 || heap + bytes <= budget - budget / 4) {
        void* p = zero ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
        if (!p) return fail(RVX_ERR_MEMORY, "not enough memory for the image");
        g_heap_bytes.fetch_add(bytes, std::memory_order_relaxed);
        *out = Block{static_cast<unsigned char*>(p), bytes, false};
        return RVX_OK;
    }
    // A fresh file reads as zeros: `zero` needs nothing more.
    std::string why;
    const std::string dir = rvprep::scratch_dir();
    const int fd = scratch_file(dir.empty() ? std::string("/tmp") : dir, bytes, &why);
    if (fd < 0) return fail(RVX_ERR_MEMORY, why);
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    const int e = errno;
    ::close(fd);  // the mapping keeps the file
    if (p == MAP_FAILED)
        return fail(RVX_ERR_MEMORY, "not enough memory to map " + gib(bytes) + " of scratch (" + std::strerror(e) + ")");
    *out = Block{static_cast<unsigned char*>(p), bytes, true};
    Residency::get().add(out->p, bytes, lines, planes);
    g_mapped_made.fetch_add(1, std::memory_order_relaxed);
    g_mapped_now.fetch_add(1, std::memory_order_relaxed);
    return RVX_OK;
}

void release_planes(Block& block) {
    if (!block.p) return;
    if (block.mapped) {
        Residency::get().remove(block.p, block.bytes);
        g_mapped_now.fetch_sub(1, std::memory_order_relaxed);
    } else {
        std::free(block.p);
        g_heap_bytes.fetch_sub(block.bytes, std::memory_order_relaxed);
    }
    block = Block{};
}

void drop_resident_pages() { Residency::get().drop_all(); }

void release_lines(const Block& block, size_t plane_bytes, long planes, long lines, long first, long last) {
    static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    if (!block.mapped || lines <= 0 || first >= last) return;
    const size_t line = plane_bytes / static_cast<size_t>(lines);
    for (long k = 0; k < planes; ++k) {
        const size_t lo = static_cast<size_t>(k) * plane_bytes + static_cast<size_t>(first) * line;
        const size_t hi = static_cast<size_t>(k) * plane_bytes + static_cast<size_t>(last) * line;
        const size_t a = (lo + page - 1) / page * page, b = std::min(hi / page * page, block.bytes);
        if (b > a) ::madvise(block.p + a, b - a, MADV_DONTNEED);
    }
}

void look_at_resident_pages() {
    if (g_mapped_now.load(std::memory_order_relaxed) != 0) Residency::get().look_now();
}

void lines_done(long begin, long end) {
    if (g_mapped_now.load(std::memory_order_relaxed) != 0 && begin < end) Residency::get().drop_lines(begin, end);
}

void note_progress() {
    if (g_mapped_now.load(std::memory_order_relaxed) == 0) return;
    if (g_progress.fetch_add(1, std::memory_order_relaxed) % kStepsPerLook == 0) Residency::get().look_now();
}

}  // namespace rvprep::store

using namespace rvprep::store;

long rvSetMemoryBudget(unsigned long long bytes) {
    g_budget.store(bytes, std::memory_order_relaxed);
    return RVX_OK;
}

unsigned long long rvGetMemoryBudget() { return memory_budget(); }

long rvIsRvxMapped(rvx* img, long* mapped) {
    if (!img || !mapped) return fail(RVX_ERR_ARGUMENT, "null argument");
    *mapped = img->data->block.mapped ? 1 : 0;
    return RVX_OK;
}

long rvReleaseRvxLines(rvx* img, long first, long last) {
    if (!img) return fail(RVX_ERR_ARGUMENT, "null argument");
    const ImageData& d = *img->data;
    if (!d.block.mapped || img->lines <= 0) return RVX_OK;
    first = std::clamp(first, 0L, img->lines);
    last = std::clamp(last, first, img->lines);
    release_lines(d.block, d.plane_bytes, d.plane_count, img->lines, first, last);
    return RVX_OK;
}
