/*
 * Puts store images in the hands of Python: creates, opens and saves them, lays them over numpy
 * arrays, and converts cells, georeference, colour tables and control points both ways. Cells go
 * out as numpy views straight onto the store's memory, with the Python image object as base so the
 * memory outlives them; tables, points and georeference go out as copies and come back through the
 * setters. An image laid over an array holds a reference to it, given back by a callback as the
 * store closes the image. Failed status codes passed to store_check become LibraryError.
 */
#include "image.h"

#include <pybind11/stl.h>

#include <cstring>

#include "call.h"

namespace rvpy {

namespace {

// Both lookups below scan this table, so a new kind needs one row here and a mention in the error
// text of kind_code.
struct KindName {
    const char* name;
    long code;
};
const KindName kKinds[] = {{"binary", RVX_BANDS_BINARY}, {"multi", RVX_BANDS_MULTI}, {"rgb", RVX_BANDS_RGB},
                           {"lut", RVX_BANDS_LUT},       {"gray", 5}};

// Throws for every code but RVX_OK. With what = "cannot write a.tif" the text reads "cannot write
// a.tif: <message of the code> (<detail>)"; the brackets are left out when the store has no
// detail.
void store_check(long code, const std::string& what) {
    if (code == RVX_OK) return;
    std::string text = what + ": " + rvGetErrorMessage(code);
    const std::string detail = rvGetLastErrorText();
    if (!detail.empty()) text += " (" + detail + ")";
    throw LibraryError(text);
}

// What a store call of the form rvGetX(img, &x) gives.
long store_value(long (*get)(rvx*, long*), rvx* img) {
    // The getter's own status is dropped; starting from 0 means a getter that writes nothing gives
    // 0.
    long value = 0;
    get(img, &value);
    return value;
}

// Called by the store as an image over an array closes.
void release_array(void* array) {
    // Py_DECREF needs the GIL, and an image may be closed by code that has released it. Taking it
    // again while it is already held does no harm. This balances the Py_INCREF in Image::over.
    py::gil_scoped_acquire gil;
    Py_DECREF(static_cast<PyObject*>(array));
}

// Bytes of one line of a band; of all three components for packed colour.
size_t line_bytes(const rvprep::store::RowLayout& l) {
    // Both factors are widened before the multiplication, so a long line cannot overflow where
    // long has 32 bits. 200 packed-colour cells of step 3 give 600 bytes.
    return static_cast<size_t>(l.cells) * static_cast<size_t>(l.step);
}

}  // namespace

// The match is exact, upper and lower case included. An unknown name becomes a ValueError in
// Python, so callers resolve the kind before they create or change anything.
long kind_code(const std::string& kind) {
    for (const KindName& k : kKinds)
        if (kind == k.name) return k.code;
    throw py::value_error("kind must be 'binary', 'gray', 'multi', 'rgb' or 'lut', not '" + kind + "'");
}

// An unlisted code gives text such as "code 9" instead of an exception, which lets error messages
// use this on whatever the store reports.
std::string kind_name(long code) {
    for (const KindName& k : kKinds)
        if (code == k.code) return k.name;
    return "code " + std::to_string(code);
}

// Packed colour (2) shares uint8 with type 0: its three components are single bytes, and the views
// tell them apart by strides, not by dtype.
py::dtype dtype_of(long cell_type) {
    switch (cell_type) {
        case 0:
        case 2: return py::dtype::of<uint8_t>();
        case 1: return py::dtype::of<int16_t>();
        case 3: return py::dtype::of<uint16_t>();
        case 4: return py::dtype::of<int32_t>();
        case 5: return py::dtype::of<float>();
        case 6: return py::dtype::of<double>();
        default: throw py::value_error("unknown cell type " + std::to_string(cell_type));
    }
}

py::dtype Image::dtype() const { return dtype_of(cell_type()); }

// Asked anew on each call and not cached, so the addresses and strides used by the views are the
// store's current ones.
rvprep::store::RowLayout Image::layout() const { return rvprep::store::row_layout(img_.get()); }

long Image::bands_info() const { return store_value(rvGetBandsInfo, img_.get()); }
long Image::lines() const { return store_value(rvGetLines, img_.get()); }
long Image::cells() const { return store_value(rvGetLineCells, img_.get()); }
long Image::cell_type() const { return store_value(rvGetCellType, img_.get()); }

// The bands rows reach: three for packed colour, whatever it was made with.
long Image::bands() const { return layout().reachable; }

Image Image::create(long cell_type, long lines, long cells, long bands, const std::string& kind) {
    rvx* img = nullptr;
    // The null path stands where save() passes a file name, so no file lies behind this image. An
    // unknown kind throws while the arguments are evaluated, before the store is called.
    store_check(rvCreateNewRvxFileForReadWrite(nullptr, &img, cell_type, lines, cells, bands, kind_code(kind)),
                "cannot create an image");
    return Image(img);
}

Image Image::over(py::array a, long cell_type, long bands, long lines, long cells, const std::string& kind) {
    const long code = kind_code(kind);
    // The store reaches cells from one start address with fixed steps, so a sliced or transposed
    // array with gaps or another axis order cannot be used as it is.
    if (!(a.flags() & py::array::c_style)) throw py::value_error("the array must be C-contiguous");
    // For packed colour a cell is all three components, hence 3 bytes and not the size of one
    // component.
    const size_t cell = cell_type == 2 ? 3 : static_cast<size_t>(rvCellTypeBytes(cell_type));
    const size_t need = static_cast<size_t>(bands) * static_cast<size_t>(lines) * static_cast<size_t>(cells) * cell;
    // With packed colour the three bands already sit inside the 3-byte cell, so the band factor is
    // taken out again. For 3 bands of 100 lines by 200 cells, need is 180000 and the array must
    // have 60000 bytes; three separate byte bands of that shape also need 60000.
    if (cell_type == 2 ? static_cast<size_t>(a.nbytes()) != need / static_cast<size_t>(bands)
                       : static_cast<size_t>(a.nbytes()) != need)
        throw py::value_error("the array's size does not match the image's shape");
    // The store is given a plain writable pointer below, so this flag is what makes array() and
    // band() hand out read-only views.
    const bool readonly = !a.writeable();
    rvx* img = nullptr;
    PyObject* ref = a.ptr();
    store_check(rvCreateRvxOverBuffer(&img, cell_type, lines, cells, bands, code, const_cast<void*>(a.data()),
                                      &release_array, ref),
                "cannot lay an image over the array");
    // Taken only once the store has accepted the array: if the check above throws, no reference is
    // left over. Until then the parameter `a` keeps the array alive. release_array drops this
    // reference.
    Py_INCREF(ref);
    return Image(img, readonly);
}

Image Image::open(const std::string& path) {
    rvx* img = nullptr;
    long code = 0;
    {
        // Other Python threads can run while the file is read. Nothing in this block may touch a
        // Python object; the status is looked at after the GIL is back.
        py::gil_scoped_release nogil;
        code = rvOpenRvxFileForReadWrite(path.c_str(), &img);
    }
    if (code != RVX_OK) {
        const std::string detail = rvGetLastErrorText();
        // Unlike store_check, the detail replaces the general message here instead of following it
        // in brackets.
        throw LibraryError("cannot open " + path + ": " + (detail.empty() ? rvGetErrorMessage(code) : detail));
    }
    return Image(img);
}

// A new image at the path with this one's shape, cells, table and control
// points; the store writes it to a temporary name and renames it into place.
void Image::save(const std::string& path, const std::string& driver, const std::vector<std::string>& options) const {
    rvx* src = img_.get();
    rvx* out = nullptr;
    // A named driver may write a file whose extension the store does not
    // know; the options are the image's own, set before it is written.
    rvprep::store::WriteOptions write;
    write.driver = driver;
    write.creation = options;
    // Lives until the function returns, so the options are in force both when the image is created
    // and when it is closed.
    rvprep::store::ScopedWriteOptions scoped(write);
    const rvprep::store::RowLayout from = layout();
    // The band count as stored, not the reachable count from the layout: for packed colour the
    // layout says three whatever the image was made with, and the copy should be made like its
    // source.
    const long bands = store_value(rvGetBands, src);
    store_check(rvCreateNewRvxFileForReadWrite(path.c_str(), &out, from.cell_type, from.lines, from.cells, bands,
                                               bands_info()),
                "cannot write " + path);
    // From here on a throw closes the unfinished output through this owner.
    rvprep::store::UniqueImage owned(out);
    rvprep::store::Georeference geo;
    rvprep::store::FileLayout file_layout;
    store_check(rvGetGeoreferenceOfRvx(src, &geo), "cannot read the georeference");
    store_check(rvSetGeoreferenceOfRvx(out, &geo), "cannot write " + path);
    // Optional: a source that reports no file layout is saved without one, and a failure to set it
    // does not stop the save.
    if (rvGetFileLayoutOfRvx(src, &file_layout) == RVX_OK) rvSetFileLayoutOfRvx(out, &file_layout);
    // Line by line through the rows; packed colour holds its three
    // components in the rows of band 0.
    const size_t bytes = line_bytes(from);
    // For packed colour `bytes` already spans all three components, so one pass copies everything
    // although three bands are reachable.
    const long planes = from.cell_type == 2 ? 1 : from.reachable;
    // A line length of zero ends the loop at once, so no row address is asked for when there is
    // nothing to copy.
    for (long p = 0; p < planes && bytes; ++p)
        for (long y = 0; y < from.lines; ++y)
            std::memcpy(rvprep::store::row(out, p, y), rvprep::store::row(src, p, y), bytes);
    rvCopyColorLutOfRvx(out, src);
    long count = 0;
    rvGetGCPNumsOfRVX(src, &count);
    // The store numbers control points from 1 to count inclusive. Adding each under the number it
    // was read from keeps order and numbering, and the on/off state goes along.
    for (long i = 1; i <= count; ++i) {
        double pixel = 0, line = 0, x = 0, y = 0;
        long on = 0;
        rvGetOneGCPOfRVX(src, i, &pixel, &line, &x, &y);
        rvGetOneGCPUseOnOffOfRVX(src, i, &on);
        rvAddOneControlPointOfRVX(out, i, on, 1, pixel, line, x, y);
    }
    long code = 0;
    {
        // The output is closed by hand because its status tells whether the save worked, which a
        // destructor could not report. release() empties the owner first, so the image is not
        // closed a second time.
        py::gil_scoped_release nogil;
        code = rvCloseNewRvxFileForReadWrite(owned.release());
    }
    store_check(code, "cannot write " + path);
}

// Builds a new dict on each call. Editing it changes nothing in the image until it is assigned
// back through set_georeference, which reads the same keys.
py::dict Image::georeference() const {
    rvprep::store::Georeference g;
    store_check(rvGetGeoreferenceOfRvx(img_.get(), &g), "cannot read the georeference");
    py::dict d;
    // None means there is no geotransform, so it cannot be mistaken for one made of zeros. Both
    // branches are wrapped in py::object because the conditional needs a single type.
    d["geotransform"] = g.has_geotransform ? py::object(py::make_tuple(g.geotransform[0], g.geotransform[1],
                                                                       g.geotransform[2], g.geotransform[3],
                                                                       g.geotransform[4], g.geotransform[5]))
                                           : py::object(py::none());
    d["crs_wkt"] = g.crs_wkt;
    d["epsg"] = g.epsg;
    py::list bands;
    for (const auto& b : g.bands) {
        py::dict bd;
        // None keeps "no nodata value" apart from a nodata value of 0.
        bd["nodata"] = b.has_nodata ? py::object(py::float_(b.nodata)) : py::object(py::none());
        bd["description"] = b.description;
        bd["colour_interp"] = b.colour_interp;
        bands.append(bd);
    }
    d["bands"] = bands;
    d["table_file_entries"] = g.table_file_entries;
    py::dict meta;
    for (const auto& [k, v] : g.metadata) meta[py::str(k)] = v;
    d["metadata"] = meta;
    if (g.attribute_table.empty()) {
        d["attribute_table"] = py::none();
    } else {
        py::dict t;
        t["rows"] = g.attribute_table.rows;
        t["thematic"] = g.attribute_table.thematic != 0;
        py::list cols;
        for (const auto& c : g.attribute_table.columns) {
            py::dict cd;
            cd["name"] = c.name;
            cd["type"] = c.type;
            cd["usage"] = c.usage;
            // Column type 2 keeps its values as texts, the other types as numbers.
            // set_georeference makes the same test, so a table survives the round trip.
            cd["values"] = c.type == 2 ? py::object(py::cast(c.texts)) : py::object(py::cast(c.numbers));
            cols.append(cd);
        }
        t["columns"] = cols;
        d["attribute_table"] = t;
    }
    return d;
}

// Every key is optional: what is not given is cleared.
void Image::set_georeference(const py::dict& d) {
    // Starts blank rather than from the image's present state, so the assignment replaces
    // everything. To change one entry, read the dict, edit it and assign the whole of it.
    rvprep::store::Georeference g;
    if (d.contains("geotransform") && !d["geotransform"].is_none()) {
        auto gt = d["geotransform"].cast<std::vector<double>>();
        if (gt.size() != 6) throw py::value_error("a geotransform is six numbers");
        g.has_geotransform = true;
        for (int k = 0; k < 6; ++k) g.geotransform[k] = gt[static_cast<size_t>(k)];
    }
    if (d.contains("crs_wkt")) g.crs_wkt = d["crs_wkt"].cast<std::string>();
    if (d.contains("epsg")) g.epsg = d["epsg"].cast<long>();
    // Bands go by position: the first dict describes the first band. An empty dict still adds an
    // entry, which keeps the following ones in place.
    if (d.contains("bands"))
        for (py::handle b : d["bands"].cast<py::list>()) {
            auto bd = b.cast<py::dict>();
            rvprep::store::BandGeoreference band;
            if (bd.contains("nodata") && !bd["nodata"].is_none()) {
                band.has_nodata = true;
                band.nodata = bd["nodata"].cast<double>();
            }
            if (bd.contains("description")) band.description = bd["description"].cast<std::string>();
            if (bd.contains("colour_interp")) band.colour_interp = bd["colour_interp"].cast<long>();
            g.bands.push_back(band);
        }
    if (d.contains("table_file_entries")) g.table_file_entries = d["table_file_entries"].cast<long>();
    if (d.contains("metadata"))
        for (auto item : d["metadata"].cast<py::dict>())
            g.metadata.emplace_back(item.first.cast<std::string>(), item.second.cast<std::string>());
    if (d.contains("attribute_table") && !d["attribute_table"].is_none()) {
        auto t = d["attribute_table"].cast<py::dict>();
        g.attribute_table.rows = t["rows"].cast<long>();
        // Thematic unless told otherwise: a missing key gives 1, and only a value that is given
        // and false gives 0.
        g.attribute_table.thematic = t.contains("thematic") && !t["thematic"].cast<bool>() ? 0 : 1;
        // Unlike the outer keys, "rows", "columns" and each column's "name", "type" and "values"
        // are required; a missing one raises KeyError.
        for (py::handle c : t["columns"].cast<py::list>()) {
            auto cd = c.cast<py::dict>();
            rvprep::store::AttributeColumn col;
            col.name = cd["name"].cast<std::string>();
            col.type = cd["type"].cast<long>();
            col.usage = cd.contains("usage") ? cd["usage"].cast<long>() : 0;
            if (col.type == 2) col.texts = cd["values"].cast<std::vector<std::string>>();
            else col.numbers = cd["values"].cast<std::vector<double>>();
            g.attribute_table.columns.push_back(std::move(col));
        }
    }
    // The store is touched only here, after the whole dict has been converted, so a value of the
    // wrong type leaves the image as it was.
    store_check(rvSetGeoreferenceOfRvx(img_.get(), &g), "cannot set the georeference");
}

void Image::copy_georeference_from(const Image& src, bool new_colour_table) {
    rvprep::GeorefCopy how;
    how.new_colour_table = new_colour_table;
    rvprep::copy_georeference(src.get(), img_.get(), how);
}

// Views over the rows as the store lays them out: cells `step` bytes apart,
// lines `step * cells` bytes apart from the band's first cell.
py::array Image::array(py::object self) const {
    const rvprep::store::RowLayout l = layout();
    // A single band drops the leading axis and comes out as (lines, cells). Packed colour is
    // excluded since its three components need that axis.
    if (l.cell_type != 2 && l.reachable == 1) return band(self, 0);
    const auto item = static_cast<py::ssize_t>(l.step);
    const auto row = static_cast<py::ssize_t>(line_bytes(l));
    const auto lines = static_cast<py::ssize_t>(l.lines), cells = static_cast<py::ssize_t>(l.cells);
    py::array view;
    if (l.cell_type == 2) {
        // Components lie next to each other, so the first axis steps by 1 byte and the last by a
        // whole cell. In an image 200 cells wide a row is 600 bytes, and element [1, 2, 5] lies at
        // 1 + 2 * 600 + 5 * 3 = 1216. Passing self as base makes this a view; without a base
        // pybind11 would copy the data.
        view = py::array(dtype(), {py::ssize_t{3}, lines, cells}, {py::ssize_t{1}, row, item}, l.base[0], self);
    } else {
        // A numpy axis has one stride, so the bands can share a view only if each starts exactly
        // one plane after the band before it. Images whose bands lie elsewhere are refused here
        // but can still be viewed singly with band().
        const py::ssize_t plane = row * lines;
        for (long b = 1; b < l.reachable; ++b)
            if (l.base[b] != l.base[0] + b * plane) throw LibraryError("the image's bands are not in one block");
        view = py::array(dtype(), {static_cast<py::ssize_t>(l.reachable), lines, cells}, {plane, row, item}, l.base[0],
                         self);
    }
    if (readonly_) view.attr("setflags")(py::arg("write") = false);
    return view;
}

py::array Image::band(py::object self, long b) const {
    const rvprep::store::RowLayout l = layout();
    // Negative numbers do not count from the end as in Python lists; they are refused like numbers
    // past the last band.
    if (b < 0 || b >= l.reachable)
        throw py::index_error("band " + std::to_string(b) + " does not exist (the image has " +
                              std::to_string(l.reachable) + ")");
    const auto item = static_cast<py::ssize_t>(l.step);
    py::array view(dtype(), {static_cast<py::ssize_t>(l.lines), static_cast<py::ssize_t>(l.cells)},
                   {static_cast<py::ssize_t>(line_bytes(l)), item}, l.base[b], self);
    if (readonly_) view.attr("setflags")(py::arg("write") = false);
    return view;
}

uintptr_t Image::band_address(long b) const {
    const rvprep::store::RowLayout l = layout();
    // A band that does not exist gives 0 and not an exception, so callers comparing addresses must
    // not take two zeros for the same memory.
    return b >= 0 && b < l.reachable ? reinterpret_cast<uintptr_t>(l.base[b]) : 0;
}

std::string Image::kind() const { return kind_name(bands_info()); }

// As the command's --kind: a colour-table kind needs one band and gives a
// gray ramp to an image without a table; rgb needs three bands.
void Image::set_kind(const std::string& kind) {
    rvx* img = img_.get();
    const long code = kind_code(kind);
    // The reachable count, so packed colour passes the test for rgb. Both tests come before the
    // store is changed.
    const long bands = this->bands();
    if (code == RVX_BANDS_LUT && bands != 1)
        throw py::value_error("kind 'lut' needs one band; the image has " + std::to_string(bands));
    if (code == RVX_BANDS_RGB && bands < 3)
        throw py::value_error("kind 'rgb' needs three bands; the image has " + std::to_string(bands));
    // Must be read before the kind is set; afterwards it would be true for each 'lut' request, and
    // the gray ramp would never be written. An image that already has a table keeps its colours.
    const bool had_table = bands_info() == RVX_BANDS_LUT;
    store_check(rvSetBandsInfoOfRvx(img, code), "cannot change the kind");
    if (code == RVX_BANDS_LUT && !had_table) {
        unsigned char *r, *g, *b;
        long n = 0;
        rvGetColorLut(img, &r, &g, &b);
        rvComputeColorLutNums(cell_type(), code, &n);
        // Tables longer than 256 entries are scaled down to a byte: of 65536 entries, number 256
        // becomes 1 and number 65535 becomes 255. A table of 256 entries or fewer takes the index
        // itself.
        for (long i = 0; i < n; ++i) r[i] = g[i] = b[i] = static_cast<unsigned char>(n > 256 ? i >> 8 : i);
    }
}

py::array Image::lut() const {
    rvx* img = img_.get();
    unsigned char *r, *g, *b;
    rvGetColorLut(img, &r, &g, &b);
    long n = 0;
    rvComputeColorLutNums(cell_type(), bands_info(), &n);
    // A copy, not a view: changes reach the image only through set_lut. Without a table the result
    // has shape (0, 3).
    py::array_t<uint8_t> table({static_cast<py::ssize_t>(r ? n : 0), py::ssize_t{3}});
    auto t = table.mutable_unchecked<2>();
    for (long i = 0; r && i < n; ++i) {
        t(i, 0) = r[i];
        t(i, 1) = g[i];
        t(i, 2) = b[i];
    }
    return std::move(table);
}

void Image::set_lut(py::array_t<uint8_t, py::array::c_style | py::array::forcecast> table) {
    rvx* img = img_.get();
    unsigned char *r, *g, *b;
    rvGetColorLut(img, &r, &g, &b);
    long n = 0;
    rvComputeColorLutNums(cell_type(), bands_info(), &n);
    if (!r) throw py::value_error("the image has no colour table (its kind is '" + kind() + "')");
    // A table shorter than n is accepted; it overwrites the first entries and leaves the rest as
    // they are.
    if (table.ndim() != 2 || table.shape(1) != 3 || table.shape(0) > n)
        throw py::value_error("a colour table is an (n, 3) array of at most " + std::to_string(n) + " entries");
    auto t = table.unchecked<2>();
    for (py::ssize_t i = 0; i < table.shape(0); ++i) {
        r[i] = t(i, 0);
        g[i] = t(i, 1);
        b[i] = t(i, 2);
    }
    // The entries were written through bare pointers, which the store cannot notice, so it is told
    // that the image has changed.
    _rvSetChangeFlag(img, 1);
}

namespace {

// The record layout gcps() returns: four little-endian doubles and a 32-bit flag, 36 bytes without
// padding. set_gcps looks fields up by name, so their order may differ there.
py::dtype gcp_dtype() {
    py::list fields;
    for (const char* f : {"pixel", "line", "x", "y"}) fields.append(py::make_tuple(f, "<f8"));
    fields.append(py::make_tuple("on", "<i4"));
    return py::dtype::from_args(fields);
}

}  // namespace

py::array Image::gcps() const {
    rvx* img = img_.get();
    long n = 0;
    rvGetGCPNumsOfRVX(img, &n);
    py::array out = py::module_::import("numpy").attr("zeros")(n, gcp_dtype());
    for (long i = 1; i <= n; ++i) {
        double pixel = 0, line = 0, x = 0, y = 0;
        long on = 0;
        rvGetOneGCPOfRVX(img, i, &pixel, &line, &x, &y);
        rvGetOneGCPUseOnOffOfRVX(img, i, &on);
        // Store numbers start at 1, array positions at 0.
        out[py::int_(i - 1)] = py::make_tuple(pixel, line, x, y, on);
    }
    return out;
}

void Image::set_gcps(py::array points) {
    rvx* img = img_.get();
    py::object np = py::module_::import("numpy");
    py::array p = np.attr("asarray")(points);
    // A plain array has no field names and passes through this loop untouched; the test after it
    // turns it away with a message of its own.
    for (const char* field : {"pixel", "line", "x", "y"})
        if (!p.dtype().attr("names").is_none() && !py::bool_(p.dtype().attr("fields").attr("__contains__")(field)))
            throw py::value_error(std::string("control points need the field '") + field + "'");
    if (p.dtype().attr("names").is_none()) throw py::value_error("control points are a structured array (see Image.gcps)");
    // The old points go only after the fields have been checked, so an array of the wrong kind
    // leaves them in place. An empty array with the right fields simply clears them.
    rvFreeControlPointFileOfRVX(img);
    // The flag is optional on input: without an "on" field every point is stored as switched on.
    const bool has_on = py::bool_(p.dtype().attr("fields").attr("__contains__")("on"));
    const py::ssize_t n = p.size();
    for (py::ssize_t i = 0; i < n; ++i) {
        py::object row = p[py::int_(i)];
        const long on = has_on ? row[py::str("on")].cast<long>() : 1;
        store_check(rvAddOneControlPointOfRVX(img, static_cast<long>(i + 1), on, 1, row[py::str("pixel")].cast<double>(),
                                              row[py::str("line")].cast<double>(), row[py::str("x")].cast<double>(),
                                              row[py::str("y")].cast<double>()),
                    "cannot store a control point");
    }
}

}  // namespace rvpy
