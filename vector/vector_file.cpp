// Vector files through GDAL's vector drivers, and the georeference of the
// images the vectors come from.
//
// Plan:
//  1. The driver follows the extension; the file is made under a temporary
//     name in the same folder (a GeoPackage that exists is copied there
//     first, so that its other layers stay).
//  2. The layer is created in the coordinate system given, with its fields;
//     features are added in one transaction, their vertices taken from image
//     to file coordinates by the affine transform, lengths and areas measured
//     there.
//  3. After the data source is closed without error, every file it made is
//     synced and renamed into place (the store's commit of temporaries) (a Shapefile's sidecars too, and stale sidecars of
//     the old file are removed); on any failure the temporary files go.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>

#include <unistd.h>

#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>
#include <ogrsf_frmts.h>
#include <gdal_frmts.h>

#include "gdal_seam.h"
#include "rvxbase.h"
#include "safe_files.h"
#include "vector.h"

namespace fs = std::filesystem;

namespace rvprep::vectors {

// call_once makes concurrent callers wait until the first has finished registering. write_layer
// calls this before it looks a driver up by name, so a format added to format_of needs its driver
// registered here too.
void register_vector_drivers() {
    static std::once_flag once;
    std::call_once(once, [] {
        GDALRegister_MEM();
        GDALRegister_GTiff();
        GDALRegister_PNG();
        GDALRegister_JPEG();
        RegisterOGRMEM();
        RegisterOGRGeoPackage();
        RegisterOGRShape();
        RegisterOGRGeoJSON();
        RegisterOGRFlatGeobuf();
    });
}

// GDAL keeps its handler stack per thread, so the object must die on the thread that made it, in
// nested order. The reset keeps an error from before this scope out of failed() and text().
QuietGdal::QuietGdal() {
    CPLPushErrorHandler(CPLQuietErrorHandler);
    CPLErrorReset();
}
QuietGdal::~QuietGdal() { CPLPopErrorHandler(); }
// Warnings do not count; only the last recorded error is looked at, so callers clear the state
// before the step they want to judge.
bool QuietGdal::failed() { return CPLGetLastErrorType() >= CE_Failure; }
std::string QuietGdal::text() {
    const char* m = CPLGetLastErrorMsg();
    return m && *m ? m : "unknown GDAL error";
}

namespace {

struct Format {
    const char* driver;
    bool one_layer;
    std::vector<std::string> sidecars;  // other files the driver makes beside the path
};

// The extension alone decides, in lower case, so ROADS.SHP is a Shapefile and a name without
// extension is a GeoPackage. On false, f is left as it was.
bool format_of(const std::string& path, Format& f) {
    std::string ext = fs::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext.empty() || ext == ".gpkg") f = {"GPKG", false, {}};
    else if (ext == ".shp") f = {"ESRI Shapefile", true, {".shx", ".dbf", ".prj", ".cpg", ".qix"}};
    else if (ext == ".geojson" || ext == ".json") f = {"GeoJSON", true, {}};
    else if (ext == ".fgb") f = {"FlatGeobuf", true, {}};
    else return false;
    return true;
}

// Files a write made under temporary names; removed unless committed.
class TempFiles {
public:
    // Made before the files exist, so every early return in write_layer cleans up. It must be
    // declared before the dataset: locals die in reverse order, and the files are then closed
    // before they are deleted.
    explicit TempFiles(std::string path) : path_(std::move(path)) {}
    ~TempFiles() {
        if (committed_) return;
        // The error-code overload does not throw on a failed removal, which matters in a
        // destructor; names that were never created are simply passed over.
        std::error_code ec;
        for (const std::string& p : all()) fs::remove(p, ec);
    }
    const std::string& path() const { return path_; }
    void add_sidecars(const std::vector<std::string>& exts) { exts_ = exts; }
    // Sidecars replace the extension, while SQLite's side files append to the full name:
    // .roads.tmp-41-0.gpkg goes with .roads.tmp-41-0.gpkg-journal.
    std::vector<std::string> all() const {
        std::vector<std::string> v{path_};
        for (const std::string& e : exts_) v.push_back(fs::path(path_).replace_extension(e).string());
        v.push_back(path_ + "-journal");
        v.push_back(path_ + "-wal");
        v.push_back(path_ + "-shm");
        return v;
    }
    void commit() { committed_ = true; }

private:
    std::string path_;
    std::vector<std::string> exts_;
    bool committed_ = false;
};

// With process id 41 and serial 0, out/roads.shp becomes out/.roads.tmp-41-0.shp. The id separates
// processes and the atomic serial separates threads; the same folder keeps the final rename within
// one file system, and the extension stays last so that sidecar names can be derived from it.
std::string temp_name(const std::string& path) {
    static std::atomic<unsigned> serial{0};
    const fs::path p(path);
    const std::string stem = p.stem().string();
    const std::string name = "." + stem + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) +
                             p.extension().string();
    return (p.parent_path() / name).string();
}

