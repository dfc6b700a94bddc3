// Images for the hosts: the facts of an open image read through the store's
// calls, opening inputs (with a kind override) and checking them against an
// operation's entry, checking output names, and a small frame for
// operations whose library form is a kernel only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rvprep.h"

namespace rvprep::host {

class Context;
struct Call;
struct Operation;

// An open image. Inputs from open_input are closed without writing
// anything back, whatever was changed in them.
using Image = rvprep::store::UniqueImage;

// What a host needs to know of an image, read through the store's calls.
struct Shape {
    long lines = 0, cells = 0, bands = 0, bands_info = 0, cell_type = 0;
    long reachable = 0;  // bands that address cells: three for packed colour cells
};
Shape shape(rvx* img);

// The --kind names and their bands-info codes.
const std::vector<std::pair<std::string, long>>& kinds();
const char* kind_name(long bandsInfo);
const char* cell_type_name(long cellType);

// Opens an input; on failure says "cannot open ..." in the status line of
// `operation` and returns null. `kind`, when given, overrides the kind the
// file gives: a one-band image read as lut without a table of its own gets
// a gray ramp.
Image open_input(Context& ctx, const std::string& operation, const std::string& path,
                 const std::optional<std::string>& kind);

// What open_input does to an image it has read: the call's input settings
// (--nodata, --no-nodata), `kind` (with its refusals in the status line:
// false) and binary bands made 0 and 255. Also for each strip of a
// streamed input.
bool prepare_input(Context& ctx, const std::string& operation, const std::string& path, rvx* img,
                   const std::optional<std::string>& kind);

// Opens the call's "input" (read as its "kind") and applies the entry's
// checks: the kinds it accepts and the bands its band arguments name.
// Null, with the refusal in the status line, when one fails.
Image open_checked(Context& ctx, const Operation& op, const Call& call);

// Applies the entry's checks of the input (its kinds, the bands its band
// arguments name) to an open image; false with the refusal in the status
// line. open_checked and the pipeline runner use it.
bool check_input(Context& ctx, const Operation& op, const Call& call, rvx* img);

// The refusal for a band number that the image lacks, or "" when it has it.
std::string missing_band(rvx* img, long band);

// Refuses (with a status line) output names the store cannot write. With
// the source given, notes when its control points cannot go into a PNG.
bool check_output(Context& ctx, const std::string& operation, const std::string& path, rvx* src = nullptr);

// "W x H cells, N band(s), <kind>"
std::string describe(rvx* img);
std::string describe(const Shape& shape);

// Creates `path` with the given shape, runs the kernel into it, copies the
// control points and closes it; a failed kernel leaves no file. Returns the
// kernel's result (0 also when the file cannot be created or written).
int run_kernel_job(Context& ctx, const std::string& operation, rvx* src, const std::string& path, long cellType,
                   long bands, long bandsInfo, const std::function<int(rvx* out)>& kernel);

// Makes a new image in memory of the source's size and the given shape,
// runs the kernel into it and copies the source's control points: the
// in-memory form of a file job. Null when the image cannot be made or the
// kernel fails.
// `how` says how its georeference follows the source's (a new palette).
Image kernel_image(Context& ctx, const std::string& operation, rvx* src, long cellType, long bands, long bandsInfo,
                   const std::function<int(rvx* out)>& kernel, const rvprep::GeorefCopy& how = {});

// Writes an image (typically one made in memory) to `path`: its cells,
// colour table, kind and control points. 1 when written; 0 with the reason
// in the status line.
int write_image(Context& ctx, const std::string& operation, rvx* img, const std::string& path);

// Binary bands hold 0 and 255 only: every cell of every band whose
// truncated value is nonzero becomes 255 (open_input does this for every
// image read as binary). With `invert`, set cells become 0 and clear ones
// 255 (for pages whose ink is 0). `band` -1 does every band.
void normalise_binary(rvx* img, long band = -1, bool invert = false);

// Copies every cell and the colour table of `src` into `out`, which has
// its shape. Returns 1.
int copy_cells(rvx* src, rvx* out);

// "2.31 s" since t0.
std::string seconds_since(double t0);
double now_seconds();

}  // namespace rvprep::host
