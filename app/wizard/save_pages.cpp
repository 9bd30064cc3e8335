/*
 * Implements two wizard pages: one chooses the save destination and shows its volume's space as a
 * pie, the other reports the finished save. A destination typed in the edit or picked in the
 * folder tree ends up in m_strTarget, and RefreshSpace turns it into the numbers behind the pie.
 * CheckFreeSpace reads the edit and asks the volume again before it answers. The report page
 * copies its figures from CSaveFileController each time it is entered and hands them to its child
 * panel.
 */
#include "app/wizard/save_pages.h"

#include <cstring>

#include "app/controller/save_controllers.h"
#include "app/resource_text.h"
#include "platform/name_text.h"
#include "res/resource.h"
#include "uicontrol/public/public_api.h"

namespace {
const COLORREF kPanel = RGB(188, 229, 255);

// Leaves a margin of 43 on both sides: a width of 800 is filled from 43 to 757. The old objects
// are selected back before brush is destroyed, because a GDI object must not be deleted while a
// device context holds it.
void Panel(CDC* dc, int w, int h) {
  CBrush brush;
  brush.CreateSolidBrush(kPanel);
  CBrush* oldBrush = dc->SelectObject(&brush);
  CPen* oldPen = static_cast<CPen*>(dc->SelectStockObject(NULL_PEN));
  dc->RoundRect(43, 0, w - 43, h, 10, 10);
  dc->SelectObject(oldPen);
  dc->SelectObject(oldBrush);
}
}  // namespace

// Reduces a path to what identifies its volume: D:\out\x becomes D:, and \\srv\share\dir becomes
// \\srv\share. A share path with nothing after the share name comes back whole, and an empty path
// stays empty.
CString SpaceQueryPath(const CString& strPath) {
  if (strPath.GetLength() >= 2 && strPath[0] == '\\' && strPath[1] == '\\') {
    // Up to, not including, the separator after the share name.
    int server = strPath.Find('\\', 2);
    // Without a separator after the server name the second search must not run: it would start at
    // 0, find the leading backslash and cut the path down to nothing.
    int share = server < 0 ? -1 : strPath.Find('\\', server + 1);
    return share < 0 ? strPath : strPath.Left(share);
  }
  return strPath.Left(2);
}

namespace {
BOOL RealDiskSpace(const char* root, uint64_t* pAvailable, uint64_t* pTotal, uint64_t* pTotalFree) {
  ULARGE_INTEGER available, total, totalFree;
  if (!GetDiskFreeSpaceByName(root, &available, &total, &totalFree)) return FALSE;
  *pAvailable = available.QuadPart;
  *pTotal = total.QuadPart;
  *pTotalFree = totalFree.QuadPart;
  return TRUE;
}
DiskSpaceQuery g_spaceQuery = nullptr;
}  // namespace

void SetDiskSpaceQueryForTests(DiskSpaceQuery query) { g_spaceQuery = query; }

// All three outputs are zero whenever the answer is FALSE. They are cleared again after a failed
// query, since the query function may have written to them before it gave up.
BOOL QueryDestinationSpace(const CString& strPath, uint64_t* pAvailable, uint64_t* pTotal, uint64_t* pTotalFree) {
  *pAvailable = *pTotal = *pTotalFree = 0;
  if (strPath.IsEmpty()) return FALSE;
  CString query = SpaceQueryPath(strPath);
  // A share is asked with its trailing separator.
  if (query.GetLength() > 2 && query[0] == '\\') query += "\\";
  if (!(g_spaceQuery ? g_spaceQuery : RealDiskSpace)(query, pAvailable, pTotal, pTotalFree)) {
    *pAvailable = *pTotal = *pTotalFree = 0;
    return FALSE;
  }
  return TRUE;
}

// The query's answer can be ignored, because a failure leaves available at 0: anything above 0
// bytes then does not fit.
BOOL HasSpaceFor(const CString& strPath, uint64_t u64Bytes) {
  uint64_t available = 0, total = 0, totalFree = 0;
  QueryDestinationSpace(strPath, &available, &total, &totalFree);
  return available >= u64Bytes;
}

// ---- page 6

BEGIN_MESSAGE_MAP(CSaveFilePage, CWizardPage)
  ON_WM_CREATE()
  ON_WM_CTLCOLOR()
  ON_EN_CHANGE(IDC_SAVE_TARGET, OnTargetEdited)
END_MESSAGE_MAP()

