// GDI object and device-context wrappers.
#include "afximpl.h"

// Wraps Windows drawing objects, device contexts and menus in C++ objects tied to their handles.
// Attach records a handle in a permanent map of the calling thread and Detach takes it out;
// FromHandle looks there first, then in a temporary map, and makes a new temporary wrapper when
// neither knows the handle. Deletion goes through Detach, so the permanent map drops a handle
// before Windows can reuse its value. Paint, client and window contexts attach in the constructor
// and detach in the destructor, because their handles are given back rather than deleted.
IMPLEMENT_DYNCREATE(CGdiObject, CObject)
IMPLEMENT_DYNAMIC(CPen, CGdiObject)
IMPLEMENT_DYNAMIC(CBrush, CGdiObject)
IMPLEMENT_DYNAMIC(CFont, CGdiObject)
IMPLEMENT_DYNAMIC(CBitmap, CGdiObject)
IMPLEMENT_DYNAMIC(CRgn, CGdiObject)
IMPLEMENT_DYNAMIC(CPalette, CGdiObject)
IMPLEMENT_DYNCREATE(CDC, CObject)
IMPLEMENT_DYNAMIC(CPaintDC, CDC)
IMPLEMENT_DYNAMIC(CClientDC, CDC)
IMPLEMENT_DYNAMIC(CWindowDC, CDC)

CGdiObject::~CGdiObject() { DeleteObject(); }

HGDIOBJ CGdiObject::GetSafeHandle() const {
  const CGdiObject* self = this;
  return self == nullptr ? nullptr : m_hObject;
}

// The permanent map is searched first so that an object the program attached comes back as itself.
// The casts are unchecked, so T has to match the wrapper stored for the handle. A new wrapper
// stays in the temporary map, so callers must not delete it.
template <class T>
T* CGdiObject::FromHandleAs(HGDIOBJ h) {
  if (!h) return nullptr;
  AFX_THREAD_STATE* s = AfxGetThreadState();
  auto it = s->gdiPerm.find(h);
  if (it != s->gdiPerm.end()) return static_cast<T*>(it->second);
  auto jt = s->gdiTemp.find(h);
  if (jt != s->gdiTemp.end()) return static_cast<T*>(jt->second);
  T* p = new T;
  p->m_hObject = h;
  s->gdiTemp[h] = p;
  return p;
}

CGdiObject* CGdiObject::FromHandle(HGDIOBJ h) { return FromHandleAs<CGdiObject>(h); }
CPen* CPen::FromHandle(HPEN h) { return FromHandleAs<CPen>(h); }
CBrush* CBrush::FromHandle(HBRUSH h) { return FromHandleAs<CBrush>(h); }
CFont* CFont::FromHandle(HFONT h) { return FromHandleAs<CFont>(h); }
CBitmap* CBitmap::FromHandle(HBITMAP h) { return FromHandleAs<CBitmap>(h); }
CRgn* CRgn::FromHandle(HRGN h) { return FromHandleAs<CRgn>(h); }

BOOL CGdiObject::Attach(HGDIOBJ hObject) {
  // Null is refused before the old object is touched, so a failed creation call can pass its
  // result straight in and nothing is lost. A valid handle replaces the old object, whereas CDC
  // and CMenu refuse a second Attach.
  if (hObject == nullptr) return FALSE;
  if (m_hObject) DeleteObject();
  m_hObject = hObject;
  AfxGetThreadState()->gdiPerm[hObject] = this;
  return TRUE;
}

HGDIOBJ CGdiObject::Detach() {
  HGDIOBJ h = m_hObject;
  if (h) {
    AFX_THREAD_STATE* s = AfxGetThreadState();
    auto it = s->gdiPerm.find(h);
    // Only an entry pointing to this wrapper is removed; a temporary wrapper must not evict the
    // permanent one for the same handle.
    if (it != s->gdiPerm.end() && it->second == this) s->gdiPerm.erase(it);
  }
  m_hObject = nullptr;
  return h;
}

