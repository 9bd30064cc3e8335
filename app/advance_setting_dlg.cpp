/*
 * Runs the modal options dialog on a working copy of the scan settings. On opening, the settings
 * go into m_values and from there into the page members; the page windows are created after that,
 * because each page ticks its boxes from its members while it initialises. What the controls then
 * show is read back into m_shown as a baseline. OK reads the pages again and stores the fields
 * that both differ from the baseline and pass WritableFields, while Cancel stores nothing. The raw
 * page edits its type list through a pointer into the same working copy.
 */
#include "app/advance_setting_dlg.h"

#include <cstring>
#include <string>

#include "app/findsearch/search_file_dlg.h"
#include "res/resource.h"
#include "scan/raw_analyser.h"
#include "storage/read_queue.h"

namespace {
const COLORREF kPageColour = RGB(220, 242, 255);
const COLORREF kMasterColour = RGB(241, 249, 250);
const COLORREF kFrameColour = RGB(137, 139, 136);
}  // namespace

// ---------------------------------------------------------------------------
// Pages

BEGIN_MESSAGE_MAP(CAdvanceSettingPage, CPropertyPage)
  ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

CAdvanceSettingPage::CAdvanceSettingPage(UINT nIDTemplate, std::vector<UINT> boldChecks)
    : CPropertyPage(nIDTemplate), m_boldChecks(std::move(boldChecks)) {
  // Kept for the page's lifetime, since OnCtlColor hands out this handle for every control that
  // asks for its background.
  m_brBackground.CreateSolidBrush(kPageColour);
}

// Painting is taken over only while the box is disabled; an enabled box is left to the system.
LRESULT CPageCheckBox::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if ((message == WM_PAINT || message == WM_PRINTCLIENT) && !IsWindowEnabled()) {
    if (message == WM_PRINTCLIENT) {
      // WM_PRINTCLIENT brings its own device context in wParam, so BeginPaint has no place here.
      DrawDisabled(reinterpret_cast<HDC>(wParam));
    } else {
      // BeginPaint also validates the update region; without it Windows would go on sending
      // WM_PAINT.
      PAINTSTRUCT ps;
      HDC dc = ::BeginPaint(m_hWnd, &ps);
      DrawDisabled(dc);
      ::EndPaint(m_hWnd, &ps);
    }
    return 0;
  }
  if (message == WM_ENABLE) {
    // The base handles the change of state first. The repaint asked for afterwards then comes
    // through the branch above or through the base, whichever fits the new state.
    const LRESULT r = CButton::WindowProc(message, wParam, lParam);
    Invalidate();
    return r;
  }
  return CButton::WindowProc(message, wParam, lParam);
}

void CPageCheckBox::DrawDisabled(HDC dc) {
  RECT client;
  ::GetClientRect(m_hWnd, &client);
  HWND parent = ::GetParent(m_hWnd);
  // Asks the page for its background as a system button would, so the box gets the brush from
  // OnCtlColor. The brush belongs to the page and is not deleted here; the button face colour
  // stands in when no brush comes back.
  HBRUSH back = reinterpret_cast<HBRUSH>(
      ::SendMessageA(parent, WM_CTLCOLORBTN, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(m_hWnd)));
  ::FillRect(dc, &client, back ? back : ::GetSysColorBrush(COLOR_BTNFACE));
  // Selected before anything is measured, so that the "0" below is measured in the label's own
  // font.
  HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessage(WM_GETFONT));
  HGDIOBJ old = font ? ::SelectObject(dc, font) : nullptr;
  const int size = ::GetSystemMetrics(SM_CXMENUCHECK);
  // Centres the square in the height: with a client area 20 high and a mark of 13, the top is (20
  // - 13) / 2 = 3 pixels down.
  RECT box = {client.left, client.top + (client.bottom - client.top - size) / 2, 0, 0};
  box.right = box.left + size;
  box.bottom = box.top + size;
  ::DrawFrameControl(dc, &box, DFC_BUTTON,
                     DFCS_BUTTONCHECK | DFCS_INACTIVE | (GetCheck() == BST_CHECKED ? DFCS_CHECKED : 0));
  SIZE zero = {0, 0};
  ::GetTextExtentPoint32A(dc, "0", 1, &zero);
  RECT text = client;
  // The label starts half a digit's width to the right of the mark.
  text.left = box.right + zero.cx / 2;
  char label[512] = {0};
  ::GetWindowTextA(m_hWnd, label, sizeof label);
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, ::GetSysColor(COLOR_GRAYTEXT));
  // DT_VCENTER works on single lines only, so a multi-line label wraps from the top instead.
  const UINT format = (GetStyle() & BS_MULTILINE) ? DT_WORDBREAK : (DT_SINGLELINE | DT_VCENTER);
  ::DrawTextA(dc, label, -1, &text, format);
  if (old) ::SelectObject(dc, old);
}