// With the transform {100, 2, 0, 500, 0, -2}, the image point (3, 4) becomes x = 100 + 6 + 0 = 106
// and y = 500 + 0 - 8 = 492.
Point to_file(const Georeference& g, const Point& p) {
    const double* t = g.transform;
    return {t[0] + p.x * t[1] + p.y * t[2], t[3] + p.x * t[4] + p.y * t[5]};
}

// Map units of one cell's side (the square root of the cell's area there).
double unit_of(const Georeference& g) {
    // The determinant is negative for the usual image whose rows run downwards, hence fabs: 2 and
    // -2 on the diagonal give an area of 4 and a side of 2.
    return std::sqrt(std::fabs(g.transform[1] * g.transform[5] - g.transform[2] * g.transform[4]));
}

using Fill = std::function<bool(OGRLayerH, std::string&)>;

// Shared by write_lines and write_polygons, which differ in geometry type, fields and the fill
// callback. The fields must begin with layer and rule, because add_feature sets values by
// position. Returns 1, or 0 with error set.
int write_layer(const std::string& path, const LayerInfo& info, OGRwkbGeometryType type,
                const std::vector<std::pair<const char*, OGRFieldType>>& fields, const Fill& fill,
                const Georeference& georef, std::string& error) {
    Format format;
    if (!format_of(path, format)) {
        error = "cannot write " + path + ": unknown vector format (use .gpkg, .shp, .geojson, .json or .fgb)";
        return 0;
    }
    register_vector_drivers();
    // Declared ahead of the temporaries and the dataset, so it is destroyed last and also silences
    // errors raised while an early return closes the dataset.
    QuietGdal quiet;
    GDALDriverH driver = GDALGetDriverByName(format.driver);
    if (!driver) {
        error = std::string("cannot write ") + path + ": GDAL has no " + format.driver + " driver";
        return 0;
    }
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        error = "cannot write " + path + ": it is a folder";
        return 0;
    }
    // A link is written through: its target is what gets replaced.
    const std::string target = write_target(path);
    TempFiles temp(temp_name(target));
    temp.add_sidecars(format.sidecars);
    const bool keep_layers = !format.one_layer && fs::exists(target, ec);
    Dataset ds;
    if (keep_layers) {
        fs::copy_file(target, temp.path(), fs::copy_options::overwrite_existing, ec);
        if (ec) {
            error = "cannot write " + path + ": " + ec.message();
            return 0;
        }
        // Only the format's own driver may open the copy, so an existing file of another kind
        // gives an error instead of being updated. The list ends with a null pointer.
        const char* const drivers[] = {format.driver, nullptr};
        ds.reset(GDALOpenEx(temp.path().c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, drivers, nullptr, nullptr));
    } else {
        // A dataset that holds only vectors is created with zero width, height and bands.
        ds.reset(GDALCreate(driver, temp.path().c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    }
    if (!ds) {
        error = "cannot write " + path + ": " + QuietGdal::text();
        return 0;
    }
    if (keep_layers) {
        // Deleting a layer shifts the later ones down, so the loop runs backwards: after layer 1
        // of 3 goes, the old layer 2 has index 1 and has already been checked.
        for (int k = GDALDatasetGetLayerCount(ds.get()) - 1; k >= 0; --k) {
            OGRLayerH old = GDALDatasetGetLayer(ds.get(), k);
            if (info.name == OGR_L_GetName(old)) GDALDatasetDeleteLayer(ds.get(), k);
        }
    }
    // Stays null when no coordinate system is given, and the layer is then created without one.
    SpatialReference srs;
    if (!georef.crs.empty()) {
        srs.reset(OSRNewSpatialReference(nullptr));
        // to_file yields x before y. Without this setting, systems such as EPSG:4326 would take
        // latitude as the first axis and the coordinates would be read swapped.
        OSRSetAxisMappingStrategy(srs.get(), OAMS_TRADITIONAL_GIS_ORDER);
        if (OSRSetFromUserInput(srs.get(), georef.crs.c_str()) != OGRERR_NONE) {
            error = "cannot write " + path + ": the coordinate system is not one GDAL reads";
            return 0;
        }
    }
    OGRLayerH layer = GDALDatasetCreateLayer(ds.get(), info.name.c_str(), srs.get(), type, nullptr);
    if (!layer) {
        error = "cannot write " + path + ": " + QuietGdal::text();
        return 0;
    }
    for (const auto& [name, ftype] : fields) {
        OGRFieldDefnH f = OGR_Fld_Create(name, ftype);
        // TRUE lets the driver adjust a definition it cannot store exactly. The layer keeps its
        // own copy, so the definition is destroyed whether or not the call succeeded.
        const OGRErr e = OGR_L_CreateField(layer, f, TRUE);
        OGR_Fld_Destroy(f);
        if (e != OGRERR_NONE) {
            error = "cannot write " + path + ": " + QuietGdal::text();
            return 0;
        }
    }
    // Not every driver has transactions, and FALSE asks GDAL not to emulate them. A refusal is no
    // error: the features are then added without one, and a failure still discards the whole
    // temporary file.
    const bool transaction = GDALDatasetStartTransaction(ds.get(), FALSE) == OGRERR_NONE;
    if (!fill(layer, error)) {
        error = "cannot write " + path + ": " + (error.empty() ? QuietGdal::text() : error);
        return 0;
    }
    if (transaction && GDALDatasetCommitTransaction(ds.get()) != OGRERR_NONE) {
        error = "cannot write " + path + ": " + QuietGdal::text();
        return 0;
    }
    // Closing can still write data, and reset() returns no status, so success is read from GDAL's
    // error state. It is cleared first, or an earlier message such as a refused transaction would
    // count as a failed close.
    CPLErrorReset();
    ds.reset();
    if (QuietGdal::failed()) {
        error = "cannot write " + path + ": " + QuietGdal::text();
        return 0;
    }
    // Into place, each file synced and renamed: the sidecars first, the main
    // file last; stale sidecars of the old file go.
    for (const std::string& ext : format.sidecars) {
        const std::string from = fs::path(temp.path()).replace_extension(ext).string();
        const std::string to = fs::path(target).replace_extension(ext).string();
        std::string why;
        // The driver may make fewer sidecars than last time, for example no .prj without a
        // coordinate system. An old one left behind would then describe the new shapes wrongly.
        if (!fs::exists(from, ec)) {
            fs::remove(to, ec);
        } else if (!commit_temporary(from, to, -1, &why)) {
            error = "cannot write " + to + ": " + why;
            return 0;
        }
    }
    std::string why;
    if (!commit_temporary(temp.path(), target, -1, &why)) {
        error = "cannot write " + path + ": " + why;
        return 0;
    }
    temp.commit();
    return 1;
}

// Takes over the geometry. Values go to fields 2, 3 and so on in list order; the names beside them
// are not consulted, so the order must match the field list passed to write_layer.
bool add_feature(OGRLayerH layer, Geometry geometry, const LayerInfo& info,
                 const std::vector<std::pair<const char*, double>>& values) {
    Feature f(OGR_F_Create(OGR_L_GetLayerDefn(layer)));
    OGR_F_SetFieldString(f.get(), 0, info.name.c_str());
    OGR_F_SetFieldString(f.get(), 1, info.rule.c_str());
    for (size_t k = 0; k < values.size(); ++k) OGR_F_SetFieldDouble(f.get(), static_cast<int>(k + 2), values[k].second);
    // The feature becomes the owner here, so the handle has to be released first or it would be
    // freed twice.
    OGR_F_SetGeometryDirectly(f.get(), geometry.release());
    return OGR_L_CreateFeature(layer, f.get()) == OGRERR_NONE;
}

}  // namespace