BOOL CGdiObject::DeleteObject() {
  if (m_hObject == nullptr) return FALSE;
  return ::DeleteObject(Detach());
}

BOOL CBrush::CreatePatternBrush(CBitmap* pBitmap) { return Attach(::CreatePatternBrush((HBITMAP)pBitmap->GetSafeHandle())); }

BOOL CFont::CreatePointFont(int nPointSize, LPCSTR lpszFaceName, CDC* pDC) {
  LOGFONTA lf = {};
  lf.lfCharSet = DEFAULT_CHARSET;
  // Holds tenths of a point for now, 120 for 12 points; CreatePointFontIndirect converts it.
  lf.lfHeight = nPointSize;
  lstrcpynA(lf.lfFaceName, lpszFaceName ? lpszFaceName : "", LF_FACESIZE);
  return CreatePointFontIndirect(&lf, pDC);
}

BOOL CFont::CreatePointFontIndirect(const LOGFONTA* lpLogFont, CDC* pDC) {
  HDC hDC = pDC ? (pDC->m_hAttribDC ? pDC->m_hAttribDC : pDC->m_hDC) : ::GetDC(nullptr);
  LOGFONTA lf = *lpLogFont;
  // Tenths of a point to logical units of the DC.
  POINT pt;
  // 720 is 72 points to the inch times ten. At 96 dots per inch, 120 tenths give 96 * 120 / 720 =
  // 16 pixels, so lfHeight becomes -16 under MM_TEXT.
  pt.y = ::MulDiv(::GetDeviceCaps(hDC, LOGPIXELSY), lf.lfHeight, 720);
  pt.x = 0;
  ::DPtoLP(hDC, &pt, 1);
  POINT ptOrg = {0, 0};
  ::DPtoLP(hDC, &ptOrg, 1);
  // Subtracting the converted origin removes any window or viewport offset and leaves a pure
  // length. The minus sign asks for character height rather than cell height.
  lf.lfHeight = -abs(pt.y - ptOrg.y);
  if (!pDC) ::ReleaseDC(nullptr, hDC);
  return CreateFontIndirect(&lf);
}

BOOL CBitmap::LoadBitmap(UINT nIDResource) { return LoadBitmap(MAKEINTRESOURCEA(nIDResource)); }
BOOL CBitmap::LoadBitmap(LPCSTR lpszResourceName) {
  HINSTANCE h = AfxFindResourceHandle(lpszResourceName, MAKEINTRESOURCEA(2) /* RT_BITMAP */);
  return Attach(::LoadBitmapA(h, lpszResourceName));
}
BOOL CBitmap::CreateCompatibleBitmap(CDC* pDC, int nWidth, int nHeight) {
  return Attach(::CreateCompatibleBitmap(pDC->GetSafeHdc(), nWidth, nHeight));
}

// ---------------------------------------------------------------------------
// CDC

CDC::~CDC() {
  // A temporary wrapper only borrows its DC, so it must leave the handle alive.
  if (m_hDC != nullptr && !m_bTemporary) DeleteDC();
}

HDC CDC::GetSafeHdc() const {
  const CDC* self = this;
  return self == nullptr ? nullptr : m_hDC;
}

CDC* CDC::FromHandle(HDC hDC) {
  if (!hDC) return nullptr;
  AFX_THREAD_STATE* s = AfxGetThreadState();
  auto it = s->dcPerm.find(hDC);
  if (it != s->dcPerm.end()) return it->second;
  auto jt = s->dcTemp.find(hDC);
  if (jt != s->dcTemp.end()) return jt->second;
  CDC* p = new CDC;
  p->m_hDC = p->m_hAttribDC = hDC;
  p->m_bTemporary = true;
  s->dcTemp[hDC] = p;
  return p;
}

