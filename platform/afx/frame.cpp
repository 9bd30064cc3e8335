// CFrameWnd, CView and CScrollView.
#include "afximpl.h"

// Gives a program its main frame window, the view that fills it, and a view that scrolls over a
// larger area. Creation runs from LoadFrame through Create to OnCreate, where the class named in
// the create context is built as the pane AFX_IDW_PANE_FIRST and stretched over the client area.
// The frame remembers one active view, m_pViewActive, and offers it commands and focus first. The
// scrolling view keeps its position in the window's own scroll bars: UpdateBars sets their range,
// the scroll handlers move them, and OnPrepareDC shifts drawing to match. Frames and views delete
// themselves in PostNcDestroy, so they must be created with new.
IMPLEMENT_DYNCREATE(CFrameWnd, CWnd)
IMPLEMENT_DYNAMIC(CView, CWnd)
IMPLEMENT_DYNAMIC(CScrollView, CView)

const CRect CFrameWnd::rectDefault(CW_USEDEFAULT, CW_USEDEFAULT, 0, 0);
const SIZE CScrollView::sizeDefault = {0, 0};

#define AFX_WS_DEFAULT_VIEW (WS_CHILD | WS_VISIBLE | WS_BORDER)

BEGIN_MESSAGE_MAP(CFrameWnd, CWnd)
  ON_WM_CREATE()
  ON_WM_SIZE()
  ON_WM_SETFOCUS()
  ON_WM_CLOSE()
  ON_WM_ERASEBKGND()
  ON_WM_INITMENUPOPUP()
END_MESSAGE_MAP()

CFrameWnd::CFrameWnd() = default;
CFrameWnd::~CFrameWnd() = default;

namespace {
void RegisterFrameOrViewClass() {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = ::DefWindowProcA;
  wc.hInstance = AfxGetInstanceHandle();
  wc.hCursor = ::LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
  wc.hIcon = ::LoadIcon(nullptr, IDI_APPLICATION);
  wc.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
  wc.lpszClassName = _afxWndFrameOrView;
  AfxRegisterClass(&wc);
}
}  // namespace

BOOL CFrameWnd::PreCreateWindow(CREATESTRUCT& cs) {
  if (cs.lpszClass == nullptr) {
    RegisterFrameOrViewClass();
    cs.lpszClass = _afxWndFrameOrView;
  }
  if (cs.style & FWS_ADDTOTITLE) cs.style |= FWS_PREFIXTITLE;
  cs.dwExStyle |= WS_EX_CLIENTEDGE;
  return TRUE;
}

BOOL CFrameWnd::Create(LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect,
                       CWnd* pParentWnd, LPCSTR lpszMenuName, DWORD dwExStyle, CCreateContext* pContext) {
  HMENU hMenu = nullptr;
  if (lpszMenuName != nullptr) {
    HINSTANCE hInst = AfxFindResourceHandle(lpszMenuName, MAKEINTRESOURCEA(4) /* RT_MENU */);
    hMenu = ::LoadMenuA(hInst, lpszMenuName);
  }
  m_strTitle = lpszWindowName;
  if (!CreateEx(dwExStyle, lpszClassName, lpszWindowName, dwStyle, rect.left, rect.top, rect.right - rect.left,
                rect.bottom - rect.top, pParentWnd->GetSafeHwnd(), hMenu, (LPVOID)pContext)) {
    if (hMenu) ::DestroyMenu(hMenu);
    return FALSE;
  }
  return TRUE;
}

