// CPoint, CSize and CRect: the framework's value types over POINT, SIZE, RECT.
#pragma once
#include "afxdefs.h"

// Extends the Win32 POINT, SIZE and RECT structs by deriving from them without adding data, so the
// objects can be passed where the API wants the plain struct. Points and sizes convert into each
// other, and the difference of two points is a CSize, so that operator is defined only once CSize
// is complete. CRect builds on both and leaves part of its arithmetic to the Win32 rectangle
// functions.
class CSize;
class CRect;

class CPoint : public tagPOINT {
public:
  CPoint() { x = 0; y = 0; }
  CPoint(int initX, int initY) { x = initX; y = initY; }
  CPoint(POINT pt) { x = pt.x; y = pt.y; }
  CPoint(SIZE sz) { x = sz.cx; y = sz.cy; }
  // Unpacks a message's lParam with the signs kept: 0xFFFE0003 gives x = 3 and y = -2.
  explicit CPoint(DWORD dwPoint) { x = (short)LOWORD(dwPoint); y = (short)HIWORD(dwPoint); }
  void Offset(int dx, int dy) { x += dx; y += dy; }
  void Offset(POINT pt) { x += pt.x; y += pt.y; }
  void Offset(SIZE sz) { x += sz.cx; y += sz.cy; }
  void SetPoint(int X, int Y) { x = X; y = Y; }
  bool operator==(POINT pt) const { return x == pt.x && y == pt.y; }
  bool operator!=(POINT pt) const { return !(*this == pt); }
  void operator+=(SIZE sz) { x += sz.cx; y += sz.cy; }
  void operator-=(SIZE sz) { x -= sz.cx; y -= sz.cy; }
  void operator+=(POINT pt) { x += pt.x; y += pt.y; }
  void operator-=(POINT pt) { x -= pt.x; y -= pt.y; }
  CPoint operator+(SIZE sz) const { return CPoint(x + sz.cx, y + sz.cy); }
  CPoint operator-(SIZE sz) const { return CPoint(x - sz.cx, y - sz.cy); }
  CPoint operator-() const { return CPoint(-x, -y); }
  CPoint operator+(POINT pt) const { return CPoint(x + pt.x, y + pt.y); }
  inline CSize operator-(POINT pt) const;
};

class CSize : public tagSIZE {
public:
  CSize() { cx = 0; cy = 0; }
  CSize(int initCX, int initCY) { cx = initCX; cy = initCY; }
  CSize(SIZE sz) { cx = sz.cx; cy = sz.cy; }
  CSize(POINT pt) { cx = pt.x; cy = pt.y; }
  explicit CSize(DWORD dw) { cx = (short)LOWORD(dw); cy = (short)HIWORD(dw); }
  void SetSize(int CX, int CY) { cx = CX; cy = CY; }
  bool operator==(SIZE sz) const { return cx == sz.cx && cy == sz.cy; }
  bool operator!=(SIZE sz) const { return !(*this == sz); }
  void operator+=(SIZE sz) { cx += sz.cx; cy += sz.cy; }
  void operator-=(SIZE sz) { cx -= sz.cx; cy -= sz.cy; }
  CSize operator+(SIZE sz) const { return CSize(cx + sz.cx, cy + sz.cy); }
  CSize operator-(SIZE sz) const { return CSize(cx - sz.cx, cy - sz.cy); }
  CSize operator-() const { return CSize(-cx, -cy); }
};

inline CSize CPoint::operator-(POINT pt) const { return CSize(x - pt.x, y - pt.y); }

class CRect : public tagRECT {
public:
  CRect() { left = top = right = bottom = 0; }
  CRect(int l, int t, int r, int b) { left = l; top = t; right = r; bottom = b; }
  CRect(const RECT& r) { ::CopyRect(this, &r); }
  CRect(LPCRECT p) { ::CopyRect(this, p); }
  // The second argument is an extent, not a corner: (10, 20) with size (30, 40) gives right 40 and
  // bottom 60.
  CRect(POINT pt, SIZE sz) { left = pt.x; top = pt.y; right = pt.x + sz.cx; bottom = pt.y + sz.cy; }
  CRect(POINT tl, POINT br) { left = tl.x; top = tl.y; right = br.x; bottom = br.y; }

  // Negative while left lies beyond right; NormalizeRect puts the edges in order.
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  CSize Size() const { return CSize(Width(), Height()); }
  // Views left and top as a CPoint in place, so writing to the result moves the corner. This
  // relies on CPoint having exactly the layout of POINT; a data member or virtual function added
  // there would break it.
  CPoint& TopLeft() { return *reinterpret_cast<CPoint*>(this); }
  CPoint& BottomRight() { return *(reinterpret_cast<CPoint*>(this) + 1); }
  const CPoint& TopLeft() const { return *reinterpret_cast<const CPoint*>(this); }
  const CPoint& BottomRight() const { return *(reinterpret_cast<const CPoint*>(this) + 1); }
  // Halves round towards zero: edges 10 and 21 give 15.
  CPoint CenterPoint() const { return CPoint((left + right) / 2, (top + bottom) / 2); }
  operator LPRECT() { return this; }
  operator LPCRECT() const { return this; }

