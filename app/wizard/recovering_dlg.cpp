/*
 * Runs saves inside modal progress dialogs: OnInitDialog shows the window, calls the saver and
 * ends the dialog, so DoModal returns once the save is over. The saver reports through callback
 * objects, whose calls add to the dialog's counters, rebuild the texts at timed intervals and send
 * one refresh message that the window's own thread handles. After Cancel the callbacks answer -1,
 * which is how the request reaches the saver. One dialog saves the ticked nodes under a root; the
 * other saves a single file, for a preview or, by way of a temporary name, to a chosen path.
 */
#include "app/wizard/recovering_dlg.h"

#include <cstdio>
#include <cstring>

#include "app/resource_text.h"
#include "app/wizard/progress_text.h"
#include "platform/kelmtrace/kelmtrace.h"
#include "platform/name_text.h"
#include "recovery/file_saver.h"
#include "res/resource.h"

namespace {
// Called by both kinds of dialog once the window is shown and before the saver starts; null means
// nobody is told.
RecoverDialogObserver g_observer = nullptr;

// Raw calls: the counters run on the saver's worker, where the framework's
// handle maps do not know the dialog; each call is a sent message.
void SetItemText(CWnd* dlg, UINT id, const CString& text) {
  if (HWND h = dlg->GetSafeHwnd()) ::SetDlgItemTextA(h, id, text);
}
// A text that holds a name (in the tree's form): as UTF-16, every script shown.
void SetNameItemText(CWnd* dlg, UINT id, const CString& name) {
  if (HWND h = dlg->GetSafeHwnd()) SetWindowTextAsName(::GetDlgItem(h, id), name);
}
void SendBar(CWnd* dlg, UINT message, WPARAM w, LPARAM l) {
  if (HWND h = dlg->GetSafeHwnd()) ::SendDlgItemMessageA(h, IDC_PROGRESS, message, w, l);
}
CString Text(const std::string& s) { return CString(s.c_str()); }

// One sent message puts every text and the bar on screen: the worker waits
// for the user-interface thread once per update, not once per control.
const UINT kRefreshMessage = WM_APP + 0x120;
}  // namespace

void SetRecoverDialogObserverForTests(RecoverDialogObserver observer) { g_observer = observer; }

// ---- the recovery run's callback

int CFileRecoverCallback::Begin(int fileCount, uint64_t totalBytes) { return m_pDlg->OnBegin(fileCount, totalBytes); }

// The count goes up at once, but the screen follows at most about once a second. The queue is
// pumped before the answer is read, so on the dialog's thread a waiting Cancel click already
// counts in this call.
int CFileRecoverCallback::FileDone(int count) {
  m_pDlg->m_iRecovered += count;
  if (m_pDlg->Due(1000)) m_pDlg->UpdateProgress();
  m_pDlg->PumpMessages();
  return m_pDlg->CancelAnswer();
}

int CFileRecoverCallback::AddBytes(uint64_t bytes) { return m_pDlg->OnAddBytes(bytes); }
int CFileRecoverCallback::DeductBytes(uint32_t bytes) { return m_pDlg->OnDeductBytes(bytes); }

int CFileRecoverCallback::SetFileName(const char* name) {
  // Stored on each call, even when nothing is redrawn, because OnInitDialog logs it as the
  // unfinished file after a cancel.
  m_pDlg->m_strFileName = name ? name : "";
  if (m_pDlg->Due(1000)) m_pDlg->UpdateProgress();
  m_pDlg->PumpMessages();
  return m_pDlg->CancelAnswer();
}

int CFileRecoverCallback::CheckCancel() {
  m_pDlg->PumpMessages();
  return m_pDlg->CancelAnswer();
}

// ---- CRecoveringDlg

BEGIN_MESSAGE_MAP(CRecoveringDlg, CDialog)
  ON_WM_CTLCOLOR()
  ON_BN_CLICKED(IDC_REC_EXPAND, OnExpand)
  ON_BN_CLICKED(IDC_REC_COLLAPSE, OnCollapse)
  ON_BN_CLICKED(IDC_REC_EXTEND, OnInformationExtend)
  ON_MESSAGE(kRefreshMessage, OnRefresh)
END_MESSAGE_MAP()

