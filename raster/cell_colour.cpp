// The colour of single cells and the image record.
#include "raster.h"

void _rvGetCellRGB(rvx* img, long lead, long* bandList, long bandsInfo, long line, long col, unsigned char* rgb,
                   double* value) {
    if (bandsInfo == RVX_BANDS_LUT) {
        long cellType = 0, entries = 0;
        rvGetCellType(img, &cellType);
        rvComputeColorLutNums(cellType, RVX_BANDS_LUT, &entries);
        unsigned char *r = nullptr, *g = nullptr, *b = nullptr;
        rvGetColorLut(img, &r, &g, &b);
        const double v = rvGetCell(img, lead, bandList[0], line, col);
        // An index outside the table (or a NaN) reads as black rather than
        // reaching outside it.
        const bool inside = v > -1.0 && v < static_cast<double>(entries) && r;
        const long index = inside ? static_cast<long>(v) : 0;
        rgb[0] = inside ? r[index] : 0;
        rgb[1] = inside ? g[index] : 0;
        rgb[2] = inside ? b[index] : 0;
        if (value) *value = v;
        return;
    }
    if (bandsInfo == RVX_BANDS_MULTI || bandsInfo == RVX_BANDS_RGB) {
        // Bytes need no truncation: read them straight from the bands.
        if ((img->cellType == 0 || img->cellType == 2) && rvprep::store::in_image(img, lead, bandList[0], line, col) &&
            rvprep::store::in_image(img, lead, bandList[1], line, col) &&
            rvprep::store::in_image(img, lead, bandList[2], line, col)) {
            for (int k = 0; k < 3; ++k) rgb[k] = *rvprep::store::cell_ptr(img, bandList[k], line, col);
            return;
        }
        for (int k = 0; k < 3; ++k) {
            const double v = rvGetCell(img, lead, bandList[k], line, col);
            // Truncate toward zero, keep the low 8 bits; values beyond the
            // range of long (and NaN) give 0.
            const long n = (v > -9.2e18 && v < 9.2e18) ? static_cast<long>(v) : 0;
            rgb[k] = static_cast<unsigned char>(static_cast<unsigned long>(n) & 0xFFu);
        }
    }
}

void _rvSetCellRGB(tagRVXINFO* info, long line, long col, unsigned char* rgb) {
    for (int k = 0; k < 3; ++k) rvSetCell(info->image, 0, info->bandIndex[k], line, col, static_cast<double>(rgb[k]));
}

// A count outside 0 to 3 is refused: only three band numbers are taken
// from the list.
int _rvSetCellRGB(rvx* img, long line, long col, unsigned char* bytes, long* bandList, int count) {
    long cellType = 0, bands = 0;
    rvGetCellType(img, &cellType);
    rvGetBands(img, &bands);
    long list[3] = {0, 1, 2};
    if (bandList)
        for (int k = 0; k < 3; ++k) list[k] = bandList[k];
    if (count < 0 || count > 3) return 0;
    if (bands < count && cellType != 2) return 0;
    for (int k = 0; k < count; ++k) rvSetCell(img, 0, list[k], line, col, static_cast<double>(bytes[k]));
    return 1;
}

bool _rvGetRvxInfo(rvx* img, tagRVXINFO& info) {
    if (!img) return false;
    info.image = img;
    for (long k = 0; k < 4; ++k) info.bandIndex[k] = k;
    rvGetCellType(img, &info.cellType);
    rvGetLines(img, &info.lines);
    rvGetLineCells(img, &info.lineCells);
    rvGetBandsInfo(img, &info.bandsInfo);
    rvGetBands(img, &info.bands);
    switch (info.bandsInfo) {
        case 0: case 1: case 4: case 5: info.components = 1; break;
        case 2: info.components = 3; break;
        case 3: info.components = 4; break;
        default: break;
    }
    info.reserved = 0;
    return true;
}

void _rvGetImgRange(rvx* img, CLRect* rect) {
    long lines = 0, cells = 0;
    rvGetLines(img, &lines);
    rvGetLineCells(img, &cells);
    rect->SetRect(0, 0, cells, lines);
}
