// Small helpers shared by the test programs.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <unistd.h>

#include "rvxbase.h"

namespace rvprep::testing {

// The store's owning handle, passed straight to the store's calls.
struct OwnedImage : rvprep::store::UniqueImage {
    using rvprep::store::UniqueImage::UniqueImage;
    operator rvx*() const { return get(); }  // NOLINT
};

// An image owned by a test and closed at the end of its scope: made in
// memory from a shape, or taken over from the store.
struct Image {
    OwnedImage img;
    Image() = default;
    explicit Image(rvx* taken) : img(taken) {}
    Image(long cellType, long lines, long cells, long bands, long bandsInfo) {
        rvx* made = nullptr;
        EXPECT_EQ(rvCreateNewRvxFileForReadWrite(nullptr, &made, cellType, lines, cells, bands, bandsInfo), RVX_OK);
        img.reset(made);
    }
    rvx* get() const { return img.get(); }
    operator rvx*() const { return img.get(); }  // NOLINT
};

// A path in the test's temporary folder, unique to this process.
inline std::string temp_path(const std::string& name) {
    return ::testing::TempDir() + "rvprep_" + std::to_string(::getpid()) + "_" + name;
}

inline bool file_exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

}  // namespace rvprep::testing
