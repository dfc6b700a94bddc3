// The operations the module binds; see ops.cpp.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <optional>
#include <string>

#include "image.h"

namespace rvpy {

using Rect = std::array<long, 4>;   // left, top, right, bottom
using Bands = std::array<long, 3>;  // R, G, B bands (or output bands)

// The pixels come back as a NumPy array, so there is no output image to supply, unlike gray() or
// smooth().
py::array to_space(Image& src, int space, Bands bands, Rect rect, py::object progress);
std::array<double, 3> colour_of(int space, std::array<double, 3> rgb);
void gray(Image& src, Bands bands, Image& out, long out_band, py::object progress);
void smooth(Image& src, long band, Image& out, long out_band, int neighbours, py::object progress);
// The six range values go with three widths, two per band, where band_histogram() takes one pair
// and one width. An empty background, None in Python, stays distinct from a background of 0, 0, 0.
py::list colour_histograms(Image& src, int space, std::array<double, 6> ranges, std::array<double, 3> widths,
                           std::optional<std::array<int, 3>> background, Bands bands, Rect rect, py::object progress);
py::dict band_histogram(Image& src, long band, std::array<double, 2> range, double width,
                        std::optional<int> background, Rect rect, py::object progress);
py::array gray_counts(Image& src, long band, Rect rect, py::object progress);
py::dict census(Image& src, long band, Rect rect, py::object progress);
// A py::list parameter holds a reference to the caller's list, not a copy, so changes made to it
// here would show in Python.
void segment(Image& src, py::list layers, int layer, Bands bands, Image& out, Rect rect, int conditions,
             py::object progress);
// The three flags are neighbouring bools, so swapping two in a call still compiles; keep their
// order in step with the binding.
void clean_binary(Image& src, long band, Image& out, long out_band, bool burrs, bool confirmed, bool answer_ok,
                  Rect rect, py::object progress);
// One source band goes in, but three output bands are named.
void clean_colour(Image& src, long band, Image& out, Bands out_bands, Rect rect, py::object progress);
void quantize(Image& src, Image& out, int bits, Bands bands, py::object progress);
py::list read_template(const std::string& path);
void save_template(py::list layers, const std::string& path);

// The command's operations (commands.cpp).
std::string operations_json();
// The arguments arrive as JSON text, so the compiler cannot check them against the named
// operation.
py::tuple run_operation(const std::string& name, const std::string& args_json, py::object progress);
std::string check_pipeline(const std::string& json_text, const std::string& base_dir);
py::tuple run_pipeline(const std::string& json_text, const std::string& base_dir, const std::string& input,
                       const std::string& output, std::optional<std::string> kind, py::object progress);

}  // namespace rvpy
