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
// colours as byte rows or keys of a line, binned through tables (HSV, HLS
// on large rectangles), remembered colours or the line converter (see
// colour_bins.h), and each line is counted in full before the display is
// stepped, so counters, lowBin and highBin after every line are those of
// the plain cell-by-cell walk.
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "hooks.h"
#include "histogram/colour_bins.h"
#include "histogram/outside.h"
#include "histogram/record.h"
#include "histogram/rows.h"
#include "raster/job.h"
#include "raster/strips.h"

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

// Counts the colours of a line before they reach the records, in one of
// three ways, each giving after every line what the cell-by-cell walk
// gives (conversion is a pure function of the colour and the records'
// ranges do not change during a statistic):
//  - HSV and HLS: the line binned through tables (HueSpaceBins), counted
//    straight into the accumulators' copies where they allow it;
//  - other spaces, lines of repeating colours: the slots of each colour
//    met are remembered (RememberedBins);
//  - other spaces, lines of mostly new colours (photographs): chunks of the
//    line converted in one call each (ConvertedBins).
class ColourCounter {
public:
    // The tables of HSV and HLS when they pay for a rectangle of `cells`
    // cells, else null; they depend on the records' ranges only, so one
    // set serves every thread.
    static std::shared_ptr<const HueSpaceBins> tables_for(CLR_SPACE space, const tagCLR_HISTOGRAM* records,
                                                          long long cells) {
        if (HueSpaceBins::handles(space, records) && cells >= HueSpaceBins::kWorthCells)
            return std::make_shared<const HueSpaceBins>(space, records);
        return nullptr;
    }

    // `width`: the cells of a line; `tables` from tables_for.
    ColourCounter(CLR_SPACE space, tagCLR_HISTOGRAM* records, long width,
                  std::shared_ptr<const HueSpaceBins> tables)
        : tables_(std::move(tables)) {
        accumulators_.reserve(3);
        for (int k = 0; k < 3; ++k) accumulators_.emplace_back(records[k], width);
        if (tables_) {
            takes_copies_ = std::all_of(accumulators_.begin(), accumulators_.end(),
                                        [](const BinAccumulator& a) { return a.takes_copies(); });
        } else {
            converted_ = std::make_unique<ConvertedBins>(space, records);
            remembered_ = std::make_unique<RememberedBins>(space, records);
        }
    }

    // Counts the non-background cells of line `line`; returns the
    // background cells. The tables read the byte rows themselves where the
    // reader has them.
    uint32_t count_line(ColourRows& reader, long line, long n, uint32_t back) {
        const unsigned char* rgb[3];
        if (tables_ && takes_copies_ && reader.direct_planes(line, rgb)) {
            BinAccumulator* const accumulators[3] = {&accumulators_[0], &accumulators_[1], &accumulators_[2]};
            const long kept = tables_->count(rgb, n, back, accumulators);
            for (BinAccumulator& a : accumulators_) a.settle();
            return static_cast<uint32_t>(n - kept);
        }
        return count_line(reader.keys(line), n, back);
    }

    // The same for the colour keys of a line.
    uint32_t count_line(const uint32_t* keys, long n, uint32_t back) {
        if (tables_) {
            if (!takes_copies_) return count_chunks(*tables_, keys, n, back);
            BinAccumulator* const accumulators[3] = {&accumulators_[0], &accumulators_[1], &accumulators_[2]};
            const long kept = tables_->count(keys, n, back, accumulators);
            for (BinAccumulator& a : accumulators_) a.settle();
            return static_cast<uint32_t>(n - kept);
        }
        if (converted_lines_ > 0) {
            --converted_lines_;
            return count_chunks(*converted_, keys, n, back);
        }
        const uint32_t backCells = count_chunks(*remembered_, keys, n, back);
        // Lines of mostly new colours gain nothing from remembering: convert
        // them a chunk at a time for a while, then look again.
        const long misses = remembered_->take_misses();
        if (n >= 64 && misses * 10 > n * 8) converted_lines_ = 15;
        return backCells;
    }

private:
    template <class Bins>
    uint32_t count_chunks(Bins& bins, const uint32_t* keys, long n, uint32_t back) {
        uint32_t backCells = 0;  // wraps like the 32-bit field it goes to
        for (long i = 0; i < n; i += ChunkBins::kCells) {
            const long m = std::min(ChunkBins::kCells, n - i);
            const long kept = bins.chunk(keys + i, m, back, chunk_);
            backCells += static_cast<uint32_t>(m - kept);
            for (int k = 0; k < 3; ++k) accumulators_[k].add(chunk_.slot[k], m);
        }
        for (BinAccumulator& a : accumulators_) a.settle();
        return backCells;
    }

