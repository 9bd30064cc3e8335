/*
 * Builds the file search dialog from a stack of child dialogs, turns their input into one
 * SEARCH_CONDITIONS and runs the search over the file tree. The main dialog creates the sections,
 * shows or hides the optional bodies as their check boxes are clicked, and stacks the visible ones
 * again after each change. Forwarding sections pass their commands up, so the main dialog's own
 * handlers react to clicks made inside them. On OK it reads the sections in turn, builds the
 * criteria, fills the caller's SEARCH_RESULT and closes with IDOK only if that result holds a
 * file.
 */
#include "app/findsearch/search_file_dlg.h"

#include <shellapi.h>

#include <algorithm>
#include <cstring>

#include "app/findsearch/register_file_info.h"
#include "app/main_frame.h"
#include "platform/name_text.h"
#include "res/resource.h"

// Sends the request synchronously, with the context id as wParam. Without a main window that has a
// handle, nothing happens.
void ShowDialogHelp(int nContextId) {
  CWnd* main = AfxGetMainWnd();
  if (main && main->GetSafeHwnd()) main->SendMessage(WM_SHOW_HELP, static_cast<WPARAM>(nContextId), 0);
}

// The section handles no command itself: returning TRUE without calling the base class ends
// routing here. IDOK from the button section therefore reaches the search dialog's OnOK instead of
// ending only the child dialog.
BOOL CSearchForwardingSection::OnCommand(WPARAM wParam, LPARAM lParam) {
  CWnd* parent = GetParent();
  if (parent && parent->GetSafeHwnd()) parent->SendMessage(WM_COMMAND, wParam, lParam);
  return TRUE;
}

// ---------------------------------------------------------------------------
// Name, auto select and location

CSearchFileBasicDlg::CSearchFileBasicDlg(CFileNode* pStartFolder)
    : CSearchForwardingSection(IDD_SEARCH_BASIC), m_pStartFolder(pStartFolder) {}

// Walks up the parents and puts each name in front, so "docs" below "a" below "Root" gives
// "a\docs". Only ancestors named "Root" are left out; the starting node's name is used whatever it
// is. An ancestor without properties adds an empty part, which shows as a bare backslash.
std::string CSearchFileBasicDlg::NodePathText(CFileNode* pNode) {
  if (!pNode || !pNode->m_properties) return std::string();
  std::string path = NameToAnsi(pNode->m_properties->GetName());
  for (CFileNode* a = pNode->m_parent; a; a = a->m_parent) {
    const char* name = a->m_properties ? a->m_properties->GetName() : "";
    if (std::strcmp(name, "Root") == 0) continue;
    path = NameToAnsi(name) + "\\" + path;
  }
  return path;
}

// Offers up to three places, each with its node as item data: the whole tree, the branch directly
// under the top that leads to the start folder, and the start folder. For a chain A > B > C
// starting at C, the loop ends with top = A and below = B, giving A, B and C. Starting at B gives
// two entries, starting at A only one. Without a start folder the list stays empty.
BOOL CSearchFileBasicDlg::OnInitDialog() {
  CSearchForwardingSection::OnInitDialog();
  m_location.SubclassDlgItem(IDC_SF_LOCATION, this);
  // The same limit as DDV_MaxChars in DoDataExchange; change the two together.
  SendDlgItemMessage(IDC_SF_NAME, EM_LIMITTEXT, 256, 0);
  if (m_pStartFolder) {
    CFileNode* top = m_pStartFolder;
    CFileNode* below = m_pStartFolder;
    while (top->m_parent) {
      below = top;
      top = top->m_parent;
    }
    if (below == top) below = m_pStartFolder;
    int i = m_location.AddString("(Everywhere)");
    m_location.SetItemDataPtr(i, top);
    if (below != top) {
      i = m_location.AddString(NodePathText(below).c_str());
      m_location.SetItemDataPtr(i, below);
    }
    if (below != m_pStartFolder) {
      i = m_location.AddString(NodePathText(m_pStartFolder).c_str());
      m_location.SetItemDataPtr(i, m_pStartFolder);
    }
    m_location.SetCurSel(0);
  }
  return TRUE;
}

