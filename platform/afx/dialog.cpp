// CDialog and CPropertyPage.
#include "afximpl.h"

// Runs dialog windows from resource or in-memory templates, modeless through Create and
// CreateIndirect or modal through DoModal. Each path calls CreateDialogIndirectParamA with
// AfxDlgProc, which looks the object up by its window handle and calls OnInitDialog, so creation
// is bracketed by AfxHookWindowCreate and AfxUnhookWindowCreate. A modal dialog is therefore a
// modeless window too, with RunModalLoop handling messages while its parent is disabled.
IMPLEMENT_DYNAMIC(CDialog, CWnd)
IMPLEMENT_DYNAMIC(CPropertyPage, CDialog)

BEGIN_MESSAGE_MAP(CDialog, CWnd)
  ON_COMMAND(IDOK, OnOK)
  ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog() = default;
CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_lpszTemplateName(MAKEINTRESOURCEA(nIDTemplate)), m_nIDHelp(nIDTemplate), m_pParentWnd(pParentWnd) {}
CDialog::CDialog(LPCSTR lpszTemplateName, CWnd* pParentWnd)
    : m_lpszTemplateName(lpszTemplateName), m_pParentWnd(pParentWnd) {
  if (IS_INTRESOURCE(lpszTemplateName)) m_nIDHelp = LOWORD((UINT_PTR)lpszTemplateName);
}
CDialog::~CDialog() {
  // The handle map is checked so that the window is destroyed only by the object it is attached
  // to.
  if (m_hWnd != nullptr && FromHandlePermanent(m_hWnd) == this) DestroyWindow();
}

// Callers judge success by *ppTemplate, which stays null on the early returns. A locked resource
// needs no release.
HINSTANCE CDialog::FindTemplate(LPCDLGTEMPLATEA* ppTemplate) const {
  *ppTemplate = nullptr;
  if (!m_lpszTemplateName) return nullptr;
  HINSTANCE hInst = AfxFindResourceHandle(m_lpszTemplateName, MAKEINTRESOURCEA(5) /* RT_DIALOG */);
  HRSRC hRes = ::FindResourceA(hInst, m_lpszTemplateName, MAKEINTRESOURCEA(5));
  if (!hRes) return nullptr;
  HGLOBAL hGlobal = ::LoadResource(hInst, hRes);
  if (!hGlobal) return nullptr;
  *ppTemplate = (LPCDLGTEMPLATEA)::LockResource(hGlobal);
  return hInst;
}

INT_PTR CALLBACK AfxDlgProc(HWND hWnd, UINT message, WPARAM, LPARAM) {
  if (message == WM_INITDIALOG) {
    // The object must be attached to the handle before WM_INITDIALOG arrives, since the creation
    // parameter is 0 and carries no pointer. A TRUE result lets the system set the initial focus.
    CDialog* pDlg = DYNAMIC_DOWNCAST(CDialog, CWnd::FromHandlePermanent(hWnd));
    return pDlg ? pDlg->OnInitDialog() : TRUE;
  }
  return FALSE;
}

BOOL CDialog::Create(UINT nIDTemplate, CWnd* pParentWnd) { return Create(MAKEINTRESOURCEA(nIDTemplate), pParentWnd); }

BOOL CDialog::Create(LPCSTR lpszTemplateName, CWnd* pParentWnd) {
  m_lpszTemplateName = lpszTemplateName;
  // A help id that is already set, for instance by the constructor, is kept.
  if (IS_INTRESOURCE(lpszTemplateName) && m_nIDHelp == 0) m_nIDHelp = LOWORD((UINT_PTR)lpszTemplateName);
  LPCDLGTEMPLATEA tmpl = nullptr;
  HINSTANCE hInst = FindTemplate(&tmpl);
  if (!tmpl) return FALSE;
  if (pParentWnd == nullptr) pParentWnd = AfxGetMainWnd();
  m_pParentWnd = pParentWnd;
  AfxHookWindowCreate(this);
  HWND hWnd = ::CreateDialogIndirectParamA(hInst, tmpl, pParentWnd->GetSafeHwnd(), AfxDlgProc, 0);
  // FALSE means the window was never attached to this object, so no window destruction will lead
  // to PostNcDestroy.
  if (!AfxUnhookWindowCreate()) PostNcDestroy();
  if (hWnd == nullptr && m_hWnd != nullptr) {
    // Creation failed after the window was attached.
    Detach();
  }
  return hWnd != nullptr;
}

BOOL CDialog::CreateIndirect(LPCDLGTEMPLATEA lpDialogTemplate, CWnd* pParentWnd) {
  if (pParentWnd == nullptr) pParentWnd = AfxGetMainWnd();
  m_pParentWnd = pParentWnd;
  AfxHookWindowCreate(this);
  HWND hWnd = ::CreateDialogIndirectParamA(AfxGetInstanceHandle(), lpDialogTemplate, pParentWnd->GetSafeHwnd(),
                                           AfxDlgProc, 0);
  if (!AfxUnhookWindowCreate()) PostNcDestroy();
  return hWnd != nullptr;
}

