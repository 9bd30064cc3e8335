/*
 * Builds the main window as three nested layers: the frame holds a view that fills it, and the
 * view holds the wizard sheet. Creating the frame creates the view, whose own creation handler
 * then creates the sheet, while size changes pass inwards the same way. Commands are offered to
 * the view before the frame, and the open-image command goes on to the wizard page now showing.
 */
#include "app/main_frame.h"

#include "app/findsearch/register_file_info.h"
#include "platform/kelmtrace/kelmtrace.h"
#include "uicontrol/public/fault_guard.h"
#include "uicontrol/public/trace.h"

// ---- view -----------------------------------------------------------------

BEGIN_MESSAGE_MAP(CChildView, CWnd)
  ON_WM_CREATE()
  ON_WM_SIZE()
  ON_WM_PAINT()
  ON_COMMAND(32777, OnOpenImageFile)
  ON_COMMAND(32779, OnHiddenCommand)
  ON_WM_HELPINFO()
END_MESSAGE_MAP()

CChildView::CChildView() : m_pWizardSheet(CWizardSheet::GetInstance()) {
  // Sheet and controller learn of each other here, before either the view or the frame creates a
  // window.
  m_pWizardSheet->SetWizardSheetController(&m_sheetController);
  m_sheetController.SetWizardSheet(m_pWizardSheet);
}

CChildView::~CChildView() {}

BOOL CChildView::PreCreateWindow(CREATESTRUCT& cs) {
  if (!CWnd::PreCreateWindow(cs)) return FALSE;
  cs.dwExStyle = 0;
  // Takes off the border that the frame asks for when it creates the view. The clip styles added
  // next keep the view from painting over the sheet.
  cs.style &= ~WS_BORDER;
  cs.style |= WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
  cs.lpszClass = AfxRegisterWndClass(CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, ::LoadCursor(nullptr, IDC_ARROW),
                                     reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1), nullptr);
  return TRUE;
}

int CChildView::OnCreate(LPCREATESTRUCT lpCreateStruct) {
  if (CWnd::OnCreate(lpCreateStruct) == -1) return -1;
  LMX_TRACE_FUNCTION();
  struct SheetCreation {
    CWizardSheet* sheet;
    CWnd* parent;
  } creation = {m_pWizardSheet, this};
  // The lambda captures nothing, so the sheet and its parent reach it through the void pointer.
  GuardedCall createSheet = [](void* p) {
    SheetCreation* c = static_cast<SheetCreation*>(p);
    c->sheet->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 0, 0), c->parent, kWizardSheetId);
  };
  // A fault while the sheet is created is logged and ignored.
  if (!RunFaultGuarded(createSheet, &creation))
    LogError("****************Except Position: FileName = %s; Line = %d; ThreadID = %d", "main_frame.cpp", __LINE__,
             static_cast<int>(GetCurrentThreadId()));
  return 0;
}

void CChildView::OnSize(UINT nType, int cx, int cy) {
  CWnd::OnSize(nType, cx, cy);
  // The sheet has no window if its creation failed. It is created with an empty rectangle, so this
  // call gives it its real size.
  if (m_pWizardSheet->GetSafeHwnd()) m_pWizardSheet->MoveWindow(0, 0, cx, cy, TRUE);
}

// The paint object looks unused, but it validates the window; without it Windows would keep
// sending paint messages.
void CChildView::OnPaint() { CPaintDC dc(this); }

void CChildView::OnOpenImageFile() {
  CWizardPage* page = m_pWizardSheet->GetPage(m_pWizardSheet->GetCurrentPage());
  if (page && page->GetSafeHwnd()) page->SendMessage(WM_COMMAND, 32777, 0);
}

// Alt+Shift+End has no task in this program.
void CChildView::OnHiddenCommand() {}

BOOL CChildView::OnHelpInfo(HELPINFO* pHelpInfo) {
  m_sheetController.Help();
  return CWnd::OnHelpInfo(pHelpInfo);
}

