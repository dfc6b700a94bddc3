// Raster access: bands-info codes, the colour of single cells, the image
// record, the long rectangle, progress, file names and scratch images,
// region padding and the view rectangle.
//
// Conventions:
//  - Images (rvx*), rectangles and records belong to the caller; nothing here
//    allocates anything the caller must free.
//  - Results are 1 for success and 0 for failure or refusal; no function
//    here reports an error to the user.
//  - Non-null handles, records and rectangles are the caller's to provide.
//  - Real numbers become integers by truncation toward zero.
//  - Colour is read from images of bands-info codes 1, 2 (three chosen
//    bands) and 4 (a colour table). A colour-table cell whose index lies
//    outside the table (negative, or not below rvComputeColorLutNums) reads
//    as black (0, 0, 0); the value output still receives the stored value.
#pragma once

#include "mfc.h"
#include "rvprep_export.h"
#include "rvxbase.h"
#include "win.h"

enum : long {
    RVX_BANDS_BINARY = 0,
    RVX_BANDS_MULTI = 1,
    RVX_BANDS_RGB = 2,
    RVX_BANDS_LUT = 4,
};

struct tagRVXINFO {
    rvx* image;
    long bandIndex[4];
    long components;
    long bands;
    long bandsInfo;
    long cellType;
    long lines;
    long lineCells;
    long reserved;
};

// A rectangle of cells: columns left to right - 1, lines top to bottom - 1.
class RVPREP_API CLRect : public CObject {
public:
    CLRect() = default;
    CLRect(long x1, long y1, long x2, long y2);
    explicit CLRect(CRect* r);
    CLRect(const CLRect& other) : CObject(), left(other.left), top(other.top), right(other.right), bottom(other.bottom) {}
    CLRect& operator=(const CLRect& other) {
        left = other.left;
        top = other.top;
        right = other.right;
        bottom = other.bottom;
        return *this;
    }
    ~CLRect() override;

    void SetRect(long x1, long y1, long x2, long y2);
    void SetRect(CPoint& p1, CPoint& p2);
    void SetRect(CLRect* other);
    void SetRect(D_RECT& r);
    void NormalizeRect();
    // Saturated at the limits of long for corners further apart than a long
    // can count; exact otherwise.
    long Width() const { return rvprep::saturating_difference(right, left); }
    long Height() const { return rvprep::saturating_difference(bottom, top); }
    int IsRectEmpty() const { return (Width() == 0 || Height() == 0) ? 1 : 0; }
    void InflateRect(long dx, long dy);
    int IsEqual(CLRect& other) const;
    int IsSubRectOf(CLRect& other) const;

    long left = 0;
    long top = 0;
    long right = 0;
    long bottom = 0;
};

// The colour of one cell (see the conventions above for the codes read).
RVPREP_API void _rvGetCellRGB(rvx* img, long lead, long* bandList, long bandsInfo, long line, long col,
                              unsigned char* rgb, double* value);
// Writes R, G, B into the record's image at its bandIndex 0 to 2.
RVPREP_API void _rvSetCellRGB(tagRVXINFO* info, long line, long col, unsigned char* rgb);
// Writes `count` bytes into as many bands of one cell (bands 0, 1, 2 or the
// first entries of `bandList`). Refuses with 0 when the image has fewer bands
// than `count` and is not of cell type 2, and when `count` lies outside 0 to 3.
RVPREP_API int _rvSetCellRGB(rvx* img, long line, long col, unsigned char* bytes, long* bandList, int count);
RVPREP_API bool _rvGetRvxInfo(rvx* img, tagRVXINFO& info);
RVPREP_API void _rvGetImgRange(rvx* img, CLRect* rect);

// Opens the progress display with a title, the start time and a range.
RVPREP_API void _rvStartProgress(const char* title, int low, int high);

// Asks the user for the path of an RVX image (open dialog when `open` is
// non-zero, else a save dialog). 1 when a path was chosen.
RVPREP_API int _rvGetRvxFileName(CString* path, int open);
// The path of a scratch image: the scratch directory, "/tmpClrSeg", the
// month, day, hour, minute, second and millisecond (UTC, unpadded), ".rvx".
RVPREP_API void _rvGetScratchRvxFileName(CString& path);
RVPREP_API void _rvGetScratchRvxFileName(CString* path);
// Closes an image without saving it and deletes its file.
RVPREP_API void CloseScratchRvx(rvx* img);

// Copies a rectangle of one image into a rectangle of another (the source
// rectangle is clipped to the target's size). 0 when the pair of kinds is
// not supported.
RVPREP_API int _rvPadRectToRvx(rvx* src, CLRect& srcRect, rvx* dst, CLRect& dstRect);
// The part of an image a view shows, widened by margins and limited to the
// image; or the whole image when `visible` is 0.
RVPREP_API void _rvGetRvxViewRect(HWND window, rvx* img, CLRect& rect, long dx, long dy, int visible);
