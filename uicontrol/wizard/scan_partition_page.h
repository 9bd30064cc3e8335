// Pages 7 and 8: the partitions a whole-disk scan found, in the chooser with
// the layout of the scanned device below it.
#pragma once
#include "recovery/device_rows.h"
#include "scan/partition_ranking.h"
#include "storage/device_collection.h"
#include "uicontrol/lostpartitioncontrol/lost_partition_ctrl.h"
#include "uicontrol/wizard/wizard_sheet.h"

// What the controllers of pages 7 and 8 need of their page.
class IFoundPartitionPageView {
 public:
  virtual ~IFoundPartitionPageView() {}
  virtual void FillFoundPartitions(int tickLimit, const SearchedPartitionList& list) = 0;
  // The "Raw Files outside partitions" row after the partitions' rows
  // (unticked; its record is null).
  virtual void AddRawFilesRow(uint64_t files, uint64_t sectors) = 0;
  virtual BOOL IsRawFilesRow(int i) = 0;
  virtual void SetLayoutDevice(PARTITION_DEVICE_INFO* pRecord) = 0;
  virtual void SetLayoutDisk(DISK_DEVICE_INFO* pRecord) = 0;
  // Rows and layout blocks go (their records are about to be freed).
  virtual void ClearPartitions() = 0;
  virtual int GetPartitionCount() = 0;
  virtual BOOL IsPartitionChecked(int i) = 0;
  virtual int GetCheckedPartitionCount() = 0;
  virtual CSearchedPartitionInfo* GetPartitionRecord(int i) = 0;
  virtual CWnd* GetPageWindow() = 0;
};

class CScanPartitionDeviceSelectPage : public CWizardPage, public IFoundPartitionPageView {
 public:
  CScanPartitionDeviceSelectPage(int iHelpContextId, UINT nTitleId, UINT nSubtitleId);
  IWizardPageController* GetPageController() override { return m_pController; }
  int GetHelpContextId() override { return m_iHelpContextId; }
  void SetPageController(IWizardPageController* pController) override { m_pController = pController; }
  void OnClientSize(int cx, int cy) override;
  void DrawPage(CDC* pDC) override;

  void FillFoundPartitions(int tickLimit, const SearchedPartitionList& list) override;
  void AddRawFilesRow(uint64_t files, uint64_t sectors) override;
  BOOL IsRawFilesRow(int i) override;
  void SetLayoutDevice(PARTITION_DEVICE_INFO* pRecord) override;
  void SetLayoutDisk(DISK_DEVICE_INFO* pRecord) override;
  void ClearPartitions() override;
  int GetPartitionCount() override;
  BOOL IsPartitionChecked(int i) override;
  int GetCheckedPartitionCount() override;
  CSearchedPartitionInfo* GetPartitionRecord(int i) override;
  CWnd* GetPageWindow() override { return this; }

  CLostPartitionCtrlContainer* GetContainer() const { return m_pContainer; }
  CButtonPlus& GetOptionButton() { return m_option; }
  typedef void (*OptionHandler)();
  void SetOptionHandler(OptionHandler handler) { m_onOption = handler; }
  // Shows the properties of a found partition (the dialog lives above this layer).
  typedef void (*PropertiesHandler)(CWnd* pParent, CSearchedPartitionInfo* pInfo);
  void SetPropertiesHandler(PropertiesHandler handler) { m_onProperties = handler; }

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT lpcs);
  afx_msg void OnOption();
  afx_msg void OnProperties();
  afx_msg void OnContextMenu(CWnd* pWnd, CPoint point);
  afx_msg LRESULT OnCheckStateChanged(WPARAM, LPARAM);
  afx_msg LRESULT OnOptionClick(WPARAM wParam, LPARAM lParam);
  DECLARE_MESSAGE_MAP()

 private:
  void ClearLayout();
  CMultipleChoosePartitionListCtrl* Chooser();
  CButtonPlus m_option;
  CFont m_font;
  CLostPartitionCtrlContainer* m_pContainer;
  int m_iHelpContextId;
  UINT m_nTitleId, m_nSubtitleId;
  IWizardPageController* m_pController;
  OptionHandler m_onOption;
  PropertiesHandler m_onProperties;
};

class CCompleteRecoveryScanPartitionDeviceSelectPage : public CScanPartitionDeviceSelectPage {
 public:
  CCompleteRecoveryScanPartitionDeviceSelectPage();
};

class CLostRecoveryScanPartitionDeviceSelectPage : public CScanPartitionDeviceSelectPage {
 public:
  CLostRecoveryScanPartitionDeviceSelectPage();
};