bool is_vector_path(const std::string& path) {
    Format f;
    return format_of(path, f);
}

int write_lines(const std::string& path, const LayerInfo& info, const Network& net, const Georeference& georef,
                std::string& error) {
    // Line widths are in cells and are scaled by this factor, so 3 cells of side 2 give 6. Lengths
    // need no scaling, being measured on transformed points.
    const double unit = unit_of(georef);
    const Fill fill = [&](OGRLayerH layer, std::string&) {
        for (const Line& line : net.lines) {
            if (line.points.size() < 2) continue;
            Geometry g(OGR_G_CreateGeometry(wkbLineString));
            for (const Point& p : line.points) {
                const Point q = to_file(georef, p);
                OGR_G_AddPoint_2D(g.get(), q.x, q.y);
            }
            // Measured before the call below, since g is empty once moved.
            const double length = OGR_G_Length(g.get());
            if (!add_feature(layer, std::move(g), info, {{"length", length}, {"width", line.width * unit}}))
                return false;
        }
        return true;
    };
    return write_layer(path, info, wkbLineString,
                       {{"layer", OFTString}, {"rule", OFTString}, {"length", OFTReal}, {"width", OFTReal}}, fill,
                       georef, error);
}

int write_polygons(const std::string& path, const LayerInfo& info, const std::vector<Polygon>& polygons,
                   const Georeference& georef, std::string& error) {
    const Fill fill = [&](OGRLayerH layer, std::string&) {
        for (const Polygon& poly : polygons) {
            Geometry g(OGR_G_CreateGeometry(wkbPolygon));
            for (const auto& ring : poly.rings) {
                // A bare handle, owned by nobody until OGR_G_AddGeometryDirectly hands it to the
                // polygon.
                OGRGeometryH r = OGR_G_CreateGeometry(wkbLinearRing);
                for (const Point& p : ring) {
                    const Point q = to_file(georef, p);
                    OGR_G_AddPoint_2D(r, q.x, q.y);
                }
                OGR_G_AddGeometryDirectly(g.get(), r);
            }
            const double area = OGR_G_Area(g.get());
            // Sums all rings, holes included, whereas the area has the holes subtracted.
            double perimeter = 0;
            for (int r = 0; r < OGR_G_GetGeometryCount(g.get()); ++r)
                perimeter += OGR_G_Length(OGR_G_GetGeometryRef(g.get(), r));
            // The mean width of a long strip: 100 by 2 gives 2 * 200 / 204, about 1.96. A polygon
            // without perimeter gets 0 instead of a division by zero.
            const double width = perimeter > 0 ? 2 * area / perimeter : 0;
            if (!add_feature(layer, std::move(g), info, {{"area", area}, {"perimeter", perimeter}, {"width", width}}))
                return false;
        }
        return true;
    };
    return write_layer(path, info, wkbPolygon,
                       {{"layer", OFTString}, {"rule", OFTString}, {"area", OFTReal}, {"perimeter", OFTReal},
                        {"width", OFTReal}},
                       fill, georef, error);
}

