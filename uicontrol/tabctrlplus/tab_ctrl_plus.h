// An owner-drawn tab strip that shows one child window per tab below its row
// of tabs; later tabs carry a close box.
#pragma once
#include <list>
#include <vector>

#include "platform/afx/afxwin.h"
#include "uicontrol/public/control_messages.h"
#include "uicontrol/tabctrlplus/handle.h"

// One tab's state. It is a plain object, not a window, so it receives no messages itself and is
// handed a CDC to draw with.
class TabItem {
 public:
  // Three parameters share names with fields; in the constructor body the bare names mean the
  // parameters.
  TabItem(const CRect& rcItem, LPCTSTR lpszItem, CWnd* pWnd, BOOL bHasCloseBox);
  void SetPosition(int iPos);
  void SetSelected(BOOL bSelected);
  void Draw(CDC* pDC);
  const CRect& GetRect() const { return rcItem; }
  BOOL IsSelected() const { return bSelected; }
  CWnd* GetWnd() const { return pWnd; }

  CRect rcItem;
  CString text;
  CWnd* pWnd;
  BOOL bHasCloseBox;
  BOOL bSelected;
  CRect rcCloseBox;
  BOOL bCloseBoxPressed;

 private:
  void ComputeCloseBox();
};

class CTabCtrlPlus : public CWnd {
  DECLARE_DYNAMIC(CTabCtrlPlus)

 public:
  CTabCtrlPlus();
  ~CTabCtrlPlus() override;

  BOOL PreCreateWindow(CREATESTRUCT& cs) override;
  void AddWindow(CWnd* pWnd);
  void AddTab(LPCTSTR lpszItem, int iWindowIndex);
  void SelectTab(int iItemIndex);
  int GetSelectedTab();
  CWnd* GetSelectedWindow();
  void DeleteTab(int i);
  int GetTabsWidth();
  int GetTabCount() const { return static_cast<int>(m_tabs.size()); }
  // No range check: i must be from 0 to GetTabCount() - 1, so an empty strip has no valid index.
  const TabItem& GetTab(int i) const { return *m_tabs[i]; }

 protected:
  afx_msg BOOL OnEraseBkgnd(CDC* pDC);
  afx_msg void OnSize(UINT nType, int cx, int cy);
  afx_msg void OnLButtonDown(UINT nFlags, CPoint point);
  afx_msg void OnLButtonUp(UINT nFlags, CPoint point);
  DECLARE_MESSAGE_MAP()

 private:
  void ArrangeTabs();
  void DrawCloseBox(int i);

  // Raw pointers: removing an entry destroys no window. Kept apart from m_tabs, so a window's
  // index need not equal its tab's.
  std::vector<CWnd*> m_windows;
  std::vector<Handle<TabItem>> m_tabs;
  // The GDI font is deleted with this member.
  CFont m_font;
};
