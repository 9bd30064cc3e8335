/*
 * Runs the progress page on the thread that images: the rescue passes and then the image writer
 * call back into it, and it repaints, pumps window messages and answers whether to stop. The
 * passes report through OnProgress; the writer then calls OnStart once and OnBlockDone per block,
 * which feeds the bar and the remaining time. Two timers refresh the remaining time and look at
 * the destination's free space. Decisions travel back only as flags, bCancelled and
 * bNewPartRequested, which the callbacks return when asked.
 */
#include "app/imagewizard/image_disk_run_dlg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/resource_text.h"
#include "platform/memory_use.h"
#include "platform/name_text.h"
#include "res/imagewizard_resource.h"

BEGIN_MESSAGE_MAP(CPublicProgress, CProgressCtrl)
  ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

HBRUSH CPublicProgress::OnCtlColor(CDC* pDC, CWnd*, UINT) {
  // The brush is made once and kept as a member, because the returned handle must stay valid after
  // this handler returns.
  if (!m_bBrush) {
    m_brush.CreateSolidBrush(kImagePageColour);
    m_bBrush = true;
  }
  pDC->SetBkMode(TRANSPARENT);
  return static_cast<HBRUSH>(m_brush.GetSafeHandle());
}

BEGIN_MESSAGE_MAP(CImageDiskRunDlg, CInterfaceDialog)
  ON_WM_TIMER()
  ON_WM_DESTROY()
END_MESSAGE_MAP()

CImageDiskRunDlg::CImageDiskRunDlg() : CInterfaceDialog(IDD_IMAGE_DISK_RUN), m_pWriter(new CCompressController) {
  m_strRemaining = "00:00:00";
}

CImageDiskRunDlg::~CImageDiskRunDlg() { delete m_pWriter; }

BOOL CImageDiskRunDlg::OnInitDialog() {
  CInterfaceDialog::OnInitDialog();
  m_progress.SubclassDlgItem(IDC_IMAGE_PROGRESS, this);
  m_mapBar.SubclassDlgItem(IDC_IMAGE_RESCUE_MAP, this);
  m_progress.SetBarColor(RGB(177, 218, 244));
  m_progress.SetBkColor(RGB(242, 248, 253));
  // Timer 1 drives the remaining time, and its 300 ms must match the step OnTimer adds. Timer 2
  // drives the free space check.
  if (!SetTimer(1, 300) || !SetTimer(2, 1000)) {
    AfxMessageBox(IDS_IMAGE_TIMER_FAILED, MB_ICONEXCLAMATION);
    DestroyWindow();
  }
  return TRUE;
}

void CImageDiskRunDlg::OnDestroy() {
  KillTimer(1);
  KillTimer(2);
  CInterfaceDialog::OnDestroy();
}

void CImageDiskRunDlg::PumpMessages() {
  // The window's messages are not the imaging's work: no shortage of theirs
  // may unwind through the dispatch.
  lmx::MemoryUseScope windows(lmx::MemoryUse::kNone);
  MSG msg;
  while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    // PeekMessage has already removed the quit message, so it is posted again for the outer
    // message loop to find.
    if (msg.message == WM_QUIT) {
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (!AfxPreTranslateMessage(&msg)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageA(&msg);
    }
  }
}

void CImageDiskRunDlg::OnStart(uint64_t, uint64_t totalBlocks) {
  m_dwStartTick = ::GetTickCount();
  m_dwCounterStart = m_dwCounterNow = m_dwStartTick;
  m_u64TotalBlocks = totalBlocks;
  m_u64BlocksWritten = 0;
  bFirstBlockDone = FALSE;
  if (m_progress.m_hWnd) {
    // Replaces the range of 1000 steps that SetRescueMap set for the passes: from here one step is
    // one block.
    m_progress.SetRange32(0, static_cast<int>(static_cast<uint32_t>(totalBlocks)));
    m_progress.SetPos(0);
  }
}

