/*
 * Paints a dialog and its static and button controls on one light-blue brush, which the
 * constructors create and OnCtlColor hands out.
 */
#include "app/search_super_dlg.h"

BEGIN_MESSAGE_MAP(CSearchSuperDlg, CDialog)
  ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

CSearchSuperDlg::CSearchSuperDlg(UINT nIDTemplate) : CDialog(nIDTemplate, nullptr) {
  m_brBackground.CreateSolidBrush(kLightBlueDialogColour);
}

CSearchSuperDlg::CSearchSuperDlg() : CDialog(105, nullptr) { m_brBackground.CreateSolidBrush(kLightBlueDialogColour); }

CSearchSuperDlg::~CSearchSuperDlg() { m_brBackground.DeleteObject(); }

HBRUSH CSearchSuperDlg::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor) {
  HBRUSH def = CDialog::OnCtlColor(pDC, pWnd, nCtlColor);
  pDC->SetBkMode(TRANSPARENT);
  if (nCtlColor == CTLCOLOR_BTN || nCtlColor == CTLCOLOR_DLG || nCtlColor == CTLCOLOR_STATIC)
    return static_cast<HBRUSH>(m_brBackground.GetSafeHandle());
  // Edit and list box controls keep the default brush, though their text background is made
  // transparent too.
  return def;
}
