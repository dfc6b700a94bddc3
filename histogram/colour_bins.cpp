// Bins of byte colours for the colour statistic.
//
// Plan:
//  1. HSV and HLS: list one colour for every entry of the hue table and of
//     the saturation-and-level table, convert them with the line converter
//     in batches, and keep the slot (bin + 1) of each entry's channel (0
//     where no colour has the entry's numbers or the record has no bins).
//  2. A line (or chunk) of cells then takes, per cell, its maximum, minimum
//     and hue branch in integers and two table reads (eight cells at a time
//     with AVX2 where the processor has it); background cells read slot 0.
//  3. Other spaces: the cells of a chunk are laid out as bytes, converted
//     in one call and binned by BinRule (four values at a time with AVX2);
//     or, where colours repeat, looked up in a small table of the slots of
//     the colours met.
//  4. Slots are counted in four interleaved private copies of a record's
//     counters; once a line is done the copies are added to the record over
//     the range of bins they touched, and lowBin and highBin move.
#include "histogram/colour_bins.h"

#include <algorithm>

#include "colour/convert_row.h"
#include "cpu.h"
#include "histogram/colour_bins_vec.h"

namespace rvprep {

namespace {

// Lowers low to the least slot - 1 and raises high to the greatest slot of
// slots[0 .. n - 1]. Slot 0 - 1 is the largest unsigned number, so a
// dropped value never becomes the least bin of a run that holds a real one.
void slot_range(const uint32_t* slots, long n, uint32_t& low, uint32_t& high) {
    long i = 0;
    if (cpu::allows(cpu::Width::avx2)) i = slot_range_avx2(slots, n, &low, &high);
    for (; i < n; ++i) {
        low = std::min(low, slots[i] - 1);
        high = std::max(high, slots[i]);
    }
}

}  // namespace

uint32_t exact_slot(const tagCLR_HISTOGRAM& record, double v) { return static_cast<uint32_t>(bin_of(record, v) + 1); }

BinAccumulator::BinAccumulator(tagCLR_HISTOGRAM& h, long line_cells) : h_(h), active_(h.counts != nullptr) {
    if (!active_) {
        // Only slot 0 comes for a record without bins: one slot per copy.
        stride_ = 1;
        copies_.assign(4, 0);
    } else if (h.bins <= kPrivateBins) {
        private_ = true;
        stride_ = static_cast<size_t>(h.bins) + 1;
        copies_.assign(4 * stride_, 0);
        // Looking over every bin once a line costs less than following the
        // range cell by cell when a line has at least twice as many cells as
        // the record has bins.
        scan_ = static_cast<long long>(stride_) * 2 <= line_cells;
    }
}

void BinAccumulator::add(const uint32_t* slots, long n) {
    if (!active_) return;
    if (!scan_) slot_range(slots, n, low_, high_);
    if (!private_) {
        for (long i = 0; i < n; ++i)
            if (slots[i]) ++h_.counts[slots[i] - 1];
        return;
    }
    // Slot 0 of each copy takes the dropped values and is never read.
    uint32_t* const c0 = copies_.data();
    uint32_t* const c1 = c0 + stride_;
    uint32_t* const c2 = c1 + stride_;
    uint32_t* const c3 = c2 + stride_;
    long i = 0;
    for (; i + 4 <= n; i += 4) {
        ++c0[slots[i]];
        ++c1[slots[i + 1]];
        ++c2[slots[i + 2]];
        ++c3[slots[i + 3]];
    }
    for (; i < n; ++i) ++c0[slots[i]];
}

void BinAccumulator::settle() {
    if (!active_) return;
    if (scan_) {
        // A slot was counted in this line exactly when one of its copies is
        // not 0 (a line has fewer than 2^32 cells, so no copy wraps to 0).
        const uint32_t* const c = copies_.data();
        auto used = [&](size_t s) { return (c[s] | c[stride_ + s] | c[2 * stride_ + s] | c[3 * stride_ + s]) != 0; };
        size_t first = 1;
        while (first < stride_ && !used(first)) ++first;
        if (first == stride_) return;
        size_t last = stride_ - 1;
        while (!used(last)) --last;
        low_ = static_cast<uint32_t>(first - 1);
        high_ = static_cast<uint32_t>(last);
    }
    if (high_ == 0) return;
    if (private_) {
        // Slots low_ + 1 .. high_ are bins low_ .. high_ - 1.
        const size_t first = low_ + 1, n = high_ - low_;
        uint32_t* __restrict c0 = copies_.data() + first;
        uint32_t* __restrict c1 = c0 + stride_;
        uint32_t* __restrict c2 = c1 + stride_;
        uint32_t* __restrict c3 = c2 + stride_;
        uint32_t* __restrict counts = h_.counts + low_;
        for (size_t i = 0; i < n; ++i) counts[i] += c0[i] + c1[i] + c2[i] + c3[i];
        std::fill(c0, c0 + n, 0u);
        std::fill(c1, c1 + n, 0u);
        std::fill(c2, c2 + n, 0u);
        std::fill(c3, c3 + n, 0u);
    }
    h_.lowBin = std::min(h_.lowBin, static_cast<int32_t>(low_));
    h_.highBin = std::max(h_.highBin, static_cast<int32_t>(high_ - 1));
    low_ = 0xFFFFFFFFu;
    high_ = 0;
}

namespace {

struct Rgb {
    unsigned char r, g, b;
};

// Slots (bin + 1, 0 for dropped) of channel k of n cells of three values
// each, by BinRule (the AVX2 body: rule_slots_avx2).
void rule_slots(const BinRule& rule, const double* values, int k, long from, long n, uint32_t* slot) {
    for (long i = from; i < n; ++i) slot[i] = static_cast<uint32_t>(rule(values[3 * i + k]) + 1);
}

BinLanes lanes_of(const BinRule& rule) {
    return BinLanes{&rule.record(), rule.record().minValue, rule.reciprocal(), rule.limit(), rule.exact()};
}

// table[i] = the slot, in record `channel`, of channel `channel` of the
// colour colour_of(i, c) gives, for every i below `size` where it gives
// one; 0 elsewhere and for a record without bins. One spare entry follows.
template <class ColourOf>
void fill_table(std::vector<uint16_t>& table, size_t size, CLR_SPACE space, const tagCLR_HISTOGRAM& record,
                int channel, ColourOf&& colour_of) {
    table.assign(size + 1, 0);
    if (!record.counts) return;
    const BinRule rule(record);
    constexpr long kBatch = 2048;
    std::vector<unsigned char> rgb(3 * kBatch);
    std::vector<double> values(3 * kBatch);
    std::vector<uint32_t> slots(kBatch);
    std::vector<char> valid(kBatch);
    const long end = static_cast<long>(size);
    for (long i0 = 0; i0 < end; i0 += kBatch) {
        // Entries without a colour convert black and keep 0.
        const long n = std::min(kBatch, end - i0);
        for (long k = 0; k < n; ++k) {
            Rgb c = {0, 0, 0};
            valid[k] = colour_of(i0 + k, c);
            rgb[3 * k] = c.r, rgb[3 * k + 1] = c.g, rgb[3 * k + 2] = c.b;
        }
        colour::rgb_bytes_to_space(space, rgb.data(), n, values.data());
        long done = 0;
        if (cpu::allows(cpu::Width::avx2)) done = rule_slots_avx2(lanes_of(rule), values.data(), channel, n, slots.data());
        rule_slots(rule, values.data(), channel, done, n, slots.data());
        for (long k = 0; k < n; ++k)
            if (valid[k]) table[static_cast<size_t>(i0 + k)] = static_cast<uint16_t>(slots[k]);
    }
}

inline unsigned char byte(unsigned v) { return static_cast<unsigned char>(v); }

// Where the colours of a line come from: keys (KeyCells) or the three byte
// rows of R, G and B (PlaneCells); key(i) is R << 16 | G << 8 | B of cell i,
// keys8(i) the keys of cells i to i + 7.
struct KeyCells {
    const uint32_t* keys;
    uint32_t key(long i) const { return keys[i]; }
    long positions(bool hls, long i, long n, uint32_t back, uint32_t sat_size, uint32_t* hue_at,
                   uint32_t* sat_at) const {
        return hue_positions_keys_avx2(hls, keys + i, n, back, sat_size, hue_at, sat_at);
    }
};

struct PlaneCells {
    const unsigned char *r, *g, *b;
    uint32_t key(long i) const { return (uint32_t{r[i]} << 16) | (uint32_t{g[i]} << 8) | b[i]; }
    long positions(bool hls, long i, long n, uint32_t back, uint32_t sat_size, uint32_t* hue_at,
                   uint32_t* sat_at) const {
        return hue_positions_planes_avx2(hls, r + i, g + i, b + i, n, back, sat_size, hue_at, sat_at);
    }
};

// Where a cell's slots go: written out (SlotWriter) or counted in the four
// copies of each record (SlotCounter, cell i into copy i mod 4). `hue` is
// the hue slot, `sl` the saturation-and-level entry.
template <bool Hls>
struct SlotWriter {
    uint32_t* const* out;
    void operator()(long i, uint32_t hue, uint32_t sl) const {
        out[0][i] = hue;
        out[Hls ? 2 : 1][i] = sl & 0xFFFFu;
        out[Hls ? 1 : 2][i] = sl >> 16;
    }
};

template <bool Hls>
struct SlotCounter {
    uint32_t* const (*copies)[4];
    void operator()(long i, uint32_t hue, uint32_t sl) const {
        const long j = i & 3;
        ++copies[0][j][hue];
        ++copies[Hls ? 2 : 1][j][sl & 0xFFFFu];
        ++copies[Hls ? 1 : 2][j][sl >> 16];
    }
};

// Cells from `from` to n - 1 one at a time. Background cells read the
// spare entries (slot 0) at the ends of the tables. Returns the kept cells.
template <bool Hls, class Source, class Sink>
long hue_space_cells(const uint16_t* hue, const uint32_t* sat_level, uint32_t sat_size, const Source& cells,
                     long from, long n, uint32_t back, const Sink& sink) {
    long kept = 0;
    for (long i = from; i < n; ++i) {
        const uint32_t key = cells.key(i);
        const unsigned r = key >> 16, g = (key >> 8) & 0xFFu, b = key & 0xFFu;
        const unsigned mx = std::max(std::max(r, g), b), mn = std::min(std::min(r, g), b);
        const bool is_r = r == mx, is_g = !is_r && g == mx;
        const unsigned branch = is_r ? 0u : (is_g ? 1u : 2u);
        const unsigned first = is_r ? b : (is_g ? r : g);
        const unsigned second = is_r ? g : (is_g ? b : r);
        const unsigned lk = Hls ? mx + mn : mx;
        const bool keep = key != back;
        const uint32_t hue_index = keep ? (branch << 16) | ((mx - first) << 8) | (mx - second) : 3u << 16;
        const uint32_t sat_index = keep ? (lk << 8) | (mx - mn) : sat_size;
        sink(i, hue[hue_index], sat_level[sat_index]);
        kept += keep;
    }
    return kept;
}

}  // namespace

bool HueSpaceBins::handles(CLR_SPACE space, const tagCLR_HISTOGRAM* records) {
    if (space != CLR_HSV && space != CLR_HLS) return false;
    for (int k = 0; k < 3; ++k)
        if (records[k].counts && records[k].bins > kMaxBins) return false;
    return true;
}

HueSpaceBins::HueSpaceBins(CLR_SPACE space, const tagCLR_HISTOGRAM* records) : hls_(space == CLR_HLS) {
    // Hue: the colour with maximum 255 in the branch's channel and the two
    // differences; the branch needs R below the maximum for G and B, and G
    // below it for B.
    fill_table(hue_, 3u << 16, space, records[0], 0, [](long i, Rgb& c) {
        const unsigned branch = static_cast<unsigned>(i >> 16), a = (i >> 8) & 0xFFu, d2 = i & 0xFFu;
        if (branch == 0) c = {255, byte(255 - d2), byte(255 - a)};
        else if (branch == 1) c = {byte(255 - a), 255, byte(255 - d2)};
        else c = {byte(255 - d2), byte(255 - a), 255};
        return branch == 0 || (branch == 1 && a >= 1) || (branch == 2 && a >= 1 && d2 >= 1);
    });
    const int sat_channel = hls_ ? 2 : 1, level_channel = hls_ ? 1 : 2;
    const bool hls = hls_;
    const size_t levels = hls ? 511 : 256;
    // Saturation: HSV (M, D) as (M, M - D, M - D); HLS (M + m, D) as
    // ((M + m + D) / 2, (M + m - D) / 2, the same), where both halves are
    // whole and M at most 255.
    std::vector<uint16_t> sat, level;
    fill_table(sat, levels << 8, space, records[sat_channel], sat_channel, [hls](long i, Rgb& c) {
        const unsigned k = static_cast<unsigned>(i >> 8), d = i & 0xFFu;
        if (!hls) {
            c = {byte(k), byte(k - d), byte(k - d)};
            return d <= k;
        }
        const unsigned mx = (k + d) / 2, mn = (k - d) / 2;
        c = {byte(mx), byte(mn), byte(mn)};
        return d <= k && (k + d) % 2 == 0 && mx <= 255;
    });
    // Level: V = M as (M, M, M); L by M + m as (M, m, m) with M at most 255.
    fill_table(level, levels, space, records[level_channel], level_channel, [hls](long i, Rgb& c) {
        const unsigned k = static_cast<unsigned>(i);
        const unsigned mx = hls ? std::min(k, 255u) : k, mn = hls ? k - mx : k;
        c = {byte(mx), byte(mn), byte(mn)};
        return true;
    });
    sat_level_.assign((levels << 8) + 1, 0);
    for (size_t i = 0; i < (levels << 8); ++i) sat_level_[i] = sat[i] | uint32_t{level[i >> 8]} << 16;
}

template <bool Hls, class Source, class Sink>
long HueSpaceBins::cells(const Source& source, long n, uint32_t back, const Sink& sink) const {
    const uint32_t sat_size = static_cast<uint32_t>(sat_level_.size() - 1);
    long kept = 0, done = 0;
    if (cpu::allows(cpu::Width::avx2)) {
        // Blocks of up to 64 cells: the table positions of the block in
        // AVX2 lanes first, then the reads and counts one cell at a time
        // (faster than gathers on the processors measured).
        constexpr long kBlock = 64;
        alignas(32) uint32_t hue_at[kBlock], sat_at[kBlock];
        const uint16_t* const hue = hue_.data();
        const uint32_t* const sat_level = sat_level_.data();
        while (done + 8 <= n) {
            const long block = std::min(kBlock, (n - done) & ~7L);
            kept += source.positions(Hls, done, block, back, sat_size, hue_at, sat_at);
            for (long j = 0; j < block; ++j) sink(done + j, hue[hue_at[j]], sat_level[sat_at[j]]);
            done += block;
        }
    }
    return kept + hue_space_cells<Hls>(hue_.data(), sat_level_.data(), sat_size, source, done, n, back, sink);
}

long HueSpaceBins::chunk(const uint32_t* keys, long n, uint32_t back, ChunkBins& out) const {
    uint32_t* const slots[3] = {out.slot[0], out.slot[1], out.slot[2]};
    const KeyCells source{keys};
    return hls_ ? cells<true>(source, n, back, SlotWriter<true>{slots})
                : cells<false>(source, n, back, SlotWriter<false>{slots});
}

template <class Source>
long HueSpaceBins::count_from(const Source& source, long n, uint32_t back, BinAccumulator* const* records) const {
    uint32_t* copies[3][4];
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 4; ++j) copies[k][j] = records[k]->copy(j);
    return hls_ ? cells<true>(source, n, back, SlotCounter<true>{copies})
                : cells<false>(source, n, back, SlotCounter<false>{copies});
}