CSaveFilePage::CSaveFilePage()
    : m_u64Required(0),
      m_iTickedFiles(0),
      m_u64FreeToCaller(0),
      m_u64Total(0),
      m_u64TotalFree(0),
      m_pController(nullptr) {
  m_brush.CreateSolidBrush(kPanel);
}

CSaveFilePage::~CSaveFilePage() {}

int CSaveFilePage::OnCreate(LPCREATESTRUCT lpCreateStruct) {
  if (CWizardPage::OnCreate(lpCreateStruct) == -1) return -1;
  // The controls start with empty rectangles; OnClientSize gives them their places.
  m_edit.Create(WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, CRect(0, 0, 0, 0), this, IDC_SAVE_TARGET);
  m_font.CreateFont(15, 0, 0, 0, FW_NORMAL, FALSE, FALSE, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                    DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, "Arial");
  m_edit.SetFont(&m_font);
  m_tree.Create(WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS,
                CRect(0, 0, 0, 0), this, 0);
  m_tree.SetSelChangeCallback(&CSaveFilePage::TreeSelChanged, this);
  m_pie.SetSpace(0, 0, 0);
  m_pie.crBackground = kPanel;
  m_pie.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 0, 0), this, 0);
  return 0;
}

HBRUSH CSaveFilePage::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor) {
  HBRUSH brush = CWizardPage::OnCtlColor(pDC, pWnd, nCtlColor);
  // The edit keeps the base class's brush and background, so it stands out from the panel.
  if (nCtlColor == CTLCOLOR_EDIT) return brush;
  pDC->SetBkMode(TRANSPARENT);
  return static_cast<HBRUSH>(m_brush.GetSafeHandle());
}

// A plain function for the tree to call; pContext is the page pointer that OnCreate registered
// with it.
int CSaveFilePage::TreeSelChanged(void* pContext, CString strPath) {
  static_cast<CSaveFilePage*>(pContext)->OnShellFolderSelected(strPath);
  return 0;
}

void CSaveFilePage::OnClientSize(int w, int h) {
  if (m_tree.GetSafeHwnd()) m_tree.MoveWindow(118, 120, w / 2 - 118, h - 158);
  if (m_edit.GetSafeHwnd()) m_edit.MoveWindow(118, 80, w - 238, 22);
  if (m_pie.GetSafeHwnd()) m_pie.MoveWindow(w / 2 + 40, 160, (w - 108) - (w / 2 + 40), h - 220);
}

void CSaveFilePage::DrawPage(CDC* pDC) {
  CRect rc;
  GetClientRect(&rc);
  const int w = rc.Width(), h = rc.Height();
  Panel(pDC, w, h);
  CPen pen;
  pen.CreatePen(PS_SOLID, 1, RGB(114, 145, 177));
  CBrush brush;
  brush.CreateSolidBrush(kPanel);
  CPen* oldPen = pDC->SelectObject(&pen);
  CBrush* oldBrush = pDC->SelectObject(&brush);
  // These frames lie one pixel outside the controls placed by OnClientSize, so change both
  // together. At 800 by 600 the tree covers 118 to 400 across and 120 to 562 down, and its frame
  // is given as 117, 119, 401, 563.
  pDC->Rectangle(117, 119, w / 2 + 1, h - 37);  // round the folder tree
  pDC->Rectangle(117, 79, w - 119, 103);        // round the edit
  pDC->SelectObject(oldBrush);
  pDC->SelectObject(oldPen);

  CFont* oldFont = m_font.GetSafeHandle() ? pDC->SelectObject(&m_font) : nullptr;
  pDC->SetBkColor(kPanel);
  pDC->SetBkMode(OPAQUE);
  CString selected;
  selected.Format("You have %s selected in %s", (LPCSTR)FormatByteSize(static_cast<__int64>(m_u64Required)),
                  (LPCSTR)FileCountText(m_iTickedFiles));
  m_strSelection = selected;
  CRect line(80, 30, 500, 50);
  pDC->DrawText(selected, &line, DT_LEFT | DT_SINGLELINE);
  CRect prompt(80, 55, 500, 80);
  pDC->DrawText(LoadResourceText(IDS_SAVE_SELECT_LOCATION), &prompt, DT_LEFT | DT_SINGLELINE);
  CRect path(80, 80, 120, 100);
  pDC->DrawText(LoadResourceText(IDS_SAVE_PATH), &path, DT_LEFT | DT_SINGLELINE);
  if (oldFont) pDC->SelectObject(oldFont);
}

