/*
 * Serves as wizard page 2, 3 or 4 from a single class, with m_iPage choosing control ids, texts,
 * buttons and menu entries. Buttons, menus and list messages become calls on the controller, which
 * is reached by dynamic_cast when a more specific interface is needed. In the other direction the
 * row methods let the list be filled, read and selected from outside. Pages 2 and 3 treat a row
 * without a record pointer as a previous run to continue, and on page 4 the full-scan box and a
 * selected row exclude each other.
 */
#include "app/wizard/device_rows_page.h"

#include "app/controller/complete_device_controller.h"
#include "app/controller/found_partition_controllers.h"
#include "app/controller/lost_disk_controller.h"
#include "app/properties/properties_dlg.h"
#include "res/resource.h"
#include "res/search_resource.h"
#include "uicontrol/public/public_api.h"

BEGIN_MESSAGE_MAP(CDeviceRowsPage, CDeviceSelectPage)
  ON_MESSAGE(WM_DEVICE_DBLCLK, OnDeviceDblClk)
  ON_MESSAGE(WM_DEVICE_RCLICK, OnDeviceRClick)
  ON_MESSAGE(WM_DEVICE_SELCHANGE, OnDeviceSelChange)
  ON_COMMAND(ID_PROPERTIES, OnProperties)
END_MESSAGE_MAP()

namespace {
// Pages 2 and 3 share the image commands, on controllers of their own.
void RunImageCommand(IDeviceListSelectController* c, UINT id) {
  if (!c) return;
  // A dismissed menu gives id 0, which matches neither command.
  if (id == ID_IMAGE_CREATE) c->CreateDiskImage();
  if (id == ID_IMAGE_OPEN) c->OpenDiskImage();
}
}  // namespace

// The controller starts as null and arrives through SetPageController, so the handlers below must
// cope without one.
CDeviceRowsPage::CDeviceRowsPage(int iPage)
    : m_optionButton(iPage == 4 ? IDB_SCAN_OPTION_N : IDB_OPTION_N, iPage == 4 ? IDB_SCAN_OPTION_H : IDB_OPTION_H,
                     iPage == 4 ? IDB_SCAN_OPTION_P : IDB_OPTION_P, iPage == 4 ? IDB_SCAN_OPTION_D : IDB_OPTION_D),
      m_refreshButton(IDB_REFRESH_N, IDB_REFRESH_H, IDB_REFRESH_P, IDB_REFRESH_D),
      m_imageButton(IDB_DISK_IMAGE_N, IDB_DISK_IMAGE_H, IDB_DISK_IMAGE_P, IDB_DISK_IMAGE_D),
      m_iPage(iPage),
      m_pController(nullptr) {}

// The window goes while this class and its button members are still alive, since messages sent
// during destruction can still reach them. The controller is not freed here.
CDeviceRowsPage::~CDeviceRowsPage() {
  if (GetSafeHwnd()) DestroyWindow();
}

UINT CDeviceRowsPage::OptionId() const {
  return m_iPage == 2 ? IDC_PAGE2_OPTION : m_iPage == 3 ? IDC_PAGE3_OPTION : IDC_PAGE4_OPTION;
}
UINT CDeviceRowsPage::RefreshId() const {
  return m_iPage == 2 ? IDC_PAGE2_REFRESH : m_iPage == 3 ? IDC_PAGE3_REFRESH : 0;
}
UINT CDeviceRowsPage::ImageId() const {
  return m_iPage == 2 ? IDC_PAGE2_DISK_IMAGE : m_iPage == 3 ? IDC_PAGE3_DISK_IMAGE : 0;
}
UINT CDeviceRowsPage::RecoverId() const {
  return m_iPage == 2 ? ID_PAGE2_RECOVER : m_iPage == 3 ? ID_PAGE3_RECOVER : ID_PAGE4_RECOVER;
}