namespace {

// Six coefficients need at least three points; TRUE accepts a best fit when the points do not
// agree exactly. The result goes through a local array, so a failed fit leaves out unchanged.
bool fit(const std::vector<GDAL_GCP>& gcps, Georeference& out) {
    double t[6];
    if (gcps.size() < 3 || !GDALGCPsToGeoTransform(static_cast<int>(gcps.size()), gcps.data(), t, TRUE)) return false;
    std::copy(t, t + 6, out.transform);
    return true;
}

}  // namespace

// Control points are numbered from 1. Those switched off or unreadable are skipped, and only the
// transform is set, not the coordinate system.
int georeference_from_control_points(rvx* img, Georeference& out) {
    long count = 0;
    if (!img || rvGetGCPNumsOfRVX(img, &count) != RVX_OK) return 0;
    std::vector<GDAL_GCP> gcps;
    std::vector<std::string> ids;
    for (long k = 1; k <= count; ++k) {
        long on = 0;
        GDAL_GCP g{};
        if (rvGetOneGCPUseOnOffOfRVX(img, k, &on) != RVX_OK || !on) continue;
        if (rvGetOneGCPOfRVX(img, k, &g.dfGCPPixel, &g.dfGCPLine, &g.dfGCPX, &g.dfGCPY) != RVX_OK) continue;
        gcps.push_back(g);
    }
    // Sized once before any pointer is taken: growing ids later could move its strings and leave
    // pszId dangling.
    ids.resize(gcps.size());
    for (size_t k = 0; k < gcps.size(); ++k) {
        ids[k] = std::to_string(k + 1);
        gcps[k].pszId = ids[k].data();
        gcps[k].pszInfo = const_cast<char*>("");
    }
    return fit(gcps, out) ? 1 : 0;
}

// A stored transform wins over control points, and WKT over an EPSG number. The coordinate system
// is set even when no transform is found and 0 is returned; if the image has none, out.crs keeps
// its earlier value.
int georeference_of_image(rvx* img, Georeference& out) {
    if (!img) return 0;
    const char* wkt = nullptr;
    long epsg = 0;
    if (rvGetCrsOfRvx(img, &wkt, &epsg) == RVX_OK) {
        if (wkt && *wkt)
            out.crs = wkt;
        else if (epsg > 0)
            out.crs = "EPSG:" + std::to_string(epsg);
    }
    double gt[6];
    long has = 0;
    if (rvGetGeoTransformOfRvx(img, gt, &has) == RVX_OK && has) {
        std::copy(gt, gt + 6, out.transform);
        return 1;
    }
    return georeference_from_control_points(img, out);
}

}  // namespace rvprep::vectors
