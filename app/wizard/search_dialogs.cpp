/*
 * Shows the progress of two long disk searches, and carries the quick one for lost partitions
 * through from an open disk to a finished result list. Each dialog is fed by the search it stands
 * for, limits how often it redraws, and turns Cancel into a flag, so the window stays until the
 * code that opened it closes it. SetRange has to come before the position calls, because it fixes
 * the end and the start time they are measured against. RunLostPartitionSearch passes its dialog
 * to the searcher as the callback, takes over the records collected there, sets them against the
 * partition table, then appends arrays and volume groups.
 */
#include "app/wizard/search_dialogs.h"

#include <cstring>
#include <new>
#include <vector>

#include "app/main_frame.h"
#include "app/resource_text.h"
#include "app/wizard/build_directory_dlg.h"
#include "platform/kelmtrace/kelmtrace.h"
#include "recovery/assembled_volumes.h"
#include "res/resource.h"
#include "scan/file_system_collectors.h"
#include "scan/lost_stacked_rows.h"
#include "storage/volumes/md_parameter_search.h"
#include "storage/partition_table.h"

namespace {
// Null means the real SetTimer. It is read once per dialog, in OnInitDialog, so a replacement must
// be in place before the dialog is created.
SearchTimerStarter g_timerStarter = nullptr;

BOOL StartTimer(CWnd* dlg, UINT_PTR id, UINT ms) {
  if (g_timerStarter) return g_timerStarter(dlg, id, ms);
  return dlg->SetTimer(id, ms) != 0;
}

// The order is that of m_counters, which RefreshTexts pairs with these ids by index; moving an
// entry puts a count beside the wrong label.
const UINT kCounterIds[8] = {IDC_IS_PARTITION_TABLES,  IDC_IS_FAT_BOOT_RECORDS,  IDC_IS_FAT_FOLDERS,
                             IDC_IS_FAT_FOLDER_PARTS,  IDC_IS_NTFS_BOOT_RECORDS, IDC_IS_NTFS_FILE_RECORDS,
                             IDC_IS_FILES_IDENTIFIED, IDC_IS_TOTAL_FILES};
// The counters past the record's, in SearchKindCounts' order.
const UINT kKindCounterIds[4] = {IDC_IS_EXT_SUPERBLOCKS, IDC_IS_EXT_GROUP_TABLES, IDC_IS_EXFAT_BOOT_REGIONS,
                                 IDC_IS_EXFAT_ENTRY_SETS};

}  // namespace

void SetSearchTimerStarterForTests(SearchTimerStarter starter) { g_timerStarter = starter; }

// ---- dialog 129

BEGIN_MESSAGE_MAP(CIntelligentSearchingDialog, CDialog)
  ON_WM_TIMER()
  ON_WM_CTLCOLOR()
  ON_BN_CLICKED(IDC_IS_FOLD, OnFold)
  ON_BN_CLICKED(IDC_IS_EXPAND, OnExpand)
END_MESSAGE_MAP()

CIntelligentSearchingDialog::CIntelligentSearchingDialog(CWnd* pParent)
    : CDialog(IDD_INTELLIGENT_SEARCHING, pParent),
      m_u64Scale(1),
      m_u64Blocks(0),
      m_pStats(new SearchStats),
      m_iFoldShift(0),
      m_bExpanded(TRUE),
      m_bRemainingShown(0),
      m_cancel(IDB_CANCEL_N, IDB_CANCEL_H, IDB_CANCEL_P, IDB_CANCEL_D),
      m_expand(IDB_EXPAND, IDB_EXPAND, IDB_EXPAND, IDB_EXPAND),
      m_fold(IDB_COLLAPSE, IDB_COLLAPSE, IDB_COLLAPSE, IDB_COLLAPSE),
      m_bCancelled(0),
      m_bTimer(FALSE),
      m_dwProgressShown(ProgressTicks()),
      m_dwStatisticsShown(m_dwProgressShown) {
  std::memset(m_counters, 0, sizeof m_counters);
  std::memset(&m_estimate, 0, sizeof m_estimate);
  // RefreshTexts reads the unreadable sector count straight from this block, and SetRange calls it
  // before any statistics have arrived, so the block must be initialised here.
  InitSearchStats(m_pStats);
  m_strElapsed = "0:0:0";
  m_brush.CreateSolidBrush(RGB(220, 242, 255));
}

