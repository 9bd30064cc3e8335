// The Image tab of the preview dialog: a window with its own scroll bars
// (shown only when the content is larger than the window) and, on it, one
// picture loaded with GDI+ into a private 32-bit copy, so that the file is
// not held open, shown scaled down to fit or at its actual size.
#pragma once
#include <cstdint>

#include "uicontrol/public/gdiplus_use.h"

// Pictures above this many pixels show the warning instead.
const uint64_t kMaxPreviewPixels = 64ULL * 1024 * 1024;

// The size a picture file declares in its header (PNG, GIF, BMP, JPEG),
// read before any decoder sees it; false for other or unreadable files.
bool ReadPictureHeaderSize(const char* path, uint64_t* width, uint64_t* height);

// Where a scroll-bar code moves the position of a bar with si's range and
// the given page; the thumb's track position is clamped to the range.
int ScrolledPosition(UINT code, const SCROLLINFO& si, int page, int trackPos);

class CScrollWnd : public CWnd {
 public:
  CScrollWnd();
  ~CScrollWnd() override;

  virtual BOOL CreateScrollWnd(const RECT& rect, CWnd* pParent);
  virtual void OnVertPosChanged(int pos) { (void)pos; }
  virtual void OnHorzPosChanged(int pos) { (void)pos; }
  virtual void UpdateScrollBars();

  RECT m_rcClient;
  CWnd* m_pParent;
  int m_nContentWidth;
  int m_nContentHeight;
  int m_nHorzPage;
  int m_nVertPage;

 protected:
  afx_msg void OnHScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar);
  afx_msg void OnVScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar);
  afx_msg BOOL OnMouseWheel(UINT nFlags, short zDelta, CPoint pt);
  afx_msg void OnSize(UINT nType, int cx, int cy);
  afx_msg BOOL OnEraseBkgnd(CDC* pDC);
  DECLARE_MESSAGE_MAP()

  void Scroll(int bar, UINT code);
};

class CImageWindow : public CScrollWnd {
 public:
  CImageWindow();
  ~CImageWindow() override;

  void LoadImage(LPCSTR path);
  void SetFitMode(int bestFit);
  BOOL HasImage() const { return m_pImage != nullptr && !::IsRectEmpty(&m_rcImage); }
  // Where the picture goes in a client of cw x ch: the destination and the
  // source rectangle; false when nothing is drawn.
  BOOL GetDrawRects(int cw, int ch, RECT* dest, RECT* source) const;
  // Paints the client area into dc.
  void Draw(HDC dc);

  void OnVertPosChanged(int pos) override;
  void OnHorzPosChanged(int pos) override;
  BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;

  int m_bBestFit;
  CString m_strWarning;
  Gdiplus::Bitmap* m_pImage;
  RECT m_rcImage;
  int m_nHorzOffset;
  int m_nVertOffset;

 protected:
  Gdiplus::Bitmap* LoadToMemoryBitmap(const wchar_t* path, CDC* pDC);
  afx_msg void OnPaint();
  afx_msg void OnSize(UINT nType, int cx, int cy);
  afx_msg void OnShowWindow(BOOL bShow, UINT nStatus);
  afx_msg BOOL OnMouseWheel(UINT nFlags, short zDelta, CPoint pt);
  afx_msg LRESULT OnPrintClient(WPARAM wParam, LPARAM lParam);
  DECLARE_MESSAGE_MAP()

 private:
  void FreeImage();
};
