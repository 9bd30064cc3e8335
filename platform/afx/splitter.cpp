// The static splitter window.
#include "afximpl.h"

// Divides a window into a fixed grid of panes separated by bars the user can drag. Rows and
// columns have arrays of ideal, minimum and current sizes: CreateView, the info setters and
// dragging write the ideal ones, and RecalcLayout turns them into current ones and moves the
// panes. BarRect derives the bars from the current sizes, so painting and hit testing follow the
// last layout. A drag runs from OnLButtonDown through OnMouseMove to StopTracking, sharing
// m_bTracking, m_htTrack and m_rectTracker. CreateStatic has to come first, since it allocates the
// arrays.
IMPLEMENT_DYNAMIC(CSplitterWnd, CWnd)

BEGIN_MESSAGE_MAP(CSplitterWnd, CWnd)
  ON_WM_SIZE()
  ON_WM_PAINT()
  ON_WM_LBUTTONDOWN()
  ON_WM_MOUSEMOVE()
  ON_WM_LBUTTONUP()
  ON_WM_SETCURSOR()
  ON_WM_CANCELMODE()
  ON_WM_CAPTURECHANGED()
  ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

CSplitterWnd::CSplitterWnd() = default;
CSplitterWnd::~CSplitterWnd() {
  // The window goes first because its message handlers read the arrays freed below.
  if (m_hWnd) DestroyWindow();
  delete[] m_pRowInfo;
  delete[] m_pColInfo;
}

BOOL CSplitterWnd::CreateStatic(CWnd* pParentWnd, int nRows, int nCols, DWORD dwStyle, UINT nID) {
  // The limit of 16 matches the spacing elsewhere: IsChildPane splits a pane id by 16, and
  // StartTracking allows 16 hit codes for each direction.
  if (nRows < 1 || nCols < 1 || nRows > 16 || nCols > 16 || m_hWnd) return FALSE;
  m_nRows = m_nMaxRows = nRows;
  m_nCols = m_nMaxCols = nCols;
  delete[] m_pRowInfo;
  delete[] m_pColInfo;
  // Allocated before CreateEx, so messages that arrive during creation find valid arrays. The
  // trailing parentheses value-initialize the entries.
  m_pRowInfo = new CRowColInfo[nRows]();
  m_pColInfo = new CRowColInfo[nCols]();
  return CreateEx(0, nullptr, nullptr, dwStyle | WS_CHILD, CRect(0, 0, 0, 0), pParentWnd, nID, nullptr);
}

BOOL CSplitterWnd::CreateView(int row, int col, CRuntimeClass* pViewClass, SIZE sizeInit, CCreateContext* pContext) {
  if (row < 0 || row >= m_nRows || col < 0 || col >= m_nCols || !pViewClass) return FALSE;
  if (GetDlgItem(IdFromRowCol(row, col)) != nullptr) return FALSE;
  // Sizes belong to a whole column or row, so the pane created last in a column sets the width for
  // all of it.
  m_pColInfo[col].nIdealSize = sizeInit.cx;
  m_pRowInfo[row].nIdealSize = sizeInit.cy;
  CWnd* pWnd = (CWnd*)pViewClass->CreateObject();
  if (pWnd == nullptr) return FALSE;
  // Panes have no border of their own: the splitter draws it.
  DWORD dwStyle = WS_CHILD | WS_VISIBLE;
  CRect rect(CPoint(0, 0), sizeInit);
  if (!pWnd->Create(nullptr, nullptr, dwStyle, rect, this, IdFromRowCol(row, col), pContext)) return FALSE;
  // With a context, the message is left to the frame, whose InitialUpdateFrame sends it to all
  // descendants.
  if (pContext == nullptr) pWnd->SendMessage(WM_INITIALUPDATE);
  return TRUE;
}

void CSplitterWnd::GetRowInfo(int row, int& cyCur, int& cyMin) const {
  cyCur = m_pRowInfo[row].nCurSize;
  cyMin = m_pRowInfo[row].nMinSize;
}
// Changes nothing on screen until the next RecalcLayout.
void CSplitterWnd::SetRowInfo(int row, int cyIdeal, int cyMin) {
  m_pRowInfo[row].nIdealSize = cyIdeal;
  m_pRowInfo[row].nMinSize = cyMin;
}
void CSplitterWnd::GetColumnInfo(int col, int& cxCur, int& cxMin) const {
  cxCur = m_pColInfo[col].nCurSize;
  cxMin = m_pColInfo[col].nMinSize;
}
void CSplitterWnd::SetColumnInfo(int col, int cxIdeal, int cxMin) {
  m_pColInfo[col].nIdealSize = cxIdeal;
  m_pColInfo[col].nMinSize = cxMin;
}

