// The search dialogs of the scan and of the quick partition search under
// wine, driven by a scripted worker: their counters, clocks, folding,
// cancelling and place (see scan_road.h).
#include "app/tests/scan_road.h"

namespace scanroad {
namespace {

// The clocks' timers as the dialogs ask for them, never started: the tests
// send the ticks themselves, so a slow machine cannot add one.
std::vector<UINT> g_timerPeriods;
// Returning TRUE makes the dialog believe that its timer runs, while no WM_TIMER arrives except
// those a test sends. The recorded period tells how much time each such tick stands for.
BOOL RecordTimer(CWnd*, UINT_PTR, UINT ms) {
  g_timerPeriods.push_back(ms);
  return TRUE;
}

TEST(SearchDialogsUnderWine, IntelligentCountersClockFoldAndCancel) {
  // The dialogs now read their time from g_now, so the pauses between refreshes depend on the
  // numbers in the test and not on the machine.
  SetProgressTickSourceForTests([] { return g_now; });
  g_timerPeriods.clear();
  SetSearchTimerStarterForTests(RecordTimer);
  CIntelligentSearchingDialog dlg;
  ASSERT_TRUE(dlg.Create(IDD_INTELLIGENT_SEARCHING, nullptr));
  EXPECT_EQ(std::vector<UINT>{1000}, g_timerPeriods);
  dlg.ShowWindow(SW_SHOWNORMAL);
  HWND h = dlg.GetSafeHwnd();
  EXPECT_EQ("Intelligent Searching", Title(h));
  EXPECT_TRUE(dlg.HasClock());
  EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(h, IDC_IS_EXPAND)));
  // The calls come from a worker, as in a real scan, while the window belongs to the test's own
  // thread.
  OnWorker([&] {
    dlg.SetRange(0, 100000);
    SearchStats s;
    InitSearchStats(&s);
    // The eight totals are filled as an array that starts at PartitionTables. This relies on eight
    // int64_t members in a row, in the same order as the ids below; moving a member of SearchStats
    // would send values to the wrong counters.
    int64_t* totals = &s.PartitionTables;
    for (int i = 0; i < 8; ++i) totals[i] = 11 * (i + 1);
    totals[7] = (int64_t(1) << 32) + 5;  // shown by its low 32 bits
    SearchKindCounts kinds;
    kinds.EXTSuperblocks = 3;
    kinds.EXTGroupTables = 4;
    kinds.EXFATBootRegions = 2;
    kinds.EXFATEntrySets = 57;
    dlg.SetKindCounts(kinds);
    // Each refresh waits 300 ms after the one before.
    for (int i = 0; i < 2; ++i) {
      // One second is well past the 300 ms pause, so neither the statistics nor the progress call
      // is held back.
      g_now += 1000;
      dlg.SetStatistics(&s);
      g_now += 1000;
      dlg.SetProgress(50000);
    }
  });
  const int ids[8] = {IDC_IS_PARTITION_TABLES,  IDC_IS_FAT_BOOT_RECORDS,  IDC_IS_FAT_FOLDERS, IDC_IS_FAT_FOLDER_PARTS,
                      IDC_IS_NTFS_BOOT_RECORDS, IDC_IS_NTFS_FILE_RECORDS, IDC_IS_FILES_IDENTIFIED, IDC_IS_TOTAL_FILES};
  // The eighth counter is left out because it was given a value above 32 bits: 4294967296 + 5
  // shows as 5, checked on its own.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(std::to_string(11 * (i + 1)), Text(h, ids[i])) << i;
  EXPECT_EQ("5", Text(h, IDC_IS_TOTAL_FILES));
  EXPECT_EQ("3", Text(h, IDC_IS_EXT_SUPERBLOCKS));
  EXPECT_EQ("4", Text(h, IDC_IS_EXT_GROUP_TABLES));
  EXPECT_EQ("2", Text(h, IDC_IS_EXFAT_BOOT_REGIONS));
  EXPECT_EQ("57", Text(h, IDC_IS_EXFAT_ENTRY_SETS));
  EXPECT_EQ(1000, int(dlg.m_progress.SendMessage(PBM_GETRANGE, FALSE, 0)));  // 100000 blocks by 100
  // The bar uses the same division by 100 as its range: block 50000 stands at 500 of 1000.
  EXPECT_EQ(500, int(dlg.m_progress.SendMessage(PBM_GETPOS, 0, 0)));
  EXPECT_NE("Calculating...", Text(h, IDC_IS_REMAINING));
  // At one second a tick, 61 ticks make one minute and one second. The clock writes hours, minutes
  // and seconds without leading zeros, hence "0:1:1".
  for (int i = 0; i < 61; ++i) dlg.SendMessage(WM_TIMER, 1, 0);
  dlg.RefreshTexts();
  EXPECT_EQ("0:1:1", Text(h, IDC_IS_ELAPSED));
  Shot(h, "intelligent-searching.bmp");
  EXPECT_EQ(std::vector<std::string>(), lmxtest::TextLayoutFaults(h));
  // Every counter wide enough for the widest value it can show (its low 32
  // bits, signed), at 96 dpi as drawn here and at 120.
  const std::vector<int> counters = {IDC_IS_PARTITION_TABLES, IDC_IS_FAT_BOOT_RECORDS,   IDC_IS_FAT_FOLDERS,
                                     IDC_IS_FAT_FOLDER_PARTS, IDC_IS_NTFS_BOOT_RECORDS,  IDC_IS_NTFS_FILE_RECORDS,
                                     IDC_IS_FILES_IDENTIFIED, IDC_IS_TOTAL_FILES,        IDC_IS_EXT_SUPERBLOCKS,
                                     IDC_IS_EXT_GROUP_TABLES, IDC_IS_EXFAT_BOOT_REGIONS, IDC_IS_EXFAT_ENTRY_SETS};
  for (int id : counters) ::SetDlgItemTextA(h, id, "-2147483648");
  ::SetDlgItemTextA(h, IDC_IS_UNREADABLE, "18446744073709551615");
  EXPECT_EQ(std::vector<std::string>(), lmxtest::TextLayoutFaults(h));
  // The layout check above sees the window only as it is drawn here. The widths are measured for
  // both densities as well, because a text that fits at 96 dpi can be cut at 120.
  for (int dpi : {96, 120}) {
    EXPECT_EQ(std::vector<std::string>(), lmxtest::TextWidthFaultsAtDpi(h, counters, "-2147483648", dpi)) << dpi;
    EXPECT_EQ(std::vector<std::string>(),
              lmxtest::TextWidthFaultsAtDpi(h, {IDC_IS_UNREADABLE}, "18446744073709551615", dpi))
        << dpi;
  }
  Shot(h, "intelligent-searching-widest.bmp");
  // Puts the real values back in place of the widest ones before the folding checks.
  dlg.RefreshTexts();

