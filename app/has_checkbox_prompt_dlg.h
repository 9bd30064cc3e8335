// A message with an information icon, a link to the download page and the
// check box "Don't show this message again.".
#pragma once
#include "platform/afx/afxwin.h"
#include "uicontrol/wizard/hyperlink.h"

class CHasCheckboxPromptDlg : public CDialog {
 public:
  explicit CHasCheckboxPromptDlg(const CString& strMessage, CWnd* pParent = nullptr);
  BOOL m_bCheckBoxTicked;
  BOOL m_bHideCheckBox;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnOK() override;

  CString m_strMessage;
  CHyperLink m_link;
};
