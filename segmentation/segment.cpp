// Histogram-based colour segmentation: the kernel and the file-level job.
//
// Plan:
//  1. Gather the conditions of the chosen layer and its ancestors; nothing
//     gathered means nothing to do.
//  2. RGB-kind output: every cell of the rectangle gets its source colour
//     when the colour passes, else white. The result depends on the colour
//     alone, so it is remembered per distinct colour (two bits each), or per
//     table index for a colour-table source. Rows of plain bytes go a block
//     at a time: the masks of known colours first (AVX2 where the processor
//     has it), then the block's new colours converted as one line and
//     tested, then the writing through row pointers; every other pair of
//     kinds goes cell by cell.
//  3. Colour-table output: the output takes the source's table, each entry
//     is tested once, rejected entries turn white and map to the lowest
//     rejected entry; cells are mapped through that index table.
//  4. Progress steps after every row; a stop returns 0 at once.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "colour_results.h"
#include "cpu.h"
#include "gather.h"
#include "hooks.h"
#include "raster/job.h"
#include "raster/rows.h"
#include "raster/strips.h"

namespace {

using rvprep::seg::ColourResults;
using rvprep::seg::kBlock;
using rvprep::seg::KeyParts;
using rvprep::seg::rgb_masks;

const unsigned char kWhite[3] = {255, 255, 255};

// From this many cells on, a walk on several threads of mostly new colours
// learns every colour first (about 16.8 million tests, a few tens of
// milliseconds on many threads), instead of each thread testing most of
// them again.
constexpr long kLearnAllCells = 1L << 26;
std::atomic<long> learn_all_cells{kLearnAllCells};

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

// The result of every one of the 2^24 colours, learned on the threads of
// the setting before a walk of many cells, so that the walk's threads share
// one table and test no colour (each would otherwise test every colour of
// a photograph again). Each thread takes whole runs of keys, whose bytes
// no other thread writes; a colour's result is the same whichever batch
// tests it.
}  // namespace

void rvprep::seg::set_learn_all_cells(long cells) { learn_all_cells.store(cells > 0 ? cells : kLearnAllCells); }

