// Temporary output files: names, the registry a signal handler empties, and
// the removal of stale ones.
//
// The registry is a fixed table of slots so that removing its files needs
// no allocation and no lock: a slot is claimed by a compare-and-swap, filled,
// then published; the handler only reads published slots and calls unlink,
// which is safe in a signal handler. A name that does not fit a slot, or a
// write beyond the table's size, is simply not registered: its temporary is
// still removed on every ordinary path.
#include "temporaries.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "hooks.h"

namespace rvprep::store {

namespace {

enum SlotState : int { kFree = 0, kFilling = 1, kPublished = 2 };

struct Slot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX];
};

constexpr int kSlots = 32;
Slot g_slots[kSlots];

int register_path(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (!g_slots[i].state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) continue;
        std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
        g_slots[i].state.store(kPublished, std::memory_order_release);
        return i;
    }
    return -1;
}

void unregister(int slot) {
    if (slot >= 0) g_slots[slot].state.store(kFree, std::memory_order_release);
}

// Digits only, the whole of [p, end); false for none or an overflow.
bool parse_number(const char* p, const char* end, long* out) {
    if (p == end) return false;
    long v = 0;
    for (; p != end; ++p) {
        if (*p < '0' || *p > '9') return false;
        if (v > (LONG_MAX - (*p - '0')) / 10) return false;
        v = v * 10 + (*p - '0');
    }
    *out = v;
    return true;
}

}  // namespace

namespace {

// Removes the regular files in `dir`, then `dir` itself if it is empty.
void remove_folder_of_files(const std::string& dir) {
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string f = dir + "/" + e->d_name;
            struct stat st {};
            if (::lstat(f.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(f.c_str());
        }
        ::closedir(d);
    }
    ::rmdir(dir.c_str());
}

}  // namespace

void remove_stale_temporaries(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp";
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    const long self = static_cast<long>(::getpid());
    std::vector<std::string> files, folders;
    while (const dirent* e = ::readdir(d)) {
        const char* name = e->d_name;
        if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) continue;
        const char* pid_begin = name + prefix.size();
        const char* dash = std::strchr(pid_begin, '-');
        if (!dash) continue;
        // "<n>" for a file; "<n>.d" for the folder that drivers writing
        // companion files use.
        const char* end = dash + std::strlen(dash);
        const bool folder = end - dash > 2 && std::strcmp(end - 2, ".d") == 0;
        long pid = 0, n = 0;
        if (!parse_number(pid_begin, dash, &pid) || !parse_number(dash + 1, folder ? end - 2 : end, &n)) continue;
        if (pid <= 0 || pid == self || pid > INT_MAX) continue;
        // A process that exists (or that we may not signal) may still be
        // writing it. Processes of another PID namespace sharing the folder
        // cannot be told apart; such set-ups should not share output names.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        (folder ? folders : files).push_back(dir + "/" + name);
    }
    ::closedir(d);
    for (const std::string& f : files) {
        struct stat st {};
        if (::lstat(f.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(f.c_str());
    }
    for (const std::string& f : folders) {
        struct stat st {};
        if (::lstat(f.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) remove_folder_of_files(f);
    }
}

TemporaryFile::TemporaryFile(std::string path) : path_(std::move(path)), slot_(register_path(path_)) {}

TemporaryFile::~TemporaryFile() {
    if (!released_) ::unlink(path_.c_str());
    unregister(slot_);
}

void TemporaryFile::release() {
    released_ = true;
    unregister(slot_);
    slot_ = -1;
}

}  // namespace rvprep::store

void rvprep::remove_registered_temporaries() noexcept {
    using namespace rvprep::store;
    const int saved = errno;
    for (Slot& s : g_slots)
        if (s.state.load(std::memory_order_acquire) == kPublished) ::unlink(s.path);
    errno = saved;
}
