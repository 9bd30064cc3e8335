// The application object of LMX0.exe.
#pragma once
#include "platform/afx/afxwin.h"

class CQRNApp : public CWinApp {
 public:
  CQRNApp();
  BOOL InitInstance() override;
  int ExitInstance() override;

 protected:
  // Called once the main frame is up (the crash-handler tests' build fails here).
  virtual void OnFrameReady() {}
  afx_msg void OnAppAbout();
  DECLARE_MESSAGE_MAP()

 private:
  ULONG_PTR m_gdiplusToken;
};

// Creates, shows and answers the main frame, as start-up does (tests build
// the frame through this too). Null when the frame cannot be created.
class CMainFrame;
CMainFrame* CreateMainFrame();