CRecoveringDlg::CRecoveringDlg(CFileSystemNode* pRoot, IStorageDevice* pDevice, const CString& strDestination,
                               CWnd* pParent)
    : CDialog(IDD_RECOVERING, pParent),
      m_pRoot(pRoot),
      m_pDevice(pDevice),
      m_strDestination(strDestination),
      m_iSelected(0),
      m_iRecovered(0),
      m_u64Recovered(0),
      m_u64Total(0),
      m_bCancel(0),
      m_dwStartTick(0),
      m_dwLastUpdateTick(0),
      m_bExpanded(TRUE),
      m_cancel(IDB_CANCEL_N, IDB_CANCEL_H, IDB_CANCEL_P, IDB_CANCEL_D),
      m_expand(IDB_EXPAND, IDB_EXPAND, IDB_EXPAND, IDB_EXPAND),
      m_collapse(IDB_COLLAPSE, IDB_COLLAPSE, IDB_COLLAPSE, IDB_COLLAPSE),
      m_partialFiles(0),
      m_dwUiThread(::GetCurrentThreadId()),
      m_barPos(0) {
  m_brush.CreateSolidBrush(RGB(220, 242, 255));
}

CRecoveringDlg::~CRecoveringDlg() {}

void CRecoveringDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_PROGRESS, m_progress);
  DDX_Control(pDX, IDCANCEL, m_cancel);
  DDX_Control(pDX, IDC_REC_EXPAND, m_expand);
  DDX_Control(pDX, IDC_REC_COLLAPSE, m_collapse);
  DDX_Check(pDX, IDC_REC_EXTEND, m_bExpanded);
}

// The unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFF00 to 0x300 is
// 0x400, or 1024 ms, which is due for ms = 1000. Exactly ms is not yet due. A TRUE answer moves
// the tick, so ask once per update; UpdateProgress then takes that tick as the present time.
BOOL CRecoveringDlg::Due(DWORD ms) {
  const DWORD now = ProgressTicks();
  if (now - m_dwLastUpdateTick <= ms) return FALSE;
  m_dwLastUpdateTick = now;
  return TRUE;
}

void CRecoveringDlg::PumpMessages() {
  // The saver's worker owns no window, so its queue is always empty; asking
  // it anyway costs a server round trip per call under wine.
  if (::GetCurrentThreadId() != m_dwUiThread) return;
  MSG msg;
  while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    PreTranslateMessage(&msg);
    ::DispatchMessageA(&msg);
  }
}

// Enter and Escape become Space before the base class sees them, so neither is taken for the
// dialog's default or cancel command; a focused button treats Space as a click.
BOOL CRecoveringDlg::PreTranslateMessage(MSG* pMsg) {
  if ((pMsg->message == WM_KEYDOWN || pMsg->message == WM_KEYUP) &&
      (pMsg->wParam == VK_RETURN || pMsg->wParam == VK_ESCAPE))
    pMsg->wParam = VK_SPACE;
  return CDialog::PreTranslateMessage(pMsg);
}

void CRecoveringDlg::SetText(UINT id, const CString& text) { SetItemText(this, id, text); }

// OnInitDialog calls this before the saver starts, and the callback's Begin leads here too. A
// second call replaces the totals and restarts the clock but keeps the recovered counts and the
// bar's range.
int CRecoveringDlg::OnBegin(int count, uint64_t total) {
  m_iSelected = count;
  m_u64Total = total;
  m_strTotalSize = Text(SizeText(total));
  UpdateTexts();
  m_dwStartTick = m_dwLastUpdateTick = ProgressTicks();
  PumpMessages();
  return CancelAnswer();
}

int CRecoveringDlg::OnAddBytes(uint64_t n) {
  // The size text is made when it is shown (UpdateTexts), not per write.
  m_u64Recovered += n;
  if (Due(1000)) UpdateProgress();
  PumpMessages();
  return CancelAnswer();
}

// Takes back bytes counted earlier, stopping at 0 because an unsigned subtraction would wrap: 500
// off 300 gives 0. The bar and the times keep their last values until the next UpdateProgress.
int CRecoveringDlg::OnDeductBytes(uint32_t n) {
  m_u64Recovered = n > m_u64Recovered ? 0 : m_u64Recovered - n;
  if (Due(1000)) UpdateTexts();
  PumpMessages();
  return CancelAnswer();
}

