// Colour-space conversion: the documented values of each space, the channels
// each space leaves alone, the integer-part rules, and the ranges of every
// channel over all byte colours.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "colour.h"
#include "colour/convert_row.h"
#include "cpu.h"

namespace {

constexpr double kUntouched = -777.0;

struct Case {
    const char* name;
    CLR_SPACE space;
    unsigned char rgb[3];
    double expected[3];  // kKeep: the channel keeps its previous contents
    double tolerance;
};

const double kKeep = std::numeric_limits<double>::quiet_NaN();

// Hues of colours whose three channels differ, one for each channel
// holding the maximum, are worked out by hand in the comments: with R, G, B
// of 200, 50, 100 in some order, max = 200, min = 50 and delta = 150.
//  HSV, HLS: red largest (200,50,100): (B - G quotients) (200-100)/150 -
//    (200-50)/150 = 2/3 - 1 = -1/3, times 60 = -20, plus 360 = 340.
//    Green largest (50,200,100): 2 + (200-50)/150 - (200-100)/150 = 2 + 1 -
//    2/3 = 7/3, times 60 = 140. Blue largest (100,50,200): 4 + (200-50)/150
//    - (200-100)/150 = 4 + 1 - 2/3 = 13/3, times 60 = 260.
//    S = 150/200 = 0.75 (HSV); L = (200+50)/2 = 125, below 127.5, so
//    S = 150/(200+50) = 0.6 (HLS).
//  HLS, light blue largest (200,150,250): delta 100, L = 200 above 127.5,
//    S = 100/(510-250-150) = 100/110; H = (4 + (250-150)/100 -
//    (250-200)/100) * 60 = (4 + 1 - 0.5) * 60 = 270.
//  HSI: I = 350/3 = 116.667 and S = 1 - 50/I = 1 - 3/7 = 0.571429 for all
//    three; the hue is acos(((R-G) + (R-B))/2 / sqrt((R-G)^2 + (R-B)(G-B)))
//    times 180/3.14159, taken from 360 when G < B; sqrt(17500) = 132.2876:
//    (200,50,100): 125/132.2876 = 0.944911, acos 0.333473 rad = 19.106621
//      degrees, G < B: 340.893379.
//    (50,200,100): -100/132.2876 = -0.755929, acos 2.427868 rad = 139.106723.
//    (100,50,200): -25/132.2876 = -0.188982, acos 1.760922 rad = 100.893480,
//      G < B: 259.106520.
//    Dark (1,1,0): 0.5/sqrt(0 + 1*1) = 0.5, acos = pi/3 rad = 60.000051.
//    Dark (2,1,0): 1.5/sqrt(1 + 2*1) = 0.866025, acos = pi/6 rad = 30.000025.
// The hue factor is 180 / 3.14159, not 180 / pi: pure green is 120.000101,
// and its tolerance tells the two apart.
const Case kCases[] = {
    {"black gray", CLR_GRAY, {0, 0, 0}, {0, kKeep, kKeep}, 0},
    {"white gray", CLR_GRAY, {255, 255, 255}, {255, kKeep, kKeep}, 1e-9},
    // 0.3 * 10 + 0.59 * 20 + 0.11 * 30 = 3 + 11.8 + 3.3
    {"(10,20,30) gray", CLR_GRAY, {10, 20, 30}, {18.1, kKeep, kKeep}, 1e-12},
    {"rgb copy", CLR_RGB, {200, 100, 50}, {200, 100, 50}, 0},
    {"white i1i2i3", CLR_I1I2I3, {255, 255, 255}, {255, 0, 0}, 0},
    {"orange i1i2i3", CLR_I1I2I3, {200, 100, 50}, {116.667, 75, 62.5}, 5e-4},
    {"black hsi", CLR_HSI, {0, 0, 0}, {0, 0, 0}, 0},
    {"white hsi", CLR_HSI, {255, 255, 255}, {0, 0, 255}, 0},
    {"red hsi", CLR_HSI, {255, 0, 0}, {0, 1, 85}, 1e-12},
    {"green hsi", CLR_HSI, {0, 255, 0}, {120.000101, 1, 85}, 5e-7},
    {"blue hsi", CLR_HSI, {0, 0, 255}, {239.999899, 1, 85}, 5e-7},
    {"cyan hsi", CLR_HSI, {0, 255, 255}, {180.000152, 1, 170}, 5e-7},
    {"magenta hsi", CLR_HSI, {255, 0, 255}, {360 - 60.000051, 1, 170}, 5e-7},
    {"gray hsi", CLR_HSI, {128, 128, 128}, {0, 0, 128}, 0},
    {"red largest hsi", CLR_HSI, {200, 50, 100}, {340.893379, 0.571429, 116.667}, 5e-4},
    {"green largest hsi", CLR_HSI, {50, 200, 100}, {139.106723, 0.571429, 116.667}, 5e-4},
    {"blue largest hsi", CLR_HSI, {100, 50, 200}, {259.106520, 0.571429, 116.667}, 5e-4},
    {"dark (1,1,0) hsi keeps S 0", CLR_HSI, {1, 1, 0}, {60.000051, 0, 0.667}, 5e-4},
    {"dark (2,1,0) hsi", CLR_HSI, {2, 1, 0}, {30.000025, 1, 1}, 5e-6},
    {"black nrgb", CLR_NRGB, {0, 0, 0}, {0, 0, 0}, 0},
    {"white nrgb", CLR_NRGB, {255, 255, 255}, {0.57735, 0.57735, 0.57735}, 5e-6},
    {"white xyz", CLR_XYZ, {255, 255, 255}, {242.25, 255, 277.695}, 1e-9},
    {"black xyy", CLR_XYY, {0, 0, 0}, {0, 0, 0}, 0},
    {"white xyy", CLR_XYY, {255, 255, 255}, {0.312603, 0.329056, 255}, 5e-7},
    {"black ucs", CLR_UCS, {0, 0, 0}, {0, 0, 0}, 0},
    {"white ucs", CLR_UCS, {255, 255, 255}, {255, 0.19774, 0.468335}, 5e-6},
    {"black luv", CLR_LUV, {0, 0, 0}, {-16, 41.12992, 97.56032}, 1e-9},
    {"white luv", CLR_LUV, {255, 255, 255}, {100, 0.002, -0.916}, 5e-4},
    {"black hsv", CLR_HSV, {0, 0, 0}, {0, 0, 0}, 0},
    {"white hsv", CLR_HSV, {255, 255, 255}, {0, 0, 255}, 0},
    {"red hsv", CLR_HSV, {255, 0, 0}, {0, 1, 255}, 0},
    {"green hsv", CLR_HSV, {0, 255, 0}, {120, 1, 255}, 0},
    {"blue hsv", CLR_HSV, {0, 0, 255}, {240, 1, 255}, 0},
    {"yellow hsv takes the red branch", CLR_HSV, {255, 255, 0}, {60, 1, 255}, 0},
    {"orange hsv", CLR_HSV, {200, 100, 50}, {20, 0.75, 200}, 1e-12},
    {"red largest hsv wraps below 0", CLR_HSV, {200, 50, 100}, {340, 0.75, 200}, 1e-12},
    {"green largest hsv", CLR_HSV, {50, 200, 100}, {140, 0.75, 200}, 1e-12},
    {"blue largest hsv", CLR_HSV, {100, 50, 200}, {260, 0.75, 200}, 1e-12},
    {"black hls", CLR_HLS, {0, 0, 0}, {0, 0, 0}, 0},
    {"white hls", CLR_HLS, {255, 255, 255}, {0, 255, 0}, 0},
    {"gray hls", CLR_HLS, {128, 128, 128}, {0, 128, 0}, 0},
    {"orange hls", CLR_HLS, {200, 100, 50}, {20, 125, 0.6}, 1e-12},
    {"red largest hls", CLR_HLS, {200, 50, 100}, {340, 125, 0.6}, 1e-12},
    {"green largest hls", CLR_HLS, {50, 200, 100}, {140, 125, 0.6}, 1e-12},
    {"blue largest hls", CLR_HLS, {100, 50, 200}, {260, 125, 0.6}, 1e-12},
    {"light blue largest hls", CLR_HLS, {200, 150, 250}, {270, 200, 100.0 / 110.0}, 1e-12},
};

TEST(Rgb2ClrX, DocumentedValuesOfEachSpace) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        unsigned char rgb[3] = {c.rgb[0], c.rgb[1], c.rgb[2]};
        double out[3] = {kUntouched, kUntouched, kUntouched};
        _rvRGB2ClrX(c.space, rgb, out);
        for (int k = 0; k < 3; ++k) {
            if (std::isnan(c.expected[k])) EXPECT_EQ(out[k], kUntouched) << "channel " << k;
            else EXPECT_NEAR(out[k], c.expected[k], c.tolerance) << "channel " << k;
        }
        // The byte form and the double form agree bit for bit.
        double in[3] = {double(rgb[0]), double(rgb[1]), double(rgb[2])};
        double out2[3] = {kUntouched, kUntouched, kUntouched};
        _rvRGB2ClrX(c.space, in, out2);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(std::memcmp(&out[k], &out2[k], sizeof(double)), 0) << "channel " << k;
    }
}

