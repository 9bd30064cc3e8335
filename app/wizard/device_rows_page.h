// The device pages of the complete-recovery and partition-recovery roads:
// page 2 (volumes and images), page 3 (disks and images) and page 4 (the
// partitions the quick search found). Each shows its controller's rows in
// the device list and hands every button and menu choice to the controller.
#pragma once
#include "app/controller/device_rows_view.h"
#include "uicontrol/wizard/device_select_page.h"

class CDeviceRowsPage : public CDeviceSelectPage, public IDeviceRowsView {
 public:
  // iPage: 2, 3 or 4 (WIZARD_PAGE).
  explicit CDeviceRowsPage(int iPage);
  ~CDeviceRowsPage() override;
  IWizardPageController* GetPageController() override { return m_pController; }
  int GetHelpContextId() override { return m_iPage == 2 ? 50 : 51; }
  void SetPageController(IWizardPageController* pController) override { m_pController = pController; }
  void DrawPage(CDC* pDC) override;

  void RemoveAllRows() override;
  void AddRow(const DEVICE_ROW& row) override;
  int GetSelectedIndex() override;
  void* GetUserData(int i) override;
  void RemoveRow(int i) override;
  void SelectRow(const void* record) override;
  void UntickFullScan() override;
  CWnd* GetViewWindow() override { return this; }

  int GetPage() const { return m_iPage; }
  // The ids of the page's Option, Refresh List, Disk Image and Recover
  // (0 where the page has none).
  UINT OptionId() const;
  UINT RefreshId() const;
  UINT ImageId() const;
  UINT RecoverId() const;
  UINT TitleStringId() const override;
  UINT SubtitleStringId() const override;

  CButtonPlus m_optionButton, m_refreshButton, m_imageButton;
  CButton m_fullScanBox;  // page 4 only

 protected:
  void CreateButtons() override;
  const char* FirstColumnText() const override { return m_iPage == 3 ? " Disk" : " Partition"; }
  bool OpensDiskImages() const override { return m_iPage == 2 || m_iPage == 3; }
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  afx_msg LRESULT OnDeviceDblClk(WPARAM, LPARAM);
  afx_msg LRESULT OnDeviceRClick(WPARAM, LPARAM);
  afx_msg LRESULT OnDeviceSelChange(WPARAM, LPARAM);
  // Page 4: the properties of the selected row's lost partition.
  afx_msg void OnProperties();
  DECLARE_MESSAGE_MAP()

 private:
  void Next();
  void ShowAdvancedSettings();
  void Refresh();
  void ImageMenu();
  void Remove();
  void ToggleFullScan();
  BOOL HasSelection();
  BOOL IsImageSelected();
  BOOL IsPreviousRowSelected();

  int m_iPage;
  IWizardPageController* m_pController;
};

class CCompleteRecoveryPartitionDeviceSelectPage : public CDeviceRowsPage {
 public:
  CCompleteRecoveryPartitionDeviceSelectPage() : CDeviceRowsPage(2) {}
};

class CLostRecoveryDiskDeviceSelectPage : public CDeviceRowsPage {
 public:
  CLostRecoveryDiskDeviceSelectPage() : CDeviceRowsPage(3) {}
};

class CLostRecoveryPartitionDeviceSelectPage : public CDeviceRowsPage {
 public:
  CLostRecoveryPartitionDeviceSelectPage() : CDeviceRowsPage(4) {}
};
