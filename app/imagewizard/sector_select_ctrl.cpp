/*
 * Lets the user choose a range of sectors by dragging a band over a track or by typing and
 * stepping two numbers. The selector keeps the range both as sector numbers and as band pixels. A
 * drag moves the pixels, Notify tells the parent, and the page answers by calling GetRange, which
 * turns pixels back into sectors. Typed numbers go the other way through SetRange. The page's
 * m_bUpdating flag keeps texts it writes itself from being handled as typing.
 */
#include "app/imagewizard/sector_select_ctrl.h"

#include <algorithm>
#include <cmath>

#include "res/imagewizard_resource.h"

namespace {
const char kSectorSelectClass[] = "QRN_Sector_Select";
}

// Writes the value only on success; null, empty, signed, spaced or too large texts answer false
// and leave it alone.
bool ParseSectorText(LPCSTR text, uint64_t* value) {
  if (!text || !*text) return false;
  uint64_t v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(*p - '0');
    // Tests before multiplying, since unsigned overflow would wrap unnoticed. With v =
    // 1844674407370955161 a next digit of 5 gives exactly UINT64_MAX and passes, while 6 lowers
    // the limit to 1844674407370955160 and is refused.
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *value = v;
  return true;
}

CString SectorText(uint64_t value) {
  // The largest 64-bit number has 20 digits, so the digits and the terminator fit. They are
  // written from the end backwards.
  char buf[24];
  char* p = buf + sizeof buf;
  *--p = 0;
  // The body runs once even for zero, which gives "0" and not an empty text.
  do {
    *--p = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  return CString(p);
}

// ---- selector

BEGIN_MESSAGE_MAP(CSectorSelectCtrl, CWnd)
  ON_WM_PAINT()
  ON_WM_ERASEBKGND()
  ON_WM_MOUSEMOVE()
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONDBLCLK()
  ON_WM_LBUTTONUP()
  ON_WM_SIZE()
  ON_WM_SIZING()
END_MESSAGE_MAP()

CSectorSelectCtrl::CSectorSelectCtrl() { RegisterWindowClass(); }

BOOL CSectorSelectCtrl::RegisterWindowClass() {
  HINSTANCE hInst = AfxGetInstanceHandle();
  WNDCLASSA wc;
  if (::GetClassInfoA(hInst, kSectorSelectClass, &wc)) return TRUE;
  wc = WNDCLASSA();
  // Without CS_DBLCLKS the window would get no double-click messages.
  wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
  wc.lpfnWndProc = ::DefWindowProcA;
  wc.hInstance = hInst;
  wc.hIcon = ::LoadIcon(nullptr, IDI_APPLICATION);
  wc.hCursor = ::LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = nullptr;
  wc.lpszMenuName = nullptr;
  wc.lpszClassName = kSectorSelectClass;
  return AfxRegisterClass(&wc);
}

void CSectorSelectCtrl::CalcLayout() {
  CRect client;
  GetClientRect(&client);
  m_rcBar = client;
  m_rcBar.DeflateRect(0, 15);
  m_rcTrack = m_rcBar;
  // The 12 pixels on each side leave room for a handle 8 pixels wide when the band reaches the end
  // of the track.
  m_rcTrack.DeflateRect(12, 0);
  // The band is stretched over the whole track here, so a caller must place it again afterwards,
  // as SetTotal and SetRange do.
  m_rcBand = m_rcTrack;
  const int h = m_rcTrack.Height();
  m_rcLeftHandle = CRect(m_rcTrack.left - 8, m_rcTrack.top + h / 5, m_rcTrack.left, m_rcTrack.top + (4 * h) / 5);
  m_rcRightHandle = CRect(m_rcTrack.right, m_rcLeftHandle.top, m_rcTrack.right + 8, m_rcLeftHandle.bottom);
}

void CSectorSelectCtrl::CalcScale() {
  // A track of no width, or a device of one sector, has no scale.
  const int width = m_rcTrack.Width();
  m_dSectorsPerPixel = width > 0 ? static_cast<double>(m_u64MaxSector) / width : 0.0;
}

// Answers an offset from the track's left edge, not a client coordinate. With a last sector of
// 1000 on a 500 pixel track the scale is 2, so sector 101 gives pixel 50. SectorAt turns that
// pixel back into sector 100: a trip through pixels can lose the exact number.
int CSectorSelectCtrl::PixelOf(uint64_t sector) const {
  const int width = std::max(0, m_rcTrack.Width());
  if (m_dSectorsPerPixel <= 0) return m_u64MaxSector == 0 && sector == 0 ? width : 0;
  const double px = std::floor(static_cast<double>(sector) / m_dSectorsPerPixel);
  return static_cast<int>(std::min<double>(px, width));
}

// Takes a client coordinate. Both track ends are answered without the scale, so a band touching
// the right end means exactly the last sector, whatever the rounding.
uint64_t CSectorSelectCtrl::SectorAt(int x) const {
  if (x <= m_rcTrack.left || m_dSectorsPerPixel <= 0) return 0;
  if (x >= m_rcTrack.right) return m_u64MaxSector;
  const double s = std::floor((x - m_rcTrack.left) * m_dSectorsPerPixel);
  return std::min<uint64_t>(static_cast<uint64_t>(s), m_u64MaxSector);
}

void CSectorSelectCtrl::SetTotal(uint64_t sectors) {
  CalcLayout();
  m_u64MaxSector = sectors ? sectors - 1 : 0;
  m_u64First = 0;
  m_u64Last = m_u64MaxSector;
  CalcScale();
  m_rcBand.left = m_rcTrack.left + PixelOf(0);
  m_rcBand.right = m_rcTrack.left + PixelOf(m_u64MaxSector);
  // For a single sector PixelOf(0) answers the full width, which would put both band ends at the
  // right edge; the band covers the whole track instead.
  if (m_u64MaxSector == 0) m_rcBand = m_rcTrack;
  PlaceHandles();
  if (m_hWnd) Invalidate();
}

// A reversed range, or one past the last sector, is replaced by the whole device, and the parent
// is told so that its texts follow. A valid range is taken silently.
void CSectorSelectCtrl::SetRange(uint64_t first, uint64_t last) {
  if (first > last || first > m_u64MaxSector || last > m_u64MaxSector) {
    m_bReset = TRUE;
    first = 0;
    last = m_u64MaxSector;
  }
  m_u64First = first;
  m_u64Last = last;
  m_rcBand.top = m_rcTrack.top;
  m_rcBand.bottom = m_rcTrack.bottom;
  m_rcBand.left = m_rcTrack.left + PixelOf(first);
  m_rcBand.right = m_rcTrack.left + PixelOf(last);
  if (m_bReset) {
    m_bReset = FALSE;
    m_rcBand.left = m_rcTrack.left;
    m_rcBand.right = m_rcTrack.right;
    // The sector numbers and the band must be final before this call, because the parent may read
    // them back through GetRange while it runs.
    Notify();
  }
  PlaceHandles();
  if (m_hWnd) Invalidate();
}

// Reads the range from the band's pixels and stores it as the current one, so it changes state
// although it looks like a plain getter.
void CSectorSelectCtrl::GetRange(uint64_t* first, uint64_t* last) {
  const uint64_t f = SectorAt(m_rcBand.left);
  uint64_t l;
  if (m_nDragMode == 4) {
    // The band keeps its length in sectors, up to the device's last sector.
    const uint64_t length = m_u64Last - m_u64First;
    // Compares with the room left and not with f + length, which could wrap. With a last sector of
    // 1000, a length of 199 starting at 900 exceeds the room of 100, so the end becomes 1000.
    l = length > m_u64MaxSector - f ? m_u64MaxSector : f + length;
  } else {
    l = SectorAt(m_rcBand.right);
  }
  m_u64First = f;
  m_u64Last = l;
  *first = f;
  *last = l;
}

// The handles sit just outside the band's ends. Only their horizontal edges change here; the
// vertical ones come from CalcLayout.
void CSectorSelectCtrl::PlaceHandles() {
  m_rcLeftHandle.left = m_rcBand.left - 8;
  m_rcLeftHandle.right = m_rcBand.left;
  m_rcRightHandle.left = m_rcBand.right;
  m_rcRightHandle.right = m_rcBand.right + 8;
}

// Sent and not posted, so the parent has handled it before this returns. The parent recognises it
// by the WPARAM, as the header's own fields carry no identifier.
void CSectorSelectCtrl::Notify() {
  if (!m_hWnd) return;
  NMHDR nm = {};
  nm.hwndFrom = m_hWnd;
  nm.idFrom = 0;
  nm.code = 0;
  ::SendMessageA(::GetParent(m_hWnd), WM_NOTIFY, SECTOR_RANGE_NOTIFY_ID, reinterpret_cast<LPARAM>(&nm));
}

void CSectorSelectCtrl::OnSize(UINT nType, int cx, int cy) {
  CWnd::OnSize(nType, cx, cy);
  CalcLayout();
  CalcScale();
  // The band is laid out again from the stored sector numbers, not from its old pixels, so
  // resizing does not shift the range. Layout and scale must be renewed first.
  SetRange(m_u64First, m_u64Last);
}

void CSectorSelectCtrl::OnSizing(UINT fwSide, LPRECT pRect) {
  CWnd::OnSizing(fwSide, pRect);
  CalcLayout();
  CalcScale();
  SetRange(m_u64First, m_u64Last);
}

void CSectorSelectCtrl::OnMouseMove(UINT nFlags, CPoint point) {
  CRect inner = m_rcBand;
  inner.DeflateRect(1, 1);
  LPCSTR cursor = IDC_ARROW;
  if (inner.PtInRect(point))
    cursor = IDC_SIZEALL;
  else if (m_rcLeftHandle.PtInRect(point) || m_rcRightHandle.PtInRect(point))
    cursor = IDC_SIZEWE;
  ::SetCursor(::LoadCursor(nullptr, cursor));
  // Holding the capture is what marks a drag; the mode alone does not, because it keeps its value
  // after the button is released.
  if (::GetCapture() == m_hWnd) Drag(point.x, point.y);
  CWnd::OnMouseMove(nFlags, point);
}

void CSectorSelectCtrl::OnLButtonDown(UINT nFlags, CPoint point) {
  SetCapture();
  m_ptLast = point;
  // Mode 4 moves the whole band, 1 moves its left end, 2 its right end, and 0 moves nothing.
  if (m_rcBand.PtInRect(point))
    m_nDragMode = 4;
  else if (m_rcLeftHandle.PtInRect(point))
    m_nDragMode = 1;
  else if (m_rcRightHandle.PtInRect(point))
    m_nDragMode = 2;
  else
    m_nDragMode = 0;
  CWnd::OnLButtonDown(nFlags, point);
}

// Windows sends this in place of the second button-down message. Capture and starting point are
// set here too, so that the second press can drag, in the mode the first press chose.
void CSectorSelectCtrl::OnLButtonDblClk(UINT nFlags, CPoint point) {
  SetCapture();
  m_ptLast = point;
  CWnd::OnLButtonDblClk(nFlags, point);
}

void CSectorSelectCtrl::OnLButtonUp(UINT nFlags, CPoint point) {
  // The cursor clip holds for the whole screen, so it has to be lifted when the drag ends.
  if (::GetCapture() == m_hWnd) {
    ::ClipCursor(nullptr);
    ::ReleaseCapture();
  }
  CWnd::OnLButtonUp(nFlags, point);
}

void CSectorSelectCtrl::ClipTo(const CRect& client) {
  CRect screen = client;
  ClientToScreen(&screen);
  ::ClipCursor(&screen);
}

// Moves by the distance since the last point, which is renewed at the end of each call; the steps
// therefore add up to the whole drag.
void CSectorSelectCtrl::Drag(int x, int y) {
  const int dx = x - m_ptLast.x;
  bool moved = false;
  if (m_nDragMode == 4) {
    CRect inner = m_rcTrack;
    inner.DeflateRect(1, 1);
    ClipTo(inner);
    ::SetCursor(::LoadCursor(nullptr, IDC_SIZEALL));
    const int width = m_rcBand.Width();
    if (width <= m_rcTrack.Width()) {
      m_rcBand.OffsetRect(dx, 0);
      // At a track end the band stops but keeps its width. With a track from 12 to 512, a band of
      // 20 to 120 moved by -15 would be 5 to 105 and becomes 12 to 112.
      if (m_rcBand.left <= m_rcTrack.left) {
        m_rcBand.left = m_rcTrack.left;
        m_rcBand.right = m_rcBand.left + width;
      }
      if (m_rcBand.right >= m_rcTrack.right) {
        m_rcBand.right = m_rcTrack.right;
        m_rcBand.left = m_rcBand.right - width;
      }
      moved = true;
    }
  } else if (m_nDragMode == 1) {
    ClipTo(CRect(m_rcTrack.left - 8, m_rcLeftHandle.top, m_rcBand.right - 8, m_rcLeftHandle.bottom));
    // The left end stays between the track's start and the band's right end, so the band can
    // shrink to nothing but never turn over.
    m_rcBand.left = std::min<LONG>(std::max<LONG>(m_rcBand.left + dx, m_rcTrack.left), m_rcBand.right);
    moved = true;
  } else if (m_nDragMode == 2) {
    ClipTo(CRect(m_rcBand.left, m_rcRightHandle.top, m_rcTrack.right + 8, m_rcRightHandle.bottom));
    m_rcBand.right = std::max<LONG>(std::min<LONG>(m_rcBand.right + dx, m_rcTrack.right), m_rcBand.left);
    moved = true;
  }
  if (moved) {
    PlaceHandles();
    Invalidate();
  }
  Notify();
  m_ptLast = CPoint(x, y);
}

// Reports the background as done; OnPaint covers the whole client area, and erasing first would
// flicker.
BOOL CSectorSelectCtrl::OnEraseBkgnd(CDC*) { return TRUE; }

namespace {
// The lines run along r.right and r.bottom themselves, one pixel beyond what Fill covers for the
// same rectangle.
void Outline(HDC dc, const CRect& r) {
  ::MoveToEx(dc, r.left, r.top, nullptr);
  ::LineTo(dc, r.right, r.top);
  ::LineTo(dc, r.right, r.bottom);
  ::LineTo(dc, r.left, r.bottom);
  ::LineTo(dc, r.left, r.top);
}
void Fill(HDC dc, const CRect& r, COLORREF c) {
  HBRUSH b = ::CreateSolidBrush(c);
  ::FillRect(dc, &r, b);
  ::DeleteObject(b);
}
}  // namespace

void CSectorSelectCtrl::OnPaint() {
  PAINTSTRUCT ps;
  HDC screen = ::BeginPaint(m_hWnd, &ps);
  CRect client;
  GetClientRect(&client);
  // Everything is drawn into a bitmap in memory and copied to the screen in one step, so no
  // half-drawn state shows.
  HDC dc = ::CreateCompatibleDC(screen);
  HBITMAP bmp = ::CreateCompatibleBitmap(screen, std::max(1, client.Width()), std::max(1, client.Height()));
  HGDIOBJ oldBmp = ::SelectObject(dc, bmp);

  Fill(dc, client, m_crBackground);
  HBRUSH black = static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH));
  ::FrameRect(dc, &client, black);

  Outline(dc, m_rcTrack);
  CRect inner = m_rcTrack;
  inner.DeflateRect(1, 1);
  Fill(dc, inner, m_crTrack);

  for (int side = 0; side < 2; ++side) {
    const CRect& h = side == 0 ? m_rcLeftHandle : m_rcRightHandle;
    Fill(dc, h, m_crBackground);
    Outline(dc, h);
    const int m = h.top + h.Height() / 2;
    // Draws an arrow pointing away from the band: column i, counted from the outer edge, is 2i - 1
    // pixels high, from 1 at i = 1 to 13 at i = 7.
    for (int i = 0; i < 8; ++i) {
      const int x = side == 0 ? h.left + i : h.right - i;
      for (int j = 0; j < i; ++j) {
        ::SetPixel(dc, x, m - j, RGB(0, 0, 0));
        ::SetPixel(dc, x, m + j, RGB(0, 0, 0));
      }
    }
  }

  if (m_rcBand.Width() > 0) {
    CRect band = m_rcBand;
    // A band one pixel wide is not deflated, as its edges would cross.
    const bool wide = band.Width() > 1;
    if (wide) band.DeflateRect(1, 1);
    HPEN light = ::CreatePen(PS_SOLID, 1, ::GetSysColor(COLOR_BTNHIGHLIGHT));
    HPEN dark = ::CreatePen(PS_SOLID, 1, ::GetSysColor(COLOR_3DDKSHADOW));
    HGDIOBJ oldPen = ::SelectObject(dc, light);
    ::MoveToEx(dc, band.left, band.bottom, nullptr);
    ::LineTo(dc, band.left, band.top);
    ::LineTo(dc, band.right, band.top);
    ::SelectObject(dc, dark);
    ::LineTo(dc, band.right, band.bottom);
    ::LineTo(dc, band.left, band.bottom);
    ::SelectObject(dc, oldPen);
    ::DeleteObject(light);
    ::DeleteObject(dark);
    if (wide) band.DeflateRect(1, 1);
    Fill(dc, band, m_crBand);
  }

  ::BitBlt(screen, 0, 0, client.Width(), client.Height(), dc, 0, 0, SRCCOPY);
  ::SelectObject(dc, oldBmp);
  ::DeleteObject(bmp);
  ::DeleteDC(dc);
  ::EndPaint(m_hWnd, &ps);
}