namespace {

void learn_every_colour(ColourResults& results, const rvprep::CompiledConditions& conditions, int threads) {
    constexpr long kKeys = 1L << 24, kRun = 16 * kBlock;  // keys per run: 4 KiB of the table
    std::vector<std::unique_ptr<Batch>> batches(static_cast<size_t>(threads));
    for (auto& b : batches) b.reset(new Batch);
    unsigned char* const table = const_cast<unsigned char*>(results.table());
    rvprep::strips::run_parallel(
        0, kKeys / kRun, 1, threads,
        [&](const rvprep::strips::Strip& s) {
            Batch& batch = *batches[static_cast<size_t>(s.worker)];
            for (long start = s.begin * kRun; start < s.end * kRun; start += kBlock) {
                for (long u = 0; u < kBlock; ++u) {
                    const uint32_t k = static_cast<uint32_t>(start + u);
                    batch.rgb[3 * u] = static_cast<unsigned char>(((k >> 20) & 0xFu) << 4 | ((k >> 8) & 0xFu));
                    batch.rgb[3 * u + 1] = static_cast<unsigned char>(((k >> 16) & 0xFu) << 4 | ((k >> 4) & 0xFu));
                    batch.rgb[3 * u + 2] = static_cast<unsigned char>(((k >> 12) & 0xFu) << 4 | (k & 0xFu));
                }
                conditions.match_many(batch.rgb, kBlock, batch.kept, batch.values, batch.order);
                for (long u = 0; u < kBlock; u += 4) {
                    unsigned byte = 0;
                    for (long j = 0; j < 4; ++j)
                        byte |= (batch.kept[u + j] ? ColourResults::kKept : ColourResults::kRejected) << (2 * j);
                    table[(start + u) >> 2] = static_cast<unsigned char>(byte);
                }
            }
        },
        nullptr, false);
}

// Whether the colours of a rectangle of byte rows are mostly new ones (a
// photograph) rather than a few repeated (a map): in a sample of up to 16
// lines spread over the rectangle, up to 4096 cells each, more than one
// cell in eight has a colour not met before in the sample.
bool mostly_new_colours(const rvprep::RowAccess& in, const CLRect& r) {
    std::vector<uint64_t> seen(size_t{1} << 18, 0);
    const long lines = std::min(16L, r.Height()), cells = std::min(4096L, r.Width());
    const size_t step = static_cast<size_t>(in.step());
    long sampled = 0, fresh = 0;
    for (long i = 0; i < lines; ++i) {
        const long line = r.top + (r.Height() - 1) * i / std::max(1L, lines - 1);
        const unsigned char *pr = in.row(0, line), *pg = in.row(1, line), *pb = in.row(2, line);
        for (long x = 0; x < cells; ++x) {
            const size_t at = static_cast<size_t>(x) * step;
            const uint32_t k = uint32_t{pr[at]} << 16 | uint32_t{pg[at]} << 8 | pb[at];
            const uint64_t bit = uint64_t{1} << (k & 63u);
            fresh += (seen[k >> 6] & bit) == 0;
            seen[k >> 6] |= bit;
        }
        sampled += cells;
    }
    return fresh * 8 > sampled;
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
        if (kUnitSteps) count = rvprep::seg::rgb_masks_unit(r, g, b, m, table, parts, mask, untested, wide);
        else count = rgb_masks<kUnitSteps>(r, g, b, in_step, m, table, parts, mask, untested);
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
        const uint32_t colour =
            static_cast<uint32_t>(r[v]) | static_cast<uint32_t>(g[v]) << 8 | static_cast<uint32_t>(b[v]) << 16;
        const uint32_t c = kTested | (kept ? colour : 0xFFFFFFu);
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

// The part of the rectangle that can change the output: a cell outside the
// output is never written, so walking it has no effect (the source reads 0
// there, the output ignores the write). Limiting the walk to the output
// keeps a rectangle of far-apart long corners from walking forever; a
// rectangle holding no cell of the output walks no line.
CLRect within_output(rvx* out, const CLRect& r) {
    long lines = 0, cells = 0;
    rvGetLines(out, &lines);
    rvGetLineCells(out, &cells);
    CLRect c;
    c.left = std::clamp(r.left, 0L, cells);
    c.right = std::clamp(r.right, c.left, cells);
    c.top = std::clamp(r.top, 0L, lines);
    c.bottom = std::clamp(r.bottom, c.top, lines);
    if (c.left == c.right || c.top == c.bottom) {
        c.right = c.left;
        c.bottom = c.top;
    }
    return c;
}

// RGB-kind output, cell by cell.
int segment_rgb(rvx* src, rvx* out, long src_bands_info, long* bands, const CLRect& r, SegOperList* gathered) {
    std::unique_ptr<ColourResults> results(new (std::nothrow) ColourResults);
    const rvprep::CompiledConditions conditions(gathered);
    // Rows of plain bytes on both sides take the row-pointer loop; any
    // other pair goes cell by cell through the store.
    std::unique_ptr<Batch> batch(new (std::nothrow) Batch);
    const long out_bands[3] = {0, 1, 2};
    const rvprep::RowAccess in(src, bands, 3, r), to(out, out_bands, 3, r);
    const bool rows = results && results->usable() && batch && out != src && r.Width() > 0 && r.Height() > 0 &&
                      (src_bands_info == RVX_BANDS_RGB || src_bands_info == RVX_BANDS_MULTI) && in.bytes() &&
                      in.direct() && to.bytes() && to.direct();
    // Sources of other kinds give no colour; their cells read as black.
    auto cell_line = [&](long line, auto&& match) {
        unsigned char rgb[3] = {0, 0, 0};
        for (long col = r.left; col < r.right; ++col) {
            _rvGetCellRGB(src, 0, bands, src_bands_info, line, col, rgb, nullptr);
            const unsigned char* colour = match(rgb) ? rgb : kWhite;
            _rvSetCellRGB(out, line, col, const_cast<unsigned char*>(colour), nullptr, 3);
        }
    };
    if (rows) {
        const size_t in_step = static_cast<size_t>(in.step()), to_step = static_cast<size_t>(to.step());
        const bool unit = in_step == 1 && to_step == 1;
        const KeyParts parts;
        const bool wide = rvprep::cpu::allows(rvprep::cpu::Width::avx2);
        to.changed();
        // Each worker learns colours into a results table and a batch of its
        // own (the first takes the ones made above); a colour's result is the
        // same whichever line learns it. A worker whose table cannot be
        // allocated tests its cells one at a time. On several threads a
        // walk of many cells first learns every colour into the one table,
        // which the workers then share (they learn nothing more).
        const int threads = rvprep::strips::workers_for(r.top, r.bottom);
        const bool learn_all = threads > 1 &&
                               static_cast<double>(r.Width()) * static_cast<double>(r.Height()) >=
                                   static_cast<double>(learn_all_cells.load()) &&
                               (learn_all_cells.load() < kLearnAllCells || mostly_new_colours(in, r));
        ColourResults* const shared = learn_all ? results.get() : nullptr;
        if (learn_all) {
            try {
                learn_every_colour(*results, conditions, threads);
            } catch (const std::bad_alloc&) {
                return 0;
            }
        }
        struct Worker {
            std::unique_ptr<ColourResults> own;
            ColourResults* results;
            std::unique_ptr<Batch> batch;
        };
        bool first = true;
        auto make = [&] {
            Worker w;
            if (std::exchange(first, false)) {
                w.own = std::move(results);
                w.batch = std::move(batch);
            } else {
                if (!shared) w.own.reset(new (std::nothrow) ColourResults);
                w.batch.reset(new (std::nothrow) Batch);
            }
            w.results = shared ? shared : w.own.get();
            return w;
        };
        return rvprep::for_each_strip(r.top, r.bottom, make, [&](Worker& w, long line) {
            if (!w.results || !w.results->usable() || !w.batch) {
                cell_line(line, [&](unsigned char* rgb) { return _rvMatchSegOperLst(rgb, gathered); });
                return;
            }
            if (unit)
                rgb_row_bytes<true>(in.row(0, line), in.row(1, line), in.row(2, line), 1, to.row(0, line),
                                    to.row(1, line), to.row(2, line), 1, r.Width(), parts, *w.results, conditions,
                                    *w.batch, wide);
            else
                rgb_row_bytes<false>(in.row(0, line), in.row(1, line), in.row(2, line), in_step, to.row(0, line),
                                     to.row(1, line), to.row(2, line), to_step, r.Width(), parts, *w.results,
                                     conditions, *w.batch, wide);
        });
    }

    // A colour-table source whose every cell value is a table index (8- and
    // 16-bit unsigned cells): the result is remembered per index, and each
    // cell's output colour is three lookups.
    long src_entries = 0;
    long src_cell_type = 0;
    rvGetCellType(src, &src_cell_type);
    rvComputeColorLutNums(src_cell_type, src_bands_info, &src_entries);
    unsigned char *lut_r = nullptr, *lut_g = nullptr, *lut_b = nullptr;
    rvGetColorLut(src, &lut_r, &lut_g, &lut_b);
    const long out_bands_lut[3] = {0, 1, 2};
    const rvprep::RowAccess lut_in(src, bands, 1, r), lut_to(out, out_bands_lut, 3, r);
    const long src_type = src_cell_type;
    const bool lut_rows = out != src && r.Width() > 0 && r.Height() > 0 && src_bands_info == RVX_BANDS_LUT && lut_r &&
                          ((src_type == 0 && src_entries == 256) || (src_type == 3 && src_entries == 65536)) &&
                          lut_in.direct() && lut_to.bytes() && lut_to.direct();
    if (lut_rows) {
        const size_t in_step = static_cast<size_t>(lut_in.step()), to_step = static_cast<size_t>(lut_to.step());
        const bool sixteen_bit = src_type == 3, unit = to_step == 1;
        lut_to.changed();
        // Per index, its output colour (see TableColours), learned by each
        // worker in a table of its own.
        auto make = [&] { return std::vector<uint32_t>(static_cast<size_t>(src_entries), 0); };
        return rvprep::for_each_strip(r.top, r.bottom, make, [&](std::vector<uint32_t>& out_colour, long line) {
            const TableColours table{lut_r, lut_g, lut_b, &conditions, out_colour.data()};
            const unsigned char* in = lut_in.row(0, line);
            unsigned char* to[3] = {lut_to.row(0, line), lut_to.row(1, line), lut_to.row(2, line)};
            // A block at a time: the colours first (each new index tested
            // once), then one component at a time, as in the loop above.
            constexpr long kLutBlock = 1024;
            uint32_t colour[kLutBlock];
            for (long start = 0; start < r.Width(); start += kLutBlock) {
                const long m = r.Width() - start < kLutBlock ? r.Width() - start : kLutBlock;
                if (sixteen_bit) table_colours<true>(table, in + static_cast<size_t>(start) * in_step, in_step, m, colour);
                else table_colours<false>(table, in + static_cast<size_t>(start) * in_step, in_step, m, colour);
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
        });
    }

    ColourResults* const known = results && results->usable() ? results.get() : nullptr;
    return rvprep::for_each_line(r.top, r.bottom, [&](long line) {
        cell_line(line, [&](unsigned char* rgb) {
            return known ? known->match(rgb, conditions) : _rvMatchSegOperLst(rgb, gathered);
        });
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
    const rvprep::RowAccess in(src, band, r), to(out, 0L, r);
    const bool fast = r.Width() > 0 && r.Height() > 0 && src_type == 0 && out_type == 0 && entries >= 256 &&
                      in.direct() && to.direct();
    if (fast) {
        // The 8-bit cells' index table in bytes (every entry of an 8-bit
        // source maps to an entry at or below itself).
        unsigned char byte_index[256];
        for (int i = 0; i < 256; ++i) byte_index[i] = static_cast<unsigned char>(index[i]);
        to.changed();
        return rvprep::for_each_strip(r.top, r.bottom, [&](long line) {
            if (in.step() == 1 && to.step() == 1) map_bytes<true>(in.row(0, line), 1, to.row(0, line), 1, r.Width(), byte_index);
            else
                map_bytes<false>(in.row(0, line), static_cast<size_t>(in.step()), to.row(0, line),
                                 static_cast<size_t>(to.step()), r.Width(), byte_index);
        });
    }
    return rvprep::for_each_line(r.top, r.bottom, [&](long line) {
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

    const CLRect asked = rvprep::working_rect(src, rect);
    const CLRect r = within_output(out, asked);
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

    _rvStartProgress("图像分割...", 0, static_cast<int>(asked.Height()));
    int done = 0;
    if (rgb_output) done = segment_rgb(src, out, src_bands_info, bands, r, &gathered);
    else if (out_bands_info == RVX_BANDS_LUT) done = segment_lut(src, out, src_bands_info, bands, r, &gathered);
    if (!done) return 0;
    EndProgress();
    return 1;
}

namespace rvprep {

JobSpec segmentation_job(long lines, long cells, const char* path, int kind) {
    JobSpec job;
    job.out_bands = kind == 1 ? 1 : 3;
    job.out_bands_info = kind == 1 ? RVX_BANDS_LUT : RVX_BANDS_RGB;
    job.out_cell_type = 0;
    job.lines = lines;
    job.cells = cells;
    job.failure_text = "分割失败!\n\n用户中断或写文件错误!";
    job.success_text = CString("文件保存到：\n\n  ") + path;
    job.scratch_on_failure = true;
    return job;
}

}  // namespace rvprep

int _rvHistoBasedClrSeg(rvx* src, const char* path, CTypedPtrList<CPtrList, CSegLayInfo*>* layers, int layer,
                        long* bands, int kind, int own_conditions) {
    CLRect whole;
    _rvGetImgRange(src, &whole);
    const rvprep::JobSpec job = rvprep::segmentation_job(whole.bottom, whole.right, path, kind);
    return rvprep::run_job(src, path, job, [&](rvx* out) {
        return _rvHistoBasedClrSeg(src, out, layers, layer, bands, kind, &whole, own_conditions);
    });
}
