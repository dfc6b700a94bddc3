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
//  - The registry's table of host options (registry.h) adds them and
//    reads them with the parse functions below; FileSettings installs them
//    for the call (host::run does so, and each pipeline step and streamed
//    strip worker for itself), so every image the call opens or creates
//    follows them.
#pragma once

#include <optional>
#include <string>

#include "rvprep.h"

#include "registry.h"

namespace rvprep::host {

// The parse of each option's value into the call's settings (HostOption::parse).
bool parse_of_option(const Call& call, CallSettings& into, std::string& error);
bool parse_co_option(const Call& call, CallSettings& into, std::string& error);  // KEY=VALUE
bool parse_nodata_option(const Call& call, CallSettings& into, std::string& error);
bool parse_no_nodata_option(const Call& call, CallSettings& into, std::string& error);

// Checks what the options' types do not: --co is KEY=VALUE, --scale is
// MIN,MAX or auto, --nodata and --no-nodata are not both given (the host
// options of the file stage). False with the usage error. The pipeline
// reader calls it.
bool check_file_options(const Call& call, std::string& error);

// The settings of the call running on this thread.
const InputSettings& input_settings();

class FileSettings {
public:
    FileSettings() = default;
    ~FileSettings();
    FileSettings(const FileSettings&) = delete;
    FileSettings& operator=(const FileSettings&) = delete;
    // Reads the call's file settings and installs them; false with a
    // message naming the option when one cannot be used (--co not
    // KEY=VALUE, --nodata with --no-nodata).
    bool install(const Call& call, std::string& error);
    // Installs settings already read.
    void install(const CallSettings& settings);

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