    std::vector<BinAccumulator> accumulators_;
    std::shared_ptr<const HueSpaceBins> tables_;
    bool takes_copies_ = false;  // the tables count straight into the accumulators
    std::unique_ptr<ConvertedBins> converted_;
    std::unique_ptr<RememberedBins> remembered_;
    ChunkBins chunk_;
    int converted_lines_ = 0;
};

bool is_three_channel_space(CLR_SPACE space) { return space >= CLR_RGB && space <= CLR_HLS; }

// The least and greatest bins of each line of a walk on several threads,
// for n records, so that the records' lowBin and highBin after the walk
// (or after a stop) are those of the lines stepped, as on one thread.
class LineBounds {
public:
    // May throw std::bad_alloc.
    LineBounds(long first, long lines, int n)
        : first_(first), n_(n), low_(static_cast<size_t>(lines * n)), high_(static_cast<size_t>(lines * n)) {}
    int32_t* low(long line) { return low_.data() + (line - first_) * n_; }
    int32_t* high(long line) { return high_.data() + (line - first_) * n_; }
    // Moves the records' bounds over the first `stepped` lines.
    void apply(tagCLR_HISTOGRAM* records, long stepped) const {
        for (long i = 0; i < stepped; ++i)
            for (int k = 0; k < n_; ++k) {
                tagCLR_HISTOGRAM& h = records[k];
                if (!h.counts) continue;
                h.lowBin = std::min(h.lowBin, low_[static_cast<size_t>(i * n_ + k)]);
                h.highBin = std::max(h.highBin, high_[static_cast<size_t>(i * n_ + k)]);
            }
    }

private:
    long first_;
    int n_;
    std::vector<int32_t> low_, high_;
};

// Records of one thread's share of a statistic: copies of the caller's
// records (ranges, widths, bins) with counters of their own, all zero, and
// lowBin / highBin that any counted bin moves. merge_into() adds them to
// the records: sums of 32-bit counters modulo 2^32 and the least and
// greatest bins do not depend on the order the threads' shares come in.
class ThreadRecords {
public:
    // May throw std::bad_alloc.
    ThreadRecords(const tagCLR_HISTOGRAM* records, int n) : n_(n) {
        for (int k = 0; k < n; ++k) {
            copy_[k] = records[k];
            copy_[k].lowBin = INT32_MAX;
            copy_[k].highBin = INT32_MIN;
            if (records[k].counts) {
                counts_[k].assign(static_cast<size_t>(records[k].bins), 0);
                copy_[k].counts = counts_[k].data();
            }
        }
    }
    ThreadRecords(const ThreadRecords&) = delete;
    ThreadRecords& operator=(const ThreadRecords&) = delete;

    tagCLR_HISTOGRAM* records() { return copy_; }

    // The least and greatest bins counted since the last call, one pair per
    // record, into low[k] and high[k]; the next line starts afresh. A
    // stopped walk keeps the bounds of the lines stepped only, as the walk
    // on one thread does.
    void take_bounds(int32_t* low, int32_t* high) {
        for (int k = 0; k < n_; ++k) {
            low[k] = copy_[k].lowBin;
            high[k] = copy_[k].highBin;
            copy_[k].lowBin = INT32_MAX;
            copy_[k].highBin = INT32_MIN;
        }
    }

    // Adds the counters to the records (lowBin and highBin come from the
    // bounds of each line, see LineBounds).
    void merge_into(tagCLR_HISTOGRAM* records) const {
        for (int k = 0; k < n_; ++k)
            if (records[k].counts)
                for (int32_t b = 0; b < records[k].bins; ++b) records[k].counts[b] += copy_[k].counts[b];
    }

