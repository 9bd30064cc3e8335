/*
 * Reads the size a picture declares, decodes it with GDI+ into a private bitmap and paints it in a
 * window that scrolls or scales it. LoadImage screens the header, has the copy made, then sets the
 * picture rectangle and scroll ranges; the window must exist by then, since the copy needs its
 * device context. Scroll messages run through the base class, which works out a position and
 * passes it to two virtual calls that store an offset and repaint. Draw asks GetDrawRects to turn
 * offsets, fit mode and client size into rectangles, and shows a warning text when there is no
 * picture.
 */
#include "uicontrol/fileselectcontrol/image_window.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/name_text.h"

namespace {

const UINT kWarningStringId = 181;
const char kWarningFallback[] = "Warning! This picture format is not supported.";

uint32_t Be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

}  // namespace

// Tells the format by the first bytes, not by the file name. Each branch checks got first, so a
// short file never has header bytes used that were not read. The outputs are written only when the
// result is true.
bool ReadPictureHeaderSize(const char* path, uint64_t* width, uint64_t* height) {
  FILE* f = OpenFileByName(path, "rb");
  if (!f) return false;
  uint8_t h[32] = {};
  const size_t got = std::fread(h, 1, sizeof h, f);
  bool known = false;
  if (got >= 24 && std::memcmp(h, "\x89PNG\r\n\x1a\n", 8) == 0 && std::memcmp(h + 12, "IHDR", 4) == 0) {
    *width = Be32(h + 16);
    *height = Be32(h + 20);
    known = true;
  } else if (got >= 10 && (std::memcmp(h, "GIF87a", 6) == 0 || std::memcmp(h, "GIF89a", 6) == 0)) {
    *width = Le16(h + 6);
    *height = Le16(h + 8);
    known = true;
  } else if (got >= 26 && h[0] == 'B' && h[1] == 'M') {
    // The length of the info header tells two layouts apart: from 40 bytes on the sides are signed
    // 32-bit values, at 12 they are unsigned 16-bit ones. A negative height marks a top-down
    // bitmap, so the sign is dropped; widening to 64 bits before negating lets -2147483648 become
    // 2147483648 without overflow.
    const uint32_t header = Le32(h + 14);
    if (header >= 40) {
      const int32_t w = static_cast<int32_t>(Le32(h + 18));
      const int32_t hh = static_cast<int32_t>(Le32(h + 22));
      *width = static_cast<uint64_t>(w < 0 ? -static_cast<int64_t>(w) : w);
      *height = static_cast<uint64_t>(hh < 0 ? -static_cast<int64_t>(hh) : hh);
      known = true;
    } else if (header == 12) {
      *width = Le16(h + 18);
      *height = Le16(h + 20);
      known = true;
    }
  } else if (got >= 4 && h[0] == 0xFF && h[1] == 0xD8) {
    // Segments up to the first frame header; each length is checked as read.
    if (std::fseek(f, 2, SEEK_SET) == 0) {
      // The cap bounds the work on a damaged file; fill bytes and markers without a length use up
      // a pass too.
      for (int segments = 0; segments < 4096; ++segments) {
        uint8_t m[2];
        if (std::fread(m, 1, 2, f) != 2 || m[0] != 0xFF) break;
        // The second 0xFF may itself begin the marker, so one byte is given back: for FF FF C0 the
        // next pass reads FF C0.
        if (m[1] == 0xFF) {  // fill byte
          std::fseek(f, -1, SEEK_CUR);
          continue;
        }
        // These markers stand alone. Reading a length after one would swallow the start of the
        // next marker.
        if (m[1] == 0xD8 || (m[1] >= 0xD0 && m[1] <= 0xD7) || m[1] == 0x01) continue;
        // At the end of the image, or at the start of compressed scan data, there are no more
        // segments to walk, and the size stays unknown.
        if (m[1] == 0xD9 || m[1] == 0xDA) break;
        uint8_t len[2];
        if (std::fread(len, 1, 2, f) != 2) break;
        // The length counts its own two bytes, hence the minimum of 2 here, the n - 2 skipped
        // below, and the 7 a frame needs: 2 for the length, 1 for the precision, 2 for the height
        // and 2 for the width.
        const uint16_t n = Be16(len);
        if (n < 2) break;
        // C4, C8 and CC lie within the range of the frame markers but do not start a frame, so
        // their contents must not be taken for a size.
        const bool frame = m[1] >= 0xC0 && m[1] <= 0xCF && m[1] != 0xC4 && m[1] != 0xC8 && m[1] != 0xCC;
        if (frame) {
          uint8_t sof[5];
          if (n < 7 || std::fread(sof, 1, 5, f) != 5) break;
          *height = Be16(sof + 1);
          *width = Be16(sof + 3);
          known = true;
          break;
        }
        if (std::fseek(f, n - 2, SEEK_CUR) != 0) break;
      }
    }
  }
  std::fclose(f);
  return known;
}

