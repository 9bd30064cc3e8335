// The options dialog ("Option"): four child pages (NTFS, FAT, Common, RAW)
// stacked in one page area and switched by image tab buttons; only the FAT
// and NTFS tabs are offered. It edits a working copy of the scan settings;
// OK writes back what the user changed and could change.
#pragma once
#include "app/findsearch/raw_type_tree.h"
#include <vector>

#include "app/advance_setting_values.h"
#include "platform/afx/afxwin.h"
#include "uicontrol/wizard/button_plus.h"

// An interface without operations, the pages' second base.
class CPublicInterface {
 public:
  virtual ~CPublicInterface() {}
};

// A page's bold check box. While it is disabled it draws its label itself,
// flat in the grey text colour: the system's embossed disabled label goes
// through a one-bit bitmap only as wide as the label's measured extent, and
// a bold face that inks beyond its measure there loses its last letters.
class CPageCheckBox : public CButton {
 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void DrawDisabled(HDC dc);
};

// What every page shares: the light-blue background, a bold font on its
// check boxes and an initialised flag (the note pictures come with the
// templates).
class CAdvanceSettingPage : public CPropertyPage, public CPublicInterface {
 public:
  CAdvanceSettingPage(UINT nIDTemplate, std::vector<UINT> boldChecks);
  ~CAdvanceSettingPage() override;
  BOOL OnInitDialog() override;

  BOOL m_bInitialised = FALSE;

 protected:
  afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
  DECLARE_MESSAGE_MAP()

  CBrush m_brBackground;
  CFont m_boldFont;
  std::vector<UINT> m_boldChecks;
  std::vector<CPageCheckBox*> m_boxes;
};

class CAdvanceSettingNTFSPage : public CAdvanceSettingPage {
 public:
  CAdvanceSettingNTFSPage();
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* pDX) override;
  int m_bUseNtfsFilesForVolumeSize = 0;
  int m_bUseMftFile = 0;
  int m_bShowMftOnlyFiles = 0;
};

class CAdvanceSettingFATPage : public CAdvanceSettingPage {
 public:
  CAdvanceSettingFATPage();
  void DoDataExchange(CDataExchange* pDX) override;
  int m_bCheckDateField = 0;
  int m_bCheckTimeField = 0;
  int m_bSpareFatCheck = 0;
  int m_bUseFirstFatCopy = 0;
  int m_bUseSecondFatCopy = 0;
};

class CAdvanceSettingCommonPage : public CAdvanceSettingPage {
 public:
  CAdvanceSettingCommonPage();
  void DoDataExchange(CDataExchange* pDX) override;
  int m_bUseBootRecords = 0;
  int m_bUsePartitionTables = 0;
  int m_bExtensiveVolumesSearch = 0;
};

class CAdvanceSettingRAWPage : public CAdvanceSettingPage {
 public:
  CAdvanceSettingRAWPage();
  ~CAdvanceSettingRAWPage() override;
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* pDX) override;
  void SetDefaults();
  // Rebuilds the type list from the type tree; without a tree the list is
  // left as it is.
  void ReadTypeTree();
  bool HasTypeTree() const { return m_pTypeTree != nullptr; }
  // Enables 1025 and the size edit and the tree from the current values.
  void UpdateEnables();

  int m_bRecoverRawFiles = 0;
  int m_bRecoverRawFilesOnly = 0;
  CString m_strMaxSize;
  ULONGLONG m_llMaxSize = 0;
  std::vector<uint32_t>* m_pTypeIds = nullptr;  // the dialog's working copy
  BOOL bAllowRawOnly = TRUE;
  BOOL bTypeTreeEnabled = TRUE;
  // The raw file-type tree (control 1223): created in OnInitDialog, ticked
  // from *m_pTypeIds, read back by ReadTypeTree, enabled by UpdateEnables;
  // null when it could not be created.
  CRawFileTypeTreeCtrl m_typeTree;
  CRawFileTypeTreeCtrl* m_pTypeTree = nullptr;

 protected:
  afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
  afx_msg void OnRecoverRaw();
  afx_msg void OnRawOnly();
  afx_msg void OnSizeChange();
  DECLARE_MESSAGE_MAP()

  CBrush m_brWhite, m_brBeige;
};

class CAdvanceSettingMasterDlg : public CDialog {
 public:
  // bAllowRawOnly: whether "Recover RAW files only" may be changed.
  explicit CAdvanceSettingMasterDlg(BOOL bAllowRawOnly, CWnd* pParent = nullptr);
  ~CAdvanceSettingMasterDlg() override;
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* pDX) override;
  void OnOK() override;

  void LoadSettings();
  // Writes the fields in mask back to the scan settings.
  void StoreSettings(uint32_t mask);
  // Fields OK may write: those the user can change (never the always
  // disabled NTFS box nor the hidden ones), the type list only with a tree.
  uint32_t WritableFields() const;

  CAdvanceSettingNTFSPage m_ntfsPage;
  CAdvanceSettingFATPage m_fatPage;
  CAdvanceSettingRAWPage m_rawPage;
  CAdvanceSettingCommonPage m_commonPage;
  CButtonPlus m_tabFat, m_tabNtfs, m_tabCommon, m_tabRaw, m_default, m_ok, m_cancel;
  ADVANCE_SETTING_VALUES m_values;  // the working copy
  ADVANCE_SETTING_VALUES m_shown;   // what the pages showed when they opened
  BOOL m_bAllowRawOnly;

 protected:
  afx_msg void OnTabFat();
  afx_msg void OnTabNtfs();
  afx_msg void OnTabCommon();
  afx_msg void OnTabRaw();
  afx_msg void OnBnClickedDefault();
  afx_msg void OnPaint();
  afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
  afx_msg BOOL OnHelpInfo(HELPINFO* pHelpInfo);
  DECLARE_MESSAGE_MAP()

 private:
  void ShowPage(CAdvanceSettingPage* page, CButtonPlus* tab, UINT focusId);
  // The reads-at-once box: "Automatic", then 1 to 32; item n is depth n.
  void FillReadDepths();
  void SelectReadDepth(uint32_t depth);
  void ReadPages(ADVANCE_SETTING_VALUES* values);
  CRect PageArea() const;
  CBrush m_brBackground;
};

// Runs the dialog modally over the main window, as the "Option" buttons do:
// bAllowRawOnly as above; bTypeTreeEnabled off keeps the raw type tree
// disabled (the partitions found by a scan are searched already).
INT_PTR RunAdvanceSettings(BOOL bAllowRawOnly, BOOL bTypeTreeEnabled);
