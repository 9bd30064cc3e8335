/*
 * Implements a modeless wait box and the about box on the light-blue dialog base.
 * OpenFolderToggleWaitBox returns the wait box as an opaque pointer, which the caller must give
 * back to CloseFolderToggleWaitBox exactly once; the about box fills its picture, bold text and
 * help link in OnInitDialog. Both bind their controls in DoDataExchange, which runs inside the
 * base OnInitDialog, so the controls can be used only after that call.
 */
#include "app/shell_dialogs.h"

#include "res/resource.h"
#include "uicontrol/public/public_api.h"
#include "uicontrol/wizard/wizard_sheet.h"

CWaitingDlg::CWaitingDlg() : CSearchSuperDlg(265), m_strText("Please wait, scanning system...") {}

BOOL CWaitingDlg::Create(UINT nIDTemplate, CWnd* pParentWnd) { return CDialog::Create(nIDTemplate, pParentWnd); }

void CWaitingDlg::DoDataExchange(CDataExchange* pDX) {
  CSearchSuperDlg::DoDataExchange(pDX);
  DDX_Control(pDX, 1226, m_text);
  DDX_Text(pDX, 1226, m_strText);
}

BOOL CWaitingDlg::OnInitDialog() {
  ::SetCursor(::LoadCursor(nullptr, IDC_WAIT));
  CSearchSuperDlg::OnInitDialog();
  CenterWindow();
  return TRUE;
}

void CWaitingDlg::PostNcDestroy() {
  CSearchSuperDlg::PostNcDestroy();
  ::SetCursor(::LoadCursor(nullptr, IDC_ARROW));
}

void CWaitingDlg::FitText(int cx, int cy) {
  m_text.MoveWindow(0, 0, cx, cy);
  m_text.CenterWindow();
}

void* OpenFolderToggleWaitBox(CWnd* pMainWnd, const char* text) {
  CWaitingDlg* box = new CWaitingDlg;
  // The text must be set before Create, since the data exchange during creation copies m_strText
  // into control 1226.
  box->m_strText = text;
  if (!box->Create(IDD_WAITING, pMainWnd)) {
    delete box;
    return nullptr;
  }
  box->ShowWindow(SW_SHOW);
  box->FitText(250, 40);
  return box;
}

void CloseFolderToggleWaitBox(void* box) {
  CWaitingDlg* dlg = static_cast<CWaitingDlg*>(box);
  dlg->DestroyWindow();
  delete dlg;
}

CAboutProfessionalDlg::CAboutProfessionalDlg() : CSearchSuperDlg(396), m_link(FALSE), m_okButton(427, 425, 426, 428) {}

CAboutProfessionalDlg::~CAboutProfessionalDlg() { m_boldFont.DeleteObject(); }

void CAboutProfessionalDlg::DoDataExchange(CDataExchange* pDX) {
  CSearchSuperDlg::DoDataExchange(pDX);
  DDX_Control(pDX, 1219, m_link);
  DDX_Control(pDX, IDOK, m_okButton);
  DDX_Control(pDX, 1220, m_picture);
}

BOOL CAboutProfessionalDlg::OnInitDialog() {
  CSearchSuperDlg::OnInitDialog();
  m_picture.ModifyStyle(0, SS_BITMAP);
  m_picture.SetBitmap(::LoadBitmapA(AfxGetResourceHandle(), MAKEINTRESOURCEA(400)));
  CDC* dc = GetDC();
  // Eight points as a negative character height: at 96 dpi -MulDiv(8, 96, 72) is -11. Without a
  // device context, 0 asks for the default height.
  const int height = dc ? -MulDiv(8, dc->GetDeviceCaps(LOGPIXELSY), 72) : 0;
  if (dc) ReleaseDC(dc);
  m_boldFont.CreateFont(height, 0, 0, 0, 700, FALSE, FALSE, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                        CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, "MS Sans Serif");
  if (CWnd* product = GetDlgItem(1176)) product->SetFont(&m_boldFont);
  m_link.SetWindowText(kHelpLinkText);
  m_link.SetURL(kHelpLinkText);
  m_link.SetClickHandler([] { ShowHelp(15); });
  m_link.ShowWindow(SW_SHOW);
  m_link.SetUnderline(1);
  return TRUE;
}