CAdvanceSettingPage::~CAdvanceSettingPage() {
  // The page owns these objects: OnInitDialog made them with new and kept only those that took
  // hold of a control.
  for (CPageCheckBox* b : m_boxes) delete b;
  m_brBackground.DeleteObject();
  m_boldFont.DeleteObject();
}

BOOL CAdvanceSettingPage::OnInitDialog() {
  LOGFONTA lf;
  std::memset(&lf, 0, sizeof lf);
  HDC screen = ::GetDC(nullptr);
  // Eight points in pixels: at 96 dots per inch MulDiv(8, 96, 72) rounds 10.67 to 11. The minus
  // sign asks for that character height rather than the cell height.
  lf.lfHeight = -MulDiv(8, ::GetDeviceCaps(screen, LOGPIXELSY), 72);
  ::ReleaseDC(nullptr, screen);
  lf.lfWeight = FW_BOLD;
  lf.lfCharSet = DEFAULT_CHARSET;
  std::strcpy(lf.lfFaceName, "MS Sans Serif");
  m_boldFont.CreateFontIndirect(&lf);
  for (UINT id : m_boldChecks) {
    CPageCheckBox* box = new CPageCheckBox;
    // Fails when the template has no control with this id; the object is then dropped and the page
    // goes on without it.
    if (box->SubclassDlgItem(id, this)) {
      box->SetFont(&m_boldFont);
      m_boxes.push_back(box);
    } else {
      delete box;
    }
  }
  CPropertyPage::OnInitDialog();  // ticks the boxes from the values
  // Set last, after the controls hold their values. OnSizeChange ignores notifications until then,
  // and ReadPages and Default pass over a page that never got this far.
  m_bInitialised = TRUE;
  return TRUE;
}

HBRUSH CAdvanceSettingPage::OnCtlColor(CDC* pDC, CWnd*, UINT) {
  // Lets the background brush show through behind the label's text.
  pDC->SetBkMode(TRANSPARENT);
  return static_cast<HBRUSH>(m_brBackground.GetSafeHandle());
}

// IDC_OPT_SHARED_CHECK appears on each page with a different meaning: the MFT file here, the time
// field on FAT, partition tables on Common, raw only on RAW. The id is unique only within one
// page, so it must be looked up through the page's own window.
CAdvanceSettingNTFSPage::CAdvanceSettingNTFSPage()
    : CAdvanceSettingPage(IDD_OPTION_NTFS, {IDC_OPT_NTFS_SIZE, IDC_OPT_SHARED_CHECK, IDC_OPT_NTFS_MFT_ONLY}) {}

BOOL CAdvanceSettingNTFSPage::OnInitDialog() {
  CAdvanceSettingPage::OnInitDialog();
  // Comes after the base call, when the box is already subclassed, so its disabled look is drawn
  // by DrawDisabled.
  GetDlgItem(IDC_OPT_NTFS_SIZE)->EnableWindow(FALSE);
  return TRUE;
}

void CAdvanceSettingNTFSPage::DoDataExchange(CDataExchange* pDX) {
  DDX_Check(pDX, IDC_OPT_NTFS_SIZE, m_bUseNtfsFilesForVolumeSize);
  DDX_Check(pDX, IDC_OPT_SHARED_CHECK, m_bUseMftFile);
  DDX_Check(pDX, IDC_OPT_NTFS_MFT_ONLY, m_bShowMftOnlyFiles);
}

CAdvanceSettingFATPage::CAdvanceSettingFATPage()
    : CAdvanceSettingPage(IDD_OPTION_FAT,
                          {IDC_OPT_FAT_DATE, IDC_OPT_SHARED_CHECK, IDC_OPT_FAT_FIRST, IDC_OPT_FAT_SECOND}) {}

