#include "uicontrol/tabctrlplus/tab_ctrl_plus.h"

#include "uicontrol/public/browser_rules.h"

namespace {
const COLORREF kBackground = RGB(206, 219, 239);
const COLORREF kBorder = RGB(156, 170, 189);
const COLORREF kPressed = RGB(64, 64, 64);
const COLORREF kSelectedLine = RGB(0, 134, 255);
const int kTabHeight = 21;

void Line(CDC* pDC, COLORREF colour, int width, int x1, int y1, int x2, int y2) {
  CPen pen(PS_SOLID, width, colour);
  CPen* old = pDC->SelectObject(&pen);
  pDC->MoveTo(x1, y1);
  pDC->LineTo(x2, y2);
  pDC->SelectObject(old);
}

void Frame(CDC* pDC, const CRect& rc, COLORREF colour) {
  CBrush brush(colour);
  pDC->FrameRect(&rc, &brush);
}
}  // namespace

// ---------------------------------------------------------------------------
// TabItem

TabItem::TabItem(const CRect& rc, LPCTSTR lpszItem, CWnd* wnd, BOOL closeBox)
    : rcItem(rc), text(lpszItem ? lpszItem : ""), pWnd(wnd), bHasCloseBox(closeBox), bSelected(FALSE),
      bCloseBoxPressed(FALSE) {
  ComputeCloseBox();
}

void TabItem::ComputeCloseBox() {
  TabBox b = TabCloseBox({rcItem.left, rcItem.top, rcItem.right, rcItem.bottom});
  rcCloseBox.SetRect(b.left, b.top, b.right, b.bottom);
}

void TabItem::SetPosition(int iPos) {
  const int w = rcItem.Width();
  rcItem.left = iPos;
  rcItem.right = iPos + w;
  ComputeCloseBox();
}

void TabItem::SetSelected(BOOL selected) {
  bSelected = selected;
  if (pWnd && pWnd->GetSafeHwnd()) pWnd->ShowWindow(selected ? SW_SHOW : SW_HIDE);
}

void TabItem::Draw(CDC* pDC) {
  Frame(pDC, rcItem, kBorder);
  CRect rcText(rcItem.left + 18, rcItem.top, bHasCloseBox ? rcCloseBox.left : rcItem.right, rcItem.bottom);
  pDC->DrawText(text, &rcText, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX | DT_WORD_ELLIPSIS);
  if (bHasCloseBox) {
    const COLORREF c = bCloseBoxPressed ? kPressed : kBorder;
    Line(pDC, c, 2, rcCloseBox.left, rcCloseBox.top, rcCloseBox.right, rcCloseBox.bottom);
    Line(pDC, c, 2, rcCloseBox.right, rcCloseBox.top, rcCloseBox.left, rcCloseBox.bottom);
  }
  if (bSelected) {
    Line(pDC, kBackground, 1, rcItem.left + 1, rcItem.bottom - 1, rcItem.right, rcItem.bottom - 1);
    Line(pDC, kSelectedLine, 2, rcItem.left + 1, rcItem.top + 1, rcItem.right - 1, rcItem.top + 1);
  }
}

// ---------------------------------------------------------------------------
// CTabCtrlPlus

IMPLEMENT_DYNAMIC(CTabCtrlPlus, CWnd)

BEGIN_MESSAGE_MAP(CTabCtrlPlus, CWnd)
  ON_WM_ERASEBKGND()
  ON_WM_SIZE()
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONUP()
END_MESSAGE_MAP()

CTabCtrlPlus::CTabCtrlPlus() {
  LOGFONTA lf = {};
  lf.lfHeight = 14;
  lf.lfWeight = 400;
  lstrcpyA(lf.lfFaceName, "MS Sans Serif");
  m_font.CreateFontIndirect(&lf);
}

CTabCtrlPlus::~CTabCtrlPlus() {}

BOOL CTabCtrlPlus::PreCreateWindow(CREATESTRUCT& cs) {
  cs.style |= WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
  return CWnd::PreCreateWindow(cs);
}

void CTabCtrlPlus::AddWindow(CWnd* pWnd) {
  if (!pWnd) return;
  m_windows.push_back(pWnd);
  pWnd->Create(nullptr, nullptr, WS_CHILD, CRect(0, 0, 0, 0), this, 1314);
}

int CTabCtrlPlus::GetTabsWidth() {
  std::vector<int> widths;
  for (const auto& t : m_tabs) widths.push_back(t->rcItem.Width());
  return TabRowWidth(widths);
}

void CTabCtrlPlus::AddTab(LPCTSTR lpszItem, int iWindowIndex) {
  if (iWindowIndex < 0 || iWindowIndex >= static_cast<int>(m_windows.size())) return;
  CSize extent(0, 0);
  {
    CClientDC dc(this);
    CFont* old = dc.SelectObject(&m_font);
    extent = dc.GetTextExtent(lpszItem ? lpszItem : "");
    dc.SelectObject(old);
  }
  const bool closeBox = !m_tabs.empty();
  CRect rc(0, 0, TabWidth(extent.cx, closeBox), kTabHeight);
  if (!m_tabs.empty()) {
    CRect client;
    GetClientRect(&client);
    if (client.Width() < GetTabsWidth() + rc.Width()) return;  // no room
  }
  m_tabs.push_back(Handle<TabItem>(new TabItem(rc, lpszItem, m_windows[iWindowIndex], closeBox)));
  ArrangeTabs();
  Invalidate(TRUE);
}

