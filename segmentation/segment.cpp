// Histogram-based colour segmentation: the kernel and the file-level job.
//
// Plan:
//  1. Gather the conditions of the chosen layer and its ancestors; nothing
//     gathered means nothing to do.
//  2. RGB-kind output: every cell of the rectangle gets its source colour
//     when the colour passes, else white. The result depends on the colour
//     alone, so it is remembered per distinct colour (two bits each), or per
//     table index for a colour-table source, and each is tested once; rows
//     are reached through the store's row pointers where the cells are
//     plain bytes, every other pair of kinds goes cell by cell.
//  3. Colour-table output: the output takes the source's table, each entry
//     is tested once, rejected entries turn white and map to the lowest
//     rejected entry; cells are mapped through that index table.
//  4. Progress steps after every row; a stop returns 0 at once.
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "gather.h"
#include "hooks.h"
#include "raster/job.h"

namespace {

const unsigned char kWhite[3] = {255, 255, 255};

// The results already known, two bits per 24-bit colour: 0 not yet
// tested, 1 kept, 2 rejected.
// 4 MiB (and 4 bytes, so that a 4-byte load at any key stays inside),
// zeroed lazily by the system, so only the pages of colours that occur are
// ever touched. The key puts the high nibbles of R, G and B first: colours
// that differ a little share a block of 1 KiB, and a photograph's
// neighbouring cells stay in cache.
class ColourResults {
public:
    // The rejected state has bit 1 set and the kept one not: the masks
    // are made from that bit.
    static constexpr unsigned kKept = 1, kRejected = 2;
    static constexpr size_t kBytes = (size_t{1} << 22) + 4;

    ColourResults() : table_(static_cast<unsigned char*>(std::calloc(kBytes, 1))) {}
    bool usable() const { return table_ != nullptr; }

    static uint32_t key(uint32_t r, uint32_t g, uint32_t b) {
        return (r & 0xF0u) << 16 | (g & 0xF0u) << 12 | (b & 0xF0u) << 8 | (r & 0x0Fu) << 8 | (g & 0x0Fu) << 4 |
               (b & 0x0Fu);
    }

    const unsigned char* table() const { return table_.get(); }

    unsigned state(uint32_t k) const { return (table_.get()[k >> 2] >> ((k & 3u) * 2u)) & 3u; }

    // 1 when the colour is kept, 0 when rejected; tests it the first time.
    int match(const unsigned char* rgb, const rvprep::CompiledConditions& conditions) {
        const uint32_t k = key(rgb[0], rgb[1], rgb[2]);
        unsigned known = state(k);
        if (!known) {
            known = conditions.match(rgb[0], rgb[1], rgb[2]) ? kKept : kRejected;
            remember(k, known);
        }
        return known == kKept;
    }

