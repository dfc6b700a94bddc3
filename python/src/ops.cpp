// The library's operations on Image objects: each takes its images and
// options, runs the kernel with the GIL released inside a Call, and raises
// with the library's messages when the kernel refuses or fails. Argument
// checks a user can get wrong (shapes, dtypes, rectangles) are made by the
// Python layer before any of these runs.
#include "ops.h"

#include <array>
#include <cstring>
#include <vector>

#include "call.h"
#include "templates.h"

namespace rvpy {

namespace {

using rvprep::host::LayerList;
using rvprep::host::Layers;

// Left, top, right, bottom, with right and bottom exclusive, as to_space computes its size: (10,
// 20, 110, 70) is 100 cells by 50 lines.
CLRect to_rect(const Rect& r) { return CLRect(r[0], r[1], r[2], r[3]); }

// Lines of colours as R, G, B bytes, read as the library's cell colour
// reader reads them; byte bands and packed colour are taken row by row.
class ColourLines {
public:
    // The layout and the kind are fetched once for all lines, and the band numbers are copied, so
    // the caller's array need not outlive this object. The image must.
    ColourLines(rvx* img, const long* bands) : img_(img), layout_(rvprep::store::row_layout(img)) {
        rvGetBandsInfo(img, &code_);
        for (int c = 0; c < 3; ++c) bands_[c] = bands[c];
    }