BOOL CFrameWnd::LoadFrame(UINT nIDResource, DWORD dwDefaultStyle, CWnd* pParentWnd, CCreateContext* pContext) {
  m_nIDHelp = nIDResource;
  CString title;
  title.LoadString(nIDResource);
  int nl = title.Find('\n');
  // The resource string may hold several parts split by newlines, and only the first is the
  // caption: "Editor\nDoc" gives "Editor".
  if (nl >= 0) title = title.Left(nl);
  LPCSTR name = MAKEINTRESOURCEA(nIDResource);
  HINSTANCE hInst = AfxFindResourceHandle(name, MAKEINTRESOURCEA(14) /* RT_GROUP_ICON */);
  HICON hIcon = ::LoadIconA(hInst, name);
  LPCSTR cls = AfxRegisterWndClass(CS_DBLCLKS, ::LoadCursor(nullptr, IDC_ARROW), (HBRUSH)(COLOR_WINDOW + 1),
                                   hIcon ? hIcon : ::LoadIcon(nullptr, IDI_APPLICATION));
  // Create takes a null menu name to mean no menu, so the name is passed on only when the resource
  // exists.
  LPCSTR menu = ::FindResourceA(AfxFindResourceHandle(name, MAKEINTRESOURCEA(4)), name, MAKEINTRESOURCEA(4)) ? name : nullptr;
  if (!Create(cls, title, dwDefaultStyle, rectDefault, pParentWnd, menu, 0, pContext)) return FALSE;
  m_hAccelTable = ::LoadAcceleratorsA(AfxFindResourceHandle(name, MAKEINTRESOURCEA(9) /* RT_ACCELERATOR */), name);
  // Without a context the first update is sent from here. With one, it is left to a later
  // InitialUpdateFrame call.
  if (pContext == nullptr) SendMessageToDescendants(WM_INITIALUPDATE, 0, 0, TRUE, TRUE);
  return TRUE;
}

int CFrameWnd::OnCreate(LPCREATESTRUCT lpcs) {
  // The context given to Create travels through CreateEx as the creation parameter and comes back
  // here. Returning -1 below makes Windows destroy the window, so CreateEx fails.
  CCreateContext* pContext = (CCreateContext*)lpcs->lpCreateParams;
  if (CWnd::OnCreate(lpcs) == -1) return -1;
  if (!OnCreateClient(lpcs, pContext)) return -1;
  RecalcLayout();
  return 0;
}

BOOL CFrameWnd::OnCreateClient(LPCREATESTRUCT, CCreateContext* pContext) {
  if (pContext != nullptr && pContext->m_pNewViewClass != nullptr) {
    if (CreateView(pContext, AFX_IDW_PANE_FIRST) == nullptr) return FALSE;
  }
  return TRUE;
}

CWnd* CFrameWnd::CreateView(CCreateContext* pContext, UINT nID) {
  CWnd* pView = (CWnd*)pContext->m_pNewViewClass->CreateObject();
  if (pView == nullptr) return nullptr;
  // A view that fails deletes itself (PostNcDestroy).
  if (!pView->Create(nullptr, nullptr, AFX_WS_DEFAULT_VIEW, CRect(0, 0, 0, 0), this, nID, pContext)) return nullptr;
  // The first view created becomes active without an OnActivateView call; a pane that is not a
  // CView leaves m_pViewActive alone.
  if (pView->IsKindOf(RUNTIME_CLASS(CView)) && m_pViewActive == nullptr) m_pViewActive = (CView*)pView;
  return pView;
}

void CFrameWnd::RecalcLayout(BOOL) {
  // Found by id rather than through m_pViewActive, so a pane that is not a view is laid out as
  // well.
  HWND hPane = ::GetDlgItem(m_hWnd, AFX_IDW_PANE_FIRST);
  if (!hPane) return;
  CRect rc;
  GetClientRect(&rc);
  ::MoveWindow(hPane, rc.left, rc.top, rc.Width(), rc.Height(), TRUE);
}

void CFrameWnd::ActivateFrame(int nCmdShow) {
  if (nCmdShow == -1) nCmdShow = IsWindowVisible() ? SW_SHOW : SW_SHOWNORMAL;
  ShowWindow(nCmdShow);
  BringWindowToTop();
}

void CFrameWnd::InitialUpdateFrame(void*, BOOL bMakeVisible) {
  SendMessageToDescendants(WM_INITIALUPDATE, 0, 0, TRUE, TRUE);
  if (bMakeVisible) ActivateFrame();
}

void CFrameWnd::SetActiveView(CView* pViewNew, BOOL bNotify) {
  CView* pOld = m_pViewActive;
  if (pOld == pViewNew) return;
  // Stored before the notifications, so m_pViewActive already holds the new view while both
  // OnActivateView handlers run. The old view is told first.
  m_pViewActive = pViewNew;
  if (bNotify && pOld) pOld->OnActivateView(FALSE, pViewNew, pOld);
  if (bNotify && pViewNew) pViewNew->OnActivateView(TRUE, pViewNew, pOld);
}

void CFrameWnd::OnUpdateFrameTitle(BOOL) {}