    // Remembers the result of a colour whose state is 0 (or already that
    // result).
    void remember(uint32_t k, unsigned result) {
        unsigned char& byte = table_.get()[k >> 2];
        byte = static_cast<unsigned char>(byte | result << ((k & 3u) * 2u));
    }

private:
    struct Free {
        void operator()(unsigned char* p) const { std::free(p); }
    };
    std::unique_ptr<unsigned char, Free> table_;
};

// The colour key split by component: a cell's table byte is three table
// loads and two ORs away, and the two low bits of the key (which pick the
// result within the byte) come from blue alone.
struct KeyParts {
    uint32_t r[256], g[256], b[256];
    unsigned char shift[256];
    KeyParts() {
        for (uint32_t v = 0; v < 256; ++v) {
            r[v] = ColourResults::key(v, 0, 0) >> 2;
            g[v] = ColourResults::key(0, v, 0) >> 2;
            b[v] = ColourResults::key(0, 0, v) >> 2;
            shift[v] = static_cast<unsigned char>((ColourResults::key(0, 0, v) & 3u) * 2u);
        }
    }
};

constexpr long kBlock = 1024;

// Masks of n cells (n at most kBlock): 0x00 for a kept colour, 0xFF for a
// rejected one. The cells whose colour is not yet known are listed in
// `untested` (their mask is left to the caller); the result is how many.
// Each cell is listed or not without a branch, as a photograph's new
// colours come at random.
template <bool kUnitSteps>
long rgb_masks(const unsigned char* in_r, const unsigned char* in_g, const unsigned char* in_b, size_t in_step,
               long n, const unsigned char* table, const KeyParts& parts, unsigned char* mask, uint16_t* untested) {
    const size_t si = kUnitSteps ? 1 : in_step;
    long count = 0;
    for (long i = 0; i < n; ++i) {
        const unsigned char blue = in_b[i * si];
        const unsigned state =
            (table[parts.r[in_r[i * si]] | parts.g[in_g[i * si]] | parts.b[blue]] >> parts.shift[blue]) & 3u;
        // Rejected (2) gives 0xFF, kept (1) 0x00.
        mask[i] = static_cast<unsigned char>(0u - (state >> 1));
        untested[count] = static_cast<uint16_t>(i);
        count += state == 0u;
    }
    return count;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define RVPREP_SEG_AVX2 1
// The same masks eight cells at a time where the processor has AVX2: the
// table byte of each key is gathered as the 4 bytes from it (the table's
// 4 spare bytes keep the last inside) and shifted to the cell's two bits.
// For each set of 8 lanes (bit k for lane k), the numbers of its lanes in
// increasing order, then zeros.
struct LaneLists {
    uint16_t of[256][8];
    constexpr LaneLists() : of() {
        for (unsigned set = 0; set < 256; ++set) {
            unsigned n = 0;
            for (unsigned k = 0; k < 8; ++k)
                if (set >> k & 1u) of[set][n++] = static_cast<uint16_t>(k);
        }
    }
};
constexpr LaneLists kLanes{};

__attribute__((target("avx2"))) inline __m256i widen_eight(const unsigned char* p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

__attribute__((target("avx2"))) long rgb_masks_avx2(const unsigned char* in_r, const unsigned char* in_g,
                                                    const unsigned char* in_b, long n, const unsigned char* table,
                                                    const KeyParts& parts, unsigned char* mask, uint16_t* untested) {
    const __m256i low = _mm256_set1_epi32(0x0F), high = _mm256_set1_epi32(0xF0), three = _mm256_set1_epi32(3);
    // The low byte of each 32-bit lane to the first four bytes of its half,
    // then both halves' four bytes together.
    const __m256i first_bytes = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8,
                                                 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i halves = _mm256_setr_epi32(0, 4, 1, 1, 1, 1, 1, 1);
    long i = 0, count = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i r = widen_eight(in_r + i), g = widen_eight(in_g + i), b = widen_eight(in_b + i);
        // key >> 2, as ColourResults::key lays the nibbles out.
        const __m256i byte_at = _mm256_or_si256(
            _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(r, high), 14),
                                            _mm256_slli_epi32(_mm256_and_si256(g, high), 10)),
                            _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(b, high), 6),
                                            _mm256_slli_epi32(_mm256_and_si256(r, low), 6))),
            _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(g, low), 2),
                            _mm256_srli_epi32(_mm256_and_si256(b, low), 2)));
        const __m256i words = _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), byte_at, 1);
        const __m256i shift = _mm256_slli_epi32(_mm256_and_si256(b, three), 1);
        const __m256i state = _mm256_and_si256(_mm256_srlv_epi32(words, shift), three);
        const __m256i m = _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_srli_epi32(state, 1));
        const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(m, first_bytes), halves);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(mask + i), _mm256_castsi256_si128(packed));
        // The untested lanes' cell numbers, packed to the front of 8 slots.
        const unsigned fresh = static_cast<unsigned>(
            _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(state, _mm256_setzero_si256()))));
        const __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLanes.of[fresh]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(untested + count),
                         _mm_add_epi16(lanes, _mm_set1_epi16(static_cast<short>(i))));
        count += __builtin_popcount(fresh);
    }
    const long rest = rgb_masks<true>(in_r + i, in_g + i, in_b + i, 1, n - i, table, parts, mask + i, untested + count);
    for (long u = count; u < count + rest; ++u) untested[u] = static_cast<uint16_t>(untested[u] + i);
    return count + rest;
}

bool has_avx2() {
    // Asked once; __builtin_cpu_init makes the answer valid at any time.
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return avx2;
}
#endif

// The colours of a block's untested cells, tested together.
struct Batch {
    unsigned char rgb[3 * kBlock];
    unsigned char kept[kBlock];
    uint32_t order[kBlock];
    double values[3 * kBlock];
};