long HueSpaceBins::count(const uint32_t* keys, long n, uint32_t back, BinAccumulator* const* records) const {
    return count_from(KeyCells{keys}, n, back, records);
}

long HueSpaceBins::count(const unsigned char* const* rgb, long n, uint32_t back, BinAccumulator* const* records) const {
    return count_from(PlaneCells{rgb[0], rgb[1], rgb[2]}, n, back, records);
}

ConvertedBins::ConvertedBins(CLR_SPACE space, const tagCLR_HISTOGRAM* records)
    : space_(space), rules_{BinRule(records[0]), BinRule(records[1]), BinRule(records[2])} {
    for (int k = 0; k < 3; ++k) has_bins_[k] = records[k].counts != nullptr;
}

long ConvertedBins::chunk(const uint32_t* keys, long n, uint32_t back, ChunkBins& out) {
    for (long i = 0; i < n; ++i) {
        rgb_[3 * i] = byte(keys[i] >> 16);
        rgb_[3 * i + 1] = byte(keys[i] >> 8);
        rgb_[3 * i + 2] = byte(keys[i]);
    }
    colour::rgb_bytes_to_space(space_, rgb_, n, values_);
    long kept = 0;
    for (int k = 0; k < 3; ++k) {
        uint32_t* slot = out.slot[k];
        if (!has_bins_[k]) {
            std::fill(slot, slot + n, 0u);
            continue;
        }
        long done = 0;
        if (cpu::allows(cpu::Width::avx2)) done = rule_slots_avx2(lanes_of(rules_[k]), values_, k, n, slot);
        rule_slots(rules_[k], values_, k, done, n, slot);
        for (long i = 0; i < n; ++i) slot[i] = keys[i] == back ? 0u : slot[i];
    }
    for (long i = 0; i < n; ++i) kept += keys[i] != back;
    return kept;
}

