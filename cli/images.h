// Images for the command: opening inputs (with a kind override), checking
// output names, describing an image, and a small frame for operations whose
// library form is a kernel only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rvprep.h"

namespace cli {

// An open image. Inputs from open_input are closed without writing
// anything back, whatever was changed in them.
using Image = rvprep::store::UniqueImage;

// The --kind names and their bands-info codes.
const std::vector<std::pair<std::string, long>>& kinds();
const char* kind_name(long bandsInfo);
const char* cell_type_name(long cellType);

// Opens an input; on failure prints "rvprep <command>: cannot open ..." and
// returns null. `kind`, when given, overrides the kind the file gives: a
// one-band image read as lut without a table of its own gets a gray ramp.
Image open_input(const std::string& command, const std::string& path, const std::optional<std::string>& kind);

// Refuses (with a status line) output names the store cannot write. With
// the source given, notes when its control points cannot go into a PNG.
bool check_output(const std::string& command, const std::string& path, rvx* src = nullptr);

// "W x H cells, N band(s), <kind>"
std::string describe(rvx* img);

// Creates `path` with the given shape, runs the kernel into it, copies the
// control points and closes it; a failed kernel leaves no file. Returns the
// kernel's result (0 also when the file cannot be created or written).
int run_kernel_job(const std::string& command, rvx* src, const std::string& path, long cellType, long bands,
                   long bandsInfo, const std::function<int(rvx* out)>& kernel);

// Copies every cell and the colour table of `src` into `out`, which has
// its shape. Returns 1.
int copy_cells(rvx* src, rvx* out);

// Parses "a,b,c" into numbers; false on anything else.
bool parse_list(const std::string& text, std::vector<double>& out);

}  // namespace cli