// Tests the colours of the listed cells as one batch, remembers the results
// and fills in the cells' masks. A colour met twice in the block is tested
// twice rather than looked for: the answers are equal, and remembering one
// is an OR into a state that was 0, which the second leaves as it is.
template <bool kUnitSteps>
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void learn(const unsigned char* r, const unsigned char* g, const unsigned char* b, size_t si, const uint16_t* untested,
           long count, unsigned char* mask, ColourResults& results, const rvprep::CompiledConditions& conditions,
           Batch& batch) {
    for (long u = 0; u < count; ++u) {
        const size_t i = kUnitSteps ? untested[u] : untested[u] * si;
        batch.rgb[3 * u] = r[i];
        batch.rgb[3 * u + 1] = g[i];
        batch.rgb[3 * u + 2] = b[i];
    }
    // match_many reorders the colours: the keys are taken from the cells.
    conditions.match_many(batch.rgb, count, batch.kept, batch.values, batch.order);
    for (long u = 0; u < count; ++u) {
        const size_t i = kUnitSteps ? untested[u] : untested[u] * si;
        const bool kept = batch.kept[u] != 0;
        results.remember(ColourResults::key(r[i], g[i], b[i]), kept ? ColourResults::kKept : ColourResults::kRejected);
        mask[untested[u]] = kept ? 0x00 : 0xFF;
    }
}

// One row of byte cells to byte cells, a block at a time: first the mask of
// every cell, then the colours not seen before are tested, then the
// writing, where white being 255 in every component makes a rejected colour
// the colour OR 0xFF: plain byte arithmetic that vectorizes.
template <bool kUnitSteps>
void rgb_row_bytes(const unsigned char* in_r, const unsigned char* in_g, const unsigned char* in_b, size_t in_step,
                   unsigned char* to_r, unsigned char* to_g, unsigned char* to_b, size_t to_step, long n,
                   const KeyParts& parts, ColourResults& results, const rvprep::CompiledConditions& conditions,
                   Batch& batch, bool wide) {
    const size_t si = kUnitSteps ? 1 : in_step, so = kUnitSteps ? 1 : to_step;
    unsigned char mask[kBlock];
    uint16_t untested[kBlock + 8];
    const unsigned char* const table = results.table();
    for (long start = 0; start < n; start += kBlock) {
        const long m = n - start < kBlock ? n - start : kBlock;
        const unsigned char* const r = in_r + static_cast<size_t>(start) * si;
        const unsigned char* const g = in_g + static_cast<size_t>(start) * si;
        const unsigned char* const b = in_b + static_cast<size_t>(start) * si;
        long count = 0;
#if defined(RVPREP_SEG_AVX2)
        if (kUnitSteps && wide) count = rgb_masks_avx2(r, g, b, m, table, parts, mask, untested);
        else
#endif
            count = rgb_masks<kUnitSteps>(r, g, b, in_step, m, table, parts, mask, untested);
        (void)wide;
        if (count) learn<kUnitSteps>(r, g, b, si, untested, count, mask, results, conditions, batch);
        unsigned char* const R = to_r + static_cast<size_t>(start) * so;
        unsigned char* const G = to_g + static_cast<size_t>(start) * so;
        unsigned char* const B = to_b + static_cast<size_t>(start) * so;
        // One component at a time: the planes of a store often lie a
        // multiple of 4 KiB apart, and a load right after a store at the
        // same offset of another plane would wait for it.
        for (long i = 0; i < m; ++i) R[i * so] = r[i * si] | mask[i];
        for (long i = 0; i < m; ++i) G[i * so] = g[i * si] | mask[i];
        for (long i = 0; i < m; ++i) B[i * so] = b[i * si] | mask[i];
    }
}

// The output colour of each index of a colour-table source, as
// R | G << 8 | B << 16 with bit 24 set once the index was tested.
struct TableColours {
    static constexpr uint32_t kTested = 1u << 24;
    const unsigned char *r, *g, *b;
    const rvprep::CompiledConditions* conditions;
    uint32_t* known;

#if defined(__GNUC__)
    __attribute__((noinline))
#endif
    uint32_t learn(uint32_t v) const {
        const bool kept = conditions->match(r[v], g[v], b[v]) != 0;
        const uint32_t c =
            kTested | (kept ? static_cast<uint32_t>(r[v]) | static_cast<uint32_t>(g[v]) << 8 | static_cast<uint32_t>(b[v]) << 16
                            : 0xFFFFFFu);
        known[v] = c;
        return c;
    }
};

