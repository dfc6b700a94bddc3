#include "raster.h"

#include <algorithm>
#include <climits>

CLRect::CLRect(long x1, long y1, long x2, long y2) { SetRect(x1, y1, x2, y2); }
CLRect::CLRect(CRect* r) { SetRect(r->left, r->top, r->right, r->bottom); }
CLRect::~CLRect() = default;

void CLRect::SetRect(long x1, long y1, long x2, long y2) {
    left = std::min(x1, x2);
    right = std::max(x1, x2);
    top = std::min(y1, y2);
    bottom = std::max(y1, y2);
}

void CLRect::SetRect(CPoint& p1, CPoint& p2) { SetRect(p1.x, p1.y, p2.x, p2.y); }
void CLRect::SetRect(CLRect* other) { SetRect(other->left, other->top, other->right, other->bottom); }

namespace {
// Truncation toward zero, the library's rule for turning real coordinates
// into cells; values beyond a long saturate and NaN gives 0, as a cell
// value would.
long to_cell(double v) {
    if (!(v == v)) return 0;
    if (v >= 9223372036854775807.0) return LONG_MAX;
    if (v <= -9223372036854775808.0) return LONG_MIN;
    return static_cast<long>(v);
}
}  // namespace

void CLRect::SetRect(D_RECT& r) { SetRect(to_cell(r.x1), to_cell(r.y1), to_cell(r.x2), to_cell(r.y2)); }

void CLRect::NormalizeRect() { SetRect(left, top, right, bottom); }

// Corners saturate at the limits of long instead of wrapping around.
void CLRect::InflateRect(long dx, long dy) {
    left = rvprep::saturating_difference(left, dx);
    right = rvprep::saturating_sum(right, dx);
    top = rvprep::saturating_difference(top, dy);
    bottom = rvprep::saturating_sum(bottom, dy);
}

int CLRect::IsEqual(CLRect& o) const {
    return (left == o.left && top == o.top && right == o.right && bottom == o.bottom) ? 1 : 0;
}

int CLRect::IsSubRectOf(CLRect& o) const {
    return (left >= o.left && right <= o.right && top >= o.top && bottom <= o.bottom) ? 1 : 0;
}
