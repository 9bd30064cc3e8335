// The light-blue dialog base of the find and search dialogs, their sections,
// the waiting box and the about box: background and transparent control texts.
#pragma once
#include "platform/afx/afxwin.h"

const COLORREF kLightBlueDialogColour = RGB(220, 242, 255);

class CSearchSuperDlg : public CDialog {
 public:
  explicit CSearchSuperDlg(UINT nIDTemplate);
  CSearchSuperDlg();  // template 105, a plain OK/Cancel box
  ~CSearchSuperDlg() override;

 protected:
  afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
  DECLARE_MESSAGE_MAP()

  CBrush m_brBackground;
};