// Also stores the text in m_strTarget, so a caller that needs the previous target must take it
// first. Blanks are cut only at the end. Without an edit window both the result and m_strTarget
// become empty.
CString CSaveFilePage::GetTargetPath() {
  // The path is a name (every script), as the folder tree gives it.
  CString text;
  if (HWND edit = m_edit.GetSafeHwnd()) text = WindowTextAsName(edit).c_str();
  text.TrimRight();
  m_strTarget = text;
  return text;
}

// Clearing the edit sends EN_CHANGE, so OnTargetEdited may run inside this call. It finds
// m_strTarget already empty and sees no change of drive, so RefreshSpace is called here to clear
// the old figures.
void CSaveFilePage::ResetTarget() {
  m_strTarget.Empty();
  if (m_edit.GetSafeHwnd()) m_edit.SetWindowText("");
  if (GetSafeHwnd()) Invalidate();
  RefreshSpace();
  if (m_tree.GetSafeHwnd()) {
    m_tree.Refresh();
    m_tree.ExpandMyComputer();
  }
}

void CSaveFilePage::OnShellFolderSelected(const CString& strPath) {
  m_strTarget = strPath;
  if (m_edit.GetSafeHwnd()) SetWindowTextAsName(m_edit.GetSafeHwnd(), strPath);
  RefreshSpace();
  if (GetSafeHwnd()) Invalidate();
}

void CSaveFilePage::OnTargetEdited() {
  // A typed path shows its drive's space at once; the drive is asked again
  // only when the typing reaches another one.
  const CString before = SpaceQueryPath(m_strTarget);
  GetTargetPath();
  // Going from D:\a to D:\ab leaves the query path at D:, so the drive is not asked again. A total
  // of 0 means there are no figures yet, and then each edit tries once more.
  if (!(SpaceQueryPath(m_strTarget) == before) || m_u64Total == 0) RefreshSpace();
}

void CSaveFilePage::RefreshSpace() {
  QueryDestinationSpace(m_strTarget, &m_u64FreeToCaller, &m_u64Total, &m_u64TotalFree);
  // Used space is held at 0 when the free figure is not below the total, as the unsigned
  // subtraction would wrap. A total of 500 with 200 free gives 300 used.
  const uint64_t used = m_u64Total > m_u64TotalFree ? m_u64Total - m_u64TotalFree : 0;
  m_pie.SetSpace(int64_t(m_u64TotalFree), int64_t(m_u64Required), int64_t(used));
  if (m_pie.GetSafeHwnd()) m_pie.Invalidate();
}

// Asks the volume afresh, since its free space may have changed since the page last drew it. A
// failed query counts as no space, so it brings up the same message unless nothing is required.
BOOL CSaveFilePage::CheckFreeSpace() {
  GetTargetPath();
  RefreshSpace();
  // What the caller may use: quotas can leave it below the volume's free space.
  if (m_u64FreeToCaller >= m_u64Required) return TRUE;
  AfxMessageBox(LoadResourceText(IDS_NOT_ENOUGH_SPACE), MB_OK | MB_ICONEXCLAMATION);
  return FALSE;
}

void CSaveFilePage::GetRecoveredPath(CString& strOut, int iIndex) {
  strOut = CSaveFileController::GetInstance()->GetRecoveredPath(iIndex);
}

// ---- page 5

BEGIN_MESSAGE_MAP(CSaveResultPage, CWizardPage)
  ON_WM_CREATE()
  ON_BN_CLICKED(IDC_BACK_TO_FILES, OnBackToFiles)
END_MESSAGE_MAP()

CSaveResultPage::CSaveResultPage()
    : m_backButton(IDB_BACK_TO_FILES_N, IDB_BACK_TO_FILES_H, IDB_BACK_TO_FILES_P, 0),
      m_iRequested(0),
      m_iRecovered(0),
      m_partialFiles(0),
      m_pController(nullptr) {
  // Both fonts are made in the constructor, so DrawPage can select them without the check that
  // CSaveFilePage needs.
  m_boldFont.CreateFont(18, 0, 0, 0, FW_BOLD, FALSE, FALSE, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                        CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, "Arial");
  m_font.CreateFont(15, 0, 0, 0, FW_NORMAL, FALSE, FALSE, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                    DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, "Arial");
}

CSaveResultPage::~CSaveResultPage() {}