TEST(Rgb2ClrX, SpaceOutsideTheEnumerationWritesNothing) {
    for (int32_t space : {-2, 10, 1000, -1000}) {
        unsigned char rgb[3] = {200, 100, 50};
        double out[3] = {1, 2, 3};
        _rvRGB2ClrX(static_cast<CLR_SPACE>(space), rgb, out);
        EXPECT_EQ(out[0], 1) << space;
        EXPECT_EQ(out[1], 2) << space;
        EXPECT_EQ(out[2], 3) << space;
    }
}

// The length is a power 0.5, which differs from a square root in the last
// bit for some colours.
TEST(Rgb2ClrX, NrgbLengthIsAPowerOneHalf) {
    // volatile keeps the compiler from folding pow at build time, which
    // would round differently from the run-time library.
    volatile double len2_in = 54.0 * 54.0 + 2.0 * 2.0 + 1.0;
    const double len2 = len2_in;
    ASSERT_NE(std::pow(len2, 0.5), std::sqrt(len2));
    unsigned char rgb[3] = {54, 2, 1};
    double out[3];
    _rvRGB2ClrX(CLR_NRGB, rgb, out);
    EXPECT_EQ(out[0], 54.0 / std::pow(len2, 0.5));
    EXPECT_EQ(out[1], 2.0 / std::pow(len2, 0.5));
    EXPECT_EQ(out[2], 1.0 / std::pow(len2, 0.5));
}

