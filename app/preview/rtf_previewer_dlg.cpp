/*
 * Shows an RTF file in a rich edit that fills the dialog. OnInitDialog streams the file in, sets
 * the title and sizes the control, and OnSize keeps it filling the client area. The control drops
 * left clicks, and drops keys while Ctrl or Shift is down, before the rich edit can act on them.
 */
#include "app/preview/rtf_previewer_dlg.h"

#include "app/preview/preview_rules.h"
#include "platform/name_text.h"
#include "res/resource.h"

namespace {

bool CtrlOrShiftHeld() { return (::GetAsyncKeyState(VK_CONTROL) & 0x8000) || (::GetAsyncKeyState(VK_SHIFT) & 0x8000); }

// StreamIn calls this again and again until it reports zero bytes. A failed read reports zero too,
// so the text simply ends there.
DWORD CALLBACK ReadRtf(DWORD_PTR cookie, LPBYTE buffer, LONG wanted, LONG* got) {
  HANDLE file = reinterpret_cast<HANDLE>(cookie);
  DWORD read = 0;
  if (!::ReadFile(file, buffer, static_cast<DWORD>(wanted), &read, nullptr)) read = 0;
  *got = static_cast<LONG>(read);
  return 0;
}

}  // namespace

BEGIN_MESSAGE_MAP(CCopyLimitedRichEditCtrl, CRichEditCtrl)
  ON_WM_KEYDOWN()
  ON_WM_KEYUP()
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONDBLCLK()
END_MESSAGE_MAP()

void CCopyLimitedRichEditCtrl::OnKeyDown(UINT, UINT, UINT) {
  // Default() passes on the message being handled with its original parameters, which is why the
  // arguments are unnamed.
  if (!CtrlOrShiftHeld()) Default();
}

void CCopyLimitedRichEditCtrl::OnKeyUp(UINT, UINT, UINT) {
  if (!CtrlOrShiftHeld()) Default();
}

// Without a call to Default() the click places no caret and starts no selection.
void CCopyLimitedRichEditCtrl::OnLButtonDown(UINT, CPoint) {}

void CCopyLimitedRichEditCtrl::OnLButtonDblClk(UINT, CPoint) {}

BEGIN_MESSAGE_MAP(CRtfPreviewerDlg, CDialog)
  ON_WM_SIZE()
END_MESSAGE_MAP()

CRtfPreviewerDlg::CRtfPreviewerDlg(CWnd* pParent) : CDialog(IDD_RTF_PREVIEW, pParent) {}

BOOL CRtfPreviewerDlg::IsRtfFile(LPCSTR path) { return path && IsRtfFileAt(path); }

void CRtfPreviewerDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_RTF_EDIT, m_richEdit);
}

BOOL CRtfPreviewerDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  HICON icon = ::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(IDR_MAINFRAME));
  if (icon) {
    SetIcon(icon, FALSE);
    SetIcon(icon, TRUE);
  }
  HANDLE file =
      CreateFileByName(NameOfAnsiPath(m_strFilePath).c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
  // If the file cannot be opened, the dialog still appears, with an empty control.
  if (file != INVALID_HANDLE_VALUE) {
    EDITSTREAM es = {};
    es.dwCookie = reinterpret_cast<DWORD_PTR>(file);
    es.pfnCallback = ReadRtf;
    m_richEdit.StreamIn(SF_RTF, es);
    ::CloseHandle(file);
  }
  SetWindowTextAsName(GetSafeHwnd(), m_strTitle);
  CenterWindow();
  if (m_richEdit.GetSafeHwnd()) {
    CRect rc;
    GetClientRect(&rc);
    m_richEdit.MoveWindow(&rc);
    // Moves the caret off the initial selection.
    m_richEdit.PostMessage(WM_KEYDOWN, VK_LEFT, 0);
    // Posted, so it is handled only once messages are pumped again; it is dropped if Ctrl or Shift
    // is held then.
    m_richEdit.PostMessage(WM_KEYUP, VK_LEFT, 0xC0000001);
    m_richEdit.Invalidate();
  }
  ShowWindow(SW_SHOW);
  return TRUE;
}

void CRtfPreviewerDlg::OnSize(UINT nType, int cx, int cy) {
  CDialog::OnSize(nType, cx, cy);
  // A size message can arrive before the data exchange has attached the control.
  if (m_richEdit.GetSafeHwnd()) {
    CRect rc;
    GetClientRect(&rc);
    m_richEdit.MoveWindow(&rc);
  }
}
