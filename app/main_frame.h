// The main frame (fixed 760 x 496 client area at least) and its view, which
// hosts the wizard sheet.
#pragma once
#include "platform/afx/afxwin.h"
#include "uicontrol/wizard/wizard_sheet.h"

// wParam: a help context id; the frame shows that topic.
const UINT WM_SHOW_HELP = WM_APP + 10;
const int kFrameClientWidth = 760;
const int kFrameClientHeight = 496;

class CChildView : public CWnd {
 public:
  CChildView();
  ~CChildView() override;
  CWizardSheet* GetWizardSheet() const { return m_pWizardSheet; }
  CWizardSheetController* GetSheetController() { return &m_sheetController; }

 protected:
  BOOL PreCreateWindow(CREATESTRUCT& cs) override;
  afx_msg int OnCreate(LPCREATESTRUCT lpCreateStruct);
  afx_msg void OnSize(UINT nType, int cx, int cy);
  afx_msg void OnPaint();
  afx_msg void OnOpenImageFile();
  afx_msg void OnHiddenCommand();
  afx_msg BOOL OnHelpInfo(HELPINFO* pHelpInfo);
  DECLARE_MESSAGE_MAP()

 private:
  CWizardSheet* m_pWizardSheet;
  CWizardSheetController m_sheetController;
};

class CMainFrame : public CFrameWnd {
  DECLARE_DYNAMIC(CMainFrame)

 public:
  CMainFrame();
  ~CMainFrame() override;
  CChildView* GetView() { return &m_wndView; }
  // Window size of a frame whose client area is 760 x 496.
  CSize FixedWindowSize();

  BOOL PreCreateWindow(CREATESTRUCT& cs) override;
  BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) override;

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT lpCreateStruct);
  afx_msg void OnGetMinMaxInfo(MINMAXINFO* lpMMI);
  afx_msg void OnClose();
  afx_msg void OnSetFocus(CWnd* pOldWnd);
  afx_msg LRESULT OnShowHelp(WPARAM wParam, LPARAM lParam);
  DECLARE_MESSAGE_MAP()

 private:
  CChildView m_wndView;
};

// The main window of the current thread's framework object, or null.
CWnd* GetMainWindow();
