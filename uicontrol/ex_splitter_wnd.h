// A two-pane static splitter in which one pane keeps a configured size
// between a minimum and a maximum, with flat bars of one colour.
#pragma once
#include "platform/afx/afxwin.h"

class CExSplitterWnd : public CSplitterWnd {
 public:
  CExSplitterWnd();
  ~CExSplitterWnd() override;
  void SetRowInfo(int iRow, int iHeight, int iMin, int iMax);
  void SetColumnInfo(int iCol, int nWidth, int iMin, int iMax);
  void SetBkColor(COLORREF crBkgnd) { m_crBar = crBkgnd; }
  void OnDrawSplitter(CDC* pDC, ESplitType nType, const CRect& rect) override;

  int GetSplitType() const { return m_iSplitType; }
  int GetBarSize() const { return m_iBarSize; }

 protected:
  afx_msg void OnSize(UINT nType, int cx, int cy);
  afx_msg void OnLButtonUp(UINT nFlags, CPoint point);
  DECLARE_MESSAGE_MAP()

 private:
  void MeasureBar();
  int PaneExtent(int row, int col, bool height);

  int m_iSplitType;  // 0 none, 1 rows, 2 columns
  int m_iFixedIndex;
  int m_iFixedSize;
  int m_iMin;
  int m_iMax;
  int m_iBarSize;
  COLORREF m_crBar;
};
