// The base of the disk-image wizards' frames and pages, the banner, and the
// services the wizards share (the free-space query, the help message).
#pragma once
#include <cstdint>
#include <functional>

#include "platform/afx/afxwin.h"

// The page colour of both wizards.
const COLORREF kImagePageColour = RGB(251, 252, 253);
const COLORREF kImageBannerColour = RGB(177, 218, 244);

class CInterfaceDialog : public CDialog {
  DECLARE_DYNAMIC(CInterfaceDialog)
 public:
  CInterfaceDialog() = default;
  explicit CInterfaceDialog(UINT nIDTemplate, CWnd* pParent = nullptr);
  // The step to go to from this page; 0 in the base.
  virtual int GetNextPage() { return 0; }
  virtual int GetPrevPage() { return 0; }
  // Pages are children of their frame: Enter and Escape never end them.
  void OnOK() override {}
  void OnCancel() override {}

 protected:
  afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
  DECLARE_MESSAGE_MAP()
  CBrush m_brush;
  bool m_bBrushMade = false;
  void MakeBrush(COLORREF colour);
};

// The banner at the top of both wizards: a picture and the page title.
class CDIskImagePublicDlg : public CInterfaceDialog {
 public:
  CDIskImagePublicDlg();
  BOOL OnInitDialog() override;
  void SetTitle(LPCSTR text);
  // After the banner has its size.
  void PlacePicture();
  CString GetTitle() const;

 private:
  CFont m_font;
};

// Bytes available to the caller on the volume of a folder; replaceable so
// tests can make a destination run full. Answers FALSE when it cannot tell.
typedef std::function<BOOL(LPCSTR folder, uint64_t* freeBytes)> IMAGE_FREE_SPACE_QUERY;
IMAGE_FREE_SPACE_QUERY SetImageFreeSpaceQuery(IMAGE_FREE_SPACE_QUERY query);
BOOL QueryImageFreeSpace(LPCSTR folder, uint64_t* freeBytes);

class CButtonPlus;
// The wizards' Next button: "Finish" on the page it ends the wizard from.
void ShowNextOrFinish(CButtonPlus* next, bool finish);

// F1 on a wizard: the main window shows the disk-image help topic.
void SendImageWizardHelp();

// The first n characters followed by the tail when the text is longer than n.
CString ShortenText(const CString& text, int n, LPCSTR tail);
// The path as it fits the control's width in its font: whole, else with the
// folders after the first one cut to "..." (the file name kept), else the
// file name's end.
CString PathFittedTo(CWnd* control, const CString& path);

// Enter becomes Space (the focused button is pressed, not a default button);
// with swallowEscape, Escape is dropped. Answers TRUE when the message is done.
BOOL TranslateWizardKeys(MSG* pMsg, bool enterToSpace, bool swallowEscape);