BOOL CDC::Attach(HDC hDC) {
  if (hDC == nullptr || m_hDC != nullptr) return FALSE;
  m_hDC = m_hAttribDC = hDC;
  AfxGetThreadState()->dcPerm[hDC] = this;
  return TRUE;
}

HDC CDC::Detach() {
  HDC h = m_hDC;
  if (h) {
    AFX_THREAD_STATE* s = AfxGetThreadState();
    auto it = s->dcPerm.find(h);
    if (it != s->dcPerm.end() && it->second == this) s->dcPerm.erase(it);
  }
  m_hDC = m_hAttribDC = nullptr;
  return h;
}

BOOL CDC::CreateCompatibleDC(CDC* pDC) { return Attach(::CreateCompatibleDC(pDC->GetSafeHdc())); }

BOOL CDC::DeleteDC() {
  if (m_hDC == nullptr) return FALSE;
  return ::DeleteDC(Detach());
}

// Returns the previously selected pen, perhaps in a temporary wrapper, so the caller can select it
// back before deleting its own.
CPen* CDC::SelectObject(CPen* pPen) { return CPen::FromHandle((HPEN)::SelectObject(m_hDC, pPen->GetSafeHandle())); }
CBrush* CDC::SelectObject(CBrush* pBrush) {
  return CBrush::FromHandle((HBRUSH)::SelectObject(m_hDC, pBrush->GetSafeHandle()));
}
CFont* CDC::SelectObject(CFont* pFont) { return CFont::FromHandle((HFONT)::SelectObject(m_hDC, pFont->GetSafeHandle())); }
CBitmap* CDC::SelectObject(CBitmap* pBitmap) {
  return CBitmap::FromHandle((HBITMAP)::SelectObject(m_hDC, pBitmap->GetSafeHandle()));
}
CGdiObject* CDC::SelectStockObject(int nIndex) {
  return CGdiObject::FromHandle(::SelectObject(m_hDC, ::GetStockObject(nIndex)));
}

void CDC::FillSolidRect(LPCRECT lpRect, COLORREF clr) {
  // Opaque text output with no characters fills the rectangle with the background colour, which
  // saves creating a brush.
  COLORREF old = ::SetBkColor(m_hDC, clr);
  ::ExtTextOutA(m_hDC, 0, 0, ETO_OPAQUE, lpRect, nullptr, 0, nullptr);
  ::SetBkColor(m_hDC, old);
}
void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF clr) {
  RECT r = {x, y, x + cx, y + cy};
  FillSolidRect(&r, clr);
}
void CDC::Draw3dRect(LPCRECT r, COLORREF clrTopLeft, COLORREF clrBottomRight) {
  Draw3dRect(r->left, r->top, r->right - r->left, r->bottom - r->top, clrTopLeft, clrBottomRight);
}
// Draws four edges one pixel thick. For 10 x 5 at (0, 0), the top covers columns 0 to 8 and the
// left side rows 0 to 3. A width of -1 spans from 10 back to 9, which is column 9, and a height of
// -1 gives row 4, so the shared corners take the bottom-right colour.
void CDC::Draw3dRect(int x, int y, int cx, int cy, COLORREF clrTopLeft, COLORREF clrBottomRight) {
  FillSolidRect(x, y, cx - 1, 1, clrTopLeft);
  FillSolidRect(x, y, 1, cy - 1, clrTopLeft);
  FillSolidRect(x + cx, y, -1, cy, clrBottomRight);
  FillSolidRect(x, y + cy, cx, -1, clrBottomRight);
}

