/*
 * Shows a message with a link and hands back the state of its check box; m_bHideCheckBox is looked
 * at only while the dialog opens, so it has to be set before that.
 */
#include "app/has_checkbox_prompt_dlg.h"

#include "uicontrol/wizard/wizard_sheet.h"

CHasCheckboxPromptDlg::CHasCheckboxPromptDlg(const CString& strMessage, CWnd* pParent)
    : CDialog(446, pParent), m_bCheckBoxTicked(FALSE), m_bHideCheckBox(FALSE), m_strMessage(strMessage) {}

void CHasCheckboxPromptDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, 1219, m_link);
}

BOOL CHasCheckboxPromptDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SendDlgItemMessage(1225, STM_SETICON, reinterpret_cast<WPARAM>(::LoadIcon(nullptr, IDI_INFORMATION)), 0);
  SetDlgItemText(1224, m_strMessage);
  m_link.SetWindowText(kMissingFilesLinkText);
  m_link.SetURL(kMissingFilesLinkText);
  m_link.SetClickHandler(ShowMissingFilesHelp);
  m_link.ShowWindow(SW_SHOW);
  m_link.SetUnderline(1);
  if (m_bHideCheckBox)
    if (CWnd* box = GetDlgItem(1174)) box->ShowWindow(SW_HIDE);
  return TRUE;
}

void CHasCheckboxPromptDlg::OnOK() {
  // Read while the window still exists. Leaving by Cancel skips this and keeps the FALSE from the
  // constructor.
  m_bCheckBoxTicked = IsDlgButtonChecked(1174) == BST_CHECKED;
  CDialog::OnOK();
}