CIntelligentSearchingDialog::~CIntelligentSearchingDialog() {
  // The qualified call skips the override below, so a dialog still open here closes without
  // enabling or raising its owner. The window goes before m_pStats does, because RefreshTexts
  // reads the statistics whenever there is a window.
  if (GetSafeHwnd()) CWnd::DestroyWindow();
  delete m_pStats;
}

void CIntelligentSearchingDialog::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_IS_PROGRESS, m_progress);
  DDX_Control(pDX, IDCANCEL, m_cancel);
  DDX_Control(pDX, IDC_IS_EXPAND, m_expand);
  DDX_Control(pDX, IDC_IS_FOLD, m_fold);
}

BOOL CIntelligentSearchingDialog::OnInitDialog() {
  CDialog::OnInitDialog();
  m_expand.ShowWindow(SW_HIDE);
  m_progress.SetBarColor(RGB(97, 185, 228));
  m_progress.SetBkColor(RGB(242, 247, 250));
  // The template's layout is the unfolded one, and it is recorded here before anything moves. The
  // two child rectangles are kept in client coordinates, as MoveWindow expects; m_rcWindow stays
  // in screen coordinates, and only its width and height are used later.
  m_progress.GetWindowRect(&m_rcProgress);
  ScreenToClient(&m_rcProgress);
  m_cancel.GetWindowRect(&m_rcCancel);
  ScreenToClient(&m_rcCancel);
  GetWindowRect(&m_rcWindow);
  CRect inClient = m_rcWindow;
  ScreenToClient(&inClient);
  // The distance that brings the window's bottom edge up to 110 pixels below the top of the client
  // area. With the edge at 400 the shift is 290, and the folded window is 290 pixels shorter.
  m_iFoldShift = inClient.bottom - 110;
  m_bExpanded = TRUE;
  ShowCounters(TRUE);
  ApplyLayout();
  CenterWindow();  // on its owner, the main window
  m_bTimer = StartTimer(this, 1, 1000);
  if (!m_bTimer) {
    // Without the clock the scan still runs under this dialog: it stays, with
    // its Cancel, and the main window stays disabled until the scan ends.
    MessageBox(LoadResourceText(IDS_TIMER_FAILED), nullptr, MB_OK);
  }
  return TRUE;
}

// The owner is enabled while this window still exists: if it were still disabled when the dialog
// went, Windows would activate some other window, perhaps another program's.
BOOL CIntelligentSearchingDialog::DestroyWindow() {
  if (CWnd* owner = GetOwner()) {
    owner->EnableWindow(TRUE);
    ::SetForegroundWindow(owner->GetSafeHwnd());
  }
  CWnd::DestroyWindow();
  return TRUE;
}

void CIntelligentSearchingDialog::OnTimer(UINT_PTR nIDEvent) {
  (void)nIDEvent;
  // Only the string changes here. It reaches the screen with the next RefreshTexts, which
  // SetRange, SetProgress and SetStatistics call.
  m_clock.Tick();
  m_strElapsed = m_clock.Text().c_str();
}

