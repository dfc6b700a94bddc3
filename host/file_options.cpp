// --of, --co, --nodata and --no-nodata for every operation that reads or
// writes image files.
#include "file_options.h"

#include <algorithm>

#include "scale.h"

namespace rvprep::host {

namespace {

thread_local InputSettings t_input;

bool has_arg(const Operation& op, const char* name) {
    return std::any_of(op.args.begin(), op.args.end(), [&](const Arg& a) { return a.name == name; });
}

}  // namespace

void add_file_options(Operation& op) {
    if (has_arg(op, "output") && !has_arg(op, "of")) {
        Arg of{"of", ArgType::text, "write with this GDAL driver (GTiff, COG, PNG, ENVI, HFA...) instead of the one the "
                                    "extension names"};
        of.placeholder = "DRIVER";
        Arg co{"co", ArgType::texts, "a GDAL creation option for the output, e.g. COMPRESS=DEFLATE, TILED=YES; give it "
                                     "once for each"};
        co.placeholder = "KEY=VALUE";
        op.args.push_back(of);
        op.args.push_back(co);
    }
    if (has_arg(op, "input") && !has_arg(op, "nodata")) {
        op.args.push_back(Arg{"nodata", ArgType::real, "treat this value as nodata in every band of the input"});
        op.args.push_back(Arg{"no-nodata", ArgType::flag, "ignore the input's nodata values (the plain library results)"});
    }
}

const InputSettings& input_settings() { return t_input; }

bool check_file_options(const Call& call, std::string& error) {
    for (const std::string& o : call.texts("co")) {
        const size_t eq = o.find('=');
        if (eq == std::string::npos || eq == 0) {
            error = "--co takes KEY=VALUE; not " + o;
            return false;
        }
    }
    if (call.has("scale") && !check_scale_text(call.text("scale"), error)) return false;
    if (call.flag("no-nodata") && call.has("nodata")) {
        error = "--nodata and --no-nodata exclude each other";
        return false;
    }
    return true;
}

bool FileSettings::install(const Call& call, std::string& error) {
    if (!check_file_options(call, error)) return false;
    rvprep::store::WriteOptions w;
    if (call.has("of")) w.driver = call.text("of");
    for (const std::string& o : call.texts("co")) w.creation.push_back(o);
    InputSettings in;
    if (call.has("nodata")) in.nodata = call.real("nodata");
    in.ignore_nodata = call.flag("no-nodata");
    old_write_ = rvprep::store::default_write_options();
    old_input_ = t_input;
    rvprep::store::set_default_write_options(w);
    t_input = in;
    installed_ = true;
    return true;
}

FileSettings::~FileSettings() {
    if (!installed_) return;
    rvprep::store::set_default_write_options(old_write_);
    t_input = old_input_;
}

void apply_input_settings(rvx* img) {
    if (!t_input.nodata) return;
    long bands = 0, type = 0;
    rvGetBands(img, &bands);
    rvGetCellType(img, &type);
    if (type == 2) bands = 3;
    for (long b = 0; b < bands; ++b) rvSetBandNodataOfRvx(img, b, 1, *t_input.nodata);
    _rvSetChangeFlag(img, 0);
}

std::optional<double> band_nodata(rvx* img, long band) {
    if (t_input.ignore_nodata) return std::nullopt;
    long has = 0;
    double v = 0;
    if (rvGetBandNodataOfRvx(img, band, &has, &v) != RVX_OK || !has) return std::nullopt;
    return v;
}

}  // namespace rvprep::host
