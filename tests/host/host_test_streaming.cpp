// Operations streamed strip by strip give what the whole-image run gives:
// the same cells, colour table and description in the written file, the
// same progress calls (the display opened once with the whole image's
// range, one step per line), the same library messages and status lines,
// for every streamed operation, strip length, thread count and source
// layout, on images whose lines are no multiple of a strip. A stop leaves
// no file. Statistics read in strips count what the whole image counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "context.h"
#include "hooks.h"
#include "jobframe.h"
#include "registry.h"
#include "rvprep.h"
#include "streaming.h"
#include "../georef_compare.h"
#include "../test_support.h"
#include "capture_context.h"

namespace host = rvprep::host;
using rvprep::store::UniqueImage;
using rvprep::testing::TempFolder;

namespace {

// Every progress call, in order.
class Recording final : public rvprep::ProgressSink {
public:
    // The calls are written down as text in the order they arrive, so two runs can be compared
    // with a single equality of vectors.
    void start() override { calls.push_back("start"); }
    void end() override { calls.push_back("end"); }
    void main_name(const char* t) override { calls.push_back(std::string("title ") + t); }
    // The start time may pass a second between two runs.
    void sub_name(const char*) override { calls.push_back("sub"); }
    void range(int low, int high) override { calls.push_back("range " + std::to_string(low) + " " + std::to_string(high)); }
    void step(int n) override { calls.push_back("step " + std::to_string(n)); }
    void step_it() override {
        // Counts these single steps alone; step(n) is recorded without counting towards the stop.
        ++steps;
        // The request is raised within the step that reaches the limit, and that step is still
        // recorded. A limit of 25 therefore gives 25 entries in a run that obeys at once; 0 means
        // that no stop is asked for.
        if (stop_after > 0 && steps >= stop_after) stop = true;
        calls.push_back("step_it");
    }
    // Once raised, the request stays up, however often it is polled.
    bool stop_requested() override { return stop; }
    std::vector<std::string> calls;
    long steps = 0, stop_after = 0;
    bool stop = false;
};

class Boxes final : public rvprep::MessageBoxHook {
public:
    // Keeps the box type in front of the text, so a warning that turned into an error would show
    // as a difference. Answering IDOK at once lets the run go on without a user.
    int show(const char* text, unsigned type, unsigned) override {
        shown.push_back(std::to_string(type) + " " + text);
        return IDOK;
    }
    std::vector<std::string> shown;
};

using Capture = rvprep::testing::CaptureContext;

struct Outcome {
    // Starts as a value that no check here takes for success, in case the run does not get as far
    // as setting it.
    int rc = -1;
    std::vector<std::string> progress, boxes, status;
    std::string printed;
};

// Runs an operation; `strip_lines` 0 takes the whole-image path.
Outcome run(const std::string& name, nlohmann::json args, long strip_lines, int threads, long stop_after = 0) {
    // A strip of 2^30 lines is longer than the images used here, and an image that fits into one
    // strip is processed whole. The same switch thus serves both paths.
    host::set_stream_strip_lines(strip_lines > 0 ? strip_lines : 1L << 30);
    rvprep::set_threads(threads);
    Recording progress;
    progress.stop_after = stop_after;
    Boxes boxes;
    rvprep::StopRequest stop;
    Outcome r;
    {
        // The sinks are declared before this scope, so they outlive it, and the inner block ends
        // the redirection before their records are copied out.
        rvprep::ScopedCallContext scope({&progress, &stop, &boxes});
        Capture ctx;
        host::Call call{name, args};
        // The name must be registered, since the result of find is dereferenced directly.
        r.rc = host::run(*host::registry().find(name), call, ctx);
        r.status = ctx.lines;
        r.printed = ctx.printed;
    }
    r.progress = progress.calls;
    r.boxes = boxes.shown;
    // Both settings outlast the call, so they are put back for whatever runs next in the same
    // process.
    host::set_stream_strip_lines(0);
    rvprep::set_threads(1);
    return r;
}

UniqueImage open_image(const std::string& path) {
    rvx* img = nullptr;
    // A failed open is recorded here with the path and the library's error text; expect_same_file
    // then asserts both handles before it uses them.
    EXPECT_EQ(rvOpenRvxFileForReadWrite(path.c_str(), &img), RVX_OK) << path << ": " << rvGetLastErrorText();
    return UniqueImage(img, rvprep::store::Closer{true});
}

// Compares from the outside in: shape, cells, colour table, then the description read from the
// file. An ASSERT in here leaves this function alone, and the calling test carries on with its
// next check.
void expect_same_file(const std::string& a_path, const std::string& b_path, const std::string& what) {
    UniqueImage a = open_image(a_path), b = open_image(b_path);
    ASSERT_TRUE(a && b) << what;
    // The first letter is the quantity (lines, cells per line, cell type, bands info, number of
    // bands), the second the file it belongs to.
    long la, lb, ca, cb, ta, tb, ia, ib, na, nb;
    rvGetLines(a.get(), &la), rvGetLines(b.get(), &lb);
    rvGetLineCells(a.get(), &ca), rvGetLineCells(b.get(), &cb);
    rvGetCellType(a.get(), &ta), rvGetCellType(b.get(), &tb);
    rvGetBandsInfo(a.get(), &ia), rvGetBandsInfo(b.get(), &ib);
    rvGetBands(a.get(), &na), rvGetBands(b.get(), &nb);
    // These must be equal before the cells are read, because the loops below take their bounds
    // from the first file and use them on the second.
    ASSERT_EQ(la, lb) << what;
    ASSERT_EQ(ca, cb) << what;
    ASSERT_EQ(ta, tb) << what;
    ASSERT_EQ(ia, ib) << what;
    ASSERT_EQ(na, nb) << what;
    // Cells of type 2 are read at three band positions whatever the band count says, in step with
    // how write_source fills them.
    const long reach = ta == 2 ? 3 : na;
    for (long band = 0; band < reach; ++band)
        for (long y = 0; y < la; ++y)
            for (long x = 0; x < ca; ++x)
                ASSERT_EQ(rvGetCell(a.get(), 0, band, y, x), rvGetCell(b.get(), 0, band, y, x))
                    << what << ": band " << band << " line " << y << " cell " << x;
    unsigned char *ar, *ag, *ab, *br, *bg, *bb;
    rvGetColorLut(a.get(), &ar, &ag, &ab);
    rvGetColorLut(b.get(), &br, &bg, &bb);
    // The number of table entries follows from cell type and bands info, which are known to be
    // equal by now, so one count does for both files.
    long entries = 0;
    rvComputeColorLutNums(ta, ia, &entries);
    for (long i = 0; i < entries; ++i)
        ASSERT_TRUE(ar[i] == br[i] && ag[i] == bg[i] && ab[i] == bb[i]) << what << ": table entry " << i;
    rvprep::store::FileDescription da, db;
    // Reads the descriptions afresh from the paths, so georeference, control points and layout are
    // compared as they stand in the files.
    ASSERT_EQ(rvDescribeImageFile(a_path.c_str(), &da), RVX_OK);
    ASSERT_EQ(rvDescribeImageFile(b_path.c_str(), &db), RVX_OK);
    // Asserted, not just expected: the loop indexes both lists by the first one's size.
    ASSERT_EQ(da.points.size(), db.points.size()) << what;
    for (size_t i = 0; i < da.points.size(); ++i) {
        EXPECT_EQ(da.points[i].on_off, db.points[i].on_off) << what;
        EXPECT_EQ(da.points[i].x, db.points[i].x) << what;
        EXPECT_EQ(da.points[i].pixel, db.points[i].pixel) << what;
    }
    const rvprep::store::Georeference &ga = da.georeference, &gb = db.georeference;
    rvprep::testing::expect_same_georeference(ga, gb, what);
    rvprep::testing::expect_same_layout(da.layout, db.layout, what);
}

// Sources: a map-like RGB sheet (ink, paper, white), its colour-table
// form, a 16-bit band with nodata; georeferenced, with control points.
void write_source(const std::string& path, long cellType, long bands, long info, long lines, long cells,
                  const std::vector<std::string>& options) {
    // The content depends on nothing but the arguments, so a source can be written again under the
    // same name and hold the same cells.
    rvx* img = nullptr;
    ASSERT_EQ(rvCreateNewRvxFileForReadWrite(path.c_str(), &img, cellType, lines, cells, bands, info), RVX_OK);
    const long reach = cellType == 2 ? 3 : bands;
    for (long y = 0; y < lines; ++y)
        for (long x = 0; x < cells; ++x) {
            const long k = (y * 7 + x * 3 + (y * x) % 13) % 29;
            for (long b = 0; b < reach; ++b) {
                // k below 5 is white in all bands, 5 to 8 is the dark ink 20, 50, 80 across the
                // three bands, and the rest is a mix that also changes with the line. Tests that
                // name 255 or 20, 50, 80 mean these cells.
                double v = k < 5 ? 255 : k < 9 ? 20 + 30 * b : (k * 37 + b * 71 + y) % 256;
                // Table indexes run from 3 to 227 in steps of 8: k 0, 1 and 2 give 3, 11 and 19,
                // and k 11 gives 91. The cases pick entries and nodata values from this series.
                if (info == RVX_BANDS_LUT) v = k * 8 + 3;
                // k 4 writes 9, the value declared as nodata further down. No other cell gets it:
                // k 0 gives multiples of 7, and the remaining values start at 1013.
                if (cellType == 3) v = k == 4 ? 9 : (k * 1013 + y * 7) % 60000;
                rvSetCell(img, 0, b, y, x, v);
            }
        }
    if (info == RVX_BANDS_LUT) {
        unsigned char *r, *g, *b;
        rvGetColorLut(img, &r, &g, &b);
        // Each fifth entry is white, so many indexes share one colour. The others differ, with the
        // blue wrapping at 256: entry 101 is 101, 154 and 303 - 256 = 47.
        for (int i = 0; i < 256; ++i) {
            r[i] = static_cast<unsigned char>(i % 5 == 0 ? 255 : i);
            g[i] = static_cast<unsigned char>(i % 5 == 0 ? 255 : 255 - i);
            b[i] = static_cast<unsigned char>(i % 5 == 0 ? 255 : i * 3);
        }
    }
    // Origin 300000, 5000000 with cells of 5 by 5 and lines running downwards. The control point
    // below agrees with it: 300000 + 2 x 5 = 300010 and 5000000 - 3 x 5 = 4999985.
    const double gt[6] = {300000, 5, 0, 5000000, 0, -5};
    rvSetGeoTransformOfRvx(img, gt);
    rvSetCrsOfRvx(img, nullptr, 32632);
    if (cellType == 3) rvSetBandNodataOfRvx(img, 0, 1, 9);
    rvSetMetadataItemOfRvx(img, "SHEET", "7-C");
    rvAddOneControlPointOfRVX(img, 1, 1, 1, 2, 3, 300010, 4999985);
    rvprep::store::WriteOptions w;
    // The creation options decide whether the file is laid out in strips or tiles, so they are set
    // while the new image is still open.
    w.creation = options;
    rvSetWriteOptionsOfRvx(img, &w);
    // Asserted with the library's error text, since a source that was not written properly would
    // make the later comparisons meaningless.
    ASSERT_EQ(rvCloseNewRvxFileForReadWrite(img), RVX_OK) << rvGetLastErrorText();
}

// Every test gets a fresh fixture, and so a folder of its own that already holds ink.json and
// ink.tem. A test that lists the folder has to count these two.
class Streaming : public ::testing::Test {
protected:
    void SetUp() override {
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before the template is built from it. Its single layer takes cells whose third
        // HSV channel lies within 0 to 120.
        std::ofstream(dir / "ink.json")
            << R"({"layers": [{"name": "ink", "number": 1, "parent": 0, "user_data": 0,)"
               R"( "conditions": [{"space": "hsv", "channel": 2, "outside": 0, "range": [0, 120]}]}]})";
        // A fatal failure in SetUp keeps the test body from running, so no test starts without its
        // template.
        ASSERT_EQ(run("template build", {{"json", dir / "ink.json"}, {"template", dir / "ink.tem"}}, 0, 1).rc, 0);
    }
    TempFolder dir;
};

// The arguments leave out input and output, which the loop adds for each run.
struct Case {
    const char* what;
    const char* op;
    const char* source;  // rgb, lut, u16
    nlohmann::json args;
};

TEST_F(Streaming, EveryStreamedOperationGivesTheWholeRunsFileProgressAndMessages) {
    const std::string tem = dir / "ink.tem";
    // Each operation appears in the variants that change how cells are read or written: chosen
    // bands, a nodata mark, a colour table, 16-bit cells. The values fit the sources: 255 is the
    // white of the sheet, and entries 3, 11 and 19 are indexes that occur in it.
    const std::vector<Case> cases = {
        {"gray", "gray", "rgb", nlohmann::json::object()},
        {"gray of a table", "gray", "lut", nlohmann::json::object()},
        {"gray of chosen bands", "gray", "rgb", {{"bands", {2, 0, 1}}}},
        {"smooth 8", "smooth", "rgb", {{"band", 1}}},
        {"smooth 4 float", "smooth", "rgb", {{"neighbours", 4}, {"float", true}}},
        {"smooth with nodata", "smooth", "u16", nlohmann::json::object()},
        {"smooth with --nodata", "smooth", "rgb", {{"nodata", 255}}},
        {"convert", "convert", "rgb", nlohmann::json::object()},
        {"convert a table", "convert", "lut", nlohmann::json::object()},
        {"convert as binary", "convert", "u16", {{"kind", "binary"}}},
        {"binarize non-white", "binarize", "rgb", nlohmann::json::object()},
        {"binarize range inverted", "binarize", "u16", {{"range", {100, 30000}}, {"invert", true}}},
        {"binarize entries", "binarize", "lut", {{"entries", {3, 11, 19}}}},
        {"segment", "segment", "rgb", {{"template", tem}}},
        {"segment a table", "segment", "lut", {{"template", tem}, {"lut", true}}},
        {"segment mask", "segment", "rgb", {{"template", tem}, {"mask", true}}},
        {"gray marking nodata", "gray", "rgb", {{"nodata", 255}}},
        {"segment marking nodata", "segment", "rgb", {{"template", tem}, {"nodata", 255}}},
        {"compressed tiled output", "gray", "rgb", {{"co", {"COMPRESS=DEFLATE", "TILED=YES", "BLOCKXSIZE=16",
                                                             "BLOCKYSIZE=16"}}}},
    };
    // One layout stores single lines, the other tiles of 16 by 16. Strips of 7 lines then begin
    // and end in the middle of a tile row, while strips of 16 match it.
    const std::vector<std::vector<std::string>> layouts = {{"BLOCKYSIZE=1"},
                                                           {"TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16"}};
    // The remainders are the point: strips of 16 end with 13 lines of 45 and 6 lines of 70, and
    // strips of 7 leave 3 lines of 45. The widths 37 and 19 also leave a partly filled tile at the
    // right edge.
    const std::vector<std::pair<long, long>> sizes = {{45, 37}, {70, 19}};
    for (const auto& [lines, cells] : sizes)
        for (const auto& layout : layouts) {
            write_source(dir / "rgb.tif", 0, 3, RVX_BANDS_RGB, lines, cells, layout);
            write_source(dir / "lut.tif", 0, 1, RVX_BANDS_LUT, lines, cells, layout);
            write_source(dir / "u16.tif", 3, 1, 5, lines, cells, layout);
            for (const Case& c : cases) {
                // Works on a copy, because the same case comes round again for the next layout and
                // size.
                nlohmann::json args = c.args;
                args["input"] = dir / (std::string(c.source) + ".tif");
                args["output"] = dir / "whole.tif";
                // The whole-image run on one thread is the reference, made once and compared with
                // six streamed runs: three strip lengths, each on one and on three threads.
                const Outcome whole = run(c.op, args, 0, 1);
                ASSERT_EQ(whole.rc, 0) << c.what << ": " << (whole.status.empty() ? "" : whole.status.back());
                args["output"] = dir / "strips.tif";
                for (long strip : {1L, 7L, 16L})
                    for (int threads : {1, 3}) {
                        const std::string what = std::string(c.what) + ", " + std::to_string(lines) + " x " +
                                                 std::to_string(cells) + ", " + layout[0] + ", strips of " +
                                                 std::to_string(strip) + ", " + std::to_string(threads) + " threads";
                        const Outcome strips = run(c.op, args, strip, threads);
                        // Asserted so that a failed run is not compared through a strips.tif left
                        // over from the round before.
                        ASSERT_EQ(strips.rc, 0) << what;
                        expect_same_file(dir / "whole.tif", dir / "strips.tif", what);
                        EXPECT_EQ(whole.progress, strips.progress) << what;
                        std::vector<std::string> boxes = strips.boxes;
                        // The two runs write to different names, and a message may quote the name.
                        // Replacing it leaves only real differences; the status lines get the same
                        // treatment below.
                        for (std::string& b : boxes) b = std::regex_replace(b, std::regex("strips\\.tif"), "whole.tif");
                        EXPECT_EQ(whole.boxes, boxes) << what;
                        std::vector<std::string> said = strips.status;
                        for (std::string& s : said) s = std::regex_replace(s, std::regex("strips\\.tif"), "whole.tif");
                        EXPECT_EQ(whole.status, said) << what;
                    }
            }
        }
}

// Stopped after `steps` steps in strips of `strip` lines on 3 threads as in
// the whole image: the same code (a failure) and progress calls.
void expect_stopped_alike(const std::string& op, const nlohmann::json& args, long strip, long steps) {
    // The reference uses one thread and the streamed run three, so work prepared ahead by other
    // threads must not show in the outcome.
    const Outcome whole = run(op, args, 0, 1, steps);
    const Outcome strips = run(op, args, strip, 3, steps);
    // Makes sure that the stop took effect. Two runs that both finished would agree with each
    // other just as well.
    EXPECT_EQ(whole.rc, host::kExitFailed) << op;
    EXPECT_EQ(strips.rc, whole.rc) << op;
    EXPECT_EQ(whole.progress, strips.progress) << op;
    // The count is exact: not one step may be reported after the one that raised the stop.
    EXPECT_EQ(std::count(strips.progress.begin(), strips.progress.end(), "step_it"), steps) << op;
}

TEST_F(Streaming, AStopLeavesNoFileAndStepsAsTheWholeRunStepped) {
    write_source(dir / "rgb.tif", 0, 3, RVX_BANDS_RGB, 60, 30, {"BLOCKYSIZE=1"});
    { std::ofstream(dir / "out.tif") << "kept"; }
    // With strips of 8 lines and a step per line, the 25th step falls on the first line of the
    // fourth strip, so three strips have already been through when the stop comes.
    expect_stopped_alike("gray", {{"input", dir / "rgb.tif"}, {"output", dir / "out.tif"}}, 8, 25);
    std::ifstream in(dir / "out.tif");
    // The file that was at the output path before the run must come through unchanged, not emptied
    // or half written.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept");
    // Lists the complete folder, so a temporary or partly written file left behind under any name
    // would fail here.
    EXPECT_EQ(dir.files(), (std::set<std::string>{"ink.json", "ink.tem", "rgb.tif", "out.tif"}));
}

TEST_F(Streaming, TheWholePathIsTakenWhereStripsCannotBeRead) {
    // A PNG output, an .rvx input and an image of one strip take the
    // whole image.
    write_source(dir / "rgb.tif", 0, 3, RVX_BANDS_RGB, 40, 20, {"BLOCKYSIZE=1"});
    write_source(dir / "rgb.rvx", 0, 3, RVX_BANDS_RGB, 40, 20, {});
    // A separate object receives the accepted input, so the refused calls further down cannot
    // disturb it.
    host::StreamedInput in;
    host::Call call{"gray", {{"input", dir / "rgb.tif"}}};
    host::set_stream_strip_lines(4);
    EXPECT_TRUE(host::choose_streaming(call, in));
    // Both calls pass the same numbers and differ in the file name's ending alone, which makes the
    // output format the deciding factor.
    EXPECT_TRUE(host::streams_to(dir / "a.tif", 0, 1, 5));
    EXPECT_FALSE(host::streams_to(dir / "a.png", 0, 1, 5));
    host::StreamedInput other;
    call.args["input"] = dir / "rgb.rvx";
    // This file has the same size and cell type as the TIFF accepted above, so the refusal comes
    // from the format.
    EXPECT_FALSE(host::choose_streaming(call, other));
    host::set_stream_strip_lines(64);  // longer than the image
    call.args["input"] = dir / "rgb.tif";
    EXPECT_FALSE(host::choose_streaming(call, other));
    // The strip length outlasts the test, so it is put back for the next one.
    host::set_stream_strip_lines(0);
}

// Covers operations whose result is printed text, so the printed output takes the place that the
// file comparison has for operations that write images.
TEST_F(Streaming, StatisticsInStripsCountWhatTheWholeImageCounts) {
    struct Stat {
        const char* what;
        const char* op;
        const char* source;
        nlohmann::json args;
    };
    // The values fit the sources: background 20, 50, 80 is the dark ink of the sheet, 255 its
    // white, and 91 a table index that occurs. One rectangle reaches beyond the 19 by 45 image on
    // the left, right and bottom, and that row asks for clipping.
    const std::vector<Stat> stats = {
        {"rgb histogram", "histogram", "rgb", nlohmann::json::object()},
        {"hsv histogram in a rectangle", "histogram", "rgb", {{"space", "hsv"}, {"rect", {3, 5, 17, 40}}}},
        {"histogram with a background", "histogram", "rgb", {{"space", "luv"}, {"background", {20, 50, 80}}}},
        {"table histogram", "histogram", "lut", {{"space", "hls"}}},
        {"band of 16-bit cells", "histogram", "u16", {{"rect", {0, 9, 19, 31}}}},
        {"band of bytes with bins", "histogram", "rgb", {{"space", "band"}, {"band", 2}, {"bin-width", 7.5}}},
        {"census", "census", "lut", nlohmann::json::object()},
        {"census in a rectangle", "census", "lut", {{"rect", {1, 2, 19, 44}}}},
        {"clipped census", "census", "lut", {{"rect", {-3, 30, 12, 90}}, {"clip", true}}},
        {"census without nodata", "census", "lut", {{"nodata", 91}}},
        {"histogram without nodata", "histogram", "rgb", {{"space", "hsv"}, {"nodata", 255}}},
    };
    const std::vector<std::vector<std::string>> layouts = {{"BLOCKYSIZE=1"},
                                                           {"TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16"}};
    for (const auto& layout : layouts) {
        write_source(dir / "rgb.tif", 0, 3, RVX_BANDS_RGB, 45, 19, layout);
        write_source(dir / "lut.tif", 0, 1, RVX_BANDS_LUT, 45, 19, layout);
        write_source(dir / "u16.tif", 3, 1, 5, 45, 19, layout);
        for (const Stat& c : stats)
            for (bool json : {false, true}) {
                nlohmann::json args = c.args;
                args["input"] = dir / (std::string(c.source) + ".tif");
                // The argument is added only when wanted, so the plain text form and the JSON form
                // are both compared.
                if (json) args["json"] = true;
                const Outcome whole = run(c.op, args, 0, 1);
                ASSERT_EQ(whole.rc, 0) << c.what << ": " << (whole.status.empty() ? "" : whole.status.back());
                for (long strip : {1L, 16L}) {
                    const std::string what = std::string(c.what) + ", " + layout[0] + ", strips of " +
                                             std::to_string(strip) + (json ? ", json" : "");
                    const Outcome strips = run(c.op, args, strip, 3);
                    EXPECT_EQ(strips.rc, 0) << what;
                    // Compared as they are, without replacing names: both runs read the same input
                    // and write no file.
                    EXPECT_EQ(whole.printed, strips.printed) << what;
                    EXPECT_EQ(whole.status, strips.status) << what;
                    EXPECT_EQ(whole.progress, strips.progress) << what;
                }
            }
    }
}

// The offset and length of the last strip of a little-endian TIFF's first
// image, from its StripOffsets and StripByteCounts.
std::pair<uint32_t, uint32_t> last_strip(const std::string& bytes) {
    // The cast to an unsigned byte comes first because char may be signed, and a byte such as 0xF0
    // would otherwise spread its sign over the upper bits.
    auto u16 = [&](size_t at) { return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8; };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    // "II" marks a little-endian TIFF, the byte order that the two readers above assume.
    EXPECT_EQ(bytes.substr(0, 2), "II");
    // Bytes 4 to 7 hold the offset of the first directory, which begins with a 16-bit count of its
    // entries.
    const uint32_t ifd = u32(4), entries = u16(ifd);
    // Each list holds shorts (type 3) or longs (type 4).
    uint32_t last[2] = {0, 0}, n = 0;
    for (uint32_t e = 0; e < entries; ++e) {
        // Entries are 12 bytes long and follow the two bytes of the count, so entry 3 starts at
        // ifd + 38.
        const size_t at = ifd + 2 + 12 * e;
        const uint32_t tag = u16(at), type = u16(at + 2), count = u32(at + 4), value = u32(at + 8);
        if (tag != 273 && tag != 279) continue;
        n = count;
        // The comparison serves as the index: 0 for the offsets, 1 for the byte counts. value is
        // used as the place of the list in the file, which is right when the list is longer than
        // the four bytes an entry can hold itself.
        last[tag == 279] = type == 3 ? u16(value + 2 * (count - 1)) : u32(value + 4 * (count - 1));
    }
    // Three items or more need at least six bytes even as shorts, so the lists cannot have been
    // stored inside the entries.
    EXPECT_GT(n, 2u);
    return {last[0], last[1]};
}

TEST_F(Streaming, ARectangleReadsOnlyTheStripsItCovers) {
    // The last strip of the file is damaged: the whole image cannot be read,
    // a rectangle of the lines above it can, and counts what the intact file
    // counts there.
    write_source(dir / "intact.tif", 0, 3, RVX_BANDS_RGB, 48, 20, {"COMPRESS=DEFLATE", "BLOCKYSIZE=4"});
    std::string bytes;
    {
        std::ifstream in(dir / "intact.tif", std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const auto [offset, length] = last_strip(bytes);
    // Checks the range taken from the directory before the loop writes into the buffer through it.
    ASSERT_LE(size_t(offset) + length, bytes.size());
    // Overwrites the data in place and keeps its length, so the directory and the other strips
    // remain valid.
    for (uint32_t k = 0; k < length; ++k) bytes[offset + k] = static_cast<char>(0x5A ^ k);
    std::ofstream(dir / "damaged.tif", std::ios::binary) << bytes;

    nlohmann::json args = {{"input", dir / "intact.tif"}, {"space", "hsv"}, {"rect", {2, 3, 18, 40}}, {"json", true}};
    const Outcome intact = run("histogram", args, 4, 2);
    ASSERT_EQ(intact.rc, 0);
    args["input"] = dir / "damaged.tif";
    const Outcome damaged = run("histogram", args, 4, 2);
    EXPECT_EQ(damaged.rc, 0) << (damaged.status.empty() ? "" : damaged.status.back());
    nlohmann::json a = nlohmann::json::parse(intact.printed), b = nlohmann::json::parse(damaged.printed);
    // The printed result names its input, which differs between the two runs; the rest has to be
    // the same.
    a.erase("file"), b.erase("file");
    EXPECT_EQ(a, b);
    // Without the rectangle the histogram covers all lines. args still names the damaged file, so
    // both the streamed run and the whole-image run after it must fail.
    args.erase("rect");
    EXPECT_NE(run("histogram", args, 4, 2).rc, 0);  // the damaged strip is read now
    EXPECT_NE(run("histogram", args, 0, 1).rc, 0);

    // Stopped in the strip before the damaged one (lines 12 to 15, while
    // the last is read ahead): the run ends as the intact file's stopped
    // run does, with nothing said about the strip it never counted.
    for (const long stop_after : {13L, 15L}) {
        args["input"] = dir / "intact.tif";
        const Outcome intact_stop = run("histogram", args, 4, 2, stop_after);
        args["input"] = dir / "damaged.tif";
        const Outcome damaged_stop = run("histogram", args, 4, 2, stop_after);

        // Shows that the stop took effect on the intact file, which makes it a valid reference for
        // the damaged one.
        EXPECT_NE(intact_stop.rc, 0) << stop_after;
        EXPECT_EQ(damaged_stop.rc, intact_stop.rc) << stop_after;
        EXPECT_EQ(damaged_stop.progress, intact_stop.progress) << stop_after;
        EXPECT_EQ(damaged_stop.boxes, intact_stop.boxes) << stop_after;
        // Just the number of lines is compared, because the two inputs have different names; the
        // loop below then looks for a read error in the text.
        EXPECT_EQ(damaged_stop.status.size(), intact_stop.status.size()) << stop_after;
        for (const std::string& line : damaged_stop.status)
            EXPECT_EQ(line.find("cannot read"), std::string::npos) << stop_after << ": " << line;
    }
}

// A pipeline whose first step reads the file strip by strip gives the
// bytes of the commands run one after another, whatever the strips, the
// threads and the budget (with a budget of 1K every whole image lives in a
// mapped scratch file); where the first step needs the whole image (marking
// nodata) it is read whole, with the same result. A stop in the first step
// writes nothing.
TEST_F(Streaming, APipelineStreamsItsFirstStepAndGivesTheStepByStepFile) {
    const std::string tem = dir / "ink.tem";
    struct Chain {
        const char* what;
        const char* source;
        // The order is the order of execution: the first step reads the source, and a later one
        // takes the result of the step before it.
        std::vector<std::pair<const char*, nlohmann::json>> steps;  // operation, arguments
    };
    // The chains vary what passes between the steps: a mask, an RGB image and a colour-table
    // image. An empty pair of braces stands for a step without arguments and arrives as a JSON
    // null.
    const std::vector<Chain> chains = {
        {"mask, clean", "rgb", {{"segment", {{"template", tem}, {"mask", true}}}, {"clean-binary", {}}}},
        {"mask, clean, deburr",
         "rgb",
         {{"segment", {{"template", tem}, {"mask", true}}}, {"clean-binary", {}}, {"deburr", {}}}},
        {"rgb result, gray", "rgb", {{"segment", {{"template", tem}}}, {"gray", {}}}},
        {"table, clean colour", "lut", {{"segment", {{"template", tem}, {"lut", true}}}, {"clean-colour", {}}}},
        {"mask marking nodata, clean",
         "rgb",
         {{"segment", {{"template", tem}, {"mask", true}, {"nodata", 255}}}, {"clean-binary", {}}}},
    };
    const std::vector<std::vector<std::string>> layouts = {{"BLOCKYSIZE=1"},
                                                           {"TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16"}};
    for (const auto& layout : layouts) {
        write_source(dir / "rgb.tif", 0, 3, RVX_BANDS_RGB, 53, 29, layout);
        write_source(dir / "lut.tif", 0, 1, RVX_BANDS_LUT, 53, 29, layout);
        for (const Chain& c : chains) {
            // The commands, each on the file the one before wrote.
            nlohmann::json pipeline = {{"steps", nlohmann::json::array()}};
            // Moves along with the loop: first the source, then the file that the latest command
            // wrote. After the last step it names the expected result.
            std::string input = dir / (std::string(c.source) + ".tif");
            for (size_t i = 0; i < c.steps.size(); ++i) {
                // Turns the null of a step without arguments into an empty object.
                nlohmann::json args = c.steps[i].second.is_null() ? nlohmann::json::object() : c.steps[i].second;
                // Copied before the file names and assume-binary go in. The step in the pipeline
                // gets just its own arguments, as its images come from the run itself.
                nlohmann::json step = args;
                step["op"] = c.steps[i].first;
                pipeline["steps"].push_back(step);
                args["input"] = input;
                args["output"] = dir / ("step" + std::to_string(i) + ".tif");
                // The separate commands for clean-binary and deburr read a file where the pipeline
                // passes the image on directly, and are told to take it as binary.
                args["assume-binary"] = std::string(c.steps[i].first) != "segment" &&
                                        std::string(c.steps[i].first) != "gray" &&
                                        std::string(c.steps[i].first) != "clean-colour";
                // Removed, not left as false, because a call with an argument that the operation
                // does not have is refused.
                if (!args["assume-binary"].get<bool>()) args.erase("assume-binary");
                const Outcome one = run(c.steps[i].first, args, 0, 1);
                ASSERT_EQ(one.rc, 0) << c.what << ", step " << i << ": " << (one.status.empty() ? "" : one.status.back());
                input = args["output"];
            }
            // The temporary stream closes at the end of the statement, so the run below reads a
            // complete file.
            std::ofstream(dir / "chain.json") << pipeline.dump();
            for (const char* memory : {"0", "1K"})
                for (long strip : {1L, 7L})
                    for (int threads : {1, 3}) {
                        const std::string what = std::string(c.what) + ", " + layout[0] + ", --memory " + memory +
                                                 ", strips of " + std::to_string(strip) + ", " +
                                                 std::to_string(threads) + " threads";
                        // files holds the source followed by the output, and the memory budget
                        // goes to the run as a whole, since a step would refuse it.
                        const nlohmann::json args = {{"pipeline", dir / "chain.json"},
                                                     {"files", {dir / (std::string(c.source) + ".tif"), dir / "run.tif"}},
                                                     {"memory", memory}};
                        const Outcome piped = run("run", args, strip, threads);
                        ASSERT_EQ(piped.rc, 0) << what << ": " << (piped.status.empty() ? "" : piped.status.back());
                        // input has been moved on to the last command's output, so this compares
                        // the pipeline's file with the step-by-step result.
                        expect_same_file(input, dir / "run.tif", what);
                    }
        }
    }
    // Stopped within the first step's strips as within the whole image:
    // the same calls and code, no output, nothing left.
    ::unlink((dir / "run.tif").c_str());
    // Taken after the output of the last round was deleted, so a run.tif written by a stopped run
    // would show up as a new name.
    const std::set<std::string> before = dir.files();
    expect_stopped_alike(
        "run", {{"pipeline", dir / "chain.json"}, {"files", {dir / "rgb.tif", dir / "run.tif"}}, {"memory", "1K"}}, 7,
        20);
    // Nothing may be added to the folder or missing from it after either of the two stopped runs,
    // scratch files included if they were placed here.
    EXPECT_EQ(dir.files(), before);
}

}  // namespace
