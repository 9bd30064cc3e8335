// GDI wrappers: CGdiObject and its pens, brushes, fonts, bitmaps and regions;
// CDC with CPaintDC, CClientDC and CWindowDC. An object made with Create* or
// Attach owns its handle and deletes it when destroyed; FromHandle answers a
// temporary wrapper that lives until the thread's next idle time.
#pragma once
#include "afxwnd.h"

// Holds the one handle that the pen, brush, font, bitmap, region and palette classes share; those
// classes add no fields, only typed creation and casts. Their inline Create functions pass the new
// GDI handle straight to Attach and return its result.
class CGdiObject : public CObject {
  DECLARE_DYNCREATE(CGdiObject)
public:
  CGdiObject() = default;
  ~CGdiObject() override;
  HGDIOBJ m_hObject = nullptr;
  operator HGDIOBJ() const { return GetSafeHandle(); }
  HGDIOBJ GetSafeHandle() const;
  static CGdiObject* FromHandle(HGDIOBJ hObject);
  BOOL Attach(HGDIOBJ hObject);
  HGDIOBJ Detach();
  BOOL DeleteObject();
  // The handle's kind decides which structure is filled (LOGPEN, LOGBRUSH, BITMAP and so on), so
  // nCount and lpObject must match it. Answers the number of bytes stored, or 0 on failure.
  int GetObject(int nCount, LPVOID lpObject) const { return ::GetObjectA(m_hObject, nCount, lpObject); }
  UINT GetObjectType() const { return (UINT)::GetObjectType(m_hObject); }
  // Stock objects belong to the system. They can be attached like owned handles because Win32
  // defines DeleteObject on a stock object as harmless.
  BOOL CreateStockObject(int nIndex) { return Attach(::GetStockObject(nIndex)); }
  BOOL UnrealizeObject() { return ::UnrealizeObject(m_hObject); }

protected:
  // Finds or makes the wrapper of type T for a handle.
  template <class T>
  static T* FromHandleAs(HGDIOBJ h);
};

class CPen : public CGdiObject {
  DECLARE_DYNAMIC(CPen)
public:
  CPen() = default;
  // The result of CreatePen is dropped here, so a caller that must know about failure checks
  // GetSafeHandle afterwards or uses the default constructor and CreatePen.
  CPen(int nPenStyle, int nWidth, COLORREF crColor) { CreatePen(nPenStyle, nWidth, crColor); }
  static CPen* FromHandle(HPEN hPen);
  BOOL CreatePen(int nPenStyle, int nWidth, COLORREF crColor) { return Attach(::CreatePen(nPenStyle, nWidth, crColor)); }
  BOOL CreatePenIndirect(LPLOGPEN lpLogPen) { return Attach(::CreatePenIndirect(lpLogPen)); }
  operator HPEN() const { return (HPEN)GetSafeHandle(); }
  int GetLogPen(LOGPEN* pLogPen) { return GetObject(sizeof(LOGPEN), pLogPen); }
};

class CBrush : public CGdiObject {
  DECLARE_DYNAMIC(CBrush)
public:
  CBrush() = default;
  explicit CBrush(COLORREF crColor) { CreateSolidBrush(crColor); }
  // The argument count selects the brush: a lone colour gives a solid one, while a hatch style
  // followed by a colour gives a hatched one.
  CBrush(int nIndex, COLORREF crColor) { CreateHatchBrush(nIndex, crColor); }
  static CBrush* FromHandle(HBRUSH hBrush);
  BOOL CreateSolidBrush(COLORREF crColor) { return Attach(::CreateSolidBrush(crColor)); }
  BOOL CreateHatchBrush(int nIndex, COLORREF crColor) { return Attach(::CreateHatchBrush(nIndex, crColor)); }
  // The system owns and shares this brush; as with stock objects, DeleteObject on it has no
  // effect.
  BOOL CreateSysColorBrush(int nIndex) { return Attach(::GetSysColorBrush(nIndex)); }
  BOOL CreatePatternBrush(class CBitmap* pBitmap);
  BOOL CreateBrushIndirect(const LOGBRUSH* lpLogBrush) { return Attach(::CreateBrushIndirect(lpLogBrush)); }
  operator HBRUSH() const { return (HBRUSH)GetSafeHandle(); }
  int GetLogBrush(LOGBRUSH* pLogBrush) { return GetObject(sizeof(LOGBRUSH), pLogBrush); }
};