void CIntelligentSearchingDialog::RefreshTexts() {
  // The texts are set through the plain window handle, because MFC's maps from handles to CWnd
  // objects belong to one thread and the scan may call from its worker. With no window there is
  // nothing to do.
  HWND h = GetSafeHwnd();
  if (!h) return;
  for (int i = 0; i < 8; ++i) {
    char text[32];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(static_cast<uint32_t>(m_counters[i])));
    ::SetDlgItemTextA(h, kCounterIds[i], text);
  }
  const int64_t kinds[4] = {m_kindCounts.EXTSuperblocks, m_kindCounts.EXTGroupTables, m_kindCounts.EXFATBootRegions,
                            m_kindCounts.EXFATEntrySets};
  for (int i = 0; i < 4; ++i) {
    char text[32];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(static_cast<uint32_t>(kinds[i])));
    ::SetDlgItemTextA(h, kKindCounterIds[i], text);
  }
  ::SetDlgItemTextA(h, IDC_IS_ELAPSED, m_strElapsed);
  ::SetDlgItemTextA(h, IDC_IS_REMAINING, m_strRemaining);
  char unreadable[32];
  // This count is printed in its full 64 bits from the copied statistics; it is not one of the
  // eight in m_counters.
  std::snprintf(unreadable, sizeof unreadable, "%llu",
                static_cast<unsigned long long>(m_pStats->BlockCounters[kUnreadableSectorsCounter]));
  ::SetDlgItemTextA(h, IDC_IS_UNREADABLE, unreadable);
}

void CIntelligentSearchingDialog::SetRange(uint64_t start, uint64_t end) {
  m_u64Scale = ComputeProgressScale(start, end);
  m_u64Blocks = end;
  // The range is divided by the scale because the estimate keeps its total in 32 bits. With a
  // scale of 1000, blocks 0 to 5,000,000 make a range of 5000. An end below the start gives 0
  // instead of a huge unsigned difference.
  const uint64_t range = end >= start ? (end - start) / m_u64Scale : 0;
  if (HWND h = GetSafeHwnd()) ::SendDlgItemMessageA(h, IDC_IS_PROGRESS, PBM_SETRANGE32, 0, LPARAM(range));
  RefreshTexts();
  m_estimate.total = int32_t(range);
  m_estimate.startTick = ProgressTicks();
  // Each run's refreshes wait from its own start, not from another dialog's.
  m_dwProgressShown = m_dwStatisticsShown = m_estimate.startTick;
}

void CIntelligentSearchingDialog::SetProgress(uint64_t position) {
  const DWORD now = ProgressTicks();
  // The last block's counters are shown however soon they follow the ones
  // before: a short scan would otherwise end on its first figures.
  const bool last = m_u64Blocks != 0 && position + 1 >= m_u64Blocks;
  // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x100 it is
  // 272, still too soon, while 301 would pass. With m_u64Blocks at 1000, position 999 is the last
  // and is shown at once; with 0, no range is set and no position counts as last.
  if (now - m_dwProgressShown <= 300 && !last) return;
  const uint64_t p = position / m_u64Scale;
  if (HWND h = GetSafeHwnd()) ::SendDlgItemMessageA(h, IDC_IS_PROGRESS, PBM_SETPOS, WPARAM(p), 0);
  m_dwProgressShown = now;
  // The estimate gets the scaled position, since its total was set in the same scaled units by
  // SetRange.
  EstimateRemainingTime(&m_estimate, int32_t(p));
  m_strRemaining = SearchRemainingText(m_estimate.remainingMs, &m_bRemainingShown).c_str();
  RefreshTexts();
}

void CIntelligentSearchingDialog::SetStatistics(const SearchStats* in) {
  if (!in) return;
  // The copy is made before the time check, so GetStatistics and the next SetProgress have the
  // newest figures even when this call draws nothing.
  std::memcpy(m_pStats, in, sizeof *m_pStats);
  // Reads eight consecutive 64-bit fields starting at PartitionTables. This depends on the layout
  // of SearchStats: a field inserted or moved among them shifts the counts under the wrong labels.
  const int64_t* totals = &m_pStats->PartitionTables;
  for (int i = 0; i < 8; ++i) m_counters[i] = totals[i];
  const DWORD now = ProgressTicks();
  if (now - m_dwStatisticsShown < 301) return;
  RefreshTexts();
  // Paints at once: a scan that runs on the dialog's own thread does not return to the message
  // loop between blocks. The pump after it lets a click on Cancel through for the same reason.
  if (HWND h = GetSafeHwnd()) ::UpdateWindow(h);
  PumpMessages();
  m_dwStatisticsShown = now;
}

