// Temporaries, the completeness check and the rename of every output.
#include "safe_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "hooks.h"
#include "temporaries.h"

namespace rvprep {

namespace {

std::string folder_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Syncs a folder so that a rename in it survives a power cut. Some file
// systems refuse fsync on a folder; that is no failure of the write.
void sync_folder(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

bool failed(const std::string& tmp, const std::string& why, std::string* error) {
    ::unlink(tmp.c_str());
    if (error) *error = why;
    return false;
}

}  // namespace

std::string write_target(const std::string& path) {
    std::string p = path;
    // Follows at most as many links as the system itself would.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        const ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size() - 1);
        if (n < 0) return p;
        std::string link(buf.data(), static_cast<size_t>(n));
        p = (!link.empty() && link[0] == '/') ? link : folder_of(p) + "/" + link;
    }
    return p;
}

bool replaceable(const std::string& target) {
    struct stat st {};
    return ::stat(target.c_str(), &st) != 0 ? errno == ENOENT : S_ISREG(st.st_mode);
}

std::string temporary_name(const std::string& target) {
    static std::atomic<unsigned> counter{0};
    return target + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

std::string write_failure_text(const std::string& path, int err) {
    if (err == ENOSPC || err == EDQUOT) return "the disk is full";
    struct statvfs vfs {};
    if (::statvfs(folder_of(path).c_str(), &vfs) == 0 && vfs.f_bavail == 0) return "the disk is full";
    return err ? std::strerror(err) : "the file could not be written completely";
}

bool commit_temporary(const std::string& tmp, const std::string& target, long long expected_size,
                      std::string* error) {
    const int fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failed(tmp, write_failure_text(target, errno), error);
    // Data a file system could not place shows up here at the latest
    // (delayed allocation, network file systems).
    if (::fsync(fd) != 0) {
        const int e = errno;
        ::close(fd);
        return failed(tmp, write_failure_text(target, e), error);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (expected_size >= 0 && st.st_size != expected_size)) {
        ::close(fd);
        return failed(tmp, write_failure_text(target, 0), error);
    }
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode)) {
        ::close(fd);
        return failed(tmp, "not a regular file", error);
    }
    if (exists) {
        // Owner first: changing it may clear the set-id bits the mode sets.
        if (old.st_uid != st.st_uid || old.st_gid != st.st_gid)
            if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
                // Only a privileged process may give files away; the new
                // file then stays the writer's own.
            }
        ::fchmod(fd, old.st_mode & 07777);
    }
    ::close(fd);
    // The last moment a stop can keep the old file.
    if (stop_requested()) return failed(tmp, "stopped; the file was not written", error);
    if (::rename(tmp.c_str(), target.c_str()) != 0) return failed(tmp, std::strerror(errno), error);
    sync_folder(folder_of(target));
    return true;
}

bool read_regular_file(const std::string& path, std::string* content, std::string* error) {
    // O_NONBLOCK keeps the open itself from waiting for a pipe's writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (error) *error = "not a regular file";
        return false;
    }
    content->clear();
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            if (error) *error = std::strerror(e);
            return false;
        }
        if (n == 0) break;
        content->append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

namespace {

// Writes every byte; the error number of the failure, or 0.
int write_all(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : ENOSPC;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace

bool write_file_atomically(const std::string& path, const void* data, size_t size, std::string* error) {
    const std::string target = write_target(path);
    if (!replaceable(target)) {
        // A device or a pipe (/dev/stdout, a terminal) takes the bytes as
        // they come; replacing it by a file would break the system.
        const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
        int e = fd < 0 ? errno : write_all(fd, data, size);
        if (fd >= 0 && ::close(fd) != 0 && e == 0) e = errno;
        if (e != 0 && error) *error = write_failure_text(target, e);
        return e == 0;
    }
    store::remove_stale_temporaries(target);
    store::TemporaryFile registered(temporary_name(target));
    const std::string& tmp = registered.path();
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    if (const int e = write_all(fd, data, size)) {
        ::close(fd);
        return failed(tmp, write_failure_text(target, e), error);
    }
    if (::close(fd) != 0) return failed(tmp, write_failure_text(target, errno), error);
    const bool committed = commit_temporary(tmp, target, static_cast<long long>(size), error);
    registered.release();  // renamed into place, or removed by the commit
    return committed;
}

}  // namespace rvprep