BOOL CDC::TransparentBlt(int xDest, int yDest, int nDestWidth, int nDestHeight, CDC* pSrcDC, int xSrc, int ySrc,
                         int nSrcWidth, int nSrcHeight, UINT clrTransparent) {
  // A mask of the key colour, then the picture through it.
  HDC hSrc = pSrcDC->GetSafeHdc();
  HDC hMask = ::CreateCompatibleDC(m_hDC);
  HBITMAP bmMask = ::CreateBitmap(nSrcWidth, nSrcHeight, 1, 1, nullptr);
  HGDIOBJ oldMask = ::SelectObject(hMask, bmMask);
  // Copying colour to a monochrome bitmap turns pixels equal to the source's background colour
  // white and the others black, so the key colour is made the background for this copy.
  COLORREF oldBk = ::SetBkColor(hSrc, clrTransparent);
  ::BitBlt(hMask, 0, 0, nSrcWidth, nSrcHeight, hSrc, xSrc, ySrc, SRCCOPY);
  ::SetBkColor(hSrc, oldBk);
  // White mask bits take the destination's background colour and black ones its text colour, so
  // these must be pure white and black for the AND. A key pixel then goes D^S, D^S, D and keeps
  // the destination; another goes D^S, 0, S and shows the picture.
  COLORREF oldDestBk = ::SetBkColor(m_hDC, RGB(255, 255, 255));
  COLORREF oldDestText = ::SetTextColor(m_hDC, RGB(0, 0, 0));
  ::StretchBlt(m_hDC, xDest, yDest, nDestWidth, nDestHeight, hSrc, xSrc, ySrc, nSrcWidth, nSrcHeight, SRCINVERT);
  ::StretchBlt(m_hDC, xDest, yDest, nDestWidth, nDestHeight, hMask, 0, 0, nSrcWidth, nSrcHeight, SRCAND);
  ::StretchBlt(m_hDC, xDest, yDest, nDestWidth, nDestHeight, hSrc, xSrc, ySrc, nSrcWidth, nSrcHeight, SRCINVERT);
  ::SetBkColor(m_hDC, oldDestBk);
  ::SetTextColor(m_hDC, oldDestText);
  ::SelectObject(hMask, oldMask);
  ::DeleteObject(bmMask);
  ::DeleteDC(hMask);
  return TRUE;
}

CPaintDC::CPaintDC(CWnd* pWnd) : m_hWnd(pWnd->GetSafeHwnd()) {
  HDC h = ::BeginPaint(m_hWnd, &m_ps);
  if (h) Attach(h);
}
CPaintDC::~CPaintDC() {
  // Has to come first: the base destructor would otherwise call DeleteDC on a handle that belongs
  // to EndPaint.
  Detach();
  ::EndPaint(m_hWnd, &m_ps);
}
CClientDC::CClientDC(CWnd* pWnd) : m_hWnd(pWnd->GetSafeHwnd()) {
  HDC h = ::GetDC(m_hWnd);
  if (h) Attach(h);
}
CClientDC::~CClientDC() {
  HDC h = Detach();
  if (h) ::ReleaseDC(m_hWnd, h);
}
CWindowDC::CWindowDC(CWnd* pWnd) : m_hWnd(pWnd->GetSafeHwnd()) {
  HDC h = ::GetWindowDC(m_hWnd);
  if (h) Attach(h);
}
CWindowDC::~CWindowDC() {
  HDC h = Detach();
  if (h) ::ReleaseDC(m_hWnd, h);
}

// ---------------------------------------------------------------------------
// CMenu

IMPLEMENT_DYNCREATE(CMenu, CObject)

CMenu::~CMenu() {
  if (!m_bTemporary) DestroyMenu();
}

HMENU CMenu::GetSafeHmenu() const {
  const CMenu* self = this;
  return self == nullptr ? nullptr : m_hMenu;
}

// Creates no wrapper: null means that no CMenu on this thread has attached the handle.
CMenu* CMenu::FromHandlePermanent(HMENU hMenu) {
  if (!hMenu) return nullptr;
  AFX_THREAD_STATE* s = AfxGetThreadState();
  auto it = s->menuPerm.find(hMenu);
  return it == s->menuPerm.end() ? nullptr : it->second;
}