  CRect before;
  dlg.GetWindowRect(&before);
  // Two rounds show that folding and expanding undo each other exactly. A size computed from the
  // folded window instead of the full one could pass once and drift on the second round.
  for (int round = 0; round < 2; ++round) {
    ::SendMessageA(h, WM_COMMAND, MAKEWPARAM(IDC_IS_FOLD, BN_CLICKED), LPARAM(::GetDlgItem(h, IDC_IS_FOLD)));
    CRect folded;
    dlg.GetWindowRect(&folded);
    EXPECT_LT(folded.Height(), before.Height());
    EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(h, IDC_IS_PARTITION_TABLES)));
    EXPECT_TRUE(::IsWindowVisible(::GetDlgItem(h, IDC_IS_EXPAND)));
    ::SendMessageA(h, WM_COMMAND, MAKEWPARAM(IDC_IS_EXPAND, BN_CLICKED), LPARAM(::GetDlgItem(h, IDC_IS_EXPAND)));
    CRect back;
    dlg.GetWindowRect(&back);
    EXPECT_EQ(before, back) << round;
  }

  // Cancel asks first, and No leaves the search running.
  g_answers = {IDNO};
  ::SendMessageA(h, WM_COMMAND, IDCANCEL, 0);
  EXPECT_FALSE(dlg.IsCancelled());
  g_answers = {IDYES};
  // The box from the refused cancel is dropped, so the single box counted below belongs to the
  // second question.
  g_boxes.clear();
  ::SendMessageA(h, WM_COMMAND, IDCANCEL, 0);
  ASSERT_EQ(1u, g_boxes.size());
  EXPECT_EQ("Do you want to stop searching?", g_boxes[0].text);
  EXPECT_TRUE(dlg.IsCancelled());
  // Yes only marks the search as cancelled. The window stays, with its new title and a disabled
  // button, so that Cancel cannot be pressed again while the worker is finishing.
  EXPECT_EQ("Cancelling...", Title(h));
  EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(h, IDCANCEL)));
  dlg.DestroyWindow();
  // Both hooks outlive the dialog, so every test here puts back those it set; otherwise the next
  // one would inherit them.
  SetSearchTimerStarterForTests(nullptr);
  SetProgressTickSourceForTests(nullptr);
}

