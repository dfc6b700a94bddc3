// Histogram-based colour segmentation: the kernel and the file-level job.
//
// Plan:
//  1. Gather the conditions of the chosen layer and its ancestors; nothing
//     gathered means nothing to do.
//  2. RGB-kind output: every cell of the rectangle gets its source colour
//     when the colour passes, else white. The result depends on the colour
//     alone, so it is remembered per distinct colour (two bits each) and
//     every distinct colour is tested once; rows are reached through the
//     store's row pointers where the cells are plain bytes.
//  3. Colour-table output: the output takes the source's table, each entry
//     is tested once, rejected entries turn white and map to the lowest
//     rejected entry; cells are mapped through that index table.
//  4. Progress steps after every row; a stop returns 0 at once.
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

#include "gather.h"
#include "hooks.h"
#include "raster/job.h"

namespace {

const unsigned char kWhite[3] = {255, 255, 255};

// The results already known, two bits per 24-bit colour: 0 not yet tested,
// 1 rejected, 2 kept. 4 MiB, zeroed lazily by the system.
class ColourResults {
public:
    ColourResults() : bits_(static_cast<unsigned char*>(std::calloc(size_t{1} << 22, 1))) {}
    bool usable() const { return bits_ != nullptr; }

    // 1 when the colour is kept, 0 when rejected; tests it the first time.
    int match(unsigned char* rgb, SegOperList* gathered) {
        const uint32_t key = static_cast<uint32_t>(rgb[0]) << 16 | static_cast<uint32_t>(rgb[1]) << 8 | rgb[2];
        unsigned char& byte = bits_.get()[key >> 2];
        const unsigned shift = (key & 3u) * 2u;
        const unsigned known = (byte >> shift) & 3u;
        if (known) return known == 2u;
        const int kept = _rvMatchSegOperLst(rgb, gathered);
        byte = static_cast<unsigned char>(byte | (kept ? 2u : 1u) << shift);
        return kept;
    }

private:
    struct Free {
        void operator()(unsigned char* p) const { std::free(p); }
    };
    std::unique_ptr<unsigned char, Free> bits_;
};

// The colour test of one run of cells: the remembered results when they
// could be had, else the plain test.
class Matcher {
public:
    explicit Matcher(SegOperList* gathered) : gathered_(gathered) {}
    int operator()(unsigned char* rgb) {
        if (!results_.usable()) return _rvMatchSegOperLst(rgb, gathered_);
        return results_.match(rgb, gathered_);
    }

private:
    SegOperList* gathered_;
    ColourResults results_;
};

bool inside_image(rvx* img, const CLRect& r) {
    long lines = 0, cells = 0;
    rvGetLines(img, &lines);
    rvGetLineCells(img, &cells);
    return r.left >= 0 && r.top >= 0 && r.right <= cells && r.bottom <= lines;
}

bool byte_cells(rvx* img) { return img->cellType == 0 || img->cellType == 2; }

// RGB-kind output, cell by cell.
int segment_rgb(rvx* src, rvx* out, long src_bands_info, long* bands, const CLRect& r, SegOperList* gathered) {
    Matcher matches(gathered);
    const bool rows_fit = r.Width() > 0 && inside_image(src, r) && inside_image(out, r);
    const bool fast_read = rows_fit && (src_bands_info == RVX_BANDS_RGB || src_bands_info == RVX_BANDS_MULTI) &&
                           byte_cells(src) && rvprep::store::in_image(src, 0, bands[0], r.top, r.left) &&
                           rvprep::store::in_image(src, 0, bands[1], r.top, r.left) &&
                           rvprep::store::in_image(src, 0, bands[2], r.top, r.left);
    const bool fast_write = rows_fit && byte_cells(out) && out->reachable >= 3;

    // Sources of other kinds give no colour; their cells read as black.
    unsigned char rgb[3] = {0, 0, 0};
    return rvprep::for_each_line(r.top, r.bottom, [&](long line) {
        const unsigned char* in[3] = {nullptr, nullptr, nullptr};
        unsigned char* to[3] = {nullptr, nullptr, nullptr};
        long in_step = 0, to_step = 0;
        if (fast_read) {
            for (int k = 0; k < 3; ++k) in[k] = rvprep::store::row(src, bands[k], line) + r.left * src->stride;
            in_step = src->stride;
        }
        if (fast_write) {
            for (int k = 0; k < 3; ++k) to[k] = rvprep::store::row(out, k, line) + r.left * out->stride;
            to_step = out->stride;
            out->changed = 1;
        }
        for (long col = r.left; col < r.right; ++col) {
            if (fast_read) {
                rgb[0] = *in[0];
                rgb[1] = *in[1];
                rgb[2] = *in[2];
                in[0] += in_step;
                in[1] += in_step;
                in[2] += in_step;
            } else {
                _rvGetCellRGB(src, 0, bands, src_bands_info, line, col, rgb, nullptr);
            }
            const unsigned char* colour = matches(rgb) ? rgb : kWhite;
            if (fast_write) {
                *to[0] = colour[0];
                *to[1] = colour[1];
                *to[2] = colour[2];
                to[0] += to_step;
                to[1] += to_step;
                to[2] += to_step;
            } else {
                _rvSetCellRGB(out, line, col, const_cast<unsigned char*>(colour), nullptr, 3);
            }
        }
    });
}

// Colour-table output.
int segment_lut(rvx* src, rvx* out, long src_bands_info, long* bands, const CLRect& r, SegOperList* gathered) {
    unsigned char *red = nullptr, *green = nullptr, *blue = nullptr;
    rvGetColorLut(out, &red, &green, &blue);
    long src_type = 0, out_type = 0, out_bands_info = 0;
    rvGetCellType(src, &src_type);
    rvGetCellType(out, &out_type);
    rvGetBandsInfo(out, &out_bands_info);
    long entries = 0, out_entries = 0, src_entries = 0;
    rvComputeColorLutNums(src_type, RVX_BANDS_LUT, &entries);
    rvComputeColorLutNums(out_type, out_bands_info, &out_entries);
    rvComputeColorLutNums(src_type, src_bands_info, &src_entries);
    if (!red) out_entries = 0;
    rvCopyColorLutOfRvx(out, src);

    std::unique_ptr<long[]> index(new (std::nothrow) long[static_cast<size_t>(entries > 0 ? entries : 1)]);
    if (!index) return 0;

    // An entry is tested with the output's copy of the source table; entries
    // the output's table cannot hold (a 16-bit source into an 8-bit output)
    // are tested with the source's own colour and cannot be whitened; an
    // entry neither table holds reads as black.
    unsigned char *src_red = nullptr, *src_green = nullptr, *src_blue = nullptr;
    rvGetColorLut(src, &src_red, &src_green, &src_blue);
    if (!src_red) src_entries = 0;
    long first_rejected = -1;
    for (long i = 0; i < entries; ++i) {
        unsigned char rgb[3] = {0, 0, 0};
        if (i < out_entries) {
            rgb[0] = red[i];
            rgb[1] = green[i];
            rgb[2] = blue[i];
        } else if (i < src_entries) {
            rgb[0] = src_red[i];
            rgb[1] = src_green[i];
            rgb[2] = src_blue[i];
        }
        if (_rvMatchSegOperLst(rgb, gathered)) {
            index[i] = i;
            continue;
        }
        if (i < out_entries) red[i] = green[i] = blue[i] = 255;
        if (first_rejected < 0) first_rejected = i;
        index[i] = first_rejected;
    }

    const long band = bands[0];
    const bool fast = r.Width() > 0 && inside_image(src, r) && inside_image(out, r) && src_type == 0 &&
                      out_type == 0 && entries >= 256 && rvprep::store::in_image(src, 0, band, r.top, r.left) &&
                      out->reachable >= 1;
    return rvprep::for_each_line(r.top, r.bottom, [&](long line) {
        if (fast) {
            const unsigned char* in = rvprep::store::row(src, band, line) + r.left * src->stride;
            unsigned char* to = rvprep::store::row(out, 0, line) + r.left * out->stride;
            for (long col = r.left; col < r.right; ++col, in += src->stride, to += out->stride)
                *to = static_cast<unsigned char>(index[*in]);
            out->changed = 1;
            return;
        }
        for (long col = r.left; col < r.right; ++col) {
            const double v = rvGetCell(src, 0, band, line, col);
            // A value outside the table (only float cells can hold one) is
            // written back as it stands, truncated: no entry is its colour.
            const bool in_table = v > -1.0 && v < static_cast<double>(entries);
            rvSetCell(out, 0, 0, line, col, in_table ? static_cast<double>(index[static_cast<long>(v)]) : std::trunc(v));
        }
    });
}

}  // namespace

