// The save progress dialogs: the recovery run of the save page, the copy
// of one file for a preview, and the save of one file the user picked. Each
// runs the saver inside its OnInitDialog and ends itself when the save is over.
#pragma once
#include <atomic>
#include <string>
#include <vector>

#include "app/wizard/file_save_dlg.h"
#include "filesystem/file_node.h"
#include "platform/afx/afxwin.h"
#include "recovery/file_recover_callback.h"
#include "storage/storage_device.h"
#include "uicontrol/public/breviary_image_load_callback.h"
#include "uicontrol/wizard/button_plus.h"

class CRecoveringDlg;

class CFileRecoverCallback : public IFileRecoverCallback {
 public:
  explicit CFileRecoverCallback(CRecoveringDlg* pDlg) : m_pDlg(pDlg) {}
  int Begin(int fileCount, uint64_t totalBytes) override;
  int FileDone(int count) override;
  int AddBytes(uint64_t bytes) override;
  int DeductBytes(uint32_t bytes) override;
  int SetFileName(const char* name) override;
  int CheckCancel() override;
  virtual ~CFileRecoverCallback() {}

 private:
  CRecoveringDlg* m_pDlg;
};

class CRecoveringDlg : public CDialog {
 public:
  CRecoveringDlg(CFileSystemNode* pRoot, IStorageDevice* pDevice, const CString& strDestination,
                 CWnd* pParent = nullptr);
  ~CRecoveringDlg() override;

  int OnBegin(int count, uint64_t total);
  int OnAddBytes(uint64_t n);
  int OnDeductBytes(uint32_t n);
  void UpdateProgress();
  void UpdateTexts();
  void ShowDetails(BOOL bShow);
  void ApplyLayout();
  void PumpMessages();
  int CancelAnswer() const { return m_bCancel.load() ? -1 : 0; }
  // More than ms since the last update (and then the update tick moves).
  BOOL Due(DWORD ms);

  CFileSystemNode* m_pRoot;
  IStorageDevice* m_pDevice;
  CString m_strDestination;
  int m_iSelected;
  std::atomic<int> m_iRecovered;
  uint64_t m_u64Recovered;
  uint64_t m_u64Total;
  CString m_strRemaining, m_strElapsed, m_strFileName;
  std::atomic<int> m_bCancel;
  DWORD m_dwStartTick;
  DWORD m_dwLastUpdateTick;
  CString m_strRecoveredSize, m_strTotalSize;
  BOOL m_bExpanded;
  CProgressCtrl m_progress;
  CButtonPlus m_cancel;
  CButtonPlus m_expand, m_collapse;
  CRect m_rcProgress, m_rcCancel, m_rcWindow;
  int m_iClientHeight = 0;
  std::vector<CString> m_outputFolders;
  // Files saved with unreadable parts as zeros.
  uint32_t m_partialFiles;
  // The files saved in part or not saved, with why.
  CSaveProblemList m_problems;
  // The file being written when the user cancelled (left truncated).
  CString m_strLastFile;
  DWORD m_dwUiThread;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnCancel() override;
  void OnOK() override {}
  BOOL PreTranslateMessage(MSG* pMsg) override;
  afx_msg void OnExpand();
  afx_msg void OnCollapse();
  afx_msg void OnInformationExtend();
  afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
  afx_msg LRESULT OnRefresh(WPARAM, LPARAM);
  DECLARE_MESSAGE_MAP()

 private:
  void SetText(UINT id, const CString& text);
  WPARAM m_barPos;
  void MoveBottomControls(int dy);
  CBrush m_brush;
};

// The two one-file dialogs share their counters and texts.
class COneFileRecoverDlg : public CDialog {
 public:
  COneFileRecoverDlg(UINT nTemplate, IStorageDevice* pDevice, CFileNode* pNode, const CString& strOutput,
                     CWnd* pParent);
  ~COneFileRecoverDlg() override;

  int OnBegin(uint64_t totalBytes);
  int OnFileDone();
  int OnAddBytes(uint64_t bytes);
  int OnDeductBytes(uint32_t bytes);
  int OnSetFileName(const char* name);
  int OnCheckCancel();

  void UpdateProgress();
  void PushTexts();