void CSearchFileBasicDlg::DoDataExchange(CDataExchange* pDX) {
  DDX_Text(pDX, IDC_SF_NAME, m_strName);
  DDV_MaxChars(pDX, m_strName, 256);
  DDX_Check(pDX, IDC_SF_AUTO_SELECT, m_bAutoSelect);
}

// Null when nothing is selected; SearchFileTree then returns without visiting a node.
CFileNode* CSearchFileBasicDlg::GetSelectedLocation() {
  const int i = m_location.GetCurSel();
  return i < 0 ? nullptr : static_cast<CFileNode*>(m_location.GetItemDataPtr(i));
}

// ---------------------------------------------------------------------------
// Registered types

BEGIN_MESSAGE_MAP(CSearchFileTypeDlg, CSearchBodySection)
  ON_NOTIFY(CBEN_GETDISPINFOA, IDC_SF_TYPE, OnGetDispInfo)
END_MESSAGE_MAP()

CSearchFileTypeDlg::CSearchFileTypeDlg() : CSearchBodySection(IDD_SEARCH_TYPE) {}

namespace {
// Asked for once, on first use, and kept for the life of the process. The list belongs to the
// system, so it must not be destroyed here.
HIMAGELIST SystemSmallIcons() {
  static HIMAGELIST list = [] {
    SHFILEINFOA info;
    std::memset(&info, 0, sizeof info);
    return reinterpret_cast<HIMAGELIST>(
        SHGetFileInfoA("C:\\", 0, &info, sizeof info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON));
  }();
  return list;
}
}  // namespace

// Inserts one row per registered type, in map order, and records its key at the same position in
// m_keys. That shared index is how DisplayText and OnOK get from a row back to its type, so rows
// must not be sorted or removed on their own.
BOOL CSearchFileTypeDlg::OnInitDialog() {
  CSearchBodySection::OnInitDialog();
  m_types.SubclassDlgItem(IDC_SF_TYPE, this);
  if (HIMAGELIST icons = SystemSmallIcons()) m_types.SendMessage(CBEM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(icons));
  const SystemRegisterFileInfo::TypeMap& types = SystemRegisterFileInfo::GetInstance()->Types();
  int index = 0;
  for (SystemRegisterFileInfo::TypeMap::const_iterator it = types.begin(); it != types.end(); ++it, ++index) {
    COMBOBOXEXITEMA item;
    std::memset(&item, 0, sizeof item);
    item.mask = CBEIF_TEXT | CBEIF_IMAGE | CBEIF_SELECTEDIMAGE | CBEIF_INDENT;
    item.iItem = index;
    // Text and icons are left to OnGetDispInfo, so the shell is asked about a type only when the
    // control needs that row.
    item.pszText = LPSTR_TEXTCALLBACKA;
    item.cchTextMax = 80;
    item.iImage = I_IMAGECALLBACK;
    item.iSelectedImage = I_IMAGECALLBACK;
    item.iIndent = I_INDENTCALLBACK;
    m_types.InsertItem(&item);
    m_keys.push_back(it->first);
  }
  // One string per row, sized once, as the control may be handed pointers into these strings.
  m_texts.assign(m_keys.size(), std::string());
  m_types.SetCurSel(0);
  return TRUE;
}

int CSearchFileTypeDlg::GetSelectedIndex() const { return m_types.GetCurSel(); }

// Looks up a row's text and icon through the first extension in its type's list; a list without
// ";" is used whole. Rows 0 and 1 are special: their text is the key without its first three
// characters, so an 8-character key shows its last 5, and a key of three or fewer gets a fixed
// text. An index out of range gives an empty text and image 0.
std::string CSearchFileTypeDlg::DisplayText(int index, int* image) {
  *image = 0;
  if (index < 0 || index >= static_cast<int>(m_keys.size())) return std::string();
  const std::string& key = m_keys[static_cast<size_t>(index)];
  const std::string list = SystemRegisterFileInfo::GetInstance()->GetExtensions(key);
  const std::string first = list.substr(0, list.find(';'));
  SHFILEINFOA info;
  std::memset(&info, 0, sizeof info);
  // With SHGFI_USEFILEATTRIBUTES the shell goes by the name alone, so a bare extension works
  // though no such file exists.
  SHGetFileInfoA(first.c_str(), FILE_ATTRIBUTE_NORMAL, &info, sizeof info,
                 SHGFI_USEFILEATTRIBUTES | SHGFI_SYSICONINDEX | SHGFI_TYPENAME);
  *image = info.iIcon;
  std::string text;
  if (index == 0)
    text = key.size() > 3 ? key.substr(3) : std::string("(All Files)");
  else if (index == 1)
    text = key.size() > 3 ? key.substr(3) : std::string("File");
  else
    text = info.szTypeName;
  // Also covers a failed shell call, since info was zeroed beforehand.
  if (text.empty()) text = "Unkown Type Name";
  return text;
}