// ---- frame ----------------------------------------------------------------

IMPLEMENT_DYNAMIC(CMainFrame, CFrameWnd)

BEGIN_MESSAGE_MAP(CMainFrame, CFrameWnd)
  ON_WM_CREATE()
  ON_WM_GETMINMAXINFO()
  ON_WM_CLOSE()
  ON_WM_SETFOCUS()
  ON_MESSAGE(WM_SHOW_HELP, OnShowHelp)
END_MESSAGE_MAP()

CMainFrame::CMainFrame() {}
CMainFrame::~CMainFrame() {}

BOOL CMainFrame::PreCreateWindow(CREATESTRUCT& cs) {
  if (!CFrameWnd::PreCreateWindow(cs)) return FALSE;
  cs.dwExStyle &= ~WS_EX_CLIENTEDGE;
  cs.lpszClass = AfxRegisterWndClass(0);
  return TRUE;
}

// Turns the wanted client size into the outer window size.
CSize CMainFrame::FixedWindowSize() {
  CRect rc(0, 0, kFrameClientWidth, kFrameClientHeight);
  CalcWindowRect(&rc, 0);  // border adjustment; the menu is not counted
  return rc.Size();
}

int CMainFrame::OnCreate(LPCREATESTRUCT lpCreateStruct) {
  if (CFrameWnd::OnCreate(lpCreateStruct) == -1) return -1;
  LMX_TRACE_FUNCTION();
  if (!m_wndView.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE | WS_BORDER, CRect(0, 0, 0, 0), this,
                        AFX_IDW_PANE_FIRST, nullptr))
    return -1;
  CSize size = FixedWindowSize();
  // The size must be set before centring, which works from the current rectangle.
  SetWindowPos(nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOREDRAW);
  CenterWindow();
  CMenu* menu = GetMenu();
  // A menu detached from its window is no longer destroyed with it, so it is destroyed here.
  if (menu) {
    HMENU h = menu->GetSafeHmenu();
    ::SetMenu(m_hWnd, nullptr);
    ::DestroyMenu(h);
  }
  const DWORD start = GetTickCount();
  SystemRegisterFileInfo::GetInstance()->EnumRegisterFileTypes();
  char line[96];
  // The unsigned difference stays right even if the tick counter wraps during the enumeration.
  KtFormat(line, sizeof line, "Enum register file used time :%f Second", (GetTickCount() - start) / 1000.0);
  OutputDebugStringA(line);
  SetWindowText("Tavrin Lumaret");
  return 0;
}

// Sets only the lower limit for dragging; the upper one stays as the base class left it.
void CMainFrame::OnGetMinMaxInfo(MINMAXINFO* lpMMI) {
  CFrameWnd::OnGetMinMaxInfo(lpMMI);
  CSize size = FixedWindowSize();
  lpMMI->ptMinTrackSize.x = size.cx;
  lpMMI->ptMinTrackSize.y = size.cy;
}

void CMainFrame::OnClose() {
  CString text;
  text.LoadString(242);
  // Any answer but Yes ends the handling here, and the window stays open.
  if (AfxMessageBox(text, MB_YESNO | MB_ICONQUESTION) == IDYES) CFrameWnd::OnClose();
}

// Passes the keyboard focus on, since the view covers the frame.
void CMainFrame::OnSetFocus(CWnd*) { m_wndView.SetFocus(); }

LRESULT CMainFrame::OnShowHelp(WPARAM wParam, LPARAM) {
  ShowHelp(static_cast<int>(wParam));
  return 0;
}

BOOL CMainFrame::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) {
  if (m_wndView.OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
  return CFrameWnd::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

// Can answer null, so callers must check before using the window.
CWnd* GetMainWindow() {
  CWinThread* thread = AfxGetThread();
  return thread ? thread->GetMainWnd() : nullptr;
}