// The position must use the unit OnInitDialog chose for the range: whole MiB from 1 GiB up, bytes
// below. With 2 of 5 GiB done it is 2048 in a range of 5120. With nothing to save, position 1
// fills a range of 0 to 1.
void CRecoveringDlg::UpdateProgress() {
  WPARAM pos;
  if (m_u64Total == 0)
    pos = 1;
  else if (m_u64Total >= (uint64_t(1) << 30))
    pos = WPARAM(m_u64Recovered >> 20);
  else
    pos = WPARAM(m_u64Recovered);
  m_barPos = pos;
  // Measured up to the tick Due has just stored, not to a fresh reading: a start at 10000 and an
  // update at 75000 give 65000 ms, or 65 seconds.
  const DWORD elapsed = m_dwLastUpdateTick - m_dwStartTick;
  m_strElapsed = Text(FormatHms(elapsed / 1000));
  m_strRemaining = Text(RecoveryRemainingText(m_u64Total, m_u64Recovered, elapsed));
  UpdateTexts();
}

// SendMessage returns only after OnRefresh has run, so the sending thread cannot change the
// strings while they are being read. A posted message would lose that.
void CRecoveringDlg::UpdateTexts() {
  m_strRecoveredSize = Text(SizeText(m_u64Recovered));
  if (HWND h = GetSafeHwnd()) ::SendMessageA(h, kRefreshMessage, 0, 0);
}

LRESULT CRecoveringDlg::OnRefresh(WPARAM, LPARAM) {
  SendBar(this, PBM_SETPOS, m_barPos, 0);
  CString n;
  n.Format("%d", m_iSelected);
  SetText(IDC_REC_SELECTED, n);
  n.Format("%d", m_iRecovered.load());
  SetText(IDC_REC_RECOVERED, n);
  SetText(IDC_REC_REMAINING, m_strRemaining);
  SetText(IDC_REC_ELAPSED, m_strElapsed);
  SetNameItemText(this, IDC_REC_FILE_NAME, m_strFileName);
  SetText(IDC_REC_RECOVERED_SIZE, m_strRecoveredSize);
  SetText(IDC_REC_TOTAL_SIZE, m_strTotalSize);
  return 0;
}

// Remaining and elapsed time are not in the list, so they stay visible when the dialog is
// collapsed. An id without a control is skipped.
void CRecoveringDlg::ShowDetails(BOOL bShow) {
  static const UINT kDetails[] = {IDC_REC_SELECTED,          IDC_REC_RECOVERED,          IDC_REC_FILE_NAME,
                                  IDC_REC_RECOVERED_SIZE,    IDC_REC_TOTAL_SIZE,         IDC_REC_LABEL_RECOVERED,
                                  IDC_REC_LABEL_SELECTED,    IDC_REC_LABEL_RECOVERED_SIZE, IDC_REC_LABEL_TOTAL_SIZE,
                                  IDC_REC_LABEL_FILE_NAME};
  for (UINT id : kDetails)
    if (HWND h = ::GetDlgItem(GetSafeHwnd(), id)) ::ShowWindow(h, bShow ? SW_SHOW : SW_HIDE);
}

// A positive dy moves the bar and Cancel up. The start is the rectangles stored in OnInitDialog,
// not the present positions, so repeated calls do not add up and 0 puts both back.
void CRecoveringDlg::MoveBottomControls(int dy) {
  CRect p = m_rcProgress, c = m_rcCancel;
  p.OffsetRect(0, -dy);
  c.OffsetRect(0, -dy);
  m_progress.MoveWindow(&p);
  m_cancel.MoveWindow(&c);
}

void CRecoveringDlg::ApplyLayout() {
  if (m_bExpanded) {
    MoveWindow(&m_rcWindow);
    MoveBottomControls(0);
    return;
  }
  // The client's bottom edge moves up to 110; the bar and Cancel keep their
  // distance from it.
  const int frame = m_rcWindow.Height() - m_iClientHeight;
  // With a window 340 high and a client area of 300, frame is 40: the window becomes 150 high and
  // the controls move up by 300 - 110 = 190.
  MoveWindow(m_rcWindow.left, m_rcWindow.top, m_rcWindow.Width(), 110 + frame);
  MoveBottomControls(m_iClientHeight - 110);
}