void CImageDiskRunDlg::OnBlockDone(uint64_t) {
  // The first block gives a rough estimate at once, from its own duration, before OnTimer has
  // enough blocks to average.
  if (!bFirstBlockDone) {
    ShowEstimate();
    bFirstBlockDone = TRUE;
  }
  ++m_u64BlocksWritten;
  if (m_progress.m_hWnd) m_progress.OffsetPos(1);
  // OnTimer left this check for the writing phase; running it here puts any prompt between two
  // blocks.
  if (m_bWatchPending && dwWatchFreeSpace) {
    m_bWatchPending = FALSE;
    WatchFreeSpace();
  }
  const uint64_t seen = m_pWriter ? m_pWriter->GetUnreadableSectors().SectorCount() : 0;
  // The overlap with the never tried sectors is worked out only when the writer's count has
  // changed. With 120 seen, 100 of them never tried, the page shows 20.
  if (seen == m_u64UnreadableSeen) return;
  m_u64UnreadableSeen = seen;
  // Only what was tried and failed: the sectors never tried are not read, not unreadable.
  const uint64_t unreadable =
      seen - (m_neverTried.SectorCount() ? m_pWriter->GetUnreadableSectors().SectorsAlsoIn(m_neverTried) : 0);
  if (unreadable != m_u64UnreadableShown && m_hWnd) {
    m_u64UnreadableShown = unreadable;
    SetDlgItemText(IDC_IMAGE_UNREADABLE, std::to_string(unreadable).c_str());
  }
}

namespace {
const int kRescueBarSteps = 1000;

// Bytes in the largest unit that keeps four digits.
std::string ByteText(uint64_t n) {
  static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  int u = 0;
  // Division truncates: 9999 stays "9999 B", while 10000 becomes "9 KB". TB is the last unit, so
  // larger values there may have more digits.
  while (n >= 10000 && u < 4) {
    n /= 1024;
    ++u;
  }
  return std::to_string(n) + " " + kUnits[u];
}
}  // namespace

void CImageDiskRunDlg::SetNeverTried(const CSectorRangeList& sectors) {
  m_neverTried = sectors;
  // A value no real count reaches, so the next OnBlockDone recounts even if the writer's total is
  // unchanged.
  m_u64UnreadableSeen = ~0ull;
}

void CImageDiskRunDlg::SetRescueMap(const CRescueMap* map, uint64_t sizeBytes, bool resumed,
                                    const std::vector<RescueSpan>& only) {
  m_pRescueMap = map;
  m_u64RescueBytes = sizeBytes;
  m_rescueOnly = only;
  uint64_t imagedBytes = 0;
  for (const RescueSpan& s : only) imagedBytes += s.count * kSectorSize;
  // With no areas, or areas adding up to the whole size or more, the bar is measured against the
  // whole size.
  m_u64RescueImaged = imagedBytes && imagedBytes < sizeBytes ? imagedBytes : sizeBytes;
  if (map && m_progress.m_hWnd) {
    m_progress.SetRange32(0, kRescueBarSteps);
    m_progress.SetPos(0);
  }
  m_dwLastRescueShown = 0;
  m_nRescuePassShown = 0;
  if (map) m_bResumed = resumed;
  if (resumed && m_hWnd) SetDlgItemText(IDC_IMAGE_RESCUE_FIGURES, LoadResourceText(IDS_IMAGE_RESCUE_RESUMED));
}

