// The preview dialog: a temporary copy of one recovered file as text, hex
// or picture. The text and hex views share one scroll bar whose position is
// a line of the view shown, carried across through byte offsets.
#pragma once
#include "platform/afx/afxwin.h"
#include "uicontrol/fileselectcontrol/file_preview_edit.h"
#include "uicontrol/fileselectcontrol/image_window.h"
#include "uicontrol/wizard/button_plus.h"

#define IDD_FILE_PREVIEW 302
#define IDC_PREVIEW_BEST_FIT 1156
#define IDC_PREVIEW_SCROLL_MODEL 1157
#define IDC_PREVIEW_TEXT 1158
#define IDC_PREVIEW_ACTUAL_SIZE 1159
#define IDC_PREVIEW_TABS 1160
#define IDC_PREVIEW_HEX 1161
#define IDC_PREVIEW_BUTTON_STRIP 1222

// The visible scroll bar of the text and hex views.
class CVscrollwnd : public CWnd {
 public:
  CVscrollwnd() : m_nTrackPos(0) {}
  BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
  int m_nTrackPos;  // the thumb's last position, in 32 bits
};

class CFilePreviewDlg : public CDialog {
  DECLARE_DYNAMIC(CFilePreviewDlg)

 public:
  explicit CFilePreviewDlg(CWnd* pParent = nullptr);
  ~CFilePreviewDlg() override;

  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* pMsg) override;

  void LoadViews();
  void ShowCurrentTab();
  void RefreshView(BOOL bForce);

  CTextFilePreViewEdit m_textEdit;
  CHexFilePreViewEdit m_hexEdit;
  CTabCtrl m_tabs;
  CScrollBar m_scrollModel;
  CButtonPlus m_btnBestFit;
  CButtonPlus m_btnActualSize;
  CVscrollwnd m_scrollWnd;
  CImageWindow m_imageWnd;
  CString m_strFilePath;
  CString m_strDisplayName;
  int m_nTextLines;
  int m_nHexLines;
  int m_nPageLines;
  DWORD m_dwLastRefresh;
  int m_nLastEdit;
  CToolTipCtrl m_toolTip;
  CStatic m_buttonStrip;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  afx_msg void OnSize(UINT nType, int cx, int cy);
  afx_msg void OnVScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar);
  afx_msg void OnTabChanged(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg void OnHexSetFocus();
  afx_msg BOOL OnMouseWheel(UINT nFlags, short zDelta, CPoint pt);
  afx_msg void OnBestFit();
  afx_msg void OnActualSize();
  DECLARE_MESSAGE_MAP()

 private:
  void Convert(CFilePreViewEdit* from, CFilePreViewEdit* to, int toLines, int lastEdit);
  void SetScrollRange(int maxLine, int pos);
};
