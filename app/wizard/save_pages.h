// The two pages that end every recovery road: page 6 takes the destination
// folder, page 5 reports the save.
#pragma once
#include "uicontrol/wizard/pie_ctrl.h"
#include <vector>

#include "app/edit_plus.h"
#include "app/wizard/file_save_dlg.h"
#include "uicontrol/shelltreectrl/shell_tree_ctrl.h"
#include "uicontrol/wizard/button_plus.h"
#include "uicontrol/wizard/wizard_sheet.h"

// The space of the destination's drive or share: FALSE (and zeros) when it
// cannot be asked. Free bytes for the caller first (quotas apply), then the
// total and the total free bytes.
BOOL QueryDestinationSpace(const CString& strPath, uint64_t* pAvailable, uint64_t* pTotal, uint64_t* pTotalFree);
// What the space is asked of: "C:" for a drive path, "\\server\share" for a UNC path.
CString SpaceQueryPath(const CString& strPath);
// GetDiskFreeSpaceExA unless a test replaced it (null puts it back).
typedef BOOL (*DiskSpaceQuery)(const char* pszRoot, uint64_t* pAvailable, uint64_t* pTotal, uint64_t* pTotalFree);
void SetDiskSpaceQueryForTests(DiskSpaceQuery query);
// Whether a file of this size fits where it is to be saved (the single-file
// save asks as page 6 does, so UNC paths work).
BOOL HasSpaceFor(const CString& strPath, uint64_t u64Bytes);

class CSaveFilePage : public CWizardPage {
 public:
  CSaveFilePage();
  ~CSaveFilePage() override;

  IWizardPageController* GetPageController() override { return m_pController; }
  void SetPageController(IWizardPageController* pController) override { m_pController = pController; }
  int GetHelpContextId() override { return 25; }
  void OnClientSize(int cx, int cy) override;
  void DrawPage(CDC* pDC) override;

  // The edit's text without trailing white space.
  CString GetTargetPath();
  void ResetTarget();
  void OnShellFolderSelected(const CString& strPath);
  // The destination's space for the caller covers what is ticked; else the message.
  BOOL CheckFreeSpace();
  void RefreshSpace();
  void GetRecoveredPath(CString& strOut, int iIndex);

  CPieCtrl m_pie;
  CEditPlus m_edit;
  CString m_strTarget;
  CString m_strSelection;
  uint64_t m_u64Required;
  int m_iTickedFiles;
  uint64_t m_u64FreeToCaller, m_u64Total, m_u64TotalFree;
  CShellTreeCtrl m_tree;

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT lpCreateStruct);
  afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
  afx_msg void OnTargetEdited();
  DECLARE_MESSAGE_MAP()

 private:
  static int TreeSelChanged(void* pContext, CString strPath);
  IWizardPageController* m_pController;
  CFont m_font;
  CBrush m_brush;
};

class CSaveResultPage : public CWizardPage {
 public:
  CSaveResultPage();
  ~CSaveResultPage() override;

  IWizardPageController* GetPageController() override { return m_pController; }
  void SetPageController(IWizardPageController* pController) override { m_pController = pController; }
  int GetHelpContextId() override { return 27; }
  void OnClientSize(int cx, int cy) override;
  void DrawPage(CDC* pDC) override;
  // Takes the report of the last save from the save pages, then shows it.
  void OnPageEntered() override;
  void ShowResult();

  void ClearRecoveredPaths() { m_folders.clear(); }
  void AddRecoveredPath(const CString& s) { m_folders.push_back(s); }
  void SetDestinationPath(const CString& s) { m_strDestination = s; }

  CFont m_boldFont;
  CButtonPlus m_backButton;
  CString m_strDestination;
  CFileSaveDlg m_panel;
  int m_iRequested;
  int m_iRecovered;
  uint32_t m_partialFiles;
  std::vector<SAVE_PROBLEM> m_problems;
  std::vector<CString> m_folders;
  CString m_strFailedReadsMap;  // where the source's failed reads were written, or empty

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT lpCreateStruct);
  afx_msg void OnBackToFiles();
  DECLARE_MESSAGE_MAP()

 private:
  IWizardPageController* m_pController;
  CFont m_font;
};
