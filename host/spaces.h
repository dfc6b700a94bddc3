// Colour-space names ("rgb", "hsv", ...), their CLR_SPACE values and the
// names of their channels, shared by every entry that takes a space.
#pragma once

#include <string>
#include <vector>

#include "colour.h"

namespace rvprep::host {

struct SpaceName {
    const char* name;
    CLR_SPACE space;
    const char* channels[3];
};
const SpaceName* spaces();  // 11 entries, gray first
int space_count();
const SpaceName* find_space(const std::string& name);
std::string space_name(int space);  // the name, or the number for an unknown value
// The names, gray first; without gray when `with_gray` is false.
std::vector<std::string> space_names(bool with_gray);

}  // namespace rvprep::host