BOOL CRecoveringDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  m_progress.SetBarColor(RGB(97, 185, 228));
  m_progress.SetBkColor(RGB(242, 247, 250));
  CenterWindow();
  // Shown by hand, because the save runs inside this handler, before the framework would show the
  // window.
  ShowWindow(SW_SHOW);
  m_expand.ShowWindow(SW_HIDE);
  for (UINT id : {IDC_REC_REMAINING, IDC_REC_ELAPSED, IDC_REC_LABEL_REMAINING, IDC_REC_LABEL_ELAPSED})
    if (CWnd* w = GetDlgItem(id)) w->ShowWindow(SW_SHOW);
  // The full-size layout is measured once, before anything moves. The two controls are kept in
  // client coordinates, as MoveWindow wants for a child; the dialog's own rectangle stays in
  // screen coordinates.
  m_progress.GetWindowRect(&m_rcProgress);
  ScreenToClient(&m_rcProgress);
  m_cancel.GetWindowRect(&m_rcCancel);
  ScreenToClient(&m_rcCancel);
  GetWindowRect(&m_rcWindow);
  CRect client;
  GetClientRect(&client);
  m_iClientHeight = client.Height();
  m_bExpanded = TRUE;
  ShowDetails(TRUE);
  ApplyLayout();
  if (g_observer) g_observer(this);

  FILE_SELECTION_SUMMARY summary;
  std::memset(&summary, 0, sizeof summary);
  if (m_pRoot) m_pRoot->GetSelectionSummary(&summary);
  const int count = int(summary.checkedFiles);
  const uint64_t total = summary.checkedBytes;
  // SetRange32 takes ints, so large totals are scaled down to MiB; UpdateProgress has to make the
  // same choice from the same total.
  if (total == 0)
    m_progress.SetRange32(0, 1);
  else if (total >= (uint64_t(1) << 30))
    m_progress.SetRange32(0, int(total >> 20));
  else
    m_progress.SetRange32(0, int(total));
  OnBegin(count, total);

  CFileRecoverCallback callback(this);
  // Walks the root's direct children. The first one that is not a file system node ends the walk,
  // while one without properties or with check state 0 is only skipped.
  for (CFileNode* c = m_pRoot ? m_pRoot->m_firstChild : nullptr; c && c->IsFileSystemNode(); c = c->m_nextSibling) {
    if (!c->m_properties || c->m_properties->GetCheckState() == 0) continue;
    RecoverFolderParams params;
    params.result = 0;
    params.failures = &m_problems;
    char destination[kSavePathSize];
    std::snprintf(destination, sizeof destination, "%s", static_cast<LPCSTR>(m_strDestination));  // a name
    char output[kSaveFolderBufferSize] = {0};
    if (RecoverFolder(&callback, m_pDevice, c, &params, destination, output))
      m_outputFolders.push_back(output);
    // Added before either break below can leave the loop, so a run cut short still counts its
    // partial files.
    m_partialFiles += params.partialFiles;
    if (params.outOfMemory) {
      // What was saved stays; the rest can be saved again with less ticked.
      AfxMessageBox(SaveOutOfMemoryText(m_iRecovered.load()).c_str(), MB_OK | MB_ICONWARNING);
      break;
    }
    if (params.result == 2) {
      // The file being written stays, cut short, under its name.
      LogInfo("%s", ("Recovery cancelled; the file being saved is incomplete: " + std::string(m_strFileName)).c_str());
      break;
    }
  }
  // The result is 1 after a cancel or a memory shortage too; the dialog's members tell how far the
  // run got.
  EndDialog(1);
  return TRUE;
}

void CRecoveringDlg::OnCancel() {
  // Esc and the close box come here too: they only ask.
  if (m_bCancel.load()) return;
  if (AfxMessageBox(LoadResourceText(IDS_QUIT_RECOVERING), MB_YESNO | MB_ICONQUESTION) != IDYES) return;
  // This flag is all that stops the run: the saver gets -1 from a later callback, and the loop in
  // OnInitDialog then ends the dialog. Ending it here would close the window while that loop still
  // works with it.
  m_bCancel = 1;
  SetWindowText("Cancelling...");
  m_cancel.EnableWindow(FALSE);
}

