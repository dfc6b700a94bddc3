// `vectorize` on a file read strip by strip writes what it writes when the
// whole image is read: the same vector file, byte for byte, and the same
// status lines; the question for a band not marked binary is asked once,
// and its Cancel leaves no file.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "context.h"
#include "hooks.h"
#include "registry.h"
#include "rvprep.h"
#include "streaming.h"
#include "../test_support.h"
#include "capture_context.h"

namespace host = rvprep::host;
using rvprep::testing::TempFolder;

namespace {

class Boxes final : public rvprep::MessageBoxHook {
public:
    explicit Boxes(int answer) : answer_(answer) {}
    int show(const char* text, unsigned, unsigned) override {
        shown.push_back(text);
        return answer_;
    }
    std::vector<std::string> shown;

private:
    int answer_;
};

using Capture = rvprep::testing::CaptureContext;

struct Outcome {
    int rc = -1;
    std::vector<std::string> status, boxes;
    std::string printed;
};

// Runs vectorize with strips of `strip_lines` lines (0: the whole image).
Outcome run(nlohmann::json args, long strip_lines, int answer = IDOK) {
    host::set_stream_strip_lines(strip_lines > 0 ? strip_lines : 1L << 30);
    Boxes boxes(answer);
    rvprep::StopRequest stop;
    Outcome r;
    {
        rvprep::ScopedCallContext scope({nullptr, &stop, &boxes});
        Capture ctx;
        host::Call call{"vectorize", args};
        r.rc = host::run(*host::registry().find("vectorize"), call, ctx);
        r.status = ctx.lines;
        r.printed = ctx.printed;
    }
    r.boxes = boxes.shown;
    host::set_stream_strip_lines(0);
    return r;
}

std::string bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Strokes, a ring with a hole and a line broken by a gap, 3 x 3 blocks of
// set cells along diagonals; georeferenced, in blocks of one line. `kind`
// marks the band.
void write_layer(const std::string& path, long kind, long lines, long cells) {
    rvx* img = nullptr;
    ASSERT_EQ(rvCreateNewRvxFileForReadWrite(path.c_str(), &img, 0, lines, cells, 1, kind), RVX_OK);
    for (long y = 0; y < lines; ++y)
        for (long x = 0; x < cells; ++x) {
            const bool stroke = (x + 2 * y) % 37 < 3 || (y % 23 < 2 && x % 41 != 20);
            const long rx = x - cells / 2, ry = y - lines / 2;
            const bool ring = rx * rx + ry * ry < 150 && rx * rx + ry * ry > 40;
            rvSetCell(img, 0, 0, y, x, stroke || ring ? 255 : 0);
        }
    const double gt[6] = {300000, 5, 0, 5000000, 0, -5};
    rvSetGeoTransformOfRvx(img, gt);
    rvSetCrsOfRvx(img, nullptr, 32632);
    // Blocks of one line, so that strips of a few lines are read as such.
    rvprep::store::WriteOptions w;
    w.creation = {"BLOCKYSIZE=1"};
    rvSetWriteOptionsOfRvx(img, &w);
    ASSERT_EQ(rvCloseNewRvxFileForReadWrite(img), RVX_OK) << rvGetLastErrorText();
}

TEST(VectorizeStrips, WriteWhatTheWholeImageWrites) {
    TempFolder dir;
    const std::string layer = dir.path + "/layer.tif";
    write_layer(layer, RVX_BANDS_BINARY, 95, 70);
    for (const char* kind : {"lines", "polygons"}) {
        nlohmann::json args{{"input", layer}, {"lines", std::string(kind) == "lines"},
                            {"polygons", std::string(kind) == "polygons"}, {"close-gaps", 5.0}, {"spur", 3}};
        const std::string out = dir.path + "/out.geojson";
        args["output"] = out;
        const Outcome whole = run(args, 0);
        ASSERT_EQ(whole.rc, 0) << ::testing::PrintToString(whole.status);
        const std::string written = bytes_of(out);
        EXPECT_GT(written.size(), 500u) << kind;
        for (long strip : {1L, 4L, 16L}) {
            ::unlink(out.c_str());
            const Outcome strips = run(args, strip);
            ASSERT_EQ(strips.rc, 0) << kind << " " << strip << ::testing::PrintToString(strips.status);
            EXPECT_EQ(strips.status, whole.status) << kind << " " << strip;
            EXPECT_EQ(strips.printed, whole.printed) << kind << " " << strip;
            EXPECT_EQ(bytes_of(out), written) << kind << " " << strip;
        }
    }
}

TEST(VectorizeStrips, AskOnceAboutABandNotMarkedBinary) {
    TempFolder dir;
    const std::string layer = dir.path + "/multi.tif";
    write_layer(layer, RVX_BANDS_MULTI, 60, 40);
    nlohmann::json args{{"input", layer}, {"output", dir.path + "/out.geojson"}, {"lines", true}};
    const Outcome ok = run(args, 4, IDOK);
    EXPECT_EQ(ok.rc, 0);
    EXPECT_EQ(ok.boxes.size(), 1u);
    const std::string written = bytes_of(dir.path + "/out.geojson");
    EXPECT_EQ(run(args, 0, IDOK).boxes.size(), 1u);
    EXPECT_EQ(bytes_of(dir.path + "/out.geojson"), written);
    ::unlink((dir.path + "/out.geojson").c_str());
    const Outcome cancelled = run(args, 4, IDCANCEL);
    EXPECT_NE(cancelled.rc, 0);
    EXPECT_EQ(cancelled.boxes.size(), 1u);
    EXPECT_EQ(dir.files(), (std::set<std::string>{"multi.tif"}));
}

}  // namespace
