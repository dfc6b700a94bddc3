// The options of every operation that reads or writes image files, and
// their settings for the run of one call.
//
//  - Operations with an "output" take --of DRIVER (a GDAL driver such as
//    GTiff, COG, PNG, ENVI, HFA; default: from the extension) and --co
//    KEY=VALUE, repeated (GDAL's creation options). Without them a GeoTIFF
//    output keeps its GeoTIFF source's compression and tiling.
//  - Operations with an "input" take --nodata VALUE (the input's bands have
//    this nodata value, replacing the file's) and --no-nodata (the file's
//    nodata values are ignored: exactly the library's own behaviour).
//  - FileSettings installs them for the call (host::run does so), so every
//    image the call opens or creates follows them.
#pragma once

#include <optional>
#include <string>

#include "rvprep.h"

#include "registry.h"

namespace rvprep::host {

// Adds --of and --co to an operation with an "output", --nodata and
// --no-nodata to one with an "input" (Registry::add calls it).
void add_file_options(Operation& op);

struct InputSettings {
    std::optional<double> nodata;  // --nodata
    bool ignore_nodata = false;    // --no-nodata
};

// Checks what the options' types do not: --co is KEY=VALUE, --scale is
// MIN,MAX or auto, --nodata and --no-nodata are not both given. False with
// the usage error. FileSettings::install and the pipeline reader call it.
bool check_file_options(const Call& call, std::string& error);

// The settings of the call running on this thread.
const InputSettings& input_settings();

class FileSettings {
public:
    FileSettings() = default;
    ~FileSettings();
    FileSettings(const FileSettings&) = delete;
    FileSettings& operator=(const FileSettings&) = delete;
    // Installs the call's settings; false with a message naming the option
    // when one cannot be used (--of with a driver GDAL lacks, --co not
    // KEY=VALUE, --nodata with --no-nodata).
    bool install(const Call& call, std::string& error);

private:
    bool installed_ = false;
    rvprep::store::WriteOptions old_write_;
    InputSettings old_input_;
};

// Applies --nodata / --no-nodata to an input just opened.
void apply_input_settings(rvx* img);

// The nodata value of a band when the call honours it.
std::optional<double> band_nodata(rvx* img, long band);

}  // namespace rvprep::host
