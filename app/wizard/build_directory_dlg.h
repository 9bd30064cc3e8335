// The directory-build progress dialog, the callback the tree builders report
// to, and the runs that build a volume's tree under it. The build runs on a
// worker; this thread pumps messages; every control update is a sent message.
#pragma once
#include <atomic>

#include "app/controller/recovery_state_files.h"
#include "app/wizard/progress_text.h"
#include "filesystem/dirbuild_callback.h"
#include "filesystem/file_node.h"
#include "platform/afx/afxwin.h"
#include "storage/storage_device.h"
#include "uicontrol/wizard/button_plus.h"

// Dispatches the calling thread's pending messages, Enter and Esc turned into
// Space so that they press the focused button instead of ending a dialog.
int PumpPendingMessages();

class CBuildDirectoryDlg : public CDialog {
 public:
  explicit CBuildDirectoryDlg(CWnd* pParent = nullptr);
  ~CBuildDirectoryDlg() override;

  // Puts the text, remaining and elapsed texts into their statics.
  void PushTexts();
  // Re-reads the clock into the elapsed text every 500 ms.
  void RefreshElapsed();
  BOOL IsCancelled() const { return m_bCancelled.load() != 0; }

  std::atomic<int> m_bCancelled;
  CString m_strText;
  CProgressCtrl m_progress;
  DWORD m_dwStartTick;
  DWORD m_dwLastRefreshTick;
  std::atomic<int> m_bConfirming;
  int m_iTotal;
  int m_iDone;
  BOOL m_bHiddenCheck;
  CRect m_rcProgress, m_rcCancel;
  CString m_strRemaining;
  CString m_strElapsed;
  CButtonPlus m_cancel;
  BOOL m_bNoCancel;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnCancel() override;
  void OnOK() override {}
  afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
  DECLARE_MESSAGE_MAP()

 private:
  CBrush m_brush;
};

class CDIRBuildCallback : public IDIRBuildCallback {
 public:
  explicit CDIRBuildCallback(CBuildDirectoryDlg* pDlg) : m_pDlg(pDlg) {}
  int Begin(const char* text, int total) override;
  int Step(int n) override;
  int SetPos(int pos) override;
  int End() override;
  int CheckCancel() override;

 private:
  // A step is one file: the bar shows them at most every 100 ms.
  void MoveBarWhenDue();
  CBuildDirectoryDlg* m_pDlg;
  BarMoveThrottle m_bar;
};

// The tree of a volume under the build dialog; *pCancelled := 1 when the user
// confirmed Cancel (the caller then frees what came back).
// The kind's builder of the kinds' list; nullptr, and no dialog, for a kind
// without one. iFlag nonzero keeps live files too (FAT and exFAT).
CFileSystemNode* RunDirectoryBuild(int fsType, int* pCancelled, IStorageDevice* pDevice, int iFlag);

// The dialog as the full save and the restore of a run's state show it:
// titled, without a parent, its Cancel hidden and ignored, over the disabled
// main window. SetStateProgressDialog takes it at start-up.
IStateProgressDialog* GetStateProgressDialog();

// Tests: called with the dialog of a run once it is on screen.
typedef void (*BuildDialogObserver)(CBuildDirectoryDlg* pDlg);
void SetBuildDialogObserverForTests(BuildDialogObserver observer);
