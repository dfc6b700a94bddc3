// Histograms for the hosts and the demo: records set up for a colour space
// (or one band), counted by the library's statistics, and drawn by the
// library's histogram drawing into an SVG file.
#include "histo.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "context.h"
#include "dc_svg.h"
#include "images.h"
#include "spaces.h"

namespace rvprep::host {

namespace {

// Channel ranges of byte input, as the conversions produce them; the ends
// are widened to round numbers where the exact end is irrational.
struct Range {
    double lo, hi;
};
// Gives the inclusive ends for channel `ch` (0 to 2) of a space. They fix the bins before any cell
// is read, so a colour histogram needs no first pass to find its range.
Range channel_range(CLR_SPACE space, int ch) {
    switch (space) {
        case CLR_I1I2I3:
            return ch == 0 ? Range{0, 255} : Range{-127.5, 127.5};
        case CLR_HSI:
        case CLR_HSV:
            return ch == 0 ? Range{0, 360} : ch == 1 ? Range{0, 1} : Range{0, 255};
        case CLR_HLS:
            return ch == 0 ? Range{0, 360} : ch == 1 ? Range{0, 255} : Range{0, 1};
        case CLR_NRGB:
            return Range{0, 1};
        case CLR_XYZ:
            // These are the white values for bytes: 0.95 * 255 = 242.25 for the first channel and
            // 1.089 * 255 = 277.695 for the third.
            return ch == 0 ? Range{0, 242.25} : ch == 1 ? Range{0, 255} : Range{0, 277.695};
        case CLR_XYY:
            return ch == 2 ? Range{0, 255} : Range{0, 1};
        case CLR_UCS:
            return ch == 0 ? Range{0, 255} : Range{0, 1};
        case CLR_LUV:
            return ch == 0 ? Range{-16, 100} : ch == 1 ? Range{-88, 179} : Range{-135, 105};
        default:
            return Range{0, 255};
    }
}

// The width that splits lo..hi into 256 bins (the top value in the last):
// (hi - lo) / 255, moved down by the last bits that rounding may have added,
// so that the record's own bin count, the truncation of
// (hi - lo) / width + 1, comes out as 256.
double width_for_256_bins(double lo, double hi) {
    // For 0 to 1 the width is 1/255. If rounding makes the quotient 254.999..., adding 1 and
    // truncating gives 255 bins; the loop then makes the width a hair smaller until the result is
    // 256.
    double w = (hi - lo) / 255.0;
    // Written as a negated test so that a NaN width is caught as well as an empty range. Both get
    // width 1, and the loop below never divides by zero.
    if (!(w > 0)) return 1.0;
    while (static_cast<long>((hi - lo) / w + 1.0) < 256) w = std::nextafter(w, 0.0);
    return w;
}

// Takes the nodata cells of the rectangle back out of the records; in a
// scaled copy they hold the scaled nodata values.
int take_out_nodata(rvx* img, const HistoRequest& r, Histograms& out, CLRect* rect, std::string& error) {
    // Without a nodata rule nothing has to come out, which saves a second pass over the cells.
    if (out.nodata.empty()) return 1;
    // The count is taken on the source when there is one, because the rule in `out.nodata` was
    // built from the source's values and not from the scaled ones.
    return remove_counted_nodata(img, r, out, count_nodata(r.source ? r.source : img, out.nodata, rect).nodata, error);
}

}  // namespace

int remove_counted_nodata(rvx* like, const HistoRequest& r, Histograms& out, long long nodata, std::string& error) {
    if (out.nodata.empty()) return 1;
    out.nodata_cells = nodata;
    NodataRule as_read = out.nodata;
    // The records were filled from the scaled copy, so the nodata cells sit in the bins of their
    // scaled values. The rule must carry those values to take the cells out of the right bins.
    if (r.source) as_read.values = r.read_nodata;
    // Three records stand for a colour space, found again by the name that prepare_histograms
    // stored in `out.space`; a single record is handled as gray.
    const SpaceName* s = out.count == 3 ? find_space(out.space) : nullptr;
    if (!remove_nodata(out.records, out.count, like, as_read, s ? s->space : CLR_GRAY, out.nodata_cells)) {
        error = "not enough memory to take the nodata cells out";
        return 0;
    }
    return 1;
}

// Only widens the range, so the caller sets the start: lo at plus infinity and hi at minus
// infinity, or the result of an earlier strip. A NaN cell fails both comparisons and changes
// nothing.
void band_range(rvx* img, long band, const NodataRule& rule, double& lo, double& hi) {
    for_each_value(img, band, rule, [&](double v) {
        if (v < lo) lo = v;
        if (v > hi) hi = v;
    });
}

int prepare_histograms(rvx* img, const Shape& sh, const HistoRequest& r,
                       const std::function<void(const NodataRule&, double&, double&)>& range_of, Histograms& out,
                       std::string& error) {
    out.cell_type = sh.cell_type;
    out.default_background = r.background.empty();
    std::vector<int> back = r.background;
    if (r.space == "band") {
        // The limit is the number of reachable bands, which is 3 for cell type 2 whatever band
        // count the image reports.
        if (r.band < 0 || r.band >= sh.reachable) {
            error = "band " + std::to_string(r.band) + " does not exist";
            return 0;
        }
        out.nodata = nodata_rule(img, {r.band});
        // The band's own value range (nodata left out), so that any cell
        // type gets sensible bins; bytes always take 0 to 255.
        const bool bytes = sh.cell_type == 0 || sh.cell_type == 2;
        // The range starts inverted so that the first value seen sets both ends.
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        if (!bytes) range_of(out.nodata, lo, hi);
        // If every cell is nodata the range is still inverted; it becomes 0 to 0, so that no
        // infinity reaches the bin count.
        if (!(lo <= hi)) lo = hi = 0;
        double range[2] = {bytes ? 0.0 : std::floor(lo), bytes ? 255.0 : std::floor(hi)};
        const bool integers = sh.cell_type != 5 && sh.cell_type != 6;
        // A requested width wins. Otherwise integer cells spanning at most 4096 get one bin per
        // value, and wider spans and floats get 256 bins. For example, 0 to 4096 takes width 1,
        // but 0 to 10000 takes about 39.2.
        double width = r.bin_width > 0                           ? r.bin_width
                       : integers && range[1] - range[0] <= 4096 ? 1.0
                                                                 : width_for_256_bins(range[0], range[1]);
        if (width <= 0) width = 1;
        // A null background leaves the choice to the library's default, which is what
        // `default_background` records for background_note.
        if (!_rvResetClrHisto(out.records, CLR_GRAY, range, &width, back.empty() ? nullptr : back.data(), nullptr, 1)) {
            error = "not enough memory for the bins";
            return 0;
        }
        out.count = 1;
        out.space = "band " + std::to_string(r.band);
        out.names = {"band " + std::to_string(r.band)};
        return 1;
    }
    const SpaceName* s = find_space(r.space);
    if (!s || s->space == CLR_GRAY) {
        error = "histograms take a colour space with three channels (rgb, hsv, ...) or \"band\"";
        return 0;
    }
    if (sh.bands_info != RVX_BANDS_RGB && sh.bands_info != RVX_BANDS_MULTI && sh.bands_info != RVX_BANDS_LUT) {
        error =
            std::string("the image has no colour to read (kind ") + kind_name(sh.bands_info) + "); use --space band";
        return 0;
    }
    // A table image passes with its single band, since its three colours come from the table.
    if (sh.bands_info != RVX_BANDS_LUT && sh.reachable < 3) {
        error = "a colour histogram needs three bands; use --space band";
        return 0;
    }
    double ranges[6], widths[3];
    for (int k = 0; k < 3; ++k) {
        const Range cr = channel_range(s->space, k);
        ranges[2 * k] = cr.lo;
        ranges[2 * k + 1] = cr.hi;
        // A requested width applies to all three channels alike, whatever their ranges: 1 suits a
        // hue of 0 to 360 but leaves a saturation of 0 to 1 with two bins.
        widths[k] = r.bin_width > 0 ? r.bin_width : s->space == CLR_RGB ? 1.0 : width_for_256_bins(cr.lo, cr.hi);
    }
    // The library reads three values here. A shorter list is filled up with 255, so 10 alone
    // becomes 10,255,255, and extra values are dropped.
    if (!back.empty()) back.resize(3, 255);
    out.space = s->name;
    if (!_rvResetClrHisto(out.records, s->space, ranges, widths, back.empty() ? nullptr : back.data(), nullptr, 3)) {
        // The count is set even on failure, so that the destructor of Histograms frees whatever
        // bins were allocated before memory ran out.
        out.count = 3;
        error = "not enough memory for the bins";
        return 0;
    }
    out.count = 3;
    out.names = {s->channels[0], s->channels[1], s->channels[2]};
    // In a table image, nodata is a property of the stored index in band 0 and not of the three
    // colours looked up from it.
    out.nodata = nodata_rule(r.source ? r.source : img,
                             sh.bands_info == RVX_BANDS_LUT ? std::vector<long>{0} : std::vector<long>{0, 1, 2});
    return 1;
}

// The records must have been set up by prepare_histograms for the same request: the colour branch
// looks up `out.space` and uses the result without a null test.
int count_histograms(rvx* img, const HistoRequest& r, Histograms& out, CLRect* rect) {
    if (r.space == "band") return _rvStatGrayHistoInRect(img, 0, r.band, out.records, rect);
    long bands[3] = {0, 1, 2};
    return _rvStatClrxHistoInRect(img, find_space(out.space)->space, out.records, bands, 0, rect);
}

// The order is fixed: the value range decides the bins, the bins must exist before counting, and
// nodata cells can come out only after the statistic has counted them with the rest.
int compute_histograms(rvx* img, const HistoRequest& r, Histograms& out, std::string& error) {
    const auto range_of = [img, &r](const NodataRule& rule, double& lo, double& hi) {
        band_range(img, r.band, rule, lo, hi);
    };
    if (!prepare_histograms(img, shape(img), r, range_of, out, error)) return 0;
    // The library takes a pointer that is not const, hence the cast; null means the whole image.
    CLRect* rect = r.has_rect ? const_cast<CLRect*>(&r.rect) : nullptr;
    if (!count_histograms(img, r, out, rect)) return 0;
    return take_out_nodata(img, r, out, rect, error);
}

std::string background_note(const Histograms& h) {
    // Nothing is said when the caller chose the background, since leaving those cells out was then
    // asked for. The first record speaks for all channels.
    if (!h.default_background || h.count == 0 || h.records[0].backCells <= 0) return "";
    const tagCLR_HISTOGRAM& rec = h.records[0];
    if (h.count == 3)
        return format("%d cells of white (255,255,255, the default background) were not counted; --background R,G,B "
                      "names another colour",
                      rec.backCells);
    if (h.cell_type == 0 || h.cell_type == 2)
        return format("%d cells of value 255 (white, the default background) were not counted; --background V names "
                      "another value",
                      rec.backCells);
    // A float cell is compared after its fraction is dropped, so 255.7 is skipped just like 255;
    // the note mentions this for float bands only.
    const bool floats = h.cell_type == 5 || h.cell_type == 6;
    return format("%d cells whose value is 255%s were not counted: 255 is the default background of a band "
                  "histogram, white on an 8-bit scan, but this %s band's values are not gray levels, so they are real "
                  "data; --background V with a value the band does not hold counts them",
                  rec.backCells, floats ? " (255 to below 256)" : "", cell_type_name(h.cell_type));
}

// The sum is 64 bits wide because the bins of a large image can together exceed what one 32-bit
// counter holds.
long long counted(const tagCLR_HISTOGRAM& rec) {
    long long n = 0;
    if (!rec.counts) return 0;
    for (int b = 0; b < rec.bins; ++b) n += rec.counts[b];
    return n;
}

nlohmann::json histograms_json(const Histograms& h) {
    nlohmann::json channels = nlohmann::json::array();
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
                         {"counted", counted(rec)},
                         {"background_cells", rec.backCells},
                         {"nodata_cells", h.nodata_cells}};
        // A record without bins gives an empty array, so the key is present for every channel.
        c["counts"] = rec.counts ? std::vector<uint32_t>(rec.counts, rec.counts + rec.bins) : std::vector<uint32_t>();
        channels.push_back(c);
    }
    return channels;
}

