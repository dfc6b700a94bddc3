// Segmentation templates as JSON text: every field of every layer and
// condition both ways, texts that are not UTF-8 as hex bytes.
#include "templates.h"

#include <climits>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "spaces.h"

namespace rvprep::host {

namespace {

// Steps from lead byte to lead byte, taking from each the number of continuation bytes that must
// follow. The bytes C3 A9 pass: C3 shifted right by 5 is 6, so n is 1, and A9 has the top bits 10.
// An empty text passes. to_json relies on this check to choose between "name" and "name_hex",
// since the JSON library's dump throws on bytes that are not UTF-8.
bool valid_utf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 99;
        // 99 marks a byte that cannot start a character, such as a lone continuation byte. The
        // length test comes before the inner loop so that s[i + k] stays inside the text when a
        // character is cut off at the end.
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
    // The loop variable is unsigned so that bytes from 0x80 up give a digit index of 8 to 15; a
    // signed char could index before the table. The byte C3 becomes "c3".
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The inverse of to_hex, which also takes capital digits. An empty text gives an empty result. On
// a bad digit `out` holds the bytes decoded so far, so its content counts only when the result is
// true.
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
        // With "c3", hi is 12 and lo is 3, which gives 195, the byte C3.
        out += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

// Every field of every layer and condition. Texts that are not UTF-8 (a
// template from a system with another code page) travel as hex bytes.
nlohmann::json to_json(LayerList& list) {
    // Made an array explicitly, as are the conditions below, so that an empty list is written as
    // [] and not as null; from_json refuses a "layers" or "conditions" that is not an array.
    nlohmann::json layers = nlohmann::json::array();
    for (POSITION pos = list.GetHeadPosition(); pos;) {
        // GetNext moves the position on before the entry is looked at, so skipping a null entry
        // still advances the loop.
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
            // A colour space that find_space does not know by its name is written as its number, a
            // form from_json also takes, so the text never carries a name that could not be looked
            // up again.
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

// A template from JSON holds only what a template can mean: each refusal
// names the field by its place ("layers[1] (\"river\"): conditions[0].channel").
class Reader {
public:
    explicit Reader(std::string where) : where_(std::move(where)) {}

    [[noreturn]] void fail(const std::string& field, const std::string& what) const {
        // The colon stands only between a place and a field. Place and field together read
        // "layers[0]: parent ..."; with no place, the message starts at the field.
        throw std::runtime_error(where_ + (field.empty() ? "" : (where_.empty() ? "" : ": ") + field) + " " + what);
    }

    // Only the named fields may be present.
    void known(const nlohmann::json& j, std::initializer_list<const char*> names, const std::string& prefix) const {
        // Refusing unknown keys keeps a misspelt field from being silently replaced by its
        // default. `prefix` puts the key in its place, as in "conditions[0].chanel".
        for (auto it = j.begin(); it != j.end(); ++it) {
            bool found = false;
            for (const char* n : names) found = found || it.key() == n;
            if (!found) fail(prefix + it.key(), "is not a field of a template (" + join(names) + ")");
        }
    }

    // A whole number from lo to hi; booleans where `booleans` allows.
    int32_t integer(const nlohmann::json& j, const char* key, const std::string& field, int32_t fallback,
                    long long lo = INT32_MIN, long long hi = INT32_MAX, bool booleans = false) const {
        // A missing key gives the fallback as it is, without the range check. A boolean, where
        // allowed, becomes 1 or 0 and skips that check too.
        if (!j.contains(key)) return fallback;
        const auto& v = j.at(key);
        if (booleans && v.is_boolean()) return v.get<bool>() ? 1 : 0;
        // A number written with a point passes if it has no fraction: 2.0 is taken as 2, while 2.5
        // is refused.
        if (!v.is_number() || (v.is_number_float() && std::floor(v.get<double>()) != v.get<double>()))
            fail(field, "takes a whole number; not " + v.dump());
        // A double holds every 32-bit integer exactly, so nothing is lost on the way. The range
        // must be tested before the cast, because converting a double that does not fit in int32_t
        // is undefined.
        const double d = v.get<double>();
        if (d < static_cast<double>(lo) || d > static_cast<double>(hi))
            fail(field, "is " + std::to_string(lo) + " to " + std::to_string(hi) + "; not " + v.dump());
        return static_cast<int32_t>(d);
    }

    std::string text(const nlohmann::json& j, const char* key, const std::string& field) const {
        // A missing text and an empty one give the same result, so a layer without a name gets an
        // empty name.
        if (!j.contains(key)) return "";
        if (!j.at(key).is_string()) fail(field, "takes a text; not " + j.at(key).dump());
        return j.at(key).get<std::string>();
    }

private:
    static std::string join(std::initializer_list<const char*> names) {
        std::string out;
        for (const char* n : names) out += (out.empty() ? "" : ", ") + std::string(n);
        return out;
    }

    std::string where_;
};

// Builds the list from JSON; throws std::exception with a reason naming the
// field. Refused: a layer or condition that is not an object, a fraction
// where a whole number belongs, a colour space the library does not have, a
// channel outside 0 to 2 (gray has channel 0 only), a parent the template
// reader or the segmentation would refuse.
void from_json(const nlohmann::json& j, LayerList& list) {
    // `j` is const, and operator[] on a const JSON object requires the key to exist; contains()
    // therefore has to come first, here and for the fields below.
    if (!j.is_object() || !j.contains("layers") || !j["layers"].is_array())
        throw std::runtime_error("the JSON must be an object with an array \"layers\"");
    Reader(std::string()).known(j, {"layers"}, "");
    const auto& layers = j["layers"];
    // The parent check compares with the number of layers in the JSON, known before the first of
    // them is built.
    const long long count = static_cast<long long>(layers.size());
    int index = 0;
    for (const auto& l : layers) {
        const std::string at = "layers[" + std::to_string(index) + "]";
        // Raised right after the label is made: labels count from 0, while the default layer
        // number below counts from 1. The first layer is "layers[0]" and gets number 1 if it names
        // none.
        ++index;
        if (!l.is_object())
            throw std::runtime_error(at +
                                     " is not an object; a layer is {\"name\": ..., "
                                     "\"conditions\": [...]}");
        const std::string label =
            l.contains("name") && l["name"].is_string() ? at + " (\"" + l["name"].get<std::string>() + "\")" : at;
        const Reader r(label);
        r.known(l, {"name", "name_hex", "number", "parent", "user_data", "conditions"}, "");
        // Until the layer is in the list this pointer owns it, so a refused field frees it when
        // fail() throws.
        auto layer = std::make_unique<CSegLayInfo>();
        std::string name;
        // "name_hex" wins when both names are given; "name" is then not read as the layer's name,
        // though it still appears in the messages.
        if (l.contains("name_hex")) {
            if (!from_hex(r.text(l, "name_hex", "name_hex"), name)) r.fail("name_hex", "is not pairs of hex digits");
        } else {
            name = r.text(l, "name", "name");
        }
        layer->m_strName = CString(name);
        layer->m_nLayerNo = r.integer(l, "number", "number", index);
        layer->m_nParentNo = r.integer(l, "parent", "parent", 0);
        layer->m_nUserData = r.integer(l, "user_data", "user_data", 0);
        // The reader refuses a parent above the layer's own number, and the
        // segmentation a parent that names no layer of the list.
        if (layer->m_nParentNo > layer->m_nLayerNo)
            r.fail("parent", std::to_string(layer->m_nParentNo) + " is above the layer's number " +
                                 std::to_string(layer->m_nLayerNo) + "; the template reader refuses that");
        // Reached only when the parent is not above the layer's own number. In a template of 3
        // layers, a layer with number 9 and parent 5 passes the check above and is refused here.
        // The default parent 0 passes both checks when the number is not negative.
        if (layer->m_nParentNo > count)
            r.fail("parent", std::to_string(layer->m_nParentNo) +
                                 " names no layer (parent is the 1-based position "
                                 "of a layer; the template has " +
                                 std::to_string(count) + ")");
        // From here the list owns the layer, and `raw` only serves to add conditions. If a later
        // field is refused, this layer and those before it stay in the list, for the caller to
        // free; the Layers struct does that in its destructor.
        CSegLayInfo* raw = layer.release();
        list.AddTail(raw);
        if (!l.contains("conditions")) continue;
        if (!l["conditions"].is_array()) r.fail("conditions", "is not an array of conditions");
        int k = 0;
        for (const auto& c : l["conditions"]) {
            // The field ends in a dot so that a key can be appended to it; the message about the
            // condition itself cuts the dot off again.
            const std::string field = "conditions[" + std::to_string(k++) + "].";
            if (!c.is_object())
                r.fail(field.substr(0, field.size() - 1),
                       "is not an object; a condition is "
                       "{\"space\": ..., \"channel\": ..., \"outside\": ..., \"range\": [lo, hi]}");
            r.known(c, {"space", "channel", "outside", "range"}, field);
            if (!c.contains("space")) r.fail(field + "space", "is missing");
            int space = 0;
            if (c["space"].is_string()) {
                const SpaceName* s = find_space(c["space"].get<std::string>());
                if (!s) r.fail(field + "space", "\"" + c["space"].get<std::string>() + "\" is not a colour space");
                space = s->space;
            } else {
                space = r.integer(c, "space", field + "space", 0, CLR_GRAY, CLR_HLS);
            }
            // The space has to be settled first because it sets the upper limit: gray allows
            // channel 0 only, the others 0 to 2. A missing channel is 0, which fits either limit.
            const int32_t channel = r.integer(c, "channel", field + "channel", 0, 0, space == CLR_GRAY ? 0 : 2);
            const int32_t outside = r.integer(c, "outside", field + "outside", 0, INT32_MIN, INT32_MAX, true);
            if (!c.contains("range")) r.fail(field + "range", "is missing");
            const auto& range = c["range"];
            // The tests run from left to right, so the elements are looked at only once the range
            // is known to be an array of two.
            if (!range.is_array() || range.size() != 2 || !range[0].is_number() || !range[1].is_number())
                r.fail(field + "range", "is two numbers [low, high]");
            raw->m_SegOperLst.AddTail(new CSegOper(static_cast<CLR_SPACE>(space), channel, outside,
                                                   range[0].get<double>(), range[1].get<double>()));
        }
    }
}

}  // namespace

// Indented by two spaces and ended with a newline.
std::string layers_to_json(LayerList& list) { return to_json(list).dump(2) + "\n"; }

// The whole text is parsed before the list is touched, so a syntax error throws with the list
// unchanged.
void layers_from_json(const std::string& text, LayerList& list) { from_json(nlohmann::json::parse(text), list); }

}  // namespace rvprep::host
