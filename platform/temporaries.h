// The temporary files through which the store writes its outputs: their
// names, a registry that a host's signal handler can empty, and the removal
// of temporaries that a process which is gone left behind.
//
// A temporary is named "<output>.tmp<pid>-<n>" (temporary_name in
// safe_files.h), beside its output, so that the rename into place stays on
// one file system and a later run can tell whose it is.
#pragma once

#include <string>

namespace rvprep::store {

// Removes the regular files beside `path` named after it by the pattern
// above whose process no longer exists (ours excepted). Errors are ignored:
// this is housekeeping, never a reason to fail a write.
void remove_stale_temporaries(const std::string& path);

// A temporary being written. While it lives, its name is registered for
// remove_registered_temporaries(); it is removed when it goes out of scope
// unless release() was called (once it was renamed into place).
class TemporaryFile {
public:
    explicit TemporaryFile(std::string path);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::string& path() const { return path_; }
    // The file is no longer this temporary's to remove.
    void release();

private:
    std::string path_;
    int slot_;
    bool released_ = false;
};

}  // namespace rvprep::store