// For fractional input the hue branch is chosen by integer parts: R = 1.2
// and G = 1.8 share the integer part 1, so red's branch is taken although
// green holds the maximum.
TEST(Rgb2ClrX, HueBranchComparesIntegerParts) {
    double out[3];
    // (1.2, 1.8, 0): max 1.8, delta 1.8; integer parts of R and the max are
    // both 1, so red's branch: (1.8 - 0)/1.8 - (1.8 - 1.8)/1.8 = 1, 60
    // degrees (green's would give (2 + 0.6/1.8 - 1) * 60 = 80).
    double rgb[3] = {1.2, 1.8, 0.0};
    _rvRGB2ClrX(CLR_HSV, rgb, out);
    EXPECT_NEAR(out[0], 60.0, 1e-12);
    // (1.2, 2.5, 0): integer parts 1 and 2 differ, green's branch:
    // 2 + (2.5 - 1.2)/2.5 - (2.5 - 0)/2.5 = 2 + 0.52 - 1 = 1.52, 91.2 degrees.
    double rgb2[3] = {1.2, 2.5, 0.0};
    _rvRGB2ClrX(CLR_HSV, rgb2, out);
    EXPECT_NEAR(out[0], 91.2, 1e-12);
    // (1, 257, 0): only the low eight bits count, 257 and 1 look alike, so
    // red's branch: 257/257 - 0/257 = 1, 60 degrees (green's: 119.77).
    double rgb3[3] = {1.0, 257.0, 0.0};
    _rvRGB2ClrX(CLR_HSV, rgb3, out);
    EXPECT_NEAR(out[0], 60.0, 1e-12);
}

// Below L = 127.5 the saturation of HLS is 0 when the integer part of
// max + min has no low bits set.
TEST(Rgb2ClrX, HlsSaturationZeroWhenMaxPlusMinHasNoLowBits) {
    double rgb[3] = {0.5, 0.0, 0.0};
    double out[3];
    _rvRGB2ClrX(CLR_HLS, rgb, out);
    EXPECT_EQ(out[1], 0.25);
    EXPECT_EQ(out[2], 0.0);
    EXPECT_EQ(out[0], 0.0);
    double rgb2[3] = {1.5, 0.0, 0.0};
    _rvRGB2ClrX(CLR_HLS, rgb2, out);
    EXPECT_EQ(out[2], 1.0);
}