// A scan whose blocks all pass within the pause between refreshes: the
// counters of its last block are shown, not those of its first.
TEST(SearchDialogsUnderWine, IntelligentCountersShowTheLastBlock) {
  SetProgressTickSourceForTests([] { return g_now; });
  SetSearchTimerStarterForTests(RecordTimer);
  CIntelligentSearchingDialog dlg;
  ASSERT_TRUE(dlg.Create(IDD_INTELLIGENT_SEARCHING, nullptr));
  HWND h = dlg.GetSafeHwnd();
  OnWorker([&] {
    dlg.SetRange(0, 3);
    SearchStats s;
    InitSearchStats(&s);
    // Three blocks 10 ms apart take 30 ms in all, far below the 300 ms pause, so no refresh falls
    // due by time alone.
    for (int block = 0; block < 3; ++block) {
      g_now += 10;
      s.FATBootRecords = block + 1;
      s.TotalFilesFound = 7 * (block + 1);
      SearchKindCounts kinds;
      kinds.EXTSuperblocks = 2 * (block + 1);
      dlg.SetKindCounts(kinds);
      dlg.SetStatistics(&s);
      // Blocks are counted from 0, so with a range of 3 the call with 2 is the last one. That call
      // has to show the counters despite the pause: 3 boot records, 21 files and 6 superblocks.
      dlg.SetProgress(uint64_t(block));
    }
  });
  EXPECT_EQ("3", Text(h, IDC_IS_FAT_BOOT_RECORDS));
  EXPECT_EQ("21", Text(h, IDC_IS_TOTAL_FILES));
  EXPECT_EQ("6", Text(h, IDC_IS_EXT_SUPERBLOCKS));
  dlg.DestroyWindow();
  SetSearchTimerStarterForTests(nullptr);
  SetProgressTickSourceForTests(nullptr);
}

// The scan's bar and counters under a flood of blocks, two scans back to
// back: each dialog refreshes at most every 300 ms from its own start and its
// own refresh before, whatever the dialog before it did.
WNDPROC g_isBarProc = nullptr, g_isCountProc = nullptr;
// Each entry is the value of g_now when the message arrived, so the gaps between entries are the
// gaps between refreshes.
std::vector<DWORD> g_isBarMoves, g_isCountTexts;
// Stands in front of the bar's own window procedure and notes each new position. The message is
// then passed on, so the bar still moves.
LRESULT CALLBACK RecordIsBarMoves(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == PBM_SETPOS) g_isBarMoves.push_back(g_now);
  return ::CallWindowProcA(g_isBarProc, h, m, w, l);
}
LRESULT CALLBACK RecordIsCountTexts(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_SETTEXT) g_isCountTexts.push_back(g_now);
  return ::CallWindowProcA(g_isCountProc, h, m, w, l);
}