  CString m_strRemaining, m_strStatus, m_strPercent;
  DWORD m_dwStartTick, m_dwLastUpdateTick;
  std::atomic<int> m_bCancel;
  uint64_t m_u64Total, m_u64Done;
  IStorageDevice* m_pDevice;
  CFileNode* m_pNode;
  CString m_strOutput;
  CButtonPlus m_cancel;
  CProgressCtrl m_progress;
  int m_iSaveResult;  // SAVE_* of the last run
  DWORD m_dwUiThread;
  WPARAM m_barPos;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnCancel() override;
  void OnOK() override {}
  afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
  afx_msg LRESULT OnRefresh(WPARAM, LPARAM);
  DECLARE_MESSAGE_MAP()

  virtual const char* RunningTitle() const = 0;
  virtual UINT StatusId() const = 0;
  virtual UINT PercentId() const = 0;
  virtual UINT RemainingId() const = 0;
  virtual UINT FailureTextId() const = 0;
  virtual UINT FailureIcon() const = 0;
  virtual BOOL ShowsNames() const = 0;

 private:
  BOOL Due(DWORD ms);
  CBrush m_brush;
};

// The callbacks of the one-file dialogs (they only forward).
class COneFileCallback : public IFileRecoverCallback {
 public:
  explicit COneFileCallback(COneFileRecoverDlg* pDlg) : m_pDlg(pDlg) {}
  virtual ~COneFileCallback() {}
  int Begin(int, uint64_t totalBytes) override { return m_pDlg->OnBegin(totalBytes); }
  int FileDone(int) override { return m_pDlg->OnFileDone(); }
  int AddBytes(uint64_t bytes) override { return m_pDlg->OnAddBytes(bytes); }
  int DeductBytes(uint32_t bytes) override { return m_pDlg->OnDeductBytes(bytes); }
  int SetFileName(const char* name) override { return m_pDlg->OnSetFileName(name); }
  int CheckCancel() override { return m_pDlg->OnCheckCancel(); }

 private:
  COneFileRecoverDlg* m_pDlg;
};
class CFilePreViewLoadingCallback : public COneFileCallback {
 public:
  using COneFileCallback::COneFileCallback;
};
class CRBClickRecoverFileCallback : public COneFileCallback {
 public:
  using COneFileCallback::COneFileCallback;
};

class CPreviewLoadingDlg : public COneFileRecoverDlg {
 public:
  CPreviewLoadingDlg(IStorageDevice* pDevice, CFileNode* pNode, const CString& strTempPath, CWnd* pParent);

 protected:
  const char* RunningTitle() const override { return "Loading..."; }
  UINT StatusId() const override;
  UINT PercentId() const override;
  UINT RemainingId() const override;
  UINT FailureTextId() const override;
  UINT FailureIcon() const override { return MB_ICONINFORMATION; }
  BOOL ShowsNames() const override { return FALSE; }
};

class CRBClickRecoverFileDlg : public COneFileRecoverDlg {
 public:
  CRBClickRecoverFileDlg(IStorageDevice* pDevice, CFileNode* pNode, const CString& strPath, CWnd* pParent);

 protected:
  const char* RunningTitle() const override { return "Recovering..."; }
  UINT StatusId() const override;
  UINT PercentId() const override;
  UINT RemainingId() const override;
  UINT FailureTextId() const override;
  UINT FailureIcon() const override { return MB_ICONEXCLAMATION; }
  BOOL ShowsNames() const override { return TRUE; }
};

// The thumbnail loader's callback (never reports, never cancels) is the
// controls' own: uicontrol/public/breviary_image_load_callback.h.

// Saves one file to a path the user chose without ever losing what is there:
// the copy goes to a fresh name beside it and replaces the target only once
// it is complete. 1 saved, 2 failed or cancelled (the target untouched).
int RecoverOneFileSafely(IStorageDevice* pDevice, CFileNode* pNode, const CString& strTarget, CWnd* pParent);

// The name the single-file save suggests: the file's name as one safe path
// component (names from disk may hold separators, colons or "..").
CString SuggestedSaveName(IFileProperties* pProperties);

// Tests: called with each progress dialog once it is on screen.
typedef void (*RecoverDialogObserver)(CDialog* pDlg);
void SetRecoverDialogObserverForTests(RecoverDialogObserver observer);