int CSaveResultPage::OnCreate(LPCREATESTRUCT lpCreateStruct) {
  if (CWizardPage::OnCreate(lpCreateStruct) == -1) return -1;
  m_backButton.Create("", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, CRect(0, 0, 0, 0), this, IDC_BACK_TO_FILES);
  m_panel.Create(IDD_FILE_SAVE_RESULT, this);
  m_panel.ShowWindow(SW_SHOW);
  return 0;
}

void CSaveResultPage::OnClientSize(int w, int h) {
  (void)h;
  if (m_backButton.GetSafeHwnd()) m_backButton.SetPosition(w / 2 - 74, 276);
  if (m_panel.GetSafeHwnd()) m_panel.MoveWindow(w / 2 - 160, 85, 340, 175);
}

void CSaveResultPage::DrawPage(CDC* pDC) {
  CRect rc;
  GetClientRect(&rc);
  const int w = rc.Width(), h = rc.Height();
  Panel(pDC, w, h);
  CPen pen;
  pen.CreatePen(PS_SOLID, 1, RGB(172, 217, 239));
  CPen* oldPen = pDC->SelectObject(&pen);
  pDC->MoveTo(w / 2 - 180, 25);
  pDC->LineTo(w / 2 + 180, 25);
  pDC->SelectObject(oldPen);
  pDC->SetBkColor(kPanel);
  CFont* oldFont = pDC->SelectObject(&m_font);
  CRect report(w / 2 - 22, 5, w + 40, 25);
  pDC->DrawText(LoadResourceText(IDS_REPORT), &report, DT_LEFT | DT_TOP | DT_SINGLELINE);
  pDC->SelectObject(&m_boldFont);
  CRect done(w / 2 - 72, 63, w + 72, 138);
  pDC->DrawText(LoadResourceText(IDS_SAVING_COMPLETED), &done, DT_LEFT | DT_TOP | DT_SINGLELINE);
  // Restores the font that was selected before m_font, so neither member font stays in the device
  // context.
  pDC->SelectObject(oldFont);
}

void CSaveResultPage::OnPageEntered() {
  CSaveFileController* save = CSaveFileController::GetInstance();
  // Emptied first, or a second visit would list the folders of the earlier save again.
  ClearRecoveredPaths();
  for (int i = 0; i < save->GetRecoveredPathCount(); ++i) AddRecoveredPath(save->GetRecoveredPath(i));
  if (CSaveFilePage* page6 = save->GetPage()) SetDestinationPath(page6->GetTargetPath());
  m_iRequested = save->GetRequestedCount();
  m_iRecovered = save->GetRecoveredCount();
  m_partialFiles = save->GetPartialCount();
  m_problems = save->GetProblems();
  m_strFailedReadsMap = save->GetFailedReadsMap();
  ShowResult();
}

// Replaces the panel's folder list and then passes it the destination, the counts and the
// problems. The note on partial files comes last because it is added to the end of m_strCounts.
void CSaveResultPage::ShowResult() {
  m_panel.m_vecSavedFolders.clear();
  m_panel.m_iSavedFolderCount = static_cast<int>(m_folders.size());
  for (const CString& f : m_folders) m_panel.m_vecSavedFolders.push_back(f);
  m_panel.SetSavedFolder(m_strDestination);
  m_panel.ShowResult(m_iRequested, m_iRecovered, m_partialFiles);
  CString note;
  if (!m_strFailedReadsMap.IsEmpty()) {
    const int slash = m_strFailedReadsMap.ReverseFind('\\');
    // Only the file name is shown: for D:\out\reads.map the last backslash is at 6, and Mid(7)
    // gives reads.map. Without a backslash slash is -1, and Mid(0) keeps the whole text.
    note.Format("The sectors the disk could not read are listed in %s, a rescue map for imaging the disk later.",
                (LPCSTR)m_strFailedReadsMap.Mid(slash + 1));
  }
  m_panel.ShowProblems(m_problems, note);
  if (m_partialFiles > 0) {
    // Saved with unreadable parts as zeros: say so beside the counts.
    CString part;
    part.Format(" %u of them only in part.", static_cast<unsigned>(m_partialFiles));
    m_panel.m_strCounts += part;
    // Changing m_strCounts alone does not alter the screen; UpdateData(FALSE) copies the members
    // into the controls, which needs a window.
    if (m_panel.GetSafeHwnd()) m_panel.UpdateData(FALSE);
  }
}

void CSaveResultPage::OnBackToFiles() { CFileSelectController::GetInstance()->Show(); }
