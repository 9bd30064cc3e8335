/*
 * Keeps one of two panes at a configured size and brings it back within its limits after a drag.
 * SetRowInfo and SetColumnInfo only store the settings; drawing the bar for the first time
 * measures its thickness and applies the size. After that a resize of the window is taken up by
 * the other pane, and releasing the mouse button clamps the fixed one. The base class is only
 * given sizes for pane 0, so a fixed pane 1 is set through what pane 0 leaves over.
 */
#include "uicontrol/ex_splitter_wnd.h"

BEGIN_MESSAGE_MAP(CExSplitterWnd, CSplitterWnd)
  ON_WM_SIZE()
  ON_WM_LBUTTONUP()
END_MESSAGE_MAP()

CExSplitterWnd::CExSplitterWnd()
    : m_iSplitType(0), m_iFixedIndex(0), m_iFixedSize(0), m_iMin(0), m_iMax(0), m_iBarSize(0),
      m_crBar(RGB(239, 239, 247)) {}

CExSplitterWnd::~CExSplitterWnd() {}

void CExSplitterWnd::SetRowInfo(int iRow, int iHeight, int iMin, int iMax) {
  m_iSplitType = 1;
  m_iFixedIndex = iRow;
  m_iFixedSize = iHeight;
  m_iMin = iMin;
  m_iMax = iMax;
}

void CExSplitterWnd::SetColumnInfo(int iCol, int nWidth, int iMin, int iMax) {
  m_iSplitType = 2;
  m_iFixedIndex = iCol;
  m_iFixedSize = nWidth;
  m_iMin = iMin;
  m_iMax = iMax;
}

// Extents are client sizes, so a pane's own borders are not counted and end up in m_iBarSize. A
// pane without a window counts as 0.
int CExSplitterWnd::PaneExtent(int row, int col, bool height) {
  CWnd* pane = GetPane(row, col);
  if (!pane || !pane->GetSafeHwnd()) return 0;
  CRect rc;
  pane->GetClientRect(&rc);
  return height ? rc.Height() : rc.Width();
}

void CExSplitterWnd::MeasureBar() {
  CRect client;
  GetClientRect(&client);
  const bool rows = m_iSplitType == 1;
  const int n = rows ? GetRowCount() : GetColumnCount();
  int sum = 0;
  for (int i = 0; i < n; ++i) sum += rows ? PaneExtent(i, 0, true) : PaneExtent(0, i, false);
  // What the panes do not cover is the bar: a client width of 600 with panes of 400 and 193 gives
  // 7. A second pane fixed at 200 then makes pane 0 593 - 200 = 393 wide.
  m_iBarSize = (rows ? client.Height() : client.Width()) - sum;
  if (m_iFixedIndex == 0) {
    if (rows)
      CSplitterWnd::SetRowInfo(0, m_iFixedSize, 0);
    else
      CSplitterWnd::SetColumnInfo(0, m_iFixedSize, 0);
  } else if (m_iFixedIndex == 1 && m_iBarSize > 0) {
    if (rows)
      CSplitterWnd::SetRowInfo(0, sum - m_iFixedSize, 0);
    else
      CSplitterWnd::SetColumnInfo(0, sum - m_iFixedSize, 0);
  }
  RecalcLayout();
}

void CExSplitterWnd::OnSize(UINT nType, int cx, int cy) {
  CSplitterWnd::OnSize(nType, cx, cy);
  if (m_iSplitType == 0) return;
  // A bar size of 0 means not measured yet; MeasureBar then places the panes when the bar is
  // drawn.
  if (m_iFixedIndex == 1 && m_iBarSize != 0) {
    if (m_iSplitType == 1) {
      // Starts from the configured size, not the dragged one. A height of 300 with 100 fixed and a
      // bar of 7 leaves 193.
      int h = cy - m_iFixedSize - m_iBarSize;
      CSplitterWnd::SetRowInfo(0, h > 0 ? h : 0, 0);
    } else {
      int w = cx - m_iFixedSize - m_iBarSize;
      CSplitterWnd::SetColumnInfo(0, w > 0 ? w : 0, 0);
    }
  }
  RecalcLayout();
}

void CExSplitterWnd::OnLButtonUp(UINT nFlags, CPoint point) {
  // The base class ends the drag and moves the bar first, so the extents read below are the new
  // ones.
  CSplitterWnd::OnLButtonUp(nFlags, point);
  CRect client;
  GetClientRect(&client);
  if (m_iSplitType == 1) {
    const int h = PaneExtent(m_iFixedIndex, 0, true);
    if (m_iFixedIndex == 0) {
      if (h < m_iMin)
        CSplitterWnd::SetRowInfo(0, m_iMin, 0);
      else if (h > m_iMax)
        CSplitterWnd::SetRowInfo(0, m_iMax, 0);
    } else if (m_iFixedIndex == 1) {
      // With a client height of 500, a bar of 7 and a minimum of 100, a lower pane dragged to 60
      // sets row 0 to 393. The floor of 20 for the upper pane is tried only when the lower one is
      // within its limits.
      if (h < m_iMin)
        CSplitterWnd::SetRowInfo(0, client.Height() - m_iBarSize - m_iMin, 0);
      else if (h > m_iMax)
        CSplitterWnd::SetRowInfo(0, client.Height() - m_iBarSize - m_iMax, 0);
      else if (PaneExtent(0, 0, true) < 20)
        CSplitterWnd::SetRowInfo(0, 20, 0);
    }
    RecalcLayout();
  } else if (m_iSplitType == 2) {
    const int w = PaneExtent(0, m_iFixedIndex, false);
    if (m_iFixedIndex == 0) {
      if (w < m_iMin)
        CSplitterWnd::SetColumnInfo(0, m_iMin, 0);
      else if (w > m_iMax)
        CSplitterWnd::SetColumnInfo(0, m_iMax, 0);
    } else if (m_iFixedIndex == 1) {
      if (w < m_iMin)
        CSplitterWnd::SetColumnInfo(0, client.Width() - m_iBarSize - m_iMin, 0);
      else if (w > m_iMax)
        CSplitterWnd::SetColumnInfo(0, client.Width() - m_iBarSize - m_iMax, 0);
    }
    RecalcLayout();
  }
}

void CExSplitterWnd::OnDrawSplitter(CDC* pDC, ESplitType nType, const CRect& rect) {
  if (!pDC) return;
  switch (nType) {
    case splitBox:
    case splitIntersection:
    case splitBorder:
      pDC->FillSolidRect(&rect, m_crBar);
      break;
    case splitBar:
      // MeasureBar runs again on each bar drawing for as long as it finds 0.
      if (m_iSplitType != 0 && m_iBarSize == 0) MeasureBar();
      pDC->FillSolidRect(&rect, m_crBar);
      break;
    default:
      CSplitterWnd::OnDrawSplitter(pDC, nType, rect);
  }
}