// Non-finite and huge input gives values without meaning but no fault
// (the integer-part tests stay defined), and still writes only the
// channels of its space.
TEST(Rgb2ClrX, NonFiniteInputWritesOnlyTheSpacesChannels) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int space = -2; space <= 10; ++space)
        for (double v : {nan, inf, -inf, 1e300, -1e300, 9.3e18}) {
            double rgb[3] = {v, 10.0, 20.0};
            double out[3] = {kUntouched, kUntouched, kUntouched};
            _rvRGB2ClrX(static_cast<CLR_SPACE>(space), rgb, out);
            const int written = space == -1 ? 1 : (space < -1 || space > 9) ? 0 : 3;
            for (int k = 0; k < 3; ++k) {
                if (k < written) EXPECT_NE(out[k], kUntouched) << space << " " << v << " channel " << k;
                else EXPECT_EQ(out[k], kUntouched) << space << " " << v << " channel " << k;
            }
        }
}

struct Range {
    double lo[3], hi[3];
};

// The ranges of each channel over all byte colours; "about" bounds carry a
// little slack.
const Range kRanges[11] = {
    {{0, 0, 0}, {255, 0, 0}},                            // gray (channel 0 only)
    {{0, 0, 0}, {255, 255, 255}},                        // rgb
    {{0, -127.5, -127.5}, {255, 127.5, 127.5}},          // i1i2i3
    {{0, 0, 0}, {360, 1, 255}},                          // hsi (hue below 360)
    {{0, 0, 0}, {1, 1, 1}},                              // nrgb
    {{0, 0, 0}, {242.25, 255, 277.695}},                 // xyz
    {{0, 0, 0}, {0.6405, 0.6005, 255}},                  // xyy
    {{0, 0, 0}, {255, 0.4505, 0.5615}},                  // ucs
    {{-16, -87.55, -134.05}, {100, 178.15, 104.75}},    // luv
    {{0, 0, 0}, {360, 1, 255}},                          // hsv
    {{0, 0, 0}, {360, 255, 1}},                          // hls
};

#if defined(NDEBUG)
constexpr int kStride = 1;
#else
constexpr int kStride = 3;  // unoptimised builds step through 0, 3, ..., 255
#endif

class ByteColourRange : public ::testing::TestWithParam<int> {};

TEST_P(ByteColourRange, EveryByteColourStaysInRangeAndIsNeverNaN) {
    const int s = GetParam() + 1;  // index into kRanges
    const CLR_SPACE space = static_cast<CLR_SPACE>(GetParam());
    const int channels = space == CLR_GRAY ? 1 : 3;
    const bool has_hue = space == CLR_HSI || space == CLR_HSV || space == CLR_HLS;
    const double slack = 1e-9;
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    long failures = 0;
    for (int r = 0; r < 256; r += kStride)
        for (int g = 0; g < 256; g += kStride)
            for (int b = 0; b < 256; b += kStride) {
                unsigned char rgb[3] = {static_cast<unsigned char>(r), static_cast<unsigned char>(g),
                                        static_cast<unsigned char>(b)};
                double out[3] = {0, 0, 0};
                _rvRGB2ClrX(space, rgb, out);
                for (int k = 0; k < channels; ++k) {
                    const double v = out[k];
                    const bool below_360 = has_hue && k == 0;
                    const bool ok = v == v && v >= kRanges[s].lo[k] - slack &&
                                    (below_360 ? v < kRanges[s].hi[k] : v <= kRanges[s].hi[k] + slack);
                    if (!ok && ++failures <= 10)
                        ADD_FAILURE() << "channel " << k << " colour " << r << "," << g << "," << b << " gives "
                                      << v;
                    if (v < lo[k]) lo[k] = v;
                    if (v > hi[k]) hi[k] = v;
                }
            }
    EXPECT_EQ(failures, 0);
    if (kStride != 1) return;
    // Every bound of the table is reached (the rounded ones to their digits).
    struct Bound {
        CLR_SPACE space;
        int channel;
        bool upper;
        double value, tolerance;
    };
    const Bound bounds[] = {
        {CLR_GRAY, 0, true, 255, slack},       {CLR_I1I2I3, 1, false, -127.5, 0},
        {CLR_I1I2I3, 1, true, 127.5, 0},       {CLR_I1I2I3, 2, false, -127.5, 0},
        {CLR_I1I2I3, 2, true, 127.5, 0},       {CLR_XYZ, 0, true, 242.25, slack},
        {CLR_XYZ, 2, true, 277.695, slack},    {CLR_XYY, 0, true, 0.640, 5e-4},
        {CLR_XYY, 1, true, 0.600, 5e-4},       {CLR_UCS, 1, true, 0.450, 5e-4},
        {CLR_UCS, 2, true, 0.561, 5e-4},       {CLR_LUV, 0, false, -16, 0},
        {CLR_LUV, 0, true, 100, slack},        {CLR_LUV, 1, false, -87.5, 0.05},
        {CLR_LUV, 1, true, 178.1, 0.05},       {CLR_LUV, 2, false, -134, 0.5},
        {CLR_LUV, 2, true, 104.7, 0.05},       {CLR_HSI, 1, true, 1, slack},
        {CLR_HSV, 1, true, 1, 0},              {CLR_HLS, 2, true, 1, 0},
    };
    for (const Bound& bd : bounds) {
        if (bd.space != space) continue;
        EXPECT_NEAR(bd.upper ? hi[bd.channel] : lo[bd.channel], bd.value, bd.tolerance)
            << "channel " << bd.channel << (bd.upper ? " maximum" : " minimum");
    }
}

