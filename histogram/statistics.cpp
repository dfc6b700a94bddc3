// Histogram statistics over a rectangle: three colour-space channels, the
// values of one band, and the 256 counters of an 8-bit band.
//  1. Take the working rectangle (the caller's, ordered, or the whole image)
//     and open the progress display with the statistic's title and range.
//  2. Walk the rectangle line by line (the array form: column by column),
//     skip background cells, and count every other value into its bin.
//  3. Step the display after each line (column) and stop with 0 when asked;
//     the record forms then release their bins.
//  4. Close the display and finish the records (area, background, peak).
// Reading cells: 8-bit bands inside the image are read through row pointers,
// colours through a small cache of converted colours, and each line is
// counted in full before the display is stepped, so counters, lowBin and
// highBin after every line are those of the plain cell-by-cell walk.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "hooks.h"
#include "histogram/record.h"
#include "histogram/rows.h"
#include "raster/job.h"

int _rvIsBackGround(unsigned char r, unsigned char g, unsigned char b, int* background) {
    unsigned char br = 255, bg = 255, bb = 255;
    if (background) {
        br = static_cast<unsigned char>(background[0] & 0xFF);
        bg = static_cast<unsigned char>(background[1] & 0xFF);
        bb = static_cast<unsigned char>(background[2] & 0xFF);
    }
    return (r == br && g == bg && b == bb) ? 1 : 0;
}

namespace rvprep {
namespace {

// Converted colours, keyed by the 24-bit colour: the three bins (or -1)
// that the colour's channels fall in. Conversion is a pure function of the
// colour and the records do not change during a statistic, so a hit gives
// exactly what converting again would.
class ColourBinCache {
public:
    ColourBinCache(CLR_SPACE space, tagCLR_HISTOGRAM* records) : space_(space), records_(records), slots_(kSlots) {}

    const int32_t* bins(const unsigned char* rgb) {
        const uint32_t key = (uint32_t{rgb[0]} << 16) | (uint32_t{rgb[1]} << 8) | rgb[2];
        Slot& s = slots_[(key * 0x9E3779B1u) >> (32 - kBits)];
        if (s.key != key + 1) {
            double v[3];
            unsigned char c[3] = {rgb[0], rgb[1], rgb[2]};
            _rvRGB2ClrX(space_, c, v);
            for (int k = 0; k < 3; ++k) s.bin[k] = records_[k].counts ? bin_of(records_[k], v[k]) : -1;
            s.key = key + 1;
        }
        return s.bin;
    }

private:
    static constexpr int kBits = 13;
    static constexpr size_t kSlots = size_t{1} << kBits;
    struct Slot {
        uint32_t key = 0;  // colour + 1; 0 marks an empty slot
        int32_t bin[3] = {-1, -1, -1};
    };
    CLR_SPACE space_;
    tagCLR_HISTOGRAM* records_;
    std::vector<Slot> slots_;
};

bool is_three_channel_space(CLR_SPACE space) { return space >= CLR_RGB && space <= CLR_HLS; }

}  // namespace
}  // namespace rvprep

int _rvStatClrxHistoInRect(rvx* img, CLR_SPACE space, tagCLR_HISTOGRAM* records, long* bandList, int /*unused*/,
                           CLRect* rect) {
    using namespace rvprep;
    // CLR_GRAY writes one channel and other values none: the three records
    // would be fed values never computed.
    if (!is_three_channel_space(space)) return 0;
    const CLRect r = working_rect(img, rect);
    int32_t backCells = 0;
    const int32_t area = static_cast<int32_t>(static_cast<long long>(r.Height() - 1) * (r.Width() - 1));
    long bandsInfo = 0;
    rvGetBandsInfo(img, &bandsInfo);
    // Codes other than 1, 2 and 4 carry no colour for the cell reader.
    if (bandsInfo != RVX_BANDS_MULTI && bandsInfo != RVX_BANDS_RGB && bandsInfo != RVX_BANDS_LUT) return 0;
    _rvStartProgress("直方图统计...", 0, static_cast<int>(r.Height()));
    const long width = r.Width();
    if (r.Height() > 0 && width > 0 && !records[0].counts) return 0;

    const unsigned char back[3] = {static_cast<unsigned char>(records[0].backColor[0] & 0xFF),
                                   static_cast<unsigned char>(records[0].backColor[1] & 0xFF),
                                   static_cast<unsigned char>(records[0].backColor[2] & 0xFF)};
    ColourBinCache cache(space, records);
    RgbRowReader reader(img, bandList, bandsInfo, r.left, width);
    const int ok = for_each_line(r.top, r.bottom, [&](long line) {
        const unsigned char* rgb = reader.read(line);
        for (long i = 0; i < width; ++i, rgb += 3) {
            if (rgb[0] == back[0] && rgb[1] == back[1] && rgb[2] == back[2]) {
                ++backCells;
                continue;
            }
            const int32_t* bins = cache.bins(rgb);
            for (int k = 0; k < 3; ++k) add_bin(records[k], bins[k]);
        }
    });
    if (!ok) {
        _rvFreeClrHisto(records, 3);
        return 0;
    }
    EndProgress();
    _rvFinishClrHisto(records, 3, area, backCells);
    return 1;
}