// ---- CScrollWnd ----

BEGIN_MESSAGE_MAP(CScrollWnd, CWnd)
  ON_WM_HSCROLL()
  ON_WM_VSCROLL()
  ON_WM_MOUSEWHEEL()
  ON_WM_SIZE()
  ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

CScrollWnd::CScrollWnd()
    : m_rcClient(), m_pParent(nullptr), m_nContentWidth(-1), m_nContentHeight(-1), m_nHorzPage(10), m_nVertPage(10) {}

CScrollWnd::~CScrollWnd() {
  if (GetSafeHwnd()) DestroyWindow();
}

BOOL CScrollWnd::CreateScrollWnd(const RECT& rect, CWnd* pParent) {
  m_pParent = pParent;
  BOOL ok = CreateEx(0, AfxRegisterWndClass(CS_DBLCLKS, ::LoadCursor(nullptr, IDC_ARROW)), "", 0x50300000,
                     rect, pParent, 0);
  UpdateScrollBars();
  return ok;
}

// Compares the content with m_rcClient, which must be current. Content 500 wide in a client of 800
// hides the horizontal bar, content 1000 wide shows it. A content size of -1 hides the bar at any
// client size, while 0 shows it.
void CScrollWnd::UpdateScrollBars() {
  if (!GetSafeHwnd()) return;
  const int cw = m_rcClient.right - m_rcClient.left;
  const int ch = m_rcClient.bottom - m_rcClient.top;
  ::ShowScrollBar(m_hWnd, SB_HORZ, !(m_nContentWidth != 0 && m_nContentWidth < cw));
  ::ShowScrollBar(m_hWnd, SB_VERT, !(m_nContentHeight != 0 && m_nContentHeight < ch));
}

// Only computes, leaving the bar alone. With a range of 0 to 1000 and a page of 300, a page up
// from 100 gives 0 and a page down from 800 gives 1000. Codes without a case, such as
// SB_ENDSCROLL, keep the position.
int ScrolledPosition(UINT code, const SCROLLINFO& si, int page, int trackPos) {
  int pos = si.nPos;
  switch (code) {
    case SB_LINEUP:
      if (pos > si.nMin) --pos;
      break;
    case SB_LINEDOWN:
      if (pos < si.nMax) ++pos;
      break;
    case SB_PAGEUP:
      pos = pos - page < si.nMin ? si.nMin : pos - page;
      break;
    case SB_PAGEDOWN:
      pos = pos + page > si.nMax ? si.nMax : pos + page;
      break;
    case SB_THUMBTRACK:
      pos = trackPos < si.nMin ? si.nMin : trackPos > si.nMax ? si.nMax : trackPos;
      break;
    case SB_TOP:
      pos = si.nMin;
      break;
    case SB_BOTTOM:
      pos = si.nMax;
      break;
    default:
      break;
  }
  return pos;
}

