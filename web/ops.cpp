#include "ops.h"

#include <cstring>

#include "commands.h"
#include "dc_svg.h"
#include "histo.h"
#include "jobframe.h"
#include "templates.h"
#include "cleaning/binary_frame.h"

namespace rvprep::web {

using json = nlohmann::json;

const char* kind_name(long bandsInfo) {
    switch (bandsInfo) {
        case RVX_BANDS_BINARY: return "binary";
        case RVX_BANDS_MULTI: return "multi";
        case RVX_BANDS_RGB: return "rgb";
        case RVX_BANDS_LUT: return "lut";
        default: return "gray";
    }
}

std::string english_text(const char* text) { return text ? text : ""; }

json space_table() {
    json out = json::array();
    for (int k = 0; k < cli::space_count(); ++k) {
        const cli::SpaceName& s = cli::spaces()[k];
        if (s.space == CLR_GRAY) continue;
        out.push_back(json{{"name", s.name}, {"value", static_cast<int>(s.space)},
                           {"channels", {s.channels[0], s.channels[1], s.channels[2]}}});
    }
    return out;
}

bool channel_histograms(rvx* img, const std::string& space, const CLRect& rect, json& out, std::string& svg,
                        std::string& error) {
    cli::HistoRequest r;
    r.space = space;
    r.has_rect = true;
    r.rect = rect;
    cli::Histograms h;
    if (!cli::compute_histograms(img, r, h, error)) {
        if (error.empty()) error = "the statistic failed for space " + space;
        return false;
    }
    constexpr int kWidth = 256, kPanel = 96, kGap = 26, kMargin = 8;
    DrawingContext dc;
    json channels = json::array();
    for (int k = 0; k < h.count; ++k) {
        const tagCLR_HISTOGRAM& rec = h.records[k];
        json counts = json::array();
        for (int32_t b = 0; b < rec.bins; ++b) counts.push_back(rec.counts ? rec.counts[b] : 0u);
        channels.push_back(json{{"name", h.names[static_cast<size_t>(k)]},
                                {"min", rec.minValue},
                                {"max", rec.maxValue},
                                {"bin_width", rec.binWidth},
                                {"bins", rec.bins},
                                {"low_bin", rec.lowBin},
                                {"high_bin", rec.highBin},
                                {"peak", rec.peakCount},
                                {"area", rec.area},
                                {"back_cells", rec.backCells},
                                {"counts", counts}});
        const int top = k * (kPanel + kGap);
        const std::string& name = h.names[static_cast<size_t>(k)];
        TextOutA(&dc, kMargin, top + 2, name.c_str(), static_cast<int>(name.size()));
        CRect area(kMargin, top + 18, kMargin + kWidth, top + 18 + kPanel);
        _rvDrawHistogramInRng(&area, const_cast<tagCLR_HISTOGRAM*>(&rec), &dc, 1, nullptr);
        MoveToEx(&dc, area.left, area.bottom, nullptr);
        LineTo(&dc, area.right, area.bottom);
    }
    SvgStyle style;
    style.stroke = "#1f4e79";
    style.font_px = 11;
    svg = to_svg(dc, kWidth + 2 * kMargin, h.count * (kPanel + kGap), style);
    out = json{{"space", h.space}, {"channels", channels}};
    return true;
}

std::string layers_to_json(LayerList& list) { return cli::layers_to_json(list); }

void layers_from_json(const std::string& text, LayerList& list) { cli::layers_from_json(text, list); }

void check_template(LayerList& list) {
    long position = 0;
    for (POSITION p = list.GetHeadPosition(); p;) {
        CSegLayInfo* l = list.GetNext(p);
        ++position;
        if (l && l->m_nParentNo > l->m_nLayerNo)
            throw std::runtime_error("layer " + std::to_string(position) + " (number " + std::to_string(l->m_nLayerNo) +
                                     ") names parent " + std::to_string(l->m_nParentNo) +
                                     ", above its own number; template files cannot hold that");
    }
}

namespace {

long band_param(const JobRequest& r) { return r.params.value("band", 0L); }

bool has_colour(rvx* src) {
    long code = 0;
    rvGetBandsInfo(src, &code);
    return code == RVX_BANDS_RGB || code == RVX_BANDS_LUT || code == RVX_BANDS_MULTI;
}

long lines_of(rvx* img) {
    long v = 0;
    rvGetLines(img, &v);
    return v;
}

}  // namespace

bool check_job(const JobRequest& r, rvx* src, std::string& error) {
    long bands = 0, code = 0;
    rvGetBands(src, &bands);
    rvGetBandsInfo(src, &code);
    static const char* known[] = {"segment", "clean-binary", "deburr", "clean-colour", "quantize", "gray", "smooth"};
    if (std::find_if(std::begin(known), std::end(known), [&](const char* k) { return r.op == k; }) == std::end(known)) {
        error = "unknown job '" + r.op + "'";
        return false;
    }
    if (!r.params.is_object()) {
        error = "params must be an object";
        return false;
    }
    const long band = band_param(r);
    if ((r.op == "clean-binary" || r.op == "deburr" || r.op == "clean-colour" || r.op == "smooth") &&
        (band < 0 || band >= bands)) {
        error = "band " + std::to_string(band) + " does not exist: the image has " + std::to_string(bands);
        return false;
    }
    if ((r.op == "segment" || r.op == "gray" || r.op == "quantize") && !has_colour(src)) {
        error = std::string("the image is ") + kind_name(code) + " and has no colour to read";
        return false;
    }
    if (r.op == "quantize") {
        const int bits = r.params.value("bits", 8);
        if (bits < 3 || bits > 8) {
            error = "bits must lie in 3 to 8";
            return false;
        }
    }
    if (r.op == "smooth") {
        const int n = r.params.value("neighbours", 8);
        if (n != 4 && n != 8) {
            error = "neighbours must be 4 or 8";
            return false;
        }
    }
    if (r.op == "segment") {
        if (!r.params.contains("template")) {
            error = "segment needs a template";
            return false;
        }
        const bool lut = r.params.value("lut", false);
        if (lut && code != RVX_BANDS_LUT) {
            error = "a colour-table output needs a colour-table source";
            return false;
        }
    }
    return true;
}

int run_job_request(const JobRequest& r, rvx* src, const std::string& output, std::string& detail) {
    const long band = band_param(r);
    long code = 0, type = 0;
    rvGetBandsInfo(src, &code);
    rvGetCellType(src, &type);
    if (r.op == "segment") {
        Layers layers;
        layers_from_json(r.params.at("template").dump(), layers.list);
        const int layer = r.params.value("layer", 0);
        if (layer < 0 || layer >= layers.list.GetCount()) {
            detail = "no layer at position " + std::to_string(layer);
            return 0;
        }
        CSegLayInfo* info = layers.list.GetAt(layers.list.FindIndex(layer));
        long bands[3] = {0, 1, 2};
        return _rvHistoBasedClrSeg(src, output.c_str(), &layers.list, layer, bands, r.params.value("lut", false) ? 1 : 0,
                                   static_cast<int>(info->m_SegOperLst.GetCount()));
    }
    if (r.op == "clean-binary" || r.op == "deburr") {
        // A band marked binary goes through the library's own job; any other
        // through the same frame, the kernel asking its question.
        const binary::Rule& rule = r.op == "deburr" ? binary::burr_rule() : binary::clean_rule();
        return code == RVX_BANDS_BINARY ? binary::run_file_job(rule, src, band, CString(output.c_str()))
                                        : binary::run_file_job_asking(rule, src, band, CString(output.c_str()));
    }
    if (r.op == "clean-colour") return _rvCleaning8bitsImg(CString(output.c_str()), src, band);
    if (r.op == "quantize") return _rvClrQuantize(src, output.c_str(), r.params.value("bits", 8), 0, 1, 2);
    JobSpec spec;
    spec.out_bands = 1;
    spec.out_bands_info = 5;
    spec.failure_text = "";
    if (r.op == "gray") {
        spec.out_cell_type = 0;
        long bands[3] = {0, 1, 2};
        return run_job(src, output.c_str(), spec, [src, code, &bands](rvx* out) {
            return code == RVX_BANDS_LUT ? _rvLutRGB2Gray(src, out, 0) : _rvRGB2Gray(src, bands, out, 0);
        });
    }
    if (r.op == "smooth") {
        spec.out_cell_type = type == 2 ? 0 : type;
        const bool four = r.params.value("neighbours", 8) == 4;
        return run_job(src, output.c_str(), spec, [src, band, four](rvx* out) {
            return four ? _rvAvg4Adjacent(src, band, out, 0) : _rvAvg8Adjacent(src, band, out, 0);
        });
    }
    (void)lines_of;
    detail = "unknown job";
    return 0;
}

}  // namespace rvprep::web
