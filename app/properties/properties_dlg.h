// The property dialogs: a two-column list of names and values of a tree
// node, or of a partition found by the whole-disk or the quick search.
#pragma once
#include "app/properties/property_rows.h"
#include "platform/afx/afxwin.h"

class CPropertyListDlg : public CDialog {
 public:
  CPropertyListDlg(UINT nIDTemplate, CWnd* pParent) : CDialog(nIDTemplate, pParent) {}
  CListCtrl m_list;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  // The columns "Name" and "Value", then the rows.
  void FillList(const PropertyRows& rows);
};

class CPropertiesDlg : public CPropertyListDlg {
 public:
  explicit CPropertiesDlg(CWnd* pParent = nullptr);
  BOOL OnInitDialog() override;
  CFileNode* m_pNode;  // borrowed; null shows an empty list
};

class CScanPartitionPropertiesDlg : public CPropertyListDlg {
 public:
  explicit CScanPartitionPropertiesDlg(CWnd* pParent = nullptr);
  BOOL OnInitDialog() override;
  CSearchedPartitionInfo* m_pSearchedInfo;  // borrowed; when null, the quick search's
  const uint64_t* m_pLostPartition;         // start sector, sector count
};
