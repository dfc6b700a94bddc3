// Ground truth for the centreline benchmark (bench/vector_compare.sh).
//
//   vector_tool make DIR [TILE] [TILES] [GAP]
//     The demo's scanned map (TILE x TILE cells, seeds 7, 8, 9, 10 in turn)
//     through the demo's river rule, binary cleaning and burr removal, with
//     GAP cells (default 3) of every river cleared every 160 cells along it
//     (labels),
//     tiled TILES x TILES into DIR/layer.tif (one binary band, no
//     georeference, so every tool works in cells) and DIR/layer.pbm (for
//     potrace); the rivers' true centre lines go to DIR/truth.csv.
//   vector_tool score TRUTH LINES [--flip-y H] [--json]
//     The lines of a vector file against the true curves: mean and 95th
//     percentile distance of the line vertices (sampled every half cell) to
//     the nearest true curve, completeness (share of true length within 1.5
//     cells of a line), breaks (places along a true curve where the nearest
//     line within 1.5 cells changes from one line to another), lines, and
//     spurs (lines with a free end and at most 8 cells long). --flip-y H
//     reads y as H - y (GRASS's rows count up from the south).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <gdal.h>
#include <ogr_api.h>

#include "rvprep.h"
#include "sample.h"
#include "templates.h"

