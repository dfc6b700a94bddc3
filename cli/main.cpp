// rvprep: the command-line host of the library.
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "rvprep.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: rvprep demo [DIR]\n"
                 "  demo   generate a small scanned-map-like image, run the store and the\n"
                 "         job frame over it, and write the results into DIR (default demo-output)\n"
                 "example: rvprep demo /tmp/rvprep-demo\n");
    return 2;
}

int demo(const std::string& dir) {
    ::mkdir(dir.c_str(), 0777);
    const std::string in_path = dir + "/map.rvx";
    rvx* img = nullptr;
    if (rvCreateNewRvxFileForReadWrite(in_path.c_str(), &img, 0, 256, 256, 3, RVX_BANDS_RGB) != RVX_OK) {
        std::fprintf(stderr, "rvprep: %s\n", rvGetLastErrorText());
        return 1;
    }
    for (long y = 0; y < 256; ++y)
        for (long x = 0; x < 256; ++x) {
            const bool ink = (x / 16 + y / 16) % 5 == 0 || (y % 37) < 2;
            unsigned char rgb[3] = {static_cast<unsigned char>(ink ? 30 : 240),
                                    static_cast<unsigned char>(ink ? 60 : 235),
                                    static_cast<unsigned char>(ink ? 150 : 220)};
            _rvSetCellRGB(img, y, x, rgb, nullptr, 3);
        }
    rvAddOneControlPointOfRVX(img, 1, 1, 1, 0, 0, 500000.0, 4200000.0);
    rvAddOneControlPointOfRVX(img, 2, 1, 1, 255, 255, 500255.0, 4199745.0);
    if (rvCloseNewRvxFileForReadWrite(img) != RVX_OK) {
        std::fprintf(stderr, "rvprep: %s\n", rvGetLastErrorText());
        return 1;
    }
    if (rvOpenRvxFileForReadWrite(in_path.c_str(), &img) != RVX_OK) {
        std::fprintf(stderr, "rvprep: %s\n", rvGetLastErrorText());
        return 1;
    }
    long lines = 0, cells = 0, gcps = 0;
    rvGetLines(img, &lines);
    rvGetLineCells(img, &cells);
    rvGetGCPNumsOfRVX(img, &gcps);
    std::printf("rvprep demo: wrote %s (%ld x %ld cells, 3 bands, %ld control points)\n", in_path.c_str(), cells,
                lines, gcps);
    rvCloseRvxFileForReadWrite(img);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0) return usage();
    if (std::strcmp(argv[1], "demo") == 0) return demo(argc > 2 ? argv[2] : "demo-output");
    return usage();
}