void CImageDiskRunDlg::OnProgress(const RescueFigures& f) {
  // Drawn a few times a second, however fast the reads come.
  const DWORD now = ::GetTickCount();
  // A new pass is drawn at once, and so is anything while the last tick is 0. The unsigned
  // difference stays right when the tick count wraps.
  if (m_dwLastRescueShown != 0 && now - m_dwLastRescueShown < 250 && f.pass == m_nRescuePassShown) return;
  // 0 means nothing drawn yet, so a real tick of 0 is stored as 1.
  m_dwLastRescueShown = now ? now : 1;
  m_nRescuePassShown = f.pass;
  if (m_pRescueMap)
    m_mapBar.SetCells(RescueMapCells(*m_pRescueMap, m_u64RescueBytes, m_mapBar.CellCount(), f,
                                     m_rescueOnly.empty() ? nullptr : &m_rescueOnly));
  if (m_pRescueMap && m_progress.m_hWnd && m_u64RescueImaged) {
    // The share of the areas the passes have tried at least once.
    const uint64_t tried = f.summary.size > f.summary.nonTried ? f.summary.size - f.summary.nonTried : 0;
    // The added 1 keeps the divisor above zero for fewer than 1000 bytes. For 1,000,000 bytes it
    // is 1001, so 500,000 tried gives step 499.
    const uint64_t steps = std::min<uint64_t>(kRescueBarSteps, tried / (m_u64RescueImaged / kRescueBarSteps + 1));
    m_progress.SetPos(static_cast<int>(steps));
  }
  m_strRescueFigures.Format(LoadResourceText(IDS_IMAGE_RESCUE_FIGURES), f.pass, ByteText(f.summary.rescued).c_str(),
                            std::to_string(f.errorAreas).c_str(), ByteText(f.bytesPerSecond).c_str(),
                            std::to_string(f.msSinceGoodRead / 1000).c_str());
  if (m_hWnd) {
    SetDlgItemText(IDC_IMAGE_RESCUE_FIGURES, m_strRescueFigures);
    SetDlgItemText(
        IDC_IMAGE_UNREADABLE,
        std::to_string((f.summary.bad + f.summary.nonScraped + f.summary.nonTrimmed) / kSectorSize).c_str());
  }
  PumpMessages();
}

void CImageDiskRunDlg::ShowRescueEnd(const RescueFigures& f) {
  // Clearing the tick gets these figures past the 250 ms pause in OnProgress.
  m_dwLastRescueShown = 0;
  OnProgress(f);
}

namespace {
CString Hms(const char* format, uint64_t seconds) {
  CString s;
  s.Format(format, static_cast<unsigned>(seconds / 3600), static_cast<unsigned>(seconds / 60 % 60),
           static_cast<unsigned>(seconds % 60));
  return s;
}
}  // namespace

void CImageDiskRunDlg::ShowEstimate() {
  // In 64 bits: a large region's block count times the first block's time
  // passes 32 bits at once.
  const uint64_t t = uint64_t(::GetTickCount() - m_dwStartTick) * m_u64TotalBlocks;
  // A first block of 40 ms and 90,000 blocks make 3,600,000 ms, shown as "1:0:0".
  m_strRemaining = Hms("%u:%u:%u", t / 1000);
  RefreshValues();
}

void CImageDiskRunDlg::RefreshValues() {
  if (m_hWnd) SetDlgItemText(IDC_IMAGE_REMAINING, m_strRemaining);
}

void CImageDiskRunDlg::OnTimer(UINT_PTR nIDEvent) {
  if (nIDEvent == 1 && !bPromptShowing) {
    // Time is counted in timer steps rather than read from the clock, so it stands still while a
    // prompt waits for an answer.
    m_dwCounterNow += 300;
    const uint64_t elapsed = m_dwCounterNow - m_dwCounterStart;
    // The test for no blocks also guards the division below.
    if (elapsed < 5000 || m_u64BlocksWritten == 0) {
      m_strRemaining = LoadResourceText(IDS_IMAGE_CALCULATING);
    } else {
      const uint64_t left = m_u64TotalBlocks > m_u64BlocksWritten ? m_u64TotalBlocks - m_u64BlocksWritten : 0;
      // With 300 blocks left, 100 written and 6000 ms elapsed this is 18 seconds; the added second
      // keeps the display from reaching zero early.
      const uint64_t s = left * elapsed / m_u64BlocksWritten / 1000;
      m_strRemaining = Hms("%02u:%02u:%02u", s + 1);
    }
    SetDlgItemText(IDC_IMAGE_REMAINING, m_strRemaining);
  } else if (dwWatchFreeSpace) {
    // The image's parts are written after the passes: their space is watched from then on.
    if (m_pRescueMap)
      m_bWatchPending = TRUE;
    else
      WatchFreeSpace();
  }
  RefreshValues();
}

