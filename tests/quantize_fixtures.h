// Small images for the quantizer's tests, and a plain reference quantizer
// written straight from the algorithm (recursive insertion, lists as
// stacks, a linear path match) to compare the library against.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "rvprep.h"
#include "test_support.h"

namespace qt {

using Rgb = std::array<uint8_t, 3>;

using Image = rvprep::testing::Image;

inline rvx* new_image(long cellType, long lines, long cells, long bands, long bandsInfo) {
    rvx* img = nullptr;
    rvCreateNewRvxFileForReadWrite(nullptr, &img, cellType, lines, cells, bands, bandsInfo);
    return img;
}

// Three bands, cells given line by line. `offset(k)` is added to the k-th
// value written (for cell types wider than a byte, where only the low 8 bits
// are read back as colour).
inline rvx* rgb_image(long lines, long cells, const std::vector<Rgb>& px, long bandsInfo = RVX_BANDS_RGB,
                      long cellType = 0, double (*offset)(size_t) = nullptr) {
    rvx* img = new_image(cellType, lines, cells, 3, bandsInfo);
    size_t k = 0;
    for (long y = 0; y < lines; ++y)
        for (long x = 0; x < cells; ++x)
            for (long c = 0; c < 3; ++c, ++k)
                rvSetCell(img, 0, c, y, x, px[static_cast<size_t>(y * cells + x)][c] + (offset ? offset(k) : 0.0));
    return img;
}

// A one-band colour-table image: cell values and the first table entries.
inline rvx* lut_image(long lines, long cells, const std::vector<double>& values, const std::vector<Rgb>& table,
                      long cellType = 0, long bandsInfo = RVX_BANDS_LUT) {
    rvx* img = new_image(cellType, lines, cells, 1, bandsInfo);
    for (long y = 0; y < lines; ++y)
        for (long x = 0; x < cells; ++x) rvSetCell(img, 0, 0, y, x, values[static_cast<size_t>(y * cells + x)]);
    unsigned char *r = nullptr, *g = nullptr, *b = nullptr;
    rvGetColorLut(img, &r, &g, &b);
    // r stays null if the call supplies no colour table, and the entries are then skipped. Entries
    // beyond table.size() are not written.
    for (size_t i = 0; i < table.size() && r; ++i) {
        r[i] = table[i][0];
        g[i] = table[i][1];
        b[i] = table[i][2];
    }
    return img;
}

// The output a quantization writes into: one 8-bit band with a table.
inline rvx* lut_output(long lines, long cells) { return new_image(0, lines, cells, 1, RVX_BANDS_LUT); }

// The image must have a colour table: unlike lut_image, the pointers are used without a check.
inline std::vector<Rgb> table_of(rvx* img, size_t n = 256) {
    unsigned char *r = nullptr, *g = nullptr, *b = nullptr;
    rvGetColorLut(img, &r, &g, &b);
    std::vector<Rgb> t(n);
    for (size_t i = 0; i < n; ++i) t[i] = {r[i], g[i], b[i]};
    return t;
}

inline void set_table(rvx* img, const std::vector<Rgb>& t) {
    unsigned char *r = nullptr, *g = nullptr, *b = nullptr;
    rvGetColorLut(img, &r, &g, &b);
    for (size_t i = 0; i < t.size(); ++i) {
        r[i] = t[i][0];
        g[i] = t[i][1];
        b[i] = t[i][2];
    }
}

using rvprep::testing::cells_of;

inline void fill_band(rvx* img, double value) {
    long lines = 0, cells = 0;
    rvGetLines(img, &lines);
    rvGetLineCells(img, &cells);
    for (long y = 0; y < lines; ++y)
        for (long x = 0; x < cells; ++x) rvSetCell(img, 0, 0, y, x, value);
}

// ---------------------------------------------------------------------------
// The reference quantizer.

class RefTree {
public:
    // One list for each level; only levels 0 to bits - 1 ever hold nodes, because nodes at level
    // `bits` are leaves and are counted instead.
    explicit RefTree(int bits) : bits_(bits), lists_(static_cast<size_t>(bits) + 1) {}

    void add(const Rgb& c) { add(root_, c, 0); }
    uint32_t leaves() const { return leaves_; }
    uint32_t limit() const { return 1u << bits_; }
    // A single merge can go well below the limit: with bits 3, nine leaves of which eight share a
    // parent become two. It can also remove none, when the node has one child, hence the loop.
    void reduce_to_limit() {
        while (leaves_ > limit()) reduce();
    }
    // Writes the palette into `table` from 0 and numbers the leaves.
    void fill(std::vector<Rgb>& table) {
        // Without any colour added there is no root, and the table stays as it was.
        uint32_t next = 0;
        if (root_) fill(*root_, table, next);
    }
    // Valid only after fill(), which replaces each leaf's count by its palette index, and only for
    // colours that were added, since a missing child is not checked for.
    uint32_t lookup(const Rgb& c) const {
        const Node* n = root_.get();
        for (int level = 0; level < bits_ && !n->leaf; ++level) n = n->kid[digit(c, level)].get();
        return n->count;
    }
    // Takes one bit of each channel, highest first, red as the top bit of the digit. For {200,
    // 100, 50}, level 0 gives 1,0,0 = 4 and level 1 gives 1,1,0 = 6.
    static unsigned digit(const Rgb& c, int level) {
        const int s = 7 - level;
        return ((c[0] >> s & 1u) << 2) | ((c[1] >> s & 1u) << 1) | (c[2] >> s & 1u);
    }

private:
    struct Node {
        bool leaf = false;
        // Colours gathered in a leaf while the tree is built; its palette index after fill().
        uint32_t count = 0;
        double mean[3] = {0, 0, 0};
        std::unique_ptr<Node> kid[8];
    };

