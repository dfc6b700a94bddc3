// Colour quantization: the kernel, its two cell mappings and the file-level
// job.
//
// Plan:
//  1. Refuse bits outside 3 to 8 silently and unsupported source kinds with
//     a warning; pick the colour-table or the three-band way by the
//     source's bands-info code and band arguments.
//  2. Build the palette into the output's colour table with the colour tree.
//  3. Colour-table way: take the path of every one of the 2^bits output
//     entries, match each source table entry once by the deepest agreeing
//     path (lowest index on ties), then map every cell through that table.
//  4. Three-band way: walk every cell's colour path down the tree that built
//     the palette to its leaf's palette index (on big images, the answer
//     for every path is read from the tree once into a table); release the
//     tree.
//  5. The job creates a one-band colour-table file, runs the kernel over it
//     and reports the outcome through the shared job frame.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "cell_lines.h"
#include "raster/colour_rows.h"
#include "raster/strips.h"
#include "colour_tree.h"
#include "hooks.h"
#include "quantize.h"
#include "raster/job.h"

using rvprep::quantize::ClrTree;
using rvprep::quantize::colour_path;
using rvprep::quantize::IndexLines;
using rvprep::quantize::key_digit;
using rvprep::quantize::PathKeys;
using rvprep::quantize::kMaxBits;
using rvprep::quantize::LutColours;

namespace {

constexpr const char* kMapTitle = "颜色量化...";
constexpr size_t kMaxPathTable = size_t(1) << 21;  // entries of the path table at most
constexpr int kSeenBits = 12;
constexpr size_t kSeenPaths = size_t(1) << kSeenBits;
constexpr const char* kUnsupported = "对不起,不支持输入图像类型.";

// The output can take a palette of `limit` entries.
bool has_palette(rvx* out, uint32_t limit) {
    unsigned char *r = nullptr, *g = nullptr, *b = nullptr;
    long cellType = 0, bandsInfo = 0, entries = 0;
    rvGetColorLut(out, &r, &g, &b);
    rvGetCellType(out, &cellType);
    rvGetBandsInfo(out, &bandsInfo);
    rvComputeColorLutNums(cellType, bandsInfo, &entries);
    return r && g && b && entries >= static_cast<long>(limit);
}

// _rvClrTreeLookup with the path digits taken from a path key.
uint32_t lookup_key(const tagCLR_TREENODE* root, uint32_t key, int bits) {
    const tagCLR_TREENODE* node = root;
    if (!node) return 0;
    for (int level = 0; level < bits && !node->isLeaf; ++level) {
        node = node->child[key_digit(key, level)];
        if (!node) return 0;
    }
    return node->count;
}

// The depth of the deepest leaf a lookup can reach below `node` (at
// `level`); no lookup reads more path digits than that.
int reach_depth(const tagCLR_TREENODE* node, int level) {
    int deepest = level;
    if (node->isLeaf) return level;
    for (const tagCLR_TREENODE* child : node->child)
        if (child) deepest = std::max(deepest, reach_depth(child, level + 1));
    return deepest;
}

// The lookup's answer for every path of `depth` digits below `node` (at
// `level`), written to the table entries the paths' keys name: a leaf
// answers for its whole span, a missing child reads 0 as in the lookup.
// Nine levels at most.
void fill_path_table(const tagCLR_TREENODE* node, int level, int depth, unsigned char* table) {
    const size_t span = size_t(1) << (3 * (depth - level));
    if (!node) {
        std::memset(table, 0, span);
        return;
    }
    if (node->isLeaf || level == depth) {
        std::memset(table, static_cast<unsigned char>(node->count), span);
        return;
    }
    for (int k = 0; k < 8; ++k) fill_path_table(node->child[k], level + 1, depth, table + k * (span / 8));
}

}  // namespace

uint32_t _rvMatchPalettePath(unsigned char r, unsigned char g, unsigned char b, const unsigned char* paths,
                             int bits, uint32_t entries) {
    unsigned char path[kMaxBits] = {};
    colour_path(r, g, b, bits, path);
    uint32_t best = 0;
    int best_depth = -1;
    for (uint32_t k = 0; k < entries && best_depth < bits; ++k) {
        const unsigned char* p = paths + static_cast<size_t>(k) * static_cast<size_t>(bits);
        int depth = 0;
        while (depth < bits && p[depth] == path[depth]) ++depth;
        if (depth > best_depth) {
            best = k;
            best_depth = depth;
        }
    }
    return best;
}