DWORD CImageDiskRunDlg::SetDestination(LPCSTR path) {
  const char* slash = path ? std::strrchr(path, '\\') : nullptr;
  size_t n = slash ? static_cast<size_t>(slash - path + 1) : 0;
  // A folder too long for the buffer is treated as none, which then reports 0 MB free.
  if (n >= sizeof szDestinationFolder) n = 0;
  // The regions may overlap: WatchFreeSpace passes szDestinationFolder itself.
  std::memmove(szDestinationFolder, path, n);
  szDestinationFolder[n] = 0;
  uint64_t bytes = 0;
  // No folder, or a volume that does not answer, has no free space to offer.
  if (n == 0 || !QueryImageFreeSpace(szDestinationFolder, &bytes)) bytes = 0;
  const uint64_t mb = bytes / 1024 / 1024;
  dwFreeMB = mb > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(mb);
  return dwFreeMB;
}

void CImageDiskRunDlg::EndRun() {
  // Both the passes and the writer read this flag through their callbacks, so the run stops when
  // they next ask. The window is only hidden here, not destroyed.
  bCancelled = TRUE;
  bRunEnded = TRUE;
  ShowWindow(SW_HIDE);
}

void CImageDiskRunDlg::ShowFreeSpace(DWORD mb) {
  // Below 20 MB the run ends without offering another location, unlike in WatchFreeSpace.
  if (mb < 20) {
    AfxMessageBox(IDS_IMAGE_NO_SPACE_END, MB_ICONEXCLAMATION);
    EndRun();
  }
  CString s;
  s.Format("%lu", static_cast<unsigned long>(mb));
  SetDlgItemText(IDC_IMAGE_FREE_SPACE, s);
}

void CImageDiskRunDlg::ShowCurrentFile(LPCSTR path) {
  SetDlgItemText(IDC_IMAGE_CURRENT_FILE, ShortenText(path, 40, "........."));
}

void CImageDiskRunDlg::WatchFreeSpace() {
  SetDestination(szDestinationFolder);
  if (dwFreeMB < 20) {
    // The message box dispatches timer messages while open; with the watch still on, OnTimer could
    // raise a second prompt. ChooseNewLocation turns it on again once a location has room.
    dwWatchFreeSpace = 0;
    bPromptShowing = TRUE;
    if (AfxMessageBox(IDS_IMAGE_NO_SPACE_ASK, MB_YESNO | MB_ICONEXCLAMATION) == IDYES) {
      bPromptShowing = FALSE;
      // The writer sees this through IsNewPartRequested, and it stays set until
      // ClearNewPartRequest.
      bNewPartRequested = TRUE;
      ChooseNewLocation();
    } else {
      EndRun();
    }
  }
  CString s;
  s.Format("%lu  MB", static_cast<unsigned long>(dwFreeMB));
  SetDlgItemText(IDC_IMAGE_FREE_SPACE, s);
}

// Asks until a location has at least 20 MB free or the user gives up, which ends the run.
// SetDestination updates dwFreeMB on each try, so the caller then shows the new volume's figure.
void CImageDiskRunDlg::ChooseNewLocation() {
  for (;;) {
    bPromptShowing = TRUE;
    CFileDialog dlg(FALSE, nullptr, nullptr, 0, "Lumaret ImageFile(*.kqf)|*.kqf||", this);
    dlg.DoModal();
    m_strNewPath = dlg.GetPathNameAsName();
    if (m_strNewPath.IsEmpty()) {
      EndRun();
      return;
    }
    if (SetDestination(m_strNewPath) < 20) {
      bPromptShowing = TRUE;
      dwWatchFreeSpace = 0;
      if (AfxMessageBox(IDS_IMAGE_NO_SPACE_ASK, MB_YESNO | MB_ICONEXCLAMATION) == IDYES) {
        bPromptShowing = FALSE;
        bNewPartRequested = TRUE;
        continue;
      }
      EndRun();
      return;
    }
    dwWatchFreeSpace = 1;
    bPromptShowing = FALSE;
    break;
  }
  SetWindowTextAsName(::GetDlgItem(GetSafeHwnd(), IDC_IMAGE_CURRENT_FILE), m_strNewPath);
  char path[kImagePathSize];
  std::snprintf(path, sizeof path, "%s", static_cast<LPCSTR>(m_strNewPath));
  // The writer gets the new path only after it has passed the space check.
  m_pWriter->SetIndexPath(path);
}
