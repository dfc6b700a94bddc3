// What the web host takes from the host support layer: the English texts,
// channel histograms, templates as JSON and the file-level jobs the page can
// run, each described once there and shared with the command.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "rvprep.h"
#include "templates.h"

namespace rvprep::web {

using host::Layers;
using host::LayerList;
using host::layers_from_json;
using host::layers_to_json;

const char* kind_name(long bandsInfo);
// The English form of a library text (the text itself when it has none).
std::string english_text(const char* text);

// The colour spaces with their channel names, for the page.
nlohmann::json space_table();

// The three channel histograms of a space (or the band histogram, "band")
// over a rectangle: bins and summary fields as JSON, and the library's own
// drawing of them as SVG.
bool channel_histograms(rvx* img, const std::string& space, const CLRect& rect, nlohmann::json& out,
                        std::string& svg, std::string& error);

// Throws when the reader of template files would refuse the list.
void check_template(LayerList& list);

// A job of the page: an operation of the registry that reads one image and
// writes one (segment, clean-binary, deburr, clean-colour, quantize, gray,
// smooth), with its arguments as the registry names them. A segmentation
// takes the page's layers as "template" (JSON) instead of a file.
struct JobRequest {
    std::string op;
    nlohmann::json params;
};
// Completes the call (the registry's own checks of every argument) before
// anything runs; false with the registry's message.
bool check_job(const JobRequest& request, const std::string& input, const std::string& output, std::string& error);

// What the registry's operation says while it runs: its status lines.
struct JobReport {
    std::vector<std::string> status;
    int exit_code = 0;
    // Whether a question of the library was answered Cancel (the page's
    // message box knows).
    std::function<bool()> cancelled;
};
// Runs the job in the caller's call context (whose stop and message box
// the operation uses). 1 when the output was written.
int run_job_request(const JobRequest& request, const std::string& input, const std::string& output,
                    JobReport& report);

}  // namespace rvprep::web
