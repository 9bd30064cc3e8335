/*
 * Shows progress and elapsed time while a deleted-file tree is built or program state is saved or
 * restored, and lets the user cancel a build. A run creates the dialog modeless, disables the main
 * window and hands out a callback. Begin, Step, SetPos and End update the dialog through that
 * callback and return CheckCancel's answer: -1 once cancelled, otherwise 0. Since no modal loop
 * runs, CheckCancel pumps the messages itself when called on the dialog's own thread. A builder's
 * worker reaches the controls through raw window calls instead.
 */
#include "app/wizard/build_directory_dlg.h"

#include <cstdlib>

#include "app/main_frame.h"
#include "app/wizard/progress_text.h"
#include "filesystem/deleted_tree_builders.h"
#include "filesystem/tree_block_pool.h"
#include "platform/kelmtrace/kelmtrace.h"
#include "res/resource.h"
#include "storage/unreadable_sectors.h"

namespace {
// Called with the dialog as soon as a run has shown it; null means nobody is watching.
BuildDialogObserver g_observer = nullptr;
}

void SetBuildDialogObserverForTests(BuildDialogObserver observer) { g_observer = observer; }

// Empties the queue without waiting, so a busy build can call it at each step. Return and Esc
// become Space on key down and key up alike, so the pair still matches, and before
// TranslateMessage, so the character made from the key is a space too.
int PumpPendingMessages() {
  MSG msg;
  while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if ((msg.message == WM_KEYDOWN || msg.message == WM_KEYUP) && (msg.wParam == VK_RETURN || msg.wParam == VK_ESCAPE))
      msg.wParam = VK_SPACE;
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
  }
  return 0;
}

// ---- the dialog

BEGIN_MESSAGE_MAP(CBuildDirectoryDlg, CDialog)
  ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

CBuildDirectoryDlg::CBuildDirectoryDlg(CWnd* pParent)
    : CDialog(IDD_BUILD_DIRECTORY, pParent),
      m_bCancelled(0),
      m_dwStartTick(0),
      m_dwLastRefreshTick(0),
      m_bConfirming(0),
      m_iTotal(0),
      m_iDone(0),
      m_bHiddenCheck(FALSE),
      m_strElapsed("00:00:00"),
      m_cancel(IDB_CANCEL_N, IDB_CANCEL_H, IDB_CANCEL_P, IDB_CANCEL_D),
      m_bNoCancel(FALSE) {
  m_brush.CreateSolidBrush(RGB(220, 242, 255));
}

// Covers a dialog object that goes away while its window is still open.
CBuildDirectoryDlg::~CBuildDirectoryDlg() {
  if (GetSafeHwnd()) DestroyWindow();
}

void CBuildDirectoryDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_BUILD_PROGRESS, m_progress);
  DDX_Control(pDX, IDCANCEL, m_cancel);
  DDX_Check(pDX, IDC_BUILD_HIDDEN_CHECK, m_bHiddenCheck);
}

BOOL CBuildDirectoryDlg::OnInitDialog() {
  // DoDataExchange runs inside this call and attaches m_progress and m_cancel to their controls;
  // before it they have no window to work on.
  CDialog::OnInitDialog();
  m_progress.SetBarColor(RGB(97, 185, 228));
  m_progress.SetBkColor(RGB(242, 247, 250));
  if (CWnd* w = GetDlgItem(IDC_BUILD_REMAINING_LABEL)) w->ShowWindow(SW_HIDE);
  if (CWnd* w = GetDlgItem(IDC_BUILD_REMAINING)) w->ShowWindow(SW_HIDE);
  CenterWindow();
  ShowWindow(SW_SHOW);
  // GetWindowRect answers in screen coordinates; both rectangles are kept relative to the dialog's
  // client area.
  m_progress.GetWindowRect(&m_rcProgress);
  ScreenToClient(&m_rcProgress);
  m_cancel.GetWindowRect(&m_rcCancel);
  ScreenToClient(&m_rcCancel);
  return TRUE;
}

// The base class's brush is dropped for the dialog's own. That one is made once in the constructor
// and stays owned by the dialog, as Windows does not free a brush returned here.
HBRUSH CBuildDirectoryDlg::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor) {
  CDialog::OnCtlColor(pDC, pWnd, nCtlColor);
  pDC->SetBkMode(TRANSPARENT);
  return static_cast<HBRUSH>(m_brush.GetSafeHandle());
}

void CBuildDirectoryDlg::OnCancel() {
  // Never ends the dialog: Esc, the close box and Cancel only ask.
  if (m_bNoCancel || IsCancelled()) return;
  // Stays 1 for as long as the question is open, whatever the answer.
  m_bConfirming = 1;
  CString question;
  question.LoadString(IDS_ABORT_BUILDING);
  if (AfxMessageBox(question, MB_YESNO | MB_ICONQUESTION) == IDYES) {
    // Only sets the flag: the build stops when its next callback returns -1 and the builder gives
    // up.
    m_bCancelled = 1;
    m_cancel.EnableWindow(FALSE);
    SetWindowText("Cancelling...");
  }
  m_bConfirming = 0;
}

