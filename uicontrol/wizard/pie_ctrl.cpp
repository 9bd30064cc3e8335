/*
 * Paints a three-part pie with a raised rim, plus a frame, a title and a legend, from three byte
 * amounts. SetSpace stores the amounts, and the painting happens in the background erase through
 * an off-screen bitmap. PaintTo works out each segment's geometry and stores it in m_segments;
 * DrawTop and then DrawRim read it. Amounts, colours and segments share one index order: free,
 * required, used.
 */
#include "uicontrol/wizard/pie_ctrl.h"

#include <cstring>

#include "res/resource.h"
#include "uicontrol/public/public_api.h"

namespace {
const COLORREF kTops[3] = {RGB(255, 0, 255), RGB(211, 201, 5), RGB(0, 0, 255)};
const COLORREF kRims[3] = {RGB(128, 0, 128), RGB(126, 120, 3), RGB(0, 0, 128)};
}  // namespace

BEGIN_MESSAGE_MAP(CPieCtrl, CWnd)
  ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

CPieCtrl::CPieCtrl() : crBackground(RGB(255, 255, 255)), m_nRadiusX(0), m_nRadiusY(0) {
  std::memset(m_llAmounts, 0, sizeof m_llAmounts);
  // Clears the whole structures, so it must come before the loop that sets their colours.
  std::memset(m_segments, 0, sizeof m_segments);
  for (int i = 0; i < 3; ++i) {
    m_segments[i].top = kTops[i];
    m_segments[i].rimColour = kRims[i];
  }
}

// Stores the amounts without repainting; the pie shows them at the next erase.
void CPieCtrl::SetSpace(int64_t llFreeSpace, int64_t llRequiredSpace, int64_t llUsedSpace) {
  m_llAmounts[0] = llFreeSpace;
  m_llAmounts[1] = llRequiredSpace;
  m_llAmounts[2] = llUsedSpace;
}

BOOL CPieCtrl::Create(LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect,
                      CWnd* pParentWnd, UINT nID, CCreateContext* pContext) {
  RECT rc = rect;
  // Enforces a minimum of 180 by 130 by moving the right and bottom edges; a width of 100 becomes
  // 180 with the left edge unchanged.
  if (rc.right - rc.left < 180) rc.right = rc.left + 180;
  if (rc.bottom - rc.top < 130) rc.bottom = rc.top + 130;
  return CWnd::Create(lpszClassName, lpszWindowName, dwStyle, rc, pParentWnd, nID, pContext);
}

// Drawing off screen and copying once avoids flicker. It also gives DrawRim, which reads pixels
// back, a surface that other windows can't clip.
BOOL CPieCtrl::OnEraseBkgnd(CDC* pDC) {
  CRect rc;
  GetClientRect(&rc);
  CDC mem;
  mem.CreateCompatibleDC(pDC);
  CBitmap bmp;
  bmp.CreateCompatibleBitmap(pDC, rc.Width(), rc.Height());
  CBitmap* old = mem.SelectObject(&bmp);
  PaintTo(&mem);
  pDC->BitBlt(0, 0, rc.Width(), rc.Height(), &mem, 0, 0, SRCCOPY);
  // The bitmap must be out of the memory DC before both are destroyed.
  mem.SelectObject(old);
  return TRUE;
}