int _rvMapLutImgToPalette(rvx* src, long band, rvx* out, int bits, uint32_t entries) {
    const LutColours source = LutColours::of(src);
    unsigned char *pr = nullptr, *pg = nullptr, *pb = nullptr;
    rvGetColorLut(out, &pr, &pg, &pb);

    const size_t width = static_cast<size_t>(bits);
    std::unique_ptr<unsigned char[]> paths(new (std::nothrow) unsigned char[width * entries]);
    if (!paths) return 0;
    for (uint32_t p = 0; p < entries; ++p) colour_path(pr[p], pg[p], pb[p], bits, &paths[p * width]);

    auto match = [&](double v) {
        unsigned char rgb[3];
        source.colour(v, rgb);
        return _rvMatchPalettePath(rgb[0], rgb[1], rgb[2], paths.get(), bits, entries);
    };
    uint32_t mapping[256];
    for (int v = 0; v < 256; ++v) mapping[v] = match(v);
    // Values outside 0 to 255 never index the 256-entry table: one outside
    // the source's table maps like black (the colour the builder inserted
    // for it); one inside a larger (16-bit) table is matched on first use.
    const uint32_t outside = match(-1.0);
    std::vector<int32_t> wide(source.entries > 256 ? static_cast<size_t>(source.entries - 256) : 0, -1);
    long lines = 0, cells = 0;
    rvGetLines(src, &lines);
    rvGetLineCells(src, &cells);
    const rvprep::RowAccess in(src, band, CLRect(0, 0, cells, 0));
    const bool bytes = in.bytes() && in.band(0);
    unsigned char by_byte[256];
    for (int v = 0; v < 256; ++v) by_byte[v] = static_cast<unsigned char>(mapping[v]);
    const IndexLines writer(out, cells);
    if (lines > 0) writer.changed();

    // Each worker has its own line of indices and its own memory of the
    // wide values matched.
    struct Worker {
        std::vector<unsigned char> index;
        std::vector<int32_t> wide;
    };
    auto make = [&] { return Worker{std::vector<unsigned char>(static_cast<size_t>(cells)), wide}; };
    _rvStartProgress(kMapTitle, 0, static_cast<int>(lines));
    lines = rvprep::lines_to_walk(lines, cells);
    const int done = rvprep::for_each_strip(0, lines, make, [&](Worker& w, long line) {
        // (Locals, so that the stores of bytes need not reload them.)
        unsigned char* const index = w.index.data();
        const long n = cells;
        if (bytes && in.reaches(line)) {
            const unsigned char* row = in.row(0, line);
            const long step = in.step();
            const unsigned char* const table = by_byte;
            for (long col = 0; col < n; ++col) index[col] = table[row[col * step]];
        } else {
            for (long col = 0; col < cells; ++col) {
                const double v = rvGetCell(src, 0, band, line, col);
                uint32_t m;
                if (v > -1.0 && v < 256.0) {
                    m = mapping[static_cast<long>(v)];
                } else if (!source.inside(v)) {
                    m = outside;
                } else {
                    int32_t& known = w.wide[static_cast<size_t>(static_cast<long>(v) - 256)];
                    if (known < 0) known = static_cast<int32_t>(match(v));
                    m = static_cast<uint32_t>(known);
                }
                index[col] = static_cast<unsigned char>(m);
            }
        }
        writer.write(line, index);
    });
    if (!done) return 0;
    EndProgress();
    return 1;
}