// Serves both bars. The bar holds a position only up to nMax - nPage + 1, so with a maximum of
// 1000 and a page of 300 a request for 1000 is kept as 701. Passing on the value read back keeps
// the drawn offset and the thumb in step.
void CScrollWnd::Scroll(int bar, UINT code) {
  SCROLLINFO si = {sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
  ::GetScrollInfo(m_hWnd, bar, &si);
  const int page = bar == SB_HORZ ? m_nHorzPage : m_nVertPage;
  int pos = ScrolledPosition(code, si, page, si.nTrackPos);  // 32 bits, unlike the message's position
  ::SetScrollPos(m_hWnd, bar, pos, TRUE);
  pos = ::GetScrollPos(m_hWnd, bar);  // as the bar keeps it, within its page
  if (bar == SB_HORZ)
    OnHorzPosChanged(pos);
  else
    OnVertPosChanged(pos);
}

void CScrollWnd::OnHScroll(UINT nSBCode, UINT, CScrollBar*) {
  Scroll(SB_HORZ, nSBCode);
  Default();
}

void CScrollWnd::OnVScroll(UINT nSBCode, UINT, CScrollBar*) {
  Scroll(SB_VERT, nSBCode);
  Default();
}

// Moves one pixel per unit of zDelta, so a standard notch of 120 scrolls 120 pixels, up when
// positive. The last limit stops at a full page: with a maximum of 1000, a page of 300 and
// position 650, a notch down asks for 770 and gets 700. Content no taller than the page does not
// move.
BOOL CScrollWnd::OnMouseWheel(UINT, short zDelta, CPoint) {
  SCROLLINFO si = {sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
  ::GetScrollInfo(m_hWnd, SB_VERT, &si);
  if (m_nVertPage < si.nMax) {
    int pos = si.nPos - zDelta;
    if (pos < si.nMin) pos = si.nMin;
    if (pos > si.nMax) pos = si.nMax;
    if (pos > si.nMax - m_nVertPage) pos = si.nMax - m_nVertPage;
    ::SetScrollPos(m_hWnd, SB_VERT, pos, TRUE);
    OnVertPosChanged(::GetScrollPos(m_hWnd, SB_VERT));
  }
  return static_cast<BOOL>(Default());
}

void CScrollWnd::OnSize(UINT nType, int cx, int cy) {
  CWnd::OnSize(nType, cx, cy);
  // Refreshed before UpdateScrollBars, which decides from this rectangle.
  GetClientRect(&m_rcClient);
  UpdateScrollBars();
}

BOOL CScrollWnd::OnEraseBkgnd(CDC*) { return FALSE; }

// ---- CImageWindow ----

BEGIN_MESSAGE_MAP(CImageWindow, CScrollWnd)
  ON_WM_PAINT()
  ON_WM_SIZE()
  ON_WM_SHOWWINDOW()
  ON_WM_MOUSEWHEEL()
  ON_MESSAGE(WM_PRINTCLIENT, OnPrintClient)
END_MESSAGE_MAP()

CImageWindow::CImageWindow() : m_bBestFit(1), m_pImage(nullptr), m_rcImage(), m_nHorzOffset(0), m_nVertOffset(0) {
  if (!m_strWarning.LoadString(kWarningStringId)) m_strWarning = kWarningFallback;
}

// The picture goes first, so HasImage is false for messages sent while the window is destroyed.
// Destroying it here, not in the base destructor, lets those messages still reach this class.
CImageWindow::~CImageWindow() {
  FreeImage();
  if (GetSafeHwnd()) DestroyWindow();
}

void CImageWindow::FreeImage() {
  delete m_pImage;
  m_pImage = nullptr;
}

// Returns a bitmap the caller owns, or null on failure. GDI+ keeps the file open for as long as
// the source bitmap lives, so the pixels are copied and the source deleted.
Gdiplus::Bitmap* CImageWindow::LoadToMemoryBitmap(const wchar_t* path, CDC* pDC) {
  if (!pDC || !pDC->GetSafeHdc()) return nullptr;
  Gdiplus::Bitmap* source = Gdiplus::Bitmap::FromFile(path);
  if (!source) return nullptr;
  const UINT w = source->GetLastStatus() == Gdiplus::Ok ? source->GetWidth() : 0;
  const UINT h = source->GetLastStatus() == Gdiplus::Ok ? source->GetHeight() : 0;
  // Checked again on the decoder's own figures, since LoadImage lets through files whose header it
  // does not know. The limit is inclusive: 8192 x 8192 is exactly kMaxPreviewPixels and passes.
  // The product is taken in 64 bits so that it cannot wrap.
  if (w == 0 || h == 0 || static_cast<uint64_t>(w) * h > kMaxPreviewPixels) {
    delete source;
    return nullptr;
  }
  Gdiplus::Rect all(0, 0, static_cast<INT>(w), static_cast<INT>(h));
  Gdiplus::BitmapData in = {};
  // Asking for 32-bit ARGB makes GDI+ convert whatever format the file has. The copy is locked in
  // the same format, so a row is w * 4 bytes on both sides.
  if (source->LockBits(&all, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &in) != Gdiplus::Ok) {
    delete source;
    return nullptr;
  }
  Gdiplus::Bitmap* copy = nullptr;
  {
    Gdiplus::Graphics g(pDC->GetSafeHdc());
    copy = new Gdiplus::Bitmap(static_cast<INT>(w), static_cast<INT>(h), &g);
  }
  Gdiplus::BitmapData out = {};
  if (copy->GetLastStatus() != Gdiplus::Ok ||
      copy->LockBits(&all, Gdiplus::ImageLockModeWrite, PixelFormat32bppARGB, &out) != Gdiplus::Ok) {
    source->UnlockBits(&in);
    delete source;
    delete copy;
    return nullptr;
  }
  // Row by row: each bitmap has its own stride (and may run bottom-up).
  const size_t rowBytes = static_cast<size_t>(w) * 4;
  for (UINT y = 0; y < h; ++y) {
    // Stride is signed and is negative for a bottom-up bitmap, so y is made signed before
    // multiplying; an unsigned product would wrap instead of stepping backwards.
    const uint8_t* from = static_cast<const uint8_t*>(in.Scan0) + static_cast<ptrdiff_t>(y) * in.Stride;
    uint8_t* to = static_cast<uint8_t*>(out.Scan0) + static_cast<ptrdiff_t>(y) * out.Stride;
    std::memcpy(to, from, rowBytes);
  }
  copy->UnlockBits(&out);
  source->UnlockBits(&in);
  delete source;  // releases the file
  return copy;
}

// The old picture and its rectangle are dropped before anything can fail, so each early return
// leaves HasImage false and Draw shows the warning.
void CImageWindow::LoadImage(LPCSTR path) {
  FreeImage();
  ::SetRectEmpty(&m_rcImage);
  if (!path) return;
  // A picture that declares more pixels than a preview holds is never decoded.
  uint64_t dw = 0, dh = 0;
  // Neither side exceeds 32 bits, so the 64-bit product cannot overflow. An unrecognised header is
  // no reason to stop: the file goes on to GDI+.
  if (ReadPictureHeaderSize(path, &dw, &dh) && (dw == 0 || dh == 0 || dw * dh > kMaxPreviewPixels)) return;
  const WideText wide = WidePath(NameOfAnsiPath(path).c_str());  // the temporary folder may be named in any script
  if (wide.empty()) return;
  if (!GetSafeHwnd()) return;  // no device context to make the copy for
  {
    CClientDC dc(this);
    m_pImage = LoadToMemoryBitmap(wide.c_str(), &dc);
  }
  if (!m_pImage) return;
  const int w = static_cast<int>(m_pImage->GetWidth());
  const int h = static_cast<int>(m_pImage->GetHeight());
  if (w == 0 || h == 0) {
    FreeImage();
    return;
  }
  ::SetRect(&m_rcImage, 0, 0, w, h);
  m_nContentWidth = w;
  m_nContentHeight = h;
  if (!GetSafeHwnd()) return;
  CRect rc;
  GetClientRect(&rc);
  SCROLLINFO si = {sizeof si, SIF_RANGE | SIF_PAGE | SIF_DISABLENOSCROLL, 0, 0, 0, 0, 0};
  si.nMin = 0;
  si.nMax = w;
  si.nPage = static_cast<UINT>(rc.Width());
  ::SetScrollInfo(m_hWnd, SB_HORZ, &si, TRUE);
  si.nMax = h;
  si.nPage = static_cast<UINT>(rc.Height());
  ::SetScrollInfo(m_hWnd, SB_VERT, &si, TRUE);
  m_nHorzPage = rc.Width();
  m_nVertPage = rc.Height();
}

// Fitting needs no bars. At actual size each bar follows its own side: a picture of 1000 x 500 in
// a client of 800 x 600 gets the horizontal bar only. Without a picture the bars are left as they
// are.
void CImageWindow::SetFitMode(int bestFit) {
  m_bBestFit = bestFit;
  if (!GetSafeHwnd()) return;
  if (bestFit) {
    ::ShowScrollBar(m_hWnd, SB_BOTH, FALSE);
  } else if (HasImage()) {
    CRect rc;
    GetClientRect(&rc);
    const int pw = m_rcImage.right, ph = m_rcImage.bottom;
    if (rc.Height() >= ph || rc.Width() >= pw) {
      ::ShowScrollBar(m_hWnd, SB_VERT, rc.Height() < ph);
      ::ShowScrollBar(m_hWnd, SB_HORZ, rc.Width() < pw);
    } else {
      ::ShowScrollBar(m_hWnd, SB_BOTH, TRUE);
    }
  }
  Invalidate(TRUE);
}

void CImageWindow::OnVertPosChanged(int pos) {
  m_nVertOffset = pos;
  Invalidate(TRUE);
}

void CImageWindow::OnHorzPosChanged(int pos) {
  m_nHorzOffset = pos;
  Invalidate(TRUE);
}

// Runs ahead of the message map, so the base class's OnEraseBkgnd, which returns FALSE, is not
// reached for this window.
BOOL CImageWindow::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  if (message == WM_ERASEBKGND) {
    // Painting covers the whole client: nothing to erase, no flicker.
    if (pResult) *pResult = 1;
    return TRUE;
  }
  return CScrollWnd::OnWndMsg(message, wParam, lParam, pResult);
}

void CImageWindow::OnSize(UINT nType, int cx, int cy) {
  if (HasImage()) {
    const int pw = m_rcImage.right, ph = m_rcImage.bottom;
    m_nContentWidth = pw;
    m_nContentHeight = ph;
    SCROLLINFO si = {sizeof si, SIF_RANGE | SIF_PAGE, 0, 0, 0, 0, 0};
    si.nMax = ph;
    si.nPage = static_cast<UINT>(cy > 0 ? cy : 0);
    ::SetScrollInfo(m_hWnd, SB_VERT, &si, TRUE);
    si.nMax = pw;
    si.nPage = static_cast<UINT>(cx > 0 ? cx : 0);
    ::SetScrollInfo(m_hWnd, SB_HORZ, &si, TRUE);
    m_nHorzPage = cx;
    m_nVertPage = cy;
    int hpos = ::GetScrollPos(m_hWnd, SB_HORZ);
    // Growing the window must not leave a gap past the picture's edge: at offset 600 in a picture
    // 1000 wide, a client of 500 pulls the offset back to 500. A client wider than the picture
    // gives a negative value, which becomes 0.
    if (hpos > 0 && pw < cx + hpos) hpos = pw - cx;
    if (hpos < 0) hpos = 0;
    ::SetScrollPos(m_hWnd, SB_HORZ, hpos, TRUE);
    m_nHorzOffset = hpos;
    int vpos = ::GetScrollPos(m_hWnd, SB_VERT);
    if (vpos > 0 && ph < cy + vpos) vpos = ph - cy;
    if (vpos < 0) vpos = 0;
    ::SetScrollPos(m_hWnd, SB_VERT, vpos, TRUE);
    m_nVertOffset = vpos;
  }
  // Has to precede the base call, whose UpdateScrollBars then hides both bars because of the -1.
  if (m_bBestFit) m_nContentWidth = m_nContentHeight = -1;
  CScrollWnd::OnSize(nType, cx, cy);
}

void CImageWindow::OnShowWindow(BOOL bShow, UINT nStatus) { CWnd::OnShowWindow(bShow, nStatus); }

BOOL CImageWindow::OnMouseWheel(UINT nFlags, short zDelta, CPoint pt) {
  return CScrollWnd::OnMouseWheel(nFlags, zDelta, pt);
}

// A picture that fits the client is never enlarged, even in fit mode: it is centred at actual
// size, so 600 pixels in a client of 800 start at x = 100. A larger one at actual size is cut to
// the part that begins at the offsets.
BOOL CImageWindow::GetDrawRects(int cw, int ch, RECT* dest, RECT* source) const {
  if (!HasImage() || cw <= 0 || ch <= 0) return FALSE;
  const int pw = m_rcImage.right, ph = m_rcImage.bottom;
  if (!m_bBestFit || (pw <= cw && ph <= ch)) {
    const int hoff = m_nHorzOffset < 0 ? 0 : (m_nHorzOffset > pw ? pw : m_nHorzOffset);
    const int voff = m_nVertOffset < 0 ? 0 : (m_nVertOffset > ph ? ph : m_nVertOffset);
    const int w = pw - hoff < cw ? pw - hoff : cw;
    const int h = ph - voff < ch ? ph - voff : ch;
    if (w <= 0 || h <= 0) return FALSE;
    const int x = w < cw ? (cw - w) >> 1 : 0;
    const int y = h < ch ? (ch - h) >> 1 : 0;
    ::SetRect(dest, x, y, x + w, y + h);
    ::SetRect(source, hoff, voff, hoff + w, voff + h);
    return TRUE;
  }
  // The side with the larger ratio fills the client and the other follows it. A 1000 x 500 picture
  // in a 500 x 500 client has rx = 2 and ry = 1, so c = 250 and the picture is drawn at (1, 126),
  // 498 x 248. The pixel left free on each side keeps it clear of the frame Draw adds.
  const double rx = static_cast<double>(pw) / cw;
  const double ry = static_cast<double>(ph) / ch;
  int x, y, w, h;
  if (ry < rx) {
    const int c = static_cast<int>(ry * ch / rx);
    x = 1;
    y = ((ch - c) >> 1) + 1;
    w = cw - 2;
    h = c - 2;
  } else {
    const int c = static_cast<int>(rx * cw / ry);
    x = ((cw - c) >> 1) + 1;
    y = 1;
    w = c - 2;
    h = ch - 2;
  }
  // A thin picture or a tiny client still gets a pixel each way.
  if (w < 1) w = 1;
  if (h < 1) h = 1;
  ::SetRect(dest, x, y, x + w, y + h);
  ::SetRect(source, 0, 0, pw, ph);
  return TRUE;
}

// Shared by OnPaint and OnPrintClient, so it works on whatever context it is given and puts the
// font and background mode back.
void CImageWindow::Draw(HDC dc) {
  if (!GetSafeHwnd() || !dc) return;
  CRect rc;
  GetClientRect(&rc);
  const int cw = rc.Width(), ch = rc.Height();
  if (cw <= 0 || ch <= 0) return;
  if (!HasImage()) {
    {
      // The inner block ends the GDI+ object before plain GDI calls use the same context.
      Gdiplus::Graphics g(dc);
      g.Clear(Gdiplus::Color(255, 255, 255, 255));
    }
    const int mode = ::SetBkMode(dc, TRANSPARENT);
    HGDIOBJ oldFont = ::SelectObject(dc, ::GetStockObject(DEFAULT_GUI_FONT));
    RECT text = rc;
    ::DrawTextA(dc, m_strWarning, -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    ::SelectObject(dc, oldFont);
    ::SetBkMode(dc, mode);
  } else {
    Gdiplus::Graphics window(dc);
    // Background and picture are put together off screen and copied in one step; as erasing is
    // suppressed, no half-drawn state shows.
    Gdiplus::Bitmap off(cw, ch, &window);
    {
      Gdiplus::Graphics g(&off);
      g.Clear(Gdiplus::Color(255, 255, 255, 255));
      RECT d, s;
      if (GetDrawRects(cw, ch, &d, &s)) {
        Gdiplus::Rect to(d.left, d.top, d.right - d.left, d.bottom - d.top);
        g.DrawImage(m_pImage, to, s.left, s.top, s.right - s.left, s.bottom - s.top, Gdiplus::UnitPixel);
      }
    }
    window.DrawImage(&off, 0, 0, cw, ch);
  }
  CDC* cdc = CDC::FromHandle(dc);
  // Drawn last, since the copy above covers the whole client.
  cdc->Draw3dRect(&rc, RGB(128, 128, 128), RGB(128, 128, 128));
}

void CImageWindow::OnPaint() {
  CPaintDC dc(this);
  Draw(dc.GetSafeHdc());
}

LRESULT CImageWindow::OnPrintClient(WPARAM wParam, LPARAM) {
  Draw(reinterpret_cast<HDC>(wParam));
  return 0;
}