// Answers the callbacks set up in OnInitDialog. CBEIF_DI_SETITEM makes the control store the
// answer, so a row's shell lookup isn't repeated at every repaint.
void CSearchFileTypeDlg::OnGetDispInfo(NMHDR* pNMHDR, LRESULT* pResult) {
  NMCOMBOBOXEXA* info = reinterpret_cast<NMCOMBOBOXEXA*>(pNMHDR);
  COMBOBOXEXITEMA& item = info->ceItem;
  int image = 0;
  const std::string text = DisplayText(static_cast<int>(item.iItem), &image);
  if (item.mask & CBEIF_TEXT) {
    if (item.pszText && item.cchTextMax > 0) {
      // The control's buffer is as large as it says, not as the text.
      const size_t n = std::min(text.size(), static_cast<size_t>(item.cchTextMax - 1));
      std::memcpy(item.pszText, text.data(), n);
      // n is at most cchTextMax - 1, so the terminator fits: a buffer of 80 takes up to 79
      // characters.
      item.pszText[n] = 0;
    } else if (item.iItem >= 0 && item.iItem < static_cast<INT_PTR>(m_texts.size())) {
      // No buffer given: the control reads the text from ours.
      std::string& kept = m_texts[static_cast<size_t>(item.iItem)];
      // The control reads the text after this handler returns, when the local string is gone, so
      // it needs a copy that lives as long as the dialog object.
      kept = text;
      item.pszText = &kept[0];
    }
  }
  // Row 0 takes the first icon of the list instead of the one looked up.
  if (item.iItem == 0) {
    item.iIndent = 0;
    item.iImage = item.iSelectedImage = 0;
  } else {
    item.iImage = item.iSelectedImage = image;
    item.iIndent = 0;
  }
  item.mask |= CBEIF_DI_SETITEM;  // kept by the control from now on
  *pResult = 0;
}

// ---------------------------------------------------------------------------
// Date

BEGIN_MESSAGE_MAP(CSearchFileDateDlg, CSearchBodySection)
  ON_BN_CLICKED(IDC_SF_IN_MONTHS, OnMonths)
  ON_BN_CLICKED(IDC_SF_IN_DAYS, OnDays)
  ON_BN_CLICKED(IDC_SF_RANGE, OnRange)
END_MESSAGE_MAP()

CSearchFileDateDlg::CSearchFileDateDlg()
    : CSearchBodySection(IDD_SEARCH_DATE),
      m_dependents{IDC_SF_MONTHS, IDC_SF_MONTHS_SPIN, IDC_SF_DAYS, IDC_SF_DAYS_SPIN,
                   IDC_SF_FROM_DATE, IDC_SF_FROM_TIME, IDC_SF_TO_DATE, IDC_SF_TO_TIME},
      m_enableStates{1, 1, 2, 2, 2, 2, 2, 2} {}

