// The search-files dialog: ten stacked sections (name and location, then four
// condition bodies that fold open under their check-box headers, then the
// buttons); OK walks the tree below the chosen location. Also the picture
// box that explains the file-state marks.
#pragma once
#include <string>
#include <vector>

#include "app/findsearch/search_criteria.h"
#include "app/search_super_dlg.h"
#include "uicontrol/wizard/button_plus.h"

// Open states of a section.
enum { SECTION_SHOWN = 1, SECTION_HIDDEN = 2 };

// Sections whose commands belong to the search dialog: the name and
// location, the four headers and the buttons.
class CSearchForwardingSection : public CSearchSuperDlg {
 public:
  explicit CSearchForwardingSection(UINT nIDTemplate) : CSearchSuperDlg(nIDTemplate) {}
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  void OnOK() override {}
  void OnCancel() override {}
};

// Condition bodies: Enter and Escape inside them do nothing.
class CSearchBodySection : public CSearchSuperDlg {
 public:
  explicit CSearchBodySection(UINT nIDTemplate) : CSearchSuperDlg(nIDTemplate) {}
  void OnOK() override {}
  void OnCancel() override {}
};

class CSearchFileBasicDlg : public CSearchForwardingSection {
 public:
  explicit CSearchFileBasicDlg(CFileNode* pStartFolder);
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* pDX) override;
  CFileNode* GetSelectedLocation();
  // The path text of a node below the tree's "Root" ("C\Docs").
  static std::string NodePathText(CFileNode* pNode);

  CString m_strName;
  int m_bAutoSelect = 0;
  CComboBox m_location;
  CFileNode* m_pStartFolder;
};

class CSearchFileCheckDlg : public CSearchForwardingSection {
 public:
  CSearchFileCheckDlg(UINT nIDTemplate, UINT nCheckId) : CSearchForwardingSection(nIDTemplate), m_nCheckId(nCheckId) {}
  BOOL IsTicked() const { return IsDlgButtonChecked(m_nCheckId) == BST_CHECKED; }
  UINT m_nCheckId;
};

class CSearchFileTypeDlg : public CSearchBodySection {
 public:
  CSearchFileTypeDlg();
  BOOL OnInitDialog() override;
  int GetSelectedIndex() const;
  const std::vector<std::string>& GetKeys() const { return m_keys; }
  // The text and image an item shows, as the control asks for them.
  std::string DisplayText(int index, int* image);

  CComboBoxEx m_types;
  std::vector<std::string> m_keys;
  std::vector<std::string> m_texts;  // texts handed to a control that gave no buffer

 protected:
  afx_msg void OnGetDispInfo(NMHDR* pNMHDR, LRESULT* pResult);
  DECLARE_MESSAGE_MAP()
};

class CSearchFileDateDlg : public CSearchBodySection {
 public:
  CSearchFileDateDlg();
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* pDX) override;
  // Validates the active radio's number; false leaves the dialog open.
  bool ReadCondition(SEARCH_DATE_CONDITION* out);
  void SetEnableStates(int radioId);

  int m_nMonths = 1;
  int m_nDays = 1;
  int m_nRadio = 0;  // 0 months, 1 days, 2 range
  std::vector<UINT> m_dependents;
  std::vector<int> m_enableStates;

 protected:
  afx_msg void OnMonths();
  afx_msg void OnDays();
  afx_msg void OnRange();
  DECLARE_MESSAGE_MAP()
};

class CSearchFileSizeDlg : public CSearchBodySection {
 public:
  CSearchFileSizeDlg();
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* pDX) override;
  ULONGLONG m_u64Size = 0;
};

class CSearchOtherParamDlg : public CSearchBodySection {
 public:
  CSearchOtherParamDlg();
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* pDX) override;
  int m_bCaseSensitive = 0;
  int m_bIncludeEncrypted = 1;
};

class CSearchFileDoSearchDlg : public CSearchForwardingSection {
 public:
  CSearchFileDoSearchDlg();
  void DoDataExchange(CDataExchange* pDX) override;
  CButtonPlus m_ok, m_cancel;
};

class CSearchFileDlg : public CSearchSuperDlg {
 public:
  CSearchFileDlg(CFileNode* pLocation, CFileSystemNode* pRoot, SEARCH_RESULT* pResult, CWnd* pParent = nullptr);
  ~CSearchFileDlg() override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  // The result tab's title text: the pattern, or the type's name when the
  // type section was on; "*" when empty.
  CString GetSearchName() const;
  void LayoutSections();
  void ToggleSection(int index);

  static void SearchTree(CFileNode* pNode, CFileSystemNode* pRoot, CSearchFileCriteria* pCriteria,
                         SEARCH_RESULT* pResult, BOOL* pbAutoSelect);

  CSearchFileBasicDlg m_basic;
  CSearchFileCheckDlg m_checkType, m_checkDate, m_checkSize, m_checkOther;
  CSearchFileTypeDlg m_type;
  CSearchFileDateDlg m_date;
  CSearchFileSizeDlg m_size;
  CSearchOtherParamDlg m_other;
  CSearchFileDoSearchDlg m_doSearch;
  std::vector<CSearchSuperDlg*> m_sections;
  std::vector<int> m_states;
  CFileNode* m_pLocation;
  CFileSystemNode* m_pRoot;
  SEARCH_RESULT* m_pResult;
  CString m_strSearchName;

 protected:
  afx_msg void OnToggleType();
  afx_msg void OnToggleDate();
  afx_msg void OnToggleSize();
  afx_msg void OnToggleOther();
  afx_msg BOOL OnHelpInfo(HELPINFO* pHelpInfo);
  DECLARE_MESSAGE_MAP()
};

// "About States": the legend of the file-state marks of the file list.
class CAttributesStates : public CSearchSuperDlg {
 public:
  explicit CAttributesStates(CWnd* pParent = nullptr);
};

// The file list's State button: the legend, modally over pParent.
void RunAttributesStates(CWnd* pParent);

// Sends the main window the help message with a context id.
void ShowDialogHelp(int nContextId);
