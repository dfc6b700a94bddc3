// histogram and census: channel histograms of an image rectangle (text,
// JSON, SVG drawn by the library), and the colours in use in a colour-table
// image.
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "dc_svg.h"
#include "histo.h"
#include "host.h"
#include "images.h"

namespace cli {

namespace {

// Channel ranges of byte input, as the conversions produce them; the ends
// are widened to round numbers where the exact end is irrational.
struct Range {
    // Both ends are inclusive: hi is a value the channel can take, which is why width_for_256_bins
    // makes room for it in the last bin.
    double lo, hi;
};
// The order of channels matters: HSI and HSV carry saturation (0 to 1) second, while HLS carries
// it third, after lightness. Hue is in degrees. For I1I2I3 the two difference channels are signed,
// hence -127.5 to 127.5. The XYZ ends are 0.95 x 255 = 242.25 and 1.089 x 255 = 277.695. Spaces
// not listed, RGB among them, get 0 to 255.
Range channel_range(CLR_SPACE space, int ch) {
    switch (space) {
        case CLR_I1I2I3: return ch == 0 ? Range{0, 255} : Range{-127.5, 127.5};
        case CLR_HSI:
        case CLR_HSV: return ch == 0 ? Range{0, 360} : ch == 1 ? Range{0, 1} : Range{0, 255};
        case CLR_HLS: return ch == 0 ? Range{0, 360} : ch == 1 ? Range{0, 255} : Range{0, 1};
        case CLR_NRGB: return Range{0, 1};
        case CLR_XYZ: return ch == 0 ? Range{0, 242.25} : ch == 1 ? Range{0, 255} : Range{0, 277.695};
        case CLR_XYY: return ch == 2 ? Range{0, 255} : Range{0, 1};
        case CLR_UCS: return ch == 0 ? Range{0, 255} : Range{0, 1};
        case CLR_LUV: return ch == 0 ? Range{-16, 100} : ch == 1 ? Range{-88, 179} : Range{-135, 105};
        default: return Range{0, 255};
    }
}

// The width that splits lo..hi into 256 bins (the top value in the last):
// (hi - lo) / 255, moved down by the last bits that rounding may have added,
// so that the record's own bin count, the truncation of
// (hi - lo) / width + 1, comes out as 256.
double width_for_256_bins(double lo, double hi) {
    // For 0 to 360 this is about 1.41176: 360 / w + 1 should be exactly 256, but a result a hair
    // below it would truncate to 255 and cost the last bin.
    double w = (hi - lo) / 255.0;
    // An empty range gives w = 0, which would divide by zero in the loop below. Written as !(w >
    // 0), the test also catches a NaN. A width of 1 then yields a single bin.
    if (!(w > 0)) return 1.0;
    while (static_cast<long>((hi - lo) / w + 1.0) < 256) w = std::nextafter(w, 0.0);
    // Each step of the loop takes the next smaller double, which raises the quotient, so the loop
    // ends at the first width that reaches 256 bins.
    return w;
}

}  // namespace

// Fills `out` in two steps: the records are reset with range, bin width and background, then the
// library counts into them. There are two kinds of failure: a problem found here returns 0 with
// `error` set, while a count that fails inside the library returns 0 with `error` left as it was.
// run_histogram tells them apart by that text.
int compute_histograms(rvx* img, const HistoRequest& r, Histograms& out, std::string& error) {
    // The library takes a non-const pointer, hence the cast; null stands for a request without a
    // rectangle.
    CLRect* rect = r.has_rect ? const_cast<CLRect*>(&r.rect) : nullptr;
    // A copy, because the colour path below may resize it and the library wants a non-const
    // pointer, while the request is const.
    std::vector<int> back = r.background;
    if (r.space == "band") {
        if (r.band < 0 || r.band >= img->reachable) {
            error = "band " + std::to_string(r.band) + " does not exist";
            return 0;
        }
        // The band's own value range, so that any cell type gets sensible bins.
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        // The scan covers the whole band even when a rectangle is given, so the bins do not depend
        // on the rectangle. A NaN cell fails both comparisons and leaves the range unchanged.
        for (long y = 0; y < img->lines; ++y)
            for (long x = 0; x < img->cells; ++x) {
                const double v = rvGetCell(img, 0, r.band, y, x);
                if (v < lo) lo = v;
                if (v > hi) hi = v;
            }
        // If no cell had a comparable value, lo is still infinity and hi minus infinity; the range
        // then falls back to 0 to 0.
        if (!(lo <= hi)) lo = hi = 0;
        const bool bytes = img->cellType == 0 || img->cellType == 2;
        // Byte bands always get 0 to 255, whatever values occur, so their histograms line up with
        // one another. Other types start and end at whole numbers: 2.3 to 7.8 becomes 2 to 7.
        double range[2] = {bytes ? 0.0 : std::floor(lo), bytes ? 255.0 : std::floor(hi)};
        const bool integers = img->cellType != 5 && img->cellType != 6;
        // A requested width wins. Otherwise integer cells get one bin per value while the range
        // spans at most 4096, and wider or floating-point ranges get 256 bins: 0 to 65535 gives a
        // width of 65535 / 255 = 257.
        double width = r.bin_width > 0 ? r.bin_width
                       : integers && range[1] - range[0] <= 4096 ? 1.0
                                                                 : width_for_256_bins(range[0], range[1]);
        if (width <= 0) width = 1;
        if (!_rvResetClrHisto(out.records, CLR_GRAY, range, &width, back.empty() ? nullptr : back.data(), nullptr,
                              1)) {
            error = "not enough memory for the bins";
            return 0;
        }
        out.count = 1;
        out.space = "band " + std::to_string(r.band);
        out.names = {"band " + std::to_string(r.band)};
        return _rvStatGrayHistoInRect(img, 0, r.band, out.records, rect);
    }
    // Gray is turned away along with unknown names, because the code below reads three channel
    // names and fills three records.
    const SpaceName* s = find_space(r.space);
    if (!s || s->space == CLR_GRAY) {
        error = "histograms take a colour space with three channels (rgb, hsv, ...) or \"band\"";
        return 0;
    }
    if (img->bandsInfo != RVX_BANDS_RGB && img->bandsInfo != RVX_BANDS_MULTI && img->bandsInfo != RVX_BANDS_LUT) {
        error = std::string("the image has no colour to read (kind ") + kind_name(img->bandsInfo) +
                "); use --space band";
        return 0;
    }
    // A colour-table image passes with a single band, since its table supplies the three colour
    // components.
    if (img->bandsInfo != RVX_BANDS_LUT && img->reachable < 3) {
        error = "a colour histogram needs three bands; use --space band";
        return 0;
    }
    // The ends lie in pairs, so channel k has its low end at 2k and its high end at 2k + 1:
    // channel 1 uses ranges[2] and ranges[3].
    double ranges[6], widths[3];
    for (int k = 0; k < 3; ++k) {
        const Range cr = channel_range(s->space, k);
        ranges[2 * k] = cr.lo;
        ranges[2 * k + 1] = cr.hi;
        // RGB takes width 1 directly, which gives one bin for each of the values 0 to 255. A width
        // set by the user applies to all three channels, even where their ranges differ, as with
        // hue and saturation.
        widths[k] = r.bin_width > 0 ? r.bin_width : s->space == CLR_RGB ? 1.0 : width_for_256_bins(cr.lo, cr.hi);
    }
    // Missing components are filled with 255, so a background of "10" becomes 10,255,255. An empty
    // list stays empty and is passed on as null.
    if (!back.empty()) back.resize(3, 255);
    if (!_rvResetClrHisto(out.records, s->space, ranges, widths, back.empty() ? nullptr : back.data(), nullptr, 3)) {
        out.count = 3;
        error = "not enough memory for the bins";
        return 0;
    }
    out.count = 3;
    out.space = s->name;
    out.names = {s->channels[0], s->channels[1], s->channels[2]};
    // Colour histograms read the first three bands; the request's band number matters only for the
    // "band" space.
    long bands[3] = {0, 1, 2};
    return _rvStatClrxHistoInRect(img, s->space, out.records, bands, 0, rect);
}

// All drawing goes into a DrawingContext in memory, and the file is written only at the end.
// Panels repeat every 150 + 34 = 184 units, so with three channels the labels start at 24, 208 and
// 392 and the drawing is 24 + 3 x 184 = 576 high.
bool write_histogram_svg(const Histograms& h, const std::string& title, const std::string& path) {
    constexpr int kWidth = 512, kPanel = 150, kGap = 34, kMargin = 10;
    DrawingContext dc;
    TextOutA(&dc, kMargin, 4, title.c_str(), static_cast<int>(title.size()));
    for (int k = 0; k < h.count; ++k) {
        const tagCLR_HISTOGRAM& rec = h.records[k];
        const int top = 24 + k * (kPanel + kGap);
        char label[160];
        // snprintf cuts a long label to fit the buffer and still terminates it, so the strlen
        // below stays within bounds.
        std::snprintf(label, sizeof label, "%s  %.4g to %.4g, %d bins, peak %u", h.names[static_cast<size_t>(k)].c_str(),
                      rec.minValue, rec.maxValue, rec.bins, rec.peakCount);
        TextOutA(&dc, kMargin, top, label, static_cast<int>(std::strlen(label)));
        // The label takes the first 20 units: the first panel runs from 44 to 194, which leaves 14
        // units before the next label at 208.
        CRect area(kMargin, top + 20, kMargin + kWidth, top + 20 + kPanel);
        // Full flag set: the whole channel range across the panel.
        _rvDrawHistogramInRng(&area, const_cast<tagCLR_HISTOGRAM*>(&rec), &dc, 1, nullptr);
        // The base line is drawn after the histogram, so it lies on top of the bars.
        MoveToEx(&dc, area.left, area.bottom, nullptr);
        LineTo(&dc, area.right, area.bottom);
    }
    rvprep::SvgStyle style;
    style.stroke = "#1f4e79";
    style.font_px = 12;
    return rvprep::write_svg(dc, path.c_str(), kWidth + 2 * kMargin, 24 + h.count * (kPanel + kGap), style);
}

namespace {

// Leaves `rect` untouched unless exactly four numbers were given. Fractions are cut off, and
// neither the order of the edges nor their fit to the image is tested here.
bool parse_rect(const std::string& text, CLRect& rect) {
    std::vector<double> v;
    if (!parse_list(text, v) || v.size() != 4) return false;
    rect.SetRect(static_cast<long>(v[0]), static_cast<long>(v[1]), static_cast<long>(v[2]), static_cast<long>(v[3]));
    return true;
}

// A bin_width of 0 means that none was asked for; the option accepts only positive numbers, so a
// user cannot enter 0. An empty `space` likewise leaves the choice to run_histogram.
struct HistogramOptions {
    std::string input, rect, background, svg, space;
    std::optional<std::string> kind;
    long band = 0;
    double bin_width = 0;
    bool json = false;
};

// Turns the option texts into a HistoRequest, has compute_histograms fill the records, then prints
// them and, if asked, draws them. Malformed lists end with kExitUsage, other failures found here
// with kExitFailed.
int run_histogram(Host& host, const HistogramOptions& o) {
    Image img = open_input("histogram", o.input, o.kind);
    if (!img) return kExitFailed;
    HistoRequest r;
    // A space named by the user is taken as it is. Otherwise images with colour get "rgb",
    // including multi-band ones with at least three bands, and the rest get "band", which works
    // with a single band of any cell type.
    r.space = !o.space.empty() ? o.space
              : (img->bandsInfo == RVX_BANDS_RGB || img->bandsInfo == RVX_BANDS_LUT ||
                 (img->bandsInfo == RVX_BANDS_MULTI && img->reachable >= 3))
                  ? "rgb"
                  : "band";
    r.band = o.band;
    r.bin_width = o.bin_width;
    if (!o.rect.empty()) {
        if (!parse_rect(o.rect, r.rect)) {
            status("histogram", "--rect takes left,top,right,bottom in cells, e.g. 0,0,100,50");
            return kExitUsage;
        }
        r.has_rect = true;
    }
    if (!o.background.empty()) {
        std::vector<double> v;
        // One to three values are accepted; compute_histograms fills up a short list when the
        // space has three channels.
        if (!parse_list(o.background, v) || v.size() > 3) {
            status("histogram", "--background takes R,G,B (or one value for a band)");
            return kExitUsage;
        }
        for (double d : v) r.background.push_back(static_cast<int>(d));
    }
    Histograms h;
    std::string error;
    const int result = compute_histograms(img.get(), r, h, error);
    // The error text is tested before the result. A zero result without a text comes from the
    // library's count, and host.finish reports that case.
    if (!error.empty()) {
        status("histogram", error);
        return kExitFailed;
    }
    if (!result) return host.finish("histogram", 0, "");
    if (o.json) {
        nlohmann::json j;
        j["file"] = o.input;
        j["space"] = h.space;
        j["channels"] = nlohmann::json::array();
        for (int k = 0; k < h.count; ++k) {
            const tagCLR_HISTOGRAM& rec = h.records[k];
            nlohmann::json c{{"name", h.names[static_cast<size_t>(k)]},
                             {"channel", rec.channel},
                             {"min", rec.minValue},
                             {"max", rec.maxValue},
                             {"bin_width", rec.binWidth},
                             {"bins", rec.bins},
                             {"low_bin", rec.lowBin},
                             {"high_bin", rec.highBin},
                             {"peak", rec.peakCount},
                             {"area", rec.area},
                             {"background_cells", rec.backCells}};
            // JSON carries all bins, empty ones included, so a position in the array is the bin
            // number; the text table below leaves empty bins out.
            c["counts"] = std::vector<uint32_t>(rec.counts, rec.counts + rec.bins);
            j["channels"].push_back(c);
        }
        std::printf("%s\n", j.dump(2).c_str());
    } else {
        for (int k = 0; k < h.count; ++k) {
            const tagCLR_HISTOGRAM& rec = h.records[k];
            std::printf("%s %s: %d bins of %.6g from %.6g; area %d, background cells %d, peak %u\n",
                        h.space.c_str(), h.names[static_cast<size_t>(k)].c_str(), rec.bins, rec.binWidth,
                        rec.minValue, rec.area, rec.backCells, rec.peakCount);
            std::printf("  %6s  %14s  %14s  %10s\n", "bin", "from", "below", "cells");
            // Bin b runs from minValue + b x width up to, but not including, the start of the
            // next: with minimum 0 and width 1.41176, bin 2 covers about 2.82 to 4.24.
            for (int b = 0; b < rec.bins; ++b)
                if (rec.counts[b])
                    std::printf("  %6d  %14.6g  %14.6g  %10u\n", b, rec.minValue + b * rec.binWidth,
                                rec.minValue + (b + 1) * rec.binWidth, rec.counts[b]);
        }
    }
    // Drawn after the counts are printed, so a path that cannot be written fails the command but
    // does not lose the printed result.
    if (!o.svg.empty() && !write_histogram_svg(h, o.input + " (" + h.space + ")", o.svg)) {
        status("histogram", "cannot write " + o.svg);
        return kExitFailed;
    }
    status("histogram", "counted " + describe(img.get()) + (o.svg.empty() ? "" : "; drew " + o.svg));
    return kExitOk;
}

struct CensusOptions {
    std::string input, rect;
    std::optional<std::string> kind;
    long band = 0;
    bool json = false;
};

// The library gathers the entries in use, and this function only prints them. The rectangle text
// is parsed before the count, so a malformed one costs no pass over the image.
int run_census(Host& host, const CensusOptions& o) {
    Image img = open_input("census", o.input, o.kind);
    if (!img) return kExitFailed;
    if (img->bandsInfo != RVX_BANDS_LUT) {
        status("census", o.input + " is not a colour-table image (kind " + kind_name(img->bandsInfo) +
                             "); quantize it first, or read a one-band image with --kind lut");
        return kExitFailed;
    }
    // Passed on only when --rect was given; otherwise the library receives null and this object is
    // not used.
    CLRect rect;
    if (!o.rect.empty() && !parse_rect(o.rect, rect)) {
        status("census", "--rect takes left,top,right,bottom in cells, e.g. 0,0,100,50");
        return kExitUsage;
    }
    // The destructor releases what the library attached to `info`, on every way out of the
    // function, a failed count included. `info` starts zeroed, so that release does not meet
    // indeterminate values.
    struct Info {
        tagRVXCLRSINFO info{};
        ~Info() { _rvFreeClrsInfo(&info); }
    } census;
    if (!_rvStatColorInfo(img.get(), o.band, &census.info, o.rect.empty() ? nullptr : &rect))
        return host.finish("census", 0, "");
    // A reference into `census`, not a copy, so its arrays are valid only while `census` lives.
    const tagRVXCLRSINFO& c = census.info;
    if (o.json) {
        nlohmann::json j{{"file", o.input},   {"table_size", c.lutSize}, {"colours", c.colorCount},
                         {"area", c.area},     {"peak", c.peakCount}};
        j["entries"] = nlohmann::json::array();
        // Two kinds of index are in play: colorIndex and colorCells run in parallel over the
        // entries in use, while the lut arrays are addressed by table entry. If colorIndex[0] is
        // 7, the first row shows lutRed[7] with colorCells[0].
        for (int k = 0; k < c.colorCount; ++k) {
            const int i = c.colorIndex[k];
            j["entries"].push_back({{"index", i},
                                    {"rgb", {c.lutRed[i], c.lutGreen[i], c.lutBlue[i]}},
                                    {"cells", c.colorCells[k]}});
        }
        std::printf("%s\n", j.dump(2).c_str());
    } else {
        std::printf("%d of %d table entries in use; area %d, peak %u\n", c.colorCount, c.lutSize, c.area, c.peakCount);
        std::printf("  %6s  %3s %3s %3s  %10s\n", "index", "R", "G", "B", "cells");
        for (int k = 0; k < c.colorCount; ++k) {
            const int i = c.colorIndex[k];
            std::printf("  %6d  %3d %3d %3d  %10u\n", i, c.lutRed[i], c.lutGreen[i], c.lutBlue[i], c.colorCells[k]);
        }
    }
    status("census", std::to_string(c.colorCount) + " colours in use");
    return kExitOk;
}

}  // namespace

// Each callback puts its job into `run` for the caller to start later with a Host. The options
// live in shared pointers because the parser writes into them now and the job reads them then.
void add_histogram_commands(CLI::App& app, Run& run) {
    {
        auto o = std::make_shared<HistogramOptions>();
        CLI::App* sub = app.add_subcommand(
            "histogram", "histograms of the three channels of a colour space, or of one band, in a rectangle");
        sub->add_option("input", o->input, "image")->required();
        // The check applies to a value the user supplies, so leaving the option out keeps the
        // empty string that run_histogram replaces by a default.
        sub->add_option("--space", o->space, "colour space, or band (default: rgb for colour images, band otherwise)")
            ->check(CLI::IsMember({"band", "rgb", "i1i2i3", "hsi", "nrgb", "xyz", "xyy", "ucs", "luv", "hsv", "hls"}));
        sub->add_option("--band", o->band, "band for --space band")->capture_default_str();
        sub->add_option("--rect", o->rect, "left,top,right,bottom in cells (right and bottom exclusive)");
        sub->add_option("--bin-width", o->bin_width, "width of one bin in channel units")
            ->check(CLI::PositiveNumber);
        sub->add_option("--background", o->background,
                        "colour R,G,B (or a band value) not counted; default white (255)");
        sub->add_flag("--json", o->json, "print JSON");
        sub->add_option("--svg", o->svg, "draw the histograms into this SVG file");
        add_kind_option(*sub, o->kind);
        sub->footer("Example:\n  rvprep histogram demo-output/map.png --space hsv --svg hsv.svg");
        sub->callback([o, &run] { run = [o](Host& h) { return run_histogram(h, *o); }; });
    }
    {
        auto o = std::make_shared<CensusOptions>();
        CLI::App* sub = app.add_subcommand("census", "the colour-table entries in use in a rectangle, and their cells");
        sub->add_option("input", o->input, "colour-table image")->required();
        sub->add_option("--band", o->band, "band of colour indices")->capture_default_str();
        // Kept as text, like the histogram's --rect, so that an empty string can mean that no
        // rectangle was given; parse_rect handles both.
        sub->add_option("--rect", o->rect, "left,top,right,bottom in cells");
        sub->add_flag("--json", o->json, "print JSON");
        add_kind_option(*sub, o->kind);
        sub->footer("Example:\n  rvprep census demo-output/quantized.png --json");
        sub->callback([o, &run] { run = [o](Host& h) { return run_census(h, *o); }; });
    }
}

}  // namespace cli