class CFont : public CGdiObject {
  DECLARE_DYNAMIC(CFont)
public:
  static CFont* FromHandle(HFONT hFont);
  BOOL CreateFontIndirect(const LOGFONTA* lpLogFont) { return Attach(::CreateFontIndirectA(lpLogFont)); }
  // The arguments keep the order of Win32's CreateFont. A positive nHeight asks for a cell height,
  // a negative one for a character height, and 0 for the default size.
  BOOL CreateFont(int nHeight, int nWidth, int nEscapement, int nOrientation, int nWeight, BYTE bItalic, BYTE bUnderline,
                  BYTE cStrikeOut, BYTE nCharSet, BYTE nOutPrecision, BYTE nClipPrecision, BYTE nQuality,
                  BYTE nPitchAndFamily, LPCSTR lpszFacename) {
    return Attach(::CreateFontA(nHeight, nWidth, nEscapement, nOrientation, nWeight, bItalic, bUnderline, cStrikeOut,
                                nCharSet, nOutPrecision, nClipPrecision, nQuality, nPitchAndFamily, lpszFacename));
  }
  // nPointSize in tenths of a point, converted with the screen's (or pDC's) resolution.
  BOOL CreatePointFont(int nPointSize, LPCSTR lpszFaceName, CDC* pDC = nullptr);
  BOOL CreatePointFontIndirect(const LOGFONTA* lpLogFont, CDC* pDC = nullptr);
  operator HFONT() const { return (HFONT)GetSafeHandle(); }
  int GetLogFont(LOGFONTA* pLogFont) { return GetObject(sizeof(LOGFONTA), pLogFont); }
};

class CBitmap : public CGdiObject {
  DECLARE_DYNAMIC(CBitmap)
public:
  static CBitmap* FromHandle(HBITMAP hBitmap);
  // From the resource module, else any module that holds the bitmap.
  BOOL LoadBitmap(UINT nIDResource);
  BOOL LoadBitmap(LPCSTR lpszResourceName);
  // The null module makes Windows look among its own predefined bitmaps rather than in the
  // program's resources.
  BOOL LoadOEMBitmap(UINT nIDBitmap) { return Attach(::LoadBitmapA(nullptr, MAKEINTRESOURCEA(nIDBitmap))); }
  BOOL CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitcount, const void* lpBits) {
    return Attach(::CreateBitmap(nWidth, nHeight, nPlanes, nBitcount, lpBits));
  }
  BOOL CreateBitmapIndirect(LPBITMAP lpBitmap) { return Attach(::CreateBitmapIndirect(lpBitmap)); }
  BOOL CreateCompatibleBitmap(CDC* pDC, int nWidth, int nHeight);
  // Behaves exactly as CreateCompatibleBitmap; the bitmap is never discarded by the system on its
  // own.
  BOOL CreateDiscardableBitmap(CDC* pDC, int nWidth, int nHeight) { return CreateCompatibleBitmap(pDC, nWidth, nHeight); }
  operator HBITMAP() const { return (HBITMAP)GetSafeHandle(); }
  int GetBitmap(BITMAP* pBitMap) { return GetObject(sizeof(BITMAP), pBitMap); }
  // dwCount is in bytes, and each row of the buffer is padded to a 16-bit boundary. A 24-bit
  // bitmap 3 pixels wide needs 9 bytes a row, stored as 10.
  DWORD SetBitmapBits(DWORD dwCount, const void* lpBits) { return ::SetBitmapBits((HBITMAP)m_hObject, dwCount, lpBits); }
  DWORD GetBitmapBits(DWORD dwCount, LPVOID lpBits) const { return ::GetBitmapBits((HBITMAP)m_hObject, dwCount, lpBits); }
  // This is the optional size in 0.1 mm units recorded with SetBitmapDimensionEx, not the pixel
  // size, and is (0, 0) when none was set. Take the pixel size from GetBitmap.
  CSize GetBitmapDimension() const {
    SIZE s = {0, 0};
    ::GetBitmapDimensionEx((HBITMAP)m_hObject, &s);
    return s;
  }
};