// The clock is never set back between the cases, so a refresh time kept from the dialog before
// would show. After a gap of 350 ms such a time would allow a refresh on the first block, 1 ms
// after the start, where at least 300 ms are required.
TEST(SearchDialogsUnderWine, IntelligentRefreshesWaitFromTheirOwnDialogsStart) {
  SetProgressTickSourceForTests([] { return g_now; });
  SetSearchTimerStarterForTests(RecordTimer);
  struct Case {
    bool progress;  // SetProgress, else SetStatistics only
    int blocks;
    DWORD gapBefore;  // ms between the dialog before's last call and this one's start
  } cases[] = {{true, 2000, 0}, {true, 2000, 350}, {true, 700, 20}, {false, 2000, 0}, {false, 2000, 350}};
  for (const Case& c : cases) {
    CIntelligentSearchingDialog dlg;
    ASSERT_TRUE(dlg.Create(IDD_INTELLIGENT_SEARCHING, nullptr));
    HWND h = dlg.GetSafeHwnd();
    // The procedure is replaced after Create, so messages sent while the window is built are not
    // recorded. The old one is stored again for each dialog, since each has new controls.
    g_isBarProc = reinterpret_cast<WNDPROC>(::SetWindowLongPtrA(::GetDlgItem(h, IDC_IS_PROGRESS), GWLP_WNDPROC,
                                                                reinterpret_cast<LONG_PTR>(&RecordIsBarMoves)));
    g_isCountProc = reinterpret_cast<WNDPROC>(::SetWindowLongPtrA(::GetDlgItem(h, IDC_IS_TOTAL_FILES), GWLP_WNDPROC,
                                                                  reinterpret_cast<LONG_PTR>(&RecordIsCountTexts)));
    g_now += c.gapBefore;
    const DWORD start = g_now;
    OnWorker([&] {
      dlg.SetRange(0, uint64_t(c.blocks));
      // The lists are emptied after SetRange, so anything it sets on the bar or the counters is
      // not taken for a refresh.
      g_isBarMoves.clear();
      g_isCountTexts.clear();
      SearchStats s;
      InitSearchStats(&s);
      for (int i = 0; i < c.blocks; ++i) {
        g_now = start + DWORD(i + 1);  // a block a millisecond
        s.TotalFilesFound = i + 1;
        dlg.SetStatistics(&s);
        if (c.progress) dlg.SetProgress(uint64_t(i));
      }
    });
    const std::vector<DWORD>& moves = c.progress ? g_isBarMoves : g_isCountTexts;
    // Without SetProgress the dialog is not told which block is the last, so only the progress
    // cases get the extra move.
    const int last = c.progress ? 1 : 0;  // the last block's bar move comes however soon
    // For 2000 blocks with progress, 2000 / 300 + 1 allows 7 moves at most, and 2000 / 301 - 1 + 1
    // asks for 6 at least. Dividing by 301 leaves room for a refresh that comes one block late
    // each time.
    EXPECT_LE(int(moves.size()), c.blocks / 300 + last) << c.blocks << " " << c.gapBefore;
    EXPECT_GE(int(moves.size()), c.blocks / 301 - 1 + last) << c.blocks << " " << c.gapBefore;
    // The first gap is measured from the dialog's start. For the progress cases the final move is
    // left out, because it may follow the one before it by less than 300 ms.
    for (size_t k = 0; k + last < moves.size(); ++k)
      EXPECT_GE(moves[k] - (k ? moves[k - 1] : start), 300u) << c.blocks << " " << c.gapBefore << " move " << k;
    if (c.progress) {
      EXPECT_EQ(DWORD(start + c.blocks), moves.back());
      EXPECT_EQ(std::to_string(c.blocks), Text(h, IDC_IS_TOTAL_FILES));
    }
    dlg.DestroyWindow();
  }
  SetSearchTimerStarterForTests(nullptr);
  SetProgressTickSourceForTests(nullptr);
}

