// The RTF preview: a read-only rich edit that cannot select or copy.
#pragma once
#include "platform/afx/afxwin.h"

// Holds no state: each handler decides by itself whether its message reaches the rich edit.
// Messages without a handler here go to it as usual.
class CCopyLimitedRichEditCtrl : public CRichEditCtrl {
 protected:
  afx_msg void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags);
  afx_msg void OnKeyUp(UINT nChar, UINT nRepCnt, UINT nFlags);
  afx_msg void OnLButtonDown(UINT nFlags, CPoint point);
  afx_msg void OnLButtonDblClk(UINT nFlags, CPoint point);
  DECLARE_MESSAGE_MAP()
};

class CRtfPreviewerDlg : public CDialog {
 public:
  explicit CRtfPreviewerDlg(CWnd* pParent = nullptr);
  static BOOL IsRtfFile(LPCSTR path);
  BOOL OnInitDialog() override;

  CCopyLimitedRichEditCtrl m_richEdit;
  // Set this and the title before DoModal; OnInitDialog reads both once.
  CString m_strFilePath;
  CString m_strTitle;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  afx_msg void OnSize(UINT nType, int cx, int cy);
  DECLARE_MESSAGE_MAP()
};