class CRgn : public CGdiObject {
  DECLARE_DYNAMIC(CRgn)
public:
  static CRgn* FromHandle(HRGN hRgn);
  // The right and bottom edges are outside the region: (0, 0, 10, 10) contains the point (9, 9)
  // but not (10, 10).
  BOOL CreateRectRgn(int x1, int y1, int x2, int y2) { return Attach(::CreateRectRgn(x1, y1, x2, y2)); }
  BOOL CreateRectRgnIndirect(LPCRECT lpRect) { return Attach(::CreateRectRgnIndirect(lpRect)); }
  BOOL CreateEllipticRgn(int x1, int y1, int x2, int y2) { return Attach(::CreateEllipticRgn(x1, y1, x2, y2)); }
  BOOL CreateRoundRectRgn(int x1, int y1, int x2, int y2, int x3, int y3) {
    return Attach(::CreateRoundRectRgn(x1, y1, x2, y2, x3, y3));
  }
  BOOL CreatePolygonRgn(LPPOINT lpPoints, int nCount, int nMode) { return Attach(::CreatePolygonRgn(lpPoints, nCount, nMode)); }
  // Overwrites the region this object already holds and creates none, so call a Create function
  // first, for instance CreateRectRgn(0, 0, 0, 0). Both pointers are used whatever the mode, even
  // for RGN_COPY, which needs only the first. Answers the kind of region, with ERROR (0) for
  // failure.
  int CombineRgn(CRgn* pRgn1, CRgn* pRgn2, int nCombineMode) {
    return ::CombineRgn((HRGN)m_hObject, (HRGN)pRgn1->GetSafeHandle(), (HRGN)pRgn2->GetSafeHandle(), nCombineMode);
  }
  BOOL PtInRegion(int x, int y) const { return ::PtInRegion((HRGN)m_hObject, x, y); }
  BOOL PtInRegion(POINT pt) const { return ::PtInRegion((HRGN)m_hObject, pt.x, pt.y); }
  // Answers the kind of region, not a success flag: an empty region gives NULLREGION, which is
  // nonzero.
  int GetRgnBox(LPRECT lpRect) const { return ::GetRgnBox((HRGN)m_hObject, lpRect); }
  operator HRGN() const { return (HRGN)GetSafeHandle(); }
};

// Adds no creation functions, so a palette handle comes in through the inherited Attach.
class CPalette : public CGdiObject {
  DECLARE_DYNAMIC(CPalette)
public:
  operator HPALETTE() const { return (HPALETTE)GetSafeHandle(); }
};

// Forwards drawing, mapping and clipping calls to the wrapped device context. Settings and
// selected objects live in the context itself, so they outlast the call that made them and affect
// later drawing until they are put back.
class CDC : public CObject {
  DECLARE_DYNCREATE(CDC)
public:
  CDC() = default;
  ~CDC() override;
  HDC m_hDC = nullptr;
  // The inline members use this handle only in GetTextExtent, which falls back to m_hDC when it is
  // null.
  HDC m_hAttribDC = nullptr;
  operator HDC() const { return GetSafeHdc(); }
  HDC GetSafeHdc() const;
  static CDC* FromHandle(HDC hDC);
  BOOL Attach(HDC hDC);
  HDC Detach();
  BOOL CreateCompatibleDC(CDC* pDC);
  BOOL CreateDC(LPCSTR lpszDriverName, LPCSTR lpszDeviceName, LPCSTR lpszOutput, const void* lpInitData) {
    // The ANSI function is called, so lpInitData has to be null or point to a DEVMODEA, not the
    // wide form.
    return Attach(::CreateDCA(lpszDriverName, lpszDeviceName, lpszOutput, (const DEVMODEA*)lpInitData));
  }
  BOOL DeleteDC();
  // A memory context has no window; WindowFromDC then gives null, and that is what reaches
  // CWnd::FromHandle.
  CWnd* GetWindow() const { return CWnd::FromHandle(::WindowFromDC(m_hDC)); }