UINT CDeviceRowsPage::TitleStringId() const {
  return m_iPage == 2 ? IDS_COMPLETE_RECOVERY_TITLE : m_iPage == 3 ? IDS_PAGE3_TITLE : IDS_PAGE4_TITLE;
}
UINT CDeviceRowsPage::SubtitleStringId() const {
  return m_iPage == 2 ? IDS_PAGE2_SUBTITLE : m_iPage == 3 ? IDS_PAGE3_SUBTITLE : IDS_PAGE4_SUBTITLE;
}

void CDeviceRowsPage::CreateButtons() {
  AddButton(m_optionButton, OptionId());
  if (m_iPage == 4) {
    // BS_CHECKBOX does not change its own mark on a click, so ToggleFullScan has to set it. The
    // caption is empty because DrawPage paints the text beside the box, from x 240 where the box
    // ends at 236.
    m_fullScanBox.Create("", WS_CHILD | WS_VISIBLE | BS_CHECKBOX, CRect(224, 12, 236, 24), this, IDC_PAGE4_FULL_SCAN);
    return;
  }
  AddButton(m_refreshButton, RefreshId());
  AddButton(m_imageButton, ImageId());
}

void CDeviceRowsPage::DrawPage(CDC* pDC) {
  CDeviceSelectPage::DrawPage(pDC);
  if (m_iPage != 4) return;
  CString text;
  if (!text.LoadString(IDS_PAGE4_FULL_SCAN)) return;
  CFont* old = pDC->SelectObject(&m_font);
  pDC->SetBkColor(RGB(111, 151, 225));
  CRect box(240, 12, 740, 26);
  pDC->DrawText(text, &box, DT_LEFT | DT_SINGLELINE);
  // The caller's device context gets its own font back, so m_font does not stay selected in it.
  pDC->SelectObject(old);
}

void CDeviceRowsPage::RemoveAllRows() {
  if (GetDeviceView()) GetDeviceView()->DeleteAllRows();
}

void CDeviceRowsPage::AddRow(const DEVICE_ROW& row) {
  if (!m_deviceList.GetSafeHwnd()) return;
  // The structure lives on the stack, so the address given to AddDevice is valid only during that
  // call.
  DEVICE_INFO d = {row.iType, row.strName, row.u64Sectors, row.strInfo, row.pUser};
  m_deviceList.AddDevice(&d);
}

// Without a list the answer is -1, and callers test for an index of at least 0 before using it.
int CDeviceRowsPage::GetSelectedIndex() { return GetDeviceView() ? GetDeviceView()->GetSelectedIndex() : -1; }

void* CDeviceRowsPage::GetUserData(int i) { return GetDeviceView() ? GetDeviceView()->GetUserData(i) : nullptr; }

void CDeviceRowsPage::RemoveRow(int i) {
  if (GetDeviceView()) GetDeviceView()->DeleteRow(i);
}

void CDeviceRowsPage::SelectRow(const void* record) {
  if (GetDeviceView()) GetDeviceView()->SelectUserData(record);
}

void CDeviceRowsPage::UntickFullScan() {
  // SetCheck sends no click notification, so this neither runs ToggleFullScan nor tells the
  // controller; OnDeviceSelChange does that itself.
  if (m_fullScanBox.GetSafeHwnd()) m_fullScanBox.SetCheck(BST_UNCHECKED);
}

