#include "app/wizard/device_rows_page.h"

#include "res/resource.h"

BEGIN_MESSAGE_MAP(CDeviceRowsPage, CWizardPage)
  ON_WM_CREATE()
  ON_COMMAND(ID_OPEN_IMAGE_FILE, OnOpenImageFile)
  ON_MESSAGE(WM_DEVICE_DBLCLK, OnDeviceDblClk)
END_MESSAGE_MAP()

CDeviceRowsPage::CDeviceRowsPage(int iHelpContextId)
    : m_iHelpContextId(iHelpContextId), m_pController(nullptr), m_onOpenImage(nullptr) {}

int CDeviceRowsPage::OnCreate(LPCREATESTRUCT lpcs) {
  if (CWnd::OnCreate(lpcs) == -1) return -1;
  if (!m_list.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 10, 10), this, 1200)) return -1;
  DEVICE_BITMAP bitmaps = {{IDB_DEVICE_FLOPPY, IDB_DEVICE_DISK, IDB_DEVICE_VOLUME, IDB_DEVICE_PARTITION,
                            IDB_DEVICE_IMAGE, IDB_DEVICE_PREVIOUS, IDB_DEVICE_REMOVABLE}};
  m_list.SetDeviceBitmap(bitmaps);
  return 0;
}

void CDeviceRowsPage::OnClientSize(int cx, int cy) {
  if (m_list.GetSafeHwnd()) m_list.MoveWindow(49, 64, cx > 98 ? cx - 98 : 0, cy > 70 ? cy - 70 : 0);
}

void CDeviceRowsPage::RemoveAllRows() {
  if (m_list.GetView()) m_list.GetView()->DeleteAllRows();
}

void CDeviceRowsPage::AddRow(const DEVICE_ROW& row) {
  DEVICE_INFO d = {row.iType, row.strName, row.u64Sectors, row.strInfo, row.pUser};
  m_list.AddDevice(&d);
}

int CDeviceRowsPage::GetSelectedIndex() { return m_list.GetView() ? m_list.GetView()->GetSelectedIndex() : -1; }

void* CDeviceRowsPage::GetUserData(int i) { return m_list.GetView() ? m_list.GetView()->GetUserData(i) : nullptr; }

void CDeviceRowsPage::RemoveRow(int i) {
  if (m_list.GetView()) m_list.GetView()->DeleteRow(i);
}

void CDeviceRowsPage::OnOpenImageFile() {
  if (m_onOpenImage) m_onOpenImage();
}

LRESULT CDeviceRowsPage::OnDeviceDblClk(WPARAM, LPARAM) {
  if (m_pController) m_pController->Next();
  return 0;
}