CWnd* CSplitterWnd::GetPane(int row, int col) const { return GetDlgItem(IdFromRowCol(row, col)); }

BOOL CSplitterWnd::IsChildPane(CWnd* pWnd, int* pRow, int* pCol) {
  if (!pWnd || ::GetParent(pWnd->m_hWnd) != m_hWnd) return FALSE;
  int id = pWnd->GetDlgCtrlID() - AFX_IDW_PANE_FIRST;
  // An offset of 35 from AFX_IDW_PANE_FIRST is row 2, column 3.
  int row = id / 16, col = id % 16;
  if (id < 0 || row >= m_nRows || col >= m_nCols) return FALSE;
  if (pRow) *pRow = row;
  if (pCol) *pCol = col;
  return TRUE;
}

void CSplitterWnd::GetInsideRect(CRect& rect) const {
  GetClientRect(&rect);
  rect.DeflateRect(m_cxBorder, m_cyBorder);
  if (rect.right < rect.left) rect.right = rect.left;
  if (rect.bottom < rect.top) rect.bottom = rect.top;
}

void CSplitterWnd::LayoutAxis(CRowColInfo* pInfo, int nCount, int nExtent, int nGap) {
  // Each pane gets its ideal size (none below its minimum), then a gap; the
  // last pane takes the rest. A last pane left below its minimum gives its
  // room to the one before.
  int avail = nExtent < 0 ? 0 : nExtent;
  for (int i = 0; i < nCount - 1; ++i) {
    // An ideal size below the minimum collapses the pane to 0 instead of being raised. With extent
    // 300, first ideal 100 and gap 7, the last of two panes gets 193.
    int cur = pInfo[i].nIdealSize < pInfo[i].nMinSize ? 0 : pInfo[i].nIdealSize;
    if (cur < 0) cur = 0;
    if (cur > avail) cur = avail;
    pInfo[i].nCurSize = cur;
    avail -= cur;
    avail -= (nGap < avail ? nGap : avail);
  }
  CRowColInfo& last = pInfo[nCount - 1];
  last.nCurSize = avail;
  if (nCount > 1 && avail < last.nMinSize) {
    // Extent 120, ideal 100, gap 7 and a last minimum of 20 leave only 13, so the pane before
    // takes 100 + 13 + 7 = 120, gap included, and the last gets 0.
    pInfo[nCount - 2].nCurSize += avail + nGap;
    last.nCurSize = 0;
    int total = 0;
    for (int i = 0; i < nCount - 1; ++i) total += pInfo[i].nCurSize + (i < nCount - 2 ? nGap : 0);
    // The gap may have been cut short above while a full one was added back. With extent 103 the
    // sum is 100 + 0 + 7 = 107, so 4 are taken off again.
    if (total > nExtent) pInfo[nCount - 2].nCurSize -= total - nExtent;
  }
}

void CSplitterWnd::RecalcLayout() {
  if (!m_hWnd || !m_pRowInfo) return;
  CRect inside;
  GetInsideRect(inside);
  LayoutAxis(m_pRowInfo, m_nRows, inside.Height(), m_cySplitterGap);
  LayoutAxis(m_pColInfo, m_nCols, inside.Width(), m_cxSplitterGap);
  int y = inside.top;
  for (int row = 0; row < m_nRows; ++row) {
    int x = inside.left;
    for (int col = 0; col < m_nCols; ++col) {
      CWnd* pane = GetPane(row, col);
      if (pane) pane->MoveWindow(x, y, m_pColInfo[col].nCurSize, m_pRowInfo[row].nCurSize, TRUE);
      x += m_pColInfo[col].nCurSize + m_cxSplitterGap;
    }
    y += m_pRowInfo[row].nCurSize + m_cySplitterGap;
  }
  ::RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_NOCHILDREN | RDW_ERASE);
}

// Bar index follows pane index. With the inside starting at 2, rows of 100 and 50 and a gap of 7,
// row bar 1 runs from 2 + 150 + 7 = 159 to 166.
CRect CSplitterWnd::BarRect(BOOL bRow, int index) const {
  CRect inside;
  GetInsideRect(inside);
  CRect r = inside;
  if (bRow) {
    int y = inside.top;
    for (int i = 0; i <= index; ++i) y += m_pRowInfo[i].nCurSize;
    y += index * m_cySplitterGap;
    r.top = y;
    r.bottom = y + m_cySplitterGap;
  } else {
    int x = inside.left;
    for (int i = 0; i <= index; ++i) x += m_pColInfo[i].nCurSize;
    x += index * m_cxSplitterGap;
    r.left = x;
    r.right = x + m_cxSplitterGap;
  }
  return r;
}

