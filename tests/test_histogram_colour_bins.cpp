// The binning paths of the colour statistic against the plain rule: the
// HSV and HLS tables over every byte colour, the converted and remembered
// chunks of every space, the private counters, and the statistic on images
// large enough for the tables, compared with a plain walk line by line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "cpu.h"
#include "histogram/colour_bins.h"
#include "histogram/record.h"
#include "histogram_fixtures.h"
#include "hooks.h"
#include "test_doubles.h"

using hist_test::Channel;
using hist_test::count_plain_colour;
using hist_test::Image;
using hist_test::kRanges;
using hist_test::make_image;
using hist_test::Records;
using hist_test::rule_bin;
using rvprep::testing::ScopedHooks;

namespace {

// Slot (bin + 1, 0 for dropped or no bins) of each channel of a colour.
void plain_slots(CLR_SPACE space, const tagCLR_HISTOGRAM* h, uint32_t key, uint32_t* out) {
    unsigned char c[3] = {static_cast<unsigned char>(key >> 16), static_cast<unsigned char>(key >> 8),
                          static_cast<unsigned char>(key)};
    double v[3];
    _rvRGB2ClrX(space, c, v);
    for (int k = 0; k < 3; ++k) out[k] = h[k].counts ? static_cast<uint32_t>(rule_bin(h[k], v[k]) + 1) : 0u;
}

struct RecordSetup {
    const char* name;
    std::vector<double> ranges, widths;  // in the channel order of the space
    int without_bins;                    // a record freed after set-up, or -1
};

// HSV channels H, S, V; HLS channels H, L, S.
std::vector<RecordSetup> setups(CLR_SPACE space) {
    const bool hls = space == CLR_HLS;
    auto order = [hls](std::vector<double> h, std::vector<double> s, std::vector<double> l) {
        std::vector<double> v = h;
        const auto& second = hls ? l : s;
        const auto& third = hls ? s : l;
        v.insert(v.end(), second.begin(), second.end());
        v.insert(v.end(), third.begin(), third.end());
        return v;
    };
    return {
        {"whole ranges", order({0, 360}, {0, 1}, {0, 255}), order({1}, {0.01}, {1}), -1},
        {"narrow ranges, odd widths", order({10, 300}, {0.1, 0.9}, {20, 240}), order({7.3}, {0.037}, {3}), -1},
        {"below the minimum, no bins in the middle", order({-5, 370}, {-0.3, 1.2}, {-7.5, 250}),
         order({0.5}, {0.1}, {2.5}), 1},
        {"fine bins, no bins last", order({0, 359.99}, {0, 1}, {0, 255}), order({0.007}, {1.0 / 3}, {0.25}), 2},
    };
}

class HueSpaceTables : public ::testing::TestWithParam<CLR_SPACE> {};

TEST_P(HueSpaceTables, EveryByteColourGetsThePlainBins) {
    const CLR_SPACE space = GetParam();
    for (const RecordSetup& s : setups(space)) {
        SCOPED_TRACE(s.name);
        Records r(space, s.ranges, s.widths);
        if (s.without_bins >= 0) _rvFreeClrHisto(&r.h[s.without_bins], 1);
        ASSERT_TRUE(rvprep::HueSpaceBins::handles(space, r.h));
        const rvprep::HueSpaceBins tables(space, r.h);
        std::vector<uint32_t> keys(rvprep::ChunkBins::kCells);
        rvprep::ChunkBins wide, narrow;
        long wrong = 0;
        // Blocks of consecutive keys; the background is one key of each
        // block, which must come out as slot 0 and be left out of the count.
        for (uint32_t start = 0; start < (1u << 24); start += rvprep::ChunkBins::kCells) {
            for (long i = 0; i < rvprep::ChunkBins::kCells; ++i) keys[i] = start + static_cast<uint32_t>(i);
            const uint32_t back = start + (start / 512) % 512;
            // An odd length, so that the vector steps and the tail both run.
            const long n = rvprep::ChunkBins::kCells - (start / 512) % 2;
            // The widest body the machine runs and the plain rule, through
            // the processor limit.
            long kept_wide = 0, kept_narrow = 0;
            {
                rvprep::cpu::ScopedLimit limit(rvprep::cpu::Width::avx2);
                kept_wide = tables.chunk(keys.data(), n, back, wide);
            }
            {
                rvprep::cpu::ScopedLimit limit(rvprep::cpu::Width::plain);
                kept_narrow = tables.chunk(keys.data(), n, back, narrow);
            }
            const long expect_kept = n - (back < start + n ? 1 : 0);
            if (kept_wide != expect_kept || kept_narrow != expect_kept) ++wrong;
            for (long i = 0; i < n; ++i) {
                uint32_t expect[3] = {0, 0, 0};
                if (keys[i] != back) plain_slots(space, r.h, keys[i], expect);
                for (int k = 0; k < 3; ++k)
                    if (wide.slot[k][i] != expect[k] || narrow.slot[k][i] != expect[k]) {
                        if (wrong < 5)
                            ADD_FAILURE() << "key " << keys[i] << " channel " << k << ": " << wide.slot[k][i] << " / "
                                          << narrow.slot[k][i] << ", plain " << expect[k];
                        ++wrong;
                    }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(HsvAndHls, HueSpaceTables, ::testing::Values(CLR_HSV, CLR_HLS));

TEST(HueSpaceTables, OnlyHueSpacesWithBinsThatFitSixteenBits) {
    Records small(CLR_HSV, {0, 360, 0, 1, 0, 255}, {1, 0.01, 1});
    EXPECT_TRUE(rvprep::HueSpaceBins::handles(CLR_HSV, small.h));
    EXPECT_TRUE(rvprep::HueSpaceBins::handles(CLR_HLS, small.h));
    for (int space = CLR_RGB; space < CLR_HSV; ++space)
        EXPECT_FALSE(rvprep::HueSpaceBins::handles(static_cast<CLR_SPACE>(space), small.h));
    // 65,534 bins fit, 65,535 do not (slot 65,535 + 1 would not).
    Records edge(CLR_HSV, {0, 65533, 0, 1, 0, 255}, {1, 0.01, 1});
    ASSERT_EQ(edge[0].bins, 65534);
    EXPECT_TRUE(rvprep::HueSpaceBins::handles(CLR_HSV, edge.h));
    Records over(CLR_HSV, {0, 1, 0, 65534, 0, 255}, {1, 1, 1});
    ASSERT_EQ(over[1].bins, 65535);
    EXPECT_FALSE(rvprep::HueSpaceBins::handles(CLR_HSV, over.h));
    // A record without bins does not count, whatever it held before.
    _rvFreeClrHisto(&over.h[1], 1);
    EXPECT_TRUE(rvprep::HueSpaceBins::handles(CLR_HSV, over.h));
}

// Ranges a little inside the data (values are dropped at both ends) and
// widths that do not divide them.
void random_setup(std::mt19937& rng, CLR_SPACE space, std::vector<double>& ranges, std::vector<double>& widths) {
    ranges.clear();
    widths.clear();
    for (int k = 0; k < 3; ++k) {
        const Channel ch = kRanges[space][k];
        const double span = ch.hi - ch.lo;
        const double lo = ch.lo + span * (rng() % 3) / 20.0, hi = ch.hi - span * (rng() % 3) / 20.0;
        ranges.push_back(lo);
        ranges.push_back(hi);
        widths.push_back((hi - lo) / (1 + rng() % 400) * 1.0001);
    }
}

// The converted chunks and the remembered colours, on the same keys: many
// colours (the remembered ones then displace each other in their table),
// or few that repeat, with a background among them.
TEST(ConvertedAndRememberedBins, ChunksOfEveryLengthMatchThePlainRule) {
    std::mt19937 rng(5);
    // Every space with ranges that drop values at both ends, then RGB with
    // widths whose products with byte values lie next to whole numbers
    // (where the product alone would truncate differently from the division,
    // as 7 * (1 / 0.07) and 33 * (1 / 1.1) do) and one of exactly 1.
    for (int round = 0; round < 24; ++round) {
        const int space = round % 12 < 10 ? round % 12 : CLR_RGB;
        const bool few = round >= 12;
        SCOPED_TRACE(testing::Message() << "round " << round);
        std::vector<double> ranges, widths;
        random_setup(rng, static_cast<CLR_SPACE>(space), ranges, widths);
        if (round % 12 == 10) ranges = {0, 255, 0, 255, 0, 200}, widths = {0.07, 1.0 / 3, 1.1};
        if (round % 12 == 11) ranges = {0, 255, -0.5, 255, 3, 255}, widths = {1, 2.55, 0.3};
        Records r(static_cast<CLR_SPACE>(space), ranges, widths);
        if (round % 3 == 1) _rvFreeClrHisto(&r.h[round % 2 + 1], 1);
        rvprep::ConvertedBins converted(static_cast<CLR_SPACE>(space), r.h);
        rvprep::RememberedBins remembered(static_cast<CLR_SPACE>(space), r.h);
        std::vector<uint32_t> palette(few ? 9 : 0);
        for (auto& c : palette) c = rng() & 0xFFFFFFu;
        rvprep::ChunkBins by_conversion, by_memory;
        for (long n : {1L, 2L, 3L, 7L, 255L, 511L, 512L, 512L}) {
            std::vector<uint32_t> keys(static_cast<size_t>(n));
            const uint32_t back = few ? palette[0] : rng() & 0xFFFFFFu;
            long expect_kept = 0;
            for (auto& k : keys) {
                k = few ? palette[rng() % palette.size()] : rng() % 4 == 0 ? back : rng() & 0xFFFFFFu;
                expect_kept += k != back;
            }
            EXPECT_EQ(converted.chunk(keys.data(), n, back, by_conversion), expect_kept);
            EXPECT_EQ(remembered.chunk(keys.data(), n, back, by_memory), expect_kept);
            for (long i = 0; i < n; ++i) {
                uint32_t expect[3] = {0, 0, 0};
                if (keys[i] != back) plain_slots(static_cast<CLR_SPACE>(space), r.h, keys[i], expect);
                for (int k = 0; k < 3; ++k) {
                    ASSERT_EQ(by_conversion.slot[k][i], expect[k]) << "n " << n << " cell " << i;
                    ASSERT_EQ(by_memory.slot[k][i], expect[k]) << "n " << n << " cell " << i;
                }
            }
        }
        // Few colours are converted once each; many mostly once per cell.
        const long misses = remembered.take_misses();
        if (few) EXPECT_LE(misses, 9);
        else EXPECT_GT(misses, 1000);
        EXPECT_EQ(remembered.take_misses(), 0);
    }
}

TEST(BinAccumulator, SettlesToWhatAddBinGivesLineByLine) {
    std::mt19937 rng(9);
    // Small, odd and large records (the last is counted directly), with
    // the range followed cell by cell or found when the line settles.
    struct Case {
        double maxValue;
        long line_cells;
    };
    for (const Case c : {Case{0, 0}, Case{0, 1500}, Case{4, 0}, Case{4, 1500}, Case{360, 0}, Case{360, 1500},
                         Case{70000, 0}, Case{70000, 1500}}) {
        SCOPED_TRACE(testing::Message() << c.maxValue << " " << c.line_cells);
        const double maxValue = c.maxValue;
        const long line_cells = c.line_cells;
        double range[] = {0, maxValue}, width[] = {1};
        tagCLR_HISTOGRAM fast = {}, plain = {};
        ASSERT_EQ(_rvResetClrHisto(&fast, CLR_GRAY, range, width, nullptr, nullptr, 1), 1);
        ASSERT_EQ(_rvResetClrHisto(&plain, CLR_GRAY, range, width, nullptr, nullptr, 1), 1);
        const uint32_t slots_in_use = static_cast<uint32_t>(fast.bins) + 1;
        {
            rvprep::BinAccumulator acc(fast, line_cells);
            for (int line = 0; line < 40; ++line) {
                const long n = line % 4 == 0 ? line % 5 : 1 + rng() % 1500;
                std::vector<uint32_t> slots(static_cast<size_t>(n));
                // Runs of one slot, dropped values (slot 0) and scattered ones.
                const uint32_t around = rng() % slots_in_use;
                for (auto& s : slots)
                    s = rng() % 3 == 0 ? 0u
                        : rng() % 2    ? around
                                       : std::min<uint32_t>(slots_in_use - 1, around + rng() % 50);
                for (long i = 0; i < n;) {
                    const long m = std::min<long>(n - i, 1 + rng() % 600);
                    acc.add(slots.data() + i, m);
                    i += m;
                }
                acc.settle();
                for (uint32_t s : slots) rvprep::add_bin(plain, static_cast<int32_t>(s) - 1);
                ASSERT_TRUE(std::equal(fast.counts, fast.counts + fast.bins, plain.counts)) << "line " << line;
                ASSERT_EQ(fast.lowBin, plain.lowBin);
                ASSERT_EQ(fast.highBin, plain.highBin);
            }
        }
        _rvFreeClrHisto(&fast, 1);
        _rvFreeClrHisto(&plain, 1);
    }
}

TEST(HueSpaceTables, CountingIntoTheCopiesMatchesAddBinLineByLine) {
    std::mt19937 rng(3);
    for (CLR_SPACE space : {CLR_HSV, CLR_HLS})
        for (int without : {-1, 0, 2}) {
            SCOPED_TRACE(testing::Message() << space << " without " << without);
            std::vector<double> ranges, widths;
            random_setup(rng, space, ranges, widths);
            Records fast(space, ranges, widths), plain(space, ranges, widths);
            if (without >= 0) {
                _rvFreeClrHisto(&fast.h[without], 1);
                _rvFreeClrHisto(&plain.h[without], 1);
            }
            const rvprep::HueSpaceBins tables(space, fast.h);
            // From keys or from byte rows, with or without the AVX2 kernel.
            for (int way = 0; way < 4; ++way) {
                const bool wide = way % 2 == 0, rows = way >= 2;
                std::vector<rvprep::BinAccumulator> acc;
                for (int k = 0; k < 3; ++k) acc.emplace_back(fast.h[k], 1 << 20);
                for (auto& a : acc) ASSERT_TRUE(a.takes_copies());
                rvprep::BinAccumulator* const into[3] = {&acc[0], &acc[1], &acc[2]};
                for (long n : {1L, 2L, 3L, 7L, 513L, 4096L}) {
                    std::vector<uint32_t> keys(static_cast<size_t>(n));
                    const uint32_t back = rng() & 0xFFFFFFu;
                    long expect_kept = 0;
                    for (auto& k : keys) {
                        k = rng() % 5 == 0 ? back : rng() & 0xFFFFFFu;
                        expect_kept += k != back;
                    }
                    std::vector<unsigned char> r, g, b;
                    for (uint32_t key : keys) {
                        r.push_back(static_cast<unsigned char>(key >> 16));
                        g.push_back(static_cast<unsigned char>(key >> 8));
                        b.push_back(static_cast<unsigned char>(key));
                    }
                    const unsigned char* rgb[3] = {r.data(), g.data(), b.data()};
                    rvprep::cpu::ScopedLimit limit(wide ? rvprep::cpu::Width::avx2 : rvprep::cpu::Width::plain);
                    const long kept = rows ? tables.count(rgb, n, back, into) : tables.count(keys.data(), n, back, into);
                    EXPECT_EQ(kept, expect_kept);
                    for (auto& a : acc) a.settle();
                    for (uint32_t key : keys) {
                        if (key == back) continue;
                        uint32_t slots[3];
                        plain_slots(space, plain.h, key, slots);
                        for (int k = 0; k < 3; ++k)
                            if (plain[k].counts) rvprep::add_bin(plain[k], static_cast<int32_t>(slots[k]) - 1);
                    }
                    for (int k = 0; k < 3; ++k) {
                        if (!plain[k].counts) continue;
                        ASSERT_EQ(fast.counts(k), plain.counts(k)) << "way " << way << " n " << n << " channel " << k;
                        ASSERT_EQ(fast[k].lowBin, plain[k].lowBin);
                        ASSERT_EQ(fast[k].highBin, plain[k].highBin);
                    }
                }
            }
        }
}

// Calls `check` at every step of the display; stops after `stop_after`
// steps when that is not negative.
class LineChecker : public rvprep::ProgressSink {
public:
    LineChecker(std::function<void()> check, long stop_after) : check_(std::move(check)), stop_after_(stop_after) {}
    void step_it() override {
        ++steps;
        check_();
    }
    bool stop_requested() override { return stop_after_ >= 0 && steps >= stop_after_; }
    void end() override { ++ends; }
    long steps = 0, ends = 0;

private:
    std::function<void()> check_;
    long stop_after_;
};

struct Shape {
    long lines, cells;
};

// Images of enough cells for the statistic to build the tables, in rows of
// 1, 2 and 3 cells and of odd widths, compared with the plain walk as the
// lines go (every line, but only about 500 of the tallest images), with
// the default and a custom background, colour-table images, rectangles
// that leave the image on the right, records without bins, and stops.
TEST(ColourStatistic, HueSpaceTablesMatchAPlainWalkLineByLine) {
    // The long lines count straight into the copies (few bins beside the
    // cells of a line).
    const Shape shapes[] = {{524288, 1}, {262144, 2}, {174763, 3}, {801, 799}, {733, 739}, {271, 1999}};
    std::mt19937 rng(21);
    for (int round = 0; round < 24; ++round) {
        const Shape s = shapes[round % 6];
        const CLR_SPACE space = round % 2 ? CLR_HLS : CLR_HSV;
        const bool lut = round % 4 == 3;
        const bool few = round % 3 == 0;
        SCOPED_TRACE(testing::Message() << "round " << round << " " << s.lines << "x" << s.cells << " space "
                                        << space << " lut " << lut << " few " << few);
        Image img = lut ? make_image(s.lines, s.cells, 1, RVX_BANDS_LUT)
                        : make_image(s.lines, s.cells, 3, RVX_BANDS_RGB);
        std::vector<uint32_t> palette(few ? 5 : 0);
        for (auto& c : palette) c = rng() & 0xFFFFFFu;
        if (!palette.empty()) palette[0] = 0xFFFFFFu;
        if (lut) {
            unsigned char *lr, *lg, *lb;
            rvGetColorLut(img.get(), &lr, &lg, &lb);
            for (int i = 0; i < 256; ++i) {
                const uint32_t c = palette.empty() ? (i == 7 ? 0xFFFFFFu : rng() & 0xFFFFFFu) : palette[i % 5];
                lr[i] = c >> 16, lg[i] = (c >> 8) & 0xFF, lb[i] = c & 0xFF;
            }
        }
        for (long y = 0; y < s.lines; ++y)
            for (long x = 0; x < s.cells; ++x) {
                if (lut) {
                    rvSetCell(img.get(), 0, 0, y, x, rng() % 256);
                    continue;
                }
                // Runs of one colour now and then, white among them.
                const uint32_t c = palette.empty() ? (rng() % 8 == 0 ? 0xFFFFFFu : rng() & 0xFFFFFFu)
                                                   : palette[rng() % palette.size()];
                for (long b = 0; b < 3; ++b) rvSetCell(img.get(), 0, b, y, x, (c >> (16 - 8 * b)) & 0xFF);
            }
        std::vector<double> ranges, widths;
        random_setup(rng, space, ranges, widths);
        if (round % 5 == 0) widths = {1, space == CLR_HSV ? 0.01 : 1, space == CLR_HSV ? 1 : 0.01};
        int custom[3] = {static_cast<int>(palette.empty() ? 0 : palette[1] >> 16),
                         static_cast<int>(palette.empty() ? 0 : (palette[1] >> 8) & 0xFF),
                         static_cast<int>(palette.empty() ? 0 : palette[1] & 0xFF)};
        int* background = round % 4 == 1 ? custom : nullptr;
        Records fast(space, ranges, widths, background), plain(space, ranges, widths, background);
        if (round % 7 == 6) {
            _rvFreeClrHisto(&fast.h[2], 1);
            _rvFreeClrHisto(&plain.h[2], 1);
        }
        // The whole image, or a rectangle that leaves the image on the
        // right for the wide shapes.
        CLRect rect(0, 0, s.cells, s.lines);
        if (s.cells > 3 && round % 3 != 0) rect = CLRect(3, 1, s.cells + 2, s.lines - 2);
        ASSERT_GE(static_cast<long long>(rect.Width()) * rect.Height(), rvprep::HueSpaceBins::kWorthCells);
        long bands[] = {0, 1, 2};
        long info = 0;
        rvGetBandsInfo(img.get(), &info);
        int32_t backCells = 0;
        long line = rect.top;
        long mismatches = 0;
        auto plain_line = [&] {
            for (long x = rect.left; x < rect.right; ++x)
                count_plain_colour(img.get(), bands, info, space, plain.h, line, x, backCells);
            ++line;
            // Every line of the short images, about 500 lines of the tall
            // ones (and their last).
            const long every = std::max(1L, rect.Height() / 500);
            if ((line - rect.top) % every != 0 && line != rect.bottom) return;
            for (int k = 0; k < 3; ++k) {
                if (!plain[k].counts) continue;
                const bool same = std::equal(plain[k].counts, plain[k].counts + plain[k].bins, fast[k].counts) &&
                                  plain[k].lowBin == fast[k].lowBin && plain[k].highBin == fast[k].highBin;
                mismatches += !same;
            }
        };
        const long stop_after = round % 6 == 5 ? 1 + static_cast<long>(rng() % (rect.Height() - 1)) : -1;
        LineChecker checker(plain_line, stop_after);
        ScopedHooks hooks(&checker);
        CLRect asked = rect;
        const int result = _rvStatClrxHistoInRect(img.get(), space, fast.h, bands, 0, &asked);
        EXPECT_EQ(mismatches, 0);
        if (stop_after >= 0) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(checker.steps, stop_after);
            EXPECT_EQ(checker.ends, 0);
            for (int k = 0; k < 3; ++k) EXPECT_EQ(fast[k].counts, nullptr);
            continue;
        }
        ASSERT_EQ(result, 1);
        EXPECT_EQ(checker.steps, rect.Height());
        EXPECT_EQ(checker.ends, 1);
        for (int k = 0; k < 3; ++k) {
            if (!plain[k].counts) continue;
            EXPECT_EQ(fast[k].backCells, backCells);
            EXPECT_EQ(fast[k].area, (rect.Height() - 1) * (rect.Width() - 1));
            uint32_t peak = 0;
            for (int i = 0; i < plain[k].bins; ++i) peak = std::max(peak, plain[k].counts[i]);
            EXPECT_EQ(fast[k].peakCount, peak);
        }
    }
}

}  // namespace
