// Small helpers shared by the test programs.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <unistd.h>

#include <set>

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

// Sets bands 0 to 2 of every cell to pseudo-random bytes, the same ones
// for the same seed.
inline void fill_noise(rvx* img, unsigned seed) {
    long lines = 0, cells = 0;
    rvGetLines(img, &lines);
    rvGetLineCells(img, &cells);
    unsigned v = seed;
    for (long l = 0; l < lines; ++l)
        for (long c = 0; c < cells; ++c)
            for (long b = 0; b < 3; ++b) {
                v = v * 1103515245u + 12345u;
                rvSetCell(img, 0, b, l, c, static_cast<double>((v >> 16) & 0xFF));
            }
}

// A path in the test's temporary folder, unique to this process.
inline std::string temp_path(const std::string& name) {
    return ::testing::TempDir() + "rvprep_" + std::to_string(::getpid()) + "_" + name;
}

inline bool file_exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Every cell of a band, line by line, as read through the store.
inline std::vector<double> cells_of(rvx* img, long band = 0) {
    long lines = 0, cells = 0;
    rvGetLines(img, &lines);
    rvGetLineCells(img, &cells);
    std::vector<double> v;
    for (long y = 0; y < lines; ++y)
        for (long x = 0; x < cells; ++x) v.push_back(rvGetCell(img, 0, band, y, x));
    return v;
}

// A fresh folder under /tmp, removed with the files in it at the end of its
// scope; `folder / "name"` is a path inside it.
class TempFolder {
public:
    TempFolder() {
        char tmpl[] = "/tmp/rvprep-test-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempFolder() {
        for (const auto& f : files()) ::unlink((path + "/" + f).c_str());
        ::rmdir(path.c_str());
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::set<std::string> files() const {
        std::set<std::string> out;
        if (DIR* d = ::opendir(path.c_str())) {
            while (dirent* e = ::readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.insert(e->d_name);
            ::closedir(d);
        }
        return out;
    }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

}  // namespace rvprep::testing
