// The controllers of pages 4, 7 and 8: the partitions the quick search of
// page 3 found (page 4), and those the whole-disk scan found for complete
// recovery (page 7) and for the full scan of partition recovery (page 8).
// Next turns the chosen ones into trees for the file-select page.
#pragma once
#include <list>
#include <utility>
#include <vector>

#include "app/controller/device_rows_view.h"
#include "app/controller/device_select_controller.h"
#include "recovery/state_sections.h"
#include "scan/intelligent_search_controller.h"
#include "scan/raw_file_info_container.h"
#include "uicontrol/wizard/scan_partition_page.h"
#include "uicontrol/wizard/wizard_sheet.h"

class CLostRecoveryPartitionDeviceSelectController : public IDeviceSelectController {
 public:
  static CLostRecoveryPartitionDeviceSelectController* GetInstance();
  ~CLostRecoveryPartitionDeviceSelectController() override;

  void Show() override;
  void Home() override;
  void Back() override;
  void Next() override;
  void SetPrevious(IWizardPageController* p) override { m_pPrevious = p; }
  IWizardPageController* GetPrevious() override { return m_pPrevious; }
  BOOL LoadState(IRSData* reader, IDIRBuildCallback* progress) override;
  BOOL SaveState(IRSData* writer, IDIRBuildCallback* progress) override;
  WizardPageStatusId GetStatusId() override { return 3; }
  RECOVERY_MODE GetRecoveryMode() override;
  SELECTED_DEVICE GetSelectedDevice() override;
  void Reset() override;
  void SetFullScan(BOOL bFullScan) { m_bFullScan = bFullScan; }
  void ShowAdvancedSettings() override;

  // Takes the records of the list (the list is emptied).
  void SetLostPartitions(LostPartitionList* list);
  void SetPage(CWizardPage* pPage) { m_pPage = pPage; }
  void SetListView(IDeviceRowsView* pView) { m_pView = pView; }
  const LostPartitionList& GetLostPartitions() const { return m_lost; }
  BOOL GetFullScan() const { return m_bFullScan; }
  static BOOL& PromptFlag();

 private:
  CLostRecoveryPartitionDeviceSelectController();
  void FillLostPartitionRows();
  void BuildChosenPartition();
  void RunFullScan();
  DISK_DEVICE_INFO* ChosenDisk();

  IWizardPageController* m_pPrevious;
  CWizardPage* m_pPage;
  IDeviceRowsView* m_pView;
  BOOL m_bFullScan;
  LostPartitionList m_lost;
  LOST_PARTITION_INFO* m_pChosen;
};

// Pages 7 and 8 share everything but their page, their tick limit, their
// strings and the source they read.
class CScanPartitionDeviceSelectController : public IWizardPageController {
 public:
  ~CScanPartitionDeviceSelectController() override;
  void Show() override;
  void Home() override;
  void Back() override;
  void Next() override;
  void SetPrevious(IWizardPageController* p) override { m_pPrevious = p; }
  IWizardPageController* GetPrevious() override { return m_pPrevious; }
  BOOL LoadState(IRSData* reader, IDIRBuildCallback* progress) override;
  BOOL SaveState(IRSData* writer, IDIRBuildCallback* progress) override;
  RECOVERY_MODE GetRecoveryMode() override;
  SELECTED_DEVICE GetSelectedDevice() override;
  void Reset() override;
  // "Recover RAW files only" fixed and the type tree off.
  virtual void ShowAdvancedSettings();

  // Takes the lists' pointers (both lists are emptied) and the container.
  void SetPartitionLists(SearchedPartitionList* found, SearchControllerList* controllers,
                         CRawFileInfoContainer* container);
  void SetPage(CWizardPage* pPage) { m_pPage = pPage; }
  void SetPageView(IFoundPartitionPageView* pView) { m_pView = pView; }
  const SearchedPartitionList& GetFoundPartitions() const { return m_found; }
  const SearchControllerList& GetSearchControllers() const { return m_controllers; }
  CRawFileInfoContainer* GetContainer() const { return m_pContainer; }

 protected:
  CScanPartitionDeviceSelectController(WIZARD_PAGE ePage, int iTickLimit);
  void ShowSource();
  IStorageDevice* SourceDevice();
  void BuildCheckedPartitions();

  WIZARD_PAGE m_ePage;
  int m_iTickLimit;
  CWizardPage* m_pPage;
  IFoundPartitionPageView* m_pView;
  SearchControllerList m_controllers;
  SearchedPartitionList m_found;
  CRawFileInfoContainer* m_pContainer;
  IWizardPageController* m_pPrevious;
};

class CCompleteRecoveryScanPartitionDeviceSelectController : public CScanPartitionDeviceSelectController {
 public:
  static CCompleteRecoveryScanPartitionDeviceSelectController* GetInstance();
  WizardPageStatusId GetStatusId() override { return 1; }

 private:
  CCompleteRecoveryScanPartitionDeviceSelectController();
};

class CLostRecoveryScanPartitionDeviceSelectController : public CScanPartitionDeviceSelectController {
 public:
  static CLostRecoveryScanPartitionDeviceSelectController* GetInstance();
  WizardPageStatusId GetStatusId() override { return 4; }

 private:
  CLostRecoveryScanPartitionDeviceSelectController();
};

// The found-partition rows of a page without its chooser window: the rows,
// their ticks (kind-1 rows ticked while below the limit) and the options.
class CFoundPartitionChoice : public IFoundPartitionPageView {
 public:
  void FillFoundPartitions(int tickLimit, const SearchedPartitionList& list) override;
  void AddRawFilesRow(uint64_t files, uint64_t sectors) override;
  BOOL IsRawFilesRow(int i) override;
  void SetLayoutDevice(PARTITION_DEVICE_INFO*) override {}
  void SetLayoutDisk(DISK_DEVICE_INFO*) override {}
  void ClearPartitions() override;
  int GetPartitionCount() override { return int(m_rows.size()); }
  BOOL IsPartitionChecked(int i) override;
  int GetCheckedPartitionCount() override;
  CSearchedPartitionInfo* GetPartitionRecord(int i) override;
  CWnd* GetPageWindow() override { return nullptr; }

 private:
  std::vector<void*> m_rows;
  std::vector<BOOL> m_checked;
  int m_iRawFilesRow = -1;
};

// After a scan of a source that could not be read whole (an image through
// its rescue map, a disk whose reads failed): how many sectors were not read,
// and the volumes and files of the trees built whose data lies on them, each
// "only in part". Empty when every sector was read.
CString UnreadSectorsReport(IStorageDevice* source,
                            const std::vector<std::pair<CSearchedPartitionInfo*, CFileSystemNode*>>& trees);