// The output colours of m cells of 8-bit (or, kWide, 16-bit) indices. Out
// of line, so that its few pointers stay in registers.
template <bool kWide>
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void table_colours(const TableColours& t, const unsigned char* in, size_t in_step, long m, uint32_t* colour) {
    const uint32_t* const known = t.known;
    for (long i = 0; i < m; ++i, in += in_step) {
        const uint32_t v = kWide ? rvprep::store::load<uint16_t>(in) : *in;
        const uint32_t c = known[v];
        colour[i] = (c & TableColours::kTested) ? c : t.learn(v);
    }
}

bool inside_image(rvx* img, const CLRect& r) {
    long lines = 0, cells = 0;
    rvGetLines(img, &lines);
    rvGetLineCells(img, &cells);
    return r.left >= 0 && r.top >= 0 && r.right <= cells && r.bottom <= lines;
}

bool byte_cells(rvx* img) { return img->cellType == 0 || img->cellType == 2; }

// RGB-kind output, cell by cell.
int segment_rgb(rvx* src, rvx* out, long src_bands_info, long* bands, const CLRect& r, SegOperList* gathered) {
    ColourResults results;
    const rvprep::CompiledConditions conditions(gathered);
    auto matches = [&](unsigned char* rgb) {
        return results.usable() ? results.match(rgb, conditions) : _rvMatchSegOperLst(rgb, gathered);
    };
    // Rows of plain bytes on both sides take the row-pointer loop; any
    // other pair goes cell by cell through the store.
    std::unique_ptr<Batch> batch(new (std::nothrow) Batch);
    const bool rows = results.usable() && batch && out != src && r.Width() > 0 && inside_image(src, r) && inside_image(out, r) &&
                      (src_bands_info == RVX_BANDS_RGB || src_bands_info == RVX_BANDS_MULTI) && byte_cells(src) &&
                      rvprep::store::in_image(src, 0, bands[0], r.top, r.left) &&
                      rvprep::store::in_image(src, 0, bands[1], r.top, r.left) &&
                      rvprep::store::in_image(src, 0, bands[2], r.top, r.left) && byte_cells(out) &&
                      out->reachable >= 3;
    if (rows) {
        const size_t in_step = static_cast<size_t>(src->stride), to_step = static_cast<size_t>(out->stride);
        const bool unit = in_step == 1 && to_step == 1;
        const KeyParts parts;
#if defined(RVPREP_SEG_AVX2)
        const bool wide = has_avx2();
#else
        const bool wide = false;
#endif
        return rvprep::for_each_line(r.top, r.bottom, [&](long line) {
            const unsigned char* in[3];
            unsigned char* to[3];
            for (int k = 0; k < 3; ++k) {
                in[k] = rvprep::store::row(src, bands[k], line) + static_cast<size_t>(r.left) * in_step;
                to[k] = rvprep::store::row(out, k, line) + static_cast<size_t>(r.left) * to_step;
            }
            if (unit)
                rgb_row_bytes<true>(in[0], in[1], in[2], 1, to[0], to[1], to[2], 1, r.Width(), parts, results,
                                    conditions, *batch, wide);
            else
                rgb_row_bytes<false>(in[0], in[1], in[2], in_step, to[0], to[1], to[2], to_step, r.Width(), parts,
                                     results, conditions, *batch, wide);
            out->changed = 1;
        });
    }

    // A colour-table source whose every cell value is a table index (8- and
    // 16-bit unsigned cells): the result is remembered per index, and each
    // cell's output colour is three lookups.
    long src_entries = 0;
    rvComputeColorLutNums(src->cellType, src_bands_info, &src_entries);
    unsigned char *lut_r = nullptr, *lut_g = nullptr, *lut_b = nullptr;
    rvGetColorLut(src, &lut_r, &lut_g, &lut_b);
    const bool lut_rows = out != src && r.Width() > 0 && inside_image(src, r) && inside_image(out, r) &&
                          src_bands_info == RVX_BANDS_LUT && lut_r &&
                          ((src->cellType == 0 && src_entries == 256) || (src->cellType == 3 && src_entries == 65536)) &&
                          rvprep::store::in_image(src, 0, bands[0], r.top, r.left) && byte_cells(out) &&
                          out->reachable >= 3;
    if (lut_rows) {
        // Per index, its output colour (see TableColours).
        std::vector<uint32_t> out_colour(static_cast<size_t>(src_entries), 0);
        const size_t in_step = static_cast<size_t>(src->stride), to_step = static_cast<size_t>(out->stride);
        const bool wide = src->cellType == 3, unit = to_step == 1;
        const TableColours table{lut_r, lut_g, lut_b, &conditions, out_colour.data()};
        auto colours = [&](const unsigned char* in, long m, uint32_t* colour) {
            if (wide) table_colours<true>(table, in, in_step, m, colour);
            else table_colours<false>(table, in, in_step, m, colour);
        };
        return rvprep::for_each_line(r.top, r.bottom, [&](long line) {
            const unsigned char* in = rvprep::store::row(src, bands[0], line) + static_cast<size_t>(r.left) * in_step;
            unsigned char* to[3];
            for (int k = 0; k < 3; ++k)
                to[k] = rvprep::store::row(out, k, line) + static_cast<size_t>(r.left) * to_step;
            // A block at a time: the colours first (each new index tested
            // once), then one component at a time, as in the loop above.
            constexpr long kLutBlock = 1024;
            uint32_t colour[kLutBlock];
            for (long start = 0; start < r.Width(); start += kLutBlock) {
                const long m = r.Width() - start < kLutBlock ? r.Width() - start : kLutBlock;
                colours(in + static_cast<size_t>(start) * in_step, m, colour);
                for (int k = 0; k < 3; ++k) {
                    unsigned char* const t = to[k] + static_cast<size_t>(start) * to_step;
                    const unsigned shift = 8u * static_cast<unsigned>(k);
                    if (unit)
                        for (long i = 0; i < m; ++i) t[i] = static_cast<unsigned char>(colour[i] >> shift);
                    else
                        for (long i = 0; i < m; ++i)
                            t[static_cast<size_t>(i) * to_step] = static_cast<unsigned char>(colour[i] >> shift);
                }
            }
            out->changed = 1;
        });
    }

    // Sources of other kinds give no colour; their cells read as black.
    unsigned char rgb[3] = {0, 0, 0};
    return rvprep::for_each_line(r.top, r.bottom, [&](long line) {
        for (long col = r.left; col < r.right; ++col) {
            _rvGetCellRGB(src, 0, bands, src_bands_info, line, col, rgb, nullptr);
            const unsigned char* colour = matches(rgb) ? rgb : kWhite;
            _rvSetCellRGB(out, line, col, const_cast<unsigned char*>(colour), nullptr, 3);
        }
    });
}