CMenu* CMenu::FromHandle(HMENU hMenu) {
  if (!hMenu) return nullptr;
  if (CMenu* p = FromHandlePermanent(hMenu)) return p;
  AFX_THREAD_STATE* s = AfxGetThreadState();
  auto it = s->menuTemp.find(hMenu);
  if (it != s->menuTemp.end()) return it->second;
  CMenu* p = new CMenu;
  p->m_hMenu = hMenu;
  p->m_bTemporary = true;
  s->menuTemp[hMenu] = p;
  return p;
}

BOOL CMenu::Attach(HMENU hMenu) {
  if (hMenu == nullptr || m_hMenu != nullptr) return FALSE;
  m_hMenu = hMenu;
  AfxGetThreadState()->menuPerm[hMenu] = this;
  return TRUE;
}

HMENU CMenu::Detach() {
  HMENU h = m_hMenu;
  if (h) {
    AFX_THREAD_STATE* s = AfxGetThreadState();
    auto it = s->menuPerm.find(h);
    if (it != s->menuPerm.end() && it->second == this) s->menuPerm.erase(it);
  }
  m_hMenu = nullptr;
  return h;
}

BOOL CMenu::LoadMenu(UINT nIDResource) { return LoadMenu(MAKEINTRESOURCEA(nIDResource)); }
BOOL CMenu::LoadMenu(LPCSTR lpszResourceName) {
  HINSTANCE h = AfxFindResourceHandle(lpszResourceName, MAKEINTRESOURCEA(4) /* RT_MENU */);
  return Attach(::LoadMenuA(h, lpszResourceName));
}
BOOL CMenu::DestroyMenu() {
  if (m_hMenu == nullptr) return FALSE;
  return ::DestroyMenu(Detach());
}

int CMenu::GetMenuString(UINT nIDItem, CString& rString, UINT nFlags) const {
  // The first call only measures; the second passes n + 1 to leave room for the terminator. A
  // missing item and an empty text both give 0.
  int n = ::GetMenuStringA(m_hMenu, nIDItem, nullptr, 0, nFlags);
  if (n <= 0) {
    rString.Empty();
    return 0;
  }
  ::GetMenuStringA(m_hMenu, nIDItem, rString.GetBufferSetLength(n), n + 1, nFlags);
  rString.ReleaseBuffer();
  return rString.GetLength();
}

BOOL CMenu::TrackPopupMenu(UINT nFlags, int x, int y, CWnd* pWnd, LPCRECT lpRect) {
  AFX_THREAD_STATE* s = AfxGetThreadState();
  // Windows runs its own message loop until the menu closes, and a handler there may open another
  // menu, so the outer value is saved and put back.
  HMENU old = s->hTrackingMenu;
  s->hTrackingMenu = m_hMenu;
  BOOL r = ::TrackPopupMenu(m_hMenu, nFlags, x, y, 0, pWnd->GetSafeHwnd(), lpRect);
  s->hTrackingMenu = old;
  return r;
}

// Finds the popup that directly holds command nID. A match in a menu without a permanent wrapper
// does not end the search, and the fallback is hMenu's own wrapper, which may be null. At most
// 4096 menus are visited.
CMenu* AFXAPI AfxFindPopupMenuFromID(HMENU hMenu, UINT nID) {
  // Explicit stack: menus nest only a few levels, but never recurse on them.
  std::vector<HMENU> stack{hMenu};
  for (int guard = 0; !stack.empty() && guard < 4096; ++guard) {
    HMENU h = stack.back();
    stack.pop_back();
    int n = ::GetMenuItemCount(h);
    for (int i = 0; i < n; ++i) {
      HMENU sub = ::GetSubMenu(h, i);
      if (sub) {
        stack.push_back(sub);
      } else if (::GetMenuItemID(h, i) == nID) {
        if (CMenu* p = CMenu::FromHandlePermanent(h)) return p;
      }
    }
  }
  return CMenu::FromHandlePermanent(hMenu);
}