  // Objects.
  CPen* SelectObject(CPen* pPen);
  // Select the previous object back before the new one is destroyed, because a pen or brush still
  // selected into a context must not be deleted.
  CBrush* SelectObject(CBrush* pBrush);
  CFont* SelectObject(CFont* pFont);
  // GDI accepts a bitmap only in a memory context, and in only one context at a time.
  CBitmap* SelectObject(CBitmap* pBitmap);
  // For regions GDI answers the kind of region instead of the previous object, hence the int. GDI
  // copies the region, so pRgn may be destroyed afterwards. HGDI_ERROR comes out as -1.
  int SelectObject(CRgn* pRgn) { return (int)(INT_PTR)::SelectObject(m_hDC, pRgn->GetSafeHandle()); }
  HGDIOBJ SelectObject(HGDIOBJ hObject) { return ::SelectObject(m_hDC, hObject); }
  CGdiObject* SelectStockObject(int nIndex);
  // Looks up the selected pen without changing the selection. The wrapper may be a temporary one,
  // so do not keep the pointer beyond the current message.
  CPen* GetCurrentPen() const { return CPen::FromHandle((HPEN)::GetCurrentObject(m_hDC, OBJ_PEN)); }
  CBrush* GetCurrentBrush() const { return CBrush::FromHandle((HBRUSH)::GetCurrentObject(m_hDC, OBJ_BRUSH)); }
  CFont* GetCurrentFont() const { return CFont::FromHandle((HFONT)::GetCurrentObject(m_hDC, OBJ_FONT)); }
  CBitmap* GetCurrentBitmap() const { return CBitmap::FromHandle((HBITMAP)::GetCurrentObject(m_hDC, OBJ_BITMAP)); }
  int SaveDC() { return ::SaveDC(m_hDC); }
  // Takes a number from SaveDC, or a negative value counted back from the newest state: -1 undoes
  // the latest SaveDC. States saved after the restored one are dropped. Selected objects, origins
  // and clipping all return together.
  BOOL RestoreDC(int nSavedDC) { return ::RestoreDC(m_hDC, nSavedDC); }
  int GetDeviceCaps(int nIndex) const { return ::GetDeviceCaps(m_hDC, nIndex); }

