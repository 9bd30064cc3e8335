/*
 * Shows the found partitions in a chooser list, with the layout of the scanned device, inside one
 * container window. OnCreate builds the container and registers the page for the chooser's
 * messages. Controllers fill and query the rows through IFoundPartitionPageView, and a row's user
 * data leads back to its CSearchedPartitionInfo. Access to the list goes through Chooser(), which
 * is null until the container exists; until then fills do nothing and counts are 0. The option and
 * properties actions leave the page through plain function pointers that may be unset.
 */
#include "uicontrol/wizard/scan_partition_page.h"

#include <cstring>

#include "res/resource.h"
#include "uicontrol/public/control_messages.h"
#include "uicontrol/public/public_api.h"

namespace {
// Fills the panel and also backs the text, so the text cells blend into the panel.
const COLORREF kPanel = RGB(188, 229, 255);
}

BEGIN_MESSAGE_MAP(CScanPartitionDeviceSelectPage, CWizardPage)
  ON_WM_CREATE()
  ON_BN_CLICKED(IDC_OPTION_BUTTON, OnOption)
  ON_COMMAND(ID_PROPERTIES, OnProperties)
  ON_WM_CONTEXTMENU()
  ON_MESSAGE(WM_CHECK_STATE_CHANGED, OnCheckStateChanged)
  ON_MESSAGE(WM_PARTITION_OPTION_CLICK, OnOptionClick)
END_MESSAGE_MAP()

CScanPartitionDeviceSelectPage::CScanPartitionDeviceSelectPage(int iHelpContextId, UINT nTitleId, UINT nSubtitleId)
    : m_option(IDB_SCAN_OPTION_N, IDB_SCAN_OPTION_H, IDB_SCAN_OPTION_P, IDB_SCAN_OPTION_D),
      m_pContainer(nullptr),
      m_iHelpContextId(iHelpContextId),
      m_nTitleId(nTitleId),
      m_nSubtitleId(nSubtitleId),
      m_pController(nullptr),
      m_onOption(nullptr),
      m_onProperties(nullptr) {
  // Made once and reused by DrawPage for the subtitle; the title keeps the font the DC already
  // has.
  m_font.CreateFont(15, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                    CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, "Arial");
}

CCompleteRecoveryScanPartitionDeviceSelectPage::CCompleteRecoveryScanPartitionDeviceSelectPage()
    : CScanPartitionDeviceSelectPage(50, IDS_COMPLETE_RECOVERY_TITLE, IDS_COMPLETE_RECOVERY_SUBTITLE) {}

CLostRecoveryScanPartitionDeviceSelectPage::CLostRecoveryScanPartitionDeviceSelectPage()
    : CScanPartitionDeviceSelectPage(51, IDS_PARTITION_RECOVERY_TITLE, IDS_PARTITION_RECOVERY_SUBTITLE) {}

int CScanPartitionDeviceSelectPage::OnCreate(LPCREATESTRUCT lpcs) {
  if (CWizardPage::OnCreate(lpcs) == -1) return -1;
  m_option.Create("Option", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, CRect(40, 0, 160, 40), this, IDC_OPTION_BUTTON);
  m_pContainer = new CLostPartitionCtrlContainer;
  if (!m_pContainer->Create(nullptr, "", WS_CHILD | WS_VISIBLE, CRect(0, 0, 10, 10), this)) {
    // With the pointer cleared, Chooser and the layout methods see no container. Returning -1
    // makes the creation of the page window fail.
    m_pContainer = nullptr;
    return -1;
  }
  // The page's own handle is already valid during WM_CREATE, so the chooser can be pointed at it
  // here.
  if (CMultipleChoosePartitionListCtrl* c = Chooser()) {
    c->SetNotifyWindow(GetSafeHwnd());
    c->SetOptionNotifyWindow(GetSafeHwnd());
  }
  return 0;
}

CMultipleChoosePartitionListCtrl* CScanPartitionDeviceSelectPage::Chooser() {
  return m_pContainer ? m_pContainer->GetPartitionListCtrl() : nullptr;
}

// The container keeps 49 pixels free on each side and 6 at the bottom: a client area of 900 x 500
// gives it 802 x 430 at (49, 64). Widths below 98 and heights below 70 are held at 0 instead of
// going negative.
void CScanPartitionDeviceSelectPage::OnClientSize(int cx, int cy) {
  if (m_option.GetSafeHwnd()) m_option.SetWindowPos(nullptr, 40, 0, 120, 40, SWP_NOZORDER | SWP_NOACTIVATE);
  if (m_pContainer && m_pContainer->GetSafeHwnd())
    m_pContainer->MoveWindow(49, 64, cx - 98 > 0 ? cx - 98 : 0, cy - 70 > 0 ? cy - 70 : 0);
}