void CIntelligentSearchingDialog::GetStatistics(SearchStats* out) {
  if (out) std::memcpy(out, m_pStats, sizeof *out);
}

int CIntelligentSearchingDialog::PumpMessages() {
  // The scan's worker owns no window: its queue is always empty, and asking
  // it costs a server round trip per block under wine.
  if (::GetWindowThreadProcessId(GetSafeHwnd(), nullptr) == ::GetCurrentThreadId()) PumpPendingMessages();
  return 0;
}

// The base class is not called, so the dialog does not close here. The flag asks the scan to stop,
// and the window remains, with its button disabled, until the scan's side destroys it.
void CIntelligentSearchingDialog::OnCancel() {
  if (IsCancelled()) return;
  if (MessageBox(LoadResourceText(IDS_STOP_SEARCHING), LoadResourceText(IDS_SEARCHING_CAPTION),
                    MB_YESNO | MB_ICONQUESTION) == IDYES) {
    m_bCancelled = 1;
    m_cancel.EnableWindow(FALSE);
    SetWindowText("Cancelling...");
  }
}

void CIntelligentSearchingDialog::ShowCounters(BOOL bShow) {
  for (UINT id : kCounterIds)
    if (CWnd* w = GetDlgItem(id)) w->ShowWindow(bShow ? SW_SHOW : SW_HIDE);
  // The label loops rely on resource ids that run without a gap from first to last. An id with no
  // control in the template is skipped by the null check.
  for (UINT id = IDC_IS_LABEL_FIRST; id <= IDC_IS_LABEL_LAST; ++id)
    if (CWnd* w = GetDlgItem(id)) w->ShowWindow(bShow ? SW_SHOW : SW_HIDE);
  for (UINT id : kKindCounterIds)
    if (CWnd* w = GetDlgItem(id)) w->ShowWindow(bShow ? SW_SHOW : SW_HIDE);
  for (UINT id = IDC_IS_KIND_LABEL_FIRST; id <= IDC_IS_KIND_LABEL_LAST; ++id)
    if (CWnd* w = GetDlgItem(id)) w->ShowWindow(bShow ? SW_SHOW : SW_HIDE);
  for (UINT id : {IDC_IS_UNREADABLE, IDC_IS_UNREADABLE_LABEL})
    if (CWnd* w = GetDlgItem(id)) w->ShowWindow(bShow ? SW_SHOW : SW_HIDE);
}

