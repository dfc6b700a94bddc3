// segment and template: colour segmentation by a layer of a template, and
// templates turned into JSON and back so that rules can be written as text.
#include <chrono>
#include <climits>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "host.h"
#include "images.h"
#include "segmentation.h"
#include "templates.h"

namespace cli {

namespace {

bool valid_utf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 99;
        if (n == 99 || i + n >= s.size()) return false;
        for (size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
        i += n + 1;
    }
    return true;
}

std::string to_hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool from_hex(const std::string& hex, std::string& out) {
    if (hex.size() % 2) return false;
    out.clear();
    auto nibble = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

// Every field of every layer and condition. Texts that are not UTF-8 (a
// template from a system with another code page) travel as hex bytes.
nlohmann::json to_json(LayerList& list) {
    nlohmann::json layers = nlohmann::json::array();
    for (POSITION pos = list.GetHeadPosition(); pos;) {
        CSegLayInfo* layer = list.GetNext(pos);
        if (!layer) continue;
        nlohmann::json l;
        if (valid_utf8(layer->m_strName.str())) l["name"] = layer->m_strName.str();
        else l["name_hex"] = to_hex(layer->m_strName.str());
        l["number"] = layer->m_nLayerNo;
        l["parent"] = layer->m_nParentNo;
        l["user_data"] = layer->m_nUserData;
        l["conditions"] = nlohmann::json::array();
        for (POSITION cp = layer->m_SegOperLst.GetHeadPosition(); cp;) {
            CSegOper* c = layer->m_SegOperLst.GetNext(cp);
            if (!c) continue;
            nlohmann::json j;
            const std::string space = space_name(c->m_ClrSpace);
            if (find_space(space)) j["space"] = space;
            else j["space"] = static_cast<int>(c->m_ClrSpace);
            j["channel"] = c->m_nChannel;
            j["outside"] = c->m_bOutside;
            j["range"] = {c->m_dRng[0], c->m_dRng[1]};
            l["conditions"].push_back(j);
        }
        layers.push_back(l);
    }
    return nlohmann::json{{"layers", layers}};
}

int32_t int32_field(const nlohmann::json& j, const char* key, int32_t fallback) {
    if (!j.contains(key)) return fallback;
    const auto& v = j.at(key);
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    const long long n = v.get<long long>();
    if (n < INT32_MIN || n > INT32_MAX) throw std::runtime_error(std::string(key) + " is out of range");
    return static_cast<int32_t>(n);
}

// Builds the list from JSON; throws std::exception with a reason.
void from_json(const nlohmann::json& j, LayerList& list) {
    if (!j.is_object() || !j.contains("layers") || !j["layers"].is_array())
        throw std::runtime_error("the JSON must be an object with an array \"layers\"");
    int index = 0;
    for (const auto& l : j["layers"]) {
        ++index;
        auto layer = std::make_unique<CSegLayInfo>();
        std::string name;
        if (l.contains("name_hex")) {
            if (!from_hex(l["name_hex"].get<std::string>(), name)) throw std::runtime_error("bad name_hex");
        } else if (l.contains("name")) {
            name = l["name"].get<std::string>();
        }
        layer->m_strName = CString(name);
        layer->m_nLayerNo = int32_field(l, "number", index);
        layer->m_nParentNo = int32_field(l, "parent", 0);
        layer->m_nUserData = int32_field(l, "user_data", 0);
        CSegLayInfo* raw = layer.release();
        list.AddTail(raw);
        if (!l.contains("conditions")) continue;
        for (const auto& c : l["conditions"]) {
            int space = 0;
            if (c.at("space").is_string()) {
                const SpaceName* s = find_space(c["space"].get<std::string>());
                if (!s) throw std::runtime_error("unknown colour space \"" + c["space"].get<std::string>() + "\"");
                space = s->space;
            } else {
                space = int32_field(c, "space", 0);
            }
            const auto& r = c.at("range");
            if (!r.is_array() || r.size() != 2) throw std::runtime_error("a range is two numbers [low, high]");
            raw->m_SegOperLst.AddTail(new CSegOper(static_cast<CLR_SPACE>(space), int32_field(c, "channel", 0),
                                                   int32_field(c, "outside", 0), r[0].get<double>(),
                                                   r[1].get<double>()));
        }
    }
}

bool read_template(const std::string& command, const std::string& path, LayerList& list) {
    if (_rvReadSegTem(&list, CString(path))) return true;
    status(command, "cannot read the template " + path + " (missing, not a template file, or damaged)");
    return false;
}

struct ShowOptions {
    std::string input, output;
};

int run_show(const ShowOptions& o) {
    Layers layers;
    if (!read_template("template show", o.input, layers.list)) return kExitFailed;
    const std::string text = layers_to_json(layers.list);
    if (o.output.empty()) {
        std::fputs(text.c_str(), stdout);
        return kExitOk;
    }
    std::ofstream out(o.output, std::ios::binary);
    if (!(out << text) || !out.flush()) {
        status("template show", "cannot write " + o.output);
        return kExitFailed;
    }
    status("template show", "wrote " + o.output);
    return kExitOk;
}

struct BuildOptions {
    std::string input, output;
};

int run_build(const BuildOptions& o) {
    std::ifstream in(o.input, std::ios::binary);
    if (!in) {
        status("template build", "cannot open " + o.input);
        return kExitFailed;
    }
    Layers layers;
    try {
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        layers_from_json(text, layers.list);
    } catch (const std::exception& e) {
        status("template build", o.input + ": " + e.what());
        return kExitFailed;
    }
    CString name(o.output);
    if (!_rvSaveSegTem(&layers.list, &name)) {
        status("template build", "cannot write " + o.output);
        return kExitFailed;
    }
    status("template build", "wrote " + o.output + " (" + std::to_string(layers.list.GetCount()) + " layers)");
    return kExitOk;
}

struct SegmentOptions {
    std::string input, output, templ;
    std::optional<std::string> kind;
    int layer = 0;
    int conditions = INT_MAX;
    bool lut = false;
    std::string bands;
};

int run_segment(Host& host, const SegmentOptions& o) {
    Layers layers;
    if (!read_template("segment", o.templ, layers.list)) return kExitFailed;
    if (o.layer < 0 || o.layer >= layers.list.GetCount()) {
        status("segment", "the template has " + std::to_string(layers.list.GetCount()) + " layers; --layer " +
                              std::to_string(o.layer) + " names none (positions count from 0)");
        return kExitFailed;
    }
    Image src = open_input("segment", o.input, o.kind);
    if (!src || !check_output("segment", o.output, src.get())) return kExitFailed;
    const long code = src->bandsInfo;
    if (code != RVX_BANDS_LUT && code != RVX_BANDS_RGB && code != RVX_BANDS_MULTI) {
        status("segment", o.input + " has no colour to read (kind " + kind_name(code) +
                              "); segment takes rgb, multi or lut images (see --kind)");
        return kExitFailed;
    }
    if (code != RVX_BANDS_LUT && src->reachable < 3 && o.bands.empty()) {
        status("segment", o.input + " has fewer than three bands; name the R,G,B bands with --bands");
        return kExitFailed;
    }
    if (o.lut && src->bandsInfo != RVX_BANDS_LUT) {
        status("segment", "--lut needs a colour-table input; " + o.input + " is " + kind_name(src->bandsInfo));
        return kExitFailed;
    }
    long bands[3] = {0, 1, 2};
    if (!o.bands.empty()) {
        std::vector<double> v;
        if (!parse_list(o.bands, v) || v.size() != 3) {
            status("segment", "--bands takes three band numbers R,G,B, e.g. 0,1,2");
            return kExitUsage;
        }
        for (int k = 0; k < 3; ++k) bands[k] = static_cast<long>(v[static_cast<size_t>(k)]);
    }
    const auto t0 = std::chrono::steady_clock::now();
    const int result =
        _rvHistoBasedClrSeg(src.get(), o.output.c_str(), &layers.list, o.layer, bands, o.lut ? 1 : 0, o.conditions);
    char secs[32];
    std::snprintf(secs, sizeof secs, "%.2f s",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    return host.finish("segment", result, "wrote " + o.output + " in " + secs);
}

}  // namespace

std::string layers_to_json(LayerList& list) { return to_json(list).dump(2) + "\n"; }

void layers_from_json(const std::string& text, LayerList& list) { from_json(nlohmann::json::parse(text), list); }

void add_segment_commands(CLI::App& app, Run& run) {
    {
        auto o = std::make_shared<SegmentOptions>();
        CLI::App* sub = app.add_subcommand(
            "segment", "keep the cells whose colour passes a template layer (and its ancestors); the rest turn white");
        sub->add_option("input", o->input, "colour image (RGB, multi-band or colour table)")->required();
        sub->add_option("output", o->output, "output file: three RGB bands, or one colour-table band with --lut")
            ->required();
        sub->add_option("--template,-t", o->templ, "segmentation template (.tem)")->required();
        sub->add_option("--layer,-l", o->layer, "position of the layer in the template, from 0")->capture_default_str();
        sub->add_option("--conditions,-n", o->conditions,
                        "how many of the layer's own conditions to use (default: all)")
            ->check(CLI::NonNegativeNumber);
        sub->add_flag("--lut", o->lut, "write a colour-table image (needs a colour-table input)");
        sub->add_option("--bands", o->bands, "bands read for R,G,B (default 0,1,2)");
        add_kind_option(*sub, o->kind);
        sub->footer("Example:\n  rvprep segment demo-output/map.png ink.tif --template demo-output/ink.tem --layer 1");
        sub->callback([o, &run] { run = [o](Host& h) { return run_segment(h, *o); }; });
    }
    CLI::App* templ = app.add_subcommand("template", "segmentation templates as JSON text and back");
    templ->require_subcommand(1);
    templ->footer("Examples:\n  rvprep template show demo-output/ink.tem -o ink.json\n"
                  "  rvprep template build ink.json ink.tem");
    {
        auto o = std::make_shared<ShowOptions>();
        CLI::App* sub = templ->add_subcommand("show", "print a template (.tem) as JSON");
        sub->add_option("template", o->input, "template file")->required();
        sub->add_option("--output,-o", o->output, "write the JSON to this file instead of stdout");
        sub->footer("Example:\n  rvprep template show demo-output/ink.tem");
        sub->callback([o, &run] { run = [o](Host&) { return run_show(*o); }; });
    }
    {
        auto o = std::make_shared<BuildOptions>();
        CLI::App* sub = templ->add_subcommand("build", "write a template (.tem) from JSON");
        sub->add_option("json", o->input, "JSON file as 'template show' prints it")->required();
        sub->add_option("template", o->output, "template file to write")->required();
        sub->footer(
            "JSON: {\"layers\": [{\"name\": \"ink\", \"number\": 1, \"parent\": 0, \"user_data\": 0,\n"
            "        \"conditions\": [{\"space\": \"hsv\", \"channel\": 2, \"outside\": 0, \"range\": [0, 120]}]}]}\n"
            "  space: gray rgb i1i2i3 hsi nrgb xyz xyy ucs luv hsv hls (or its number); parent: 1-based\n"
            "  position of the parent layer, 0 for none; outside: 0 keeps values inside the range.\n"
            "Example:\n  rvprep template build demo-output/ink.json ink.tem");
        sub->callback([o, &run] { run = [o](Host&) { return run_build(*o); }; });
    }
}

}  // namespace cli