void CAdvanceSettingFATPage::DoDataExchange(CDataExchange* pDX) {
  DDX_Check(pDX, IDC_OPT_FAT_DATE, m_bCheckDateField);
  DDX_Check(pDX, IDC_OPT_SHARED_CHECK, m_bCheckTimeField);
  // Exchanged like the others, but WritableFields leaves this field out, so a change to it never
  // reaches the scan settings.
  DDX_Check(pDX, IDC_OPT_FAT_SPARE, m_bSpareFatCheck);
  DDX_Check(pDX, IDC_OPT_FAT_FIRST, m_bUseFirstFatCopy);
  DDX_Check(pDX, IDC_OPT_FAT_SECOND, m_bUseSecondFatCopy);
}

CAdvanceSettingCommonPage::CAdvanceSettingCommonPage() : CAdvanceSettingPage(IDD_OPTION_COMMON, {IDC_OPT_COMMON_BOOT}) {}

void CAdvanceSettingCommonPage::DoDataExchange(CDataExchange* pDX) {
  DDX_Check(pDX, IDC_OPT_COMMON_BOOT, m_bUseBootRecords);
  DDX_Check(pDX, IDC_OPT_SHARED_CHECK, m_bUsePartitionTables);
  DDX_Check(pDX, IDC_OPT_COMMON_EXTENSIVE, m_bExtensiveVolumesSearch);
}

BEGIN_MESSAGE_MAP(CAdvanceSettingRAWPage, CAdvanceSettingPage)
  ON_WM_CTLCOLOR()
  ON_BN_CLICKED(IDC_OPT_RAW_RECOVER, OnRecoverRaw)
  ON_BN_CLICKED(IDC_OPT_SHARED_CHECK, OnRawOnly)
  ON_EN_CHANGE(IDC_OPT_RAW_SIZE, OnSizeChange)
END_MESSAGE_MAP()

CAdvanceSettingRAWPage::CAdvanceSettingRAWPage()
    : CAdvanceSettingPage(IDD_OPTION_RAW, {IDC_OPT_RAW_RECOVER, IDC_OPT_SHARED_CHECK}) {
  // White lies behind the size edit and a usable tree, beige behind a disabled tree; OnCtlColor
  // picks between them.
  m_brWhite.CreateSolidBrush(RGB(255, 255, 255));
  m_brBeige.CreateSolidBrush(RGB(236, 233, 216));
}

CAdvanceSettingRAWPage::~CAdvanceSettingRAWPage() {
  m_brWhite.DeleteObject();
  m_brBeige.DeleteObject();
}

BOOL CAdvanceSettingRAWPage::OnInitDialog() {
  CAdvanceSettingPage::OnInitDialog();
  CRect area(8, 68, 195, 245);  // below "What file types would you like to recover?"
  // The rectangle above is in dialog units; this turns it into pixels by the dialog's font, which
  // needs the page window to exist.
  MapDialogRect(&area);
  if (m_typeTree.Create(WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT,
                        area, this, IDC_OPT_RAW_TREE)) {
    m_typeTree.BuildGroups(m_pTypeIds ? *m_pTypeIds : std::vector<uint32_t>());
    // Set only when the window was created, so a non-null pointer means there is a tree to read.
    // HasTypeTree and ReadTypeTree depend on that.
    m_pTypeTree = &m_typeTree;
  }
  // Must follow the creation above, or a tree that should be disabled would start out enabled.
  UpdateEnables();
  return TRUE;
}

void CAdvanceSettingRAWPage::DoDataExchange(CDataExchange* pDX) {
  DDX_Check(pDX, IDC_OPT_RAW_RECOVER, m_bRecoverRawFiles);
  DDX_Check(pDX, IDC_OPT_SHARED_CHECK, m_bRecoverRawFilesOnly);
  // Only the text is exchanged. The number in m_llMaxSize, which is what OK reads, is kept in step
  // by OnSizeChange and SetDefaults.
  DDX_Text(pDX, IDC_OPT_RAW_SIZE, m_strMaxSize);
}

// Works from the members, not from the controls, so a caller reacting to a click has to run
// UpdateData(TRUE) first. With raw recovery off, the raw-only box, the size edit and the tree are
// all disabled.
void CAdvanceSettingRAWPage::UpdateEnables() {
  GetDlgItem(IDC_OPT_SHARED_CHECK)->EnableWindow(bAllowRawOnly && m_bRecoverRawFiles);
  GetDlgItem(IDC_OPT_RAW_SIZE)->EnableWindow(m_bRecoverRawFiles);
  if (m_pTypeTree && m_pTypeTree->GetSafeHwnd()) m_pTypeTree->EnableWindow(m_bRecoverRawFiles && bTypeTreeEnabled);
}