int _rvStatGrayHistoInRect(rvx* img, long lead, long band, tagCLR_HISTOGRAM* record, CLRect* rect) {
    using namespace rvprep;
    // Without bins there is nothing to count into.
    if (!record->counts) return 0;
    const CLRect r = working_rect(img, rect);
    int32_t backCells = 0;
    const int32_t area = static_cast<int32_t>(static_cast<long long>(r.Height()) * r.Width());
    _rvStartProgress("统计灰度直方图", 0, static_cast<int>(r.Height()));
    const double back = static_cast<double>(record->backColor[0]);
    tagCLR_HISTOGRAM& h = *record;

    int ok;
    if (lead == 0 && byte_rows_inside(img, band, r)) {
        // Each byte value is background or lands in one bin: decide that
        // once per value, count the line's bytes, then add the line's counts.
        constexpr int32_t kBack = -2;
        std::array<int32_t, 256> bin_of_byte;
        for (int v = 0; v < 256; ++v) bin_of_byte[v] = (v == back) ? kBack : bin_of(h, v);
        ByteCounter line_counts;
        ok = for_each_line(r.top, r.bottom, [&](long line) {
            line_counts.clear();
            line_counts.add_row(store::row(img, band, line) + r.left * img->stride, r.Width(), img->stride);
            line_counts.for_each([&](int v, uint32_t n) {
                if (bin_of_byte[v] == kBack) backCells += static_cast<int32_t>(n);
                else add_bin(h, bin_of_byte[v], n);
            });
        });
    } else {
        ok = for_each_line(r.top, r.bottom, [&](long line) {
            for (long col = r.left; col < r.right; ++col) {
                const double v = rvGetCell(img, lead, band, line, col);
                if (std::trunc(v) == back) ++backCells;
                else add_bin(h, bin_of(h, v));
            }
        });
    }
    if (!ok) {
        _rvFreeClrHisto(record, 1);
        return 0;
    }
    EndProgress();
    _rvFinishClrHisto(record, 1, area, backCells);
    return 1;
}

int _rvStatGrayHistogramInRect(rvx* img, long band, uint32_t* counters, CLRect* rect) {
    using namespace rvprep;
    long cellType = 0;
    rvGetCellType(img, &cellType);
    if (cellType != 0) {
        AfxMessageBox("不支持当前图像格式", MB_ICONERROR);
        return 0;
    }
    const CLRect r = working_rect(img, rect);
    std::fill(counters, counters + 256, 0u);
    CString title;
    title.Format("统计选定区域第%ld波段的直方图", band);
    _rvStartProgress(title, 0, static_cast<int>(r.Width()));

    if (byte_rows_inside(img, band, r)) {
        // Columns go in strips: every line of a strip is counted along the
        // line (memory order), then the display is stepped once per column.
        // A stop inside a strip takes back the columns after the stopping
        // one, so the counters hold exactly the columns up to it.
        constexpr long kStrip = 512;
        ByteCounter strip;
        for (long x0 = r.left; x0 < r.right; x0 += kStrip) {
            const long x1 = std::min(r.right, x0 + kStrip);
            strip.clear();
            for (long line = r.top; line < r.bottom; ++line)
                strip.add_row(store::row(img, band, line) + x0 * img->stride, x1 - x0, img->stride);
            strip.for_each([&](int v, uint32_t n) { counters[v] += n; });
            for (long col = x0; col < x1; ++col) {
                StepIt();
                if (IsStopProgress()) {
                    for (long line = r.top; line < r.bottom; ++line) {
                        const unsigned char* p = store::row(img, band, line);
                        for (long c = col + 1; c < x1; ++c) --counters[p[c * img->stride]];
                    }
                    return 0;
                }
            }
        }
    } else {
        for (long col = r.left; col < r.right; ++col) {
            for (long line = r.top; line < r.bottom; ++line) {
                const double v = rvGetCell(img, 0, band, line, col);
                // Cell type 0 gives 0 to 255; anything else is not counted.
                if (v > -1.0 && v < 256.0) ++counters[static_cast<int>(v)];
            }
            StepIt();
            if (IsStopProgress()) return 0;
        }
    }
    EndProgress();
    return 1;
}