    // Threads whose copies of these records take at most about 64 MiB.
    static int most_threads(const tagCLR_HISTOGRAM* records, int n) {
        long long bins = 1;
        for (int k = 0; k < n; ++k)
            if (records[k].counts) bins += records[k].bins;
        return static_cast<int>(std::clamp((1LL << 24) / bins, 1LL, 1LL << 20));
    }

private:
    int n_;
    tagCLR_HISTOGRAM copy_[3] = {};
    std::vector<uint32_t> counts_[3];
};

// The colour every cell outside the image reads as (black, or what table
// entry 0 holds), binned once as the walk bins it; add() counts it `times`
// into the records and returns the background cells among them.
class OutsideColour {
public:
    OutsideColour(rvx* img, CLR_SPACE space, const tagCLR_HISTOGRAM* records, long* bandList, long bandsInfo,
                  uint32_t back) {
        unsigned char c[3] = {0, 0, 0};
        _rvGetCellRGB(img, 0, bandList, bandsInfo, -1, -1, c, nullptr);
        const uint32_t key = colour_key(c);
        ConvertedBins bins(space, records);
        ChunkBins slots;
        background_ = bins.chunk(&key, 1, back, slots) == 0;
        for (int k = 0; k < 3; ++k) slot_[k] = slots.slot[k][0];
    }

    uint32_t add(tagCLR_HISTOGRAM* records, uint32_t times) const {
        if (background_) return times;
        for (int k = 0; k < 3; ++k)
            if (slot_[k]) add_bin(records[k], static_cast<int32_t>(slot_[k] - 1), times);
        return 0;
    }

private:
    bool background_ = false;
    uint32_t slot_[3] = {0, 0, 0};
};

}  // namespace
}  // namespace rvprep

int _rvStatClrxHistoInRect(rvx* img, CLR_SPACE space, tagCLR_HISTOGRAM* records, long* bandList, int /*unused*/,
                           CLRect* rect) {
    using namespace rvprep;
    // CLR_GRAY writes one channel and other values none: the three records
    // would be fed values never computed.
    if (!is_three_channel_space(space)) return 0;
    const CLRect r = working_rect(img, rect);
    const RectSplit parts = split_at_image(img, r);
    const CLRect& in = parts.inside;
    uint32_t backCells = 0;  // wraps like the 32-bit field it goes to
    const int32_t area = area_field(r, 1);
    long bandsInfo = 0;
    rvGetBandsInfo(img, &bandsInfo);
    // Codes other than 1, 2 and 4 carry no colour for the cell reader.
    if (bandsInfo != RVX_BANDS_MULTI && bandsInfo != RVX_BANDS_RGB && bandsInfo != RVX_BANDS_LUT) return 0;
    _rvStartProgress("直方图统计...", 0, static_cast<int>(r.Height()));
    const long width = in.Width();
    if (r.Height() > 0 && r.Width() > 0 && !records[0].counts) return 0;

    const unsigned char back_rgb[3] = {static_cast<unsigned char>(records[0].backColor[0] & 0xFF),
                                       static_cast<unsigned char>(records[0].backColor[1] & 0xFF),
                                       static_cast<unsigned char>(records[0].backColor[2] & 0xFF)};
    const uint32_t back = colour_key(back_rgb);
    const OutsideColour outside(img, space, records, bandList, bandsInfo, back);
    const OutsideByLines extra = by_lines(r, parts);
    if (parts.any_outside) backCells += outside.add(records, extra.before);
    // Each thread counts into records of its own (one thread: the caller's
    // records themselves) with its own reader and bins.
    struct Share {
        std::unique_ptr<ThreadRecords> own;
        tagCLR_HISTOGRAM* records;
        std::unique_ptr<ColourCounter> counter;
        std::unique_ptr<ColourRows> reader;
        uint32_t backCells = 0;  // wraps like the 32-bit field it goes to
    };
    const int threads = strips::workers_for(in.top, in.bottom, ThreadRecords::most_threads(records, 3));
    int ok;
    try {
        const auto tables = ColourCounter::tables_for(space, records, static_cast<long long>(in.Height()) * width);
        LineBounds bounds(in.top, threads > 1 ? in.Height() : 0, 3);
        long stepped = 0;
        ok = count_in_strips(
            in.top, in.bottom, threads,
            [&] {
                auto share = std::make_unique<Share>();
                if (threads > 1) share->own = std::make_unique<ThreadRecords>(records, 3);
                share->records = share->own ? share->own->records() : records;
                share->counter = std::make_unique<ColourCounter>(space, share->records, width, tables);
                share->reader = std::make_unique<ColourRows>(img, bandList, bandsInfo, in.left, width);
                return share;
            },
            [&](std::unique_ptr<Share>& share, long line) {
                share->backCells += share->counter->count_line(*share->reader, line, width, back);
                if (extra.per_line) share->backCells += outside.add(share->records, extra.per_line);
                if (share->own) share->own->take_bounds(bounds.low(line), bounds.high(line));
            },
            [&](std::unique_ptr<Share>& share) {
                if (share->own) share->own->merge_into(records);
                backCells += share->backCells;
            },
            &stepped);
        if (threads > 1) bounds.apply(records, stepped);
    } catch (const std::bad_alloc&) {
        return 0;  // nothing counted; the display stays open as after a stop
    }
    if (!ok) {
        _rvFreeClrHisto(records, 3);
        return 0;
    }
    if (parts.any_outside) backCells += outside.add(records, extra.after);
    EndProgress();
    _rvFinishClrHisto(records, 3, area, static_cast<int32_t>(backCells));
    return 1;
}

