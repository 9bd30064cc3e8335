/*
 * Presents the result of a save: an outcome line, the counts, a link to the destination, and
 * either a hint or a list of problem files. Helpers compose the texts, and the Show and Set
 * methods store them in members and update the controls when the window exists. CSaveProblemList
 * collects the per-file entries that ProblemsText turns into lines.
 */
#include "app/wizard/file_save_dlg.h"

#include "platform/name_text.h"
#include "uicontrol/wizard/wizard_sheet.h"

void CSaveProblemList::FileFailed(const char* name, const char* reason) {
  // Null pointers are stored as empty text. The last value is savedInPart, which picks the wording
  // in ProblemsText.
  items.push_back({name ? name : "", reason ? reason : "", false});
}

void CSaveProblemList::FileSavedInPart(const char* name, const char* reason) {
  items.push_back({name ? name : "", reason ? reason : "", true});
}

BEGIN_MESSAGE_MAP(CFileSaveDlg, CDialog)
  ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

CFileSaveDlg::CFileSaveDlg(CWnd* pParent)
    : CDialog(355, pParent), m_iSavedFolderCount(0), m_folderLink(TRUE), m_downloadLink(FALSE) {
  m_folderLink.SetURL(" ");
}

CFileSaveDlg::~CFileSaveDlg() { m_brush.DeleteObject(); }

void CFileSaveDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, 1175, m_folderLink);
  DDX_Control(pDX, 1219, m_downloadLink);
  DDX_Text(pDX, 1184, m_strOutcome);
  DDX_Text(pDX, 1176, m_strCounts);
  DDX_Text(pDX, 1227, m_strHint);
  DDX_Text(pDX, 1291, m_strProblems);
}

HBRUSH CFileSaveDlg::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor) {
  CDialog::OnCtlColor(pDC, pWnd, nCtlColor);
  pDC->SetBkMode(TRANSPARENT);
  // Made once and kept until the destructor, because the system does not free a brush returned
  // from here and one per message would leak.
  if (!m_brush.GetSafeHandle()) m_brush.CreateSolidBrush(RGB(188, 229, 255));
  return static_cast<HBRUSH>(m_brush.GetSafeHandle());
}

CString CFileSaveDlg::ShortenedDestination(const CString& strDestination) {
  // Length is in bytes. If a two-byte character occupies bytes 39 and 40, the cut moves back from
  // 40 to 39 and drops it whole.
  if (strDestination.GetLength() > 40) {
    // A name: cut between characters, never inside one's UTF-8 bytes.
    int cut = 40;
    while (cut > 0 && (static_cast<unsigned char>(strDestination[cut]) & 0xC0) == 0x80) --cut;
    return strDestination.Left(cut) + ". . .";
  }
  return strDestination;
}

CString CFileSaveDlg::OutcomeText(int iRequested, int iRecovered, uint32_t partial) {
  CString s;
  // Tested first, so 0 of 0 counts as nothing recovered. With 5 of 5 recovered but one only in
  // part, the text is 221, not 285.
  if (iRecovered == 0)
    s.LoadString(220);
  else if (iRecovered == iRequested && partial == 0)
    s.LoadString(285);
  else
    s.LoadString(221);
  return s;
}

CString CFileSaveDlg::ProblemsText(const std::vector<SAVE_PROBLEM>& problems) {
  CString text;
  for (const SAVE_PROBLEM& p : problems) {
    if (!text.IsEmpty()) text += "\r\n";
    // Gives lines such as "a.jpg: not saved, disk full".
    text += p.name + (p.savedInPart ? ": saved in part, " : ": not saved, ") + p.reason;
  }
  return text;
}

void CFileSaveDlg::ShowProblems(const std::vector<SAVE_PROBLEM>& problems, const CString& note) {
  m_strProblems = ProblemsText(problems);
  // The note goes above the file lines, and a note alone is enough to show the list in place of
  // the hint.
  if (!note.IsEmpty()) m_strProblems = m_strProblems.IsEmpty() ? note : note + "\r\n" + m_strProblems;
  const bool none = m_strProblems.IsEmpty();
  if (HWND h = GetSafeHwnd()) {
    ::ShowWindow(::GetDlgItem(h, 1227), none ? SW_SHOW : SW_HIDE);
    ::ShowWindow(::GetDlgItem(h, 1291), none ? SW_HIDE : SW_SHOW);
    // This also writes m_strProblems to box 1291, so it must run before the UTF-16 text is set or
    // it would overwrite it.
    UpdateData(FALSE);
    // The names in every script: the box takes the list as UTF-16.
    SetWindowTextAsName(::GetDlgItem(h, 1291), m_strProblems);
  }
}

CString CFileSaveDlg::CountsText(int iRequested, int iRecovered) {
  CString head, middle, tail, requested, recovered;
  head.LoadString(222);
  middle.LoadString(223);
  tail.LoadString(224);
  requested.Format("%d", iRequested);
  recovered.Format("%d", iRecovered);
  return head + requested + middle + recovered + tail;
}

void CFileSaveDlg::SetSavedFolder(const CString& strDestination) {
  // The link takes the folder list and count as they stand now, so fill both members before this
  // call.
  m_folderLink.m_vecSelectItems = m_vecSavedFolders;
  m_folderLink.m_iSelectCount = m_iSavedFolderCount;
  if (m_folderLink.GetSafeHwnd()) {
    const CString shown = ShortenedDestination(strDestination);  // a name
    SetWindowTextAsName(m_folderLink.GetSafeHwnd(), shown);
    m_folderLink.ShowWindow(SW_SHOW);
  }
  m_folderLink.SetUnderline(1);
  // The link's target is the full path, while only the visible text is shortened.
  m_folderLink.SetURL(strDestination);
}

void CFileSaveDlg::ShowResult(int iRequested, int iRecovered, uint32_t partial) {
  m_strOutcome = OutcomeText(iRequested, iRecovered, partial);
  m_strHint.LoadString(298);
  if (m_downloadLink.GetSafeHwnd()) {
    m_downloadLink.SetWindowText(kMissingFilesLinkText);
    m_downloadLink.ShowWindow(SW_SHOW);
  }
  m_downloadLink.SetURL(kMissingFilesLinkText);
  m_downloadLink.SetClickHandler(ShowMissingFilesHelp);
  m_downloadLink.SetUnderline(1);
  m_strCounts = CountsText(iRequested, iRecovered);
  // Rewrites box 1291 as well, replacing UTF-16 text set earlier, so ShowProblems belongs after
  // this call.
  if (GetSafeHwnd()) UpdateData(FALSE);
}