  BOOL IsRectEmpty() const { return ::IsRectEmpty(this); }
  // Stricter than IsRectEmpty: {5, 5, 5, 9} has no width and is empty, but it is not null.
  BOOL IsRectNull() const { return left == 0 && right == 0 && top == 0 && bottom == 0; }
  // The left and top edges count as inside, the right and bottom ones do not: {0, 0, 10, 10} holds
  // (0, 0) but not (10, 10).
  BOOL PtInRect(POINT pt) const { return ::PtInRect(this, pt); }
  void SetRect(int l, int t, int r, int b) { left = l; top = t; right = r; bottom = b; }
  void SetRect(POINT tl, POINT br) { SetRect(tl.x, tl.y, br.x, br.y); }
  void SetRectEmpty() { left = top = right = bottom = 0; }
  void CopyRect(LPCRECT p) { ::CopyRect(this, p); }
  BOOL EqualRect(LPCRECT p) const { return ::EqualRect(this, p); }
  void InflateRect(int x, int y) { ::InflateRect(this, x, y); }
  void InflateRect(SIZE sz) { ::InflateRect(this, sz.cx, sz.cy); }
  // The argument holds four margins, not a place: {10, 10, 20, 20} with {1, 2, 3, 4} becomes {9,
  // 8, 23, 24}.
  void InflateRect(LPCRECT p) { left -= p->left; top -= p->top; right += p->right; bottom += p->bottom; }
  void InflateRect(int l, int t, int r, int b) { left -= l; top -= t; right += r; bottom += b; }
  // Nothing stops the edges from crossing: {0, 0, 10, 10} deflated by 6 becomes {6, 6, 4, 4}.
  void DeflateRect(int x, int y) { ::InflateRect(this, -x, -y); }
  void DeflateRect(SIZE sz) { ::InflateRect(this, -sz.cx, -sz.cy); }
  void DeflateRect(LPCRECT p) { left += p->left; top += p->top; right -= p->right; bottom -= p->bottom; }
  void DeflateRect(int l, int t, int r, int b) { left += l; top += t; right -= r; bottom -= b; }
  void OffsetRect(int x, int y) { ::OffsetRect(this, x, y); }
  void OffsetRect(POINT pt) { ::OffsetRect(this, pt.x, pt.y); }
  void OffsetRect(SIZE sz) { ::OffsetRect(this, sz.cx, sz.cy); }
  // The far edge is set first because Height() still needs the old top.
  void MoveToY(int y) { bottom = Height() + y; top = y; }
  void MoveToX(int x) { right = Width() + x; left = x; }
  void MoveToXY(int x, int y) { MoveToX(x); MoveToY(y); }
  void MoveToXY(POINT pt) { MoveToXY(pt.x, pt.y); }
  void NormalizeRect() {
    if (left > right) { LONG t = left; left = right; right = t; }
    if (top > bottom) { LONG t = top; top = bottom; bottom = t; }
  }
  // Without an overlap the result is FALSE and this rectangle becomes all zeros.
  BOOL IntersectRect(LPCRECT a, LPCRECT b) { return ::IntersectRect(this, a, b); }
  // An empty rectangle is left out of the union, so it does not stretch the result towards its
  // position.
  BOOL UnionRect(LPCRECT a, LPCRECT b) { return ::UnionRect(this, a, b); }
  // Cuts only when b spans a fully in one direction: {0, 0, 10, 10} minus {0, 0, 4, 10} leaves {4,
  // 0, 10, 10}, but minus {0, 0, 4, 4} it stays whole.
  BOOL SubtractRect(LPCRECT a, LPCRECT b) { return ::SubtractRect(this, a, b); }

  void operator=(const RECT& r) { ::CopyRect(this, &r); }
  bool operator==(const RECT& r) const { return ::EqualRect(this, &r) != 0; }
  bool operator!=(const RECT& r) const { return !(*this == r); }
  void operator+=(POINT pt) { OffsetRect(pt); }
  void operator+=(SIZE sz) { OffsetRect(sz); }
  // A rectangle operand is read as margins and grows the edges, while a point or size moves the
  // whole rectangle; the union is |=.
  void operator+=(LPCRECT p) { InflateRect(p); }
  void operator-=(POINT pt) { OffsetRect(-pt.x, -pt.y); }
  void operator-=(SIZE sz) { OffsetRect(-sz.cx, -sz.cy); }
  void operator-=(LPCRECT p) { DeflateRect(p); }
  void operator&=(const RECT& r) { ::IntersectRect(this, this, &r); }
  void operator|=(const RECT& r) { ::UnionRect(this, this, &r); }
  CRect operator+(POINT pt) const { CRect r(*this); r.OffsetRect(pt); return r; }
  CRect operator-(POINT pt) const { CRect r(*this); r.OffsetRect(-pt.x, -pt.y); return r; }
  CRect operator+(SIZE sz) const { CRect r(*this); r.OffsetRect(sz); return r; }
  CRect operator-(SIZE sz) const { CRect r(*this); r.OffsetRect(-sz.cx, -sz.cy); return r; }
  CRect operator+(LPCRECT p) const { CRect r(*this); r.InflateRect(p); return r; }
  CRect operator-(LPCRECT p) const { CRect r(*this); r.DeflateRect(p); return r; }
  CRect operator&(const RECT& r2) const { CRect r; ::IntersectRect(&r, this, &r2); return r; }
  CRect operator|(const RECT& r2) const { CRect r; ::UnionRect(&r, this, &r2); return r; }
};
