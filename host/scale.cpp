// --scale, and the refusal of bands whose values are no 8-bit colours.
//
// Plan:
//  1. For each band read, its range over the cells that are not its nodata
//     (8-bit bands need no look).
//  2. Without --scale: refuse a band outside 0 to 255, or of floats within
//     0 to 1, naming its range.
//  3. With --scale: the range given, or the 2 % and 98 % points of a
//     65,536-bin count of all the bands read (exact for integer bands of
//     at most 65,536 values); then an 8-bit copy, linear and clipped, with
//     the source's georeference and control points.
#include "scale.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "context.h"
#include "file_options.h"
#include "nodata.h"

namespace rvprep::host {

namespace {

// Decides which image an operation that reads colours as bytes gets: the source itself, a refusal,
// or an 8-bit copy. colour_source() drives it. Without --scale it measures each band with
// band_range(); with it, one lo and hi, given or found by cumulative_cut(), serve all the bands
// read. ColourSource::as_read() then maps each value, and returns it unchanged while `scaled` is
// empty, so lo, hi and `scaled` must be set before the copy is filled. The option check and the
// run share parse_scale(), so both accept the same texts.
struct Range {
    // Starts inverted, so the first value replaces both ends and merging the range of an empty
    // band changes nothing.
    double lo = std::numeric_limits<double>::infinity(), hi = -std::numeric_limits<double>::infinity();
    long long cells = 0;
    bool empty() const { return cells == 0; }
};

Range band_range(rvx* img, long band) {
    Range r;
    for_each_value(img, band, nodata_rule(img, {band}), [&](double v) {
        r.lo = std::min(r.lo, v);
        r.hi = std::max(r.hi, v);
        ++r.cells;
    });
    return r;
}

std::string number(double v) { return format("%.6g", v); }

// The 2 % and 98 % points of the values of the bands together.
bool cumulative_cut(rvx* img, const std::vector<long>& bands, double& lo, double& hi) {
    Range all;
    for (long b : bands) {
        const Range r = band_range(img, b);
        all.lo = std::min(all.lo, r.lo);
        all.hi = std::max(all.hi, r.hi);
        all.cells += r.cells;
    }
    if (all.empty()) return false;
    const long type = shape(img).cell_type;
    const bool integers = type != 5 && type != 6;
    constexpr long kBins = 65536;
    // Integers from 0 to 1000 get bins of width 1; a wider span, or floats, is divided into 65,536
    // equal bins. Floats that are all equal give width 0.
    const double width = integers && all.hi - all.lo < kBins ? 1.0 : (all.hi - all.lo) / kBins;
    std::vector<long long> count(static_cast<size_t>(kBins), 0);
    auto bin = [&](double v) {
        // Width 0 must not divide, so everything falls into bin 0. The largest value can land one
        // past the end (floats 0 to 1: 1 gives 65536) and is held in the last bin.
        const double k = width > 0 ? std::floor((v - all.lo) / width) : 0;
        return static_cast<size_t>(std::min<double>(std::max(k, 0.0), kBins - 1));
    };
    for (long b : bands) for_each_value(img, b, nodata_rule(img, {b}), [&](double v) { ++count[bin(v)]; });
    // With the values 0 to 99 once each, the ranks are 2 and 98: the count first exceeds 2 at
    // value 2 and reaches 98 at value 97, so lo is 2 and hi is 97.
    const double low_rank = 0.02 * static_cast<double>(all.cells), high_rank = 0.98 * static_cast<double>(all.cells);
    long long below = 0;
    size_t k_lo = 0, k_hi = 0;
    bool found_lo = false;
    for (size_t k = 0; k < count.size(); ++k) {
        below += count[k];
        if (!found_lo && static_cast<double>(below) > low_rank) {
            k_lo = k;
            found_lo = true;
        }
        if (static_cast<double>(below) >= high_rank) {
            k_hi = k;
            break;
        }
    }
    lo = all.lo + static_cast<double>(k_lo) * width;
    // Integer bins hold one value; a float bin's top is its upper edge.
    hi = integers ? all.lo + static_cast<double>(k_hi) * width : all.lo + static_cast<double>(k_hi + 1) * width;
    // When both points meet, hi is moved up, because as_read() divides by hi - lo: integers that
    // are all 7 give 7 to 8.
    if (!(hi > lo)) hi = lo + (integers ? 1 : std::max(std::fabs(lo) * 1e-6, 1e-12));
    return true;
}

// "MIN,MAX" or "auto": false when it is neither.
bool parse_scale(const std::string& text, bool& automatic, double& lo, double& hi) {
    automatic = text == "auto";
    if (automatic) return true;
    std::istringstream in(text);
    char comma = 0;
    // Reading hi must run to the end of the text: "0, 1000" passes, since blanks before an item
    // are skipped, but "0,1000,2" leaves text over and is refused.
    if (!(in >> lo >> comma >> hi) || comma != ',' || !in.eof()) {
        in.clear();
        return false;
    }
    // Strictly below, so that hi - lo is never zero for as_read(): "5,5" is refused like "9,3".
    return std::isfinite(lo) && std::isfinite(hi) && lo < hi;
}

}  // namespace

bool parse_scale_option(const Call& call, CallSettings&, std::string& error) {
    return check_scale_text(call.text("scale"), error);
}

bool check_scale_text(const std::string& text, std::string& error) {
    bool automatic = false;
    double lo = 0, hi = 0;
    if (parse_scale(text, automatic, lo, hi)) return true;
    error = "--scale takes MIN,MAX with MIN below MAX, or auto; not " + text;
    return false;
}

// On true, out.img is the image to read: src, which the caller must keep alive, or the copy held
// by out.scaled. On false, the reason has gone to the status line.
bool colour_source(Context& ctx, const Operation& op, const Call& call, rvx* src, const std::vector<long>& read,
                   ColourSource& out) {
    // Each band once (--bands 0,0,0 reads one band three times).
    std::vector<long> bands;
    // A repeated band would otherwise weigh more in the automatic cut and be listed twice in its
    // message.
    for (long b : read)
        if (std::find(bands.begin(), bands.end(), b) == bands.end()) bands.push_back(b);
    // Every return before the copy is made leaves this state: src as the image, and values read as
    // they are.
    out.img = src;
    out.scaled.reset();
    const Shape s = shape(src);
    if (s.bands_info == RVX_BANDS_LUT || bands.empty()) return true;
    const std::string input = call.text("input");
    if (!call.has("scale")) {
        if (s.cell_type == 0 || s.cell_type == 2) return true;
        const bool floats = s.cell_type == 5 || s.cell_type == 6;
        for (long b : bands) {
            const Range r = band_range(src, b);
            if (r.empty()) continue;
            const std::string what =
                input + ": band " + std::to_string(b) + " (" + cell_type_name(s.cell_type) + ") holds ";
            if (r.lo < 0 || r.hi > 255) {
                ctx.status(op.name, what + "values from " + number(r.lo) + " to " + number(r.hi) +
                                        ", outside the 0 to 255 of 8-bit colours that " + op.name +
                                        " reads: give --scale MIN,MAX (mapped linearly to 0-255, clipped) or --scale "
                                        "auto (its 2-98 % range)");
                return false;
            }
            // Floats that are all 0 pass, since 0 reads as 0 on either scale. Negative values were
            // already refused above.
            if (floats && r.hi <= 1 && r.hi > 0) {
                ctx.status(op.name, what + "floats from " + number(r.lo) + " to " + number(r.hi) +
                                        ", within 0 to 1, which " + op.name +
                                        " would read as the 8-bit colours 0 and 1: give --scale 0,1 or --scale auto");
                return false;
            }
        }
        return true;
    }
    bool automatic = false;
    double lo = 0, hi = 0;
    if (!parse_scale(call.text("scale"), automatic, lo, hi)) {
        ctx.status(op.name, "--scale takes MIN,MAX with MIN below MAX, or auto; not " + call.text("scale"));
        return false;
    }
    std::string list;
    for (long b : bands) list += (list.empty() ? "" : ",") + std::to_string(b);
    if (automatic) {
        if (!cumulative_cut(src, bands, lo, hi)) {
            ctx.status(op.name, "--scale auto: the bands read hold no value that is not nodata");
            return false;
        }
        ctx.status(op.name, "--scale auto: 2 % to 98 % of the values of band" + std::string(bands.size() > 1 ? "s " : " ") +
                                list + " lie from " + number(lo) + " to " + number(hi) + "; scaled " + number(lo) +
                                "," + number(hi) + " onto 0-255");
    }
    rvx* raw = nullptr;
    if (rvCreateNewRvxFileForReadWrite(nullptr, &raw, 0, s.lines, s.cells, s.reachable, s.bands_info) != RVX_OK) {
        ctx.status(op.name, std::string("cannot make the scaled image in memory: ") + rvGetLastErrorText());
        return false;
    }
    auto scaled = std::make_shared<Image>(raw, rvprep::store::Closer{true});
    // Set before the loop below, which maps through out.as_read().
    out.lo = lo;
    out.hi = hi;
    out.scaled = scaled;
    const long lines = rvprep::lines_to_walk(s.lines, s.cells);
    for (long b : bands) {
        // The copy has as many bands as src has reachable, under the same numbers, so callers
        // index both alike; only the bands read are filled.
        if (b < 0 || b >= s.reachable) continue;
        for (long y = 0; y < lines; ++y) {
            unsigned char* o = rvprep::store::row(raw, b, y);
            for (long x = 0; x < s.cells; ++x) o[x] = static_cast<unsigned char>(out.as_read(rvGetCell(src, 0, b, y, x)));
        }
    }
    rvprep::store::mark_changed(raw);
    _rvCopyControlPoints(src, raw);
    rvprep::copy_georeference(src, raw);
    out.img = raw;
    return true;
}

double ColourSource::as_read(double v) const {
    if (!scaled) return v;
    // Rounds to the nearest step: with lo 0 and hi 510, 101 gives 50.5 and becomes 51, while -20
    // clips to 0 and 600 to 255.
    const double m = std::floor((v - lo) * (255.0 / (hi - lo)) + 0.5);
    // Written as !(m > 0) so that NaN also gives 0; converting NaN to unsigned char would be
    // undefined.
    return !(m > 0) ? 0 : m >= 255 ? 255 : m;
}

}  // namespace rvprep::host