// ---- region page

BEGIN_MESSAGE_MAP(CImageDiskSetRegionDlg, CInterfaceDialog)
  ON_EN_CHANGE(IDC_IMAGE_START, OnStartChanged)
  ON_EN_CHANGE(IDC_IMAGE_END, OnEndChanged)
  ON_NOTIFY(UDN_DELTAPOS, IDC_IMAGE_START_SPIN, OnStartSpin)
  ON_NOTIFY(UDN_DELTAPOS, IDC_IMAGE_END_SPIN, OnEndSpin)
END_MESSAGE_MAP()

CImageDiskSetRegionDlg::CImageDiskSetRegionDlg() : CInterfaceDialog(IDD_IMAGE_DISK_REGION) {}

BOOL CImageDiskSetRegionDlg::OnInitDialog() {
  CInterfaceDialog::OnInitDialog();
  m_selector.SubclassDlgItem(IDC_IMAGE_SELECTOR, this);
  m_startSpin.SubclassDlgItem(IDC_IMAGE_START_SPIN, this);
  m_endSpin.SubclassDlgItem(IDC_IMAGE_END_SPIN, this);
  m_selector.SetColours(RGB(127, 197, 234), RGB(202, 230, 247));
  // SetDeviceSize stores the sector count as the end; from here on the end is the last sector's
  // number, so 1000 sectors give 999.
  const uint64_t last = m_u64Size ? m_u64Size - 1 : 0;
  m_u64Start = 0;
  m_u64End = last;
  SetTexts(0, last);
  // The spins only report presses: the page steps the 64-bit texts itself.
  for (CSpinButtonCtrl* spin : {&m_startSpin, &m_endSpin}) {
    spin->SetBuddy(GetDlgItem(spin == &m_startSpin ? IDC_IMAGE_START : IDC_IMAGE_END));
    spin->SetRange32(0, 1000);
    // The middle of the range leaves the spin room in both directions; it is put back there after
    // each press.
    spin->SetPos(500);
  }
  m_selector.SetTotal(m_u64Size);
  return TRUE;
}