void CAdvanceSettingRAWPage::SetDefaults() {
  m_strMaxSize = "50000000";
  // Set by hand beside the text, because the edit's change notification is not handled while
  // UpdateData runs.
  m_llMaxSize = 50000000;
  m_bRecoverRawFiles = 1;
  m_bRecoverRawFilesOnly = 0;
  UpdateData(FALSE);
  GetDlgItem(IDC_OPT_RAW_RECOVER)->EnableWindow(TRUE);
  UpdateEnables();
  // With the tree disabled the type list is not the user's to change, so Default leaves it alone.
  if (bTypeTreeEnabled && m_pTypeIds) {
    m_pTypeIds->clear();
    // Type ids run from 1, not 0: a count of 3 gives the list 1, 2, 3. The list belongs to the
    // dialog's working copy, so Cancel still discards this.
    for (uint32_t id = 1; id <= BuiltinRawTypeCount(); ++id) m_pTypeIds->push_back(id);
    if (m_pTypeTree) {
      m_typeTree.DeleteAllItems();
      m_typeTree.BuildGroups(*m_pTypeIds);
    }
  }
}

void CAdvanceSettingRAWPage::ReadTypeTree() {
  // The tree gets the present list along with its ticks, and its answer replaces that list. OnOK
  // first points m_pTypeIds at the values it is about to store.
  if (m_pTypeTree && m_pTypeIds) *m_pTypeIds = m_typeTree.ReadTypeTree(*m_pTypeIds);
}

void CAdvanceSettingRAWPage::OnRecoverRaw() {
  UpdateData(TRUE);
  // Raw only makes no sense without raw recovery, so its tick is cleared before the members are
  // written back to the controls.
  if (!m_bRecoverRawFiles || !bAllowRawOnly) m_bRecoverRawFilesOnly = 0;
  UpdateEnables();
  UpdateData(FALSE);
}

void CAdvanceSettingRAWPage::OnRawOnly() { UpdateData(TRUE); }

// Rewrites the edit as the number it stands for after each change: "12ab" becomes 12, and an
// emptied field becomes 0.
void CAdvanceSettingRAWPage::OnSizeChange() {
  // Filling the edit while the page opens also counts as a change; the value given by the dialog
  // must survive that.
  if (!m_bInitialised) return;
  UpdateData(TRUE);
  const int32_t value = ParseMaxRawFileSizeText(m_strMaxSize);
  // The parse never returns a negative number, so widening it cannot yield a huge size.
  m_llMaxSize = static_cast<ULONGLONG>(value);
  m_strMaxSize.Format("%d", value);
  UpdateData(FALSE);  // its own change notification is not seen while this runs
}

HBRUSH CAdvanceSettingRAWPage::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor) {
  pDC->SetBkMode(TRANSPARENT);
  // Without a window the id is 0 and the page's own brush is used.
  const int id = pWnd ? pWnd->GetDlgCtrlID() : 0;
  if (id == IDC_OPT_RAW_SIZE) return static_cast<HBRUSH>(m_brWhite.GetSafeHandle());
  if (id == IDC_OPT_RAW_TREE)
    return static_cast<HBRUSH>((m_bRecoverRawFiles && bTypeTreeEnabled ? m_brWhite : m_brBeige).GetSafeHandle());
  (void)nCtlColor;
  return static_cast<HBRUSH>(m_brBackground.GetSafeHandle());
}

// ---------------------------------------------------------------------------
// The dialog

BEGIN_MESSAGE_MAP(CAdvanceSettingMasterDlg, CDialog)
  ON_BN_CLICKED(IDC_OPT_TAB_FAT, OnTabFat)
  ON_BN_CLICKED(IDC_OPT_TAB_NTFS, OnTabNtfs)
  ON_BN_CLICKED(IDC_OPT_TAB_COMMON, OnTabCommon)
  ON_BN_CLICKED(IDC_OPT_TAB_RAW, OnTabRaw)
  ON_BN_CLICKED(IDC_OPT_DEFAULT, OnBnClickedDefault)
  ON_WM_PAINT()
  ON_WM_CTLCOLOR()
  ON_WM_HELPINFO()
END_MESSAGE_MAP()

