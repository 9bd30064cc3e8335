// An owner-drawn multi-column list whose cells hold up to four items, each an
// optional check box, an optional icon and a text; check box clicks go to the
// item's receiver.
#pragma once
#include <vector>

#include "platform/afx/afxwin.h"
#include "uicontrol/extend_header_ctrl.h"
#include "uicontrol/public/control_messages.h"

enum ARRANGE_FORMAT {
  ARRANGE_LEFT = 0,
  ARRANGE_RIGHT = 1,
  ARRANGE_CENTER = 2,
};

class ICheckBoxNotify {
 public:
  virtual ~ICheckBoxNotify() {}
  virtual int OnCheckBoxClick(BOOL bChecked, int iRow, int iColumn, int iItem) = 0;
};

// This sizes the array inside each cell, so raising it enlarges every cell by a whole
// EXTEND_LIST_ITEM, whether the cell uses the slot or not.
const UINT kExtendListMaxItems = 4;

struct EXTEND_LIST_ITEM {
  BOOL hasCheckbox;
  BOOL checked;
  HICON hIcon;
  // Holds at most 259 characters and the closing zero; longer text has to be cut before it is
  // stored here.
  char text[260];
  // A plain pointer that is copied along with the item and keeps nothing alive, so the receiver
  // has to outlive the rows that name it.
  ICheckBoxNotify* pNotify;
  DWORD reserved;
  RECT rcCheckbox;
};

// Plain data without a constructor: a local one holds garbage until it is zeroed or filled. count
// tells how many entries of items are in use and must stay within 0 to kExtendListMaxItems.
struct EXTEND_LIST_CELL {
  UINT count;
  EXTEND_LIST_ITEM items[kExtendListMaxItems];
  COLORREF crText;
  int width;
  UINT format;
};

struct EXTEND_LIST_ROW {
  int top;
  int height;
  int index;
  BOOL selected;
  std::vector<EXTEND_LIST_CELL> cells;
};

class CExtendListCtrl : public CWnd {
  DECLARE_DYNAMIC(CExtendListCtrl)

 public:
  CExtendListCtrl();
  ~CExtendListCtrl() override;

  BOOL PreCreateWindow(CREATESTRUCT& cs) override;
  BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;

  void InsertColumn(LPCTSTR lpszText, DWORD dwWidth, ARRANGE_FORMAT eArragn);
  int AddRow();
  int SetCell(int iRow, const EXTEND_LIST_CELL* pCell);
  void DeleteAllRows();
  int GetSelectedRow();
  void SetNotifyWindow(HWND hWnd) { m_hNotify = hWnd; }

  int GetRowCount() const { return static_cast<int>(m_rows.size()); }
  // Gives nullptr for an index out of range, so the -1 that ClickAt answers for no hit can be
  // passed in as it is.
  EXTEND_LIST_ROW* GetRow(int i) { return i >= 0 && i < GetRowCount() ? m_rows[i] : nullptr; }
  CPoint GetScrollPosition() const { return CPoint(m_xPos, m_yPos); }
  // Paints the whole list into a DC as its background erase does.
  void PaintTo(CDC* pDC);

  CExtendHeaderCtrl m_header;

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT lpcs);
  afx_msg void OnSize(UINT nType, int cx, int cy);
  afx_msg BOOL OnEraseBkgnd(CDC* pDC);
  afx_msg void OnHScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar);
  afx_msg void OnVScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar);
  afx_msg BOOL OnMouseWheel(UINT nFlags, short zDelta, CPoint pt);
  afx_msg void OnLButtonDown(UINT nFlags, CPoint point);
  afx_msg void OnLButtonDblClk(UINT nFlags, CPoint point);
  afx_msg void OnRButtonUp(UINT nFlags, CPoint point);
  afx_msg void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags);
  DECLARE_MESSAGE_MAP()

 private:
  void LayoutHeader(BOOL redraw);
  void RecomputeRanges(BOOL keepPositions);
  void Scroll(int bar, int delta);
  int ClickAt(CPoint point);  // the hit row, -1 when none
  void SelectRow(int i);
  void EnsureRowVisible(int i);
  void InvalidateRow(int i);
  void DrawRow(CDC* pDC, EXTEND_LIST_ROW* row);
  void DrawCell(CDC* pDC, EXTEND_LIST_CELL& cell, const CRect& rc, BOOL selected);
  UINT FormatOf(int column) const;
  int HeaderHeight();
  void ToggleFirstCheckbox(int i);

  // Holds pointers, not rows: when the vector grows only the pointers move, and a row got from
  // GetRow keeps its address until that row is deleted.
  std::vector<EXTEND_LIST_ROW*> m_rows;
  std::vector<ARRANGE_FORMAT> m_formats;
  int m_totalWidth, m_totalHeight;
  int m_xPos, m_yPos, m_xPage, m_yPage;
  CFont m_font;
  HWND m_hNotify;
};
