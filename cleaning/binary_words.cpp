// The interior pass of the binary kernels on 8-bit bands, 64 cells a word.
//
// Plan:
//  1. Keep bit rows (bit i: column left + i is set) of the source rows above,
//     at and below the current row and of the output row above it, noting
//     whether each holds anything but 0 and 255. The source rows are packed
//     once, before any of their cells is written; the output row above is
//     the previous row's result. When the output is the source band itself,
//     the source row above is that output row, exactly what a cell-by-cell
//     pass would read there.
//  2. Within a row a cell's result depends on its west neighbour's result
//     only through one bit, and never falls when that bit rises: the rule
//     gives per cell "set anyway" (generate) or "set when W is" (propagate),
//     and one addition carries W's bit along the word.
//  3. The results become bytes: 0, or the cell's own value when it was set,
//     or 255 when it was clear.
//  4. Rows the word rule does not describe (burr removal on rows holding
//     values other than 0 and 255) go cell by cell over the same bytes; the
//     row after such a row packs its output row above from the bytes.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "binary_frame.h"
#include "binary_words_vec.h"
#include "cpu.h"
#include "raster/job.h"
#include "raster/rows.h"
#include "raster/strips.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define RVPREP_X86_64 1
#endif

namespace rvprep::binary {
namespace {

// Bits of (byte != 0) and (byte == 255) for 64 bytes.
struct Bits64 {
    uint64_t set, full;
};

inline Bits64 bits64_plain(const uint8_t* p, int n) {
    Bits64 b{0, 0};
    for (int j = 0; j < n; ++j) {
        b.set |= static_cast<uint64_t>(p[j] != 0) << j;
        b.full |= static_cast<uint64_t>(p[j] == 255) << j;
    }
    return b;
}

// One row of cells as bits: (cells + 63) / 64 words and a zero word for the
// shifted reads.
struct BitRow {
    explicit BitRow(long cells) : words(static_cast<size_t>((cells + 63) / 64 + 1), 0) {}

    // 64 bits starting at bit 64 k + off, off from 0 to 2.
    uint64_t at(size_t k, unsigned off) const {
        return off == 0 ? words[k] : (words[k] >> off) | (words[k + 1] << (64 - off));
    }

    std::vector<uint64_t> words;
    bool impure = false;  // a set cell other than 255 occurs
};

// One row of bytes as bits, 64 cells a word: whole words first by
// `words_done` (AVX2, from binary_words_avx2.cpp) or LOAD_BITS, the rest by
// the plain rule.
#define RVPREP_BINARY_ROW_HELPERS(SUFFIX, LOAD_BITS, WORDS)                                          \
    void pack_##SUFFIX(const uint8_t* p, long n, BitRow& out) {                                      \
        uint64_t stray = 0;                                                                           \
        long i = WORDS(p, n, out.words.data(), &stray);                                               \
        size_t w = static_cast<size_t>(i / 64);                                                       \
        for (; i + 64 <= n; i += 64, ++w) {                                                           \
            const Bits64 b = LOAD_BITS(p + i);                                                        \
            out.words[w] = b.set;                                                                     \
            stray |= b.set & ~b.full;                                                                 \
        }                                                                                             \
        if (i < n) {                                                                                  \
            const Bits64 b = bits64_plain(p + i, static_cast<int>(n - i));                            \
            out.words[w++] = b.set;                                                                   \
            stray |= b.set & ~b.full;                                                                 \
        }                                                                                             \
        std::fill(out.words.begin() + static_cast<std::ptrdiff_t>(w), out.words.end(), uint64_t{0}); \
        out.impure = stray != 0;                                                                      \
    }

inline long no_words(const uint8_t*, long, uint64_t*, uint64_t*) { return 0; }

#if defined(RVPREP_X86_64)
inline Bits64 bits64_sse2(const uint8_t* p) {
    Bits64 b{0, 0};
    const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi8(-1);
    for (int q = 0; q < 4; ++q) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * q));
        b.set |= static_cast<uint64_t>(static_cast<uint16_t>(~_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)))) << (16 * q);
        b.full |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, ones)))) << (16 * q);
    }
    return b;
}

RVPREP_BINARY_ROW_HELPERS(sse2, bits64_sse2, no_words)
RVPREP_BINARY_ROW_HELPERS(avx2, bits64_sse2, pack_words_avx2)
#endif
inline Bits64 bits64_any(const uint8_t* p) { return bits64_plain(p, 64); }
RVPREP_BINARY_ROW_HELPERS(plain, bits64_any, no_words)