CAdvanceSettingMasterDlg::CAdvanceSettingMasterDlg(BOOL bAllowRawOnly, CWnd* pParent)
    : CDialog(IDD_OPTION, pParent),
      m_tabFat(IDB_OPT_FAT_N, IDB_OPT_FAT_H, IDB_OPT_FAT_P, IDB_OPT_FAT_D),
      m_tabNtfs(IDB_OPT_NTFS_N, IDB_OPT_NTFS_H, IDB_OPT_NTFS_P, IDB_OPT_NTFS_D),
      m_tabCommon(IDB_OPT_COMMON_N, IDB_OPT_COMMON_H, IDB_OPT_COMMON_P, IDB_OPT_COMMON_D),
      m_tabRaw(IDB_OPT_RAW_N, IDB_OPT_RAW_H, IDB_OPT_RAW_P, IDB_OPT_RAW_D),
      m_default(IDB_OPT_DEFAULT_N, IDB_OPT_DEFAULT_H, IDB_OPT_DEFAULT_P, IDB_OPT_DEFAULT_D),
      m_ok(IDB_OPT_OK_N, IDB_OPT_OK_H, IDB_OPT_OK_P, IDB_OPT_OK_D),
      m_cancel(IDB_OPT_CANCEL_N, IDB_OPT_CANCEL_H, IDB_OPT_CANCEL_P, IDB_OPT_CANCEL_D),
      m_bAllowRawOnly(bAllowRawOnly) {
  m_brBackground.CreateSolidBrush(kMasterColour);
  std::memset(m_values.flags, 0, sizeof m_values.flags);
}

CAdvanceSettingMasterDlg::~CAdvanceSettingMasterDlg() { m_brBackground.DeleteObject(); }

void CAdvanceSettingMasterDlg::DoDataExchange(CDataExchange* pDX) {
  DDX_Control(pDX, IDC_OPT_TAB_FAT, m_tabFat);
  DDX_Control(pDX, IDC_OPT_TAB_NTFS, m_tabNtfs);
  DDX_Control(pDX, IDC_OPT_TAB_COMMON, m_tabCommon);
  DDX_Control(pDX, IDC_OPT_TAB_RAW, m_tabRaw);
  DDX_Control(pDX, IDC_OPT_DEFAULT, m_default);
  DDX_Control(pDX, IDOK, m_ok);
  DDX_Control(pDX, IDCANCEL, m_cancel);
}

void CAdvanceSettingMasterDlg::LoadSettings() { LoadAdvanceSettings(*GetScanSettings(), &m_values); }

void CAdvanceSettingMasterDlg::StoreSettings(uint32_t mask) { StoreAdvanceSettings(m_values, mask, GetScanSettings()); }

// The window rectangle in client coordinates starts at negative values, left of and above the
// client area, so the margins count from the outer edge. A window from (-3, -26) to (497, 374)
// gives a page area from (27, 42) to (467, 274).
CRect CAdvanceSettingMasterDlg::PageArea() const {
  CRect r;
  GetWindowRect(&r);
  ScreenToClient(&r);
  return CRect(r.left + 30, r.top + 68, r.right - 30, r.bottom - 100);
}