namespace {

using Curve = std::vector<std::pair<double, double>>;

struct Layer {
    long width = 0, height = 0;
    std::vector<unsigned char> cells;  // 0 / 1
    std::vector<Curve> truth;
};

// The demo's river rule: darker than the paper, river-blue hue and saturation.
void river_template(rvprep::host::LayerList& list) {
    auto* ink = new CSegLayInfo;
    ink->m_nLayerNo = 1;
    ink->m_nParentNo = 0;
    ink->m_SegOperLst.AddTail(new CSegOper(CLR_HSV, 2, 0, 0.0, 212.0));
    list.AddTail(ink);
    auto* blue = new CSegLayInfo;
    blue->m_nLayerNo = 2;
    blue->m_nParentNo = 1;
    blue->m_SegOperLst.AddTail(new CSegOper(CLR_HSV, 0, 0, 200.0, 240.0));
    blue->m_SegOperLst.AddTail(new CSegOper(CLR_HSV, 1, 0, 0.45, 1.0));
    list.AddTail(blue);
}

bool make_tile(long size, unsigned seed, long gap, Layer& tile) {
    std::vector<rvprep::host::SampleCurve> rivers;
    rvprep::store::UniqueImage map(rvprep::host::make_sample_map(size, size, seed, &rivers));
    rvx *seg = nullptr, *bin = nullptr, *clean = nullptr, *deburred = nullptr;
    rvCreateNewRvxFileForReadWrite(nullptr, &seg, 0, size, size, 3, RVX_BANDS_RGB);
    rvCreateNewRvxFileForReadWrite(nullptr, &bin, 0, size, size, 1, RVX_BANDS_BINARY);
    rvCreateNewRvxFileForReadWrite(nullptr, &clean, 0, size, size, 1, RVX_BANDS_BINARY);
    rvCreateNewRvxFileForReadWrite(nullptr, &deburred, 0, size, size, 1, RVX_BANDS_BINARY);
    rvprep::store::UniqueImage s(seg), b(bin), c(clean), d(deburred);
    rvprep::host::Layers layers;
    river_template(layers.list);
    long bands[3] = {0, 1, 2};
    if (!map || !seg || !bin || !clean || !deburred ||
        !_rvHistoBasedClrSeg(map.get(), seg, &layers.list, 1, bands, 0, nullptr, 1 << 30))
        return false;
    for (long y = 0; y < size; ++y)
        for (long x = 0; x < size; ++x) {
            const bool white = rvGetCell(seg, 0, 0, y, x) == 255 && rvGetCell(seg, 0, 1, y, x) == 255 &&
                               rvGetCell(seg, 0, 2, y, x) == 255;
            rvSetCell(bin, 0, 0, y, x, white ? 0 : 255);
        }
    if (!_rvCleaning1bitImg(bin, 0, clean, 0, 1, nullptr) || !_rvCleanBurr1bitImg(clean, 0, deburred, 0, 1, nullptr))
        return false;
    tile.width = tile.height = size;
    tile.cells.resize(static_cast<size_t>(size * size));
    for (long y = 0; y < size; ++y)
        for (long x = 0; x < size; ++x) tile.cells[static_cast<size_t>(y * size + x)] = rvGetCell(deburred, 0, 0, y, x) != 0;
    // Labels over the rivers: every 160 cells along each river, `gap` cells
    // of it are cleared, as a name written over a line leaves it broken.
    for (auto& r : rivers) {
        double along = 0;
        const double reach = r.width / 2.0 + 1.0;
        for (size_t k = 0; k < r.points.size(); ++k) {
            if (k) along += std::hypot(r.points[k].first - r.points[k - 1].first, r.points[k].second - r.points[k - 1].second);
            if (std::fmod(along, 160.0) < 80 || std::fmod(along, 160.0) >= 80 + gap) continue;
            const double px = r.points[k].first, py = r.points[k].second;
            for (long y = static_cast<long>(py - reach) - 1; y <= static_cast<long>(py + reach) + 1; ++y)
                for (long x = static_cast<long>(px - reach) - 1; x <= static_cast<long>(px + reach) + 1; ++x)
                    if (x >= 0 && y >= 0 && x < size && y < size && std::hypot(x + 0.5 - px, y + 0.5 - py) <= reach)
                        tile.cells[static_cast<size_t>(y * size + x)] = 0;
        }
        tile.truth.push_back(r.points);
    }
    return true;
}

int make(const std::string& dir, long size, long tiles, long gap) {
    std::vector<Layer> kinds(4);
    for (unsigned k = 0; k < 4; ++k)
        if (!make_tile(size, 7 + k, gap, kinds[k])) {
            std::fprintf(stderr, "cannot make tile %u\n", k);
            return 1;
        }
    const long side = size * tiles;
    rvx* out = nullptr;
    const std::string tif = dir + "/layer.tif";
    if (rvCreateNewRvxFileForReadWrite(tif.c_str(), &out, 0, side, side, 1, RVX_BANDS_BINARY) != RVX_OK) return 1;
    std::ofstream truth(dir + "/truth.csv");
    truth << "curve,x,y\n";
    std::ofstream pbm(dir + "/layer.pbm", std::ios::binary);
    pbm << "P4\n" << side << ' ' << side << '\n';
    long curve = 0;
    for (long ty = 0; ty < tiles; ++ty)
        for (long tx = 0; tx < tiles; ++tx) {
            const Layer& t = kinds[static_cast<size_t>((ty * tiles + tx) % 4)];
            for (const Curve& c : t.truth) {
                for (const auto& [x, y] : c) truth << curve << ',' << x + tx * size << ',' << y + ty * size << '\n';
                ++curve;
            }
        }
    std::vector<unsigned char> bits(static_cast<size_t>((side + 7) / 8));
    for (long y = 0; y < side; ++y) {
        std::fill(bits.begin(), bits.end(), 0);
        unsigned char* row = rvprep::store::row(out, 0, y);
        for (long x = 0; x < side; ++x) {
            const Layer& t = kinds[static_cast<size_t>(((y / size) * tiles + x / size) % 4)];
            const unsigned char v = t.cells[static_cast<size_t>((y % size) * size + x % size)];
            row[x] = v ? 255 : 0;
            if (v) bits[static_cast<size_t>(x / 8)] |= static_cast<unsigned char>(0x80 >> (x % 8));
        }
        pbm.write(reinterpret_cast<const char*>(bits.data()), static_cast<std::streamsize>(bits.size()));
    }
    _rvSetChangeFlag(out, 1);
    if (rvCloseNewRvxFileForReadWrite(out) != RVX_OK) return 1;
    std::printf("%s: %ld x %ld cells, %ld true curves\n", tif.c_str(), side, side, curve);
    return 0;
}

// --- scoring ----------------------------------------------------------------

struct Seg {
    double ax, ay, bx, by;
    long feature = -1;
};

class SegmentGrid {
public:
    explicit SegmentGrid(double cell) : cell_(cell) {}
    void add(const Seg& s) {
        const size_t id = segs_.size();
        segs_.push_back(s);
        for (long gy = key(std::min(s.ay, s.by)); gy <= key(std::max(s.ay, s.by)); ++gy)
            for (long gx = key(std::min(s.ax, s.bx)); gx <= key(std::max(s.ax, s.bx)); ++gx)
                grid_[pack(gx, gy)].push_back(id);
    }
    // Distance to the nearest segment within `reach` cells of the grid, else
    // `reach`; `feature` receives that segment's feature (-1 when none).
    double nearest(double x, double y, double reach, long* feature = nullptr) const {
        double best = reach;
        if (feature) *feature = -1;
        const long r = static_cast<long>(std::ceil(reach / cell_));
        for (long gy = key(y) - r; gy <= key(y) + r; ++gy)
            for (long gx = key(x) - r; gx <= key(x) + r; ++gx) {
                const auto it = grid_.find(pack(gx, gy));
                if (it == grid_.end()) continue;
                for (size_t id : it->second) {
                    const double d = distance(segs_[id], x, y);
                    if (d < best) {
                        best = d;
                        if (feature) *feature = segs_[id].feature;
                    }
                }
            }
        return best;
    }

private:
    static double distance(const Seg& s, double x, double y) {
        const double dx = s.bx - s.ax, dy = s.by - s.ay, l2 = dx * dx + dy * dy;
        double t = l2 > 0 ? ((x - s.ax) * dx + (y - s.ay) * dy) / l2 : 0;
        t = std::clamp(t, 0.0, 1.0);
        return std::hypot(x - (s.ax + t * dx), y - (s.ay + t * dy));
    }
    long key(double v) const { return static_cast<long>(std::floor(v / cell_)); }
    static long long pack(long gx, long gy) { return static_cast<long long>(gy) * 4000003LL + gx; }
    double cell_;
    std::vector<Seg> segs_;
    std::unordered_map<long long, std::vector<size_t>> grid_;
};

int score(const std::string& truth_path, const std::string& lines_path, double flip, bool json) {
    std::ifstream in(truth_path);
    std::string line;
    std::getline(in, line);
    std::map<long, Curve> curves;
    while (std::getline(in, line)) {
        long id;
        double x, y;
        if (std::sscanf(line.c_str(), "%ld,%lf,%lf", &id, &x, &y) == 3) curves[id].emplace_back(x, y);
    }
    SegmentGrid truth(8.0), found(8.0);
    for (const auto& [id, c] : curves)
        for (size_t k = 1; k < c.size(); ++k) truth.add({c[k - 1].first, c[k - 1].second, c[k].first, c[k].second});

    GDALAllRegister();
    GDALDatasetH ds = GDALOpenEx(lines_path.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
    if (!ds) {
        std::fprintf(stderr, "cannot open %s\n", lines_path.c_str());
        return 1;
    }
    std::vector<double> distances;
    long features = 0, spurs = 0;
    std::map<std::pair<long long, long long>, int> end_count;  // ends met, to find free ends
    struct Ends {
        double ax, ay, bx, by, length;
    };
    std::vector<Ends> ends;
    for (int l = 0; l < GDALDatasetGetLayerCount(ds); ++l) {
        OGRLayerH layer = GDALDatasetGetLayer(ds, l);
        if (wkbFlatten(OGR_L_GetGeomType(layer)) != wkbLineString && wkbFlatten(OGR_L_GetGeomType(layer)) != wkbMultiLineString)
            continue;
        OGR_L_ResetReading(layer);
        while (OGRFeatureH f = OGR_L_GetNextFeature(layer)) {
            OGRGeometryH g = OGR_F_GetGeometryRef(f);
            const int parts = g && wkbFlatten(OGR_G_GetGeometryType(g)) == wkbMultiLineString ? OGR_G_GetGeometryCount(g) : 1;
            for (int p = 0; g && p < parts; ++p) {
                OGRGeometryH part = parts > 1 || wkbFlatten(OGR_G_GetGeometryType(g)) == wkbMultiLineString
                                        ? OGR_G_GetGeometryRef(g, p) : g;
                const int n = OGR_G_GetPointCount(part);
                if (n < 2) continue;
                ++features;
                auto pt = [&](int k) {
                    const double x = OGR_G_GetX(part, k), y = OGR_G_GetY(part, k);
                    return std::make_pair(x, flip > 0 ? flip - y : y);
                };
                double length = 0;
                for (int k = 1; k < n; ++k) {
                    const auto a = pt(k - 1), b = pt(k);
                    const double d = std::hypot(b.first - a.first, b.second - a.second);
                    length += d;
                    found.add({a.first, a.second, b.first, b.second, features});
                    const int steps = std::max(1, static_cast<int>(std::ceil(d / 0.5)));
                    for (int s = 0; s < steps; ++s) {
                        const double t = static_cast<double>(s) / steps;
                        distances.push_back(truth.nearest(a.first + t * (b.first - a.first),
                                                          a.second + t * (b.second - a.second), 50.0));
                    }
                }
                const auto a = pt(0), b = pt(n - 1);
                auto key = [](std::pair<double, double> q) {
                    return std::make_pair(std::llround(q.first * 2), std::llround(q.second * 2));
                };
                ++end_count[key(a)];
                ++end_count[key(b)];
                ends.push_back({a.first, a.second, b.first, b.second, length});
            }
            OGR_F_Destroy(f);
        }
    }
    GDALClose(ds);
    for (const Ends& e : ends) {
        auto key = [](double x, double y) { return std::make_pair(std::llround(x * 2), std::llround(y * 2)); };
        const bool free_a = end_count[key(e.ax, e.ay)] == 1, free_b = end_count[key(e.bx, e.by)] == 1;
        if ((free_a != free_b) && e.length <= 8) ++spurs;
    }
    // Completeness and breaks along the true curves, sampled every half cell:
    // a break is a place where the nearest line changes from one feature to
    // another along a curve (lines split at junctions would count too; the
    // rivers have none), so a join that bridges a gap removes one however
    // straight it is.
    double total = 0, covered = 0;
    long breaks = 0;
    for (const auto& [id, c] : curves) {
        long last = -1;
        for (size_t k = 1; k < c.size(); ++k) {
            const double d = std::hypot(c[k].first - c[k - 1].first, c[k].second - c[k - 1].second);
            const int steps = std::max(1, static_cast<int>(std::ceil(d / 0.5)));
            for (int s = 0; s < steps; ++s) {
                const double t = static_cast<double>(s) / steps;
                const double x = c[k - 1].first + t * (c[k].first - c[k - 1].first);
                const double y = c[k - 1].second + t * (c[k].second - c[k - 1].second);
                long feature = -1;
                const bool near = found.nearest(x, y, 1.5, &feature) < 1.5;
                total += d / steps;
                if (!near) continue;
                covered += d / steps;
                if (last >= 0 && feature != last) ++breaks;
                last = feature;
            }
        }
    }
    std::sort(distances.begin(), distances.end());
    double mean = 0;
    for (double d : distances) mean += d;
    mean = distances.empty() ? 0 : mean / distances.size();
    const double p95 = distances.empty() ? 0 : distances[static_cast<size_t>(0.95 * (distances.size() - 1))];
    const double completeness = total > 0 ? covered / total : 0;
    if (json)
        std::printf("{\"lines\": %ld, \"mean\": %.3f, \"p95\": %.3f, \"completeness\": %.4f, \"breaks\": %ld, "
                    "\"spurs\": %ld}\n",
                    features, mean, p95, completeness, breaks, spurs);
    else
        std::printf("lines %ld  mean %.3f  p95 %.3f  completeness %.2f %%  breaks %ld  spurs %ld\n", features, mean, p95,
                    100 * completeness, breaks, spurs);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "make" && argc >= 3)
        return make(argv[2], argc > 3 ? std::atol(argv[3]) : 1024, argc > 4 ? std::atol(argv[4]) : 16,
                    argc > 5 ? std::atol(argv[5]) : 3);
    if (cmd == "score" && argc >= 4) {
        double flip = 0;
        bool json = false;
        for (int k = 4; k < argc; ++k) {
            if (std::string(argv[k]) == "--flip-y" && k + 1 < argc) flip = std::atof(argv[++k]);
            if (std::string(argv[k]) == "--json") json = true;
        }
        return score(argv[2], argv[3], flip, json);
    }
    std::fprintf(stderr, "usage: vector_tool make DIR [TILE] [TILES] [GAP] | score TRUTH LINES [--flip-y H] [--json]\n");
    return 2;
}