// Writes `n` result cells: 0 where the bit is clear, else the source value,
// or 255 for a source value of 0.
inline void write_plain(const uint64_t* bits, const uint8_t* self, uint8_t* out, long from, long n) {
    for (long j = from; j < n; ++j) {
        const uint8_t v = self[j];
        out[j] = (bits[j / 64] >> (j % 64) & 1) ? (v ? v : 255) : 0;
    }
}

#if defined(RVPREP_X86_64)
void write_sse2(const uint64_t* bits, const uint8_t* self, uint8_t* out, long n) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i select = _mm_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
    long j = 0;
    for (; j + 16 <= n; j += 16) {
        const uint32_t b = static_cast<uint32_t>(bits[j / 64] >> (j % 64)) & 0xFFFF;
        // Byte i of the mask is bit i of b.
        const __m128i spread = _mm_set_epi8(static_cast<char>(b >> 8), static_cast<char>(b >> 8), static_cast<char>(b >> 8),
                                            static_cast<char>(b >> 8), static_cast<char>(b >> 8), static_cast<char>(b >> 8),
                                            static_cast<char>(b >> 8), static_cast<char>(b >> 8), static_cast<char>(b),
                                            static_cast<char>(b), static_cast<char>(b), static_cast<char>(b),
                                            static_cast<char>(b), static_cast<char>(b), static_cast<char>(b),
                                            static_cast<char>(b));
        const __m128i m = _mm_cmpeq_epi8(_mm_and_si128(spread, select), select);
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(self + j));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_and_si128(m, _mm_or_si128(v, _mm_cmpeq_epi8(v, zero))));
    }
    write_plain(bits, self, out, j, n);
}

#endif
void write_avx2(const uint64_t* bits, const uint8_t* self, uint8_t* out, long n) {
    write_plain(bits, self, out, write_cells_avx2(bits, self, out, n), n);
}
void write_any(const uint64_t* bits, const uint8_t* self, uint8_t* out, long n) { write_plain(bits, self, out, 0, n); }

struct RowHelpers {
    void (*pack)(const uint8_t*, long, BitRow&);
    void (*write)(const uint64_t*, const uint8_t*, uint8_t*, long);
};

RowHelpers helpers_for(cpu::Width width) {
    switch (width) {
#if defined(RVPREP_X86_64)
        case cpu::Width::avx2: return {pack_avx2, write_avx2};
        case cpu::Width::sse2: return {pack_sse2, write_sse2};
#endif
        default: return {pack_plain, write_any};
    }
}

// One interior row cell by cell, over bytes (same reads as the store loop).
void byte_row(const Rule& rule, const uint8_t* sn, const uint8_t* sc, const uint8_t* ss, const uint8_t* dn,
              uint8_t* dc, long left, long right) {
    for (long x = left + 1; x < right - 1; ++x) {
        double ring[8];
        ring[kNE] = sn[x + 1];
        ring[kN] = dn[x];
        ring[kNW] = dn[x - 1];
        ring[kW] = dc[x - 1];
        ring[kSW] = ss[x - 1];
        ring[kS] = ss[x];
        ring[kSE] = ss[x + 1];
        ring[kE] = sc[x + 1];
        dc[x] = static_cast<uint8_t>(rule.cell(ring, sc[x]));
    }
}

// The inner bits of word k of a row (bit j: interior cell 64 k + j is
// set) from the bit rows around it; `carry` is W's result coming in and
// going out.
inline uint64_t word_bits(const Rule& rule, const BitRow& src_above, const BitRow& out_above, const BitRow& here,
                          const BitRow& below, size_t k, long inner, uint64_t& carry) {
    Masks m;
    m.ring[kNE] = src_above.at(k, 2);
    m.ring[kN] = out_above.at(k, 1);
    m.ring[kNW] = out_above.at(k, 0);
    m.ring[kW] = 0;
    m.ring[kSW] = below.at(k, 0);
    m.ring[kS] = below.at(k, 1);
    m.ring[kSE] = below.at(k, 2);
    m.ring[kE] = here.at(k, 2);
    m.self = here.at(k, 1);
    const long n = std::min<long>(64, inner - static_cast<long>(k) * 64);
    const uint64_t valid = n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
    uint64_t g, p;
    rule.word(m, g, p);
    g &= valid;
    p &= valid & ~g;
    // Adding g | p and g sends a carry out of every generating bit and
    // through every propagating one: the carry out of bit j is the result
    // of cell j, and the carry into bit j is W's result. (A 65-bit sum: the
    // carry out of either addition is its top bit.)
    const uint64_t half = (g | p) + g;
    const uint64_t sum = half + carry;
    const uint64_t carry_out = static_cast<uint64_t>(half < g) | static_cast<uint64_t>(sum < half);
    carry = carry_out;
    return ((sum ^ p) >> 1) | (carry_out << 63);
}

