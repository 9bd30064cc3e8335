// The find-by-name dialog: each Find Next selects the next file whose name
// matches, first in the file list from its selection on, then folder by
// folder through the linked folder tree, until the pass comes back to where
// it began.
#pragma once
#include "app/findsearch/file_filter.h"
#include "app/search_super_dlg.h"
#include "uicontrol/fileselectcontrol/file_list_ctrl.h"
#include "uicontrol/wizard/button_plus.h"

// Answers of one search step.
enum { FIND_NOTHING = 1, FIND_BACK_AT_START = 2, FIND_FOUND = 4 };

class CFindFileDlg : public CSearchSuperDlg {
 public:
  CFindFileDlg(CFileNode* pCurrentFolder, CFileListCtrl* pFileList, CWnd* pParent = nullptr);
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* pDX) override;
  void OnOK() override;  // Enter: Find Next

  CString m_strName;
  int m_bMatchCase = 0;
  int m_bWholeWord = 0;
  CString m_strLastName;
  int m_bLastMatchCase = 0;
  int m_bLastWholeWord = 0;
  CButtonPlus m_findNext, m_close;
  CFileListCtrl* m_pFileList;
  CFileNode* m_pCurrentFolder;
  CFileNode* m_pStartNode = nullptr;
  int m_bSearched = 0;

 protected:
  afx_msg void OnFindNext();
  afx_msg BOOL OnHelpInfo(HELPINFO* pHelpInfo);
  DECLARE_MESSAGE_MAP()

 private:
  int Search(const CFileNameFilter& filter);
  int SearchList(const CFileNameFilter& filter, bool skipSelected);
  CFileNode* CurrentListNode();
  bool Accepts(const CFileNameFilter& filter, CFileNode* node);
};