BOOL CDeviceRowsPage::OnCommand(WPARAM wParam, LPARAM lParam) {
  const UINT id = LOWORD(wParam);
  // Buttons send BN_CLICKED and menus 0: the same code.
  if (HIWORD(wParam) == BN_CLICKED) {
    if (id == RecoverId()) {
      Next();
      return TRUE;
    }
    if (id == OptionId()) {
      ShowAdvancedSettings();
      return TRUE;
    }
    // RefreshId and ImageId are 0 on page 4, and without the first test a command with id 0 would
    // match there.
    if (RefreshId() && id == RefreshId()) {
      Refresh();
      return TRUE;
    }
    if (ImageId() && id == ImageId()) {
      ImageMenu();
      return TRUE;
    }
    if (m_iPage == 4 && id == IDC_PAGE4_FULL_SCAN) {
      ToggleFullScan();
      return TRUE;
    }
    // Comes from the right-click menu. The Disk Image menu returns its choice directly to
    // ImageMenu instead.
    if (m_iPage != 4 && id == ID_IMAGE_REMOVE) {
      Remove();
      return TRUE;
    }
    if (m_iPage == 2 && id == ID_OPEN_IMAGE_FILE) {
      // The command counts as handled even when the controller is of another type and nothing
      // happens.
      if (auto* c = dynamic_cast<CCompleteRecoveryPartitionDeviceSelectController*>(m_pController)) c->OpenImageFile();
      return TRUE;
    }
    if (m_iPage == 3 && id == ID_OPEN_IMAGE_FILE) {
      if (auto* c = dynamic_cast<CLostRecoveryDiskDeviceSelectController*>(m_pController)) c->OpenImageFile();
      return TRUE;
    }
  }
  // The rest is left to the base class, including ID_PROPERTIES, which has its entry in the
  // message map above.
  return CDeviceSelectPage::OnCommand(wParam, lParam);
}

void CDeviceRowsPage::Next() {
  if (m_pController) m_pController->Next();
}

void CDeviceRowsPage::ShowAdvancedSettings() {
  if (auto* c = dynamic_cast<IDeviceSelectController*>(m_pController)) c->ShowAdvancedSettings();
}

void CDeviceRowsPage::Refresh() {
  if (auto* c = dynamic_cast<IDeviceListSelectController*>(m_pController)) c->RefreshDeviceList();
}

BOOL CDeviceRowsPage::HasSelection() {
  auto* c = dynamic_cast<IDeviceListSelectController*>(m_pController);
  return c ? c->HasSelection() : FALSE;
}

BOOL CDeviceRowsPage::IsImageSelected() {
  auto* c = dynamic_cast<IDeviceListSelectController*>(m_pController);
  return c ? c->IsImageSelected() : FALSE;
}

BOOL CDeviceRowsPage::IsPreviousRowSelected() {
  const int i = GetSelectedIndex();
  // A null record marks the previous run's row, but null can also mean that there is no row, so
  // the index must be tested as well.
  return i >= 0 && GetUserData(i) == nullptr;
}

void CDeviceRowsPage::ImageMenu() {
  CMenu menu;
  if (!menu.LoadMenu(IDR_IMAGE_MENU)) return;
  CMenu* popup = menu.GetSubMenu(0);
  if (!popup) return;
  // Without a selection both Create and Remove are greyed; on an image only Create is, and on a
  // real disk or volume only Remove. Open is left enabled in all three cases.
  if (!HasSelection()) {
    popup->EnableMenuItem(ID_IMAGE_CREATE, MF_BYCOMMAND | MF_GRAYED);
    popup->EnableMenuItem(ID_IMAGE_REMOVE, MF_BYCOMMAND | MF_GRAYED);
  } else if (IsImageSelected()) {
    popup->EnableMenuItem(ID_IMAGE_CREATE, MF_BYCOMMAND | MF_GRAYED);
  } else {
    popup->EnableMenuItem(ID_IMAGE_REMOVE, MF_BYCOMMAND | MF_GRAYED);
  }
  CPoint pt;
  ::GetCursorPos(&pt);
  // TPM_RETURNCMD makes the call wait and return the chosen id, or 0 when the menu is dismissed,
  // with no WM_COMMAND sent. The menu can therefore be destroyed before the choice is acted on.
  const UINT id = UINT(::TrackPopupMenu(popup->GetSafeHmenu(), TPM_LEFTALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD, pt.x,
                                        pt.y, 0, m_hWnd, nullptr));
  menu.DestroyMenu();
  if (id == ID_IMAGE_REMOVE) {
    Remove();
    return;
  }
  RunImageCommand(dynamic_cast<IDeviceListSelectController*>(m_pController), id);
}

