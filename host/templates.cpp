// Segmentation templates as JSON text: every field of every layer and
// condition both ways, texts that are not UTF-8 as hex bytes.
#include "templates.h"

#include <climits>
#include <memory>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "spaces.h"

namespace rvprep::host {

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

}  // namespace

std::string layers_to_json(LayerList& list) { return to_json(list).dump(2) + "\n"; }

void layers_from_json(const std::string& text, LayerList& list) { from_json(nlohmann::json::parse(text), list); }

}  // namespace rvprep::host
