// From a clean binary layer to GIS vectors: the skeleton of a band, its
// centrelines traced into polylines, gaps closed between line ends, the
// outlines of the set areas as polygons, topology checks, and vector files
// written through GDAL's vector drivers.
//
// Conventions:
//  - These are the library's own extensions beside the cleaning and
//    segmentation functions; they never change what those functions do.
//  - Cell (column x, line y) covers the square [x, x + 1) x [y, y + 1) of
//    image coordinates; a centreline vertex lies at a cell centre
//    (x + 0.5, y + 0.5) and an outline vertex at a cell corner. Every length,
//    distance and area given to or returned by the functions of this header
//    is in cells (cells squared for areas), except the attributes of the
//    written features, which are in the units of the file's coordinates.
//  - A Mask belongs to its owner; functions that change one say so. A band
//    is read as set where the cell value truncated toward zero is nonzero.
//    A band whose bands-info code is not RVX_BANDS_BINARY leads to the
//    cleaning functions' OK/Cancel question unless the caller confirms.
//  - Connectivity is 8 for set cells (lines, areas) and 4 for clear cells
//    (holes), the pair under which thinning keeps the topology.
//  - Results: functions returning int give 1 for success and 0 for a
//    refusal, a Cancel or a stop; those writing files also give a message in
//    `error`. A progress callback receives the share done (0 to 1) and stops
//    the work when it returns false.
//  - Nothing here keeps state between calls; all buffers are per call.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "raster.h"
#include "rvprep_export.h"

namespace rvprep::vectors {

// Share done, 0 to 1; false asks the work to stop.
using Progress = std::function<bool(double)>;

// A binary layer of cells (1 set, 0 clear) framed by a clear border one cell
// wide, so that every cell has eight neighbours inside the buffer. The
// algorithms keep scratch flags in the upper bits of the cells and clear
// them before they return.
class RVPREP_API Mask {
public:
    Mask() = default;
    Mask(long width, long height);

    long width() const { return width_; }
    long height() const { return height_; }
    long stride() const { return width_ + 2; }
    // Position of a cell in data(); (-1, -1) is the border's first cell.
    size_t index(long x, long y) const {
        return static_cast<size_t>(y + 1) * static_cast<size_t>(stride()) + static_cast<size_t>(x + 1);
    }
    long x_of(size_t i) const { return static_cast<long>(i % static_cast<size_t>(stride())) - 1; }
    long y_of(size_t i) const { return static_cast<long>(i / static_cast<size_t>(stride())) - 1; }
    bool get(long x, long y) const {
        return x >= 0 && y >= 0 && x < width_ && y < height_ && (cells_[index(x, y)] & 1);
    }
    void set(long x, long y, bool on) {
        if (x >= 0 && y >= 0 && x < width_ && y < height_) cells_[index(x, y)] = on ? 1 : 0;
    }
    uint8_t* data() { return cells_.data(); }
    const uint8_t* data() const { return cells_.data(); }
    size_t size() const { return cells_.size(); }
    long count() const;

private:
    long width_ = 0;
    long height_ = 0;
    std::vector<uint8_t> cells_;
};

// The same layer at one bit a cell (no border): an eighth of a Mask, for
// holding a band once the image it came from is closed, and for outlines.
class RVPREP_API PackedMask {
public:
    PackedMask() = default;
    PackedMask(long width, long height);

