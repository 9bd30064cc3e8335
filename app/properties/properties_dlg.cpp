#include "app/properties/properties_dlg.h"

#include "res/resource.h"

void CPropertyListDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_PROPERTY_LIST, m_list);
}

void CPropertyListDlg::FillList(const PropertyRows& rows) {
  m_list.InsertColumn(0, "Name", LVCFMT_LEFT, 200);
  m_list.InsertColumn(1, "Value", LVCFMT_LEFT, 200);
  int item = 0;
  for (const PropertyRow& r : rows) {
    CString name;
    if (!r.labelId || !name.LoadString(r.labelId)) name = r.name.c_str();
    m_list.InsertItem(item, name);
    m_list.SetItemText(item, 1, r.value.c_str());
    ++item;
  }
}

CPropertiesDlg::CPropertiesDlg(CWnd* pParent) : CPropertyListDlg(IDD_PROPERTIES, pParent), m_pNode(nullptr) {}

BOOL CPropertiesDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  FillList(FilePropertyRows(m_pNode));
  return TRUE;
}

CScanPartitionPropertiesDlg::CScanPartitionPropertiesDlg(CWnd* pParent)
    : CPropertyListDlg(IDD_SCAN_PARTITION_PROPERTIES, pParent), m_pSearchedInfo(nullptr), m_pLostPartition(nullptr) {}

BOOL CScanPartitionPropertiesDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  if (m_pSearchedInfo)
    FillList(FoundPartitionRows(m_pSearchedInfo));
  else if (m_pLostPartition)
    FillList(LostPartitionRows(m_pLostPartition[0], m_pLostPartition[1]));
  else
    FillList(PropertyRows());
  return TRUE;
}
