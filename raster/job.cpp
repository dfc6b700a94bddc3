// The control-point copy, the border copy and the job frame of every
// file-level job.
//
// Plan of the frame:
//  1. Create the output of the job's shape; on failure return 0 (some jobs
//     say so first).
//  2. Run the kernel over the whole image.
//  3. On success copy the control points (a failure there only warns) and
//     the georeference.
//  4. Close the output and tell the user where it went; on failure discard
//     it without writing, so a failed job leaves no file behind.
#include "job.h"

#include <algorithm>

#include "hooks.h"

int _rvCopyControlPoints(rvx* src, rvx* dst) {
    long src_count = 0, dst_count = 0;
    long code = rvGetGCPNumsOfRVX(src, &src_count);
    if (code == RVX_OK) code = rvGetGCPNumsOfRVX(dst, &dst_count);
    if (code != RVX_OK) {
        rvDispErrorMessage(code);
        return 0;
    }
    if (src_count == 0) return 1;
    // The top bit of the destination's count is tested on its 32-bit value.
    if ((static_cast<uint32_t>(dst_count) & 0x80000000u) == 0) {
        code = rvFreeControlPointFileOfRVX(dst);
        if (code != RVX_OK) {
            rvDispErrorMessage(code);
            return 0;
        }
    }
    const uint32_t n = static_cast<uint32_t>(src_count);
    for (uint32_t i = 1; i <= n && i != 0; ++i) {
        double pixel = 0, line = 0, x = 0, y = 0;
        long on_off = 0;
        const long index = static_cast<long>(i);
        code = rvGetOneGCPOfRVX(src, index, &pixel, &line, &x, &y);
        if (code == RVX_OK) code = rvGetOneGCPUseOnOffOfRVX(src, index, &on_off);
        if (code == RVX_OK) code = rvAddOneControlPointOfRVX(dst, index, on_off, 1, pixel, line, x, y);
        if (code != RVX_OK) {
            rvDispErrorMessage(code);
            return 0;
        }
    }
    return 1;
}

namespace rvprep {

void copy_georeference(rvx* src, rvx* dst, const GeorefCopy& how) {
    if (!src || !dst || src == dst) return;
    store::Georeference from, to;
    if (rvGetGeoreferenceOfRvx(src, &from) != RVX_OK || rvGetGeoreferenceOfRvx(dst, &to) != RVX_OK) return;
    to.crs_wkt = from.crs_wkt;
    to.epsg = from.epsg;
    to.metadata = from.metadata;
    const bool same_grid = src->lines == dst->lines && src->cells == dst->cells;
    to.has_geotransform = same_grid && from.has_geotransform;
    std::copy(from.geotransform, from.geotransform + 6, to.geotransform);
    const bool same_values = !how.new_colour_table && src->bands == dst->bands && src->cellType == dst->cellType &&
                             src->bandsInfo == dst->bandsInfo;
    // Bands of other values keep what the job gave them (a nodata value of
    // its own, say).
    for (size_t b = 0; b < to.bands.size(); ++b)
        if (same_values && b < from.bands.size()) to.bands[b] = from.bands[b];
    const bool same_classes = same_values && src->bandsInfo == RVX_BANDS_LUT;
    long dst_entries = 0;
    rvComputeColorLutNums(dst->cellType, dst->bandsInfo, &dst_entries);
    to.table_file_entries = same_classes ? std::min(from.table_file_entries, dst_entries) : 0;
    to.attribute_table = same_classes ? from.attribute_table : store::AttributeTable{};
    rvSetGeoreferenceOfRvx(dst, &to);
    store::FileLayout layout;
    if (rvGetFileLayoutOfRvx(src, &layout) == RVX_OK) rvSetFileLayoutOfRvx(dst, &layout);
}

void copy_rect_border(rvx* src, long src_band, rvx* dst, long dst_band, const CLRect& r) {
    for_each_border_cell(r, [&](long line, long col) {
        rvSetCell(dst, 0, dst_band, line, col, rvGetCell(src, 0, src_band, line, col));
    });
}

int run_job(rvx* src, const char* path, const JobSpec& job, const std::function<int(rvx* out)>& kernel) {
    long lines = job.lines, cells = job.cells;
    if (lines < 0) rvGetLines(src, &lines);
    if (cells < 0) rvGetLineCells(src, &cells);
    rvx* raw = nullptr;
    if (rvCreateNewRvxFileForReadWrite(path, &raw, job.out_cell_type, lines, cells, job.out_bands,
                                       job.out_bands_info) != RVX_OK) {
        if (job.create_failure_text) message_box(job.create_failure_text, MB_ICONERROR, 0);
        return 0;
    }
    // The output is owned here until it is written; on every other way out
    // it is discarded: nothing of a failed output is written, so there is no
    // file to delete, and a file that stood at the path before is left alone.
    store::UniqueImage out(raw, store::Closer{true});
    const int result = kernel(raw);
    if (!result) {
        if (job.scratch_on_failure) CloseScratchRvx(out.release());
        out.reset();
        message_box(job.failure_text, MB_ICONERROR, 0);
        return 0;
    }
    if (!_rvCopyControlPoints(src, raw)) message_box("控制点复制失败!", MB_ICONWARNING, 0);
    copy_georeference(src, raw, job.georef);
    if (rvCloseNewRvxFileForReadWrite(out.release()) != RVX_OK) {
        // The file could not be written: that is a failed job, not a
        // successful one.
        rvDispErrorMessage(RVX_ERR_WRITE);
        message_box(job.failure_text, MB_ICONERROR, 0);
        return 0;
    }
    message_box(job.success_text, MB_ICONINFORMATION, 0);
    return result;
}

}  // namespace rvprep
