// The controller of page 1, the volume choice of the deleted-files road: it
// lists the usable lettered volumes, builds the chosen volume's tree under
// the build dialog and hands its view of deleted files to page 9.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "app/controller/device_select_controller.h"
#include "filesystem/file_node.h"
#include "storage/device_collection.h"
#include "uicontrol/wizard/wizard_sheet.h"

// One row of page 1's device list.
struct VOLUME_ROW {
  int iType;               // 2 volume, 6 USB, 0 floppy
  CString strName;         // "%c : %s  (%s)"
  uint64_t u64Sectors;     // the whole sector count
  CString strInfo;         // the parent disk's text
  PARTITION_DEVICE_INFO* pRecord;
};

// What the controller needs of page 1's device list.
class IVolumeListView {
 public:
  virtual ~IVolumeListView() {}
  virtual void RemoveAllRows() = 0;
  virtual void AddRow(const VOLUME_ROW& row) = 0;
  // The record of the selected row; null when none is selected.
  virtual PARTITION_DEVICE_INFO* GetSelectedRecord() = 0;
  // Selects the row of this record, when there is one.
  virtual void SelectRecord(const PARTITION_DEVICE_INFO* /*record*/) {}
  virtual CWnd* GetViewWindow() = 0;
};

// The rows of the records a user can recover from: lettered (a letterless
// EXT2/EXT3 volume gets '*', which never opens), recognised, opening and
// answering the free-space query.
std::vector<VOLUME_ROW> MakeVolumeRows(CCollectedPartitionDeviceInfoList* records);

class CDeleteRecoveryPartitionDeviceSelectController : public IDeviceListSelectController {
 public:
  static CDeleteRecoveryPartitionDeviceSelectController* GetInstance();
  ~CDeleteRecoveryPartitionDeviceSelectController() override;

  void Show() override;
  void Home() override;
  void Back() override;
  void Next() override;
  void SetPrevious(IWizardPageController* pPrevious) override { m_pPrevious = pPrevious; }
  IWizardPageController* GetPrevious() override { return m_pPrevious; }
  BOOL LoadState(IRSData*, IDIRBuildCallback*) override { return FALSE; }
  BOOL SaveState(IRSData*, IDIRBuildCallback*) override { return FALSE; }
  WizardPageStatusId GetStatusId() override { return 6; }
  RECOVERY_MODE GetRecoveryMode() override { return RECOVERY_MODE_DELETED; }
  SELECTED_DEVICE GetSelectedDevice() override;
  void Reset() override;

  void RefreshDeviceList() override;
  // Page 1 offers no disk images and no previous run's row.
  void CreateDiskImage() override {}
  void OpenDiskImage() override {}
  void DeleteImage() override {}
  INT_PTR RemoveSelectedItem() override { return 0; }
  // The options dialog, with "Recover RAW files only" changeable.
  void ShowAdvancedSettings() override;
  BOOL HasSelection() override { return FALSE; }
  BOOL IsImageSelected() override { return FALSE; }

  // Any disk image through the file dialog: an image of a volume becomes
  // one row, an image of a disk a row per volume of its partition table; the
  // rows stay for the rest of the run; the first is selected.
  void OpenImageFile();
  // One image by its path, as OpenImageFile opens a chosen one.
  void OpenImagePath(const CString& path);
  // The arrays and logical volumes the images hold, as image rows; false
  // when they hold none.
  bool OpenImageMembers(const std::vector<CString>& paths);
  // The rows of the volumes of the images opened so far.
  const std::vector<PARTITION_DEVICE_INFO*>& GetImageVolumes() const { return m_imageVolumes; }

  // Whether a destination path lies on the chosen volume.
  BOOL IsDriveOnSource(const char* pszPath);

  void SetPage(CWizardPage* pPage) { m_pPage = pPage; }
  void SetListView(IVolumeListView* pView) { m_pView = pView; }
  CCollectedPartitionDeviceInfoList* GetVolumeRecords() { return &m_records; }
  PARTITION_DEVICE_INFO* GetChosenRecord() const { return m_pChosen; }
  void SetChosenRecordForTests(PARTITION_DEVICE_INFO* pRecord) { m_pChosen = pRecord; }
  // The prompt after a successful build is shown while this is set.
  static BOOL& PromptFlag();

 private:
  CDeleteRecoveryPartitionDeviceSelectController();
  void FreeVolumeRecords();
  void FreeVolumeTree();
  BOOL BuildVolumeTree(PARTITION_DEVICE_INFO* pRecord);  // FALSE when cancelled
  void InitVolumeDeviceSelectCtrl();

  CWizardPage* m_pPage;
  IVolumeListView* m_pView;
  CFileSystemNode* m_pVolumeTree;
  IWizardPageController* m_pPrevious;
  CCollectedPartitionDeviceInfoList m_records;
  DiskDeviceList m_disks;
  PARTITION_DEVICE_INFO* m_pChosen;
  void AddImageVolumeRows();
  void ShowImageVolumes(const std::vector<PARTITION_DEVICE_INFO*>& found);
  // The images' volumes (their devices are the windows below) and the
  // devices they read, owned here until the program ends.
  std::vector<PARTITION_DEVICE_INFO*> m_imageVolumes;
  std::vector<IStorageDevice*> m_imageDevices;
  std::vector<std::string> m_imagePaths;
};