  // Attributes.
  COLORREF SetTextColor(COLORREF crColor) { return ::SetTextColor(m_hDC, crColor); }
  COLORREF GetTextColor() const { return ::GetTextColor(m_hDC); }
  COLORREF SetBkColor(COLORREF crColor) { return ::SetBkColor(m_hDC, crColor); }
  COLORREF GetBkColor() const { return ::GetBkColor(m_hDC); }
  int SetBkMode(int nBkMode) { return ::SetBkMode(m_hDC, nBkMode); }
  int GetBkMode() const { return ::GetBkMode(m_hDC); }
  int SetROP2(int nDrawMode) { return ::SetROP2(m_hDC, nDrawMode); }
  int SetStretchBltMode(int nMode) { return ::SetStretchBltMode(m_hDC, nMode); }
  // With TA_UPDATECP set, the text functions ignore their x and y and write from the current
  // position that MoveTo sets.
  UINT SetTextAlign(UINT nFlags) { return ::SetTextAlign(m_hDC, nFlags); }
  int SetMapMode(int nMapMode) { return ::SetMapMode(m_hDC, nMapMode); }
  int GetMapMode() const { return ::GetMapMode(m_hDC); }
  // Takes device units and answers the old origin so that it can be restored. In MM_TEXT with a
  // zero window origin, SetViewportOrg(-30, -50) shows logical point (30, 50) at device (0, 0),
  // which is how content is scrolled.
  CPoint SetViewportOrg(int x, int y) {
    // Starting from zero gives a defined result if the call fails, though (0, 0) is also a valid
    // origin. The other origin functions and MoveTo do the same.
    POINT p = {0, 0};
    ::SetViewportOrgEx(m_hDC, x, y, &p);
    return p;
  }
  CPoint SetViewportOrg(POINT pt) { return SetViewportOrg(pt.x, pt.y); }
  CPoint GetViewportOrg() const {
    POINT p = {0, 0};
    ::GetViewportOrgEx(m_hDC, &p);
    return p;
  }
  // Adds to the present origin and answers the one before: from (10, 20), an offset of (5, -5)
  // sets (15, 15) and returns (10, 20).
  CPoint OffsetViewportOrg(int x, int y) {
    POINT p = {0, 0};
    ::OffsetViewportOrgEx(m_hDC, x, y, &p);
    return p;
  }
  // Takes logical units and shifts the picture the opposite way to SetViewportOrg. In MM_TEXT, a
  // window origin of (30, 50) has the same effect as a viewport origin of (-30, -50).
  CPoint SetWindowOrg(int x, int y) {
    POINT p = {0, 0};
    ::SetWindowOrgEx(m_hDC, x, y, &p);
    return p;
  }
  CPoint SetWindowOrg(POINT pt) { return SetWindowOrg(pt.x, pt.y); }
  CPoint GetWindowOrg() const {
    POINT p = {0, 0};
    ::GetWindowOrgEx(m_hDC, &p);
    return p;
  }
  void LPtoDP(LPPOINT lpPoints, int nCount = 1) const { ::LPtoDP(m_hDC, lpPoints, nCount); }
  // A RECT is four consecutive LONGs, so it is converted in place as two points, top left and
  // bottom right. In mapping modes whose y axis points up, the result can have top greater than
  // bottom.
  void LPtoDP(LPRECT lpRect) const { ::LPtoDP(m_hDC, reinterpret_cast<LPPOINT>(lpRect), 2); }
  void DPtoLP(LPPOINT lpPoints, int nCount = 1) const { ::DPtoLP(m_hDC, lpPoints, nCount); }
  void DPtoLP(LPRECT lpRect) const { ::DPtoLP(m_hDC, reinterpret_cast<LPPOINT>(lpRect), 2); }

  // Clipping.
  int GetClipBox(LPRECT lpRect) const { return ::GetClipBox(m_hDC, lpRect); }
  // Can only shrink the clip area. To widen it again, bracket the call with SaveDC and RestoreDC
  // or select another region.
  int IntersectClipRect(int x1, int y1, int x2, int y2) { return ::IntersectClipRect(m_hDC, x1, y1, x2, y2); }
  int IntersectClipRect(LPCRECT r) { return ::IntersectClipRect(m_hDC, r->left, r->top, r->right, r->bottom); }
  int ExcludeClipRect(int x1, int y1, int x2, int y2) { return ::ExcludeClipRect(m_hDC, x1, y1, x2, y2); }
  int ExcludeClipRect(LPCRECT r) { return ::ExcludeClipRect(m_hDC, r->left, r->top, r->right, r->bottom); }
  // Replaces the clip region with a copy of pRgn, read in device units, whereas IntersectClipRect
  // takes logical ones. A null region handle removes clipping.
  int SelectClipRgn(CRgn* pRgn) { return ::SelectClipRgn(m_hDC, (HRGN)pRgn->GetSafeHandle()); }
  BOOL PtVisible(int x, int y) const { return ::PtVisible(m_hDC, x, y); }
  BOOL RectVisible(LPCRECT lpRect) const { return ::RectVisible(m_hDC, lpRect); }

