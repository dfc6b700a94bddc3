// What the web host takes from the host support layer: the English texts,
// channel histograms, templates as JSON and the file-level jobs the page can
// run, each described once there and shared with the command.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "rvprep.h"

namespace rvprep::web {

using LayerList = CTypedPtrList<CPtrList, CSegLayInfo*>;

// A layer list freed with the library's own function on every way out.
struct Layers {
    LayerList list;
    Layers() = default;
    Layers(const Layers&) = delete;
    Layers& operator=(const Layers&) = delete;
    ~Layers() { _rvFreeSegLayInfoLst(&list); }
};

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

std::string layers_to_json(LayerList& list);
// Throws std::exception naming what is wrong.
void layers_from_json(const std::string& text, LayerList& list);
// Throws when the reader of template files would refuse the list.
void check_template(LayerList& list);

struct JobRequest {
    std::string op;          // segment, clean-binary, deburr, clean-colour, quantize, gray, smooth
    nlohmann::json params;   // the operation's parameters
};
// Refuses what the operation cannot take, before anything runs.
bool check_job(const JobRequest& request, rvx* src, std::string& error);
// Runs the job into `output` in the caller's call context; 1 when it
// completed and the file was written.
int run_job_request(const JobRequest& request, rvx* src, const std::string& output, std::string& detail);

}  // namespace rvprep::web
