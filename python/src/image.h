// The Python side of a store image: the owning handle, numpy views of its
// bands, and images laid over numpy arrays without copying them.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

#include "rvprep.h"

namespace rvpy {

namespace py = pybind11;

class Image {
public:
    explicit Image(rvx* img, bool readonly = false) : img_(img, rvprep::store::Closer{true}), readonly_(readonly) {}

    rvx* get() const { return img_.get(); }
    bool readonly() const { return readonly_; }
    long lines() const;
    long cells() const;
    // Bands that address cells: 3 for packed colour.
    long bands() const;
    long cell_type() const;

    // A new image in memory, zero-filled.
    static Image create(long cell_type, long lines, long cells, long bands, const std::string& kind);
    // An image over a C-contiguous array of a supported dtype: (lines,
    // cells) or (bands, lines, cells), or (lines, cells, 3) uint8 as packed
    // colour. The array stays alive as long as the image.
    static Image over(py::array a, long cell_type, long bands, long lines, long cells, const std::string& kind);
    static Image open(const std::string& path);

    // `driver` empty: by the extension; `options`: GDAL creation options.
    void save(const std::string& path, const std::string& driver, const std::vector<std::string>& options) const;

    // Geotransform, coordinate system, per-band nodata, description and
    // colour interpretation, table file entries, metadata, attribute table.
    py::dict georeference() const;
    void set_georeference(const py::dict& geo);
    // As the library's jobs carry it from a source to an output.
    void copy_georeference_from(const Image& src, bool new_colour_table);

    // (bands, lines, cells), or (lines, cells) for one band; packed colour
    // as (3, lines, cells). `self` keeps the image alive.
    py::array array(py::object self) const;
    py::array band(py::object self, long band) const;
    // Where a band's first cell lies (for telling in-place calls).
    uintptr_t band_address(long band) const;

    std::string kind() const;
    void set_kind(const std::string& kind);
    py::array lut() const;
    void set_lut(py::array_t<uint8_t, py::array::c_style | py::array::forcecast> table);
    py::array gcps() const;
    void set_gcps(py::array points);

private:
    py::dtype dtype() const;
    rvprep::store::RowLayout layout() const;
    long bands_info() const;
    rvprep::store::UniqueImage img_;
    bool readonly_;
};

// The bands-info code of a kind name, and back.
long kind_code(const std::string& kind);
std::string kind_name(long code);
// The numpy dtype of a cell type (type 2: uint8).
py::dtype dtype_of(long cell_type);

}  // namespace rvpy