BOOL CSearchFileDateDlg::OnInitDialog() {
  CSearchBodySection::OnInitDialog();
  CComboBox* kinds = static_cast<CComboBox*>(GetDlgItem(IDC_SF_DATE_KIND));
  // The order matters: ReadCondition turns the position into nKind by a shift, so 0, 1 and 2
  // become SEARCH_DATE_MODIFIED, SEARCH_DATE_CREATED and SEARCH_DATE_ACCESSED.
  kinds->AddString("Modified");
  kinds->AddString("Created");
  kinds->AddString("Accessed");
  kinds->SetCurSel(0);
  // These ranges repeat the limits checked in DoDataExchange.
  SendDlgItemMessage(IDC_SF_MONTHS_SPIN, UDM_SETRANGE32, 1, 120);
  SendDlgItemMessage(IDC_SF_DAYS_SPIN, UDM_SETRANGE32, 1, 31);
  SendDlgItemMessage(IDC_SF_FROM_TIME, DTM_SETFORMATA, 0, reinterpret_cast<LPARAM>("HH:mm:ss"));
  SendDlgItemMessage(IDC_SF_TO_TIME, DTM_SETFORMATA, 0, reinterpret_cast<LPARAM>("HH:mm:ss"));
  UpdateData(FALSE);
  // Applies the constructor's states, which enable only the months box and its spin control.
  for (size_t i = 0; i < m_dependents.size(); ++i)
    if (CWnd* w = GetDlgItem(static_cast<int>(m_dependents[i]))) w->EnableWindow(m_enableStates[i] == 1);
  return TRUE;
}

// The radio group goes first because the tests below depend on m_nRadio. When saving, only the
// chosen option's box is read and checked, so bad text in a disabled box can't block the search;
// when loading, both boxes are filled.
void CSearchFileDateDlg::DoDataExchange(CDataExchange* pDX) {
  DDX_Radio(pDX, IDC_SF_IN_MONTHS, m_nRadio);
  if (!pDX->m_bSaveAndValidate || m_nRadio == 0) {
    DDX_Text(pDX, IDC_SF_MONTHS, m_nMonths);
    if (pDX->m_bSaveAndValidate) DDV_MinMaxInt(pDX, m_nMonths, 1, 120);
  }
  if (!pDX->m_bSaveAndValidate || m_nRadio == 1) {
    DDX_Text(pDX, IDC_SF_DAYS, m_nDays);
    if (pDX->m_bSaveAndValidate) DDV_MinMaxInt(pDX, m_nDays, 1, 31);
  }
}

// m_enableStates runs parallel to m_dependents, with 1 for enabled and 2 for disabled. Everything
// is disabled first, then the chosen group is switched on: entries 0-1 for months, 2-3 for days,
// 4-7 for the range.
void CSearchFileDateDlg::SetEnableStates(int radioId) {
  for (int& s : m_enableStates) s = 2;
  if (radioId == IDC_SF_IN_MONTHS) m_enableStates[0] = m_enableStates[1] = 1;
  if (radioId == IDC_SF_IN_DAYS) m_enableStates[2] = m_enableStates[3] = 1;
  if (radioId == IDC_SF_RANGE) m_enableStates[4] = m_enableStates[5] = m_enableStates[6] = m_enableStates[7] = 1;
  for (size_t i = 0; i < m_dependents.size(); ++i)
    if (CWnd* w = GetDlgItem(static_cast<int>(m_dependents[i]))) w->EnableWindow(m_enableStates[i] == 1);
}

void CSearchFileDateDlg::OnMonths() { SetEnableStates(IDC_SF_IN_MONTHS); }
void CSearchFileDateDlg::OnDays() { SetEnableStates(IDC_SF_IN_DAYS); }
void CSearchFileDateDlg::OnRange() { SetEnableStates(IDC_SF_RANGE); }

namespace {
// Joins the halves into one count of 100-nanosecond units, so that times can be compared and
// subtracted as plain integers.
ULONGLONG Ticks(const FILETIME& f) { return (static_cast<ULONGLONG>(f.dwHighDateTime) << 32) | f.dwLowDateTime; }
FILETIME FromTicks(ULONGLONG v) {
  FILETIME f;
  f.dwLowDateTime = static_cast<DWORD>(v);
  f.dwHighDateTime = static_cast<DWORD>(v >> 32);
  return f;
}

// The calendar date of one picker with the time of day of another.
FILETIME PickerTime(HWND dateWnd, HWND timeWnd) {
  // Both are zeroed in case a picker fills in nothing. A date left at month 0 makes
  // SystemTimeToFileTime fail, and the result is then the zero time set below.
  SYSTEMTIME d, t;
  std::memset(&d, 0, sizeof d);
  std::memset(&t, 0, sizeof t);
  ::SendMessageA(dateWnd, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&d));
  ::SendMessageA(timeWnd, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&t));
  d.wHour = t.wHour;
  d.wMinute = t.wMinute;
  d.wSecond = t.wSecond;
  d.wMilliseconds = t.wMilliseconds;
  FILETIME f = FromTicks(0);
  SystemTimeToFileTime(&d, &f);
  return f;
}
}  // namespace

