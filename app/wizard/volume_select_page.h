// Page 1, the volume choice of the deleted-files road: the device list with
// the usable lettered volumes, and the Option, Refresh List and
// Troubleshooting buttons (the Disk Image button is made, then hidden: this
// road offers no images).
#pragma once
#include "app/controller/delete_volume_controller.h"
#include "uicontrol/wizard/device_select_page.h"

// The Troubleshooting buttons: the help topic on why deleted files may be
// missing and what to try.
void OpenTroubleshootingPage();

class CDeleteRecoveryPartitionDeviceSelectPage : public CDeviceSelectPage, public IVolumeListView {
 public:
  CDeleteRecoveryPartitionDeviceSelectPage();
  ~CDeleteRecoveryPartitionDeviceSelectPage() override;

  IWizardPageController* GetPageController() override { return m_pController; }
  void SetPageController(IWizardPageController* pController) override {
    m_pController = dynamic_cast<IDeviceListSelectController*>(pController);
  }
  int GetHelpContextId() override { return 16; }

  // The controller's view of the device list.
  void RemoveAllRows() override;
  void AddRow(const VOLUME_ROW& row) override;
  PARTITION_DEVICE_INFO* GetSelectedRecord() override;
  void SelectRecord(const PARTITION_DEVICE_INFO* record) override;
  CWnd* GetViewWindow() override { return this; }

  CButtonPlus m_optionButton, m_refreshButton, m_imageButton, m_troubleButton;

 protected:
  void CreateButtons() override;
  UINT SubtitleStringId() const override;
  bool OpensDiskImages() const override { return true; }
  afx_msg void OnOpenImageFile();
  afx_msg void OnOption();
  afx_msg void OnRefresh();
  afx_msg void OnTroubleshooting();
  afx_msg void OnRecover();
  afx_msg LRESULT OnDeviceDblClk(WPARAM, LPARAM);
  afx_msg LRESULT OnDeviceRClick(WPARAM, LPARAM);
  DECLARE_MESSAGE_MAP()

 private:
  IDeviceListSelectController* m_pController;
};