INSTANTIATE_TEST_SUITE_P(AllSpaces, ByteColourRange, ::testing::Range(-1, 10));

// The byte form (with its tables) and the line converter against the double
// form on the widened colour, bit for bit, over every byte colour; the
// channels a space leaves alone keep their contents on every path.
class BytePaths : public ::testing::TestWithParam<int> {};

TEST_P(BytePaths, MatchTheDoubleFormBitForBit) {
    const CLR_SPACE space = static_cast<CLR_SPACE>(GetParam());
    std::vector<unsigned char> line;
    for (int g = 0; g < 256; g += kStride)
        for (int b = 0; b < 256; b += kStride) {
            line.push_back(0);
            line.push_back(static_cast<unsigned char>(g));
            line.push_back(static_cast<unsigned char>(b));
        }
    const long n = static_cast<long>(line.size() / 3);
    std::vector<double> by_line(line.size()), by_cell(line.size()), by_double(line.size());
    long wrong = 0;
    for (int r = 0; r < 256; r += kStride) {
        for (long k = 0; k < n; ++k) line[3 * k] = static_cast<unsigned char>(r);
        std::fill(by_line.begin(), by_line.end(), kUntouched);
        std::fill(by_cell.begin(), by_cell.end(), kUntouched);
        std::fill(by_double.begin(), by_double.end(), kUntouched);
        // Two calls of odd lengths, so that the vector steps and the tails
        // both take part.
        const long first = 1001;
        rvprep::colour::rgb_bytes_to_space(space, line.data(), first, by_line.data());
        rvprep::colour::rgb_bytes_to_space(space, line.data() + 3 * first, n - first, by_line.data() + 3 * first);
        // Every vector width the machine runs, through the processor limit
        // (the widths themselves, then their tails and SSE2 or plain rests).
        std::vector<std::vector<double>> by_width;
        for (rvprep::cpu::Width w : rvprep::cpu::kWidths) {
            rvprep::cpu::ScopedLimit limit(w);
            std::vector<double>& v = by_width.emplace_back(line.size(), kUntouched);
            rvprep::colour::rgb_bytes_to_space(space, line.data(), first, v.data());
            rvprep::colour::rgb_bytes_to_space(space, line.data() + 3 * first, n - first, v.data() + 3 * first);
        }
        for (long k = 0; k < n; ++k) {
            _rvRGB2ClrX(space, &line[3 * k], &by_cell[3 * k]);
            double w[3] = {double(line[3 * k]), double(line[3 * k + 1]), double(line[3 * k + 2])};
            _rvRGB2ClrX(space, w, &by_double[3 * k]);
        }
        for (size_t i = 0; i < by_double.size(); ++i) {
            const bool same = std::memcmp(&by_line[i], &by_double[i], sizeof(double)) == 0 &&
                              std::memcmp(&by_cell[i], &by_double[i], sizeof(double)) == 0 &&
                              std::memcmp(&by_width[0][i], &by_double[i], sizeof(double)) == 0 &&
                              std::memcmp(&by_width[1][i], &by_double[i], sizeof(double)) == 0 &&
                              std::memcmp(&by_width[2][i], &by_double[i], sizeof(double)) == 0;
            if (!same && ++wrong <= 5)
                ADD_FAILURE() << "colour " << r << "," << int(line[i / 3 * 3 + 1]) << "," << int(line[i / 3 * 3 + 2])
                              << " channel " << i % 3 << ": line " << by_line[i] << ", cell " << by_cell[i]
                              << ", double form " << by_double[i];
        }
    }
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(AllSpacesAndOutside, BytePaths, ::testing::Range(-2, 11));

}  // namespace