RememberedBins::RememberedBins(CLR_SPACE space, const tagCLR_HISTOGRAM* records)
    : space_(space), rules_{BinRule(records[0]), BinRule(records[1]), BinRule(records[2])},
      entries_(size_t{1} << kBits) {
    for (int k = 0; k < 3; ++k) has_bins_[k] = records[k].counts != nullptr;
}

void RememberedBins::convert(Entry& e, uint32_t key) const {
    unsigned char c[3] = {byte(key >> 16), byte(key >> 8), byte(key)};
    double v[3];
    _rvRGB2ClrX(space_, c, v);
    for (int k = 0; k < 3; ++k) e.slot[k] = has_bins_[k] ? static_cast<uint32_t>(rules_[k](v[k]) + 1) : 0u;
    e.key = key;
}

long RememberedBins::chunk(const uint32_t* keys, long n, uint32_t back, ChunkBins& out) {
    long kept = 0;
    for (long i = 0; i < n; ++i) {
        const uint32_t key = keys[i];
        Entry& e = entries_[(key * 0x9E3779B1u) >> (32 - kBits)];
        if (e.key != key) {
            convert(e, key);
            ++misses_;
        }
        // Background cells take slot 0 (their colour is remembered too).
        const uint32_t keep = key != back ? 0xFFFFFFFFu : 0u;
        out.slot[0][i] = e.slot[0] & keep;
        out.slot[1][i] = e.slot[1] & keep;
        out.slot[2][i] = e.slot[2] & keep;
        kept += keep & 1u;
    }
    return kept;
}

}  // namespace rvprep