// Fills the condition from the controls. It returns false when validation fails, and OnOK then
// leaves the dialog open.
bool CSearchFileDateDlg::ReadCondition(SEARCH_DATE_CONDITION* out) {
  if (!UpdateData(TRUE)) return false;
  const int kind = static_cast<int>(SendDlgItemMessage(IDC_SF_DATE_KIND, CB_GETCURSEL, 0, 0));
  // No selection counts as position 0, the modified date.
  out->nKind = 1 << (kind < 0 ? 0 : kind);
  // The two ends may be in reverse order here; the CSearchFileCriteria constructor swaps them if
  // needed.
  if (m_nRadio == 2) {
    out->ftFrom = PickerTime(GetDlgItem(IDC_SF_FROM_DATE)->GetSafeHwnd(), GetDlgItem(IDC_SF_FROM_TIME)->GetSafeHwnd());
    out->ftTo = PickerTime(GetDlgItem(IDC_SF_TO_DATE)->GetSafeHwnd(), GetDlgItem(IDC_SF_TO_TIME)->GetSafeHwnd());
    return true;
  }
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // A month counts as 30 days and a day as 864000000000 units of 100 ns, so 2 months reach back
  // exactly 60 days, whatever the calendar says.
  const ULONGLONG span = m_nRadio == 0 ? static_cast<ULONGLONG>(m_nMonths) * 25920000000000ULL
                                       : static_cast<ULONGLONG>(m_nDays) * 864000000000ULL;
  out->ftTo = now;
  // The subtraction is unsigned, so a span longer than the current time is cut to 0 instead of
  // wrapping round to a far future date.
  out->ftFrom = FromTicks(Ticks(now) > span ? Ticks(now) - span : 0);
  return true;
}

// ---------------------------------------------------------------------------
// Size and other parameters

CSearchFileSizeDlg::CSearchFileSizeDlg() : CSearchBodySection(IDD_SEARCH_SIZE) {}

BOOL CSearchFileSizeDlg::OnInitDialog() {
  CSearchBodySection::OnInitDialog();
  CComboBox* kinds = static_cast<CComboBox*>(GetDlgItem(IDC_SF_SIZE_KIND));
  // OnOK adds 1 to the position to get nKind, so "less than" must stay first and "more than"
  // second.
  kinds->AddString("less than");
  kinds->AddString("more than");
  kinds->SetCurSel(0);
  // Ten characters are just enough for the largest size allowed, 1000000000.
  SendDlgItemMessage(IDC_SF_SIZE, EM_LIMITTEXT, 10, 0);
  SendDlgItemMessage(IDC_SF_SIZE_SPIN, UDM_SETRANGE32, 0, 1000000000);
  UpdateData(FALSE);
  return TRUE;
}

// When saving, the box is first read as text, so that its length is checked before it is converted
// to a number. The value is in units of 1024 bytes; OnOK does the multiplication.
void CSearchFileSizeDlg::DoDataExchange(CDataExchange* pDX) {
  if (pDX->m_bSaveAndValidate) {
    CString text;
    DDX_Text(pDX, IDC_SF_SIZE, text);
    DDV_MaxChars(pDX, text, 10);
  }
  DDX_Text(pDX, IDC_SF_SIZE, m_u64Size);
  DDV_MinMaxULongLong(pDX, m_u64Size, 0, 1000000000ULL);
}

CSearchOtherParamDlg::CSearchOtherParamDlg() : CSearchBodySection(IDD_SEARCH_OTHER) {}

BOOL CSearchOtherParamDlg::OnInitDialog() {
  CSearchBodySection::OnInitDialog();
  UpdateData(FALSE);
  return TRUE;
}

void CSearchOtherParamDlg::DoDataExchange(CDataExchange* pDX) {
  DDX_Check(pDX, IDC_SF_CASE, m_bCaseSensitive);
  DDX_Check(pDX, IDC_SF_ENCRYPTED, m_bIncludeEncrypted);
}