void CDeviceRowsPage::Remove() {
  // Read before the controller is called, because removal changes the rows and the selection this
  // depends on.
  const BOOL previous = IsPreviousRowSelected();
  if (auto* c = dynamic_cast<IDeviceListSelectController*>(m_pController)) {
    if (previous)
      c->RemoveSelectedItem();
    else
      c->DeleteImage();
  }
}

void CDeviceRowsPage::OnProperties() {
  // The cast from void* below checks nothing, so the page test must come first: only page 4 rows
  // are read as LOST_PARTITION_INFO.
  if (m_iPage != 4) return;
  const int row = GetSelectedIndex();
  const LOST_PARTITION_INFO* info = row >= 0 ? static_cast<const LOST_PARTITION_INFO*>(GetUserData(row)) : nullptr;
  if (!info) return;
  // The quick search's form: start sector, then sector count.
  const uint64_t values[2] = {info->llStartSector, info->llSectorCount};
  CScanPartitionPropertiesDlg dlg(this);
  dlg.m_pLostPartition = values;
  dlg.DoModal();
}

void CDeviceRowsPage::ToggleFullScan() {
  auto* c = dynamic_cast<CLostRecoveryPartitionDeviceSelectController*>(m_pController);
  if (m_fullScanBox.GetCheck() != BST_CHECKED) {
    m_fullScanBox.SetCheck(BST_CHECKED);
    if (c) c->SetFullScan(TRUE);
    // A full scan replaces the choice of a found partition, so the row is deselected. Unticking
    // does not bring the selection back.
    if (GetDeviceView()) GetDeviceView()->ClearSelection();
  } else {
    m_fullScanBox.SetCheck(BST_UNCHECKED);
    if (c) c->SetFullScan(FALSE);
  }
}

LRESULT CDeviceRowsPage::OnDeviceDblClk(WPARAM, LPARAM) {
  Next();
  return 0;
}

LRESULT CDeviceRowsPage::OnDeviceSelChange(WPARAM, LPARAM) {
  if (m_iPage != 4) return 0;
  // Choosing a row withdraws the full scan, both on screen and in the controller; clearing only
  // the box would leave the two disagreeing.
  UntickFullScan();
  if (auto* c = dynamic_cast<CLostRecoveryPartitionDeviceSelectController*>(m_pController)) c->SetFullScan(FALSE);
  return 0;
}

LRESULT CDeviceRowsPage::OnDeviceRClick(WPARAM, LPARAM) {
  CMenu menu;
  if (!menu.CreatePopupMenu()) return 0;
  if (m_iPage == 4) {
    CString text;
    if (!text.LoadString(IDS_PAGE4_RECOVER)) text = "Recover";
    menu.AppendMenu(MF_STRING, RecoverId(), text);
    const int row = GetSelectedIndex();
    // The same condition as in OnProperties, so the item is offered only where it can open
    // something.
    if (row >= 0 && GetUserData(row)) AppendPropertiesItem(&menu, ID_PROPERTIES);
  } else {
    const BOOL previous = IsPreviousRowSelected();
    // Both captions carry the same id and end in Next; the controller has to tell the two cases
    // apart.
    menu.AppendMenu(MF_STRING, RecoverId(), previous ? "Continue" : "Recover");
    if (previous || IsImageSelected()) menu.AppendMenu(MF_STRING, ID_IMAGE_REMOVE, "Remove");
  }
  CPoint pt;
  ::GetCursorPos(&pt);
  // Without TPM_RETURNCMD the choice is posted as WM_COMMAND and reaches OnCommand later, so
  // destroying the menu straight away loses nothing.
  menu.TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, pt.x, pt.y, this);
  menu.DestroyMenu();
  return 0;
}
