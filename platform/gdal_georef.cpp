// The georeference of GDAL datasets: read into the store, written from it,
// and the creation options a written file gets.
//
// Plan:
//  1. Reading takes the geotransform, the coordinate system (as WKT2, with
//     the EPSG code GDAL finds), each band's nodata value, description and
//     colour interpretation, the colour table's real entry count, the first
//     band's attribute table, the default-domain metadata items (not the
//     store's own) and the file's layout (driver, compression, tiling).
//  2. Writing sets the same on the in-memory dataset that the driver copies;
//     what the driver keeps only in GDAL's sidecar (a PNG's grid and
//     system, a GeoTIFF's attribute table) is written there after the file
//     is in place. A geotransform and control points together do not fit
//     a GeoTIFF; the points then travel in a metadata item.
//  3. Creation options are the image's own, else for a GeoTIFF whose source
//     was a GeoTIFF the source's compression, predictor and tiling.
#include "gdal_georef.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <cpl_conv.h>
#include <cpl_string.h>
#include <gdal.h>
#include <gdal_rat.h>
#include <ogr_srs_api.h>

#include "jobframe.h"

namespace rvprep::store {

namespace {

bool own_item(const std::string& key) { return key.rfind("RVPREP_", 0) == 0; }

void read_crs(GDALDatasetH ds, Georeference* g) {
    OGRSpatialReferenceH srs = GDALGetSpatialRef(ds);
    if (!srs) return;
    char* wkt = nullptr;
    const char* options[] = {"FORMAT=WKT2_2019", nullptr};
    if (OSRExportToWktEx(srs, &wkt, options) == OGRERR_NONE && wkt) g->crs_wkt = wkt;
    CPLFree(wkt);
    const char* authority = OSRGetAuthorityName(srs, nullptr);
    const char* code = OSRGetAuthorityCode(srs, nullptr);
    if (!(authority && code && EQUAL(authority, "EPSG"))) {
        // A file that spells its system out without naming it (many
        // GeoTIFFs) is matched against EPSG's definitions on a copy.
        OGRSpatialReferenceH copy = OSRClone(srs);
        if (copy && OSRAutoIdentifyEPSG(copy) == OGRERR_NONE) {
            authority = OSRGetAuthorityName(copy, nullptr);
            code = OSRGetAuthorityCode(copy, nullptr);
            if (authority && code && EQUAL(authority, "EPSG")) g->epsg = std::atol(code);
        }
        if (copy) OSRDestroySpatialReference(copy);
        return;
    }
    g->epsg = std::atol(code);
}

void read_attribute_table(GDALRasterBandH band, AttributeTable* t) {
    GDALRasterAttributeTableH rat = GDALGetDefaultRAT(band);
    if (!rat) return;
    const int rows = GDALRATGetRowCount(rat);
    const int cols = GDALRATGetColumnCount(rat);
    if (rows < 0 || cols <= 0) return;
    t->rows = rows;
    t->thematic = GDALRATGetTableType(rat) == GRTT_ATHEMATIC ? 0 : 1;
    t->columns.resize(static_cast<size_t>(cols));
    for (int c = 0; c < cols; ++c) {
        AttributeColumn& col = t->columns[static_cast<size_t>(c)];
        const char* name = GDALRATGetNameOfCol(rat, c);
        col.name = name ? name : "";
        const GDALRATFieldType type = GDALRATGetTypeOfCol(rat, c);
        col.type = type == GFT_Integer ? 0 : type == GFT_Real ? 1 : 2;
        col.usage = static_cast<long>(GDALRATGetUsageOfCol(rat, c));
        for (int r = 0; r < rows; ++r) {
            if (col.type == 2) {
                const char* s = GDALRATGetValueAsString(rat, r, c);
                col.texts.emplace_back(s ? s : "");
            } else if (col.type == 0) {
                col.numbers.push_back(GDALRATGetValueAsInt(rat, r, c));
            } else {
                col.numbers.push_back(GDALRATGetValueAsDouble(rat, r, c));
            }
        }
    }
}

GDALRasterAttributeTableH make_attribute_table(const AttributeTable& t) {
    GDALRasterAttributeTableH rat = GDALCreateRasterAttributeTable();
    for (const AttributeColumn& c : t.columns)
        GDALRATCreateColumn(rat, c.name.c_str(),
                            c.type == 0 ? GFT_Integer : c.type == 1 ? GFT_Real : GFT_String,
                            static_cast<GDALRATFieldUsage>(c.usage));
    GDALRATSetRowCount(rat, static_cast<int>(t.rows));
    for (size_t c = 0; c < t.columns.size(); ++c) {
        const AttributeColumn& col = t.columns[c];
        for (long r = 0; r < t.rows; ++r) {
            const size_t k = static_cast<size_t>(r);
            if (col.type == 2) GDALRATSetValueAsString(rat, static_cast<int>(r), static_cast<int>(c), col.texts[k].c_str());
            else if (col.type == 0) GDALRATSetValueAsInt(rat, static_cast<int>(r), static_cast<int>(c), static_cast<int>(col.numbers[k]));
            else GDALRATSetValueAsDouble(rat, static_cast<int>(r), static_cast<int>(c), col.numbers[k]);
        }
    }
    GDALRATSetTableType(rat, t.thematic ? GRTT_THEMATIC : GRTT_ATHEMATIC);
    return rat;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

void read_georeference(GDALDatasetH ds, rvx* img) {
    ImageData& d = *img->data;
    Georeference& g = d.geo;
    g = Georeference{};
    g.bands.resize(static_cast<size_t>(georef_band_slots(img)));
    double gt[6];
    if (GDALGetGeoTransform(ds, gt) == CE_None) {
        g.has_geotransform = true;
        std::copy(gt, gt + 6, g.geotransform);
    }
    read_crs(ds, &g);
    const int count = GDALGetRasterCount(ds);
    for (int b = 0; b < count && static_cast<size_t>(b) < g.bands.size(); ++b) {
        GDALRasterBandH band = GDALGetRasterBand(ds, b + 1);
        BandGeoreference& bg = g.bands[static_cast<size_t>(b)];
        int has = 0;
        const double v = GDALGetRasterNoDataValue(band, &has);
        bg.has_nodata = has != 0;
        bg.nodata = has ? v : 0;
        const char* desc = GDALGetDescription(band);
        bg.description = desc ? desc : "";
        bg.colour_interp = static_cast<long>(GDALGetRasterColorInterpretation(band));
    }
    GDALRasterBandH first = GDALGetRasterBand(ds, 1);
    if (GDALColorTableH table = GDALGetRasterColorTable(first))
        g.table_file_entries = std::min<long>(GDALGetColorEntryCount(table), d.lut_entries);
    read_attribute_table(first, &g.attribute_table);
    if (char** md = GDALGetMetadata(ds, nullptr)) {
        for (char** item = md; *item; ++item) {
            char* key = nullptr;
            const char* value = CPLParseNameValue(*item, &key);
            if (key && value && !own_item(key)) g.metadata.emplace_back(key, value);
            CPLFree(key);
        }
    }

    FileLayout& l = d.layout;
    l = FileLayout{};
    if (GDALDriverH drv = GDALGetDatasetDriver(ds)) l.driver = GDALGetDriverShortName(drv);
    if (const char* c = GDALGetMetadataItem(ds, "COMPRESSION", "IMAGE_STRUCTURE")) l.compression = c;
    if (const char* p = GDALGetMetadataItem(ds, "PREDICTOR", "IMAGE_STRUCTURE")) l.predictor = p;
    if (const char* i = GDALGetMetadataItem(ds, "INTERLEAVE", "IMAGE_STRUCTURE")) l.interleave = i;
    int bx = 0, by = 0;
    GDALGetBlockSize(first, &bx, &by);
    l.block_cells = bx;
    l.block_lines = by;
    // Strips span the whole width; tiles do not (a one-tile image is tiled
    // when its block is square and not a single line).
    l.tiled = bx < GDALGetRasterXSize(ds) || (bx == by && bx > 1 && by < GDALGetRasterYSize(ds));
}

void write_georeference(GDALDatasetH mem, rvx* img) {
    const ImageData& d = *img->data;
    const Georeference& g = d.geo;
    if (g.has_geotransform) GDALSetGeoTransform(mem, const_cast<double*>(g.geotransform));
    if (!g.crs_wkt.empty() || g.epsg) {
        OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
        OSRSetAxisMappingStrategy(srs, OAMS_TRADITIONAL_GIS_ORDER);
        const bool ok = !g.crs_wkt.empty() ? OSRSetFromUserInput(srs, g.crs_wkt.c_str()) == OGRERR_NONE
                                           : OSRImportFromEPSG(srs, static_cast<int>(g.epsg)) == OGRERR_NONE;
        if (ok) GDALSetSpatialRef(mem, srs);
        OSRDestroySpatialReference(srs);
    }
    for (long b = 0; b < img->reachable && static_cast<size_t>(b) < g.bands.size(); ++b) {
        GDALRasterBandH band = GDALGetRasterBand(mem, static_cast<int>(b + 1));
        const BandGeoreference& bg = g.bands[static_cast<size_t>(b)];
        if (bg.has_nodata) GDALSetRasterNoDataValue(band, bg.nodata);
        if (!bg.description.empty()) GDALSetDescription(band, bg.description.c_str());
        // A palette interpretation needs a table, which the writer sets by kind.
        if (bg.colour_interp && !(bg.colour_interp == GCI_PaletteIndex && img->bandsInfo != 4))
            GDALSetRasterColorInterpretation(band, static_cast<GDALColorInterp>(bg.colour_interp));
    }
    for (const auto& [key, value] : g.metadata)
        if (!own_item(key)) GDALSetMetadataItem(mem, key.c_str(), value.c_str(), nullptr);
    if (!g.attribute_table.empty() && img->reachable >= 1) {
        GDALRasterAttributeTableH rat = make_attribute_table(g.attribute_table);
        GDALSetDefaultRAT(GDALGetRasterBand(mem, 1), rat);
        GDALDestroyRasterAttributeTable(rat);
    }
}

long table_entries_to_write(rvx* img) {
    const ImageData& d = *img->data;
    const long n = d.geo.table_file_entries;
    return n > 0 && n <= d.lut_entries ? n : d.lut_entries;
}

void write_sidecar_items(const std::string& path, rvx* img) {
    const Georeference& g = img->data->geo;
    const bool has_crs = !g.crs_wkt.empty() || g.epsg;
    if (!g.has_geotransform && !has_crs && g.attribute_table.empty()) return;
    GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
    if (!ds) return;
    // Only what the driver did not keep in the file itself goes to GDAL's
    // sidecar (PNG holds no grid, GeoTIFF no attribute table).
    double gt[6];
    if (g.has_geotransform && GDALGetGeoTransform(ds, gt) != CE_None && GDALGetGCPCount(ds) == 0)
        GDALSetGeoTransform(ds, const_cast<double*>(g.geotransform));
    if (has_crs && !GDALGetSpatialRef(ds) && GDALGetGCPCount(ds) == 0) {
        OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
        OSRSetAxisMappingStrategy(srs, OAMS_TRADITIONAL_GIS_ORDER);
        const bool ok = !g.crs_wkt.empty() ? OSRSetFromUserInput(srs, g.crs_wkt.c_str()) == OGRERR_NONE
                                           : OSRImportFromEPSG(srs, static_cast<int>(g.epsg)) == OGRERR_NONE;
        if (ok) GDALSetSpatialRef(ds, srs);
        OSRDestroySpatialReference(srs);
    }
    GDALRasterBandH band = GDALGetRasterBand(ds, 1);
    if (band && !g.attribute_table.empty() && !GDALGetDefaultRAT(band)) {
        GDALRasterAttributeTableH rat = make_attribute_table(g.attribute_table);
        GDALSetDefaultRAT(band, rat);
        GDALDestroyRasterAttributeTable(rat);
    }
    GDALClose(ds);
}

std::vector<std::string> creation_options(const std::string& driver, rvx* img) {
    const ImageData& d = *img->data;
    std::vector<std::string> out = d.write.creation;
    const bool gtiff = driver == "GTiff";
    if (out.empty() && gtiff && d.layout.driver == "GTiff") {
        const std::string c = upper(d.layout.compression);
        // JPEG holds only 8-bit cells; another output keeps a lossless
        // compression instead.
        const bool bytes = img->cellType == 0 || img->cellType == 2;
        if (!c.empty() && c != "NONE") out.push_back("COMPRESS=" + (c == "JPEG" && !bytes ? std::string("DEFLATE") : c));
        if (!d.layout.predictor.empty() && d.layout.predictor != "1" && c != "JPEG") {
            // The floating-point predictor suits float cells only, the
            // horizontal one integers and floats alike.
            const bool floats = img->cellType == 5 || img->cellType == 6;
            if (d.layout.predictor != "3" || floats) out.push_back("PREDICTOR=" + d.layout.predictor);
        }
        if (d.layout.tiled && d.layout.block_cells % 16 == 0 && d.layout.block_lines % 16 == 0 &&
            d.layout.block_cells > 0 && d.layout.block_lines > 0) {
            out.push_back("TILED=YES");
            out.push_back("BLOCKXSIZE=" + std::to_string(d.layout.block_cells));
            out.push_back("BLOCKYSIZE=" + std::to_string(d.layout.block_lines));
        }
    }
    auto given = [&](const char* key) { return creation_option(out, key); };
    if ((gtiff || driver == "COG") && !given("BIGTIFF")) out.push_back("BIGTIFF=IF_SAFER");
    // Compressing is the slow part of writing a compressed GeoTIFF; GDAL
    // compresses its blocks on several threads when asked, with the same
    // bytes in each block. The threads the host allows are used.
    const auto compressed = std::any_of(out.begin(), out.end(), [](const std::string& o) {
        const std::string u = upper(o);
        return u.rfind("COMPRESS=", 0) == 0 && u != "COMPRESS=NONE";
    });
    if ((gtiff || driver == "COG") && compressed && !given("NUM_THREADS") && rvprep::threads() > 1)
        out.push_back("NUM_THREADS=" + std::to_string(rvprep::threads()));
    if (gtiff && img->bandsInfo == 2 && img->reachable == 3 && !given("PHOTOMETRIC")) out.push_back("PHOTOMETRIC=RGB");
    return out;
}

bool creation_option(const std::vector<std::string>& options, const std::string& key, std::string* value) {
    const std::string k = upper(key) + "=";
    for (const std::string& o : options) {
        const std::string u = upper(o);
        if (u.rfind(k, 0) != 0) continue;
        if (value) *value = u.substr(k.size());
        return true;
    }
    return false;
}

}  // namespace rvprep::store
