#include "raster.h"

#include <algorithm>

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

// A static_cast truncates toward zero, which is the library's rule for
// turning real coordinates into cells.
void CLRect::SetRect(D_RECT& r) {
    SetRect(static_cast<long>(r.x1), static_cast<long>(r.y1), static_cast<long>(r.x2), static_cast<long>(r.y2));
}

void CLRect::NormalizeRect() { SetRect(left, top, right, bottom); }

void CLRect::InflateRect(long dx, long dy) {
    left -= dx;
    right += dx;
    top -= dy;
    bottom += dy;
}

int CLRect::IsEqual(CLRect& o) const {
    return (left == o.left && top == o.top && right == o.right && bottom == o.bottom) ? 1 : 0;
}

int CLRect::IsSubRectOf(CLRect& o) const {
    return (left >= o.left && right <= o.right && top >= o.top && bottom <= o.bottom) ? 1 : 0;
}