BOOL CImageDiskSetRegionDlg::PreTranslateMessage(MSG* pMsg) {
  if (TranslateWizardKeys(pMsg, true, true)) return TRUE;
  return CInterfaceDialog::PreTranslateMessage(pMsg);
}

CString CImageDiskSetRegionDlg::GetStartText() const {
  CString s;
  GetDlgItemText(IDC_IMAGE_START, s);
  return s;
}

CString CImageDiskSetRegionDlg::GetEndText() const {
  CString s;
  GetDlgItemText(IDC_IMAGE_END, s);
  return s;
}

// Setting an edit's text raises its change notice before SetDlgItemText returns, so the flag is up
// during the call. The earlier value is restored, not cleared, so that an outer guard survives.
// Equal text is left alone, which also keeps the caret in place.
void CImageDiskSetRegionDlg::SetText(int id, uint64_t value) {
  const CString text = SectorText(value);
  CString now;
  GetDlgItemText(id, now);
  if (now == text) return;
  const bool was = m_bUpdating;
  m_bUpdating = true;
  SetDlgItemText(id, text);
  m_bUpdating = was;
}

void CImageDiskSetRegionDlg::SetTexts(uint64_t start, uint64_t end) {
  SetText(IDC_IMAGE_START, start);
  SetText(IDC_IMAGE_END, end);
}