void CRecoveringDlg::OnExpand() {
  ShowDetails(TRUE);
  // Set before ApplyLayout, which picks the layout by it.
  m_bExpanded = TRUE;
  ApplyLayout();
  m_collapse.ShowWindow(SW_SHOW);
  m_expand.ShowWindow(SW_HIDE);
}

void CRecoveringDlg::OnCollapse() {
  ShowDetails(FALSE);
  m_bExpanded = FALSE;
  ApplyLayout();
  m_collapse.ShowWindow(SW_HIDE);
  m_expand.ShowWindow(SW_SHOW);
}

void CRecoveringDlg::OnInformationExtend() {
  ShowDetails(m_bExpanded);
  ApplyLayout();
}

// Transparent text lets the pale brush show behind the labels. The brush is a member because
// Windows still paints with it after this handler has returned.
HBRUSH CRecoveringDlg::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor) {
  CDialog::OnCtlColor(pDC, pWnd, nCtlColor);
  pDC->SetBkMode(TRANSPARENT);
  return static_cast<HBRUSH>(m_brush.GetSafeHandle());
}

// ---- the one-file dialogs

BEGIN_MESSAGE_MAP(COneFileRecoverDlg, CDialog)
  ON_WM_CTLCOLOR()
  ON_MESSAGE(kRefreshMessage, OnRefresh)
END_MESSAGE_MAP()

COneFileRecoverDlg::COneFileRecoverDlg(UINT nTemplate, IStorageDevice* pDevice, CFileNode* pNode,
                                       const CString& strOutput, CWnd* pParent)
    : CDialog(nTemplate, pParent),
      m_dwStartTick(0),
      m_dwLastUpdateTick(0),
      m_bCancel(0),
      m_u64Total(0),
      m_u64Done(0),
      m_pDevice(pDevice),
      m_pNode(pNode),
      m_strOutput(strOutput),
      m_cancel(IDB_CANCEL_N, IDB_CANCEL_H, IDB_CANCEL_P, IDB_CANCEL_D),
      m_iSaveResult(SAVE_FAILED),
      m_dwUiThread(::GetCurrentThreadId()),
      m_barPos(0) {
  m_brush.CreateSolidBrush(RGB(220, 242, 255));
}

COneFileRecoverDlg::~COneFileRecoverDlg() {}

void COneFileRecoverDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDCANCEL, m_cancel);
  DDX_Control(pDX, IDC_PROGRESS, m_progress);
}

BOOL COneFileRecoverDlg::Due(DWORD ms) {
  const DWORD now = ProgressTicks();
  if (now - m_dwLastUpdateTick <= ms) return FALSE;
  m_dwLastUpdateTick = now;
  return TRUE;
}

void COneFileRecoverDlg::PushTexts() {
  if (HWND h = GetSafeHwnd()) ::SendMessageA(h, kRefreshMessage, 0, 0);
}

// The control ids come from the derived class, so one handler serves both dialog templates.
LRESULT COneFileRecoverDlg::OnRefresh(WPARAM, LPARAM) {
  SendBar(this, PBM_SETPOS, m_barPos, 0);
  SetItemText(this, RemainingId(), m_strRemaining);
  SetNameItemText(this, StatusId(), m_strStatus);
  SetItemText(this, PercentId(), m_strPercent);
  return 0;
}

void COneFileRecoverDlg::UpdateProgress() {
  const DWORD elapsed = m_dwLastUpdateTick - m_dwStartTick;
  m_strRemaining = Text(OneFileRemainingText(m_u64Total, m_u64Done, elapsed));
  const int percent = OneFilePercent(m_u64Total, m_u64Done);
  m_strPercent.Format("%d%%", percent);
  // The bar's range is 0 to 100, so the percentage is also the position.
  m_barPos = WPARAM(percent);
  PushTexts();
}

int COneFileRecoverDlg::OnBegin(uint64_t totalBytes) {
  m_u64Total = totalBytes;
  // An empty file reads 100% from the start, since no byte count will move it.
  m_strPercent.Format("%d%%", totalBytes == 0 ? 100 : 0);
  m_barPos = 0;
  PushTexts();
  m_dwStartTick = m_dwLastUpdateTick = ProgressTicks();
  return OnCheckCancel();
}

