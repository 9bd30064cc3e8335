// The open-disk-image wizard: asks for an image's index, checks that every
// part its part list names is there, and repairs a list whose parts moved.
#pragma once
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "app/imagewizard/interface_dialog.h"
#include "storage/images/ewf_device.h"
#include "uicontrol/wizard/button_plus.h"

class COpenDiskInterface : public CDialog {
  DECLARE_DYNAMIC(COpenDiskInterface)
 public:
  COpenDiskInterface() = default;
  explicit COpenDiskInterface(UINT nIDTemplate, CWnd* pParent = nullptr);
  virtual int GetNextPage() { return 0; }
  virtual int GetPrevPage() { return 0; }
  void OnOK() override {}
  void OnCancel() override {}

 protected:
  afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
  DECLARE_MESSAGE_MAP()
  CBrush m_brush;
};

class COpenDiskImageInfoDlg : public COpenDiskInterface {
 public:
  COpenDiskImageInfoDlg();
  int GetNextPage() override { return 1; }
  int GetPrevPage() override { return -1; }
};

class COpenDiskImagePathDlg : public COpenDiskInterface {
 public:
  COpenDiskImagePathDlg();
  BOOL OnInitDialog() override;
  int GetNextPage() override { return -1; }
  int GetPrevPage() override { return 0; }
  CString GetPath() const { return m_strPath; }
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

 private:
  CString m_strPath;
  CButtonPlus m_browse;
};

class COpenDiskImageErrorManageDlg : public COpenDiskInterface {
 public:
  COpenDiskImageErrorManageDlg();
  BOOL OnInitDialog() override;
  int GetNextPage() override { return -1; }
  int GetPrevPage() override { return 1; }
  // Rows of the part list; a part found beside the index shows that path.
  void LoadPartList(LPCSTR listPath, LPCSTR indexPath);
  bool CheckAllValid();
  // Writes the rows beside the list, then puts that file in the list's
  // place; on failure the old list stays and FALSE is answered.
  BOOL RewritePartList();
  void Clear();
  BOOL IsAllValid() const { return m_bAllValid; }
  CListCtrl& List() { return m_list; }
  int GetSelectedRow() const { return m_nSelected; }
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

 protected:
  BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;

 private:
  void SetRow(int row, LPCSTR path, bool insert);
  CString ChooseSlice();
  void OnAddSlice();
  void OnLocateSlice();
  void OnRemove();
  void Refresh();

  int m_nSelected = -1;
  int m_nRows = 0;
  int m_nLines = 0;
  CString m_strChosen;
  BOOL m_bAllValid = FALSE;
  CString m_strListPath;
  std::map<std::string, int> m_partRows;
  CListCtrl m_list;
  CButtonPlus m_add, m_remove, m_locate;
};

class COpenDiskImageSuccessDlg : public COpenDiskInterface {
 public:
  COpenDiskImageSuccessDlg();
  ~COpenDiskImageSuccessDlg() override;
  // The image opened: "Verify image" is offered when it stores an MD5.
  void SetImage(const CString& path);
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  // Whether a verification is reading the image.
  bool IsVerifying() const { return m_verifier.joinable(); }

 protected:
  afx_msg LRESULT OnVerifyProgress(WPARAM percent, LPARAM);
  afx_msg LRESULT OnVerifyDone(WPARAM, LPARAM);
  afx_msg void OnDestroy();
  DECLARE_MESSAGE_MAP()

 private:
  // Reads the image on a thread of its own; clicked again, stops it.
  void Verify();
  // Stops the reading (if any) and waits for its thread.
  void StopVerifying();
  CString m_strImage;
  std::unique_ptr<IStorageDevice> m_verifyImage;
  std::thread m_verifier;
  std::atomic<bool> m_stop{false};
  ImageVerifyResult m_result;
};

class COpenDiskImageMasterDlg : public COpenDiskInterface {
 public:
  explicit COpenDiskImageMasterDlg(CWnd* pParent = nullptr);
  ~COpenDiskImageMasterDlg() override;
  BOOL OnInitDialog() override;
  void OnCancel() override;
  // The check of step 1.
  void ValidateImage();

  BOOL IsDone() const { return m_bDone; }
  CString GetImagePath() const { return m_path.GetPath(); }
  int GetCurrentStep() const { return m_nStep; }
  COpenDiskInterface* GetPage(int step) { return m_pages[step]; }
  COpenDiskImageErrorManageDlg& RepairPage() { return m_repair; }
  CString GetBannerTitle() const { return m_strTitle; }

 protected:
  afx_msg void OnNext();
  afx_msg void OnBack();
  afx_msg void OnTimer(UINT_PTR nIDEvent);
  afx_msg void OnDestroy();
  afx_msg BOOL OnHelpInfo(HELPINFO* pHelpInfo);
  DECLARE_MESSAGE_MAP()

 private:
  void ShowStep(int step);
  void SetBannerTitle(UINT id);
  // 0 all parts present, 1 a part missing, 2 a malformed line.
  int CheckPartList(const CString& listPath, const CString& indexPath);
  // The checks the device pages make before they take an image; false (the
  // reason shown) when they refuse it.
  bool ImageOpens(const CString& indexPath);

  COpenDiskImageInfoDlg m_info;
  COpenDiskImagePathDlg m_path;
  COpenDiskImageErrorManageDlg m_repair;
  COpenDiskImageSuccessDlg m_success;
  CDIskImagePublicDlg m_banner;
  COpenDiskInterface* m_pages[4];
  int m_nStep = 0;
  CButtonPlus m_back, m_next, m_cancel;
  BOOL m_bDone = FALSE;
  BOOL m_bBadLine = FALSE;
  BOOL m_bChecked = FALSE;
  BOOL m_bCanFinish = FALSE;
  CString m_strTitle;
};
