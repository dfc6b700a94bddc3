// Internal to the segmentation: the results remembered per 24-bit colour,
// and the masks of a block of cells read from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "colour_masks.h"
#include "gather.h"

namespace rvprep::seg {

// The results already known, two bits per 24-bit colour: 0 not yet
// tested, 1 kept, 2 rejected. 4 MiB (and 4 bytes, so that a 4-byte load at
// any key stays inside), zeroed lazily by the system, so only the pages of
// colours that occur are ever touched. The key puts the high nibbles of R,
// G and B first: colours that differ a little share a block of 1 KiB, and
// a photograph's neighbouring cells stay in cache.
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

    // Remembers the result of a colour whose state is 0 (or already that
    // result).
    void remember(uint32_t k, unsigned result) {
        unsigned char& byte = table_.get()[k >> 2];
        byte = static_cast<unsigned char>(byte | result << ((k & 3u) * 2u));
    }

    // 1 when the colour is kept, 0 when rejected; tests it the first time.
    int match(const unsigned char* rgb, const CompiledConditions& conditions) {
        const uint32_t k = key(rgb[0], rgb[1], rgb[2]);
        unsigned known = state(k);
        if (!known) {
            known = conditions.match(rgb[0], rgb[1], rgb[2]) ? kKept : kRejected;
            remember(k, known);
        }
        return known == kKept;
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

// From how many cells on a segmentation on several threads learns every
// colour before its walk; 0 restores the default. For tests.
void set_learn_all_cells(long cells);

// The cells of a row are taken a block at a time.
constexpr long kBlock = 1024;

// Masks of n cells (n at most kBlock), read from the results table:
// 0x00 for a kept colour, 0xFF for a rejected one. The cells whose colour
// is not yet known are listed in `untested`, which must hold n + 8
// entries (their mask is left to the caller); the result is how many. Each
// cell is listed or not without a branch, as a photograph's new colours
// come at random.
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

// rgb_masks<true> with the whole eights in AVX2 lanes when `wide`.
inline long rgb_masks_unit(const unsigned char* in_r, const unsigned char* in_g, const unsigned char* in_b, long n,
                           const unsigned char* table, const KeyParts& parts, unsigned char* mask,
                           uint16_t* untested, bool wide) {
    long count = 0, done = 0;
    if (wide) done = rgb_masks_avx2(in_r, in_g, in_b, n, table, mask, untested, &count);
    const long rest =
        rgb_masks<true>(in_r + done, in_g + done, in_b + done, 1, n - done, table, parts, mask + done, untested + count);
    for (long u = count; u < count + rest; ++u) untested[u] = static_cast<uint16_t>(untested[u] + done);
    return count + rest;
}

}  // namespace rvprep::seg