// Answers 0 even when Cancel has been pressed, so a late click is not reported from this call.
int COneFileRecoverDlg::OnFileDone() {
  m_strPercent = "100%";
  m_barPos = 100;
  PushTexts();
  return 0;
}

int COneFileRecoverDlg::OnAddBytes(uint64_t bytes) {
  m_u64Done += bytes;
  if (Due(500)) UpdateProgress();
  return OnCheckCancel();
}

int COneFileRecoverDlg::OnDeductBytes(uint32_t bytes) {
  m_u64Done = bytes > m_u64Done ? 0 : m_u64Done - bytes;
  if (Due(500)) PushTexts();
  return OnCheckCancel();
}

// A dialog that shows names puts each one on screen at once, outside the 500 ms limit; the preview
// ignores the name and keeps its loading text.
int COneFileRecoverDlg::OnSetFileName(const char* name) {
  if (ShowsNames()) {
    m_strStatus = name ? name : "";
    PushTexts();
  }
  if (Due(500)) UpdateProgress();
  return OnCheckCancel();
}

// The flag is read after the pump because OnCancel may run inside DispatchMessage; such a click
// then counts in this same call. The answer is -1 to stop and 0 to go on.
int COneFileRecoverDlg::OnCheckCancel() {
  MSG msg;
  // Only this thread's queue can hold anything (see CRecoveringDlg::PumpMessages).
  if (::GetCurrentThreadId() == m_dwUiThread)
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&msg);
  return m_bCancel.load() ? -1 : 0;
}

BOOL COneFileRecoverDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetWindowText(RunningTitle());
  CRect rc;
  m_cancel.GetWindowRect(&rc);
  ScreenToClient(&rc);
  m_cancel.SetPosition(rc.left, rc.top);
  m_progress.SetBarColor(RGB(97, 185, 228));
  m_progress.SetBkColor(RGB(242, 247, 250));
  CenterWindow();
  ShowWindow(SW_SHOW);
  m_progress.SetRange32(0, 100);
  if (!ShowsNames()) m_strStatus = LoadResourceText(IDS_LOADING_FILE);
  else m_strStatus = "Recover";
  if (g_observer) g_observer(this);
  IFileProperties* props = m_pNode ? m_pNode->m_properties : nullptr;
  // Sets the total and starts the clock before the saver runs; a file without properties counts as
  // 0 bytes.
  OnBegin(props ? props->GetSize() : 0);
  if (ShowsNames() && props) {
    m_strStatus = props->GetName();
    PushTexts();
    OnCheckCancel();
  }
  COneFileCallback callback(this);
  RecoverFileParams params;
  // Set beforehand, so that a null node, for which RecoverFile is not called, ends as an ordinary
  // failure with its message.
  params.result = SAVE_FAILED;
  char path[kSavePathSize];
  // The saver takes paths as names (UTF-8); a dialog may give one in the ANSI
  // code page, the temporary folder gives a name.
  std::snprintf(path, sizeof path, "%s", NameOfAnsiPath(m_strOutput).c_str());
  const BOOL saved = m_pNode && RecoverFile(&callback, m_pDevice, m_pNode, &params, path, 1);
  m_iSaveResult = saved ? SAVE_OK : params.result;
  if (saved) {
    // The last timed update may have stopped short of the end, so the bar is filled here.
    m_barPos = 100;
    m_progress.SetPos(100);
    if (!ShowsNames()) {
      m_strPercent = "100%";
      PushTexts();
    }
    EndDialog(1);
    return TRUE;
  }
  if (params.outOfMemory)
    AfxMessageBox("Not enough memory to save the file. The files listed can still be recovered.",
                  MB_OK | MB_ICONWARNING);
  else if (params.result != SAVE_CANCELLED)
    AfxMessageBox(LoadResourceText(FailureTextId()), MB_OK | FailureIcon());
  // The dialog result is 2 for failure and cancel alike; m_iSaveResult keeps the saver's own
  // answer.
  EndDialog(2);
  return TRUE;
}

void COneFileRecoverDlg::OnCancel() {
  // No question: the copy stops at its next check.
  m_bCancel = 1;
  SetWindowText("Cancelling...");
  m_cancel.EnableWindow(FALSE);
  // Pumps the queue so that the waiting repaint of the disabled button is dispatched.
  OnCheckCancel();
}