BOOL CAdvanceSettingMasterDlg::OnInitDialog() {
  CRect r;
  GetWindowRect(&r);
  ScreenToClient(&r);
  LoadSettings();
  const CRect area = PageArea();

  // The members must be filled before Create below, since each page copies them to its controls
  // while it initialises.
  ADVANCE_SETTING_VALUES& v = m_values;
  m_ntfsPage.m_bUseNtfsFilesForVolumeSize = 0;  // the box is shown unticked and disabled
  m_ntfsPage.m_bUseMftFile = v.flags[ASF_USE_MFT_FILE];
  m_ntfsPage.m_bShowMftOnlyFiles = v.flags[ASF_SHOW_MFT_ONLY_FILES];
  m_fatPage.m_bCheckDateField = v.flags[ASF_CHECK_DATE_FIELD];
  m_fatPage.m_bCheckTimeField = v.flags[ASF_CHECK_TIME_FIELD];
  m_fatPage.m_bSpareFatCheck = v.flags[ASF_SPARE_FAT_CHECK];
  m_fatPage.m_bUseFirstFatCopy = v.flags[ASF_USE_FIRST_FAT_COPY];
  m_fatPage.m_bUseSecondFatCopy = v.flags[ASF_USE_SECOND_FAT_COPY];
  m_commonPage.m_bUseBootRecords = v.flags[ASF_USE_BOOT_RECORDS];
  m_commonPage.m_bUsePartitionTables = v.flags[ASF_USE_PARTITION_TABLES];
  m_commonPage.m_bExtensiveVolumesSearch = v.flags[ASF_EXTENSIVE_VOLUMES_SEARCH];
  m_rawPage.m_bRecoverRawFiles = v.bRecoverRawFiles;
  m_rawPage.m_bRecoverRawFilesOnly = v.bRecoverRawFilesOnly;
  m_rawPage.m_llMaxSize = v.llMaxRawFileSize;
  m_rawPage.m_strMaxSize = std::to_string(v.llMaxRawFileSize).c_str();
  m_rawPage.m_pTypeIds = &v.vecRawTypeIds;  // Default edits the copy, never the live list
  m_rawPage.bAllowRawOnly = m_bAllowRawOnly;
  FillReadDepths();

  CAdvanceSettingPage* pages[] = {&m_ntfsPage, &m_fatPage, &m_rawPage, &m_commonPage};
  // In the same order as pages, because the loop pairs them by index.
  const UINT templates[] = {IDD_OPTION_NTFS, IDD_OPTION_FAT, IDD_OPTION_RAW, IDD_OPTION_COMMON};
  for (int i = 0; i < 4; ++i) {
    pages[i]->Create(templates[i], this);
    pages[i]->MoveWindow(&area, FALSE);
  }
  CDialog::OnInitDialog();  // subclasses the image buttons

  // The buttons have windows only after the call above, so placing, hiding and disabling them
  // waits until here.
  m_tabFat.SetPosition(r.left + 29, r.top + 47);
  m_tabNtfs.SetPosition(r.left + 119, r.top + 47);
  m_tabCommon.SetPosition(r.left + 169, r.top + 47);
  m_tabRaw.SetPosition(r.left + 224, r.top + 47);
  // These stay where the template puts them; the button object is merely told its own position.
  for (CButtonPlus* b : {&m_default, &m_ok, &m_cancel}) {
    CRect br;
    b->GetWindowRect(&br);
    ScreenToClient(&br);
    b->SetPosition(br.left, br.top);
  }
  // Hiding a tab also withdraws its page from WritableFields, which tests the tab's visible style.
  m_tabCommon.ShowWindow(SW_HIDE);
  m_tabRaw.ShowWindow(SW_HIDE);
  for (CAdvanceSettingPage* p : pages) p->ShowWindow(SW_HIDE);
  m_fatPage.ShowWindow(SW_SHOW);
  // A disabled tab marks the page now showing.
  m_tabFat.EnableWindow(FALSE);
  // The baseline is what the controls show, not what was loaded. A stored depth of 40 is shown as
  // 32 and read back as 32, so OK sees no change and leaves the setting as it was.
  ReadPages(&m_shown);
  return TRUE;
}

