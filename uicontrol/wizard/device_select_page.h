// The base of the wizard's device pages: a light-blue panel with a title and
// a subtitle over the device list, and a row of bitmap buttons above it.
#pragma once
#include <vector>

#include "uicontrol/deviceselectctrl/device_select_ctrl.h"
#include "uicontrol/wizard/button_plus.h"
#include "uicontrol/wizard/wizard_sheet.h"

const UINT kDeviceListId = 1200;
const COLORREF kDevicePanelColour = RGB(188, 229, 255);

class CDeviceSelectPage : public CWizardPage {
 public:
  CDeviceSelectPage();
  ~CDeviceSelectPage() override;

  void OnClientSize(int iClientWidth, int iClientHeight) override;
  void DrawPage(CDC* pDC) override;
  // The page's title (right) and subtitle (left) on the panel's top line.
  virtual void DrawTitle(CDC* pDC);

  CDeviceSelectCtrl& GetDeviceList() { return m_deviceList; }
  CDeviceSelectView* GetDeviceView() { return m_deviceList.GetView(); }

 protected:
  // What a page adds: its buttons (made in OnCreate, placed by the base at
  // x 40, 156, 272 in the order given), the first column's header text and
  // the string ids of the title (0: none) and the subtitle.
  virtual void CreateButtons() {}
  virtual const char* FirstColumnText() const { return " Partition"; }
  virtual UINT TitleStringId() const { return 0; }
  virtual UINT SubtitleStringId() const { return 0; }
  // A button of the row; x 0 places it in the next free slot.
  BOOL AddButton(CButtonPlus& button, UINT nId, int x = 0);
  // Pages that open disk images: the "Open disk image..." button at the
  // row's right end, beside the list; it sends the command of Ctrl+O.
  virtual bool OpensDiskImages() const { return false; }

 public:
  CButton m_openImageButton;

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT lpCreateStruct);
  DECLARE_MESSAGE_MAP()

  CFont m_font;
  CDeviceSelectCtrl m_deviceList;

 private:
  struct PlacedButton {
    CButtonPlus* button;
    int x;
  };
  std::vector<PlacedButton> m_buttons;
};
