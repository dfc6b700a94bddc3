// The page's files, built into the binary so that `rvprep serve` works from
// the build tree and the install tree alike.
#pragma once

#include <cstddef>

namespace rvprep::web {

struct Asset {
    const char* path;  // URL path, e.g. "/app.js"; null ends the table
    const char* type;  // content type
    const unsigned char* data;
    size_t size;
};

const Asset* assets();

}  // namespace rvprep::web
