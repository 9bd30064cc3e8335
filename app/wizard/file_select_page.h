// Page 9: the recovered-file browser (folder tree and file list on tab 0, a
// search-result list on tab 1), the Find, Search, Preview and
// Troubleshooting buttons, and the totals and selection lines. The page owns
// the tree it shows from SetFileTree until ClearFileTree.
#pragma once
#include "app/controller/save_controllers.h"
#include "uicontrol/fileselectcontrol/file_select_ctrl_container.h"
#include "uicontrol/tabctrlplus/tab_ctrl_plus.h"
#include "uicontrol/wizard/button_plus.h"
#include "uicontrol/wizard/wizard_sheet.h"

class CFileSelectPage : public CWizardPage, public IFileSelectView {
 public:
  CFileSelectPage();
  ~CFileSelectPage() override;

  IWizardPageController* GetPageController() override { return m_pController; }
  void SetPageController(IWizardPageController* pController) override {
    m_pController = dynamic_cast<CFileSelectController*>(pController);
  }
  CFileSelectController* GetController() const { return m_pController; }
  int GetHelpContextId() override { return 23; }
  void OnClientSize(int cx, int cy) override;
  void DrawPage(CDC* pDC) override;
  BOOL PreCreateWindow(CREATESTRUCT& cs) override;

  void SetFileTree(CFileSystemNode* pRoot) override;
  void ClearFileTree() override;
  CWnd* GetViewWindow() override { return this; }

  void UpdateTotals();
  // The node of the first selected item of the active list; null, after a
  // message box with the string nNoneStringId, when there is none.
  CFileNode* GetSelectedListNode(UINT nNoneStringId);

  CFileSystemNode* GetShownRoot() const { return m_pRoot; }
  CFileTreeCtrl* GetFileTree() { return m_pContainer ? m_pContainer->GetFileTreeCtrl() : nullptr; }
  CFileListCtrl* GetFileList() { return m_pContainer ? m_pContainer->GetFileListCtrl() : nullptr; }
  CFileListCtrl* GetSearchList() { return m_pSearchList; }
  const CString& GetTotalsLine() const { return m_strTotals; }
  const CString& GetSelectionLine() const { return m_strSelection; }
  // The disk-image wizard the file selection opened, while it is open.
  class CImageDiskMasterDlg* GetImageWizard() const {
    return m_pImageWizard;
  }

  CTabCtrlPlus m_tab;
  CButtonPlus m_findButton, m_searchButton, m_previewButton, m_troubleButton;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  afx_msg int OnCreate(LPCREATESTRUCT lpCreateStruct);
  afx_msg void OnDestroy();
  afx_msg void OnFind();
  afx_msg void OnSearch();
  afx_msg void OnPreview();
  afx_msg void OnPopupPreview();
  afx_msg void OnRecoverFile();
  afx_msg void OnLocate();
  afx_msg void OnTreeProperties();
  afx_msg void OnListProperties();
  afx_msg void OnTroubleshooting();
  afx_msg void OnImageSelectedFiles();
  afx_msg LRESULT OnCheckStateChanged(WPARAM, LPARAM);
  afx_msg LRESULT OnTabChanged(WPARAM, LPARAM);
  DECLARE_MESSAGE_MAP()

 private:
  void CreateTabAndPanes();
  void CreateButtons();
  void SetUpList(CFileListCtrl* pList);
  CFileListCtrl* ActiveList();

  CFileSelectCtrlContainer* m_pContainer;  // deletes itself with its window
  class CImageDiskMasterDlg* m_pImageWizard = nullptr;  // while the file selection is imaged
  CFileListCtrl* m_pSearchList;            // the same
  CFileSelectController* m_pController;
  CFileSystemNode* m_pRoot;
  CFont m_font;
  CString m_strTotals;
  CString m_strSelection;
};
