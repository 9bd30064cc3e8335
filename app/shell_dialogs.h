// The small dialogs of the shell: the waiting box of the device pages and
// of the file tree's folder toggle, and the two about boxes.
#pragma once
#include "app/search_super_dlg.h"
#include "uicontrol/wizard/button_plus.h"
#include "uicontrol/wizard/hyperlink.h"

// Modeless "Please wait, scanning system..." box with the wait cursor.
class CWaitingDlg : public CSearchSuperDlg {
 public:
  CWaitingDlg();
  BOOL Create(UINT nIDTemplate, CWnd* pParentWnd);
  // Gives a longer text room: cx x cy, centred in the box.
  void FitText(int cx, int cy);
  CString m_strText;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void PostNcDestroy() override;
  CStatic m_text;
};

// The file tree's wait box while a folder's tick changes: opened shown over
// the main window with the text, and destroyed by the closer.
void* OpenFolderToggleWaitBox(CWnd* pMainWnd, const char* text);
void CloseFolderToggleWaitBox(void* box);

// The framework's own about box (command 57664); nothing in the interface
// sends that command once the frame's menu is gone.
class CAboutDlg : public CDialog {
 public:
  CAboutDlg() : CDialog(100, nullptr) {}
};

class CAboutProfessionalDlg : public CSearchSuperDlg {
 public:
  CAboutProfessionalDlg();
  ~CAboutProfessionalDlg() override;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;

  CFont m_boldFont;
  CHyperLink m_link;
  CButtonPlus m_okButton;
  CStatic m_picture;
};