  // Drawing.
  CPoint MoveTo(int x, int y) {
    POINT p = {0, 0};
    ::MoveToEx(m_hDC, x, y, &p);
    return p;
  }
  CPoint MoveTo(POINT pt) { return MoveTo(pt.x, pt.y); }
  // The end point itself is not drawn but becomes the current position: from (0, 0), LineTo(5, 0)
  // with a one-pixel pen paints x = 0 to 4.
  BOOL LineTo(int x, int y) { return ::LineTo(m_hDC, x, y); }
  BOOL LineTo(POINT pt) { return ::LineTo(m_hDC, pt.x, pt.y); }
  // The first four values bound the ellipse. The last two points only give the directions of the
  // start and end rays from its centre, so they need not lie on the curve.
  BOOL Arc(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4) {
    return ::Arc(m_hDC, x1, y1, x2, y2, x3, y3, x4, y4);
  }
  BOOL Arc(LPCRECT r, POINT ptStart, POINT ptEnd) {
    return ::Arc(m_hDC, r->left, r->top, r->right, r->bottom, ptStart.x, ptStart.y, ptEnd.x, ptEnd.y);
  }
  BOOL Pie(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4) {
    return ::Pie(m_hDC, x1, y1, x2, y2, x3, y3, x4, y4);
  }
  BOOL Pie(LPCRECT r, POINT ptStart, POINT ptEnd) {
    return ::Pie(m_hDC, r->left, r->top, r->right, r->bottom, ptStart.x, ptStart.y, ptEnd.x, ptEnd.y);
  }
  BOOL Chord(LPCRECT r, POINT ptStart, POINT ptEnd) {
    return ::Chord(m_hDC, r->left, r->top, r->right, r->bottom, ptStart.x, ptStart.y, ptEnd.x, ptEnd.y);
  }
  BOOL Polyline(const POINT* lpPoints, int nCount) { return ::Polyline(m_hDC, lpPoints, nCount); }
  // Closes the figure from the last point to the first and fills it with the current brush;
  // Polyline does neither.
  BOOL Polygon(const POINT* lpPoints, int nCount) { return ::Polygon(m_hDC, lpPoints, nCount); }
  // Outlines with the selected pen and fills with the selected brush. Right and bottom are
  // excluded, so in MM_TEXT (0, 0, 10, 10) covers pixels 0 to 9.
  BOOL Rectangle(int x1, int y1, int x2, int y2) { return ::Rectangle(m_hDC, x1, y1, x2, y2); }
  BOOL Rectangle(LPCRECT r) { return ::Rectangle(m_hDC, r->left, r->top, r->right, r->bottom); }
  BOOL RoundRect(int x1, int y1, int x2, int y2, int x3, int y3) { return ::RoundRect(m_hDC, x1, y1, x2, y2, x3, y3); }
  BOOL RoundRect(LPCRECT r, POINT pt) { return ::RoundRect(m_hDC, r->left, r->top, r->right, r->bottom, pt.x, pt.y); }
  BOOL Ellipse(int x1, int y1, int x2, int y2) { return ::Ellipse(m_hDC, x1, y1, x2, y2); }
  BOOL Ellipse(LPCRECT r) { return ::Ellipse(m_hDC, r->left, r->top, r->right, r->bottom); }
  // The brush is passed directly and need not be selected; the right and bottom edges stay
  // unpainted.
  void FillRect(LPCRECT lpRect, CBrush* pBrush) { ::FillRect(m_hDC, lpRect, (HBRUSH)pBrush->GetSafeHandle()); }
  void FrameRect(LPCRECT lpRect, CBrush* pBrush) { ::FrameRect(m_hDC, lpRect, (HBRUSH)pBrush->GetSafeHandle()); }
  void InvertRect(LPCRECT lpRect) { ::InvertRect(m_hDC, lpRect); }
  void FillSolidRect(LPCRECT lpRect, COLORREF clr);
  void FillSolidRect(int x, int y, int cx, int cy, COLORREF clr);
  void Draw3dRect(LPCRECT lpRect, COLORREF clrTopLeft, COLORREF clrBottomRight);
  void Draw3dRect(int x, int y, int cx, int cy, COLORREF clrTopLeft, COLORREF clrBottomRight);
  // Drawn with XOR, so a second call with the same rectangle erases it.
  void DrawFocusRect(LPCRECT lpRect) { ::DrawFocusRect(m_hDC, lpRect); }
  // lpRect is not const because BF_ADJUST in nFlags shrinks it to the area inside the edge.
  BOOL DrawEdge(LPRECT lpRect, UINT nEdge, UINT nFlags) { return ::DrawEdge(m_hDC, lpRect, nEdge, nFlags); }
  BOOL DrawFrameControl(LPRECT lpRect, UINT nType, UINT nState) { return ::DrawFrameControl(m_hDC, lpRect, nType, nState); }
  BOOL DrawIcon(int x, int y, HICON hIcon) { return ::DrawIcon(m_hDC, x, y, hIcon); }
  BOOL DrawIcon(POINT pt, HICON hIcon) { return ::DrawIcon(m_hDC, pt.x, pt.y, hIcon); }
  BOOL DrawState(CPoint pt, CSize size, HICON hIcon, UINT nFlags, HBRUSH hBrush = nullptr) {
    // DST_ICON is added here, so nFlags carries only the state, such as DSS_DISABLED. The icon
    // travels in the LPARAM, and no drawing callback is needed; hBrush matters only with DSS_MONO.
    return ::DrawStateA(m_hDC, hBrush, nullptr, (LPARAM)hIcon, 0, pt.x, pt.y, size.cx, size.cy, nFlags | DST_ICON);
  }
  // Answers CLR_INVALID for a point outside the clip region.
  COLORREF GetPixel(int x, int y) const { return ::GetPixel(m_hDC, x, y); }
  COLORREF GetPixel(POINT pt) const { return ::GetPixel(m_hDC, pt.x, pt.y); }
  COLORREF SetPixel(int x, int y, COLORREF crColor) { return ::SetPixel(m_hDC, x, y, crColor); }
  COLORREF SetPixel(POINT pt, COLORREF crColor) { return ::SetPixel(m_hDC, pt.x, pt.y, crColor); }
  // Unlike SetPixel, does not report the colour actually painted, which saves the device that
  // work.
  BOOL SetPixelV(int x, int y, COLORREF crColor) { return ::SetPixelV(m_hDC, x, y, crColor); }
  BOOL PatBlt(int x, int y, int nWidth, int nHeight, DWORD dwRop) { return ::PatBlt(m_hDC, x, y, nWidth, nHeight, dwRop); }
  BOOL BitBlt(int x, int y, int nWidth, int nHeight, CDC* pSrcDC, int xSrc, int ySrc, DWORD dwRop) {
    // Source and destination positions are logical units of their own contexts. pSrcDC is used
    // even for raster operations that need no source; use PatBlt for those.
    return ::BitBlt(m_hDC, x, y, nWidth, nHeight, pSrcDC->GetSafeHdc(), xSrc, ySrc, dwRop);
  }
  BOOL StretchBlt(int x, int y, int nWidth, int nHeight, CDC* pSrcDC, int xSrc, int ySrc, int nSrcWidth,
                  int nSrcHeight, DWORD dwRop) {
    // Opposite signs for source and destination width or height mirror the image. The stretch mode
    // is taken from this context, not from the source.
    return ::StretchBlt(m_hDC, x, y, nWidth, nHeight, pSrcDC->GetSafeHdc(), xSrc, ySrc, nSrcWidth, nSrcHeight, dwRop);
  }
  BOOL TransparentBlt(int xDest, int yDest, int nDestWidth, int nDestHeight, CDC* pSrcDC, int xSrc, int ySrc,
                      int nSrcWidth, int nSrcHeight, UINT clrTransparent);
  // crColor is the border at which filling stops; the fill itself uses the current brush.
  BOOL FloodFill(int x, int y, COLORREF crColor) { return ::FloodFill(m_hDC, x, y, crColor); }

