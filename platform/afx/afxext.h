// CSplitterWnd: the static splitter. Panes are children with the ids
// IdFromRowCol(row, col); rows and columns have an ideal and a minimum size,
// the last row (column) takes what is left. Between panes are bars the user
// drags; borders of m_cxBorder pixels surround every pane. All drawing of
// bars and borders goes through OnDrawSplitter.
#pragma once
#include "afxframe.h"

class CSplitterWnd : public CWnd {
  DECLARE_DYNAMIC(CSplitterWnd)
public:
  CSplitterWnd();
  ~CSplitterWnd() override;

  BOOL CreateStatic(CWnd* pParentWnd, int nRows, int nCols, DWORD dwStyle = WS_CHILD | WS_VISIBLE,
                    UINT nID = AFX_IDW_PANE_FIRST);
  // Creates pane (row, col) from its run-time class; sizeInit gives the
  // ideal height of the row and width of the column. A pane that fails
  // deletes itself if its class does so.
  virtual BOOL CreateView(int row, int col, CRuntimeClass* pViewClass, SIZE sizeInit, CCreateContext* pContext);

  int GetRowCount() const { return m_nRows; }
  int GetColumnCount() const { return m_nCols; }
  void GetRowInfo(int row, int& cyCur, int& cyMin) const;
  void SetRowInfo(int row, int cyIdeal, int cyMin);
  void GetColumnInfo(int col, int& cxCur, int& cxMin) const;
  void SetColumnInfo(int col, int cxIdeal, int cxMin);
  CWnd* GetPane(int row, int col) const;
  BOOL IsChildPane(CWnd* pWnd, int* pRow, int* pCol);
  virtual int IdFromRowCol(int row, int col) const { return AFX_IDW_PANE_FIRST + row * 16 + col; }
  // Places the panes for the current ideal sizes and repaints the bars.
  virtual void RecalcLayout();

  enum ESplitType { splitBox, splitBar, splitIntersection, splitBorder };
  // pDC null: only invalidate rect.
  virtual void OnDrawSplitter(CDC* pDC, ESplitType nType, const CRect& rect);
  virtual void OnInvertTracker(const CRect& rect);

  struct CRowColInfo {
    int nMinSize;
    int nIdealSize;
    int nCurSize;
  };

  // Hit codes: row bars are vSplitterBar1 + row, column bars hSplitterBar1 + col.
  enum HitTestValue { noHit = 0, vSplitterBar1 = 101, hSplitterBar1 = 201, splitterIntersection1 = 301 };
  virtual int HitTest(CPoint pt) const;

protected:
  virtual void StartTracking(int ht);
  virtual void StopTracking(BOOL bAccept);
  virtual void TrackRowSize(int y, int row);
  virtual void TrackColumnSize(int x, int col);
  void GetInsideRect(CRect& rect) const;
  // The rectangle of a row (or column) bar in client coordinates.
  CRect BarRect(BOOL bRow, int index) const;
  void LayoutAxis(CRowColInfo* pInfo, int nCount, int nExtent, int nGap);

  afx_msg void OnSize(UINT nType, int cx, int cy);
  afx_msg void OnPaint();
  afx_msg void OnLButtonDown(UINT nFlags, CPoint pt);
  afx_msg void OnMouseMove(UINT nFlags, CPoint pt);
  afx_msg void OnLButtonUp(UINT nFlags, CPoint pt);
  afx_msg BOOL OnSetCursor(CWnd* pWnd, UINT nHitTest, UINT message);
  afx_msg void OnCancelMode();
  afx_msg void OnCaptureChanged(CWnd* pWnd);
  afx_msg BOOL OnEraseBkgnd(CDC* pDC);
  DECLARE_MESSAGE_MAP()

  int m_nMaxRows = 0, m_nMaxCols = 0;
  int m_nRows = 0, m_nCols = 0;
  int m_cxSplitter = 7, m_cySplitter = 7;        // bar width
  int m_cxSplitterGap = 7, m_cySplitterGap = 7;  // distance between panes
  int m_cxBorder = 2, m_cyBorder = 2;            // border drawn around each pane
  CRowColInfo* m_pColInfo = nullptr;
  CRowColInfo* m_pRowInfo = nullptr;
  BOOL m_bTracking = FALSE;
  int m_htTrack = noHit;
  CRect m_rectTracker;
  CRect m_rectLimit;
  CPoint m_ptTrackOffset;
};