void CAdvanceSettingMasterDlg::FillReadDepths() {
  HWND box = ::GetDlgItem(GetSafeHwnd(), IDC_OPT_READ_DEPTH);
  if (!box) return;
  ::SendMessageA(box, CB_RESETCONTENT, 0, 0);
  ::SendMessageA(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Automatic"));
  // Added in rising order after "Automatic", so an item's index is the depth itself and no table
  // is needed.
  for (unsigned d = 1; d <= kMostReadQueueDepth; ++d)
    ::SendMessageA(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(std::to_string(d).c_str()));
  SelectReadDepth(m_values.nReadQueueDepth);
}

void CAdvanceSettingMasterDlg::SelectReadDepth(uint32_t depth) {
  if (depth > kMostReadQueueDepth) depth = kMostReadQueueDepth;
  SendDlgItemMessage(IDC_OPT_READ_DEPTH, CB_SETCURSEL, depth, 0);
}

// Starts from the working copy, so whatever cannot be read keeps its value. The type tree is not
// read here; OnOK does that separately.
void CAdvanceSettingMasterDlg::ReadPages(ADVANCE_SETTING_VALUES* out) {
  *out = m_values;
  const LRESULT depth = SendDlgItemMessage(IDC_OPT_READ_DEPTH, CB_GETCURSEL, 0, 0);
  // With nothing selected CB_GETCURSEL returns -1, and the depth already in the copy stays.
  if (depth >= 0 && depth <= LRESULT(kMostReadQueueDepth)) out->nReadQueueDepth = uint32_t(depth);
  if (m_ntfsPage.m_bInitialised && m_ntfsPage.UpdateData(TRUE)) {
    out->flags[ASF_USE_NTFS_FILES_FOR_VOLUME_SIZE] = m_ntfsPage.m_bUseNtfsFilesForVolumeSize;
    out->flags[ASF_USE_MFT_FILE] = m_ntfsPage.m_bUseMftFile;
    out->flags[ASF_SHOW_MFT_ONLY_FILES] = m_ntfsPage.m_bShowMftOnlyFiles;
  }
  if (m_fatPage.m_bInitialised && m_fatPage.UpdateData(TRUE)) {
    out->flags[ASF_CHECK_DATE_FIELD] = m_fatPage.m_bCheckDateField;
    out->flags[ASF_CHECK_TIME_FIELD] = m_fatPage.m_bCheckTimeField;
    out->flags[ASF_SPARE_FAT_CHECK] = m_fatPage.m_bSpareFatCheck;
    out->flags[ASF_USE_FIRST_FAT_COPY] = m_fatPage.m_bUseFirstFatCopy;
    out->flags[ASF_USE_SECOND_FAT_COPY] = m_fatPage.m_bUseSecondFatCopy;
  }
  if (m_commonPage.m_bInitialised && m_commonPage.UpdateData(TRUE)) {
    out->flags[ASF_USE_BOOT_RECORDS] = m_commonPage.m_bUseBootRecords;
    out->flags[ASF_USE_PARTITION_TABLES] = m_commonPage.m_bUsePartitionTables;
    out->flags[ASF_EXTENSIVE_VOLUMES_SEARCH] = m_commonPage.m_bExtensiveVolumesSearch;
  }
  if (m_rawPage.m_bInitialised && m_rawPage.UpdateData(TRUE)) {
    out->bRecoverRawFiles = m_rawPage.m_bRecoverRawFiles;
    out->bRecoverRawFilesOnly = m_rawPage.m_bRecoverRawFilesOnly;
    out->llMaxRawFileSize = m_rawPage.m_llMaxSize;
  }
}

uint32_t CAdvanceSettingMasterDlg::WritableFields() const {
  // A page counts when its tab is offered; within it, never a box that is
  // always disabled or hidden.
  uint32_t m = AdvanceFieldBit(ASF_READ_QUEUE_DEPTH);  // beside the pages, always offered
  // The style bit is the tab's own, so the answer does not depend on whether the dialog around it
  // is visible.
  if (m_tabNtfs.GetStyle() & WS_VISIBLE) m |= AdvanceFieldBit(ASF_USE_MFT_FILE) | AdvanceFieldBit(ASF_SHOW_MFT_ONLY_FILES);
  if (m_tabFat.GetStyle() & WS_VISIBLE)
    m |= AdvanceFieldBit(ASF_CHECK_DATE_FIELD) | AdvanceFieldBit(ASF_CHECK_TIME_FIELD) |
         AdvanceFieldBit(ASF_USE_FIRST_FAT_COPY) | AdvanceFieldBit(ASF_USE_SECOND_FAT_COPY);
  if (m_tabCommon.GetStyle() & WS_VISIBLE) m |= AdvanceFieldBit(ASF_USE_BOOT_RECORDS);
  if (m_tabRaw.GetStyle() & WS_VISIBLE) {
    m |= AdvanceFieldBit(ASF_RECOVER_RAW_FILES) | AdvanceFieldBit(ASF_RECOVER_RAW_FILES_ONLY) |
         AdvanceFieldBit(ASF_MAX_RAW_FILE_SIZE);
    if (m_rawPage.HasTypeTree()) m |= AdvanceFieldBit(ASF_RAW_TYPE_IDS);
  }
  return m;
}

void CAdvanceSettingMasterDlg::OnOK() {
  ADVANCE_SETTING_VALUES now;
  ReadPages(&now);
  if (m_rawPage.m_bInitialised) {
    // Makes ReadTypeTree put the ticks into the values compared below; m_shown keeps the list as
    // it was on opening.
    m_rawPage.m_pTypeIds = &now.vecRawTypeIds;
    m_rawPage.ReadTypeTree();
  }
  // If only the date check was changed, the mask is the single bit 1 << 3 = 8, and the other
  // settings are not written at all.
  const uint32_t mask = ChangedAdvanceFields(m_shown, now) & WritableFields();
  // StoreSettings writes from m_values, so the new values must be there first.
  m_values = now;
  StoreSettings(mask);
  EndDialog(IDOK);
}

void CAdvanceSettingMasterDlg::ShowPage(CAdvanceSettingPage* page, CButtonPlus* tab, UINT focusId) {
  CAdvanceSettingPage* pages[] = {&m_ntfsPage, &m_fatPage, &m_rawPage, &m_commonPage};
  for (CAdvanceSettingPage* p : pages) p->ShowWindow(SW_HIDE);
  // Enables all tabs before disabling the chosen one, so exactly one is marked as current.
  for (CButtonPlus* b : {&m_tabFat, &m_tabNtfs, &m_tabCommon, &m_tabRaw}) b->EnableWindow(TRUE);
  tab->EnableWindow(FALSE);
  page->ShowWindow(SW_SHOW);
  // Two clicks at the control's corner: a check box keeps its tick and an
  // enabled control takes the focus.
  if (CWnd* c = page->GetDlgItem(static_cast<int>(focusId))) {
    for (int i = 0; i < 2; ++i) {
      c->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(0, 0));
      c->SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(0, 0));
    }
  }
  Invalidate();
}