void CPieCtrl::PaintTo(CDC* dc) {
  CRect rc;
  GetClientRect(&rc);
  const int w = rc.Width(), h = rc.Height();
  // A client area of 200 by 140 gives radii of 70 and 24, a flat ellipse that looks tilted.
  m_nRadiusX = int(double(w) / 100 * 35);
  m_nRadiusY = int(double(h) / 35 * 6);
  // Frame and title.
  dc->FillSolidRect(&rc, crBackground);
  {
    CPen pen(PS_SOLID, 1, RGB(165, 197, 211));
    CBrush brush(crBackground);
    CPen* op = dc->SelectObject(&pen);
    CBrush* ob = dc->SelectObject(&brush);
    dc->Rectangle(rc.left + 10, rc.top + 10, rc.right - 10, rc.bottom - 10);
    dc->SelectObject(ob);
    dc->SelectObject(op);
  }
  CFont font;
  font.CreatePointFont(80, "Arial", dc);
  CFont* oldFont = dc->SelectObject(&font);
  // The opaque background lets the title interrupt the frame line that runs behind it.
  dc->SetBkMode(OPAQUE);
  dc->SetBkColor(crBackground);
  dc->SetTextColor(RGB(0, 0, 0));
  CString title;
  title.LoadString(IDS_PIE_TITLE);
  if (title.IsEmpty()) title = "Selected Partition Information";
  dc->TextOut(rc.left + 20, rc.top + 3, title);
  // Legend: used, free, required.
  const int64_t sum = m_llAmounts[0] + m_llAmounts[1] + m_llAmounts[2];
  const struct {
    int segment;
    const char* format;
    int y;
  } lines[3] = {{2, "Used Space : %s", 25}, {0, "Free Space : %s", 40}, {1, "Required Space : %s", 55}};
  for (const auto& l : lines) {
    CString text;
    text.Format(l.format, (LPCSTR)FormatByteSize(m_llAmounts[l.segment]));
    const CSize size = dc->GetTextExtent(text);
    if (sum != 0) {
      CPen pen(PS_SOLID, 1, RGB(128, 128, 128));
      CBrush brush(kTops[l.segment]);
      CPen* op = dc->SelectObject(&pen);
      CBrush* ob = dc->SelectObject(&brush);
      // The square is 5 pixels smaller than the text height: with a height of 14 it measures 9,
      // and the text starts at 25 + 9 + 10 = 44.
      dc->Rectangle(25, l.y, 25 + size.cy - 5, l.y + size.cy - 5);
      dc->SelectObject(ob);
      dc->SelectObject(op);
    }
    CRect box(25 + size.cy - 5 + 10, l.y - 3, 25 + size.cy - 5 + 10 + size.cx, l.y - 3 + size.cy);
    dc->DrawText(text, -1, &box, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
  }
  dc->SelectObject(oldFont);
  if (sum == 0) return;
  // The pie, around its centre.
  const int cx = w / 2, cy = h - h / 3;
  int angles[3];
  ComputePieAngles(m_llAmounts, angles);
  PIE_POINT starts[3], ends[3];
  ComputePieEdgePoints(angles, m_nRadiusX, m_nRadiusY, starts, ends);
  for (int i = 0; i < 3; ++i) {
    Segment& s = m_segments[i];
    s.angle = angles[i];
    s.start = starts[i];
    s.end = ends[i];
    // A segment that now starts on the back half has no rim part at all: an
    // earlier paint's rectangle would recolour the wrong segment.
    s.hasRim = ComputePieRimRect(starts[i], ends[i], angles[i], m_nRadiusX, m_nRadiusY, &s.rim);
    if (!s.hasRim) std::memset(&s.rim, 0, sizeof s.rim);
  }
  // From here on coordinates are relative to the pie's centre, with y growing downwards, until the
  // old origin is restored.
  const CPoint origin = dc->SetViewportOrg(cx, cy);
  DrawTop(dc);
  DrawRim(dc, w, h, cx, cy);
  dc->SetViewportOrg(origin);
}

void CPieCtrl::DrawTop(CDC* dc) {
  CPen pen(PS_SOLID, 1, RGB(0, 0, 0));
  CPen* op = dc->SelectObject(&pen);
  const int a = m_nRadiusX, b = m_nRadiusY;
  for (const Segment& s : m_segments) {
    // Pie draws a full ellipse when its two radial points coincide, which can happen for so narrow
    // a slice once the points are rounded to pixels.
    if (s.angle <= 2) continue;
    CBrush brush(s.top);
    CBrush* ob = dc->SelectObject(&brush);
    // GDI draws counter-clockwise by default, hence the end point is passed before the start
    // point.
    dc->Pie(-a, -b, a, b, s.end.x, s.end.y, s.start.x, s.start.y);
    dc->SelectObject(ob);
  }
  dc->SelectObject(op);
}

void CPieCtrl::DrawRim(CDC* dc, int w, int h, int cx, int cy) {
  const int a = m_nRadiusX, b = m_nRadiusY, rim = kPieRimHeight;
  CPen pen(PS_SOLID, 1, RGB(0, 0, 0));
  CPen* op = dc->SelectObject(&pen);
  // The top's ellipse moved down by the rim height; counter-clockwise from left to right gives its
  // lower, front half.
  dc->Arc(-a, -b + rim, a, b + rim, -a, rim, a, rim);
  dc->MoveTo(-a, 0);
  dc->LineTo(-a, rim);
  dc->MoveTo(a, 0);
  dc->LineTo(a, rim);
  // The band between the top's front edge and the rim's lower edge is made
  // white (the outline is left alone); a flood fill from inside it ran out
  // through the outline's gaps at some sizes.
  const COLORREF black = RGB(0, 0, 0);
  for (int y = 0; y <= b + rim; ++y)
    for (int x = -a; x <= a; ++x) {
      // Adding the centre turns the point back into client coordinates, so pixels outside the
      // bitmap are skipped.
      if (x + cx < 0 || x + cx >= w || y + cy < 0 || y + cy >= h) continue;
      const double u = double(x) / a;
      const double top = double(y) / b, low = double(y - rim) / b;
      // A point is outside the top ellipse when the sum exceeds 1. In the middle column, where u
      // is 0, the rows from b + 1 to b + rim - 1 turn white.
      const bool belowTop = u * u + top * top > 1.0;
      const bool aboveRim = y <= rim || u * u + low * low < 1.0;
      if (belowTop && aboveRim && dc->GetPixel(x, y) != black) dc->SetPixel(x, y, RGB(255, 255, 255));
    }
  for (const Segment& s : m_segments)
    if (s.end.y > 0) {
      dc->MoveTo(s.end.x, s.end.y);
      dc->LineTo(s.end.x, s.end.y + rim);
    }
  dc->SelectObject(op);
  for (const Segment& s : m_segments) {
    if (!s.hasRim) continue;
    for (int y = s.rim.top; y <= s.rim.bottom; ++y)
      for (int x = s.rim.left; x <= s.rim.right; ++x) {
        if (x + cx < 0 || x + cx >= w || y + cy < 0 || y + cy >= h) continue;
        // White marks the band prepared above, so this pass must come last. Black lines and the
        // coloured top faces inside the rectangle keep their colours.
        if (dc->GetPixel(x, y) == RGB(255, 255, 255)) dc->SetPixel(x, y, s.rimColour);
      }
  }
}