BOOL CFrameWnd::PreTranslateMessage(MSG* pMsg) {
  // Accelerators are tried ahead of the base class, so a key found in the table becomes a command
  // instead of typed input. The table is null when LoadFrame found no such resource.
  if (pMsg->message >= WM_KEYFIRST && pMsg->message <= WM_KEYLAST && m_hAccelTable != nullptr &&
      ::TranslateAcceleratorA(m_hWnd, m_hAccelTable, pMsg))
    return TRUE;
  return CWnd::PreTranslateMessage(pMsg);
}

BOOL CFrameWnd::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) {
  // The active view first, then the frame, then the application.
  CView* pView = GetActiveView();
  // The first handler to return TRUE ends the route, so a view can take over a command that the
  // frame or application also handles.
  if (pView != nullptr && pView->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
  if (CWnd::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
  CWinApp* pApp = AfxGetApp();
  if (pApp != nullptr && pApp->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
  return FALSE;
}

BOOL CFrameWnd::OnCommand(WPARAM wParam, LPARAM lParam) { return CWnd::OnCommand(wParam, lParam); }

void CFrameWnd::OnSize(UINT nType, int cx, int cy) {
  CWnd::OnSize(nType, cx, cy);
  if (nType != SIZE_MINIMIZED) RecalcLayout();
}

void CFrameWnd::OnSetFocus(CWnd* pOldWnd) {
  if (m_pViewActive && m_pViewActive->m_hWnd)
    m_pViewActive->SetFocus();
  else
    CWnd::OnSetFocus(pOldWnd);
}

void CFrameWnd::OnClose() { DestroyWindow(); }

void CFrameWnd::OnInitMenuPopup(CMenu* pPopupMenu, UINT nIndex, BOOL bSysMenu) {
  CWnd::OnInitMenuPopup(pPopupMenu, nIndex, bSysMenu);
  if (bSysMenu || pPopupMenu == nullptr) return;
  int n = (int)pPopupMenu->GetMenuItemCount();
  for (int i = 0; i < n; ++i) {
    UINT id = pPopupMenu->GetMenuItemID(i);
    if (id == 0 || id == (UINT)-1) continue;  // separator or submenu
    CCmdUI ui;
    ui.m_nID = id;
    ui.m_nIndex = (UINT)i;
    ui.m_pMenu = pPopupMenu;
    // An update handler that returns TRUE has dealt with the item, so the automatic enabling below
    // must not overrule it.
    if (OnCmdMsg(id, (int)CN_UPDATE_COMMAND_UI, &ui, nullptr)) continue;
    if (m_bAutoMenuEnable && id < 0xF000) {
      AFX_CMDHANDLERINFO info = {nullptr};
      // As in MFC, a non-null handler info only asks whether a command handler exists and does not
      // run it. An item that nobody handles is greyed.
      ui.Enable(OnCmdMsg(id, CN_COMMAND, nullptr, &info));
    }
  }
}

BOOL CFrameWnd::OnEraseBkgnd(CDC* pDC) {
  // The pane covers the client area; erasing under it only flickers.
  if (m_pViewActive != nullptr) return TRUE;
  return CWnd::OnEraseBkgnd(pDC);
}

void CFrameWnd::PostNcDestroy() { delete this; }

// ---------------------------------------------------------------------------
// CView

BEGIN_MESSAGE_MAP(CView, CWnd)
  ON_WM_CREATE()
  ON_WM_PAINT()
  ON_WM_MOUSEACTIVATE()
  ON_MESSAGE(WM_INITIALUPDATE, OnInitialUpdateMsg)
END_MESSAGE_MAP()

CView::CView() = default;
CView::~CView() {
  CFrameWnd* pFrame = m_hWnd ? GetParentFrame() : nullptr;
  if (pFrame && pFrame->GetActiveView() == this) pFrame->SetActiveView(nullptr, FALSE);
}

BOOL CView::PreCreateWindow(CREATESTRUCT& cs) {
  if (cs.lpszClass == nullptr) {
    RegisterFrameOrViewClass();
    cs.lpszClass = _afxWndFrameOrView;
  }
  // The plain border that CreateView requests through AFX_WS_DEFAULT_VIEW is traded for a sunken
  // edge; keeping both would draw two borders.
  if (cs.style & WS_BORDER) {
    cs.dwExStyle |= WS_EX_CLIENTEDGE;
    cs.style &= ~WS_BORDER;
  }
  return TRUE;
}

int CView::OnCreate(LPCREATESTRUCT lpcs) {
  if (CWnd::OnCreate(lpcs) == -1) return -1;
  return 0;
}

void CView::OnPaint() {
  CPaintDC dc(this);
  // Has to come before OnDraw: CScrollView sets the origin here, and without it drawing would
  // ignore the scroll position.
  OnPrepareDC(&dc);
  OnDraw(&dc);
}

void CView::OnInitialUpdate() { Invalidate(TRUE); }

// Turns the message sent by a frame or splitter into the virtual call, so the sender need not know
// which of its descendants are views.
LRESULT CView::OnInitialUpdateMsg(WPARAM, LPARAM) {
  OnInitialUpdate();
  return 0;
}

int CView::OnMouseActivate(CWnd* pDesktopWnd, UINT nHitTest, UINT message) {
  int r = CWnd::OnMouseActivate(pDesktopWnd, nHitTest, message);
  if (r == MA_NOACTIVATE || r == MA_NOACTIVATEANDEAT) return r;
  if (CFrameWnd* pFrame = GetParentFrame()) pFrame->SetActiveView(this);
  return r;
}

void CView::OnActivateView(BOOL, CView*, CView*) {}

void CView::PostNcDestroy() { delete this; }

BOOL CView::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) {
  return CWnd::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

// ---------------------------------------------------------------------------
// CScrollView

BEGIN_MESSAGE_MAP(CScrollView, CView)
  ON_WM_SIZE()
  ON_WM_HSCROLL()
  ON_WM_VSCROLL()
  ON_WM_MOUSEWHEEL()
END_MESSAGE_MAP()

CScrollView::CScrollView() = default;

// Stores the document size and the scroll steps, filling in steps given as 0: a height of 1000
// gives a page of 100 and a line of 10. It may run before the window exists; the bars are then set
// by the UpdateBars call in OnSize.
void CScrollView::SetScrollSizes(int nMapMode, SIZE sizeTotal, const SIZE& sizePage, const SIZE& sizeLine) {
  m_nMapMode = nMapMode;
  m_totalLog = sizeTotal;
  m_totalDev = sizeTotal;  // logical units are pixels (MM_TEXT)
  m_pageDev = sizePage;
  m_lineDev = sizeLine;
  if (m_totalDev.cy < 0) m_totalDev.cy = -m_totalDev.cy;
  if (m_pageDev.cx == 0) m_pageDev.cx = m_totalDev.cx / 10;
  if (m_pageDev.cy == 0) m_pageDev.cy = m_totalDev.cy / 10;
  if (m_lineDev.cx == 0) m_lineDev.cx = m_pageDev.cx / 10;
  if (m_lineDev.cy == 0) m_lineDev.cy = m_pageDev.cy / 10;
  if (m_hWnd != nullptr) {
    UpdateBars();
    Invalidate(TRUE);
  }
}

CPoint CScrollView::GetDeviceScrollPosition() const { return CPoint(GetScrollPos(SB_HORZ), GetScrollPos(SB_VERT)); }
CPoint CScrollView::GetScrollPosition() const { return GetDeviceScrollPosition(); }

void CScrollView::GetDeviceScrollSizes(int& nMapMode, SIZE& sizeTotal, SIZE& sizePage, SIZE& sizeLine) const {
  nMapMode = m_nMapMode;
  sizeTotal = m_totalDev;
  sizePage = m_pageDev;
  sizeLine = m_lineDev;
}

void CScrollView::UpdateBars() {
  // Showing or hiding a bar changes the client area, which sends WM_SIZE and leads back here
  // through OnSize. The flag stops that recursion.
  if (m_bInsideUpdate || m_hWnd == nullptr) return;
  m_bInsideUpdate = TRUE;
  // The area without our own bars.
  CRect rc;
  GetClientRect(&rc);
  CSize size = rc.Size();
  DWORD style = GetStyle();
  int cxV = ::GetSystemMetrics(SM_CXVSCROLL), cyH = ::GetSystemMetrics(SM_CYHSCROLL);
  // Room taken by bars now showing is added back, so the decision does not depend on the present
  // state and cannot flip between two layouts.
  if (style & WS_VSCROLL) size.cx += cxV;
  if (style & WS_HSCROLL) size.cy += cyH;
  bool needH = m_totalDev.cx > size.cx;
  bool needV = m_totalDev.cy > size.cy;
  // One bar can make the other necessary. With 17-pixel bars and 400 x 400 of room, a 500 x 390
  // document needs the horizontal bar; that leaves a height of 383, so 390 no longer fits and the
  // vertical bar comes too.
  if (needH && !needV) needV = m_totalDev.cy > size.cy - cyH;
  if (needV && !needH) needH = m_totalDev.cx > size.cx - cxV;
  CSize client(size.cx - (needV ? cxV : 0), size.cy - (needH ? cyH : 0));
  CPoint pos = GetDeviceScrollPosition();
  CPoint newPos(needH ? pos.x : 0, needV ? pos.y : 0);
  // After the window grows, the old position can lie past the new end, so it is pulled back until
  // the document's last part meets the window edge.
  if (needH && newPos.x > m_totalDev.cx - client.cx) newPos.x = m_totalDev.cx - client.cx;
  if (needV && newPos.y > m_totalDev.cy - client.cy) newPos.y = m_totalDev.cy - client.cy;
  if (newPos.x < 0) newPos.x = 0;
  if (newPos.y < 0) newPos.y = 0;
  // Shifts the pixels already on screen to match the position written below.
  if (newPos != pos) ScrollWindow(pos.x - newPos.x, pos.y - newPos.y);
  SCROLLINFO si = {sizeof(si), SIF_ALL, 0, 0, 0, 0, 0};
  // Windows limits the position to nMax - nPage + 1. A total of 500 with a client of 383 gives 499
  // - 383 + 1 = 117, which is total minus client. A bar that is not needed gets an empty range.
  si.nMax = needH ? m_totalDev.cx - 1 : 0;
  si.nPage = needH ? client.cx : 0;
  si.nPos = newPos.x;
  ::SetScrollInfo(m_hWnd, SB_HORZ, &si, TRUE);
  ::ShowScrollBar(m_hWnd, SB_HORZ, needH);
  si.nMax = needV ? m_totalDev.cy - 1 : 0;
  si.nPage = needV ? client.cy : 0;
  si.nPos = newPos.y;
  ::SetScrollInfo(m_hWnd, SB_VERT, &si, TRUE);
  ::ShowScrollBar(m_hWnd, SB_VERT, needV);
  m_bInsideUpdate = FALSE;
}

void CScrollView::ScrollToPosition(POINT pt) {
  CRect rc;
  GetClientRect(&rc);
  int maxX = m_totalDev.cx - rc.Width(), maxY = m_totalDev.cy - rc.Height();
  if (pt.x > maxX) pt.x = maxX;
  if (pt.y > maxY) pt.y = maxY;
  // The lower limit is applied last because maxX and maxY are negative when the document is
  // smaller than the window.
  if (pt.x < 0) pt.x = 0;
  if (pt.y < 0) pt.y = 0;
  CPoint old = GetDeviceScrollPosition();
  SetScrollPos(SB_HORZ, pt.x);
  SetScrollPos(SB_VERT, pt.y);
  ScrollWindow(old.x - GetScrollPos(SB_HORZ), old.y - GetScrollPos(SB_VERT));
}

void CScrollView::OnPrepareDC(CDC* pDC, void* pInfo) {
  pDC->SetMapMode(MM_TEXT);
  CPoint pt = GetDeviceScrollPosition();
  // With the position at (0, 120), the document point at y 120 lands on client y 0, so OnDraw can
  // work in document coordinates.
  pDC->SetViewportOrg(-pt.x, -pt.y);
  CView::OnPrepareDC(pDC, pInfo);
}

// Paints the window area beyond the document. The DC must already have been through OnPrepareDC,
// since the client rectangle is moved into document coordinates.
void CScrollView::FillOutsideRect(CDC* pDC, CBrush* pBrush) {
  CRect rc;
  GetClientRect(&rc);
  CPoint pos = GetDeviceScrollPosition();
  rc.OffsetRect(pos);
  CRect right(m_totalDev.cx, rc.top, rc.right, rc.bottom);
  if (right.left < right.right) pDC->FillRect(&right, pBrush);
  // Ends where the right strip begins, so the corner is not painted twice. Unscrolled, a 300 x 200
  // client and a 250 x 150 document give x 250 to 300 over the full height, then x 0 to 250 from y
  // 150 to 200.
  CRect below(rc.left, m_totalDev.cy, right.left < rc.right ? m_totalDev.cx : rc.right, rc.bottom);
  if (below.top < below.bottom) pDC->FillRect(&below, pBrush);
}

void CScrollView::OnSize(UINT nType, int cx, int cy) {
  CView::OnSize(nType, cx, cy);
  UpdateBars();
}

// nScrollCode packs two codes, horizontal in the low byte and vertical in the high byte; one()
// turns each into a distance clamped to its bar's range. With bDoScroll FALSE the result only
// tells whether the view would move.
BOOL CScrollView::OnScroll(UINT nScrollCode, UINT nPos, BOOL bDoScroll) {
  (void)nPos;
  CRect rc;
  GetClientRect(&rc);
  CSize delta(0, 0);
  auto one = [&](int bar, UINT code, int line, int page) -> int {
    SCROLLINFO si = {sizeof(si), SIF_ALL, 0, 0, 0, 0, 0};
    ::GetScrollInfo(m_hWnd, bar, &si);
    int cur = si.nPos, target = cur;
    switch (code) {
      case SB_TOP: target = 0; break;
      case SB_BOTTOM: target = INT_MAX; break;
      case SB_LINEUP: target = cur - line; break;
      case SB_LINEDOWN: target = cur + line; break;
      case SB_PAGEUP: target = cur - page; break;
      case SB_PAGEDOWN: target = cur + page; break;
      case SB_THUMBTRACK:
      // Read from the bar because it is a 32-bit value, while the position carried by the scroll
      // message has only 16 bits.
      case SB_THUMBPOSITION: target = si.nTrackPos; break;
      default: return 0;
    }
    int maxPos = si.nMax - (si.nPage ? (int)si.nPage - 1 : 0);
    if (target > maxPos) target = maxPos;
    if (target < si.nMin) target = si.nMin;
    return target - cur;
  };
  delta.cx = one(SB_HORZ, LOBYTE(nScrollCode), m_lineDev.cx, m_pageDev.cx);
  delta.cy = one(SB_VERT, HIBYTE(nScrollCode), m_lineDev.cy, m_pageDev.cy);
  return OnScrollBy(delta, bDoScroll);
}

BOOL CScrollView::OnScrollBy(CSize sizeScroll, BOOL bDoScroll) {
  if (sizeScroll.cx == 0 && sizeScroll.cy == 0) return FALSE;
  if (bDoScroll) {
    CPoint old = GetDeviceScrollPosition();
    SetScrollPos(SB_HORZ, old.x + sizeScroll.cx);
    SetScrollPos(SB_VERT, old.y + sizeScroll.cy);
    // OnMouseWheel passes unclamped distances, so the position is read back after Windows has
    // limited it: from 10, a step of -30 ends at 0 and the pixels move by 10, not 30.
    CPoint now = GetDeviceScrollPosition();
    ScrollWindow(old.x - now.x, old.y - now.y);
    UpdateWindow();
  }
  return TRUE;
}

void CScrollView::OnHScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar) {
  // A non-null pointer means a separate scroll bar control, which gets the first chance at its own
  // message.
  if (pScrollBar != nullptr && ReflectLastMsg(((CWnd*)pScrollBar)->m_hWnd)) return;
  // 0xff matches no case in OnScroll, so the other axis gets a distance of 0.
  OnScroll(MAKEWORD(nSBCode, 0xff), nPos);
}

void CScrollView::OnVScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar) {
  if (pScrollBar != nullptr && ReflectLastMsg(((CWnd*)pScrollBar)->m_hWnd)) return;
  OnScroll(MAKEWORD(0xff, nSBCode), nPos);
}

BOOL CScrollView::OnMouseWheel(UINT, short zDelta, CPoint) {
  if (!(GetStyle() & WS_VSCROLL)) return FALSE;
  // A positive delta has to scroll up: 240 becomes -240 / 120 * 3 = -6 lines.
  int lines = -zDelta / WHEEL_DELTA * 3;
  // With default steps, a document under 100 pixels high has a line step of 0, so 1 pixel is used
  // instead.
  return OnScrollBy(CSize(0, lines * (m_lineDev.cy ? m_lineDev.cy : 1)));
}
