// Histograms for the command and the demo: records set up for a colour
// space (or one band), counted by the library's statistics, printed, and
// drawn by the library's histogram drawing into an SVG file.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "histogram.h"
#include "images.h"
#include "nodata.h"
#include "rvprep.h"

namespace rvprep::host {

struct HistoRequest {
    std::string space = "rgb";  // a colour-space name, or "band"
    long band = 0;              // for "band"
    bool has_rect = false;
    CLRect rect;
    double bin_width = 0;         // 0: the channel's range over 256 bins (1 for 8-bit bands and RGB)
    std::vector<int> background;  // empty: the library's default (white, or 255)
    // A colour space counted on a scaled copy (scale.h): nodata cells are
    // those of `source`, and hold `read_nodata` (the nodata values as
    // scaled) in the copy. Null: the image counted is the source.
    rvx* source = nullptr;
    std::vector<double> read_nodata;
};

// Up to three records with their bins, released on destruction.
class Histograms {
public:
    Histograms() = default;
    Histograms(const Histograms&) = delete;
    Histograms& operator=(const Histograms&) = delete;
    ~Histograms() { _rvFreeClrHisto(records, count); }

    tagCLR_HISTOGRAM records[3] = {};
    int count = 0;
    std::string space;
    std::vector<std::string> names;  // channel names
    // The cells the records leave out as nodata (counted apart), and the
    // rule that made them nodata (empty: the bands read have none).
    NodataRule nodata;
    long long nodata_cells = 0;
    bool default_background = true;  // no background was asked for
    long cell_type = 0;              // of the image counted
};

// When the default background skipped cells: what was skipped and why, in
// one sentence; "" otherwise. On a band whose values are not 8-bit gray
// levels (elevations, say) the default 255 drops real values, and the
// sentence says how to count them.
std::string background_note(const Histograms& h);

// Sets the records up and counts. Returns the statistic's result; `error`
// names what was refused before the library was called.
int compute_histograms(rvx* img, const HistoRequest& request, Histograms& out, std::string& error);

// The parts of compute_histograms, for counting an image strip by strip:
//  - prepare_histograms sets the records up for an image of shape `shape`
//    (`img` gives its nodata values); a band of other cells than bytes
//    takes its bins from its value range, which `range_of` widens to the
//    lowest and highest value of the band's cells that are not nodata
//    under the rule. 0 with `error` set on a refusal.
//  - count_histograms runs the statistic over a rectangle (null: the whole
//    image); its counters add to what the records hold.
//  - remove_counted_nodata takes `nodata` cells of the rule back out
//    (`like` lends its cell type, kind and table).
//  - band_range widens lo..hi to the values of a band's cells that are not
//    nodata.
int prepare_histograms(rvx* img, const Shape& shape, const HistoRequest& request,
                       const std::function<void(const NodataRule& rule, double& lo, double& hi)>& range_of,
                       Histograms& out, std::string& error);
int count_histograms(rvx* img, const HistoRequest& request, Histograms& out, CLRect* rect);
int remove_counted_nodata(rvx* like, const HistoRequest& request, Histograms& out, long long nodata,
                          std::string& error);
void band_range(rvx* img, long band, const NodataRule& rule, double& lo, double& hi);

// The cells a record counted: those in its bins (the background is not
// counted).
long long counted(const tagCLR_HISTOGRAM& rec);

// The records as JSON: per channel its name, the record's fields and the
// counters of every bin.
nlohmann::json histograms_json(const Histograms& h);

// Draws every channel with _rvDrawHistogramInRng into one recorded device
// context, a panel each with its label, as an SVG document; or into a file.
std::string histogram_svg(const Histograms& h, const std::string& title);
bool write_histogram_svg(const Histograms& h, const std::string& title, const std::string& path);

}  // namespace rvprep::host
