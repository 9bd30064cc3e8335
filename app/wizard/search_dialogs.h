// The progress dialogs of the two disk searches, and the run of the quick
// lost-partition search. Their callbacks are called on the search thread;
// every control update there is a sent message.
#pragma once
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "app/wizard/progress_text.h"
#include "app/wizard/search_rules.h"
#include "platform/afx/afxwin.h"
#include "recovery/device_rows.h"
#include "scan/intelligent_search_callback.h"
#include "scan/search_controller.h"
#include "storage/volumes/stacked_volumes.h"
#include "scan/lost_partition_callback.h"
#include "scan/lost_partition_search.h"
#include "uicontrol/wizard/button_plus.h"

// Dialog 129: the whole-disk scan.
class CIntelligentSearchingDialog : public CDialog, public IIntelligentSearchCallback {
 public:
  explicit CIntelligentSearchingDialog(CWnd* pParent = nullptr);
  ~CIntelligentSearchingDialog() override;

  void SetProgress(uint64_t position) override;
  void SetRange(uint64_t start, uint64_t end) override;
  int IsCancelled() override { return m_bCancelled.load(); }
  int PumpMessages() override;
  void GetStatistics(SearchStats* out) override;
  void SetStatistics(const SearchStats* in) override;
  // Kept for the next refresh (SetStatistics follows).
  void SetKindCounts(const SearchKindCounts& counts) override { m_kindCounts = counts; }
  BOOL DestroyWindow() override;

  // The counters, elapsed and remaining texts into their statics.
  void RefreshTexts();
  void Fold();
  void Expand();
  BOOL IsExpanded() const { return m_bExpanded; }
  BOOL HasClock() const { return m_bTimer; }

  CProgressCtrl m_progress;
  int64_t m_counters[8];
  ULONGLONG m_u64Scale;
  uint64_t m_u64Blocks;  // the range's end: SetProgress's last block is at m_u64Blocks - 1
  TIME_ESTIMATE m_estimate;
  SearchStats* m_pStats;
  SearchKindCounts m_kindCounts;
  CString m_strElapsed;
  CString m_strRemaining;
  CRect m_rcProgress, m_rcCancel, m_rcWindow;
  int m_iFoldShift;
  SearchClock m_clock;
  BOOL m_bExpanded;
  int m_bRemainingShown;
  CButtonPlus m_cancel;
  CButtonPlus m_expand;
  CButtonPlus m_fold;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnCancel() override;
  void OnOK() override {}
  afx_msg void OnTimer(UINT_PTR nIDEvent);
  afx_msg void OnFold();
  afx_msg void OnExpand();
  afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
  DECLARE_MESSAGE_MAP()

 private:
  void ShowCounters(BOOL bShow);
  void ApplyLayout();
  std::atomic<int> m_bCancelled;
  BOOL m_bTimer;
  CBrush m_brush;
  // When the bar and the counters were last refreshed (ProgressTicks).
  DWORD m_dwProgressShown;
  DWORD m_dwStatisticsShown;
};

// Dialog 222: the quick lost-partition search; keeps the hits it is given.
class CLostPartitionSearchingDialog : public CDialog, public IPartitionSearchCallback {
 public:
  explicit CLostPartitionSearchingDialog(CWnd* pParent = nullptr);
  ~CLostPartitionSearchingDialog() override;

  int PumpMessages() override;
  void StepIt() override;
  BOOL IsCancelled() override { return m_bCancelled.load(); }
  void SetStep(int step) override;
  void DeltaPos() override;
  void SetRange(uint64_t start, uint64_t end) override;
  void SetPos(uint64_t pos) override;
  void AddFoundPartition(const LOST_PARTITION_INFO* info) override;

  // Hands the found records over (the list is emptied).
  void TakeFound(std::list<LOST_PARTITION_INFO*>* out);
  // Moves the bar to what the search reported last, however soon after the
  // move before (the search thread has ended).
  void ShowLastProgress();
  BOOL HasClock() const { return m_bTimer; }

  CProgressCtrl m_progress;
  std::list<LOST_PARTITION_INFO*> m_found;
  CString m_strElapsed;
  CString m_strRemaining;
  ULONGLONG m_u64Scale;
  std::atomic<int> m_bConfirming;
  uint64_t m_u64Clock;
  uint64_t m_u64StartTick;
  uint64_t m_u64RangeEnd;
  std::atomic<uint64_t> m_u64Done;
  CButtonPlus m_cancel;

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* pDX) override;
  void OnCancel() override;
  void OnOK() override {}
  afx_msg void OnTimer(UINT_PTR nIDEvent);
  afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
  DECLARE_MESSAGE_MAP()

 private:
  void PushTexts();
  // A candidate is a step: the bar shows them at most every 100 ms.
  void MoveBarWhenDue();
  void SendMove(const BarMoveThrottle::Move& move);
  std::atomic<int> m_bCancelled;
  BOOL m_bTimer;
  CBrush m_brush;
  BarMoveThrottle m_bar;
  int m_iStep;  // the bar's step, as SetStep set it
  bool m_bStepped;
  DWORD m_dwFirstStep;
};

// The quick-search object: the search driver and the recognisers of the kinds'
// list. The run goes through Run so that tests can put a scripted search in.
class CLostPartitionSearcher {
 public:
  CLostPartitionSearcher();
  virtual ~CLostPartitionSearcher() {}
  // Hands the disk, the recognisers in the list's order (FAT, NTFS, EXT2,
  // exFAT) and the candidate walks to the driver and searches.
  virtual void Run(IStorageDevice* disk, uint32_t tracksPerCylinder, IPartitionSearchCallback* callback);

  // The recognisers outlive the driver, which keeps pointers to them.
  std::vector<std::unique_ptr<IPartitionFileSystemSearchController>> m_recognizers;
  CLostPartitionSearchController m_controller;
};
CLostPartitionSearcher* NewLostPartitionSearcher();

// The quick search over the disk row under dialog 222; result gets the hits
// whose start sector no entry of the disk's table has (the caller owns them).
// Members of md arrays and LVM volume groups on the disk come after them, and
// the volumes they assemble into with the others (the devices open beside it);
// with imagePaths (the disk's own file first, then the others') those
// volumes reopen from a state file.
void RunLostPartitionSearch(CLostPartitionSearcher* pSearcher, DISK_DEVICE_INFO* pDisk,
                            std::list<LOST_PARTITION_INFO*>* result,
                            const std::vector<StackedMember>* others = nullptr,
                            const std::vector<std::string>* imagePaths = nullptr);

// Tests: the timer start (null: SetTimer).
typedef BOOL (*SearchTimerStarter)(CWnd* pDlg, UINT_PTR id, UINT ms);
void SetSearchTimerStarterForTests(SearchTimerStarter starter);
