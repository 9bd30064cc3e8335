// A static text that behaves as a link: coloured, underlined while hovered,
// a hand cursor and a tooltip. A click opens the address, or, in folder mode,
// a folder window with the listed items selected.
#pragma once
#include <functional>
#include <utility>
#include <vector>

#include "platform/afx/afxwin.h"

class CHyperLink : public CStatic {
 public:
  explicit CHyperLink(BOOL bSelectDirs = FALSE);
  ~CHyperLink() override;

  void SetURL(const CString& strURL);
  CString GetURL() const { return m_strURL; }
  void SetUnderline(int nUnderline);
  int GetUnderline() const { return m_nUnderline; }
  void SetAutoSize(BOOL bAutoSize) { m_bAdjustToFit = bAutoSize; }

  // Folder mode: the files or folders to select (at most 32 are selected).
  std::vector<CString> m_vecSelectItems;
  int m_iSelectCount;

  BOOL IsHovering() const { return m_bOverControl; }
  BOOL IsVisited() const { return m_bVisited; }
  // A click runs this instead of opening the URL.
  void SetClickHandler(std::function<void()> onClick) { m_onClick = std::move(onClick); }
  HCURSOR GetLinkCursor() const { return m_hLinkCursor; }

  // The text of a ShellExecute failure code, after "Unable to open hyperlink:".
  static CString ErrorText(int nError);
  // The browser command of the ".htm" fall-back for an address; empty when
  // the address cannot be passed safely.
  static CString BrowserCommandLine(const CString& strOpenCommand, const CString& strURL);

  BOOL PreTranslateMessage(MSG* pMsg) override;
  BOOL DestroyWindow() override;
  void PreSubclassWindow() override;

  // How links open pages and report failures (replaceable in tests).
  typedef HINSTANCE (*OpenUrlHook)(const char* pszURL);
  static OpenUrlHook SetOpenUrlHook(OpenUrlHook hook);

  HINSTANCE GotoURL(const char* pszURL, int nShowCmd);
  void ReportError(int nError);

 protected:
  void PositionWindow();
  void SetDefaultCursor();
  LONG GetRegKey(HKEY key, const char* subkey, char* retdata);
  void SelectFilesInFolder();

  afx_msg HBRUSH CtlColor(CDC* pDC, UINT nCtlColor);
  afx_msg BOOL OnSetCursor(CWnd* pWnd, UINT nHitTest, UINT message);
  afx_msg void OnMouseMove(UINT nFlags, CPoint point);
  afx_msg void OnTimer(UINT_PTR nIDEvent);
  afx_msg void OnClicked();
  afx_msg BOOL OnEraseBkgnd(CDC* pDC);
  DECLARE_MESSAGE_MAP()

 private:
  COLORREF m_crLinkColour, m_crVisitedColour, m_crHoverColour;
  BOOL m_bOverControl;
  BOOL m_bVisited;
  std::function<void()> m_onClick;
  int m_nUnderline;  // 1 always, 0 never, -1 while hovering
  BOOL m_bAdjustToFit;
  CString m_strURL;
  CFont m_UnderlineFont;
  CFont m_StdFont;
  HCURSOR m_hLinkCursor;
  CToolTipCtrl m_ToolTip;
  UINT_PTR m_nTimerID;
  BOOL m_bSelectDirs;
};