void CScanPartitionDeviceSelectPage::DrawPage(CDC* pDC) {
  CRect rc;
  GetClientRect(&rc);
  CBrush panel(kPanel);
  CBrush* oldBrush = pDC->SelectObject(&panel);
  // Without a pen neither shape has an outline, so the seam between them does not show. The
  // rectangle from y 60 down covers the lower rounded corners, which leaves just the top two
  // round.
  CPen* oldPen = static_cast<CPen*>(pDC->SelectStockObject(NULL_PEN));
  pDC->RoundRect(43, 40, rc.right - 43, rc.bottom, 10, 10);
  pDC->Rectangle(43, 60, rc.right - 43, rc.bottom);
  // The stack brush must be out of the DC before its destructor deletes it.
  pDC->SelectObject(oldPen);
  pDC->SelectObject(oldBrush);
  CString title, subtitle;
  title.LoadString(m_nTitleId);
  subtitle.LoadString(m_nSubtitleId);
  // Title and subtitle share this band, the title at its right end and the subtitle at its left.
  CRect band(56, 44, rc.right - 56, 62);
  pDC->SetBkColor(kPanel);
  pDC->SetTextColor(RGB(0, 0, 0));
  pDC->DrawText(title, -1, &band, DT_RIGHT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  CFont* old = pDC->SelectObject(&m_font);
  pDC->DrawText(subtitle, -1, &band, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  pDC->SelectObject(old);
}

void CScanPartitionDeviceSelectPage::OnOption() {
  if (m_onOption) m_onOption();
}

// The raw files row has a null record, so it never reaches the handler; neither does a missing
// selection, which gives row -1.
void CScanPartitionDeviceSelectPage::OnProperties() {
  CMultipleChoosePartitionListCtrl* c = Chooser();
  const int row = c ? c->GetList().GetSelectedRow() : -1;
  CSearchedPartitionInfo* info = row >= 0 ? GetPartitionRecord(row) : nullptr;
  if (info && m_onProperties) m_onProperties(this, info);
}

void CScanPartitionDeviceSelectPage::OnContextMenu(CWnd* pWnd, CPoint point) {
  // A right click on a row of the chooser (it selects the row) offers the
  // row's properties; anywhere else the default handling.
  CMultipleChoosePartitionListCtrl* c = Chooser();
  // Stays empty when there is no list window, so the hit test below fails. The click point is in
  // screen coordinates, hence GetWindowRect.
  CRect rows;
  if (c && c->GetList().GetSafeHwnd()) c->GetList().GetWindowRect(&rows);
  // The raw files row has no record to show.
  if (!c || !rows.PtInRect(point) || c->GetList().GetSelectedRow() < 0 ||
      !GetPartitionRecord(c->GetList().GetSelectedRow())) {
    CWizardPage::OnContextMenu(pWnd, point);
    return;
  }
  CMenu menu;
  if (!menu.CreatePopupMenu()) return;
  AppendPropertiesItem(&menu, ID_PROPERTIES);
  // The choice comes back to this page as the ID_PROPERTIES command, and OnProperties reads the
  // selected row again.
  menu.TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, point.x, point.y, this);
  menu.DestroyMenu();
}

// Nothing is stored here: ticks are read from the chooser when IsPartitionChecked or
// GetCheckedPartitionCount is called.
LRESULT CScanPartitionDeviceSelectPage::OnCheckStateChanged(WPARAM, LPARAM) { return 0; }

LRESULT CScanPartitionDeviceSelectPage::OnOptionClick(WPARAM wParam, LPARAM) {
  // The message carries the address of the sender's struct, which must stay alive until this
  // handler returns.
  const PARTITION_OPTION_CLICK* click = reinterpret_cast<const PARTITION_OPTION_CLICK*>(wParam);
  if (!click) return 0;
  ApplyPartitionOptionClick(GetPartitionRecord(click->iRow), *click);
  return 0;
}

void CScanPartitionDeviceSelectPage::ClearLayout() {
  CPartitionLayoutFrame* frame = m_pContainer ? m_pContainer->GetLayoutFrame() : nullptr;
  if (!frame || !frame->GetView()) return;
  frame->GetView()->DeleteAllBlocks();
  frame->GetView()->RecalcRows();
  frame->RecalcLayout();
}

void CScanPartitionDeviceSelectPage::ClearPartitions() {
  if (CMultipleChoosePartitionListCtrl* c = Chooser()) c->DeleteAllPartitions();
  ClearLayout();
}

// Replaces the rows instead of appending, so the raw files row goes too and has to be added again
// after each fill. The tick limit and threshold are set before the first AddPartition, so they are
// in place for the new rows.
void CScanPartitionDeviceSelectPage::FillFoundPartitions(int tickLimit, const SearchedPartitionList& list) {
  CMultipleChoosePartitionListCtrl* c = Chooser();
  if (!c) return;
  const std::vector<FOUND_PARTITION_INFO> rows = MakeFoundPartitionRows(tickLimit, list);
  c->DeleteAllPartitions();
  c->m_iTickLimit = tickLimit;
  c->m_dMediumThreshold = MediumThreshold(list);
  for (const FOUND_PARTITION_INFO& row : rows) c->AddPartition(row);
}

void CScanPartitionDeviceSelectPage::AddRawFilesRow(uint64_t files, uint64_t sectors) {
  if (CMultipleChoosePartitionListCtrl* c = Chooser()) c->AddPartition(MakeRawFilesRow(files, sectors));
}

BOOL CScanPartitionDeviceSelectPage::IsRawFilesRow(int i) {
  CMultipleChoosePartitionListCtrl* c = Chooser();
  return c && c->GetRowKind(i) == kFoundRawFilesRow ? TRUE : FALSE;
}

void CScanPartitionDeviceSelectPage::SetLayoutDevice(PARTITION_DEVICE_INFO* pRecord) {
  CPartitionLayoutFrame* frame = m_pContainer ? m_pContainer->GetLayoutFrame() : nullptr;
  // A null record leaves the present layout untouched, because the return comes before
  // ClearLayout.
  if (!frame || !pRecord) return;
  ClearLayout();
  LAYOUT_DISK_INFO disk;
  CString name;
  if (pRecord->nKind == VOLUME_ROW_IMAGE || pRecord->nKind == VOLUME_ROW_RAW_IMAGE) {
    char title[kRowTextSize + 1];
    std::memcpy(title, VolumeImageTitle(pRecord), kRowTextSize);
    title[kRowTextSize] = 0;
    name = title;
    disk.kind = 2;
  } else {
    // The copy has one byte more than the field and ends in a 0 set by hand, so the field itself
    // need not be terminated.
    char label[sizeof pRecord->szLabel + 1];
    std::memcpy(label, pRecord->szLabel, sizeof pRecord->szLabel);
    label[sizeof pRecord->szLabel] = 0;
    // A volume labelled Data without a drive letter gets a name that starts "* : Data".
    name.Format("%c : %s  (%s)", pRecord->cDriveLetter ? pRecord->cDriveLetter : '*', label,
                (LPCSTR)FormatFileSystemType(pRecord->fsType));
    disk.kind = 3;
  }
  disk.name = name;
  disk.sectors = pRecord->pDevice ? pRecord->pDevice->GetTotalSectors() : 0;
  frame->SetDisk(disk);
}

void CScanPartitionDeviceSelectPage::SetLayoutDisk(DISK_DEVICE_INFO* pRecord) {
  CPartitionLayoutFrame* frame = m_pContainer ? m_pContainer->GetLayoutFrame() : nullptr;
  if (!frame || !pRecord) return;
  ClearLayout();
  LAYOUT_DISK_INFO disk;
  CString name;
  if (pRecord->nKind == DISK_ROW_IMAGE) {
    char title[kRowTextSize + 1];
    std::memcpy(title, pRecord->image.szTitle, kRowTextSize);
    title[kRowTextSize] = 0;
    name = title;
    disk.kind = 2;
  } else {
    char text[kDiskDescriptionSize + 1];
    std::memcpy(text, pRecord->disk.szDescription, kDiskDescriptionSize);
    text[kDiskDescriptionSize] = 0;
    name = text;
    // Taken with SetLayoutDevice, kind is 0 for a disk that is not USB, 1 for a USB disk, 2 for an
    // image and 3 for a volume.
    disk.kind = pRecord->bUsb ? 1 : 0;
  }
  disk.name = name;
  disk.sectors = pRecord->pDevice ? pRecord->pDevice->GetTotalSectors() : 0;
  frame->SetDisk(disk);
}

int CScanPartitionDeviceSelectPage::GetPartitionCount() {
  CMultipleChoosePartitionListCtrl* c = Chooser();
  return c ? c->GetRecordCount() : 0;
}

BOOL CScanPartitionDeviceSelectPage::IsPartitionChecked(int i) {
  CMultipleChoosePartitionListCtrl* c = Chooser();
  return c ? c->IsPartitionChecked(i) : FALSE;
}

int CScanPartitionDeviceSelectPage::GetCheckedPartitionCount() {
  CMultipleChoosePartitionListCtrl* c = Chooser();
  return c ? c->GetCheckedCount() : 0;
}

// The cast has no check behind it: a row's user data must be a CSearchedPartitionInfo or null.
CSearchedPartitionInfo* CScanPartitionDeviceSelectPage::GetPartitionRecord(int i) {
  CMultipleChoosePartitionListCtrl* c = Chooser();
  return c ? static_cast<CSearchedPartitionInfo*>(c->GetUserData(i)) : nullptr;
}