int _rvStatGrayHistoInRect(rvx* img, long lead, long band, tagCLR_HISTOGRAM* record, CLRect* rect) {
    using namespace rvprep;
    // Without bins there is nothing to count into.
    if (!record->counts) return 0;
    const CLRect r = working_rect(img, rect);
    const RectSplit parts = split_at_image(img, r);
    const CLRect& in = parts.inside;
    uint32_t backCells = 0;  // wraps like the 32-bit field it goes to
    const int32_t area = area_field(r, 0);
    _rvStartProgress("统计灰度直方图", 0, static_cast<int>(r.Height()));
    const double back = static_cast<double>(record->backColor[0]);
    tagCLR_HISTOGRAM& h = *record;

    // Cells outside the image read as 0 (a lead other than 0 reads 0
    // everywhere, and its walk below meets only such cells too).
    const OutsideByLines extra = by_lines(r, parts);
    const int32_t zero_bin = back == 0.0 ? -1 : bin_of(h, 0.0);
    const auto add_zeros = [&](uint32_t n) {
        if (!parts.any_outside) return;
        if (zero_bin < 0 && back == 0.0) backCells += n;
        else add_bin(h, zero_bin, n);
    };
    int ok;
    const RowAccess rows(img, band, in);
    if (lead == 0 && byte_rows_inside(rows)) {
        // Each byte value is background or lands in one bin: decide that
        // once per value. The lines are counted by value and the values are
        // added to the record when the walk ends or stops: counts and
        // bounds are sums and extremes, so they come out as after the
        // cell-by-cell walk over the same lines.
        constexpr int32_t kBack = -2;
        std::array<int32_t, 256> bin_of_byte;
        for (int v = 0; v < 256; ++v) bin_of_byte[v] = (v == back) ? kBack : bin_of(h, v);
        std::array<uint32_t, 256> totals{};
        ok = count_byte_lines(rows, in, totals.data());
        for (int v = 0; v < 256; ++v) {
            if (!totals[v]) continue;
            if (bin_of_byte[v] == kBack) backCells += totals[v];
            else add_bin(h, bin_of_byte[v], totals[v]);
        }
        add_zeros(parts.outside);
    } else {
        add_zeros(extra.before);
        // Each thread counts into a record of its own (one thread: the
        // caller's record itself).
        struct Share {
            std::unique_ptr<ThreadRecords> own;
            tagCLR_HISTOGRAM* record;
            uint32_t backCells = 0;
        };
        const int threads = strips::workers_for(in.top, in.bottom, ThreadRecords::most_threads(record, 1));
        try {
            LineBounds bounds(in.top, threads > 1 ? in.Height() : 0, 1);
            long stepped = 0;
            ok = count_in_strips(
                in.top, in.bottom, threads,
                [&] {
                    Share share;
                    if (threads > 1) share.own = std::make_unique<ThreadRecords>(record, 1);
                    share.record = share.own ? share.own->records() : record;
                    return share;
                },
                [&](Share& share, long line) {
                    tagCLR_HISTOGRAM& mine = *share.record;
                    for (long col = in.left; col < in.right; ++col) {
                        const double v = rvGetCell(img, lead, band, line, col);
                        if (std::trunc(v) == back) ++share.backCells;
                        else add_bin(mine, bin_of(mine, v));
                    }
                    if (parts.any_outside) {
                        if (zero_bin < 0 && back == 0.0) share.backCells += extra.per_line;
                        else add_bin(mine, zero_bin, extra.per_line);
                    }
                    if (share.own) share.own->take_bounds(bounds.low(line), bounds.high(line));
                },
                [&](Share& share) {
                    if (share.own) share.own->merge_into(record);
                    backCells += share.backCells;
                },
                &stepped);
            if (threads > 1) bounds.apply(record, stepped);
        } catch (const std::bad_alloc&) {
            return 0;  // nothing counted; the display stays open as after a stop
        }
        add_zeros(extra.after);
    }
    if (!ok) {
        _rvFreeClrHisto(record, 1);
        return 0;
    }
    EndProgress();
    _rvFinishClrHisto(record, 1, area, static_cast<int32_t>(backCells));
    return 1;
}

