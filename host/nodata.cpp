// Nodata cells around the library's statistics and kernels.
//
// Plan:
//  1. A rule names the bands read and their nodata values; a line's flags
//     are the AND of one typed comparison per band (dispatch on the cell
//     type once per line, never per cell).
//  2. Statistics are left exact: what a record statistic made of a nodata
//     cell is learnt by running it on one cell holding the nodata values,
//     and taken away as often as there were nodata cells.
//  3. Outputs are marked after the kernel: a value no real result holds is
//     chosen, and the nodata cells take it.
//  4. Quantization packs the other cells so that nodata never enters the
//     palette, and gives nodata an entry of its own.
#include "nodata.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

#include "context.h"
#include "file_options.h"
#include "images.h"
#include "quantize.h"

namespace rvprep::host {

namespace {

// Whether `v` is a value a cell of the type can hold exactly.
bool storable(long cell_type, double v) {
    // Only the two floating types can hold NaN, so a NaN nodata value rules out the integer bands
    // here.
    if (std::isnan(v)) return cell_type == 5 || cell_type == 6;
    // Infinities pass, and so do values that round, such as 0.1, which and_band compares as the
    // nearest float. A finite value beyond FLT_MAX is refused because its conversion to float is
    // undefined.
    if (cell_type == 5) return std::isinf(v) || std::fabs(v) <= FLT_MAX;
    if (cell_type == 6) return true;
    // A fraction such as 0.5 cannot equal an integer cell. An infinity passes this test, being its
    // own floor, and is refused by the range checks that follow.
    if (v != std::floor(v)) return false;
    switch (cell_type) {
        case 0:
        case 2:
            return v >= 0 && v <= 255;
        case 1:
            return v >= -32768 && v <= 32767;
        case 3:
            return v >= 0 && v <= 65535;
        case 4:
            return v >= -2147483648.0 && v <= 2147483647.0;
        default:
            return false;
    }
}

// Narrows the flags of one line by one band: a flag stays 1 only if it was 1 and the cell equals
// `want`. `step` is the distance in bytes between neighbouring cells, and memcpy reads each cell
// without needing it aligned. `want` must not be NaN, which equals nothing; and_nan serves that
// case.
template <class T>
void and_equal(const unsigned char* p, long step, long n, T want, unsigned char* flags) {
    for (long x = 0; x < n; ++x, p += step) {
        T v;
        std::memcpy(&v, p, sizeof v);
        flags[x] &= v == want;
    }
}

// The counterpart of and_equal for a NaN nodata value. NaN is the only value that differs from
// itself, so a cell matches whatever the bit pattern of its NaN.
template <class T>
void and_nan(const unsigned char* p, long step, long n, unsigned char* flags) {
    for (long x = 0; x < n; ++x, p += step) {
        T v;
        std::memcpy(&v, p, sizeof v);
        flags[x] &= v != v;
    }
}

void and_band(rvx* img, long band, double value, long line, long left, long n, unsigned char* flags) {
    const rvprep::store::RowLayout layout = rvprep::store::row_layout(img);
    const unsigned char* p = rvprep::store::row(img, band, line);
    // The casts below are defined only for values in the cell type's range, so a value such as
    // -9999 in a byte band has to stop here. No cell can hold it, so the line has no nodata; a row
    // that cannot be had is treated the same way.
    if (!p || !storable(layout.cell_type, value)) {
        std::fill(flags, flags + n, 0);
        return;
    }
    p += static_cast<size_t>(left) * static_cast<size_t>(layout.step);
    const long step = layout.step;
    switch (layout.cell_type) {
        case 0:
        case 2:
            return and_equal<uint8_t>(p, step, n, static_cast<uint8_t>(value), flags);
        case 1:
            return and_equal<int16_t>(p, step, n, static_cast<int16_t>(value), flags);
        case 3:
            return and_equal<uint16_t>(p, step, n, static_cast<uint16_t>(value), flags);
        case 4:
            return and_equal<int32_t>(p, step, n, static_cast<int32_t>(value), flags);
        case 5:
            if (std::isnan(value)) return and_nan<float>(p, step, n, flags);
            return and_equal<float>(p, step, n, static_cast<float>(value), flags);
        case 6:
            if (std::isnan(value)) return and_nan<double>(p, step, n, flags);
            return and_equal<double>(p, step, n, value, flags);
        default:
            std::fill(flags, flags + n, 0);
    }
}

// The lines a walk over the whole image visits (none when lines hold no cell).
long walk_lines(rvx* img) {
    const Shape s = shape(img);
    return rvprep::lines_to_walk(s.lines, s.cells);
}

// Sets the cells of the listed 8-bit output bands where the source is nodata
// to `value`; returns how many cells were nodata.
long long set_nodata_cells(rvx* src, const NodataRule& rule, rvx* out, const std::vector<long>& out_bands,
                           unsigned char value) {
    const Shape s = shape(src);
    std::vector<unsigned char> flags(static_cast<size_t>(s.cells));
    const rvprep::store::RowLayout layout = rvprep::store::row_layout(out);
    long long n = 0;
    for (long y = 0; y < walk_lines(src); ++y) {
        nodata_flags(src, rule, y, 0, s.cells, flags.data());
        for (long b : out_bands) {
            unsigned char* o = rvprep::store::row(out, b, y);
            for (long x = 0; x < s.cells; ++x)
                if (flags[static_cast<size_t>(x)]) o[static_cast<size_t>(x) * static_cast<size_t>(layout.step)] = value;
        }
        // Counted once per source cell, outside the loop over the output bands, so three output
        // bands do not triple the result.
        for (long x = 0; x < s.cells; ++x) n += flags[static_cast<size_t>(x)];
    }
    // The cells were written through row pointers, so the store is told of the change here.
    rvprep::store::mark_changed(out);
    return n;
}

// The byte value the source's nodata value would keep, or -1.
int source_byte(const NodataRule& rule) {
    // One byte is written to each output band, so the values of several bands must agree: 0,0,0
    // gives 0, while 0,0,255 gives -1. An empty rule, NaN and a value such as 300 give -1 too.
    const double v = rule.values.empty() ? -1 : rule.values[0];
    for (double w : rule.values)
        if (w != v) return -1;
    return storable(0, v) ? static_cast<int>(v) : -1;
}

// Candidates in the order they are tried: the source's own value, 0, 255,
// then 1, 2, ...
std::vector<int> candidates(const NodataRule& rule, bool with_255) {
    // With `with_255` a source value of 7 gives 7, 0, 255, 1, 2 and so on; without it 255 is tried
    // last. The source's value appears twice in the list, which does no harm because the callers
    // take the first candidate that is free.
    std::vector<int> order;
    if (source_byte(rule) >= 0) order.push_back(source_byte(rule));
    order.push_back(0);
    if (with_255) order.push_back(255);
    for (int v = 1; v < 255; ++v) order.push_back(v);
    if (!with_255) order.push_back(255);
    return order;
}

// Adds a reason only when the value changed. A source value of 0 kept as 0 gives the bare
// sentence; if the cells became 255 instead, `what` follows in brackets to say why 255 could be
// taken.
std::string value_note(int value, const NodataRule& rule, const char* what) {
    std::string note = format("nodata cells are %d in the output", value);
    if (source_byte(rule) != value)
        note += std::string(" (") + what + (source_byte(rule) < 0 ? "; the source's value does not fit a byte)" : ")");
    return note;
}

}  // namespace

// Says nothing for a mark without cells, so a caller can pass on whatever the mark functions
// return, including the blank mark of an empty rule.
void report_mark(Context& ctx, const std::string& operation, const NodataMark& mark) {
    if (mark.cells > 0)
        ctx.status(operation, format("note: %lld nodata cells of the source are nodata in the output; ", mark.cells) +
                                  mark.note);
}

// Three bands that share the value 0 give "value 0 in all 3 bands"; differing values are listed
// with commas in band order.
std::string describe_rule(const NodataRule& rule) {
    std::string values;
    bool same = true;
    // NaN does not equal itself, so without the second test bands that all have NaN would count as
    // differing.
    for (double v : rule.values) same = same && (v == rule.values[0] || (std::isnan(v) && std::isnan(rule.values[0])));
    // Seventeen significant digits tell any two doubles apart, which is why 0.1 appears as
    // 0.10000000000000001.
    if (same && !rule.values.empty()) values = format("%.17g", rule.values[0]);
    else
        for (double v : rule.values) values += (values.empty() ? "" : ",") + format("%.17g", v);
    return "value " + values + (rule.bands.size() > 1 ? format(" in all %zu bands", rule.bands.size()) : "");
}

// One band without a nodata value empties the whole rule: a cell is nodata only when every listed
// band says so, and such a band never can. Otherwise bands[k] and values[k] belong together, which
// nodata_flags relies on.
NodataRule nodata_rule(rvx* img, const std::vector<long>& bands) {
    NodataRule rule;
    for (long b : bands) {
        const std::optional<double> v = band_nodata(img, b);
        if (!v) return NodataRule{};
        rule.bands.push_back(b);
        rule.values.push_back(*v);
    }
    return rule;
}

// `right` is exclusive and flags[0] belongs to cell `left`, so the buffer needs right - left
// bytes. Flags start at 1 and a band can only clear them: with nodata 0 in two bands, a cell 0,5
// passes the first band and is cleared by the second. An empty rule has to start at 0, or every
// cell would be nodata.
void nodata_flags(rvx* img, const NodataRule& rule, long line, long left, long right, unsigned char* flags) {
    const long n = right - left;
    if (n <= 0) return;
    std::fill(flags, flags + n, static_cast<unsigned char>(rule.empty() ? 0 : 1));
    for (size_t k = 0; k < rule.bands.size(); ++k) and_band(img, rule.bands[k], rule.values[k], line, left, n, flags);
}

// Without a rectangle the whole image is counted. A rectangle is clipped first, its right and
// bottom being exclusive: left -5 and right 10 on lines of 8 cells become 0 to 8. `cells` is
// filled in even for an empty rule, so cells - nodata is the number of real cells.
NodataCount count_nodata(rvx* img, const NodataRule& rule, const CLRect* rect) {
    const Shape s = shape(img);
    long l = 0, t = 0, r = s.cells, b = s.lines;
    if (rect) {
        l = std::max(rect->left, 0L);
        t = std::max(rect->top, 0L);
        r = std::min(rect->right, s.cells);
        b = std::min(rect->bottom, s.lines);
    }
    NodataCount c;
    if (l >= r || t >= b) return c;
    // Widened before multiplying, so that 70000 x 70000 cells, 4.9 billion, do not overflow where
    // long has 32 bits.
    c.cells = static_cast<long long>(r - l) * (b - t);
    if (rule.empty()) return c;
    std::vector<unsigned char> flags(static_cast<size_t>(r - l));
    for (long y = t; y < b; ++y) {
        nodata_flags(img, rule, y, l, r, flags.data());
        // Flags are exactly 0 or 1, so their sum is the number of nodata cells.
        for (unsigned char f : flags) c.nodata += f;
    }
    return c;
}

// `nodata` must count the same cells the records were made from, or too much or too little is
// taken away. False means the one-cell trial failed, and the records are then untouched. True is
// also the answer when there is nothing to do: no nodata cells, an empty rule, or an n other than
// 1 or 3.
bool remove_nodata(tagCLR_HISTOGRAM* records, int n, rvx* like, const NodataRule& rule, CLR_SPACE space,
                   long long nodata) {
    if (nodata <= 0 || rule.empty() || (n != 1 && n != 3)) return true;
    const Shape s = shape(like);
    rvx* raw = nullptr;
    // The single cell gets the type, bands, kind and colour table of `like`, so that the statistic
    // treats it as it treated the cells of the real image.
    if (rvCreateNewRvxFileForReadWrite(nullptr, &raw, s.cell_type, 1, 1, s.bands, s.bands_info) != RVX_OK) return false;
    Image cell(raw, rvprep::store::Closer{true});
    rvCopyColorLutOfRvx(raw, like);
    for (size_t k = 0; k < rule.bands.size(); ++k) rvSetCell(raw, 0, rule.bands[k], 0, 0, rule.values[k]);
    // The same set-up as the records: ranges, widths, background, channels.
    tagCLR_HISTOGRAM probe[3] = {};
    double ranges[6], widths[3];
    int background[3] = {records[0].backColor[0], records[0].backColor[1], records[0].backColor[2]}, channels[3];
    for (int k = 0; k < n; ++k) {
        ranges[2 * k] = records[k].minValue;
        ranges[2 * k + 1] = records[k].maxValue;
        widths[k] = records[k].binWidth;
        channels[k] = records[k].channel;
    }
    // Frees the trial's counters on every return below. It is declared before the reset so that a
    // failed reset is covered too.
    struct Release {
        tagCLR_HISTOGRAM* r;
        int n;
        ~Release() { _rvFreeClrHisto(r, n); }
    } release{probe, n};
    if (!_rvResetClrHisto(probe, space, ranges, widths, background, channels, n)) return false;
    long band_list[3] = {0, 1, 2};
    const int done = n == 1 ? _rvStatGrayHistoInRect(raw, 0, rule.bands[0], probe, nullptr)
                            : _rvStatClrxHistoInRect(raw, space, probe, band_list, 0, nullptr);
    if (!done) return false;
    // Keeping the low 32 bits agrees with the wrapping counters. A bin that met 2^32 + 10 cells
    // shows 10; with 2^32 + 4 nodata cells in it, `times` is 4 and the bin ends at 6, the true
    // count.
    const uint32_t times = static_cast<uint32_t>(static_cast<unsigned long long>(nodata));
    for (int k = 0; k < n; ++k) {
        tagCLR_HISTOGRAM& rec = records[k];
        // A channel that lacks counters on either side, or whose number of bins differs, is left
        // as it is.
        if (!rec.counts || !probe[k].counts || probe[k].bins != rec.bins) continue;
        // The counters are 32-bit and wrap, so the subtraction does too.
        for (int b = 0; b < rec.bins; ++b) rec.counts[b] -= probe[k].counts[b] * times;
        rec.backCells = static_cast<int32_t>(static_cast<uint32_t>(rec.backCells) -
                                             static_cast<uint32_t>(probe[k].backCells) * times);
        // These cannot be corrected by subtraction, because nodata may have been the lowest, the
        // highest or the fullest bin. They are found again from the counts that remain. If none
        // remain, the range stays inverted, 32767 to -32768, and the peak stays 0.
        rec.lowBin = 32767;
        rec.highBin = -32768;
        rec.peakCount = 0;
        for (int b = 0; b < rec.bins; ++b) {
            if (!rec.counts[b]) continue;
            rec.lowBin = std::min(rec.lowBin, b);
            rec.highBin = std::max(rec.highBin, b);
            rec.peakCount = std::max(rec.peakCount, rec.counts[b]);
        }
    }
    return true;
}

// colorIndex and colorCells are parallel lists of colorCount entries, and an entry that falls to 0
// is closed up in both. Indices 0, 3, 7 with 10, 4, 6 cells and 4 nodata cells of value 3 become
// 0, 7 with 10, 6. Only the rule's first value is used.
void remove_nodata(tagRVXCLRSINFO& census, const NodataRule& rule, long long nodata) {
    if (nodata <= 0 || rule.empty() || !census.colorIndex) return;
    const double v = rule.values[0];
    // Negated so that NaN is turned away as well; the cast below needs a value inside the table's
    // range.
    if (!(v >= 0 && v < census.lutSize)) return;
    const int index = static_cast<int>(v);
    int k = 0;
    while (k < census.colorCount && census.colorIndex[k] != index) ++k;
    if (k == census.colorCount) return;
    census.colorCells[k] -= static_cast<uint32_t>(static_cast<unsigned long long>(nodata));
    if (!census.colorCells[k]) {
        for (int j = k + 1; j < census.colorCount; ++j) {
            census.colorIndex[j - 1] = census.colorIndex[j];
            census.colorCells[j - 1] = census.colorCells[j];
        }
        --census.colorCount;
    }
    // The lowered entry may have held the peak, so it is searched for again.
    census.peakCount = 0;
    for (int j = 0; j < census.colorCount; ++j) census.peakCount = std::max(census.peakCount, census.colorCells[j]);
}

// The first pass notes the gray values of the real cells, so it has to finish before
// set_nodata_cells writes into `out`. If the source's nodata is 0 and the real results run from 0
// to 200, 0 is taken and 255 is chosen. A source without nodata cells leaves `out` as it is, with
// no nodata value set.
NodataMark mark_gray(rvx* src, const NodataRule& rule, rvx* out) {
    NodataMark mark;
    if (rule.empty() || count_nodata(src, rule).nodata == 0) return mark;
    const Shape s = shape(src);
    std::vector<unsigned char> flags(static_cast<size_t>(s.cells));
    bool used[256] = {};
    for (long y = 0; y < walk_lines(src); ++y) {
        nodata_flags(src, rule, y, 0, s.cells, flags.data());
        const unsigned char* o = rvprep::store::row(out, 0, y);
        for (long x = 0; x < s.cells; ++x)
            if (!flags[static_cast<size_t>(x)]) used[o[x]] = true;
    }
    int value = -1;
    for (int v : candidates(rule, true))
        if (!used[v]) {
            value = v;
            break;
        }
    if (value < 0) {
        value = 0;
        mark.note = "every gray value 0 to 255 is a result, so nodata cells are 0 like some real cells";
    } else {
        mark.note = value_note(value, rule, "no other cell holds it");
    }
    mark.cells = set_nodata_cells(src, rule, out, {0}, static_cast<unsigned char>(value));
    rvSetBandNodataOfRvx(out, 0, 1, value);
    return mark;
}

// Looks first for a value that no real cell has in any band, then for a gray colour that no real
// cell has as a whole, and at last settles for 0. The same value goes into all three bands and
// becomes the nodata value of each.
NodataMark mark_rgb(rvx* src, const NodataRule& rule, rvx* out) {
    NodataMark mark;
    if (rule.empty() || count_nodata(src, rule).nodata == 0) return mark;
    const Shape s = shape(src);
    std::vector<unsigned char> flags(static_cast<size_t>(s.cells));
    bool used[3][256] = {};
    // 2^24 bits in 64-bit words take 2 MiB, whatever the size of the image.
    std::vector<uint64_t> colours((1u << 24) / 64);  // one bit per colour a real cell has
    const long step = rvprep::store::row_layout(out).step;
    for (long y = 0; y < walk_lines(src); ++y) {
        nodata_flags(src, rule, y, 0, s.cells, flags.data());
        const unsigned char* o[3] = {rvprep::store::row(out, 0, y), rvprep::store::row(out, 1, y),
                                     rvprep::store::row(out, 2, y)};
        for (long x = 0; x < s.cells; ++x) {
            if (flags[static_cast<size_t>(x)]) continue;
            const size_t at = static_cast<size_t>(x) * static_cast<size_t>(step);
            const uint32_t c = uint32_t(o[0][at]) << 16 | uint32_t(o[1][at]) << 8 | o[2][at];
            for (int k = 0; k < 3; ++k) used[k][o[k][at]] = true;
            // The upper bits of the colour choose the word and the low six the bit: colour 1,1,1
            // is 65793, which is bit 1 of word 1028.
            colours[c >> 6] |= uint64_t(1) << (c & 63);
        }
    }
    int value = -1;
    for (int v : candidates(rule, false))
        if (!used[0][v] && !used[1][v] && !used[2][v]) {
            value = v;
            mark.note = value_note(v, rule, "a value no other cell has in any band");
            break;
        }
    // Here the value may occur in single bands. A real cell 0,5,9 rules out 0 in the first search
    // but leaves the colour 0,0,0 free. Nodata cells can then be told from real ones only by all
    // three bands together.
    if (value < 0)
        for (int v : candidates(rule, false)) {
            // The multiplication repeats v in all three bytes, so 255 becomes 0xFFFFFF, in the
            // same layout as the colours noted above.
            const uint32_t c = uint32_t(v) * 0x010101u;
            if (!(colours[c >> 6] >> (c & 63) & 1)) {
                value = v;
                mark.note = value_note(v, rule, "no other cell has this colour in all three bands");
                break;
            }
        }
    if (value < 0) {
        value = 0;
        mark.note = "every gray colour is a result, so nodata cells are 0,0,0 like some real cells";
    }
    mark.cells = set_nodata_cells(src, rule, out, {0, 1, 2}, static_cast<unsigned char>(value));
    for (long b = 0; b < 3; ++b) rvSetBandNodataOfRvx(out, b, 1, value);
    return mark;
}

// Writes the source's own nodata value into band 0 instead of searching for a free one, so real
// cells of `out` are not examined. Only the rule's first value counts. If the output's type cannot
// hold it, as with 300 in a byte band, nothing is changed and the mark stays blank.
NodataMark mark_table(rvx* src, const NodataRule& rule, rvx* out) {
    NodataMark mark;
    if (rule.empty() || count_nodata(src, rule).nodata == 0) return mark;
    const double v = rule.values[0];
    const Shape o = shape(out);
    if (!storable(o.cell_type, v)) return mark;
    const Shape s = shape(src);
    std::vector<unsigned char> flags(static_cast<size_t>(s.cells));
    for (long y = 0; y < walk_lines(src); ++y) {
        nodata_flags(src, rule, y, 0, s.cells, flags.data());
        for (long x = 0; x < s.cells; ++x)
            if (flags[static_cast<size_t>(x)]) {
                rvSetCell(out, 0, 0, y, x, v);
                ++mark.cells;
            }
    }
    rvSetBandNodataOfRvx(out, 0, 1, v);
    mark.note = format("nodata cells keep entry %.17g", v);
    return mark;
}

// Sets no nodata value on the band, unlike the other mark functions. It also fills in the note
// when no cell was nodata; report_mark then stays silent because `cells` is 0.
NodataMark clear_nodata(rvx* src, const NodataRule& rule, rvx* out) {
    NodataMark mark;
    if (rule.empty()) return mark;
    mark.cells = set_nodata_cells(src, rule, out, {0}, 0);
    mark.note = "they are clear (0) in the mask, which has no nodata value: a binary band holds 0 and 255 only";
    return mark;
}

// `src` decides which cells are nodata and `colours` supplies the cells to quantize, so both must
// have the same lines and cells. `out` receives the colour table and the indices. On 0, when a
// working image cannot be made or the quantizer fails, neither `out` nor `mark` has been touched.
int quantize_without_nodata(rvx* src, const NodataRule& rule, rvx* colours, rvx* out, int bits, const long bands[3],
                            NodataMark& mark) {
    const Shape s = shape(colours);
    const long width = std::max(s.cells, 1L);
    const NodataCount count = count_nodata(src, rule);
    const long long valid = count.cells - count.nodata;
    // 1. Pack the other cells, line after line, W to a line.
    const long packed_lines = static_cast<long>((valid + width - 1) / width);
    rvx* raw = nullptr;
    if (rvCreateNewRvxFileForReadWrite(nullptr, &raw, s.cell_type, std::max(packed_lines, 1L), width, s.bands,
                                       s.bands_info) != RVX_OK)
        return 0;
    Image packed(raw, rvprep::store::Closer{true});
    rvCopyColorLutOfRvx(raw, colours);
    // The distinct bands to copy: negative numbers are passed over, and a band named twice is
    // copied once.
    std::vector<long> read;
    for (int k = 0; k < 3; ++k)
        if (bands[k] >= 0 && std::find(read.begin(), read.end(), bands[k]) == read.end()) read.push_back(bands[k]);
    const size_t bytes = static_cast<size_t>(s.cell_type == 2 ? 1 : rvCellTypeBytes(s.cell_type));
    const size_t from_step = static_cast<size_t>(rvprep::store::row_layout(colours).step);
    const size_t to_step = static_cast<size_t>(rvprep::store::row_layout(raw).step);
    std::vector<unsigned char> flags(static_cast<size_t>(s.cells));
    long long at = 0;
    for (long y = 0; y < walk_lines(colours); ++y) {
        nodata_flags(src, rule, y, 0, s.cells, flags.data());
        for (long x = 0; x < s.cells; ++x) {
            if (flags[static_cast<size_t>(x)]) continue;
            for (long b : read)
                std::memcpy(rvprep::store::row(raw, b, static_cast<long>(at / width)) +
                                static_cast<size_t>(at % width) * to_step,
                            rvprep::store::row(colours, b, y) + static_cast<size_t>(x) * from_step, bytes);
            ++at;
        }
    }
    // The last line's free places repeat its own cells from its start.
    const long last = static_cast<long>(valid % width);
    // Left alone, the free places would bring in colours that no real cell has. With 50 cells on a
    // line of 100, places 50 to 99 repeat 0 to 49. The repeats are not copied back, since step 3
    // stops at the last real cell.
    if (last > 0)
        for (long x = last; x < width; ++x)
            for (long b : read) {
                unsigned char* line = rvprep::store::row(raw, b, packed_lines - 1);
                std::memcpy(line + static_cast<size_t>(x) * to_step, line + static_cast<size_t>(x % last) * to_step,
                            bytes);
            }
    // 2. Quantize the packed cells.
    rvx* qraw = nullptr;
    if (rvCreateNewRvxFileForReadWrite(nullptr, &qraw, 0, std::max(packed_lines, 1L), width, 1, RVX_BANDS_LUT) !=
        RVX_OK)
        return 0;
    Image quantized(qraw, rvprep::store::Closer{true});
    // With nothing but nodata there is nothing to quantize, yet the steps below still give `out` a
    // table and a nodata entry.
    if (valid > 0 && !_rvClrQuantize(raw, qraw, bits, bands[0], bands[1], bands[2])) return 0;
    // Has to come before step 4, which measures distances in this table and writes the nodata
    // colour into it.
    rvCopyColorLutOfRvx(out, qraw);
    // 3. Indices back to their places; find the entries in use.
    bool used[256] = {};
    long long counts[256] = {};
    at = 0;
    for (long y = 0; y < walk_lines(colours); ++y) {
        nodata_flags(src, rule, y, 0, s.cells, flags.data());
        unsigned char* o = rvprep::store::row(out, 0, y);
        for (long x = 0; x < s.cells; ++x) {
            if (flags[static_cast<size_t>(x)]) continue;
            o[x] = rvprep::store::row(qraw, 0, static_cast<long>(at / width))[at % width];
            used[o[x]] = true;
            ++counts[o[x]];
            ++at;
        }
    }
    // 4. An entry for nodata.
    unsigned char *r, *g, *b;
    rvGetColorLut(out, &r, &g, &b);
    // Fewer than 8 bits leave room after the palette: 4 bits use entries 0 to 15, so nodata gets
    // 16. With 8 bits the loop below takes the first entry that no real cell uses.
    int entry = bits < 8 ? 1 << bits : -1;
    for (int e = 0; entry < 0 && e < 256; ++e)
        if (!used[e]) entry = e;
    if (entry < 0) {
        // Join the two nearest palette colours: the one with fewer cells goes
        // to the other.
        long best = LONG_MAX;
        int keep = 0, drop = 1;
        for (int i = 0; i < 256; ++i)
            for (int j = i + 1; j < 256; ++j) {
                // Squared distance over the three colour bytes, at most 3 x 255 x 255 = 195075.
                // The strict comparison below keeps the first of equally near pairs, and with
                // equal cell counts the lower entry is the one that stays.
                const long dr = r[i] - r[j], dg = g[i] - g[j], db = b[i] - b[j];
                const long d = dr * dr + dg * dg + db * db;
                if (d < best) {
                    best = d;
                    keep = counts[i] >= counts[j] ? i : j;
                    drop = keep == i ? j : i;
                }
            }
        // The cells of the dropped entry must move before nodata takes its number; afterwards this
        // loop would turn the nodata cells into `keep` as well.
        for (long y = 0; y < walk_lines(colours); ++y) {
            unsigned char* o = rvprep::store::row(out, 0, y);
            for (long x = 0; x < s.cells; ++x)
                if (o[x] == drop) o[x] = static_cast<unsigned char>(keep);
        }
        entry = drop;
        mark.note = format("the 256 palette entries were all in use: entry %d (%lld cells) joined its nearest colour, "
                           "entry %d, and is nodata now",
                           drop, counts[drop], keep);
    } else {
        mark.note = format("nodata cells are entry %d of the table, outside the palette built from the other cells",
                           entry);
    }
    // Makes the nodata entry black. When two colours were joined this overwrites the dropped one,
    // so it has to wait until the distances have been measured.
    r[entry] = g[entry] = b[entry] = 0;
    mark.cells = set_nodata_cells(src, rule, out, {0}, static_cast<unsigned char>(entry));
    rvSetBandNodataOfRvx(out, 0, 1, entry);
    return 1;
}

}  // namespace rvprep::host
