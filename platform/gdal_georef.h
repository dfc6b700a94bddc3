// The georeference of GDAL datasets (gdal_georef.cpp), for the GDAL formats.
#pragma once

#include <string>
#include <vector>

#include <gdal.h>

#include "store_impl.h"

namespace rvprep::store {

// Fills the image's georeference and file layout from an open dataset; the
// image's shape must be allocated.
void read_georeference(GDALDatasetH ds, rvx* img);
// Sets the image's georeference on a dataset about to be copied to a file.
void write_georeference(GDALDatasetH mem, rvx* img);
// How many colour-table entries a written file gets.
long table_entries_to_write(rvx* img);
// Adds the geotransform, coordinate system and attribute table to GDAL's
// sidecar of a written file at its final path, each only when the driver
// did not keep it in the file itself.
void write_sidecar_items(const std::string& path, rvx* img);
// The creation options of a file the driver writes from the image.
std::vector<std::string> creation_options(const std::string& driver, rvx* img);
// Whether `options` sets KEY (as KEY=value, in any case); the value of the
// first such option, in upper case, goes to `value` when given.
bool creation_option(const std::vector<std::string>& options, const std::string& key, std::string* value = nullptr);

}  // namespace rvprep::store