int _rvHistoBasedClrSeg(rvx* src, rvx* out, CTypedPtrList<CPtrList, CSegLayInfo*>* layers, int layer, long* bands,
                        int /*kind*/, CLRect* rect, int own_conditions) {
    SegOperList gathered;  // its nodes go when it does, on every path
    if (!_rvGetLaySegOperLst(&gathered, layers, layer, own_conditions) || gathered.IsEmpty()) return 0;

    const CLRect r = rvprep::working_rect(src, rect);
    long src_bands_info = 0, out_bands_info = 0;
    rvGetBandsInfo(src, &src_bands_info);
    rvGetBandsInfo(out, &out_bands_info);
    const bool rgb_output = out_bands_info == RVX_BANDS_RGB || out_bands_info == RVX_BANDS_MULTI;

    // An RGB-kind output must take three components per cell; otherwise no
    // cell could be written and success would be a lie.
    if (rgb_output) {
        long out_bands = 0, out_type = 0;
        rvGetBands(out, &out_bands);
        rvGetCellType(out, &out_type);
        if (out_bands < 3 && out_type != 2) return 0;
    }

    _rvStartProgress("图像分割...", 0, static_cast<int>(r.Height()));
    int done = 0;
    if (rgb_output) done = segment_rgb(src, out, src_bands_info, bands, r, &gathered);
    else if (out_bands_info == RVX_BANDS_LUT) done = segment_lut(src, out, src_bands_info, bands, r, &gathered);
    if (!done) return 0;
    EndProgress();
    return 1;
}

int _rvHistoBasedClrSeg(rvx* src, const char* path, CTypedPtrList<CPtrList, CSegLayInfo*>* layers, int layer,
                        long* bands, int kind, int own_conditions) {
    CLRect whole;
    _rvGetImgRange(src, &whole);
    rvprep::JobSpec spec;
    spec.out_bands = kind == 1 ? 1 : 3;
    spec.out_bands_info = kind == 1 ? RVX_BANDS_LUT : RVX_BANDS_RGB;
    spec.out_cell_type = 0;
    spec.lines = whole.bottom;
    spec.cells = whole.right;
    spec.failure_text = "分割失败!\n\n用户中断或写文件错误!";
    spec.success_text = CString("文件保存到：\n\n  ") + path;
    spec.scratch_on_failure = true;
    return rvprep::run_job(src, path, spec, [&](rvx* out) {
        return _rvHistoBasedClrSeg(src, out, layers, layer, bands, kind, &whole, own_conditions);
    });
}