    long width() const { return width_; }
    long height() const { return height_; }
    // Words of 64 cells each, row by row; bit b of word k of a row is the
    // cell at column 64 k + b. Bits past the last column are clear.
    size_t row_words() const { return row_words_; }
    const uint64_t* row(long y) const { return words_.data() + static_cast<size_t>(y) * row_words_; }
    uint64_t* row(long y) { return words_.data() + static_cast<size_t>(y) * row_words_; }
    bool get(long x, long y) const {
        return x >= 0 && y >= 0 && x < width_ && y < height_ &&
               ((row(y)[static_cast<size_t>(x) >> 6] >> (x & 63)) & 1u);
    }
    void set(long x, long y, bool on);
    long count() const;

private:
    long width_ = 0;
    long height_ = 0;
    size_t row_words_ = 0;
    std::vector<uint64_t> words_;
};

RVPREP_API PackedMask pack(const Mask& mask);
// The packed layer as a Mask; returns 0 (out untouched) when it cannot be
// allocated.
RVPREP_API int unpack(const PackedMask& packed, Mask& out);

// Reads a band of an image into a mask. Returns 0 (mask untouched) for a
// null image, a band it lacks, or a Cancel at the question asked when the
// band is not marked binary and `confirmed` is 0; 0 also when the mask
// cannot be allocated.
RVPREP_API int read_mask(rvx* src, long band, int confirmed, Mask& out);
// The same into a packed mask, with the same refusals.
RVPREP_API int read_mask(rvx* src, long band, int confirmed, PackedMask& out);
// Writes a mask into a band: 255 for set cells, 0 for clear ones. The band
// must hold the mask's size; returns 0 otherwise.
RVPREP_API int write_mask(const Mask& mask, rvx* dst, long band);

// --- skeleton ---------------------------------------------------------------

// Thins the mask in place to centrelines one cell wide and 8-connected: only
// simple cells (whose removal changes neither the set components nor the
// holes) that are not line ends are removed, layer by layer from the four
// sides in turn, until none is left. A component keeps its holes and stays
// one piece; a line end is kept. Returns 0 when stopped (the mask is then a
// partly thinned layer with the same topology).
RVPREP_API int thin(Mask& mask, const Progress& progress = {});

// Removes the branches that run from a free end to a junction and are
// shorter than `length` cells (counted as the cells of the branch, the
// junction excluded), then thins again where they were. At an end fork (a
// junction of three lines, two of them such branches shorter than twice
// `length`, as thinning leaves at a blunt or cut end of a stroke) the
// shorter of the two goes and the longer stays, so the line keeps its end.
// One pass: a branch that becomes a spur by the removal of another is kept.
// Lines with two free ends and loops are never removed. Returns the number
// of branches removed.
RVPREP_API long prune_spurs(Mask& skeleton, long length);

struct SkeletonOptions {
    long spur_length = 0;  // branches shorter than this are pruned; 0 keeps all
};

// The skeleton of a band into a band of another (or the same) image of the
// same size: 255 on the centrelines, 0 elsewhere.
RVPREP_API int skeletonize(rvx* src, long src_band, rvx* dst, long dst_band, int confirmed,
                           const SkeletonOptions& options, const Progress& progress = {});

// --- centrelines ------------------------------------------------------------

struct Point {
    double x = 0;
    double y = 0;
};

// One polyline between two nodes (junctions or free ends), or a closed loop
// with no node on it (first_node and last_node -1, first point repeated at
// the end).
struct RVPREP_API Line {
    std::vector<Point> points;
    long first_node = -1;
    long last_node = -1;
    double width = 0;  // mean stroke width in cells, from measure_widths
    double length() const;
};

struct RVPREP_API Network {
    std::vector<Point> nodes;      // cell centres of junctions and free ends
    std::vector<Line> lines;
    std::vector<long> degree() const;  // lines meeting at each node
};

// Traces a skeleton into polylines: nodes are the cells where other than two
// line pieces meet (free ends, junctions); every piece between two nodes is
// one line, every loop without a node one closed line. Lines meeting at a
// junction end on its node, so they stay connected there. Diagonal steps
// that bypass a shared edge neighbour are not pieces of their own. Single
// cells give no line.
RVPREP_API Network trace(const Mask& skeleton);

struct GapOptions {
    double distance = 0;       // largest distance between the two end cells
    double angle = 45;         // degrees each end may turn to reach the other
    long direction_cells = 6;  // cells behind an end that give its direction
};

struct Join {
    Point from;
    Point to;
    double distance = 0;
    double turn = 0;  // degrees between the two ends' directions
};

// Joins free ends of the skeleton's lines across gaps, drawing the joins into
// the mask as 8-connected lines. A pair is a candidate when the ends lie at
// most `distance` apart and the segment between them leaves each end within
// `angle` of its direction. Candidates are taken best first (shortest and
// straightest), each end at most once; a pair is refused when the two ends
// are already connected (the join would close a loop) or when the segment
// would cross or touch another line or an earlier join. Returns the joins.
RVPREP_API std::vector<Join> close_gaps(Mask& skeleton, const GapOptions& options);

// Mean stroke width of each line, from the binary layer the skeleton came
// from: at each cell of the line the shortest run of set cells through it
// along a row, a column or a diagonal (diagonal runs counted at sqrt(2) a
// cell), averaged over the line's cells between its nodes.
RVPREP_API void measure_widths(const Mask& binary, Network& network);

// Douglas-Peucker simplification of every line within `tolerance` cells,
// keeping both ends (so junctions stay shared); a closed line keeps its
// first point and the point farthest from it.
RVPREP_API void simplify(Network& network, double tolerance);

// Drops lines shorter than `min_length` that have a free end (short isolated
// lines, short spurs, small loops); lines between two junctions stay, so no
// connection is lost. Returns the number dropped.
RVPREP_API long drop_short_lines(Network& network, double min_length);

struct Topology {
    long dangles = 0;             // free line ends
    long crossings = 0;           // two lines crossing where they share no node
    long self_intersections = 0;  // a line crossing itself
    long short_segments = 0;      // lines shorter than the short-segment tolerance
    long gaps = 0;                // pairs of free ends closer than the gap distance
};

RVPREP_API Topology check_topology(const Network& network, double short_length, double gap_distance);

// --- outlines ---------------------------------------------------------------

// An area of 8-connected set cells: its outer ring first, then one ring per
// hole; rings are closed (first point repeated), vertices at cell corners.
struct Polygon {
    std::vector<std::vector<Point>> rings;
    double area = 0;       // cells, holes excluded
    double perimeter = 0;  // cells, every ring
};

// The outlines of the set areas, traced along cell edges (the same polygons
// GDAL's polygonize gives with 8-connectedness), keeping those of at least
// `min_area` cells, in raster order of their first cell. Returns 0 (no
// polygons, `error` "stopped") when the progress callback stops.
RVPREP_API int outline(const Mask& binary, double min_area, std::vector<Polygon>& polygons, std::string& error,
                       const Progress& progress = {});
// The same polygons from a packed layer (an eighth of the memory).
RVPREP_API int outline(const PackedMask& binary, double min_area, std::vector<Polygon>& polygons,
                       std::string& error, const Progress& progress = {});

// --- vector files -----------------------------------------------------------

// Where image coordinates lie on the ground: X = t[0] + x t[1] + y t[2],
// Y = t[3] + x t[4] + y t[5], in the coordinate system `crs` (WKT or any
// definition GDAL reads; empty when unknown).
struct Georeference {
    double transform[6] = {0, 1, 0, 0, 0, 1};
    std::string crs;
};

// The georeference of an image from its ground control points: the affine
// transform that fits them best (exact for three or more points on an
// affine grid). Returns 0 and leaves `out` as it was when the image has
// fewer than three points in use or they do not fix a transform.
RVPREP_API int georeference_from_control_points(rvx* img, Georeference& out);
// Where an image lies: the geotransform the store carries for it, else the
// fit of its control points; with the coordinate system the store carries
// (its WKT, or its EPSG code). Returns 0 (transform left as it was) when the
// image has neither a geotransform nor control points that fix one.
RVPREP_API int georeference_of_image(rvx* img, Georeference& out);

// True when the path's extension names a vector format written here.
RVPREP_API bool is_vector_path(const std::string& path);

// Attributes every feature of a layer carries.
struct LayerInfo {
    std::string name;  // the layer's name in the file and its `layer` field
    std::string rule;  // the colour rule or step the layer came from
};

// Writes one layer of lines or polygons to a vector file, its driver chosen
// by the extension: .gpkg (also when there is none), .shp, .geojson or
// .json, .fgb. A GeoPackage gains or replaces the layer and keeps its other
// layers; the other formats hold one layer and are replaced. Lines carry the
// fields layer, rule, length and width; polygons layer, rule, area, perimeter
// and width (2 area / perimeter), all in file units. The file is written
// under a temporary name in the same folder and renamed into place, so an
// existing file is either replaced whole or left as it was, and nothing is
// left behind on failure. An empty network gives an empty layer.
RVPREP_API int write_lines(const std::string& path, const LayerInfo& layer, const Network& network,
                           const Georeference& georef, std::string& error);
RVPREP_API int write_polygons(const std::string& path, const LayerInfo& layer, const std::vector<Polygon>& polygons,
                              const Georeference& georef, std::string& error);

// --- the whole road ---------------------------------------------------------

struct LineOptions {
    long spur_length = 0;      // skeleton spur pruning, cells
    GapOptions gaps;           // gaps.distance 0 closes none
    double simplify = 0.5;     // Douglas-Peucker tolerance, cells; 0 keeps every cell
    double min_length = 0;     // lines with a free end shorter than this are dropped
    double short_length = 2;   // tolerance of the short-segment check
};

struct LineResult {
    Network network;
    std::vector<Join> joins;
    long spurs_removed = 0;
    long lines_dropped = 0;
    Topology topology;
};

// Binary layer -> skeleton -> spur pruning -> gap closing -> tracing ->
// widths -> simplification -> short lines dropped -> topology checks.
// The topology's gap count uses the closing distance when there is one,
// else the short-segment tolerance.
RVPREP_API int vectorize_lines(const Mask& binary, const LineOptions& options, LineResult& result,
                               const Progress& progress = {});
// The same road on the layer itself, without a copy of it: on return the
// mask holds the skeleton with its gaps closed (also after a stop, partly
// thinned), and the widths are measured from the layer as it was. The
// result is the one vectorize_lines gives.
RVPREP_API int vectorize_lines_in_place(Mask& layer, const LineOptions& options, LineResult& result,
                                        const Progress& progress = {});

}  // namespace rvprep::vectors