void CIntelligentSearchingDialog::ApplyLayout() {
  if (m_bExpanded) {
    // Unfolded where it stands (centred, or where the user moved it).
    SetWindowPos(nullptr, 0, 0, m_rcWindow.Width(), m_rcWindow.Height(), SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
    m_progress.MoveWindow(&m_rcProgress);
    m_cancel.MoveWindow(&m_rcCancel);
    return;
  }
  // Copies are shifted, so the recorded rectangles stay those of the unfolded layout and folding
  // again does not add up. With a shift of 290, a Cancel button at 350 goes to 60 and a window 420
  // high becomes 130, which keeps the button's distance from the bottom edge.
  CRect bar = m_rcProgress, cancel = m_rcCancel;
  bar.OffsetRect(0, -m_iFoldShift);
  cancel.OffsetRect(0, -m_iFoldShift);
  m_progress.MoveWindow(&bar);
  m_cancel.MoveWindow(&cancel);
  CRect now;
  GetWindowRect(&now);
  SetWindowPos(nullptr, 0, 0, m_rcWindow.Width(), m_rcWindow.Height() - m_iFoldShift,
               SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
}

void CIntelligentSearchingDialog::Fold() {
  ShowCounters(FALSE);
  // Must be set before ApplyLayout, which chooses between the two layouts by this flag alone.
  m_bExpanded = FALSE;
  ApplyLayout();
  m_fold.ShowWindow(SW_HIDE);
  m_expand.ShowWindow(SW_SHOW);
}

void CIntelligentSearchingDialog::Expand() {
  ShowCounters(TRUE);
  m_bExpanded = TRUE;
  ApplyLayout();
  m_fold.ShowWindow(SW_SHOW);
  m_expand.ShowWindow(SW_HIDE);
}

void CIntelligentSearchingDialog::OnFold() { Fold(); }
void CIntelligentSearchingDialog::OnExpand() { Expand(); }

HBRUSH CIntelligentSearchingDialog::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor) {
  CDialog::OnCtlColor(pDC, pWnd, nCtlColor);
  // Labels then draw no background box of their own over the dialog's colour. The brush returned
  // replaces the base class's choice, and being a member it lasts as long as the window may ask
  // for it.
  pDC->SetBkMode(TRANSPARENT);
  return static_cast<HBRUSH>(m_brush.GetSafeHandle());
}

// ---- dialog 222

BEGIN_MESSAGE_MAP(CLostPartitionSearchingDialog, CDialog)
  ON_WM_TIMER()
  ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

CLostPartitionSearchingDialog::CLostPartitionSearchingDialog(CWnd* pParent)
    : CDialog(IDD_LOST_PARTITION_SEARCHING, pParent),
      m_strElapsed("00:00:00"),
      m_strRemaining("00:00:00"),
      m_u64Scale(1),
      m_bConfirming(0),
      m_u64Clock(0),
      m_u64StartTick(0),
      m_u64RangeEnd(0),
      m_u64Done(0),
      m_cancel(IDB_CANCEL_N, IDB_CANCEL_H, IDB_CANCEL_P, IDB_CANCEL_D),
      m_bCancelled(0),
      m_bTimer(FALSE),
      m_iStep(10),
      m_bStepped(false),
      m_dwFirstStep(0) {
  m_brush.CreateSolidBrush(RGB(220, 242, 255));
}

CLostPartitionSearchingDialog::~CLostPartitionSearchingDialog() {
  // Their devices went on with the records RunLostPartitionSearch made.
  for (LOST_PARTITION_INFO* r : m_found) delete r;
  // After a completed run the list is already empty, because TakeFound moved the records out; only
  // records nobody took are deleted.
  m_found.clear();
  if (GetSafeHwnd()) DestroyWindow();
}

void CLostPartitionSearchingDialog::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_LS_PROGRESS, m_progress);
  DDX_Control(pDX, IDCANCEL, m_cancel);
}

BOOL CLostPartitionSearchingDialog::OnInitDialog() {
  CDialog::OnInitDialog();
  m_progress.SetBarColor(RGB(97, 185, 228));
  m_progress.SetBkColor(RGB(242, 247, 250));
  CenterWindow();  // on its owner, the main window
  m_bTimer = StartTimer(this, 1, 300);
  if (!m_bTimer) {
    // The dialog stays: its Cancel is the only way to stop the search.
    MessageBox(LoadResourceText(IDS_TIMER_FAILED), nullptr, MB_OK);
  }
  return TRUE;
}

void CLostPartitionSearchingDialog::PushTexts() {
  HWND h = GetSafeHwnd();
  if (!h) return;
  ::SetDlgItemTextA(h, IDC_LS_ELAPSED, m_strElapsed);
  ::SetDlgItemTextA(h, IDC_LS_REMAINING, m_strRemaining);
}

void CLostPartitionSearchingDialog::SetRange(uint64_t start, uint64_t end) {
  m_u64Scale = ComputeProgressScale(start, end);
  // Clock and start are set to the same tick, so the elapsed time restarts at zero here even
  // though the timer has been running since the dialog opened.
  m_u64Clock = m_u64StartTick = ProgressTicks();
  m_bar.Start(DWORD(m_u64StartTick));
  m_u64RangeEnd = end;
  if (HWND h = GetSafeHwnd())
    ::SendDlgItemMessageA(h, IDC_LS_PROGRESS, PBM_SETRANGE32, WPARAM(uint32_t(start)), LPARAM(uint32_t(end)));
  PushTexts();
}