TEST(SearchDialogsUnderWine, LostPartitionDialogTimesAndHits) {
  SetProgressTickSourceForTests([] { return g_now; });
  g_timerPeriods.clear();
  SetSearchTimerStarterForTests(RecordTimer);
  CLostPartitionSearchingDialog dlg;
  ASSERT_TRUE(dlg.Create(IDD_LOST_PARTITION_SEARCHING, nullptr));
  EXPECT_EQ(std::vector<UINT>{300}, g_timerPeriods);
  HWND h = dlg.GetSafeHwnd();
  EXPECT_EQ("Quick Partition Searching", Title(h));
  int deleted = 0;
  // A device that counts its own destruction, to show who owns it. The dialog only has to carry
  // it, so reads can fail.
  struct Window : IStorageDevice {
    int* d;
    ~Window() override { ++*d; }
    BOOL ReadSectors(uint8_t*, uint64_t, uint64_t) override { return FALSE; }
    uint64_t GetTotalSectors() override { return 1; }
    BOOL Open() override { return TRUE; }
    BOOL Close() override { return TRUE; }
  };
  OnWorker([&] {
    dlg.SetRange(0, 100);
    dlg.SetStep(1);
    for (int i = 0; i < 10; ++i) dlg.StepIt();
    LOST_PARTITION_INFO hit;
    std::memset(&hit, 0, sizeof hit);
    hit.llStartSector = 16065;
    Window* w = new Window;
    w->d = &deleted;
    hit.pDevice = w;
    // The record passed in is local to the worker's lambda, so the dialog has to keep its own
    // copy; the device pointer inside it is handed on.
    dlg.AddFoundPartition(&hit);
  });
  // This dialog asked for a 300 ms timer, so ten ticks make 3 seconds. At that point it gives no
  // estimate yet, although 10 of 100 steps are done; by 6 seconds it does.
  for (int i = 0; i < 10; ++i) dlg.SendMessage(WM_TIMER, 1, 0);  // 3 s
  EXPECT_EQ("00:00:03", Text(h, IDC_LS_ELAPSED));
  EXPECT_EQ("Calculating...", Text(h, IDC_LS_REMAINING));
  for (int i = 0; i < 10; ++i) dlg.SendMessage(WM_TIMER, 1, 0);  // 6 s, 10 of 100 done
  EXPECT_EQ("00:00:55", Text(h, IDC_LS_REMAINING));
  dlg.ShowWindow(SW_SHOWNORMAL);
  Shot(h, "quick-partition-searching.bmp");
  EXPECT_EQ(std::vector<std::string>(), lmxtest::TextLayoutFaults(h));
  std::list<LOST_PARTITION_INFO*> found;
  // TakeFound hands the records over: the caller deletes both the device and the record, the
  // device first because its pointer is in the record. The count of 1 shows that the device was
  // destroyed once and not by the dialog.
  dlg.TakeFound(&found);
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ(16065u, found.front()->llStartSector);
  delete found.front()->pDevice;
  delete found.front();
  EXPECT_EQ(1, deleted);
  g_answers = {IDYES};
  ::SendMessageA(h, WM_COMMAND, IDCANCEL, 0);
  EXPECT_TRUE(dlg.IsCancelled());
  EXPECT_EQ("Cancelling...", Title(h));
  dlg.DestroyWindow();
  SetSearchTimerStarterForTests(nullptr);
  SetProgressTickSourceForTests(nullptr);
}

// The quick search's bar under a flood of candidates: at most one move per
// 100 ms of the clock, none in a dialog's own first 500 ms of steps, and it
// ends where the search ended.
WNDPROC g_lsBarProc = nullptr;
std::vector<DWORD> g_lsMoves;  // the clock at each move
LRESULT CALLBACK RecordLsBarMoves(HWND h, UINT m, WPARAM w, LPARAM l) {
  // All three messages can move a progress bar, so the limit holds whichever of them the dialog
  // uses.
  if (m == PBM_STEPIT || m == PBM_SETPOS || m == PBM_DELTAPOS) g_lsMoves.push_back(g_now);
  return ::CallWindowProcA(g_lsBarProc, h, m, w, l);
}

