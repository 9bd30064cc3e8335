/*
 * Passes the page's button clicks, menu command and list messages to the controller, and gives the
 * controller access to the list's rows. SetPageController casts to the interface needed here, so a
 * controller of another type leaves a null pointer, which the handlers check for. A double click
 * and the menu command both end in OnRecover. The record pointer stored with a row in AddRow is
 * the one GetSelectedRecord reads back.
 */
#include "app/wizard/volume_select_page.h"

#include "res/resource.h"

void OpenTroubleshootingPage() { ShowMissingFilesHelp(); }

BEGIN_MESSAGE_MAP(CDeleteRecoveryPartitionDeviceSelectPage, CDeviceSelectPage)
  ON_BN_CLICKED(IDC_PAGE1_OPTION, OnOption)
  ON_BN_CLICKED(IDC_PAGE1_REFRESH, OnRefresh)
  ON_BN_CLICKED(IDC_TROUBLESHOOTING, OnTroubleshooting)
  ON_BN_CLICKED(ID_OPEN_IMAGE_FILE, OnOpenImageFile)
  ON_COMMAND(ID_PAGE1_RECOVER, OnRecover)
  ON_MESSAGE(WM_DEVICE_DBLCLK, OnDeviceDblClk)
  ON_MESSAGE(WM_DEVICE_RCLICK, OnDeviceRClick)
END_MESSAGE_MAP()

CDeleteRecoveryPartitionDeviceSelectPage::CDeleteRecoveryPartitionDeviceSelectPage()
    : m_optionButton(IDB_OPTION_N, IDB_OPTION_H, IDB_OPTION_P, IDB_OPTION_D),
      m_refreshButton(IDB_REFRESH_N, IDB_REFRESH_H, IDB_REFRESH_P, IDB_REFRESH_D),
      m_imageButton(IDB_DISK_IMAGE_N, IDB_DISK_IMAGE_H, IDB_DISK_IMAGE_P, IDB_DISK_IMAGE_D),
      m_troubleButton(IDB_TROUBLE_N, IDB_TROUBLE_H, IDB_TROUBLE_P, IDB_TROUBLE_D),
      m_pController(nullptr) {}

CDeleteRecoveryPartitionDeviceSelectPage::~CDeleteRecoveryPartitionDeviceSelectPage() {
  // The window is destroyed here while the button members still exist; in a base destructor they
  // would already be gone.
  if (GetSafeHwnd()) DestroyWindow();
}

UINT CDeleteRecoveryPartitionDeviceSelectPage::SubtitleStringId() const { return IDS_PAGE1_SUBTITLE; }

void CDeleteRecoveryPartitionDeviceSelectPage::CreateButtons() {
  AddButton(m_optionButton, IDC_PAGE1_OPTION);
  AddButton(m_refreshButton, IDC_PAGE1_REFRESH);
  AddButton(m_imageButton, IDC_PAGE1_DISK_IMAGE);
  m_imageButton.EnableWindow(FALSE);
  m_imageButton.ShowWindow(SW_HIDE);
  AddButton(m_troubleButton, IDC_TROUBLESHOOTING, 272);
}

void CDeleteRecoveryPartitionDeviceSelectPage::RemoveAllRows() {
  if (CDeviceSelectView* view = GetDeviceView()) view->DeleteAllRows();
}

void CDeleteRecoveryPartitionDeviceSelectPage::AddRow(const VOLUME_ROW& row) {
  // A row that arrives before the list window exists is dropped, not queued, so the list must be
  // created before it is filled.
  if (!m_deviceList.GetSafeHwnd()) return;
  // The values are matched by position and must follow the field order of DEVICE_INFO.
  DEVICE_INFO info = {row.iType, row.strName, row.u64Sectors, row.strInfo, row.pRecord};
  m_deviceList.AddDevice(&info);
}

PARTITION_DEVICE_INFO* CDeleteRecoveryPartitionDeviceSelectPage::GetSelectedRecord() {
  CDeviceSelectView* view = GetDeviceView();
  if (!view) return nullptr;
  // The cast is unchecked: it holds only while the user data of the rows is a
  // PARTITION_DEVICE_INFO pointer.
  return static_cast<PARTITION_DEVICE_INFO*>(view->GetUserData(view->GetSelectedIndex()));
}

void CDeleteRecoveryPartitionDeviceSelectPage::SelectRecord(const PARTITION_DEVICE_INFO* record) {
  if (CDeviceSelectView* view = GetDeviceView()) view->SelectUserData(record);
}

void CDeleteRecoveryPartitionDeviceSelectPage::OnOpenImageFile() {
  // The cast yields null for a missing controller or one of another class, and the command then
  // does nothing.
  if (auto* c = dynamic_cast<CDeleteRecoveryPartitionDeviceSelectController*>(m_pController)) c->OpenImageFile();
}

void CDeleteRecoveryPartitionDeviceSelectPage::OnOption() {
  if (m_pController) m_pController->ShowAdvancedSettings();
}

void CDeleteRecoveryPartitionDeviceSelectPage::OnRefresh() {
  if (m_pController) m_pController->RefreshDeviceList();
}

void CDeleteRecoveryPartitionDeviceSelectPage::OnTroubleshooting() { OpenTroubleshootingPage(); }

void CDeleteRecoveryPartitionDeviceSelectPage::OnRecover() {
  if (m_pController) m_pController->Next();
}

LRESULT CDeleteRecoveryPartitionDeviceSelectPage::OnDeviceDblClk(WPARAM, LPARAM) {
  OnRecover();
  return 0;
}

LRESULT CDeleteRecoveryPartitionDeviceSelectPage::OnDeviceRClick(WPARAM, LPARAM) {
  CMenu menu;
  if (!menu.CreatePopupMenu()) return 0;
  menu.AppendMenu(MF_STRING, ID_PAGE1_RECOVER, "Recover");
  CPoint pt;
  ::GetCursorPos(&pt);
  // TrackPopupMenu takes screen coordinates, which is what GetCursorPos returns. The choice is
  // posted to this page as a command, so the menu can be destroyed straight away.
  menu.TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, pt.x, pt.y, this);
  menu.DestroyMenu();
  return 0;
}