void CBuildDirectoryDlg::PushTexts() {
  // Raw calls: this runs on the worker, where the framework's maps do not know the dialog.
  HWND h = GetSafeHwnd();
  if (!h) return;
  ::SetDlgItemTextA(h, IDC_BUILD_TEXT, m_strText);
  ::SetDlgItemTextA(h, IDC_BUILD_REMAINING, m_strRemaining);
  ::SetDlgItemTextA(h, IDC_BUILD_ELAPSED, m_strElapsed);
}

void CBuildDirectoryDlg::RefreshElapsed() {
  const DWORD now = ProgressTicks();
  // Limits the redraw to about twice a second: 500 ms after the last one still returns, 501 goes
  // on. The unsigned difference stays right when the tick count wraps. With a start at 10000 and
  // now at 75400, 65400 / 1000 gives 65 whole seconds.
  if (now - m_dwLastRefreshTick <= 500) return;
  m_dwLastRefreshTick = now;
  m_strElapsed = FormatHms((now - m_dwStartTick) / 1000).c_str();
  PushTexts();
}

// ---- the callback

namespace {
// Sent from a worker, the message waits until the dialog's thread handles it, so that thread must
// keep taking messages or the build stands still. Answers 0 when there is no window.
LRESULT SendProgress(CBuildDirectoryDlg* dlg, UINT message, WPARAM w, LPARAM l) {
  HWND h = dlg->GetSafeHwnd();
  return h ? ::SendDlgItemMessageA(h, IDC_BUILD_PROGRESS, message, w, l) : 0;
}
}  // namespace

int CDIRBuildCallback::Begin(const char* text, int total) {
  // Both ticks start equal, so the elapsed time is first redrawn more than 500 ms into the run.
  m_pDlg->m_dwStartTick = m_pDlg->m_dwLastRefreshTick = ProgressTicks();
  m_pDlg->m_iTotal = total;
  m_pDlg->m_strText = text ? text : "";
  m_bar.Start(m_pDlg->m_dwStartTick);
  SendProgress(m_pDlg, PBM_SETRANGE32, 0, total);
  SendProgress(m_pDlg, PBM_SETPOS, 0, 0);
  m_pDlg->m_strElapsed = "00:00:00";
  m_pDlg->PushTexts();
  LogInfo("%s", text ? text : "");
  return CheckCancel();
}

// m_bar collects the moves and says when one is due, which spares a window message per item. A
// negative pos means no absolute move. Steps go out as one jump: 7 sets the step size to 7 and
// steps once.
void CDIRBuildCallback::MoveBarWhenDue() {
  BarMoveThrottle::Move move;
  if (!m_bar.Due(ProgressTicks(), &move)) return;
  if (move.pos >= 0) SendProgress(m_pDlg, PBM_SETPOS, WPARAM(int(move.pos)), 0);
  if (move.steps != 0) {
    SendProgress(m_pDlg, PBM_SETSTEP, WPARAM(int(move.steps)), 0);
    SendProgress(m_pDlg, PBM_STEPIT, 0, 0);
  }
}

int CDIRBuildCallback::Step(int n) {
  m_pDlg->m_iDone += n;
  m_bar.Step(n);
  MoveBarWhenDue();
  return CheckCancel();
}

int CDIRBuildCallback::SetPos(int pos) {
  // Each call counts as one item done, however far the position jumps.
  m_pDlg->m_iDone += 1;
  m_bar.SetPos(pos);
  MoveBarWhenDue();
  return CheckCancel();
}

int CDIRBuildCallback::End() {
  // Drops any move still held back, which could otherwise pull the bar away from the end it is set
  // to below.
  m_bar.Drop();
  m_pDlg->m_iTotal = 0;
  m_pDlg->m_iDone = 0;
  // FALSE asks the control for the upper end of its range.
  const int upper = int(SendProgress(m_pDlg, PBM_GETRANGE, FALSE, 0));
  SendProgress(m_pDlg, PBM_SETPOS, WPARAM(upper), 0);
  return CheckCancel();
}

// The flag is read twice: first to leave at once when already cancelled, then again because the
// pumping may have delivered the click on Cancel.
int CDIRBuildCallback::CheckCancel() {
  if (m_pDlg->IsCancelled()) return -1;
  // The builders' worker owns no window: its queue is always empty, and
  // asking it costs a server round trip per call under wine.
  if (::GetWindowThreadProcessId(m_pDlg->GetSafeHwnd(), nullptr) == ::GetCurrentThreadId()) PumpPendingMessages();
  m_pDlg->RefreshElapsed();
  return m_pDlg->IsCancelled() ? -1 : 0;
}