void CLostPartitionSearchingDialog::SetStep(int step) {
  // Kept here as well as in the control, because StepIt adds it to m_bar and does not send
  // PBM_STEPIT. The initial 10 is also the progress control's own default.
  m_iStep = step;
  if (HWND h = GetSafeHwnd()) ::SendDlgItemMessageA(h, IDC_LS_PROGRESS, PBM_SETSTEP, WPARAM(uint32_t(step)), 0);
}

void CLostPartitionSearchingDialog::SetPos(uint64_t pos) {
  // Only the bar's position is noted. The count of work done, from which the remaining time is
  // worked out, grows in DeltaPos and StepIt alone.
  m_bar.SetPos(int64_t(uint32_t(pos)));
  MoveBarWhenDue();
}

void CLostPartitionSearchingDialog::DeltaPos() {
  m_bar.Step(1);
  ++m_u64Done;
  MoveBarWhenDue();
}

void CLostPartitionSearchingDialog::StepIt() {
  // One call is one unit of work done, however far the bar moves: with a step of 10, three calls
  // add 3 to m_u64Done and 30 to the bar.
  ++m_u64Done;
  m_bar.Step(m_iStep);
  const DWORD now = ProgressTicks();
  // A separate flag marks the first step, since any tick value, zero included, may be its time.
  if (!m_bStepped) {
    m_bStepped = true;
    m_dwFirstStep = now;
  }
  // The bar stays still for the first 500 ms of the search; the steps meanwhile are held, not lost.
  if (now - m_dwFirstStep > 500) MoveBarWhenDue();
}

void CLostPartitionSearchingDialog::SendMove(const BarMoveThrottle::Move& move) {
  HWND h = GetSafeHwnd();
  if (!h) return;
  // A negative position means that there is no absolute move. The position goes first so that the
  // steps add to it: position 40 with 3 steps ends at 43, while the other order would lose the
  // steps.
  if (move.pos >= 0) ::SendDlgItemMessageA(h, IDC_LS_PROGRESS, PBM_SETPOS, WPARAM(uint32_t(move.pos)), 0);
  if (move.steps != 0) ::SendDlgItemMessageA(h, IDC_LS_PROGRESS, PBM_DELTAPOS, WPARAM(int(move.steps)), 0);
}

void CLostPartitionSearchingDialog::MoveBarWhenDue() {
  BarMoveThrottle::Move move;
  if (m_bar.Due(ProgressTicks(), &move)) SendMove(move);
}

void CLostPartitionSearchingDialog::ShowLastProgress() {
  BarMoveThrottle::Move move;
  // Fetches what is still held back, without asking whether a move is due. It is called once the
  // search has returned, when no later step would bring the bar up to date.
  if (m_bar.Flush(&move)) SendMove(move);
}

int CLostPartitionSearchingDialog::PumpMessages() {
  if (::GetWindowThreadProcessId(GetSafeHwnd(), nullptr) == ::GetCurrentThreadId()) PumpPendingMessages();
  return 0;
}

// The record is copied flat, so the copy shares the caller's pDevice and takes over its ownership.
// That is why the device is deleted when there is no memory for the copy: no record would be left
// to hold it. The caller must not delete it in either case.
void CLostPartitionSearchingDialog::AddFoundPartition(const LOST_PARTITION_INFO* info) {
  if (!info) return;
  LOST_PARTITION_INFO* copy = new (std::nothrow) LOST_PARTITION_INFO;
  if (!copy) {
    delete info->pDevice;
    return;
  }
  std::memcpy(copy, info, sizeof *copy);
  m_found.push_back(copy);
}

void CLostPartitionSearchingDialog::TakeFound(std::list<LOST_PARTITION_INFO*>* out) {
  // Splicing moves the nodes and leaves m_found empty, so the dialog's destructor does not delete
  // records that now belong to the caller.
  out->splice(out->end(), m_found);
}

