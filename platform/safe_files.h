// Writing files so that nothing is lost: every output is written under a
// temporary name beside its target, checked complete on disk, and renamed
// over the target only then. The path always holds the old file or the
// whole new one, never a fragment.
//
// Conventions:
//  - A path that is a symbolic link is written through: the link stays and
//    its final target is replaced (a link to a file elsewhere is how users
//    keep outputs on another disk).
//  - A replaced file's permission bits (and, where allowed, its owner and
//    group) pass to the new file; a new file gets the process's default
//    mode (0666 less the umask).
//  - Only a regular file is ever replaced. An existing target of another
//    kind (a device such as /dev/stdout, a named pipe) is written into in
//    place by write_file_atomically and refused by commit_temporary; the
//    image store refuses it before it writes.
//  - A failed write leaves the target as it was and removes the temporary.
//    When the folder's file system has no space left, the error says "the
//    disk is full".
//  - Temporaries are named "<target>.tmp<process id>-<counter>".
#pragma once

#include <cstddef>
#include <string>

#include "rvprep_export.h"

namespace rvprep {

// The file a write to `path` replaces: `path` itself, or the final target
// when `path` is a symbolic link (followed through every link; a relative
// link is taken from the link's folder).
RVPREP_API std::string write_target(const std::string& path);

// True when `target` does not exist or is a regular file: what may be
// replaced by a renamed temporary.
RVPREP_API bool replaceable(const std::string& target);

// A fresh temporary name beside `target`.
RVPREP_API std::string temporary_name(const std::string& target);

// Puts a complete temporary in place of `target`: syncs its bytes to disk,
// checks its size when `expected_size` is not negative, gives it the mode of
// the file it replaces, renames it over `target` and syncs the folder. On
// failure the temporary is removed and `*error` says why.
RVPREP_API bool commit_temporary(const std::string& tmp, const std::string& target, long long expected_size,
                                 std::string* error);

// Writes `size` bytes to `path` through a temporary and commit_temporary
// (a target that exists and is no regular file is written in place).
RVPREP_API bool write_file_atomically(const std::string& path, const void* data, size_t size, std::string* error);

// Reads a whole input file into `content`. Anything but a regular file (a
// named pipe, a device, a folder) is refused before a byte is read, so that
// no input can block or never end. False with `*error` set otherwise.
RVPREP_API bool read_regular_file(const std::string& path, std::string* content, std::string* error);

// The reason for a failed write of a file beside `path` with error number
// `err` (0 when unknown): "the disk is full" when the error says so or the
// folder's file system has no space left, else the system's text.
RVPREP_API std::string write_failure_text(const std::string& path, int err);

}  // namespace rvprep