CSearchFileDoSearchDlg::CSearchFileDoSearchDlg()
    : CSearchForwardingSection(IDD_SEARCH_DO_SEARCH),
      m_ok(IDB_SEARCH_OK_N, IDB_SEARCH_OK_H, IDB_SEARCH_OK_P, IDB_SEARCH_OK_D),
      m_cancel(IDB_CANCEL_N, IDB_CANCEL_H, IDB_CANCEL_P, IDB_CANCEL_D) {}

// Attaches the button objects to the template's controls. Their clicks go to the search dialog
// through the forwarding OnCommand.
void CSearchFileDoSearchDlg::DoDataExchange(CDataExchange* pDX) {
  DDX_Control(pDX, IDOK, m_ok);
  DDX_Control(pDX, IDCANCEL, m_cancel);
}

// ---------------------------------------------------------------------------
// The search dialog

BEGIN_MESSAGE_MAP(CSearchFileDlg, CSearchSuperDlg)
  ON_BN_CLICKED(IDC_SF_CHECK_TYPE, OnToggleType)
  ON_BN_CLICKED(IDC_SF_CHECK_DATE, OnToggleDate)
  ON_BN_CLICKED(IDC_SF_CHECK_SIZE, OnToggleSize)
  ON_BN_CLICKED(IDC_SF_CHECK_OTHER, OnToggleOther)
  ON_WM_HELPINFO()
END_MESSAGE_MAP()

CSearchFileDlg::CSearchFileDlg(CFileNode* pLocation, CFileSystemNode* pRoot, SEARCH_RESULT* pResult, CWnd* pParent)
    : CSearchSuperDlg(IDD_SEARCH_FILE),
      m_basic(pLocation),
      m_checkType(IDD_SEARCH_CHECK_TYPE, IDC_SF_CHECK_TYPE),
      m_checkDate(IDD_SEARCH_CHECK_DATE, IDC_SF_CHECK_DATE),
      m_checkSize(IDD_SEARCH_CHECK_SIZE, IDC_SF_CHECK_SIZE),
      m_checkOther(IDD_SEARCH_CHECK_OTHER, IDC_SF_CHECK_OTHER),
      m_pLocation(pLocation),
      m_pRoot(pRoot),
      m_pResult(pResult) {
  // The base constructor is given only the template id, so the parent has to be set before DoModal
  // runs.
  m_pParentWnd = pParent;
}

CSearchFileDlg::~CSearchFileDlg() {}

BOOL CSearchFileDlg::OnInitDialog() {
  CSearchSuperDlg::OnInitDialog();
  // The positions are fixed: m_states and the templates below use the same order, and the toggle
  // handlers name the bodies by index. A section added in the middle means changing all of them.
  m_sections = {&m_basic, &m_checkType, &m_type, &m_checkDate, &m_date,
                &m_checkSize, &m_size, &m_checkOther, &m_other, &m_doSearch};
  const UINT templates[] = {IDD_SEARCH_BASIC, IDD_SEARCH_CHECK_TYPE, IDD_SEARCH_TYPE, IDD_SEARCH_CHECK_DATE,
                            IDD_SEARCH_DATE, IDD_SEARCH_CHECK_SIZE, IDD_SEARCH_SIZE, IDD_SEARCH_CHECK_OTHER,
                            IDD_SEARCH_OTHER, IDD_SEARCH_DO_SEARCH};
  for (size_t i = 0; i < m_sections.size(); ++i) m_sections[i]->Create(templates[i], this);
  // The optional bodies start hidden, while the rows with their check boxes are always shown.
  m_states = {SECTION_SHOWN, SECTION_SHOWN, SECTION_HIDDEN, SECTION_SHOWN, SECTION_HIDDEN,
              SECTION_SHOWN, SECTION_HIDDEN, SECTION_SHOWN, SECTION_HIDDEN, SECTION_SHOWN};
  LayoutSections();
  CString caption;
  caption.LoadString(IDS_SEARCH_FILE_TITLE);
  SetWindowText(caption);
  m_basic.GetDlgItem(IDC_SF_NAME)->SetFocus();
  // FALSE keeps the focus on the name box; TRUE would let the dialog manager move it to the first
  // control.
  return FALSE;
}

