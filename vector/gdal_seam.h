// What the vector subsystem needs from GDAL beside the calls themselves: the
// drivers registered once, and GDAL's messages kept quiet and collected.
#pragma once

#include <memory>
#include <string>

#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

namespace rvprep::vectors {

void register_vector_drivers();

// Keeps GDAL's messages off stderr for the scope; text() is the last one.
class QuietGdal {
public:
    QuietGdal();
    ~QuietGdal();
    QuietGdal(const QuietGdal&) = delete;
    QuietGdal& operator=(const QuietGdal&) = delete;
    static bool failed();
    static std::string text();
};

// Owning handles of GDAL objects.
struct DatasetCloser {
    void operator()(GDALDatasetH ds) const {
        if (ds) GDALClose(ds);
    }
};
struct FeatureDestroyer {
    void operator()(OGRFeatureH f) const {
        if (f) OGR_F_Destroy(f);
    }
};
struct GeometryDestroyer {
    void operator()(OGRGeometryH g) const {
        if (g) OGR_G_DestroyGeometry(g);
    }
};
struct SrsRelease {
    void operator()(OGRSpatialReferenceH s) const {
        if (s) OSRRelease(s);
    }
};
using Dataset = std::unique_ptr<void, DatasetCloser>;
using Feature = std::unique_ptr<void, FeatureDestroyer>;
using Geometry = std::unique_ptr<void, GeometryDestroyer>;
using SpatialReference = std::unique_ptr<void, SrsRelease>;

}  // namespace rvprep::vectors