    // Tries the cheapest way first and falls back to asking cell by cell. `rgb` must have room for
    // 3 * n bytes, and left + n must stay within the line; neither is checked.
    void read(long line, long left, long n, unsigned char* rgb) {
        const bool three = code_ == RVX_BANDS_RGB || code_ == RVX_BANDS_MULTI;
        // Packed colour in its natural component order is already the wanted output, so the
        // stretch is copied whole.
        if (three && layout_.cell_type == 2 && bands_[0] == 0 && bands_[1] == 1 && bands_[2] == 2) {
            std::memcpy(rgb, rvprep::store::row(img_, 0, line) + left * 3, static_cast<size_t>(n) * 3);
            return;
        }
        // Any other choice of byte bands, including packed colour with its components reordered.
        // Wider cell types stay out because their values do not fit a byte of output.
        if (three && (layout_.cell_type == 0 || layout_.cell_type == 2)) {
            bool rows = true;
            const unsigned char* p[3];
            for (int c = 0; c < 3; ++c) {
                p[c] = rvprep::store::row(img_, bands_[c], line);
                rows = rows && p[c];
            }
            // One band without a row address sends the whole line to the slow way below.
            if (rows) {
                // The step is the distance between neighbouring cells of one band: in packed
                // colour cell 10 lies 30 bytes after the component's first byte.
                const long s = layout_.step;
                for (long k = 0; k < n; ++k)
                    for (int c = 0; c < 3; ++c) rgb[3 * k + c] = p[c][(left + k) * s];
                return;
            }
        }
        // Colour tables, other kinds and wider cells are left to the library's reader. It also
        // hands back a value for each cell, which is not needed here.
        for (long k = 0; k < n; ++k) {
            double value = 0;
            _rvGetCellRGB(img_, 0, bands_, code_, line, left + k, rgb + 3 * k, &value);
        }
    }

private:
    rvx* img_;
    rvprep::store::RowLayout layout_;
    long code_ = 0;
    long bands_[3];
};

// The counts are copied into a numpy array, so the dict stays valid after Records has freed the
// library's bins. A record without counts gives an empty array.
py::dict record_dict(const tagCLR_HISTOGRAM& r) {
    py::dict d;
    d["channel"] = r.channel;
    d["min"] = r.minValue;
    d["max"] = r.maxValue;
    d["bin_width"] = r.binWidth;
    d["bins"] = r.bins;
    d["low_bin"] = r.lowBin;
    d["high_bin"] = r.highBin;
    d["peak"] = r.peakCount;
    d["area"] = r.area;
    d["background_cells"] = r.backCells;
    py::array_t<uint32_t> counts(static_cast<py::ssize_t>(r.counts ? r.bins : 0));
    if (r.counts && r.bins) std::memcpy(counts.mutable_data(), r.counts, sizeof(uint32_t) * static_cast<size_t>(r.bins));
    d["counts"] = counts;
    return d;
}

// Frees the bins on every way out, exceptions included. `n` says how many records to free and has
// to be set by the user of the struct once the library has been asked to fill them.
struct Records {
    tagCLR_HISTOGRAM r[3] = {};
    int n = 0;
    ~Records() { _rvFreeClrHisto(r, n); }
};

// Layers from the Python description: a list of (name bytes, number,
// parent, user data, [(space, channel, outside, low, high), ...]).
void fill_layers(const py::list& layers, LayerList& list) {
    for (py::handle item : layers) {
        auto t = item.cast<py::tuple>();
        auto* layer = new CSegLayInfo();
        // Added before its fields are read: if a cast below throws on a malformed tuple, the layer
        // already belongs to the list instead of hanging on this pointer alone.
        list.AddTail(layer);
        layer->m_strName = CString(t[0].cast<std::string>());
        layer->m_nLayerNo = t[1].cast<int32_t>();
        layer->m_nParentNo = t[2].cast<int32_t>();
        layer->m_nUserData = t[3].cast<int32_t>();
        for (py::handle c : t[4].cast<py::list>()) {
            auto ct = c.cast<py::tuple>();
            layer->m_SegOperLst.AddTail(new CSegOper(static_cast<CLR_SPACE>(ct[0].cast<int32_t>()),
                                                     ct[1].cast<int32_t>(), ct[2].cast<int32_t>(),
                                                     ct[3].cast<double>(), ct[4].cast<double>()));
        }
    }
}

// The inverse of fill_layers, with the tuples in the same order. Null layers and null conditions
// are skipped.
py::list describe_layers(LayerList& list) {
    py::list out;
    for (POSITION pos = list.GetHeadPosition(); pos;) {
        CSegLayInfo* layer = list.GetNext(pos);
        if (!layer) continue;
        py::list conditions;
        for (POSITION cp = layer->m_SegOperLst.GetHeadPosition(); cp;) {
            CSegOper* c = layer->m_SegOperLst.GetNext(cp);
            if (!c) continue;
            conditions.append(py::make_tuple(static_cast<int32_t>(c->m_ClrSpace), c->m_nChannel, c->m_bOutside,
                                             c->m_dRng[0], c->m_dRng[1]));
        }
        // The name goes out as bytes because a Python str would have to be decoded as UTF-8, which
        // fails for names in another encoding.
        out.append(py::make_tuple(py::bytes(layer->m_strName.str()), layer->m_nLayerNo, layer->m_nParentNo,
                                  layer->m_nUserData, conditions));
    }
    return out;
}

}  // namespace

py::array to_space(Image& src, int space, Bands bands, Rect rect, py::object progress) {
    rvx* img = src.get();
    const long w = rect[2] - rect[0], h = rect[3] - rect[1];
    const bool gray = space == CLR_GRAY;
    // One plane for gray, otherwise three planes one after the other. The array is made and its
    // pointer taken here, while the GIL is still held; the kernel below uses only the bare memory.
    py::array_t<double> out = gray ? py::array_t<double>({h, w}) : py::array_t<double>({3L, h, w});
    double* dst = out.mutable_data();
    const size_t plane = static_cast<size_t>(w) * static_cast<size_t>(h);
    Call call(std::move(progress), false);
    const int done = call.run([&] {
        std::vector<unsigned char> rgb(static_cast<size_t>(w) * 3);
        std::vector<double> conv(static_cast<size_t>(w) * 3);
        ColourLines colours(img, bands.data());
        // Keep this order: Call::start clears the title and resets range and step, and Call::range
        // reports at once with the title it finds.
        StartProgress();
        SetMainProgressName("colour conversion");
        SetRange(0, static_cast<int>(h));
        SetStep(1);
        for (long y = 0; y < h; ++y) {
            colours.read(rect[1] + y, rect[0], w, rgb.data());
            rvprep::colour::rgb_bytes_to_space(static_cast<CLR_SPACE>(space), rgb.data(), w, conv.data());
            const size_t at = static_cast<size_t>(y) * static_cast<size_t>(w);
            for (int c = 0; c < (gray ? 1 : 3); ++c) {
                double* o = dst + c * plane + at;
                for (long k = 0; k < w; ++k) o[k] = conv[static_cast<size_t>(3 * k + c)];
            }
            StepIt();
            // Looked at once a line. Returning 0 makes check() throw, so a partly filled array
            // does not reach Python.
            if (IsStopProgress()) return 0;
        }
        EndProgress();
        return 1;
    });
    call.check(done, "to_space");
    return std::move(out);
}

// A single colour is too little work for a Call: no progress, no release of the GIL. Components
// the conversion does not write stay 0.
std::array<double, 3> colour_of(int space, std::array<double, 3> rgb) {
    std::array<double, 3> out{0, 0, 0};
    _rvRGB2ClrX(static_cast<CLR_SPACE>(space), rgb.data(), out.data());
    return out;
}

void gray(Image& src, Bands bands, Image& out, long out_band, py::object progress) {
    rvx* s = src.get();
    rvx* o = out.get();
    long code = 0;
    rvGetBandsInfo(s, &code);
    Call call(std::move(progress), false);
    const int done = call.run([&] {
        // A colour-table image gets its colours from its table, so `bands` has no effect there;
        // the other kinds read the three given bands.
        return code == RVX_BANDS_LUT ? _rvLutRGB2Gray(s, o, out_band) : _rvRGB2Gray(s, bands.data(), o, out_band);
    });
    // The message is built even when the call succeeds, which works for each kind because
    // kind_name also gives text for codes it does not know.
    call.check(done, "gray: the source has no colour to read (kind " + kind_name(code) + ")");
}

void smooth(Image& src, long band, Image& out, long out_band, int neighbours, py::object progress) {
    rvx* s = src.get();
    rvx* o = out.get();
    Call call(std::move(progress), false);
    const int done = call.run([&] {
        // Anything but 4 means eight neighbours.
        return neighbours == 4 ? _rvAvg4Adjacent(s, band, o, out_band) : _rvAvg8Adjacent(s, band, o, out_band);
    });
    call.check(done, "smooth");
}

py::list colour_histograms(Image& src, int space, std::array<double, 6> ranges, std::array<double, 3> widths,
                           std::optional<std::array<int, 3>> background, Bands bands, Rect rect, py::object progress) {
    Records rec;
    if (!_rvResetClrHisto(rec.r, static_cast<CLR_SPACE>(space), ranges.data(), widths.data(),
                          background ? background->data() : nullptr, nullptr, 3)) {
        // Set before the throw as well, so that bins allocated before the failure are freed by the
        // destructor; records not reached are still zeroed from the start.
        rec.n = 3;
        throw LibraryError("histogram: not enough memory for the bins");
    }
    rec.n = 3;
    CLRect r = to_rect(rect);
    Call call(std::move(progress), false);
    const int done =
        call.run([&] { return _rvStatClrxHistoInRect(src.get(), static_cast<CLR_SPACE>(space), rec.r, bands.data(), 0, &r); });
    call.check(done, "histogram");
    py::list out;
    for (const auto& one : rec.r) out.append(record_dict(one));
    return out;
}

py::dict band_histogram(Image& src, long band, std::array<double, 2> range, double width,
                        std::optional<int> background, Rect rect, py::object progress) {
    Records rec;
    // Filled with 255 only to have values in all slots: without a background a null pointer is
    // passed below and the array is not read.
    int back[3] = {background.value_or(255), 255, 255};
    if (!_rvResetClrHisto(rec.r, CLR_GRAY, range.data(), &width, background ? back : nullptr, nullptr, 1)) {
        rec.n = 1;
        throw LibraryError("histogram: not enough memory for the bins");
    }
    // Only the first of the three records is in use, so only that one is to be freed.
    rec.n = 1;
    CLRect r = to_rect(rect);
    Call call(std::move(progress), false);
    const int done = call.run([&] { return _rvStatGrayHistoInRect(src.get(), 0, band, rec.r, &r); });
    call.check(done, "histogram");
    return record_dict(rec.r[0]);
}

py::array gray_counts(Image& src, long band, Rect rect, py::object progress) {
    py::array_t<uint32_t> counts(256);
    // The kernel counts straight into the numpy buffer. That is fine without the GIL, since the
    // address is taken beforehand and no Python code has the array yet.
    uint32_t* c = counts.mutable_data();
    CLRect r = to_rect(rect);
    Call call(std::move(progress), false);
    const int done = call.run([&] { return _rvStatGrayHistogramInRect(src.get(), band, c, &r); });
    call.check(done, "gray_histogram");
    return std::move(counts);
}

py::dict census(Image& src, long band, Rect rect, py::object progress) {
    // Ties the library's buffers to the scope, so they are freed also when check() throws. The
    // loop below copies out what the result needs before that happens.
    struct Info {
        tagRVXCLRSINFO info{};
        ~Info() { _rvFreeClrsInfo(&info); }
    } c;
    CLRect r = to_rect(rect);
    Call call(std::move(progress), false);
    const int done = call.run([&] { return _rvStatColorInfo(src.get(), band, &c.info, &r); });
    call.check(done, "census");
    const tagRVXCLRSINFO& i = c.info;
    const auto n = static_cast<py::ssize_t>(i.colorCount);
    py::array_t<int32_t> index(n);
    py::array_t<uint32_t> cells(n);
    py::array_t<uint8_t> rgb({n, py::ssize_t{3}});
    auto p = rgb.mutable_unchecked<2>();
    for (py::ssize_t k = 0; k < n; ++k) {
        // The lists hold only the colours found, and `e` is the colour's place in the full table:
        // with colorIndex = {0, 7} the second row of rgb comes from entry 7 of the table.
        const int e = i.colorIndex[k];
        index.mutable_data()[k] = e;
        cells.mutable_data()[k] = i.colorCells[k];
        p(k, 0) = i.lutRed[e];
        p(k, 1) = i.lutGreen[e];
        p(k, 2) = i.lutBlue[e];
    }
    py::dict d;
    d["table_size"] = i.lutSize;
    d["colours"] = i.colorCount;
    d["area"] = i.area;
    d["peak"] = i.peakCount;
    d["index"] = index;
    d["cells"] = cells;
    d["rgb"] = rgb;
    return d;
}

void segment(Image& src, py::list layers, int layer, Bands bands, Image& out, Rect rect, int conditions,
             py::object progress) {
    // The Python list is converted in full before the Call begins, while the GIL is held; the
    // kernel then works on C++ objects only.
    Layers list;
    fill_layers(layers, list.list);
    CLRect r = to_rect(rect);
    Call call(std::move(progress), false);
    const int done = call.run([&] {
        return _rvHistoBasedClrSeg(src.get(), out.get(), &list.list, layer, bands.data(), 0, &r, conditions);
    });
    call.check(done, "segment: the layer has no conditions, its parent chain is broken, or the output cannot take "
                     "the result");
}

void clean_binary(Image& src, long band, Image& out, long out_band, bool burrs, bool confirmed, bool answer_ok,
                  Rect rect, py::object progress) {
    CLRect r = to_rect(rect);
    // The other operations in these sources pass false here. With answer_ok false, an OK/Cancel
    // question from the kernel is answered Cancel, and if the kernel then returns 0, check()
    // throws CancelledError with the question in its text.
    Call call(std::move(progress), answer_ok);
    const int done = call.run([&] {
        return burrs ? _rvCleanBurr1bitImg(src.get(), band, out.get(), out_band, confirmed ? 1 : 0, &r)
                     : _rvCleaning1bitImg(src.get(), band, out.get(), out_band, confirmed ? 1 : 0, &r);
    });
    call.check(done, burrs ? "deburr" : "clean_binary");
}

void clean_colour(Image& src, long band, Image& out, Bands out_bands, Rect rect, py::object progress) {
    CLRect r = to_rect(rect);
    Call call(std::move(progress), false);
    const int done = call.run([&] { return _rvCleaning8bitsImg(src.get(), band, out.get(), out_bands.data(), &r); });
    call.check(done, "clean_colour: the source is not a colour-table image");
}

void quantize(Image& src, Image& out, int bits, Bands bands, py::object progress) {
    Call call(std::move(progress), false);
    // No rectangle is passed, unlike most calls above. The three band numbers go in one by one
    // instead of as an array.
    const int done = call.run([&] { return _rvClrQuantize(src.get(), out.get(), bits, bands[0], bands[1], bands[2]); });
    call.check(done, "quantize");
}

py::list read_template(const std::string& path) {
    Layers list;
    // A progress of None is turned into an empty object by Call, so nothing is reported while the
    // file is read.
    Call call(py::none(), false);
    const int done = call.run([&] { return _rvReadSegTem(&list.list, CString(path)); });
    call.check(done, "cannot read the template " + path + " (missing, not a template file, or damaged)");
    // Runs after the kernel, with the GIL held again, and copies everything into Python objects
    // before `list` goes out of scope.
    return describe_layers(list.list);
}

void save_template(py::list layers, const std::string& path) {
    Layers list;
    // Comes before any file access, so a malformed description raises without touching a template
    // already at the path.
    fill_layers(layers, list.list);
    // A named variable because the library takes the address of the name, which must stay valid
    // during the call.
    CString name(path);
    Call call(py::none(), false);
    const int done = call.run([&] { return _rvSaveSegTem(&list.list, &name); });
    call.check(done, "cannot write the template " + path);
}

}  // namespace rvpy