void CAdvanceSettingMasterDlg::OnTabFat() { ShowPage(&m_fatPage, &m_tabFat, IDC_OPT_FAT_DATE); }
void CAdvanceSettingMasterDlg::OnTabNtfs() { ShowPage(&m_ntfsPage, &m_tabNtfs, IDC_OPT_NTFS_SIZE); }
void CAdvanceSettingMasterDlg::OnTabCommon() { ShowPage(&m_commonPage, &m_tabCommon, IDC_OPT_COMMON_BOOT); }
void CAdvanceSettingMasterDlg::OnTabRaw() { ShowPage(&m_rawPage, &m_tabRaw, IDC_OPT_RAW_SIZE); }

// Changes the pages only; the settings wait for OK. The hidden Common and RAW pages are reset too,
// but WritableFields keeps their fields from being stored while their tabs are hidden.
void CAdvanceSettingMasterDlg::OnBnClickedDefault() {
  if (m_ntfsPage.m_bInitialised) {
    m_ntfsPage.m_bUseNtfsFilesForVolumeSize = 0;
    m_ntfsPage.m_bUseMftFile = 1;
    m_ntfsPage.m_bShowMftOnlyFiles = 0;
    m_ntfsPage.UpdateData(FALSE);
  }
  if (m_fatPage.m_bInitialised) {
    m_fatPage.m_bCheckDateField = m_fatPage.m_bCheckTimeField = m_fatPage.m_bSpareFatCheck = 1;
    m_fatPage.m_bUseFirstFatCopy = m_fatPage.m_bUseSecondFatCopy = 1;
    m_fatPage.UpdateData(FALSE);
  }
  if (m_commonPage.m_bInitialised) {
    m_commonPage.m_bUseBootRecords = 1;
    m_commonPage.m_bUsePartitionTables = 0;
    m_commonPage.m_bExtensiveVolumesSearch = 0;
    m_commonPage.UpdateData(FALSE);
  }
  if (m_rawPage.m_bInitialised) m_rawPage.SetDefaults();
  // Item 0 is "Automatic".
  SelectReadDepth(0);
}

void CAdvanceSettingMasterDlg::OnPaint() {
  CPaintDC dc(this);
  CRect r;
  GetWindowRect(&r);
  ScreenToClient(&r);
  CPen pen;
  pen.CreatePen(PS_SOLID, 1, kFrameColour);
  CPen* old = dc.SelectObject(&pen);
  // One pixel outside PageArea on each side. GDI leaves out the right and bottom edges of a
  // rectangle, hence 29 and 99 against the page's 30 and 100.
  dc.Rectangle(r.left + 29, r.top + 67, r.right - 29, r.bottom - 99);
  // A pen still selected into a device context cannot be deleted, so the old one goes back first.
  dc.SelectObject(old);
  pen.DeleteObject();
}

HBRUSH CAdvanceSettingMasterDlg::OnCtlColor(CDC* pDC, CWnd*, UINT) {
  pDC->SetBkMode(TRANSPARENT);
  return static_cast<HBRUSH>(m_brBackground.GetSafeHandle());
}

BOOL CAdvanceSettingMasterDlg::OnHelpInfo(HELPINFO* pHelpInfo) {
  ShowDialogHelp(46);
  return CDialog::OnHelpInfo(pHelpInfo);
}

INT_PTR RunAdvanceSettings(BOOL bAllowRawOnly, BOOL bTypeTreeEnabled) {
  CAdvanceSettingMasterDlg dlg(bAllowRawOnly, AfxGetMainWnd());
  // Must be set before DoModal, because the raw page reads it while it initialises.
  dlg.m_rawPage.bTypeTreeEnabled = bTypeTreeEnabled;
  return dlg.DoModal();
}
