// Internal pieces of the colour statistic: the bins of the three channels
// of byte colours, a chunk of a line at a time, and counting them into the
// records.
#pragma once

#include <cstdint>
#include <vector>

#include "histogram.h"
#include "histogram/record.h"

namespace rvprep {

// The cells of a chunk as slots: bin + 1 of each channel, 0 for a dropped
// value, for every value of a record without bins and for a background
// cell.
struct ChunkBins {
    static constexpr long kCells = 512;
    uint32_t slot[3][kCells];
};

// Counts slots into one record. Records of up to kPrivateBins bins are
// counted in four private copies of the counters (so that runs of one bin
// do not wait on their own previous increment), which settle() adds to the
// record over the range touched; larger records are counted directly.
// The range is followed slot by slot, or, for records of few bins beside
// the cells of a line, found by settle() from the copies. After settle()
// the record holds what add_bin for every slot gives.
class BinAccumulator {
public:
    static constexpr int32_t kPrivateBins = 1 << 16;
    // May throw std::bad_alloc. A record without bins counts nothing.
    // `line_cells`: the cells between two settle() calls, usually.
    explicit BinAccumulator(tagCLR_HISTOGRAM& h, long line_cells = 0);
    void add(const uint32_t* slots, long n);
    void settle();

    // True when slots may be counted straight into the copies (copy j at
    // copy(j)[slot]) instead of through add(): the range is found by
    // settle(), or the record has no bins (only slot 0 then comes).
    bool takes_copies() const { return !active_ || scan_; }
    uint32_t* copy(int j) { return copies_.data() + static_cast<size_t>(j) * stride_; }

private:
    tagCLR_HISTOGRAM& h_;
    bool active_;
    bool private_ = false;          // counted in the copies
    bool scan_ = false;             // the range is found by settle()
    size_t stride_ = 0;             // bins + 1: a copy per four cells
    std::vector<uint32_t> copies_;  // four copies of slots 0 (dropped) .. bins
    uint32_t low_ = 0xFFFFFFFFu;    // least slot - 1 counted since settle()
    uint32_t high_ = 0;             // greatest slot counted since settle()
};

// HSV and HLS by tables of slots. For byte colours the channels depend on
// few numbers each: with max M, min m, D = M - m and the channel holding the
// maximum (R, then G, then B) with its two differences M - first and
// M - second (first and second as the hue rule pairs them: R (B, G),
// G (R, B), B (G, R)), the hue depends on the channel and the two
// differences alone (D is the larger of them), V on M, L on M + m, and S on
// (M, D) for HSV and (M + m, D) for HLS. Each table entry is the slot of the
// value that the line converter gives for one colour with those numbers;
// the same numbers give the same doubles, so the tables give the bins of
// the plain cell-by-cell rule (the tests hold this over every byte colour).
class HueSpaceBins {
public:
    // HSV and HLS with every record of at most kMaxBins bins (slots fit in
    // 16 bits).
    static constexpr int32_t kMaxBins = 65534;
    // Building the tables takes about 230,000 (HSV) or 330,000 (HLS)
    // conversions, 2 to 3 milliseconds; from about this many cells on the
    // tables make up for it (on photographs from about half as many, on
    // maps, whose colours are remembered well, from about four times).
    static constexpr long long kWorthCells = 1 << 19;
    static bool handles(CLR_SPACE space, const tagCLR_HISTOGRAM* records);
    // May throw std::bad_alloc.
    HueSpaceBins(CLR_SPACE space, const tagCLR_HISTOGRAM* records);

    // The slots of the cells of keys[0 .. n - 1] (n <= ChunkBins::kCells),
    // slot 0 for a cell whose key is `back`; returns the other cells.
    // With the AVX2 body where platform/cpu.h allows it.
    long chunk(const uint32_t* keys, long n, uint32_t back, ChunkBins& out) const;

    // The same, counting the slots straight into the copies of the three
    // accumulators, which must all take copies (any n).
    long count(const uint32_t* keys, long n, uint32_t back, BinAccumulator* const* records) const;
    // The same for the colours of three byte rows rgb[0] (R), rgb[1] (G)
    // and rgb[2] (B).
    long count(const unsigned char* const* rgb, long n, uint32_t back, BinAccumulator* const* records) const;

private:
    template <bool Hls, class Source, class Sink>
    long cells(const Source& source, long n, uint32_t back, const Sink& sink) const;
    template <class Source>
    long count_from(const Source& source, long n, uint32_t back, BinAccumulator* const* records) const;

    bool hls_;
    // channel << 16 | (M - first) << 8 | (M - second); one spare entry (0)
    // at the end, which background cells read.
    std::vector<uint16_t> hue_;
    // (M or M + m) << 8 | D: the saturation slot in the low half, the slot
    // of V or L (by M or M + m) in the high half; a spare entry (0) as well.
    std::vector<uint32_t> sat_level_;
};

// Any three-channel space, by the line converter: the cells of a chunk are
// converted in one call and binned by BinRule. chunk() as
// HueSpaceBins::chunk.
class ConvertedBins {
public:
    ConvertedBins(CLR_SPACE space, const tagCLR_HISTOGRAM* records);
    long chunk(const uint32_t* keys, long n, uint32_t back, ChunkBins& out);

private:
    CLR_SPACE space_;
    BinRule rules_[3];
    bool has_bins_[3];
    unsigned char rgb_[3 * ChunkBins::kCells];
    double values_[3 * ChunkBins::kCells];
};

// Any three-channel space, for lines whose colours repeat (maps): a
// direct-mapped table keyed by the colour keeps the slots of each colour
// met, converted once by _rvRGB2ClrX and binned by BinRule. chunk() as
// HueSpaceBins::chunk.
class RememberedBins {
public:
    // May throw std::bad_alloc.
    RememberedBins(CLR_SPACE space, const tagCLR_HISTOGRAM* records);
    long chunk(const uint32_t* keys, long n, uint32_t back, ChunkBins& out);
    // Colours converted since the last call.
    long take_misses() {
        const long m = misses_;
        misses_ = 0;
        return m;
    }

private:
    static constexpr int kBits = 14;
    static constexpr uint32_t kNone = 0xFFFFFFFFu;  // no colour has this key
    struct Entry {
        uint32_t key = kNone;
        uint32_t slot[3] = {0, 0, 0};
    };
    void convert(Entry& e, uint32_t key) const;

    CLR_SPACE space_;
    BinRule rules_[3];
    bool has_bins_[3];
    std::vector<Entry> entries_;
    long misses_ = 0;
};

}  // namespace rvprep
