// Outlines of the set areas, through GDAL's polygonize.
//
// Plan:
//  1. The mask's buffer is lent to an in-memory GDAL raster (no copy): its
//     clear frame is skipped by the offsets, its cells are 0 and 1.
//  2. GDAL's polygonize, with 8-connected areas and the band as its own
//     mask, writes one polygon with its holes per area into a memory layer.
//  3. Polygons of at least the minimum area are copied out, rings in image
//     coordinates (the raster has the identity transform).
#include <cstdio>
#include <memory>

#include <gdal.h>
#include <gdal_alg.h>
#include <ogr_api.h>

#include "gdal_seam.h"
#include "vector.h"

namespace rvprep::vectors {

namespace {

int CPL_STDCALL forward_progress(double done, const char*, void* data) {
    const Progress& p = *static_cast<const Progress*>(data);
    return p(done) ? TRUE : FALSE;
}

}  // namespace

int outline(const Mask& binary, double min_area, std::vector<Polygon>& polygons, std::string& error,
            const Progress& progress) {
    polygons.clear();
    if (binary.width() == 0 || binary.height() == 0) return 1;
    register_vector_drivers();
    QuietGdal quiet;
    char open_text[256];
    std::snprintf(open_text, sizeof open_text,
                  "MEM:::DATAPOINTER=%p,PIXELS=%ld,LINES=%ld,BANDS=1,DATATYPE=Byte,PIXELOFFSET=1,LINEOFFSET=%ld",
                  static_cast<const void*>(binary.data() + binary.index(0, 0)), binary.width(), binary.height(),
                  binary.stride());
    Dataset raster(GDALOpen(open_text, GA_ReadOnly));
    GDALDriverH memory = GDALGetDriverByName("Memory");
    Dataset store(memory ? GDALCreate(memory, "", 0, 0, 0, GDT_Unknown, nullptr) : nullptr);
    if (!raster || !store) {
        error = "cannot set up the outline: " + QuietGdal::text();
        return 0;
    }
    OGRLayerH layer = GDALDatasetCreateLayer(store.get(), "areas", nullptr, wkbPolygon, nullptr);
    OGRFieldDefnH field = OGR_Fld_Create("value", OFTInteger);
    OGR_L_CreateField(layer, field, TRUE);
    OGR_Fld_Destroy(field);
    GDALRasterBandH band = GDALGetRasterBand(raster.get(), 1);
    char eight[] = "8CONNECTED=8";
    char* options[] = {eight, nullptr};
    Progress forward = progress ? progress : Progress([](double) { return true; });
    if (GDALPolygonize(band, band, layer, 0, options, forward_progress, &forward) != CE_None) {
        error = progress && QuietGdal::text().find("nterrupt") != std::string::npos
                    ? "stopped"
                    : "outline failed: " + QuietGdal::text();
        return 0;
    }
    OGR_L_ResetReading(layer);
    for (;;) {
        Feature f(OGR_L_GetNextFeature(layer));
        if (!f) break;
        OGRGeometryH g = OGR_F_GetGeometryRef(f.get());
        if (!g) continue;
        const double area = OGR_G_Area(g);
        if (area < min_area) continue;
        Polygon poly;
        poly.area = area;
        const int rings = OGR_G_GetGeometryCount(g);
        for (int r = 0; r < rings; ++r) {
            OGRGeometryH ring = OGR_G_GetGeometryRef(g, r);
            std::vector<Point> pts(static_cast<size_t>(OGR_G_GetPointCount(ring)));
            for (size_t k = 0; k < pts.size(); ++k)
                pts[k] = {OGR_G_GetX(ring, static_cast<int>(k)), OGR_G_GetY(ring, static_cast<int>(k))};
            poly.perimeter += OGR_G_Length(ring);
            poly.rings.push_back(std::move(pts));
        }
        polygons.push_back(std::move(poly));
    }
    return 1;
}

}  // namespace rvprep::vectors