HWND CDialog::PreModal() {
  HWND h = m_pParentWnd ? m_pParentWnd->GetSafeHwnd() : nullptr;
  if (!h) {
    CWnd* pMain = AfxGetMainWnd();
    h = pMain ? pMain->GetSafeHwnd() : nullptr;
  }
  while (h && (::GetWindowLongA(h, GWL_STYLE) & WS_CHILD)) h = ::GetParent(h);
  if (h) {
    // With another popup already open over the owner, the new dialog belongs to that popup,
    // provided it is enabled.
    HWND popup = ::GetLastActivePopup(h);
    if (popup && ::IsWindowEnabled(popup)) h = popup;
  }
  return h;
}

void CDialog::PostModal() {}

INT_PTR CDialog::DoModal() {
  LPCDLGTEMPLATEA tmpl = nullptr;
  HINSTANCE hInst = FindTemplate(&tmpl);
  if (!tmpl) return -1;
  HWND hWndParent = PreModal();
  BOOL bEnableParent = FALSE;
  // Only a parent disabled here is enabled again later, so a nested dialog does not wake a window
  // that an outer one disabled.
  if (hWndParent && hWndParent != ::GetDesktopWindow() && ::IsWindowEnabled(hWndParent)) {
    ::EnableWindow(hWndParent, FALSE);
    bEnableParent = TRUE;
  }
  // The caller gets -1 if creation fails.
  m_nModalResult = -1;
  m_nFlags |= WF_CONTINUEMODAL;
  AfxHookWindowCreate(this);
  HWND hWnd = ::CreateDialogIndirectParamA(hInst, tmpl, hWndParent, AfxDlgProc, 0);
  AfxUnhookWindowCreate();
  if (hWnd != nullptr && m_hWnd != nullptr) {
    // OnInitDialog runs during creation and may already have called EndDialog, so the loop starts
    // only if the flag is still set.
    if (m_nFlags & WF_CONTINUEMODAL) {
      DWORD dwFlags = MLF_SHOWONIDLE;
      if (GetStyle() & DS_NOIDLEMSG) dwFlags |= MLF_NOIDLEMSG;
      RunModalLoop(dwFlags);
    }
    if (m_hWnd != nullptr)
      SetWindowPos(nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOZORDER);
  }
  m_nFlags &= ~(WF_CONTINUEMODAL | WF_MODALLOOP);
  // The parent must be enabled before the dialog is destroyed, or the system would pass activation
  // to some other window.
  if (bEnableParent) ::EnableWindow(hWndParent, TRUE);
  if (hWndParent != nullptr && m_hWnd != nullptr && ::GetActiveWindow() == m_hWnd) ::SetActiveWindow(hWndParent);
  DestroyWindow();
  PostModal();
  return m_nModalResult;
}

void CDialog::EndDialog(int nResult) {
  // The flags are set only during DoModal, so a modeless dialog skips this step. The system's
  // EndDialog hides the window, and DoModal destroys it afterwards.
  if (m_nFlags & (WF_MODALLOOP | WF_CONTINUEMODAL)) EndModalLoop(nResult);
  if (m_hWnd) ::EndDialog(m_hWnd, nResult);
}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  // If the data exchange fails, the dialog stays open.
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

LRESULT CDialog::HandleInitDialog(WPARAM, LPARAM) { return Default(); }

BOOL CDialog::PreTranslateInput(LPMSG lpMsg) {
  if ((lpMsg->message < WM_KEYFIRST || lpMsg->message > WM_KEYLAST) &&
      (lpMsg->message < WM_MOUSEFIRST || lpMsg->message > WM_MOUSELAST))
    return FALSE;
  // Handles Tab, arrows, Enter and Escape, and dispatches the message itself when it returns TRUE.
  return ::IsDialogMessageA(m_hWnd, lpMsg);
}

BOOL CDialog::PreTranslateMessage(MSG* pMsg) {
  // Frames above a child dialog see their accelerators first.
  for (CFrameWnd* pFrame = GetParentFrame(); pFrame; pFrame = pFrame->GetParentFrame())
    if (pFrame->PreTranslateMessage(pMsg)) return TRUE;
  return PreTranslateInput(pMsg);
}

BOOL CDialog::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) {
  return CWnd::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

CPropertyPage::CPropertyPage(UINT nIDTemplate, UINT nIDCaption) : CDialog(nIDTemplate), m_nIDCaption(nIDCaption) {}
CPropertyPage::CPropertyPage(LPCSTR lpszTemplateName, UINT nIDCaption)
    : CDialog(lpszTemplateName), m_nIDCaption(nIDCaption) {}