  // Text.
  BOOL TextOut(int x, int y, LPCSTR lpszString, int nCount) { return ::TextOutA(m_hDC, x, y, lpszString, nCount); }
  // The explicit length means that a null character inside the string does not end the output.
  BOOL TextOut(int x, int y, const CString& str) { return ::TextOutA(m_hDC, x, y, str, str.GetLength()); }
  BOOL ExtTextOut(int x, int y, UINT nOptions, LPCRECT lpRect, LPCSTR lpszString, UINT nCount, LPINT lpDxWidths) {
    return ::ExtTextOutA(m_hDC, x, y, nOptions, lpRect, lpszString, nCount, lpDxWidths);
  }
  BOOL ExtTextOut(int x, int y, UINT nOptions, LPCRECT lpRect, const CString& str, LPINT lpDxWidths) {
    return ::ExtTextOutA(m_hDC, x, y, nOptions, lpRect, str, str.GetLength(), lpDxWidths);
  }
  // Pass -1 as nCount for null-terminated text. With DT_CALCRECT nothing is drawn and lpRect is
  // resized to fit the text instead.
  int DrawText(LPCSTR lpszString, int nCount, LPRECT lpRect, UINT nFormat) {
    return ::DrawTextA(m_hDC, lpszString, nCount, lpRect, nFormat);
  }
  int DrawText(const CString& str, LPRECT lpRect, UINT nFormat) {
    return ::DrawTextA(m_hDC, str, str.GetLength(), lpRect, nFormat);
  }
  // Measures one line with the font selected in the context it queries; line breaks get no special
  // treatment.
  CSize GetTextExtent(LPCSTR lpszString, int nCount) const {
    SIZE s = {0, 0};
    ::GetTextExtentPoint32A(m_hAttribDC ? m_hAttribDC : m_hDC, lpszString, nCount, &s);
    return s;
  }
  CSize GetTextExtent(const CString& str) const { return GetTextExtent(str, str.GetLength()); }
  // Always measures on m_hDC, so it differs from GetTextExtent when m_hAttribDC is another
  // context.
  CSize GetOutputTextExtent(const CString& str) const {
    SIZE s = {0, 0};
    ::GetTextExtentPoint32A(m_hDC, str, str.GetLength(), &s);
    return s;
  }
  BOOL GetTextMetrics(LPTEXTMETRICA lpMetrics) const { return ::GetTextMetricsA(m_hDC, lpMetrics); }
  int GetTextFace(int nCount, LPSTR lpszFacename) const { return ::GetTextFaceA(m_hDC, nCount, lpszFacename); }

private:
  bool m_bTemporary = false;
  friend void AFXAPI AfxDeleteTempMaps();
};

// The DC of one WM_PAINT (BeginPaint / EndPaint).
class CPaintDC : public CDC {
  DECLARE_DYNAMIC(CPaintDC)
public:
  explicit CPaintDC(CWnd* pWnd);
  ~CPaintDC() override;
  // EndPaint needs the structure that BeginPaint filled, so it must stay intact while this object
  // lives. Its rcPaint is the area to repaint.
  PAINTSTRUCT m_ps;

protected:
  HWND m_hWnd;
};

// A window's client-area DC (GetDC / ReleaseDC).
class CClientDC : public CDC {
  DECLARE_DYNAMIC(CClientDC)
public:
  explicit CClientDC(CWnd* pWnd);
  ~CClientDC() override;

protected:
  // ReleaseDC needs the window as well as the context, so the handle is kept for the destructor.
  HWND m_hWnd;
};

// A window's whole-window DC (GetWindowDC / ReleaseDC).
class CWindowDC : public CDC {
  DECLARE_DYNAMIC(CWindowDC)
public:
  // Coordinates start at the window's top left corner, title bar and borders included, not at the
  // client area.
  explicit CWindowDC(CWnd* pWnd);
  ~CWindowDC() override;

protected:
  HWND m_hWnd;
};