void CLostPartitionSearchingDialog::OnTimer(UINT_PTR nIDEvent) {
  (void)nIDEvent;
  // The clock counts timer messages instead of reading the time, so this 300 must equal the period
  // given to StartTimer in OnInitDialog. After ten messages the elapsed time is 3000 ms.
  m_u64Clock += 300;
  const uint64_t elapsed = m_u64Clock - m_u64StartTick;
  m_strElapsed = LostSearchElapsedText(elapsed).c_str();
  bool keep = false;
  const std::string remaining =
      LostSearchRemainingText(elapsed, m_u64Done.load(), m_u64RangeEnd, m_bConfirming.load() != 0, &keep);
  // When keep comes back true, the remaining time already on show is left as it is.
  if (!keep) m_strRemaining = remaining.c_str();
  PushTexts();
}

void CLostPartitionSearchingDialog::OnCancel() {
  if (IsCancelled()) return;
  // Set before the question because a message box runs its own message loop: OnTimer goes on
  // firing behind it and passes this flag to the remaining-time text. Answering No clears it;
  // after Yes it stays set.
  m_bConfirming = 1;
  if (MessageBox(LoadResourceText(IDS_STOP_QUICK_SEARCHING), "Lumaret", MB_YESNO | MB_ICONQUESTION) ==
      IDYES) {
    m_bCancelled = 1;
    m_cancel.EnableWindow(FALSE);
    SetWindowText("Cancelling...");
  } else {
    m_bConfirming = 0;
  }
}

HBRUSH CLostPartitionSearchingDialog::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor) {
  CDialog::OnCtlColor(pDC, pWnd, nCtlColor);
  pDC->SetBkMode(TRANSPARENT);
  return static_cast<HBRUSH>(m_brush.GetSafeHandle());
}

// ---- the quick search

CLostPartitionSearcher::CLostPartitionSearcher() : m_recognizers(NewLostPartitionRecognizers()) {}

void CLostPartitionSearcher::Run(IStorageDevice* disk, uint32_t tracksPerCylinder, IPartitionSearchCallback* callback) {
  m_controller.SetDevice(disk);
  // The controller gets plain pointers, while m_recognizers keeps ownership, so the recognizers
  // must live as long as the controller uses them. They, the device and the algorithms are all in
  // place before Search starts.
  for (const auto& r : m_recognizers) m_controller.AddController(r.get());
  m_controller.AddSearchAlgorithms(tracksPerCylinder);
  m_controller.AddTodaysAlignments();
  m_controller.Search(callback);
}

CLostPartitionSearcher* NewLostPartitionSearcher() {
  // Gives null when memory is short; RunLostPartitionSearch accepts that and returns with the
  // result list untouched.
  return new (std::nothrow) CLostPartitionSearcher;
}

