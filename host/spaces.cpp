// The colour-space names.
#include "spaces.h"

namespace rvprep::host {

namespace {

// One constant table answers the lookups both ways, name to value and value to name, by a scan
// from its first row.
const SpaceName kSpaces[] = {
    {"gray", CLR_GRAY, {"gray", "", ""}},       {"rgb", CLR_RGB, {"R", "G", "B"}},
    {"i1i2i3", CLR_I1I2I3, {"I1", "I2", "I3"}}, {"hsi", CLR_HSI, {"H", "S", "I"}},
    {"nrgb", CLR_NRGB, {"r", "g", "b"}},        {"xyz", CLR_XYZ, {"X", "Y", "Z"}},
    {"xyy", CLR_XYY, {"x", "y", "Y"}},          {"ucs", CLR_UCS, {"Y", "u'", "v'"}},
    {"luv", CLR_LUV, {"L*", "u*", "v*"}},       {"hsv", CLR_HSV, {"H", "S", "V"}},
    {"hls", CLR_HLS, {"H", "L", "S"}},
};

}  // namespace

const SpaceName* spaces() { return kSpaces; }
// Taken from the array's size, so an added row is counted without an edit here.
int space_count() { return static_cast<int>(sizeof kSpaces / sizeof kSpaces[0]); }

// The match is exact and case-sensitive: "rgb" is found, "RGB" gives null. The pointer leads into
// the static table, so callers must not free it.
const SpaceName* find_space(const std::string& name) {
    for (const SpaceName& s : kSpaces)
        if (name == s.name) return &s;
    return nullptr;
}

std::string space_name(int space) {
    for (const SpaceName& s : kSpaces)
        if (s.space == space) return s.name;
    // find_space does not take this number back, as no row is named by digits.
    return std::to_string(space);
}

std::vector<std::string> space_names(bool with_gray) {
    std::vector<std::string> out;
    for (const SpaceName& s : kSpaces)
        if (with_gray || s.space != CLR_GRAY) out.push_back(s.name);
    return out;
}

}  // namespace rvprep::host