// ---- the runs

namespace {

// Shows the dialog over the disabled main window for the length of one run.
class BuildRun {
 public:
  BuildRun() : m_callback(&m_dlg), m_main(GetMainWindow()) {
    if (m_main) m_main->EnableWindow(FALSE);
    m_dlg.Create(IDD_BUILD_DIRECTORY, m_main);
    m_dlg.UpdateWindow();
    m_dlg.ShowWindow(SW_SHOWNORMAL);
    if (g_observer) g_observer(&m_dlg);
  }
  // The main window is enabled before the dialog is destroyed; while disabled it could not take
  // the activation, which might then go to another program.
  ~BuildRun() {
    m_dlg.EndDialog(0);
    if (m_main) m_main->EnableWindow(TRUE);
    m_dlg.DestroyWindow();
  }
  IDIRBuildCallback* Callback() { return &m_callback; }
  // Writes only on a cancel, so the caller must set its flag to 0 beforehand. A null pointer is
  // accepted.
  void TakeCancel(int* pCancelled) {
    if (m_callback.CheckCancel() == -1 && pCancelled) *pCancelled = 1;
  }

 private:
  CBuildDirectoryDlg m_dlg;
  CDIRBuildCallback m_callback;
  CWnd* m_main;
  CUnreadableSectorsLog m_unreadable{"building the directory tree"};
};

}  // namespace

CFileSystemNode* RunDirectoryBuild(int fsType, int* pCancelled, IStorageDevice* pDevice, int iFlag) {
  // Checked before the dialog exists, so a type without a builder returns null and no window
  // flashes up.
  if (!FindDeletedTreeBuilder(fsType)) return nullptr;
  BuildRun run;
  // A ceiling in bytes on the listing's tree memory, to try a listing that runs out of it.
  const char* limit = std::getenv("LMX_TREE_MEMORY_LIMIT");
  if (limit) SetTreeBlockLimit(std::strtoull(limit, nullptr, 10));
  CFileSystemNode* root = BuildDeletedTree(fsType, pDevice, run.Callback(), iFlag ? TRUE : FALSE);
  if (limit) SetTreeBlockLimit(0);
  run.TakeCancel(pCancelled);
  // The part listed stays usable: the user is told how far the listing got.
  if (root && root->m_outOfMemory)
    AfxMessageBox(OutOfMemoryText(root->m_listedFiles).c_str(), MB_OK | MB_ICONWARNING);
  // The run ends only on return, so the message above appears while the main window is still
  // disabled.
  return root;
}

// ---- the state save and restore

namespace {

// Opening and closing are separate calls here, so the dialog lives on the heap between them and
// not in a scope as in BuildRun.
class CStateProgressDialog : public IStateProgressDialog {
 public:
  CStateProgressDialog() : m_pDlg(nullptr), m_callback(nullptr), m_pMain(nullptr) {}
  IDIRBuildCallback* Open(const char* title) override {
    // A second Open first takes down the dialog of the one before.
    Close();
    m_pMain = GetMainWindow();
    if (m_pMain) m_pMain->EnableWindow(FALSE);
    m_pDlg = new CBuildDirectoryDlg;
    // Hiding the button further down does not stop Esc or the close box; this flag makes OnCancel
    // ignore them, and it is set before the window can get any input.
    m_pDlg->m_bNoCancel = TRUE;
    m_pDlg->Create(IDD_BUILD_DIRECTORY, nullptr);
    m_pDlg->UpdateWindow();
    m_pDlg->SetWindowText(title);
    m_pDlg->ShowWindow(SW_SHOW);
    if (HWND cancel = ::GetDlgItem(m_pDlg->GetSafeHwnd(), IDCANCEL)) ::ShowWindow(cancel, SW_HIDE);
    if (g_observer) g_observer(m_pDlg);
    m_callback = CDIRBuildCallback(m_pDlg);
    // Valid until Close: the callback points to the dialog that Close deletes.
    return &m_callback;
  }
  void Close() override {
    // The main window is enabled before the dialog goes, so that it gets
    // the activation back.
    if (m_pDlg) m_pDlg->EndDialog(0);
    if (m_pMain) m_pMain->EnableWindow(TRUE);
    // Both pointers are cleared, so closing again, or before any Open, does nothing.
    m_pMain = nullptr;
    if (m_pDlg) {
      m_pDlg->DestroyWindow();
      delete m_pDlg;
      m_pDlg = nullptr;
    }
  }
  void Tell(const char* text) override { AfxMessageBox(text, MB_OK | MB_ICONWARNING); }

 private:
  CBuildDirectoryDlg* m_pDlg;
  CDIRBuildCallback m_callback;
  CWnd* m_pMain;
};

}  // namespace

// One shared object, created on the first call; the caller must not delete it.
IStateProgressDialog* GetStateProgressDialog() {
  static CStateProgressDialog dialog;
  return &dialog;
}