void CTabCtrlPlus::ArrangeTabs() {
  std::vector<int> widths;
  for (const auto& t : m_tabs) widths.push_back(t->rcItem.Width());
  std::vector<int> pos = TabPositions(widths);
  for (size_t i = 0; i < m_tabs.size(); ++i) m_tabs[i]->SetPosition(pos[i]);
  if (GetSafeHwnd()) Invalidate(TRUE);
}

void CTabCtrlPlus::SelectTab(int iItemIndex) {
  // An index outside the tabs (a tab refused for lack of room) selects nothing.
  if (iItemIndex < 0 || iItemIndex >= GetTabCount()) return;
  for (auto& t : m_tabs) t->SetSelected(FALSE);
  m_tabs[iItemIndex]->SetSelected(TRUE);
  CRect client;
  GetClientRect(&client);
  OnSize(SIZE_RESTORED, client.Width(), client.Height());
  Invalidate(TRUE);
}

int CTabCtrlPlus::GetSelectedTab() {
  for (int i = 0; i < GetTabCount(); ++i)
    if (m_tabs[i]->bSelected) return i;
  return -1;
}

CWnd* CTabCtrlPlus::GetSelectedWindow() {
  const int i = GetSelectedTab();
  return i < 0 ? nullptr : m_tabs[i]->pWnd;
}

void CTabCtrlPlus::DeleteTab(int i) {
  if (i < 0 || i >= GetTabCount()) return;
  SelectTab(0);
  m_tabs.erase(m_tabs.begin() + i);
  ArrangeTabs();
}

void CTabCtrlPlus::OnSize(UINT nType, int cx, int cy) {
  CWnd::OnSize(nType, cx, cy);
  CRect content(0, 0, cx, cy);
  content.DeflateRect(4, 4);
  content.top += 20;
  CWnd* selected = GetSelectedWindow();
  for (CWnd* w : m_windows)
    if (w != selected && w->GetSafeHwnd()) w->MoveWindow(0, 0, 0, 0, FALSE);
  if (selected && selected->GetSafeHwnd()) selected->MoveWindow(&content, TRUE);
}

BOOL CTabCtrlPlus::OnEraseBkgnd(CDC* pDC) {
  CRect client;
  GetClientRect(&client);
  pDC->FillSolidRect(&client, kBackground);
  CRect content = client;
  content.top = 20;
  Frame(pDC, content, kBorder);
  CFont* old = pDC->SelectObject(&m_font);
  for (auto& t : m_tabs) t->Draw(pDC);
  pDC->SelectObject(old);
  return TRUE;
}

void CTabCtrlPlus::DrawCloseBox(int i) {
  CClientDC dc(this);
  CRect rc = m_tabs[i]->rcCloseBox;
  rc.InflateRect(1, 1);
  dc.FillSolidRect(&rc, kBackground);
  TabItem& t = *m_tabs[i];
  const COLORREF c = t.bCloseBoxPressed ? kPressed : kBorder;
  Line(&dc, c, 2, t.rcCloseBox.left, t.rcCloseBox.top, t.rcCloseBox.right, t.rcCloseBox.bottom);
  Line(&dc, c, 2, t.rcCloseBox.right, t.rcCloseBox.top, t.rcCloseBox.left, t.rcCloseBox.bottom);
}

void CTabCtrlPlus::OnLButtonDown(UINT nFlags, CPoint point) {
  for (int i = 0; i < GetTabCount(); ++i) {
    TabItem& t = *m_tabs[i];
    if (t.bHasCloseBox && t.rcCloseBox.PtInRect(point)) {
      SetCapture();
      t.bCloseBoxPressed = TRUE;
      DrawCloseBox(i);
      return;
    }
    if (t.rcItem.PtInRect(point) && !t.bSelected) {
      SelectTab(i);
      CWnd::OnLButtonDown(nFlags, point);
      if (CWnd* parent = GetParent()) parent->SendMessage(WM_TAB_CHANGED, 0, 0);
      return;
    }
  }
  CWnd::OnLButtonDown(nFlags, point);
}

void CTabCtrlPlus::OnLButtonUp(UINT nFlags, CPoint point) {
  if (::GetCapture() != m_hWnd) {
    CWnd::OnLButtonUp(nFlags, point);
    return;
  }
  ::ReleaseCapture();
  for (int i = 0; i < GetTabCount(); ++i) {
    TabItem& t = *m_tabs[i];
    if (t.bHasCloseBox && t.rcCloseBox.PtInRect(point)) {
      DeleteTab(i);
      CWnd::OnLButtonUp(nFlags, point);
      if (CWnd* parent = GetParent()) parent->SendMessage(WM_TAB_CHANGED, 0, 0);
      return;
    }
    if (t.bCloseBoxPressed) {
      t.bCloseBoxPressed = FALSE;
      DrawCloseBox(i);
    }
  }
  CWnd::OnLButtonUp(nFlags, point);
}