// Closes a result row after its last word: the bit after the interior (the
// east border cell, copied from the source) and the zero words after it.
inline void finish_result(BitRow& result, size_t words, uint64_t spill, const uint8_t* dc, long width) {
    result.words[words] = spill;
    for (size_t k = words + 1; k < result.words.size(); ++k) result.words[k] = 0;
    const long east = width - 1;
    result.words[static_cast<size_t>(east / 64)] |= static_cast<uint64_t>(dc[east] != 0) << (east % 64);
    result.impure = false;  // a row of 0 and 255 gives a row of 0 and 255
}

// Whether rows top .. bottom - 1 of a band of bytes (columns of `in`'s
// rectangle) hold nothing but 0 and 255.
bool rows_pure(const RowAccess& in, long top, long bottom, long width) {
    std::atomic<bool> pure{true};
    for_each_line_quietly(top, bottom, [&](long y) {
        const uint8_t* p = in.row(0, y);
        unsigned odd = 0;
        for (long x = 0; x < width; ++x) odd |= static_cast<unsigned>(static_cast<uint8_t>(p[x] + 1) > 1);
        if (odd) pure.store(false, std::memory_order_relaxed);
    });
    return pure.load();
}

// The pass on several threads, for an output band other than the source
// band and rows the word rule describes (no row goes cell by cell): a
// wavefront. Each thread takes the next row and computes its words in
// order, waiting before word k until the row above has published its
// result bits up to word k + 1; the bits of the rows in flight are kept in
// a ring of result rows (rows complete in order, so with T threads every
// row more than T above the newest one taken is complete). Output bytes are
// written a block of words at a time. The calling thread steps the display
// once per row as rows complete, in order, and asks for a stop; a stop ends
// each thread after its row.
int word_pass_wavefront(const Rule& rule, const RowHelpers& helpers, const RowAccess& in, const RowAccess& to,
                        const CLRect& r, int threads) {
    const long width = r.Width(), inner = width - 2;
    const size_t words = static_cast<size_t>((inner + 63) / 64);
    const long first = r.top + 1, rows = r.Height() - 2;
    const size_t ring_rows = static_cast<size_t>(threads) + 2;
    std::vector<BitRow> ring(ring_rows, BitRow(width));
    // Words of each row's result published: up to words - 1 while the row
    // runs (the last two may still change), words + 1 once complete.
    const long complete = static_cast<long>(words) + 1;
    // One cache line each: the thread of a row writes its count while the
    // thread of the next row reads the count before it.
    struct alignas(64) Count {
        std::atomic<long> words{0};
    };
    std::unique_ptr<Count[]> counts(new Count[static_cast<size_t>(rows)]);
    auto published = [&](long i) -> std::atomic<long>& { return counts[static_cast<size_t>(i)].words; };
    std::atomic<long> next{0};
    std::atomic<bool> stop{false};
    constexpr size_t kBlockWords = 16;

    // The row above is usually a few words ahead: spin (the pause keeps the
    // core's sibling going), and only after a long wait give the core away
    // (on a busy machine a yield can cost a whole time slice).
    auto wait_for = [](const std::atomic<long>& count, long at_least) {
        for (int spins = 0; count.load(std::memory_order_acquire) < at_least; ++spins) {
#if defined(RVPREP_X86_64)
            _mm_pause();
#endif
            if (spins > 20000) std::this_thread::yield();
        }
    };
    auto work = [&] {
        BitRow above(width), here(width), below(width), out_first(width);
        std::vector<uint64_t> inner_bits(words + 1, 0);
        for (;;) {
            if (stop.load(std::memory_order_relaxed)) return;
            const long i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= rows) return;
            const long y = first + i;
            const uint8_t* sc = in.row(0, y);
            uint8_t* dc = to.row(0, y);
            helpers.pack(in.row(0, y - 1), width, above);
            helpers.pack(sc, width, here);
            helpers.pack(in.row(0, y + 1), width, below);
            const BitRow* out_above = &ring[static_cast<size_t>(i - 1) % ring_rows];
            if (i == 0) {
                helpers.pack(to.row(0, y - 1), width, out_first);
                out_above = &out_first;
            }
            BitRow& result = ring[static_cast<size_t>(i) % ring_rows];
            uint64_t carry = dc[0] != 0;
            uint64_t spill = carry;
            size_t block = 0;
            for (size_t k = 0; k < words; ++k) {
                if (i > 0) wait_for(published(i - 1), k + 2 + 1 < words + 1 ? static_cast<long>(k) + 2 : complete);
                const uint64_t bits = word_bits(rule, above, *out_above, here, below, k, inner, carry);
                inner_bits[k] = bits;
                result.words[k] = spill | bits << 1;
                spill = bits >> 63;
                if (k + 1 == words || (k + 1) % kBlockWords == 0) {
                    const long from = static_cast<long>(block) * 64, to_cell = std::min<long>(inner, (k + 1) * 64);
                    helpers.write(inner_bits.data() + block, sc + 1 + from, dc + 1 + from, to_cell - from);
                    block = k + 1;
                    if (k + 2 < words) published(i).store(static_cast<long>(k) + 1, std::memory_order_release);
                }
            }
            finish_result(result, words, spill, dc, width);
            published(i).store(complete, std::memory_order_release);
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(static_cast<size_t>(threads));
    for (int t = 0; t < threads; ++t) pool.emplace_back(work);
    int done = 1;
    for (long i = 0; i < rows; ++i) {
        while (published(i).load(std::memory_order_acquire) < complete)
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        StepIt();
        if (IsStopProgress()) {
            stop.store(true, std::memory_order_relaxed);
            done = 0;
            break;
        }
    }
    for (std::thread& t : pool) t.join();
    return done;
}

}  // namespace