HBRUSH COneFileRecoverDlg::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor) {
  CDialog::OnCtlColor(pDC, pWnd, nCtlColor);
  pDC->SetBkMode(TRANSPARENT);
  return static_cast<HBRUSH>(m_brush.GetSafeHandle());
}

CPreviewLoadingDlg::CPreviewLoadingDlg(IStorageDevice* pDevice, CFileNode* pNode, const CString& strTempPath,
                                       CWnd* pParent)
    : COneFileRecoverDlg(IDD_PREVIEW_LOADING, pDevice, pNode, strTempPath, pParent) {}
UINT CPreviewLoadingDlg::StatusId() const { return IDC_ONE_STATUS; }
UINT CPreviewLoadingDlg::PercentId() const { return IDC_ONE_PERCENT; }
UINT CPreviewLoadingDlg::RemainingId() const { return IDC_ONE_REMAINING; }
UINT CPreviewLoadingDlg::FailureTextId() const { return IDS_CANNOT_PREVIEW; }

CRBClickRecoverFileDlg::CRBClickRecoverFileDlg(IStorageDevice* pDevice, CFileNode* pNode, const CString& strPath,
                                               CWnd* pParent)
    : COneFileRecoverDlg(IDD_RECOVER_ONE_FILE, pDevice, pNode, strPath, pParent) {}
UINT CRBClickRecoverFileDlg::StatusId() const { return IDC_SINGLE_NAME; }
UINT CRBClickRecoverFileDlg::PercentId() const { return IDC_SINGLE_PERCENT; }
UINT CRBClickRecoverFileDlg::RemainingId() const { return IDC_SINGLE_REMAINING; }
UINT CRBClickRecoverFileDlg::FailureTextId() const { return IDS_RECOVER_FAILED; }

// ---- one file to a chosen path

CString SuggestedSaveName(IFileProperties* pProperties) {
  // The name is cleaned in its full form first and converted to the ANSI code page last. Null
  // properties give an empty name.
  return pProperties ? CString(NameToAnsi(CleanNameComponent(pProperties->GetName()).c_str()).c_str()) : CString();
}

int RecoverOneFileSafely(IStorageDevice* pDevice, CFileNode* pNode, const CString& strTarget, CWnd* pParent) {
  // A fresh name beside the target, reserved so that nothing else has it.
  CString temp;
  for (int n = 0; n < 1000; ++n) {
    // For a target a.jpg the names tried are a.jpg.0.part, a.jpg.1.part and so on, up to 999.
    temp.Format("%s.%d.part", (LPCSTR)strTarget, n);
    // CREATE_NEW checks and creates in one step, so two programs cannot both get the name. The
    // empty file stays after the handle is closed and holds the name until the saver writes to it.
    HANDLE h = CreateFileByName(NameOfAnsiPath(temp).c_str(), GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
    if (h != INVALID_HANDLE_VALUE) {
      ::CloseHandle(h);
      break;
    }
    temp.Empty();
    // Only a taken name is worth another number; an error such as a missing folder would come back
    // for each one.
    if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  if (temp.IsEmpty()) {
    AfxMessageBox(LoadResourceText(IDS_RECOVER_FAILED), MB_OK | MB_ICONEXCLAMATION);
    return 2;
  }
  CRBClickRecoverFileDlg dlg(pDevice, pNode, temp, pParent);
  const INT_PTR result = dlg.DoModal();
  const std::string tempName = NameOfAnsiPath(temp), targetName = NameOfAnsiPath(strTarget);
  // Windows refuses to delete a read-only file, so the attributes are reset before the deletion
  // below may be needed.
  SetFileAttributesByName(tempName.c_str(), FILE_ATTRIBUTE_NORMAL);
  // A failed move counts as a failed save: control falls through to the deletion, and the caller
  // gets 2.
  if (result == 1 &&
      MoveFileByName(tempName.c_str(), targetName.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
    SetFileAttributesByName(targetName.c_str(), FILE_ATTRIBUTE_NORMAL);
    return 1;
  }
  DeleteFileByName(tempName.c_str());  // only the copy made here
  return 2;
}