// Empty, non-numeric and overflowing texts all give the fallback value.
uint64_t CImageDiskSetRegionDlg::TextValue(int id, uint64_t otherwise) const {
  CString s;
  GetDlgItemText(id, s);
  uint64_t v;
  return ParseSectorText(s, &v) ? v : otherwise;
}

BOOL CImageDiskSetRegionDlg::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  if (wParam == SECTOR_RANGE_NOTIFY_ID) {
    m_selector.GetRange(&m_u64Start, &m_u64End);
    SetTexts(m_u64Start, m_u64End);
  }
  return CInterfaceDialog::OnNotify(wParam, lParam, pResult);
}

// A start beyond the end falls back to 0: after a start of 8 and an end of 50, typing 80 leaves 0
// to 50. If the end is no number, SetRange refuses it and notifies, and OnNotify writes the whole
// device into both texts before the end is read again below.
void CImageDiskSetRegionDlg::OnStartChanged() {
  if (m_bUpdating) return;
  uint64_t s = TextValue(IDC_IMAGE_START, 0);
  // An end that is no number stands for no valid end: the selector resets.
  const uint64_t e = TextValue(IDC_IMAGE_END, UINT64_MAX);
  if (e < s || e == UINT64_MAX) {
    m_selector.SetRange(m_u64Start, e);
    s = 0;
  }
  SetText(IDC_IMAGE_START, s);
  m_selector.SetRange(s, TextValue(IDC_IMAGE_END, UINT64_MAX));
  m_u64Start = s;
}

