// The demo's ink layer as vectors.
#include "demo_vectors.h"

#include <fstream>
#include <sstream>

#include "context.h"

namespace rvprep::host {

using namespace rvprep::vectors;

// Turns the ink raster into centrelines and polygons, stores both in ink.gpkg, draws the lines
// over the map in ink-vectors.svg and describes the result in an HTML fragment. The mask read from
// the ink feeds both vectorizing steps, and its size also sets the drawing's. The georeference
// comes from the map and goes only to the GeoPackage writers, while the drawing uses the points as
// they are. The fragment is assigned last, so on a false return html keeps what the caller had in
// it.
bool demo_vectors(Context& ctx, const std::string& dir, rvx* map, rvx* ink, std::string& html) {
    Mask binary;
    if (!read_mask(ink, 0, 1, binary)) return false;
    LineOptions o;
    o.spur_length = 4;
    o.gaps.distance = 6;
    o.gaps.angle = 45;
    o.min_length = 8;
    LineResult r;
    std::vector<Polygon> areas;
    std::string error;
    Georeference georef;
    georeference_of_image(map, georef);
    const std::string gpkg = dir + "/ink.gpkg";
    // The chain stops at the first step that fails, so nothing is written unless both vectorizing
    // steps succeed. The lines go into the file before the polygons, under a layer name of their
    // own.
    if (!vectorize_lines(binary, o, r) || !outline(binary, 20, areas, error) ||
        !write_lines(gpkg, {"ink_lines", "river blue"}, r.network, georef, error) ||
        !write_polygons(gpkg, {"ink_areas", "river blue"}, areas, georef, error)) {
        // vectorize_lines() is not given the error string, so its failure leaves it empty and the
        // general text is used.
        ctx.status("demo", error.empty() ? "cannot vectorize the ink layer" : error);
        return false;
    }
    // The map with the centrelines (red) and the joins (green) over it, in
    // cell coordinates.
    std::ostringstream svg;
    // The viewBox equals the width and height, so one drawing unit is one cell: a 400 by 300 mask
    // gives "0 0 400 300", and points need no scaling.
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" viewBox=\"0 0 "
        << binary.width() << ' ' << binary.height() << "\" width=\"" << binary.width() << "\" height=\""
        << binary.height() << "\">\n<image href=\"map.png\" xlink:href=\"map.png\" x=\"0\" y=\"0\" width=\""
        << binary.width() << "\" height=\"" << binary.height() << "\" opacity=\"0.6\"/>\n"
        << "<g fill=\"none\" stroke=\"#d00\" stroke-width=\"1.2\" stroke-linejoin=\"round\">\n";
    for (const Line& l : r.network.lines) {
        svg << "<polyline points=\"";
        for (const Point& p : l.points) svg << p.x << ',' << p.y << ' ';
        svg << "\"/>\n";
    }
    svg << "</g>\n<g stroke=\"#0a0\" stroke-width=\"2\">\n";
    // SVG paints in document order, so the joins come after the centrelines, and with a wider
    // stroke (2 against 1.2) they stay visible on top.
    for (const Join& j : r.joins)
        svg << "<line x1=\"" << j.from.x << "\" y1=\"" << j.from.y << "\" x2=\"" << j.to.x << "\" y2=\"" << j.to.y
            << "\"/>\n";
    svg << "</g>\n</svg>\n";
    std::ofstream out(dir + "/ink-vectors.svg", std::ios::binary);
    // The stream buffers, so a write error such as a full disk may show only at the flush; both
    // results are checked before success is reported.
    if (!(out << svg.str()) || !out.flush()) {
        ctx.status("demo", "cannot write " + dir + "/ink-vectors.svg");
        return false;
    }
    const Topology& t = r.topology;
    html = format(
        "<h2>Vectors</h2>\n<div class=\"grid\"><figure><a href=\"ink-vectors.svg\"><img src=\"ink-vectors.svg\" "
        // An SVG shown as an image loads nothing of its own, so the map it
        // draws over comes in as the image's background, paled as in the SVG.
        "style=\"background:linear-gradient(rgba(255,255,255,.4),rgba(255,255,255,.4)),url(map.png) 0 0/100% 100%\" "
        "alt=\"ink vectors\"></a><figcaption><b>vectorize</b>: the cleaned river ink as centrelines (red) over the "
        "map, gaps closed (green), in <code>ink.gpkg</code> (layers <code>ink_lines</code> and "
        "<code>ink_areas</code>, in the map's coordinates)</figcaption></figure></div>\n"
        "<p>%zu centrelines, %zu joins across gaps, %ld spurs pruned, %zu polygons. Left to check: %ld dangles, "
        "%ld crossings without a junction, %ld self-intersections, %ld short segments, %ld gaps.</p>\n",
        r.network.lines.size(), r.joins.size(), r.spurs_removed, areas.size(), t.dangles, t.crossings,
        t.self_intersections, t.short_segments, t.gaps);
    return true;
}

}  // namespace rvprep::host