// n byte cells through a table of 256 bytes. Out of line, so that its
// pointers stay in registers.
template <bool kUnitSteps>
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void map_bytes(const unsigned char* in, size_t in_step, unsigned char* to, size_t to_step, long n,
               const unsigned char* table) {
    const size_t si = kUnitSteps ? 1 : in_step, so = kUnitSteps ? 1 : to_step;
    for (long i = 0; i < n; ++i) to[static_cast<size_t>(i) * so] = table[in[static_cast<size_t>(i) * si]];
}

// Colour-table output.
int segment_lut(rvx* src, rvx* out, long src_bands_info, long* bands, const CLRect& r, SegOperList* gathered) {
    unsigned char *red = nullptr, *green = nullptr, *blue = nullptr;
    rvGetColorLut(out, &red, &green, &blue);
    long src_type = 0, out_type = 0, out_bands_info = 0;
    rvGetCellType(src, &src_type);
    rvGetCellType(out, &out_type);
    rvGetBandsInfo(out, &out_bands_info);
    long entries = 0, out_entries = 0, src_entries = 0;
    rvComputeColorLutNums(src_type, RVX_BANDS_LUT, &entries);
    rvComputeColorLutNums(out_type, out_bands_info, &out_entries);
    rvComputeColorLutNums(src_type, src_bands_info, &src_entries);
    if (!red) out_entries = 0;
    rvCopyColorLutOfRvx(out, src);

    std::unique_ptr<long[]> index(new (std::nothrow) long[static_cast<size_t>(entries > 0 ? entries : 1)]);
    if (!index) return 0;

    // An entry is tested with the output's copy of the source table; entries
    // the output's table cannot hold (a 16-bit source into an 8-bit output)
    // are tested with the source's own colour and cannot be whitened; an
    // entry neither table holds reads as black.
    unsigned char *src_red = nullptr, *src_green = nullptr, *src_blue = nullptr;
    rvGetColorLut(src, &src_red, &src_green, &src_blue);
    if (!src_red) src_entries = 0;
    long first_rejected = -1;
    for (long i = 0; i < entries; ++i) {
        unsigned char rgb[3] = {0, 0, 0};
        if (i < out_entries) {
            rgb[0] = red[i];
            rgb[1] = green[i];
            rgb[2] = blue[i];
        } else if (i < src_entries) {
            rgb[0] = src_red[i];
            rgb[1] = src_green[i];
            rgb[2] = src_blue[i];
        }
        if (_rvMatchSegOperLst(rgb, gathered)) {
            index[i] = i;
            continue;
        }
        if (i < out_entries) red[i] = green[i] = blue[i] = 255;
        if (first_rejected < 0) first_rejected = i;
        index[i] = first_rejected;
    }

    const long band = bands[0];
    const bool fast = r.Width() > 0 && inside_image(src, r) && inside_image(out, r) && src_type == 0 &&
                      out_type == 0 && entries >= 256 && rvprep::store::in_image(src, 0, band, r.top, r.left) &&
                      out->reachable >= 1;
    // The 8-bit cells' index table in bytes (every entry of an 8-bit source
    // maps to an entry at or below itself).
    unsigned char byte_index[256];
    if (fast)
        for (int i = 0; i < 256; ++i) byte_index[i] = static_cast<unsigned char>(index[i]);
    return rvprep::for_each_line(r.top, r.bottom, [&](long line) {
        if (fast) {
            const unsigned char* in = rvprep::store::row(src, band, line) + r.left * src->stride;
            unsigned char* to = rvprep::store::row(out, 0, line) + r.left * out->stride;
            if (src->stride == 1 && out->stride == 1) map_bytes<true>(in, 1, to, 1, r.Width(), byte_index);
            else map_bytes<false>(in, static_cast<size_t>(src->stride), to, static_cast<size_t>(out->stride), r.Width(), byte_index);
            out->changed = 1;
            return;
        }
        for (long col = r.left; col < r.right; ++col) {
            const double v = rvGetCell(src, 0, band, line, col);
            // A value outside the table (only float cells can hold one) is
            // written back as it stands, truncated: no entry is its colour.
            const bool in_table = v > -1.0 && v < static_cast<double>(entries);
            rvSetCell(out, 0, 0, line, col, in_table ? static_cast<double>(index[static_cast<long>(v)]) : std::trunc(v));
        }
    });
}

}  // namespace

