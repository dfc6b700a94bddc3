// The temporary files through which the store writes its outputs: their
// names, a registry that a host's signal handler can empty, and the removal
// of temporaries that a process which is gone left behind.
//
// A temporary is named "<output>.tmp<pid>-<n>", beside its output, so that
// the rename into place stays on one file system and a later run can tell
// whose it is.
#pragma once

#include <string>

namespace rvprep::store {

// "<path>.tmp<pid>-<n>", n counting up within this process.
std::string temporary_name_for(const std::string& path);

// Removes the regular files beside `path` named after it by the pattern
// above whose process no longer exists (ours excepted). Errors are ignored:
// this is housekeeping, never a reason to fail a write.
void remove_stale_temporaries(const std::string& path);

// A temporary being written. While it lives, its name is registered for
// remove_registered_temporaries(); it is removed when it goes out of scope
// unless commit() renamed it into place.
class TemporaryFile {
public:
    explicit TemporaryFile(std::string path);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::string& path() const { return path_; }
    // Renames the temporary to `target`; false (errno set) when that fails.
    bool commit(const std::string& target);

private:
    std::string path_;
    int slot_;
    bool committed_ = false;
};

}  // namespace rvprep::store