int _rvMapRGBImgToPalette(rvx* src, rvx* out, int bits, uint32_t /*limit*/, long bandR, long bandG, long bandB,
                          const tagCLR_TREENODE* root) {
    long lines = 0, cells = 0, bandsInfo = 0;
    rvGetLines(src, &lines);
    rvGetLineCells(src, &cells);
    rvGetBandsInfo(src, &bandsInfo);
    long bands[3] = {bandR, bandG, bandB};
    const IndexLines writer(out, cells);
    const PathKeys& keys = PathKeys::get();
    // With many cells per possible path, every path's palette index is read
    // from the tree once into a table, as deep as the deepest leaf a lookup
    // can reach. Where that table would be big, the indices of recent paths
    // are remembered instead (by each worker); a path not remembered walks
    // the tree.
    const int depth = root ? reach_depth(root, 0) : 0;
    const int shift = 3 * (kMaxBits - depth);
    const size_t paths = size_t(1) << (3 * depth);
    std::unique_ptr<unsigned char[]> by_path;
    if (root && paths <= kMaxPathTable &&
        static_cast<double>(lines) * static_cast<double>(cells) >= static_cast<double>(paths) / 8) {
        by_path.reset(new (std::nothrow) unsigned char[paths]);
        if (by_path) fill_path_table(root, 0, depth, by_path.get());
    }
    struct Seen {
        uint32_t key_plus_one = 0;  // 0: empty
        uint32_t index = 0;
    };
    struct Worker {
        rvprep::ColourRows reader;
        std::vector<unsigned char> index;
        std::vector<Seen> seen;
    };
    auto make = [&] {
        return Worker{rvprep::ColourRows(src, bands, bandsInfo, 0, cells), std::vector<unsigned char>(static_cast<size_t>(cells)),
                      std::vector<Seen>(by_path ? 0 : kSeenPaths)};
    };
    if (lines > 0) writer.changed();

    _rvStartProgress(kMapTitle, 0, static_cast<int>(lines));
    lines = rvprep::lines_to_walk(lines, cells);
    const int done = rvprep::for_each_strip(0, lines, make, [&](Worker& w, long line) {
        const unsigned char* rgb[3];
        w.reader.planes(line, rgb);
        const unsigned char *r = rgb[0], *g = rgb[1], *b = rgb[2];
        // (Locals, so that the stores of bytes need not reload them.)
        unsigned char* const index = w.index.data();
        const long n = cells;
        const int sh = shift;
        const uint32_t *kr = keys.r, *kg = keys.g, *kb = keys.b;
        if (const unsigned char* const table = by_path.get()) {
            for (long col = 0; col < n; ++col) index[col] = table[(kr[r[col]] | kg[g[col]] | kb[b[col]]) >> sh];
        } else {
            Seen* const seen = w.seen.data();
            for (long col = 0; col < n; ++col) {
                const uint32_t key = (kr[r[col]] | kg[g[col]] | kb[b[col]]) >> sh;
                Seen& s = seen[(key * 2654435761u) >> (32 - kSeenBits)];
                if (s.key_plus_one != key + 1) s = {key + 1, lookup_key(root, key << sh, bits)};
                index[col] = static_cast<unsigned char>(s.index);
            }
        }
        writer.write(line, index);
    });
    if (!done) return 0;
    EndProgress();
    return 1;
}

namespace {

int quantize(rvx* src, rvx* out, int bits, long band0, long band1, long band2) {
    long bandsInfo = -1;
    rvGetBandsInfo(src, &bandsInfo);
    const uint32_t limit = 1u << bits;

    bool by_table = false;
    long index_band = band0;
    if (bandsInfo == RVX_BANDS_LUT) {
        by_table = true;
        index_band = 0;
    } else if (bandsInfo == RVX_BANDS_MULTI) {
        by_table = band1 == -1 || band2 == -1;
    } else if (bandsInfo != RVX_BANDS_RGB) {
        rvprep::message_box(kUnsupported, MB_ICONWARNING, 0);
        return 0;
    }
    if (!has_palette(out, limit)) return 0;

    if (by_table) {
        if (!_rvBuildPaletteFromLut(src, index_band, out, bits, limit)) return 0;
        return _rvMapLutImgToPalette(src, index_band, out, bits, limit);
    }
    ClrTree tree;
    tree.root = _rvBuildPaletteFromRGB(src, out, bits, limit, band0, band1, band2);
    if (!tree.root) return 0;
    return _rvMapRGBImgToPalette(src, out, bits, limit, band0, band1, band2, tree.root);
}

}  // namespace

int _rvClrQuantize(rvx* src, rvx* out, int bits, long band0, long band1, long band2) {
    if (bits < 3 || bits > kMaxBits) return 0;
    // The line buffers and tables come from the ordinary allocator; running
    // out of memory for them fails the call like a node that cannot be
    // allocated (everything is released on the way out).
    try {
        return quantize(src, out, bits, band0, band1, band2);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int _rvClrQuantize(rvx* src, const char* path, int bits, long band0, long band1, long band2) {
    if (bits < 3 || bits > kMaxBits) return 0;
    rvprep::JobSpec job;
    job.out_bands = 1;
    job.out_bands_info = RVX_BANDS_LUT;
    job.out_cell_type = 0;
    job.failure_text = "颜色量化失败!\n\n用户中断或写文件错误!";
    job.success_text.Format("颜色量化完毕，输出文件为：\n\t%s", path);
    job.create_failure_text = "创建文件失败!";
    job.georef.new_colour_table = true;
    return rvprep::run_job(src, path, job,
                           [&](rvx* out) { return _rvClrQuantize(src, out, bits, band0, band1, band2); });
}