TEST(SearchDialogsUnderWine, LostPartitionBarMovesAtMostTenTimesASecond) {
  SetProgressTickSourceForTests([] { return g_now; });
  SetSearchTimerStarterForTests(RecordTimer);
  struct Case {
    bool stepIt;              // else DeltaPos
    // The fraction gives less than a millisecond per call: 300000 calls at 1/100 take 3000 ms. The
    // cases of 1050 ms come twice in a row, so the second dialog must wait out its own first 500
    // ms and not rely on those of the first.
    int calls, msNum, msDen;  // the clock at call i: (i + 1) * msNum / msDen ms after the start
  } cases[] = {
      {true, 300000, 1, 100}, {false, 300000, 1, 100}, {true, 1050, 1, 1}, {true, 1050, 1, 1}, {true, 40, 10, 1}};
  for (const Case& c : cases) {
    CLostPartitionSearchingDialog dlg;
    ASSERT_TRUE(dlg.Create(IDD_LOST_PARTITION_SEARCHING, nullptr));
    HWND bar = ::GetDlgItem(dlg.GetSafeHwnd(), IDC_LS_PROGRESS);
    g_lsBarProc = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrA(bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RecordLsBarMoves)));
    // A long jump makes any time kept from an earlier dialog look long past, so a dialog that used
    // one would move its bar too soon.
    g_now += 100000;
    const DWORD start = g_now;
    // Emptied before SetRange, unlike the scan's test: a move made while the range is set would be
    // recorded at the start itself and fail the 100 ms check.
    g_lsMoves.clear();
    OnWorker([&] {
      dlg.SetRange(0, uint64_t(c.calls));
      dlg.SetStep(1);
      for (int i = 0; i < c.calls; ++i) {
        g_now = start + DWORD(int64_t(i + 1) * c.msNum / c.msDen);
        if (c.stepIt)
          dlg.StepIt();
        else
          dlg.DeltaPos();
      }
    });
    const int span = int(int64_t(c.calls) * c.msNum / c.msDen);
    const int still = c.stepIt ? 500 : 0;  // steps since the dialog's first before the bar moves
    // For 300000 calls of StepIt the bounds are (3000 - 500) / 100 - 1 = 24 and 3000 / 100 = 30
    // moves. For 40 calls, 400 ms in all, the lower bound is negative and the check on the first
    // 500 ms leaves no move possible.
    EXPECT_GE(int(g_lsMoves.size()), (span - still) / 100 - 1) << c.calls;
    EXPECT_LE(int(g_lsMoves.size()), span / 100) << c.calls;
    for (size_t k = 0; k < g_lsMoves.size(); ++k) {
      EXPECT_GE(g_lsMoves[k] - (k ? g_lsMoves[k - 1] : start), 100u) << c.calls << " move " << k;
      if (c.stepIt) {
        // The 500 ms run from the first step, not from the dialog's start. That step comes at 0, 1
        // or 10 ms, depending on the case.
        EXPECT_GT(g_lsMoves[k] - (start + DWORD(c.msNum / c.msDen)), 500u) << c.calls;
      }
    }
    // Every call is counted even when the bar stays still, so the true position is known at the
    // end.
    EXPECT_EQ(uint64_t(c.calls), dlg.m_u64Done.load());
    dlg.ShowLastProgress();
    // The bar catches up with the count in one move, even in the case of 40 calls where it had not
    // moved before. 300000 does not fit into 16 bits, so the range and position must be the bar's
    // 32-bit ones.
    EXPECT_EQ(c.calls, int(::SendMessageA(bar, PBM_GETPOS, 0, 0))) << c.calls;
    dlg.DestroyWindow();
  }
  SetSearchTimerStarterForTests(nullptr);
  SetProgressTickSourceForTests(nullptr);
}

// Both search dialogs open centred on the window that owns them, wherever it is.
TEST(SearchDialogsUnderWine, OpenCentredOnTheirOwner) {
  g_timerPeriods.clear();
  SetSearchTimerStarterForTests(RecordTimer);
  CWnd owner;
  // The owner's centre is at (660, 435), so a dialog placed at a fixed corner or centred on a
  // screen of another middle would miss it.
  ASSERT_TRUE(owner.CreateEx(0, "STATIC", "owner", WS_POPUP | WS_VISIBLE, CRect(310, 170, 1010, 700), nullptr, 0));
  CRect o;
  owner.GetWindowRect(&o);
  CIntelligentSearchingDialog scan;
  CLostPartitionSearchingDialog quick;
  ASSERT_TRUE(scan.Create(IDD_INTELLIGENT_SEARCHING, &owner));
  ASSERT_TRUE(quick.Create(IDD_LOST_PARTITION_SEARCHING, &owner));
  for (CWnd* dlg : {static_cast<CWnd*>(&scan), static_cast<CWnd*>(&quick)}) {
    CRect r;
    dlg->GetWindowRect(&r);
    // One pixel of tolerance covers the halving of odd widths and heights.
    EXPECT_NEAR((o.left + o.right) / 2, (r.left + r.right) / 2, 1) << Title(dlg->GetSafeHwnd());
    EXPECT_NEAR((o.top + o.bottom) / 2, (r.top + r.bottom) / 2, 1) << Title(dlg->GetSafeHwnd());
  }
  // The dialogs go before their owner, because Windows destroys owned windows together with the
  // window that owns them.
  quick.DestroyWindow();
  scan.DestroyWindow();
  owner.DestroyWindow();
  SetSearchTimerStarterForTests(nullptr);
}

}  // namespace
}  // namespace scanroad
