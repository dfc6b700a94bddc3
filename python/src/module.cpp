// The compiled core of the rvprep package: Image, the operations, template
// files. The package's Python layer (rvprep/__init__.py) checks arguments,
// lays images over arrays and documents every call; this module only binds.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "call.h"
#include "image.h"
#include "jobframe.h"
#include "ops.h"

namespace py = pybind11;
using rvpy::Image;

PYBIND11_MODULE(_rvprep, m) {
    m.doc() = "Compiled core of rvprep; use the rvprep package.";
    rvpy::note_main_thread();
    // The command's rule: the locale (LC_ALL, LC_MESSAGES, LANG) until
    // set_language says otherwise.
    rvpy::set_language(rvprep::host::choose_language(nullptr));

    // Both exception objects are static because the translator below captures nothing and must
    // still reach them after this function has returned. Error derives from RuntimeError and
    // Cancelled from Error, so `except Error` in Python catches a refused question too.
    static py::exception<rvpy::LibraryError> error(m, "Error", PyExc_RuntimeError);
    static py::exception<rvpy::CancelledError> cancelled(m, "Cancelled", error.ptr());
    // Cancelled is tried first, so it keeps its own type even if a handler for LibraryError would
    // accept it as well. An exception that matches neither clause leaves the lambda, and pybind11
    // offers it to the other translators.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const rvpy::CancelledError& e) {
            PyErr_SetString(cancelled.ptr(), e.what());
        } catch (const rvpy::LibraryError& e) {
            PyErr_SetString(error.ptr(), e.what());
        }
    });

    // No constructor is bound, so calling Image() from Python raises TypeError; images come from
    // create, over and open. `array` and `band` take self as a Python object and not as an Image
    // reference, because that very object has to become the base of the returned view.
    py::class_<Image>(m, "Image")
        .def_static("create", &Image::create, py::arg("cell_type"), py::arg("lines"), py::arg("cells"),
                    py::arg("bands"), py::arg("kind"))
        .def_static("over", &Image::over, py::arg("array"), py::arg("cell_type"), py::arg("bands"),
                    py::arg("lines"), py::arg("cells"), py::arg("kind"))
        .def_static("open", &Image::open, py::arg("path"))
        .def("save", &Image::save, py::arg("path"), py::arg("driver") = "",
             py::arg("options") = std::vector<std::string>())
        .def_property("georeference", &Image::georeference, &Image::set_georeference)
        .def("copy_georeference_from", &Image::copy_georeference_from, py::arg("src"),
             py::arg("new_colour_table") = false)
        .def_property_readonly("lines", &Image::lines)
        .def_property_readonly("cells", &Image::cells)
        .def_property_readonly("bands", &Image::bands)
        .def_property_readonly("cell_type", &Image::cell_type)
        .def_property_readonly("readonly", &Image::readonly)
        .def_property_readonly("path", [](const Image& i) { return std::string(rvGetRvxFilePath(i.get())); })
        .def_property("kind", &Image::kind, &Image::set_kind)
        .def_property("lut", &Image::lut, &Image::set_lut)
        .def_property("gcps", &Image::gcps, &Image::set_gcps)
        .def("array", [](py::object self) { return self.cast<const Image&>().array(self); })
        .def("band", [](py::object self, long b) { return self.cast<const Image&>().band(self, b); }, py::arg("band"))
        .def("band_address", &Image::band_address, py::arg("band"));

    m.def("set_threads", [](int n) { rvprep::set_threads(n); }, py::arg("n"));
    m.def("threads", [] { return rvprep::threads(); });
    // Takes the same route as the choice made at import, with a given code in place of the null
    // that leaves it to the locale.
    m.def("set_language", [](const std::string& code) { rvpy::set_language(rvprep::host::choose_language(code.c_str())); },
          py::arg("code"));
    // Only two answers are possible: whatever is not Chinese reads as "en".
    m.def("language", [] { return rvpy::language() == rvprep::host::Language::chinese ? "zh" : "en"; });
    // From here on the functions are bound without argument names, so Python must pass everything
    // by position, and reordering C++ parameters breaks the callers.
    m.def("dtype_of", &rvpy::dtype_of);
    m.def("to_space", &rvpy::to_space);
    m.def("colour_of", &rvpy::colour_of);
    // Operations that take an output image, such as this one, write into it and return None; the
    // ones that measure or convert return new objects.
    m.def("gray", &rvpy::gray);
    m.def("smooth", &rvpy::smooth);
    m.def("colour_histograms", &rvpy::colour_histograms);
    m.def("band_histogram", &rvpy::band_histogram);
    m.def("gray_counts", &rvpy::gray_counts);
    m.def("census", &rvpy::census);
    m.def("segment", &rvpy::segment);
    m.def("clean_binary", &rvpy::clean_binary);
    m.def("clean_colour", &rvpy::clean_colour);
    m.def("quantize", &rvpy::quantize);
    // Returns plain tuples in the form that save_template and segment accept, so a template can be
    // read, edited and used without a class of its own.
    m.def("read_template", &rvpy::read_template);
    m.def("save_template", &rvpy::save_template);
    m.def("operations_json", &rvpy::operations_json);
    m.def("run_operation", &rvpy::run_operation);
    m.def("check_pipeline", &rvpy::check_pipeline);
    m.def("run_pipeline", &rvpy::run_pipeline);
}