// Row bars use the vSplitterBar1 codes and column bars the hSplitterBar1 codes. Rows are tested
// first, so a drag that starts at a crossing moves the row bar.
int CSplitterWnd::HitTest(CPoint pt) const {
  for (int row = 0; row < m_nRows - 1; ++row)
    if (BarRect(TRUE, row).PtInRect(pt)) return vSplitterBar1 + row;
  for (int col = 0; col < m_nCols - 1; ++col)
    if (BarRect(FALSE, col).PtInRect(pt)) return hSplitterBar1 + col;
  return noHit;
}

void CSplitterWnd::OnDrawSplitter(CDC* pDC, ESplitType nType, const CRect& rectArg) {
  // Without a DC nothing is drawn; the area is only marked for a later OnPaint.
  if (pDC == nullptr) {
    ::RedrawWindow(m_hWnd, &rectArg, nullptr, RDW_INVALIDATE | RDW_NOCHILDREN);
    return;
  }
  CRect rect = rectArg;
  switch (nType) {
    case splitBorder:
      pDC->Draw3dRect(rect, ::GetSysColor(COLOR_BTNSHADOW), ::GetSysColor(COLOR_BTNHIGHLIGHT));
      rect.DeflateRect(1, 1);
      pDC->Draw3dRect(rect, ::GetSysColor(COLOR_WINDOWFRAME), ::GetSysColor(COLOR_3DFACE));
      break;
    case splitBox:
    case splitIntersection:
    case splitBar:
      pDC->FillSolidRect(rect, ::GetSysColor(COLOR_3DFACE));
      break;
  }
}

void CSplitterWnd::OnPaint() {
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  for (int row = 0; row < m_nRows - 1; ++row) OnDrawSplitter(&dc, splitBar, BarRect(TRUE, row));
  for (int col = 0; col < m_nCols - 1; ++col) OnDrawSplitter(&dc, splitBar, BarRect(FALSE, col));
  // Intersections of row and column bars.
  for (int row = 0; row < m_nRows - 1; ++row)
    for (int col = 0; col < m_nCols - 1; ++col)
      OnDrawSplitter(&dc, splitIntersection, BarRect(TRUE, row) & BarRect(FALSE, col));
  // A border around every pane.
  for (int row = 0; row < m_nRows; ++row)
    for (int col = 0; col < m_nCols; ++col) {
      CWnd* pane = GetPane(row, col);
      if (!pane) continue;
      CRect r;
      pane->GetWindowRect(&r);
      ScreenToClient(&r);
      // The pane window covers its own rectangle, so the border goes just outside it. Borders come
      // after the bars because they can overlap the bar edges.
      r.InflateRect(m_cxBorder, m_cyBorder);
      OnDrawSplitter(&dc, splitBorder, r);
    }
}

BOOL CSplitterWnd::OnEraseBkgnd(CDC*) { return TRUE; }

void CSplitterWnd::OnSize(UINT nType, int cx, int cy) {
  if (nType != SIZE_MINIMIZED && cx > 0 && cy > 0) RecalcLayout();
  CWnd::OnSize(nType, cx, cy);
}

void CSplitterWnd::OnLButtonDown(UINT, CPoint pt) {
  if (m_bTracking) return;
  int ht = HitTest(pt);
  if (ht == noHit) return;
  StartTracking(ht);
  // Needs the m_rectTracker that StartTracking has just set. Keeping the distance to the grab
  // point stops the bar from jumping to the pointer.
  m_ptTrackOffset = pt - m_rectTracker.TopLeft();
}

void CSplitterWnd::StartTracking(int ht) {
  CRect inside;
  GetInsideRect(inside);
  m_htTrack = ht;
  if (ht >= vSplitterBar1 && ht < vSplitterBar1 + 16) {
    int row = ht - vSplitterBar1;
    m_rectTracker = BarRect(TRUE, row);
    // The bar moves between the top of its upper pane and the bottom of
    // its lower pane.
    int top = m_rectTracker.top - m_pRowInfo[row].nCurSize;
    int bottom = m_rectTracker.bottom + m_pRowInfo[row + 1].nCurSize;
    // m_rectLimit bounds the bar's top edge, hence the subtracted height. A bar at 102 to 109 with
    // a 50-pixel row below may move its top down to 109 + 50 - 7 = 152.
    m_rectLimit.SetRect(inside.left, top, inside.right, bottom - m_rectTracker.Height());
  } else if (ht >= hSplitterBar1 && ht < hSplitterBar1 + 16) {
    int col = ht - hSplitterBar1;
    m_rectTracker = BarRect(FALSE, col);
    int left = m_rectTracker.left - m_pColInfo[col].nCurSize;
    int right = m_rectTracker.right + m_pColInfo[col + 1].nCurSize;
    m_rectLimit.SetRect(left, inside.top, right - m_rectTracker.Width(), inside.bottom);
  } else {
    return;
  }
  m_bTracking = TRUE;
  SetCapture();
  OnInvertTracker(m_rectTracker);
}

