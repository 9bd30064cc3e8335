// The run page of the creation wizard: it owns the image writer, answers its
// callback, shows progress, remaining time, free space and the current file,
// and asks for another location when the destination runs full.
#pragma once
#include <cstdint>

#include "app/imagewizard/interface_dialog.h"
#include "app/imagewizard/rescue_map_bar.h"
#include "recovery/disk_image.h"
#include "recovery/rescue_imager.h"

class CPublicProgress : public CProgressCtrl {
 protected:
  afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
  DECLARE_MESSAGE_MAP()
  CBrush m_brush;
  bool m_bBrush = false;
};

class CImageDiskRunDlg : public CInterfaceDialog, public ICompressCallBack, public IRescueCallback {
 public:
  CImageDiskRunDlg();
  ~CImageDiskRunDlg() override;
  BOOL OnInitDialog() override;

  // ICompressCallBack
  void PumpMessages() override;
  void Reserved1() override {}
  int IsCancelled() override { return bCancelled; }
  void Reserved2(uint32_t, uint32_t) override {}
  void OnBlockDone(uint64_t block) override;
  void OnStart(uint64_t zero, uint64_t totalBlocks) override;
  void Reserved3(uint32_t, uint32_t) override {}
  void ClearNewPartRequest(uint32_t) override { bNewPartRequested = FALSE; }
  int IsNewPartRequested() override { return bNewPartRequested; }

  // IRescueCallback: the passes before the image is written.
  bool StopRequested() override { return bCancelled != FALSE; }
  void OnProgress(const RescueFigures& figures) override;
  // The passes' last figures, drawn however soon after the picture before:
  // the last reads of a fast source come within OnProgress's pause.
  void ShowRescueEnd(const RescueFigures& figures);
  // The map the run page draws (kept by the caller for the run's life).
  // only: the sectors the passes read (the areas chosen), empty for all of sizeBytes.
  void SetRescueMap(const CRescueMap* map, uint64_t sizeBytes, bool resumed,
                    const std::vector<RescueSpan>& only = std::vector<RescueSpan>());
  // The sectors of the region the passes never tried (a file selection's
  // rest): not read, but not unreadable either, so not counted as such.
  void SetNeverTried(const CSectorRangeList& sectors);
  const CSectorRangeList& NeverTried() const { return m_neverTried; }
  int GetProgressPos() { return m_progress.m_hWnd ? m_progress.GetPos() : 0; }
  CString GetRescueFiguresText() const { return m_strRescueFigures; }
  const CRescueMapBar& GetMapBar() const { return m_mapBar; }
  // The last run's passes went on from a map left by an earlier run.
  bool WasResumed() const { return m_bResumed; }

  // The folder of the path (up to its last backslash) and the megabytes
  // available on its volume.
  DWORD SetDestination(LPCSTR path);
  void ShowFreeSpace(DWORD mb);
  void ShowCurrentFile(LPCSTR path);
  CCompressController* GetWriter() { return m_pWriter; }
  CString GetRemainingText() const { return m_strRemaining; }
  uint64_t GetBlocksWritten() const { return m_u64BlocksWritten; }

  BOOL bCancelled = FALSE;
  BOOL bNewPartRequested = FALSE;
  BOOL bRunEnded = FALSE;
  BOOL bPromptShowing = FALSE;
  DWORD dwWatchFreeSpace = 0;
  char szDestinationFolder[kImagePathSize] = {};
  DWORD dwFreeMB = 0;

 protected:
  afx_msg void OnTimer(UINT_PTR nIDEvent);
  afx_msg void OnDestroy();
  DECLARE_MESSAGE_MAP()

 private:
  void ShowEstimate();
  void WatchFreeSpace();
  void ChooseNewLocation();
  void EndRun();
  void RefreshValues();

  CCompressController* m_pWriter;
  CPublicProgress m_progress;
  CRescueMapBar m_mapBar;
  const CRescueMap* m_pRescueMap = nullptr;
  uint64_t m_u64RescueBytes = 0;
  uint64_t m_u64RescueImaged = 0;        // the bytes the passes read
  std::vector<RescueSpan> m_rescueOnly;  // empty: all of them
  DWORD m_dwLastRescueShown = 0;
  BOOL m_bWatchPending = FALSE;
  int m_nRescuePassShown = 0;
  bool m_bResumed = false;
  CString m_strRescueFigures;
  DWORD m_dwStartTick = 0;
  DWORD m_dwCounterStart = 0, m_dwCounterNow = 0;
  BOOL bFirstBlockDone = FALSE;
  uint64_t m_u64BlocksWritten = 0;
  uint64_t m_u64TotalBlocks = 0;
  uint64_t m_u64UnreadableShown = 0;
  uint64_t m_u64UnreadableSeen = ~0ull;  // the writer's count when last looked at
  CSectorRangeList m_neverTried;
  CString m_strRemaining;
  CString m_strNewPath;
};