// Puts each section under the last shown one. Hidden sections are placed too, but add no height
// and are never the one the next section hangs from. With heights 60, 20, 100 (hidden) and 20, the
// tops are 0, 60, 80 and 80, and the total is 100.
void CSearchFileDlg::LayoutSections() {
  CWnd* previous = nullptr;
  int height = 0;
  for (size_t i = 0; i < m_sections.size(); ++i) {
    CSearchSuperDlg* s = m_sections[i];
    CRect now, want;
    s->GetWindowRect(&now);
    ScreenToClient(&now);
    want = CRect(0, 0, now.Width(), now.Height());
    // The previous section has already been moved in this pass, so its rectangle is the new one.
    if (previous) {
      CRect p;
      previous->GetWindowRect(&p);
      ScreenToClient(&p);
      want.OffsetRect(p.left, p.bottom);
    }
    // A section already in place is left alone. MoveWindow is told not to repaint, so the redraw
    // that follows is needed.
    if (want != now) {
      s->MoveWindow(&want, FALSE);
      s->RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    }
    if (m_states[i] == SECTION_SHOWN) {
      height += want.Height();
      s->ShowWindow(SW_SHOW);
      previous = s;
    } else {
      s->ShowWindow(SW_HIDE);
    }
  }
  CRect r;
  GetWindowRect(&r);
  // The size set is that of the whole window, so the caption is added to the height of the
  // sections; width and position stay as they are.
  SetWindowPos(nullptr, 0, 0, r.Width(), height + ::GetSystemMetrics(SM_CYCAPTION), SWP_NOMOVE | SWP_NOZORDER);
}

// Flips the stored state without reading the check box. The hidden start state must therefore
// match an unticked box, or the two would stay opposite.
void CSearchFileDlg::ToggleSection(int index) {
  if (index < 0 || index >= static_cast<int>(m_states.size())) return;
  m_states[static_cast<size_t>(index)] = m_states[static_cast<size_t>(index)] == SECTION_SHOWN ? SECTION_HIDDEN : SECTION_SHOWN;
  LayoutSections();
}

// The indexes in these handlers are the places of the bodies in m_sections, each right after its
// check box row.
void CSearchFileDlg::OnToggleType() { ToggleSection(2); }
void CSearchFileDlg::OnToggleDate() { ToggleSection(4); }
void CSearchFileDlg::OnToggleSize() { ToggleSection(6); }
void CSearchFileDlg::OnToggleOther() { ToggleSection(8); }

BOOL CSearchFileDlg::OnHelpInfo(HELPINFO* pHelpInfo) {
  ShowDialogHelp(23);
  return CSearchSuperDlg::OnHelpInfo(pHelpInfo);
}

// Gives "*" until OnOK has stored a name.
CString CSearchFileDlg::GetSearchName() const { return m_strSearchName.IsEmpty() ? CString("*") : m_strSearchName; }

// Finds are added to whatever pResult already holds; nothing on this path clears it first.
void CSearchFileDlg::SearchTree(CFileNode* pNode, CFileSystemNode* pRoot, CSearchFileCriteria* pCriteria,
                                SEARCH_RESULT* pResult, BOOL* pbAutoSelect) {
  SearchFileTree(pNode, pRoot, pCriteria, pResult, pbAutoSelect);
}