    void add(std::unique_ptr<Node>& slot, const Rgb& c, int level) {
        if (!slot) {
            slot = std::make_unique<Node>();
            slot->leaf = level == bits_;
            if (slot->leaf) ++leaves_;
            else lists_[static_cast<size_t>(level)].push_back(slot.get());
        }
        Node& n = *slot;
        // A merged node is a leaf above full depth, so later colours on its path end here and its
        // old children never grow again.
        if (n.leaf) {
            ++n.count;
            // Running mean of the values less 128. Reds 200 then 100 give 72, then (1 * 72 + 100 -
            // 128) / 2 = 22, which is 150 once 128 is added back.
            for (int k = 0; k < 3; ++k) n.mean[k] = ((n.count - 1.0) * n.mean[k] + c[k] - 128) / n.count;
            return;
        }
        add(n.kid[digit(c, level)], c, level + 1);
    }

    void reduce() {
        // The deepest level that still has interior nodes: children of such a node would be listed
        // one level further down if they were interior, so all of them are leaves with valid
        // counts and means.
        int level = bits_ - 1;
        while (level > 0 && lists_[static_cast<size_t>(level)].empty()) --level;
        // The newest node goes first, so the order in which colours arrive decides which ones are
        // merged.
        Node* n = lists_[static_cast<size_t>(level)].back();
        lists_[static_cast<size_t>(level)].pop_back();
        double sum[3] = {0, 0, 0};
        uint32_t kids = 0;
        for (auto& k : n->kid)
            if (k) {
                // Weighted by count, so the result is the mean over all colours below: 3 at mean
                // 10 and 1 at mean 30 give 60 / 4 = 15.
                for (int c = 0; c < 3; ++c) sum[c] += k->count * k->mean[c];
                n->count += k->count;
                ++kids;
            }
        // The children stay allocated but are no longer reached, since add, lookup and fill all
        // stop at a leaf.
        n->leaf = true;
        for (int c = 0; c < 3; ++c) n->mean[c] = sum[c] / n->count;
        // The children stop being leaves and this node becomes one.
        leaves_ -= kids - 1;
    }

    void fill(Node& n, std::vector<Rgb>& table, uint32_t& next) {
        if (n.leaf) {
            // The offset is added back before truncation: a mean of 22.5 gives 150.5, stored as
            // 150.
            for (int c = 0; c < 3; ++c) table[next][c] = static_cast<uint8_t>(static_cast<int>(std::trunc(n.mean[c] + 128)));
            // Overwrites the count the means depend on, so no colour may be added or merged after
            // this.
            n.count = next++;
            return;
        }
        // Children in digit order, which fixes the palette's numbering.
        for (auto& k : n.kid)
            if (k) fill(*k, table, next);
    }

    int bits_;
    uint32_t leaves_ = 0;
    std::unique_ptr<Node> root_;
    std::vector<std::vector<Node*>> lists_;  // newest at the back
};

struct RefResult {
    std::vector<Rgb> table;      // the output's table afterwards (256 entries)
    std::vector<double> cells;   // palette indices
};

// Three-band source: merge after every line, map by the tree.
inline RefResult ref_quantize_rgb(long lines, long cells, const std::vector<Rgb>& px, int bits,
                                  std::vector<Rgb> out_table) {
    RefTree tree(bits);
    for (long y = 0; y < lines; ++y) {
        for (long x = 0; x < cells; ++x) tree.add(px[static_cast<size_t>(y * cells + x)]);
        tree.reduce_to_limit();
    }
    // Entries past the last leaf keep what out_table held.
    tree.fill(out_table);
    RefResult r{out_table, {}};
    for (const Rgb& c : px) r.cells.push_back(tree.lookup(c));
    return r;
}

// Colour-table source: merge after every cell, map through the path match.
// Values outside the table count as black.
inline RefResult ref_quantize_lut(const std::vector<double>& values, const std::vector<Rgb>& src_table,
                                  int bits, std::vector<Rgb> out_table) {
    auto colour = [&](double v) -> Rgb {
        // The cast truncates towards zero, so -0.5 still reads entry 0, and 255.9 reads entry 255
        // of 256. NaN fails the comparison and becomes black.
        if (!(v > -1.0 && v < static_cast<double>(src_table.size()))) return {0, 0, 0};
        return src_table[static_cast<size_t>(static_cast<long>(v))];
    };
    RefTree tree(bits);
    for (double v : values) {
        tree.add(colour(v));
        tree.reduce_to_limit();
    }
    tree.fill(out_table);
    // All the slots the bit count allows are compared, including those the tree did not fill, so
    // the earlier contents of out_table can affect the match.
    const uint32_t n = 1u << bits;
    auto match = [&](const Rgb& c) {
        uint32_t best = 0;
        // Below any real depth, so entry 0 is taken even when it shares no digit with the colour.
        int best_depth = -1;
        for (uint32_t k = 0; k < n; ++k) {
            int d = 0;
            while (d < bits && RefTree::digit(out_table[k], d) == RefTree::digit(c, d)) ++d;
            // Strictly deeper only: among entries that share equally many leading digits, the
            // lowest index wins.
            if (d > best_depth) {
                best_depth = d;
                best = k;
            }
        }
        return best;
    };
    RefResult r{out_table, {}};
    for (double v : values) r.cells.push_back(match(colour(v)));
    return r;
}

}  // namespace qt