namespace rvprep {
namespace {

// Byte values of the indices `first` .. `last` - 1 (lines or columns) in
// strips of `per` on `threads` threads, count(counter, from, to) counting
// the indices from .. to - 1 into a cleared counter; the display is stepped
// once per index. Each strip is counted apart, so that after a stop exactly
// the indices stepped are added to totals: the strips stepped whole, and
// the stepped indices of the stopping strip counted again. `stepped`
// receives the indices stepped.
template <class Count>
int count_byte_strips(long first, long last, long per, int threads, uint32_t* totals, long& stepped,
                      Count&& count) {
    const long strips_n = strips::strip_count(first, last, per);
    std::vector<std::array<uint32_t, 256>> per_strip(static_cast<size_t>(strips_n));
    std::vector<ByteCounter> counters(static_cast<size_t>(threads));
    const int done = strips::run_parallel(
        first, last, per, threads,
        [&](const strips::Strip& s) {
            ByteCounter& c = counters[static_cast<size_t>(s.worker)];
            c.clear();
            count(c, s.begin, s.end, s.stop);
            std::array<uint32_t, 256>& mine = per_strip[static_cast<size_t>(s.index)];
            mine.fill(0);
            c.for_each([&](int v, uint32_t n) { mine[static_cast<size_t>(v)] = n; });
        },
        &stepped);
    const long whole = done ? strips_n : stepped / per;
    for (long k = 0; k < whole; ++k)
        for (int v = 0; v < 256; ++v) totals[v] += per_strip[static_cast<size_t>(k)][static_cast<size_t>(v)];
    if (!done) {
        const std::atomic<bool> go{false};
        counters[0].clear();
        count(counters[0], first + whole * per, first + stepped, &go);
        counters[0].for_each([&](int v, uint32_t n) { totals[v] += n; });
    }
    return done;
}

}  // namespace
}  // namespace rvprep

int rvprep::count_byte_lines(const RowAccess& rows, const CLRect& r, uint32_t* totals) {
    const strips::Split split = strips::split(r.top, r.bottom);
    const int threads = split.workers;
    if (threads == 1) {
        // Counted as the lines go, added once at the end or the stop.
        auto c = std::make_unique<ByteCounter>();
        c->clear();
        const int done = for_each_line(r.top, r.bottom, [&](long line) {
            c->add_row(rows.row(0, line), r.Width(), rows.step());
        });
        c->for_each([&](int v, uint32_t n) { totals[v] += n; });
        return done;
    }
    long stepped = 0;
    return count_byte_strips(r.top, r.bottom, split.strip_lines, threads, totals, stepped,
                             [&](ByteCounter& c, long from, long to, const std::atomic<bool>* stop) {
                                 for (long line = from; line < to && !stop->load(std::memory_order_relaxed); ++line)
                                     c.add_row(rows.row(0, line), r.Width(), rows.step());
                             });
}