int word_pass(const Rule& rule, rvx* src, long sb, rvx* dst, long db, const CLRect& r) {
    const RowHelpers helpers = helpers_for(cpu::width());
    const long width = r.Width();
    const long inner = width - 2;
    const size_t words = static_cast<size_t>((inner + 63) / 64);
    BitRow above(width), here(width), below(width), out_above(width), result(width);
    std::vector<uint64_t> inner_bits(words + 1, 0);
    bool first = true, out_above_known = false;
    const RowAccess in(src, sb, r), to(dst, db, r);
    if (r.Height() > 2) to.changed();
    // On several threads, a wavefront where it gives the same bytes: not in
    // place (a row's source row above is then its output row) and no row
    // that goes cell by cell.
    const int threads = strips::workers_for(r.top + 1, r.bottom - 1);
    if (threads > 1 && in.row(0, r.top) != to.row(0, r.top) &&
        (!rule.word_needs_pure_rows || rows_pure(in, r.top, r.bottom, width)))
        return word_pass_wavefront(rule, helpers, in, to, r, threads);
    // Rows from the rectangle's left edge: the interior is columns 1 to
    // width - 2.
    return for_each_line(r.top + 1, r.bottom - 1, [&](long y) {
        const uint8_t* sn = in.row(0, y - 1);
        const uint8_t* sc = in.row(0, y);
        const uint8_t* ss = in.row(0, y + 1);
        const uint8_t* dn = to.row(0, y - 1);
        uint8_t* dc = to.row(0, y);
        const bool in_place = sc == dc;
        if (first) {
            helpers.pack(sn, width, above);
            helpers.pack(sc, width, here);
            first = false;
        } else {
            std::swap(above, here);
            std::swap(here, below);
        }
        helpers.pack(ss, width, below);
        if (out_above_known) std::swap(out_above, result);
        else helpers.pack(dn, width, out_above);
        const BitRow& src_above = in_place ? out_above : above;

        if (rule.word_needs_pure_rows && (src_above.impure || here.impure || below.impure || out_above.impure)) {
            byte_row(rule, sn, sc, ss, dn, dc, 0, width);
            out_above_known = false;
            return;
        }
        // Bit j of word k is column left + 1 + 64 k + j; its west, own and
        // east cells are bits j, j + 1 and j + 2 of the bit rows.
        uint64_t carry = dc[0] != 0;
        uint64_t spill = carry;  // bit 0 of the result row: the west border
        for (size_t k = 0; k < words; ++k) {
            const uint64_t bits = word_bits(rule, src_above, out_above, here, below, k, inner, carry);
            inner_bits[k] = bits;
            result.words[k] = spill | bits << 1;
            spill = bits >> 63;
        }
        // The result row, as the next row's output row above.
        finish_result(result, words, spill, dc, width);
        out_above_known = true;
        helpers.write(inner_bits.data(), sc + 1, dc + 1, inner);
    });
}

}  // namespace rvprep::binary