// Collects the conditions section by section, then searches. Input that fails validation returns
// early with the dialog still open, whereas a name with forbidden characters and a search without
// finds both close it with IDCANCEL.
void CSearchFileDlg::OnOK() {
  // Must come before the name box is read again below, since this exchange writes m_strName as
  // well.
  if (!m_basic.UpdateData(TRUE)) return;
  // The name box in every script, as a name.
  if (HWND box = ::GetDlgItem(m_basic.GetSafeHwnd(), IDC_SF_NAME)) m_basic.m_strName = WindowTextAsName(box).c_str();
  SEARCH_CONDITIONS c;
  InitSearchConditions(&c);
  // An empty box means every name. The field holds 260 bytes, so at most 259 bytes of the name are
  // kept.
  CopyBoundedText(c.szName, sizeof c.szName, m_basic.m_strName.IsEmpty() ? "*" : (LPCSTR)m_basic.m_strName);
  c.bAutoSelect = m_basic.m_bAutoSelect;
  c.pLocation = m_basic.GetSelectedLocation();
  // Replaced by the type name further down when the type section is ticked.
  m_strSearchName = c.szName;
  if (!IsPlainNamePattern(c.szName, false)) {
    AfxMessageBox(IDS_SEARCH_BAD_NAME, MB_ICONINFORMATION);
    EndDialog(IDCANCEL);
    return;
  }
  if (m_checkType.IsTicked()) {
    c.dwFlags |= SEARCH_BY_TYPE;
    const int i = m_type.GetSelectedIndex();
    const std::vector<std::string>& keys = m_type.GetKeys();
    if (i >= 0 && i < static_cast<int>(keys.size())) {
      const std::string& key = keys[static_cast<size_t>(i)];
      CopyExtensionList(c.Type.szExtensions, sizeof c.Type.szExtensions,
                        SystemRegisterFileInfo::GetInstance()->GetExtensions(key).c_str());
      // The first two rows are the special ones of DisplayText, so their type name is recorded as
      // "*".
      CopyBoundedText(c.Type.szTypeName, sizeof c.Type.szTypeName, i <= 1 ? "*" : key.c_str());
    } else {
      CopyExtensionList(c.Type.szExtensions, sizeof c.Type.szExtensions, "*");
      CopyBoundedText(c.Type.szTypeName, sizeof c.Type.szTypeName, "*");
    }
    m_strSearchName = c.Type.szTypeName;
  }
  if (m_checkDate.IsTicked()) {
    if (!m_date.ReadCondition(&c.Date)) return;
    c.dwFlags |= SEARCH_BY_DATE;
  }
  if (m_checkSize.IsTicked()) {
    if (!m_size.UpdateData(TRUE)) return;
    c.dwFlags |= SEARCH_BY_SIZE;
    const int kind = static_cast<int>(m_size.SendDlgItemMessage(IDC_SF_SIZE_KIND, CB_GETCURSEL, 0, 0));
    // Position 0 becomes SEARCH_SIZE_LESS and 1 SEARCH_SIZE_MORE; no selection counts as 0.
    c.Size.nKind = (kind < 0 ? 0 : kind) + 1;
    // An entry of 10 gives a limit of 10240 bytes, and MatchFileSize accepts a file of exactly
    // that size for either kind. The largest entry gives 1024000000000, which needs the 64-bit
    // type.
    c.Size.u64Limit = m_size.m_u64Size * 1024ULL;
  }
  // When unticked, the values from InitSearchConditions stand: case is ignored and encrypted files
  // are included.
  if (m_checkOther.IsTicked()) {
    if (!m_other.UpdateData(TRUE)) return;
    c.dwFlags |= SEARCH_BY_OTHER;
    c.bCaseSensitive = m_other.m_bCaseSensitive;
    c.bIncludeEncrypted = m_other.m_bIncludeEncrypted;
  }
  {
    // The block ends the wait cursor and frees the criteria before a message box can appear.
    CWaitCursor wait;
    CSearchFileCriteria criteria(c);
    BOOL autoSelect = c.bAutoSelect;
    if (m_pResult) SearchTree(c.pLocation, m_pRoot, &criteria, m_pResult, &autoSelect);
  }
  // Running out of memory isn't a failure by itself: the files found so far remain the result, and
  // the dialog still closes with IDOK if there are any.
  if (m_pResult && m_pResult->outOfMemory)
    AfxMessageBox(SearchOutOfMemoryText(m_pResult->nCount).c_str(), MB_OK | MB_ICONWARNING);
  if (!m_pResult || m_pResult->nCount == 0) {
    AfxMessageBox(IDS_SEARCH_NOTHING_FOUND, MB_ICONINFORMATION);
    EndDialog(IDCANCEL);
    return;
  }
  EndDialog(IDOK);
}

CAttributesStates::CAttributesStates(CWnd* pParent) : CSearchSuperDlg(IDD_ATTRIBUTE_STATES) { m_pParentWnd = pParent; }

// Returns once the dialog is closed; how it was closed is not passed on.
void RunAttributesStates(CWnd* pParent) {
  CAttributesStates dlg(pParent);
  dlg.DoModal();
}
