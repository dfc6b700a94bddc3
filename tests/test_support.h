// Small helpers shared by the test programs.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include <unistd.h>

#include "rvxbase.h"

namespace rvprep::testing {

// An in-memory image closed at the end of its scope.
struct Image {
    rvx* img = nullptr;
    Image(long cellType, long lines, long cells, long bands, long bandsInfo) {
        EXPECT_EQ(rvCreateNewRvxFileForReadWrite(nullptr, &img, cellType, lines, cells, bands, bandsInfo), RVX_OK);
    }
    ~Image() {
        if (img) rvCloseNewRvxFileForReadWrite(img);
    }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    operator rvx*() const { return img; }  // NOLINT
};

// A path in the test's temporary folder, unique to this process.
inline std::string temp_path(const std::string& name) {
    return ::testing::TempDir() + "rvprep_" + std::to_string(::getpid()) + "_" + name;
}

inline bool file_exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

}  // namespace rvprep::testing