int rvprep::count_byte_columns(const RowAccess& rows, const CLRect& r, uint32_t* counters, long strip_width,
                               uint32_t zeros_per_column) {
    // Columns go in strips: every line of a strip is counted along the line
    // (memory order), then the display is stepped once per column. A stop
    // inside a strip takes back the columns after the stopping one, so the
    // counters hold exactly the columns up to it.
    // On several threads each strip's lines are shared among them, each
    // counting into a counter of its own, added up before the strip's
    // columns are stepped.
    const int threads = strips::workers_for(r.top, r.bottom);
    std::vector<ByteCounter> strip(static_cast<size_t>(threads));
    const long stride = rows.step();
    const long lines_each = std::max(1L, r.Height() / (4L * threads) + 1);
    for (long x0 = r.left; x0 < r.right; x0 += strip_width) {
        const long x1 = std::min(r.right, x0 + strip_width);
        const auto count = [&](ByteCounter& c, long from, long to) {
            c.clear();
            for (long line = from; line < to; ++line)
                c.add_row(rows.row(0, line) + (x0 - r.left) * stride, x1 - x0, stride);
        };
        if (threads == 1) {
            count(strip[0], r.top, r.bottom);
        } else {
            for (ByteCounter& c : strip) c.clear();
            strips::run_parallel(
                r.top, r.bottom, lines_each, threads,
                [&](const strips::Strip& s) {
                    ByteCounter part;
                    count(part, s.begin, s.end);
                    part.for_each([&](int v, uint32_t n) { strip[static_cast<size_t>(s.worker)].add(v, n); });
                },
                nullptr, false);
        }
        for (const ByteCounter& c : strip) c.for_each([&](int v, uint32_t n) { counters[v] += n; });
        counters[0] += static_cast<uint32_t>(x1 - x0) * zeros_per_column;
        for (long col = x0; col < x1; ++col) {
            StepIt();
            if (IsStopProgress()) {
                for (long line = r.top; line < r.bottom; ++line) {
                    const unsigned char* p = rows.row(0, line);
                    for (long c = col + 1; c < x1; ++c) --counters[p[(c - r.left) * stride]];
                }
                counters[0] -= static_cast<uint32_t>(x1 - col - 1) * zeros_per_column;
                return 0;
            }
        }
    }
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
    const RectSplit parts = split_at_image(img, r);
    const CLRect& in = parts.inside;
    std::fill(counters, counters + 256, 0u);
    CString title;
    title.Format("统计选定区域第%ld波段的直方图", band);
    _rvStartProgress(title, 0, static_cast<int>(r.Width()));

    // Cells outside the image read 0. Those of the columns left of the image
    // come first, those of the columns inside the image with each column,
    // those of the columns right of it last: on a stop the counters hold
    // exactly the columns up to the stopping one, as a walk over every
    // column would leave them (columns without a cell in the image are
    // counted at once, not walked).
    const uint32_t height = static_cast<uint32_t>(uint64_t(r.bottom) - uint64_t(r.top));
    const uint32_t per_column = in.Width() > 0 ? height - static_cast<uint32_t>(in.Height()) : 0;
    const uint32_t left_columns =
        in.Width() > 0 ? static_cast<uint32_t>(uint64_t(in.left) - uint64_t(r.left)) * height : parts.outside;
    counters[0] += left_columns;
    const RowAccess rows(img, band, in);
    if (byte_rows_inside(rows)) {
        // Wide strips (short line pieces defeat the prefetcher) of at most
        // about 16M cells unless the lines are very many, so that a stop is
        // seen within milliseconds.
        const long strip_width = std::max(2048L, (1L << 24) / std::max(1L, in.Height()));
        if (!count_byte_columns(rows, in, counters, strip_width, per_column)) return 0;
    } else {
        for (long col = in.left; col < in.right; ++col) {
            for (long line = in.top; line < in.bottom; ++line) {
                const double v = rvGetCell(img, 0, band, line, col);
                // Cell type 0 gives 0 to 255; anything else is not counted.
                if (v > -1.0 && v < 256.0) ++counters[static_cast<int>(v)];
            }
            counters[0] += per_column;
            StepIt();
            if (IsStopProgress()) return 0;
        }
    }
    counters[0] += parts.outside - left_columns - per_column * static_cast<uint32_t>(in.Width());
    EndProgress();
    return 1;
}