void CSplitterWnd::OnMouseMove(UINT, CPoint pt) {
  if (!m_bTracking) return;
  CRect r = m_rectTracker;
  // Relies on the row codes being smaller than hSplitterBar1; StopTracking and OnSetCursor make
  // the same test.
  if (m_htTrack < hSplitterBar1) {
    int top = pt.y - m_ptTrackOffset.y;
    if (top < m_rectLimit.top) top = m_rectLimit.top;
    if (top > m_rectLimit.bottom) top = m_rectLimit.bottom;
    r.MoveToY(top);
  } else {
    int left = pt.x - m_ptTrackOffset.x;
    if (left < m_rectLimit.left) left = m_rectLimit.left;
    if (left > m_rectLimit.right) left = m_rectLimit.right;
    r.MoveToX(left);
  }
  if (r != m_rectTracker) {
    // Inverting the old place a second time erases it, so these calls have to stay paired from
    // StartTracking to StopTracking.
    OnInvertTracker(m_rectTracker);
    m_rectTracker = r;
    OnInvertTracker(m_rectTracker);
  }
}

void CSplitterWnd::OnLButtonUp(UINT, CPoint) { StopTracking(TRUE); }
void CSplitterWnd::OnCancelMode() { StopTracking(FALSE); }
void CSplitterWnd::OnCaptureChanged(CWnd* pWnd) {
  if (m_bTracking && pWnd != this) StopTracking(FALSE);
}

void CSplitterWnd::StopTracking(BOOL bAccept) {
  if (!m_bTracking) return;
  // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED at once. With the flag still set,
  // OnCaptureChanged would cancel the drag and invert the bar again.
  m_bTracking = FALSE;
  OnInvertTracker(m_rectTracker);
  if (::GetCapture() == m_hWnd) ::ReleaseCapture();
  if (!bAccept) return;
  if (m_htTrack < hSplitterBar1)
    TrackRowSize(m_rectTracker.top, m_htTrack - vSplitterBar1);
  else
    TrackColumnSize(m_rectTracker.left, m_htTrack - hSplitterBar1);
  RecalcLayout();
}

// Turns the dropped bar's top into an ideal size for the row above it: a row starting at 109 with
// the bar dropped at 139 gets 30. The other ideal sizes stay, and the last row absorbs the
// difference in RecalcLayout.
void CSplitterWnd::TrackRowSize(int y, int row) {
  CRect inside;
  GetInsideRect(inside);
  int top = inside.top;
  for (int i = 0; i < row; ++i) top += m_pRowInfo[i].nCurSize + m_cySplitterGap;
  int size = y - top;
  // Too small to keep: the pane shrinks to nothing.
  m_pRowInfo[row].nIdealSize = size < m_pRowInfo[row].nMinSize ? 0 : size;
}

void CSplitterWnd::TrackColumnSize(int x, int col) {
  CRect inside;
  GetInsideRect(inside);
  int left = inside.left;
  for (int i = 0; i < col; ++i) left += m_pColInfo[i].nCurSize + m_cxSplitterGap;
  int size = x - left;
  m_pColInfo[col].nIdealSize = size < m_pColInfo[col].nMinSize ? 0 : size;
}

void CSplitterWnd::OnInvertTracker(const CRect& rect) {
  // Leaving out DCX_CLIPCHILDREN lets the inverted bar show on top of the panes it is dragged
  // across.
  HDC hdc = ::GetDCEx(m_hWnd, nullptr, DCX_CACHE | DCX_CLIPSIBLINGS);
  if (!hdc) return;
  ::PatBlt(hdc, rect.left, rect.top, rect.Width(), rect.Height(), DSTINVERT);
  ::ReleaseDC(m_hWnd, hdc);
}

BOOL CSplitterWnd::OnSetCursor(CWnd* pWnd, UINT nHitTest, UINT message) {
  // Over a pane, pWnd is that pane, so the choice of cursor is left to the base class.
  if (nHitTest == HTCLIENT && pWnd == this) {
    POINT pt;
    ::GetCursorPos(&pt);
    ScreenToClient(&pt);
    // During a drag the cursor follows the bar being moved, even when the pointer has run past its
    // limit.
    int ht = m_bTracking ? m_htTrack : HitTest(pt);
    if (ht != noHit) {
      ::SetCursor(::LoadCursor(nullptr, ht < hSplitterBar1 ? IDC_SIZENS : IDC_SIZEWE));
      return TRUE;
    }
  }
  return CWnd::OnSetCursor(pWnd, nHitTest, message);
}
