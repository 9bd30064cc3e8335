// A device page that is only its device list: pages 2, 3 and 4 show their
// controllers' rows in it and pass Next, Ctrl+O and a double click on.
#pragma once
#include "app/controller/device_rows_view.h"
#include "uicontrol/deviceselectctrl/device_select_ctrl.h"
#include "uicontrol/wizard/wizard_sheet.h"

class CDeviceRowsPage : public CWizardPage, public IDeviceRowsView {
 public:
  explicit CDeviceRowsPage(int iHelpContextId);
  IWizardPageController* GetPageController() override { return m_pController; }
  int GetHelpContextId() override { return m_iHelpContextId; }
  void SetPageController(IWizardPageController* pController) override { m_pController = pController; }
  void OnClientSize(int cx, int cy) override;

  void RemoveAllRows() override;
  void AddRow(const DEVICE_ROW& row) override;
  int GetSelectedIndex() override;
  void* GetUserData(int i) override;
  void RemoveRow(int i) override;
  CWnd* GetViewWindow() override { return this; }

  CDeviceSelectCtrl& GetDeviceList() { return m_list; }
  // Ctrl+O on the frame comes here as command 32777.
  typedef void (*OpenImageHandler)();
  void SetOpenImageHandler(OpenImageHandler handler) { m_onOpenImage = handler; }

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT lpcs);
  afx_msg void OnOpenImageFile();
  afx_msg LRESULT OnDeviceDblClk(WPARAM, LPARAM);
  DECLARE_MESSAGE_MAP()

 private:
  int m_iHelpContextId;
  IWizardPageController* m_pController;
  CDeviceSelectCtrl m_list;
  OpenImageHandler m_onOpenImage;
};
