// --of, --co, --nodata and --no-nodata for every operation that reads or
// writes image files.
#include "file_options.h"

namespace rvprep::host {

namespace {

// Each thread has its own copy, so a worker thread starts from default settings and must install
// the call's settings itself before it opens images.
thread_local InputSettings t_input;

}  // namespace

bool parse_of_option(const Call& call, CallSettings& into, std::string&) {
    into.write.driver = call.text("of");
    return true;
}

bool parse_co_option(const Call& call, CallSettings& into, std::string& error) {
    for (const std::string& o : call.texts("co")) {
        const size_t eq = o.find('=');
        // Only the first equals sign counts: "A=B=C" and "A=" pass, while "=B" is refused because
        // its key is empty.
        if (eq == std::string::npos || eq == 0) {
            error = "--co takes KEY=VALUE; not " + o;
            return false;
        }
        into.write.creation.push_back(o);
    }
    return true;
}

bool parse_nodata_option(const Call& call, CallSettings& into, std::string&) {
    into.input.nodata = call.real("nodata");
    return true;
}

bool parse_no_nodata_option(const Call& call, CallSettings& into, std::string&) {
    into.input.ignore_nodata = call.flag("no-nodata");
    return true;
}

const InputSettings& input_settings() { return t_input; }

bool check_file_options(const Call& call, std::string& error) {
    // The settings are read into a throwaway object, so the check applies the same rules as
    // install but leaves this thread's state alone.
    CallSettings unused;
    return read_host_options(call, OptionStage::file, unused, error);
}

bool FileSettings::install(const Call& call, std::string& error) {
    CallSettings settings;
    if (!read_host_options(call, OptionStage::file, settings, error)) return false;
    install(settings);
    return true;
}

void FileSettings::install(const CallSettings& settings) {
    // The old state is saved on the first install only. A second install on the same object would
    // otherwise save this object's own settings, and the destructor would restore those.
    if (!installed_) {
        old_write_ = rvprep::store::default_write_options();
        old_input_ = t_input;
    }
    rvprep::store::set_default_write_options(settings.write);
    t_input = settings.input;
    installed_ = true;
}

// Restores this thread's previous input settings, so the object must be destroyed on the thread
// that installed it, and nested objects in reverse order.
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
    // Replacing the nodata values is not an edit of the input, so the image must not stay marked
    // as changed.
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