namespace {

// The recorded drawing of every channel and the size of its canvas.
DrawingContext draw_histograms(const Histograms& h, const std::string& title, int& width, int& height) {
    constexpr int kWidth = 512, kPanel = 150, kGap = 34, kMargin = 10;
    DrawingContext dc;
    TextOutA(&dc, kMargin, 4, title.c_str(), static_cast<int>(title.size()));
    for (int k = 0; k < h.count; ++k) {
        const tagCLR_HISTOGRAM& rec = h.records[k];
        // Panels are stacked 184 apart, so three channels start at 24, 208 and 392, and the canvas
        // ends at 24 + 3 * 184 = 576.
        const int top = 24 + k * (kPanel + kGap);
        char label[160];
        // A long channel name is cut to fit the buffer, which is why the length passed on is
        // measured from the finished text.
        std::snprintf(label, sizeof label, "%s  %.4g to %.4g, %d bins, peak %u",
                      h.names[static_cast<size_t>(k)].c_str(), rec.minValue, rec.maxValue, rec.bins, rec.peakCount);
        TextOutA(&dc, kMargin, top, label, static_cast<int>(std::strlen(label)));
        CRect area(kMargin, top + 20, kMargin + kWidth, top + 20 + kPanel);
        // Full flag set: the whole channel range across the panel.
        _rvDrawHistogramInRng(&area, const_cast<tagCLR_HISTOGRAM*>(&rec), &dc, 1, nullptr);
        // The baseline is drawn by hand along the panel's lower edge, so that a channel without
        // counts still shows where its panel is.
        MoveToEx(&dc, area.left, area.bottom, nullptr);
        LineTo(&dc, area.right, area.bottom);
    }
    width = kWidth + 2 * kMargin;
    height = 24 + h.count * (kPanel + kGap);
    return dc;
}

rvprep::SvgStyle histogram_style() {
    rvprep::SvgStyle style;
    style.stroke = "#1f4e79";
    style.font_px = 12;
    return style;
}

}  // namespace

// Uses the same drawing and style as write_histogram_svg; a change to either helper changes the
// page and the file together.
std::string histogram_svg(const Histograms& h, const std::string& title) {
    int w = 0, ht = 0;
    const DrawingContext dc = draw_histograms(h, title, w, ht);
    return rvprep::to_svg(dc, w, ht, histogram_style());
}

bool write_histogram_svg(const Histograms& h, const std::string& title, const std::string& path) {
    int w = 0, ht = 0;
    const DrawingContext dc = draw_histograms(h, title, w, ht);
    return rvprep::write_svg(dc, path.c_str(), w, ht, histogram_style());
}

}  // namespace rvprep::host