// An end below the start moves the start to 0, so with a start of 100 an end of 50 gives 0 to 50.
void CImageDiskSetRegionDlg::OnEndChanged() {
  if (m_bUpdating) return;
  const uint64_t e = TextValue(IDC_IMAGE_END, 0);
  const uint64_t s = TextValue(IDC_IMAGE_START, 0);
  if (e < s) {
    SetText(IDC_IMAGE_START, 0);
    m_u64Start = 0;
    m_selector.SetRange(0, e);
  }
  // Rewrites the text in plain form: "007" becomes "7" and an empty text becomes "0".
  SetText(IDC_IMAGE_END, e);
  if (m_u64Start <= e) {
    m_selector.SetRange(m_u64Start, e);
    // An end past the device was replaced by the whole device (and the texts with it).
    if (m_u64Size && e <= m_u64Size - 1) m_u64End = e;
  }
}

// Stays within 0 and the last sector without wrapping. A typed number beyond the device is pulled
// back by either direction: with a last sector of 999, a text of 1500 becomes 999.
void CImageDiskSetRegionDlg::Spin(int editId, int delta) {
  const uint64_t last = m_u64Size ? m_u64Size - 1 : 0;
  uint64_t v = TextValue(editId, 0);
  if (delta > 0)
    v = v >= last ? last : v + 1;
  else if (delta < 0)
    v = v == 0 ? 0 : std::min(v - 1, last);
  // Not guarded: the edit's change handler brings the selector along.
  SetDlgItemText(editId, SectorText(v));
}

void CImageDiskSetRegionDlg::OnStartSpin(NMHDR* pNMHDR, LRESULT* pResult) {
  Spin(IDC_IMAGE_START, reinterpret_cast<NMUPDOWN*>(pNMHDR)->iDelta);
  m_startSpin.SetPos(500);
  *pResult = 1;  // the page has changed the text
}

void CImageDiskSetRegionDlg::OnEndSpin(NMHDR* pNMHDR, LRESULT* pResult) {
  Spin(IDC_IMAGE_END, reinterpret_cast<NMUPDOWN*>(pNMHDR)->iDelta);
  m_endSpin.SetPos(500);
  *pResult = 1;
}
