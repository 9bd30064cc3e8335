/*
 * Fills a two-column list with rows of names and values when a property dialog opens. Each
 * OnInitDialog first calls the CDialog one, whose data exchange attaches the list control, and
 * only then builds its rows and passes them to FillList. The borrowed pointers must be set before
 * DoModal, since they are read at that point.
 */
#include "app/properties/properties_dlg.h"

#include "platform/name_text.h"
#include "res/resource.h"

#include <commctrl.h>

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
    // The string resource wins; without an id, or when it fails to load, the row's own text is the
    // label.
    if (!r.labelId || !name.LoadString(r.labelId)) name = r.name.c_str();
    m_list.InsertItem(item, name);
    // Values are names (a file's in every script) or plain ASCII: as UTF-16.
    WideText value = NameToWide(r.value);
    LVITEMW lv = {};
    // Column 1 of the row just inserted; the row has to exist before this text can be set.
    lv.iSubItem = 1;
    lv.pszText = &value[0];
    ::SendMessageW(m_list.GetSafeHwnd(), LVM_SETITEMTEXTW, WPARAM(item), LPARAM(&lv));
    ++item;
  }
  // Each column as wide as its longest text (a long lay out scrolls), the
  // values at least to the list's right edge.
  HWND list = m_list.GetSafeHwnd();
  if (!list) return;
  ::SendMessageA(list, LVM_SETCOLUMNWIDTH, 0, LVSCW_AUTOSIZE_USEHEADER);
  ::SendMessageA(list, LVM_SETCOLUMNWIDTH, 1, LVSCW_AUTOSIZE);
  RECT client = {};
  ::GetClientRect(list, &client);
  const int name = static_cast<int>(::SendMessageA(list, LVM_GETCOLUMNWIDTH, 0, 0));
  const int value = static_cast<int>(::SendMessageA(list, LVM_GETCOLUMNWIDTH, 1, 0));
  // With columns of 150 and 100 in a client width of 400, the value column grows to 250. Wider
  // contents are left alone and scroll.
  if (name + value < client.right) ::SendMessageA(list, LVM_SETCOLUMNWIDTH, 1, client.right - name);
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
  // The searched record takes precedence over the lost partition. With neither, the list shows its
  // column headings and no rows.
  if (m_pSearchedInfo)
    FillList(FoundPartitionRows(m_pSearchedInfo));
  else if (m_pLostPartition)
    FillList(LostPartitionRows(m_pLostPartition[0], m_pLostPartition[1]));
  else
    FillList(PropertyRows());
  return TRUE;
}