int _rvHistoBasedClrSeg(rvx* src, rvx* out, CTypedPtrList<CPtrList, CSegLayInfo*>* layers, int layer, long* bands,
                        int /*kind*/, CLRect* rect, int own_conditions) {
    SegOperList gathered;  // its nodes go when it does, on every path
    if (!_rvGetLaySegOperLst(&gathered, layers, layer, own_conditions) || gathered.IsEmpty()) return 0;

    const CLRect r = rvprep::working_rect(src, rect);
    long src_bands_info = 0, out_bands_info = 0;
    rvGetBandsInfo(src, &src_bands_info);
    rvGetBandsInfo(out, &out_bands_info);
    const bool rgb_output = out_bands_info == RVX_BANDS_RGB || out_bands_info == RVX_BANDS_MULTI;

    // An RGB-kind output must take three components per cell; otherwise no
    // cell could be written and success would be a lie.
    if (rgb_output) {
        long out_bands = 0, out_type = 0;
        rvGetBands(out, &out_bands);
        rvGetCellType(out, &out_type);
        if (out_bands < 3 && out_type != 2) return 0;
    }

    _rvStartProgress("图像分割...", 0, static_cast<int>(r.Height()));
    int done = 0;
    if (rgb_output) done = segment_rgb(src, out, src_bands_info, bands, r, &gathered);
    else if (out_bands_info == RVX_BANDS_LUT) done = segment_lut(src, out, src_bands_info, bands, r, &gathered);
    if (!done) return 0;
    EndProgress();
    return 1;
}

int _rvHistoBasedClrSeg(rvx* src, const char* path, CTypedPtrList<CPtrList, CSegLayInfo*>* layers, int layer,
                        long* bands, int kind, int own_conditions) {
    CLRect whole;
    _rvGetImgRange(src, &whole);
    rvprep::JobSpec job;
    job.out_bands = kind == 1 ? 1 : 3;
    job.out_bands_info = kind == 1 ? RVX_BANDS_LUT : RVX_BANDS_RGB;
    job.out_cell_type = 0;
    job.lines = whole.bottom;
    job.cells = whole.right;
    job.failure_text = "分割失败!\n\n用户中断或写文件错误!";
    job.success_text = CString("文件保存到：\n\n  ") + path;
    job.scratch_on_failure = true;
    return rvprep::run_job(src, path, job, [&](rvx* out) {
        return _rvHistoBasedClrSeg(src, out, layers, layer, bands, kind, &whole, own_conditions);
    });
}