void RunLostPartitionSearch(CLostPartitionSearcher* pSearcher, DISK_DEVICE_INFO* pDisk,
                            std::list<LOST_PARTITION_INFO*>* result, const std::vector<StackedMember>* others,
                            const std::vector<std::string>* imagePaths) {
  if (!pSearcher || !pDisk || !result) return;
  // Declared outside the dialog's block, so the records outlive the dialog that collected them.
  std::list<LOST_PARTITION_INFO*> found;
  {
    CLostPartitionSearchingDialog dlg;
    CWnd* main = GetMainWindow();
    // Create makes a modeless dialog, and the search pumps messages while it runs; disabling the
    // main window keeps the user from starting something else in it meanwhile.
    if (main) main->EnableWindow(FALSE);
    dlg.Create(IDD_LOST_PARTITION_SEARCHING, main);
    dlg.ShowWindow(SW_SHOWNORMAL);
    dlg.UpdateWindow();
    // Blocks until the search ends or is cancelled; the dialog is its callback. What was found up
    // to then is taken either way.
    pSearcher->Run(pDisk->pDevice, pDisk->nTracksPerCylinder, &dlg);
    dlg.ShowLastProgress();
    dlg.TakeFound(&found);
    dlg.EndDialog(0);
    // Enabled before the dialog is destroyed, so that activation can pass back to it.
    if (main) main->EnableWindow(TRUE);
    dlg.DestroyWindow();
  }
  if (pSearcher->m_controller.RanOutOfMemory())
    AfxMessageBox(
        "Not enough memory to search the whole disk for lost partitions: the search stopped. The partitions "
        "found before are listed.",
        MB_OK | MB_ICONWARNING);
  BasicPartitionList table;
  if (pDisk->pDevice) EnumerateDiskPartitions(pDisk->pDevice, &table);
  std::vector<uint64_t> starts;
  // What only the backup GPT lists stays a find: the table at its usual place is gone.
  for (BASIC_PARTITION_RECORD* e : table)
    if (e && e->gptCopy != kGptCopyBackup) starts.push_back(e->llStartSector);
  DropHitsInPartitionTable(&found, starts, result);
  // Ranking comes before the stacked rows are appended at the end, so those stay behind the ranked
  // partitions.
  RankLostPartitions(result);
  FreeBasicPartitionList(&table, true);
  // Below, the disk is lent through shared pointers whose deleter does nothing: dropping them
  // leaves it open, and whatever keeps one needs pDisk's device to stay alive.
  if (!pDisk->pDevice) return;
  // Members of arrays and volume groups on the disk, then what they assemble
  // into with the other devices open, after the partitions of the disk.
  LostStackedRows stacked =
      FindLostStackedRows(std::shared_ptr<IStorageDevice>(pDisk->pDevice, [](IStorageDevice*) {}),
                          "the disk searched", others ? *others : std::vector<StackedMember>());
  if (stacked.rows.empty()) {
    // No metadata: a start that looks like an array's first member, and the
    // array searched for over the devices of its size when the user wants it.
    const ArraySearchOffer search =
        FindArraySearchOffer(std::shared_ptr<IStorageDevice>(pDisk->pDevice, [](IStorageDevice*) {}),
                             "the disk searched", others ? *others : std::vector<StackedMember>());
    // Every line goes to the log, but the text reaches the user only inside the question, which
    // needs at least two members.
    std::string text;
    for (const std::string& line : ArraySearchOfferLines(search)) {
      LogInfo("searched disk: %s\r\n", line.c_str());
      text += line + "\r\n";
    }
    if (search.members.size() > 1 &&
        AfxMessageBox((text + "\r\nSearch for the array over them?").c_str(), MB_YESNO | MB_ICONQUESTION) == IDYES) {
      CWaitCursor wait;
      std::vector<StackedVolume> volumes;
      AssembleSearchedArray(search.members, kMdSearchAnyLevel, &volumes);
      AddAssembledRows(volumes, &stacked);
      if (stacked.rows.empty()) LogInfo("searched disk: no array was found over it and the disks of its size\r\n");
    }
  }
  for (const LOST_PARTITION_INFO* r : stacked.rows)
    if (!r->pDevice) LogInfo("found on the disk: %.100s\r\n", r->szLabel);
  for (const StackedVolume& v : stacked.volumes)
    LogInfo("stacked volume %s: %s %s\r\n", v.name.c_str(), v.description.c_str(), v.state.c_str());
  if (imagePaths && !imagePaths->empty()) {
    // Volumes over image files keep how they were made, so that a state file reopens them.
    std::vector<StackedVolume> kept = stacked.volumes;
    AttachAssembledRecipes(&kept, *imagePaths, {});
    // Rows and volumes are paired by order, and rows of other sources do not advance k. With rows
    // member, assembled, member, assembled, the second takes kept[0] and the fourth kept[1]. Both
    // lists must therefore keep the same order.
    size_t k = 0;
    for (LOST_PARTITION_INFO* r : stacked.rows)
      if (r->nSource == kLostFromAssembly && k < kept.size()) {
        // The row owns its device, so the old one is deleted before its pointer is replaced by one
        // over the volume that has the recipes attached.
        delete r->pDevice;
        r->pDevice = new CSharedStorageDevice(kept[k++].device);
      }
  }
  result->insert(result->end(), stacked.rows.begin(), stacked.rows.end());
}
